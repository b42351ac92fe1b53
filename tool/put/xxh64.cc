/*
 * Hashes bytes as they arrive, in stripes of 32. add() feeds each whole stripe to the four lanes
 * and keeps the remainder in held_; digest() folds the lanes, the total length and that remainder
 * into 64 bits. digest() changes no state, so more bytes may be added after it. Sums and products
 * wrap modulo 2^64, which the hash relies on.
 */
#include "tool/put/xxh64.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace d88 {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4F;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5;

std::uint64_t rotl(std::uint64_t value, int bits) {
  // `bits` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
  return value << bits | value >> (64 - bits);
}

// Little-endian, whatever the machine's order (one load where it is the
// machine's own).
std::uint64_t le64(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  } else {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
  }
}

std::uint32_t le32(const std::uint8_t* bytes) {
  // Widened before the shift: a byte promotes to int, and a high one shifted by 24 would not fit.
  return static_cast<std::uint32_t>(bytes[0]) |
         static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
  return rotl(lane + input * kPrime2, 31) * kPrime1;
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) {
  return (hash ^ round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

Xxh64::Xxh64(std::uint64_t seed)
    : seed_(seed),
      lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1} {}

void Xxh64::stripe(const std::uint8_t* bytes) {
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    // Lane i takes bytes 8i to 8i + 7 of the stripe.
    lanes_[i] = round(lanes_[i], le64(bytes + 8 * i));
  }
}

void Xxh64::add(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  if (heldCount_ > 0) {
    const std::size_t taken = std::min(left, held_.size() - heldCount_);
    std::copy_n(at, taken,
                held_.begin() + static_cast<std::ptrdiff_t>(heldCount_));
    heldCount_ += taken;
    at += taken;
    left -= taken;
    // Without this return, the copy at the end would reset heldCount_ to 0 and lose the held
    // bytes.
    if (heldCount_ < held_.size()) return;
    stripe(held_.data());
    heldCount_ = 0;
  }
  for (; left >= held_.size(); left -= held_.size(), at += held_.size()) {
    stripe(at);
  }
  // Fewer than 32 bytes are left, so held_ is not full between calls. From empty, 70 bytes make
  // two stripes and leave 6 here.
  std::copy_n(at, left, held_.begin());
  heldCount_ = left;
}

std::uint64_t Xxh64::digest() const {
  std::uint64_t hash = 0;
  // Asks total_, not heldCount_: after exactly 32 bytes nothing is held, yet the lanes have taken
  // a stripe.
  if (total_ >= held_.size()) {
    hash = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) +
           rotl(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) hash = merge(hash, lane);
  } else {
    hash = seed_ + kPrime5;
  }
  hash += total_;
  // The bytes after the last whole stripe.
  const std::uint8_t* at = held_.data();
  std::size_t left = heldCount_;
  // A tail of 15 bytes goes in as one group of eight, one of four and three single bytes.
  for (; left >= 8; left -= 8, at += 8) {
    hash = rotl(hash ^ round(0, le64(at)), 27) * kPrime1 + kPrime4;
  }
  if (left >= 4) {
    hash = rotl(hash ^ (le32(at) * kPrime1), 23) * kPrime2 + kPrime3;
    left -= 4;
    at += 4;
  }
  for (; left > 0; --left, ++at) {
    hash = rotl(hash ^ (*at * kPrime5), 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

std::uint64_t xxh64(std::span<const std::uint8_t> bytes) {
  Xxh64 hash;
  hash.add(bytes);
  return hash.digest();
}

}  // namespace d88
