// SHA-256 (FIPS 180-4), for the sector patches' checks of the data they
// replace and the data they bring.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace d88 {

using Sha256 = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `bytes`.
Sha256 sha256(std::span<const std::uint8_t> bytes);

// `digest` as 64 lower-case hex digits.
std::string hexDigest(const Sha256& digest);

}  // namespace d88
