// Little-endian decoding. Every multi-byte field of a D88 image is stored
// least significant byte first; these helpers assemble such fields one byte
// at a time, so the result does not depend on the host's byte order.
#pragma once

#include <cstdint>

namespace d88 {

// Returns bytes[0] + bytes[1] * 2^8. `bytes` must hold two bytes.
inline std::int32_t readLe16(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) |
                                   (static_cast<std::uint32_t>(bytes[1]) << 8));
}

// Returns the unsigned 32-bit value of four bytes as a signed 32-bit integer:
// fields of 2^31 or more come out negative. `bytes` must hold four bytes.
inline std::int32_t readLe32(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(bytes[0]) |
      (static_cast<std::uint32_t>(bytes[1]) << 8) |
      (static_cast<std::uint32_t>(bytes[2]) << 16) |
      (static_cast<std::uint32_t>(bytes[3]) << 24));
}

}  // namespace d88
