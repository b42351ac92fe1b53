// SHA-256 (FIPS 180-4), for the sector patches' checks of the data they
// replace and the data they bring, and d88info's content digests.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace d88 {

using Sha256 = std::array<std::uint8_t, 32>;

// A digest of bytes given in pieces: update() with each, then finish()
// once.
class Sha256Hasher {
 public:
  Sha256Hasher();
  void update(std::span<const std::uint8_t> bytes);
  Sha256 finish();

 private:
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t held_ = 0;
  std::uint64_t total_ = 0;
};

// The SHA-256 digest of `bytes`.
Sha256 sha256(std::span<const std::uint8_t> bytes);

// `digest` as 64 lower-case hex digits.
std::string hexDigest(const Sha256& digest);

}  // namespace d88
