// Sector headers kept by where they lie in the file, so that a header that
// walks had to fetch alone is fetched about twice, however many walks pass
// it.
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
//
// A header is kept the second time it is offered. Where each track has a
// chain of its own, every header fetched alone is passed by one walk only,
// and keeping each would cost more than the fetch it saves. The first
// offers are noted a bit each, by a hash of the position: a bit that
// another position set only means that a header is kept a little early.
class KeptHeaders {
 public:
  explicit KeptHeaders(std::size_t maxKept) : maxKept_(maxKept) {}

  // Sizes the note of first offers for a file of `fileBytes` (negative when
  // unknown) and forgets everything: for each newly opened file.
  void startFile(std::int64_t fileBytes);
  // The header kept for `position`; nullptr if there is none. Valid until
  // the next offer() or clear().
  const SectorHeader* find(std::int64_t position) const;
  // Keeps `header` as the one at `position` (>= 0) if that position was
  // offered before; the first offer only notes the position. Without the
  // memory for the notes it keeps nothing, and without the memory to grow
  // it lets go of what it holds: keeping is only a saving.
  void offer(std::int64_t position, const SectorHeader& header);
  // Lets go of the headers and the notes.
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
  void keep(std::int64_t position, const SectorHeader& header);
  void forgetKept();
  // Notes `position`; true if its bit was set already.
  bool noteOffer(std::int64_t position);

  std::vector<Slot> slots_;  // a power of two of them, or none
  std::size_t used_ = 0;
  std::size_t maxKept_;
  std::vector<std::uint64_t> offered_;  // a power of two of words, or none
  std::size_t offeredWords_ = 0;        // what startFile() asked for
};

}  // namespace d88
