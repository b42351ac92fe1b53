#include "image/kept_headers.h"

#include <algorithm>
#include <new>

namespace d88 {
namespace {

constexpr std::size_t kFirstSlots = 64;
// How far from its first slot a header may lie. A file can place its
// headers where they crowd one stretch of the table; past this they are
// not kept, instead of making each look a walk through all of them.
constexpr std::size_t kMaxProbes = 32;
constexpr std::size_t kNoSlot = ~std::size_t{0};

}  // namespace

std::size_t KeptHeaders::firstSlot(std::int64_t position) const {
  // Multiplying by 2^64 / phi spreads positions that differ by a common
  // step (a chain's records) over the table.
  const std::uint64_t mixed =
      static_cast<std::uint64_t>(position) * 0x9E3779B97F4A7C15u;
  return static_cast<std::size_t>(mixed >> 32) & (slots_.size() - 1);
}

std::size_t KeptHeaders::slotFor(std::int64_t position) const {
  const std::size_t mask = slots_.size() - 1;
  const std::size_t probes = std::min(kMaxProbes, slots_.size());
  std::size_t i = firstSlot(position);
  for (std::size_t probe = 0; probe < probes; ++probe, i = (i + 1) & mask) {
    if (slots_[i].position < 0 || slots_[i].position == position) return i;
  }
  return kNoSlot;
}

const SectorHeader* KeptHeaders::find(std::int64_t position) const {
  if (slots_.empty()) return nullptr;
  // Nothing is ever taken out but all at once, so a header kept lies
  // within kMaxProbes of its first slot, after no empty one.
  const std::size_t i = slotFor(position);
  if (i == kNoSlot || slots_[i].position != position) return nullptr;
  return &slots_[i].header;
}

void KeptHeaders::put(std::int64_t position, const SectorHeader& header) {
  const std::size_t i = slotFor(position);
  if (i == kNoSlot) return;  // a crowd of positions there: not kept
  Slot& slot = slots_[i];
  if (slot.position < 0) {
    slot.position = position;
    ++used_;
  }
  slot.header = header;
}

void KeptHeaders::keep(std::int64_t position, const SectorHeader& header) {
  if (used_ >= maxKept_) {
    // Full: a new header lets go of the others, one already kept does not.
    const std::size_t i = slotFor(position);
    if (i != kNoSlot && slots_[i].position == position) {
      slots_[i].header = header;
      return;
    }
    clear();
  }
  if (2 * (used_ + 1) > slots_.size()) {
    try {
      std::vector<Slot> old(std::max(kFirstSlots, 2 * slots_.size()));
      old.swap(slots_);
      used_ = 0;
      for (const Slot& slot : old) {
        if (slot.position >= 0) put(slot.position, slot.header);
      }
    } catch (const std::bad_alloc&) {
      clear();
      if (slots_.empty()) return;
    }
  }
  put(position, header);
}

void KeptHeaders::clear() {
  for (Slot& slot : slots_) slot.position = -1;
  used_ = 0;
}

}  // namespace d88
