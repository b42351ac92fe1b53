// What a container cannot hold of a disk: each kind of loss with the
// places (sectors, tracks, images) it strikes, in the order first met.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace d88 {

struct Loss {
  std::string what;                 // "deleted data marks"
  std::vector<std::string> places;  // "track 3 C1 H1 R5 N1", ...
};

class Losses {
 public:
  // Records that `what` is lost at `place` (a place given twice counts
  // once).
  void add(std::string_view what, std::string place);
  const std::vector<Loss>& list() const { return list_; }
  bool empty() const { return list_.empty(); }
  // The loss of kind `what`, or null.
  const Loss* find(std::string_view what) const;

 private:
  std::vector<Loss> list_;
};

// One line per loss: "WHAT: PLACE, PLACE, ... and N more (M in all)", the
// places shown up to `shown` of them.
std::vector<std::string> describeLosses(const Losses& losses,
                                        std::size_t shown = 8);

}  // namespace d88
