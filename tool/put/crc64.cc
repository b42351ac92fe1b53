#include "tool/put/crc64.h"

#include <array>

namespace d88 {
namespace {

// The reflected polynomial x^64 + x^62 + x^57 + ... + 1.
constexpr std::uint64_t kPolynomial = 0xC96C5795D7870F42;

// Eight tables: table[k][b] is the CRC of byte b followed by k zero bytes,
// so that eight bytes are taken in one step.
using Tables = std::array<std::array<std::uint64_t, 256>, 8>;

Tables makeTables() {
  Tables tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint64_t crc = b;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? kPolynomial : 0);
    }
    tables[0][b] = crc;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint64_t before = tables[k - 1][b];
      tables[k][b] = (before >> 8) ^ tables[0][before & 0xFF];
    }
  }
  return tables;
}

}  // namespace

std::uint64_t crc64(std::uint64_t crc, std::span<const std::uint8_t> bytes) {
  static const Tables tables = makeTables();
  crc = ~crc;
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, at += 8) {
    // The next eight bytes as a little-endian word, whatever the machine's
    // order.
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = word << 8 | at[i];
    word ^= crc;
    crc = tables[7][word & 0xFF] ^ tables[6][(word >> 8) & 0xFF] ^
          tables[5][(word >> 16) & 0xFF] ^ tables[4][(word >> 24) & 0xFF] ^
          tables[3][(word >> 32) & 0xFF] ^ tables[2][(word >> 40) & 0xFF] ^
          tables[1][(word >> 48) & 0xFF] ^ tables[0][word >> 56];
  }
  for (; left > 0; --left, ++at) {
    crc = (crc >> 8) ^ tables[0][(crc ^ *at) & 0xFF];
  }
  return ~crc;
}

}  // namespace d88
