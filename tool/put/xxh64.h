// XXH64, the 64-bit hash of the xxHash family: what d88put keeps of each
// stretch of a copy it writes, to check the copy when it reads it back
// without reading the image a second time. Fast (four lanes of 64-bit
// multiplies, several bytes a cycle) and well mixed, for telling a copy
// that did not come back as written; no defence against a file made to
// collide, which no copy of the user's own file needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace d88 {

// The hash of bytes given in any pieces: add() them in order, then digest().
class Xxh64 {
 public:
  explicit Xxh64(std::uint64_t seed = 0);
  void add(std::span<const std::uint8_t> bytes);
  std::uint64_t digest() const;

 private:
  void stripe(const std::uint8_t* bytes);

  std::uint64_t seed_;
  std::array<std::uint64_t, 4> lanes_;
  std::array<std::uint8_t, 32> held_{};  // the start of a stripe
  std::size_t heldCount_ = 0;
  std::uint64_t total_ = 0;
};

// The hash of `bytes` in one piece.
std::uint64_t xxh64(std::span<const std::uint8_t> bytes);

}  // namespace d88
