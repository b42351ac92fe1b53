#include "image/kept_headers.h"

#include <algorithm>
#include <limits>
#include <new>

namespace d88 {
namespace {

constexpr std::size_t kFirstSlots = 64;
// How far from its first slot a header may lie. A file can place its
// headers where they crowd one stretch of the table; past this they are
// not kept, instead of making each look a walk through all of them.
constexpr std::size_t kMaxProbes = 32;
constexpr std::size_t kNoSlot = ~std::size_t{0};
// The note of first offers: a bit for each 2 KiB of the file, a power of two
// of bits from 4,096 (512 bytes) to 2^22 (512 KiB). A chain of headers 64
// KiB apart sets about one bit in 32; seven such chains woven together, one
// in five.
constexpr std::int64_t kFileBytesPerBit = 2048;
constexpr std::size_t kFewestOfferedWords = 64;
constexpr std::size_t kMostOfferedWords = std::size_t{1} << 16;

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

void KeptHeaders::startFile(std::int64_t fileBytes) {
  std::size_t words = kFewestOfferedWords;
  const std::int64_t bits = fileBytes < 0
                                ? std::numeric_limits<std::int64_t>::max()
                                : fileBytes / kFileBytesPerBit;
  while (words < kMostOfferedWords &&
         static_cast<std::int64_t>(words) * 64 < bits) {
    words *= 2;
  }
  clear();
  if (offered_.size() != words) offered_ = {};
  offeredWords_ = words;
}

bool KeptHeaders::noteOffer(std::int64_t position) {
  if (offered_.empty()) {
    try {
      offered_.assign(std::max(offeredWords_, kFewestOfferedWords), 0);
    } catch (const std::bad_alloc&) {
      return false;  // nothing noted, so nothing kept
    }
  }
  const std::size_t bit =
      static_cast<std::size_t>(
          (static_cast<std::uint64_t>(position) * 0x9E3779B97F4A7C15u) >> 32) &
      (offered_.size() * 64 - 1);
  std::uint64_t& word = offered_[bit / 64];
  const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
  const bool before = (word & mask) != 0;
  word |= mask;
  return before;
}

void KeptHeaders::offer(std::int64_t position, const SectorHeader& header) {
  if (noteOffer(position)) keep(position, header);
}

void KeptHeaders::keep(std::int64_t position, const SectorHeader& header) {
  if (used_ >= maxKept_) {
    // Full: a new header lets go of the others, one already kept does not.
    const std::size_t i = slotFor(position);
    if (i != kNoSlot && slots_[i].position == position) {
      slots_[i].header = header;
      return;
    }
    // (The notes stay: a header offered before is kept at its next offer.)
    forgetKept();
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
      forgetKept();
      if (slots_.empty()) return;
    }
  }
  put(position, header);
}

void KeptHeaders::forgetKept() {
  for (Slot& slot : slots_) slot.position = -1;
  used_ = 0;
}

void KeptHeaders::clear() {
  forgetKept();
  std::fill(offered_.begin(), offered_.end(), std::uint64_t{0});
}

}  // namespace d88
