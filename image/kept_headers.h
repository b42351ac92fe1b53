// Sector headers kept by where they lie in the file, so that a header a walk
// had to fetch alone is fetched once, however many walks pass it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/d88_format.h"

namespace d88 {

// An open-addressing table of file positions: no allocation per header, and
// at most half full. It grows by doubling; once it holds `maxKept` headers,
// keeping one more first lets go of them all. A header whose place in the
// table is crowded is not kept: every look costs a few probes at most.
class KeptHeaders {
 public:
  explicit KeptHeaders(std::size_t maxKept) : maxKept_(maxKept) {}

  // The header kept for `position`; nullptr if there is none. Valid until
  // the next keep() or clear().
  const SectorHeader* find(std::int64_t position) const;
  // Keeps `header` as the one at `position` (>= 0). Without the memory to
  // grow, it lets go of what it holds instead: keeping is only a saving.
  void keep(std::int64_t position, const SectorHeader& header);
  void clear();
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    std::int64_t position = -1;  // -1: empty
    SectorHeader header;
  };
  std::size_t firstSlot(std::int64_t position) const;
  // The slot that holds `position`, or the empty one where it would go;
  // kNoSlot when neither is within reach.
  std::size_t slotFor(std::int64_t position) const;
  // Keeps `header` where there is room for it near its first slot.
  void put(std::int64_t position, const SectorHeader& header);

  std::vector<Slot> slots_;  // a power of two of them, or none
  std::size_t used_ = 0;
  std::size_t maxKept_;
};

}  // namespace d88
