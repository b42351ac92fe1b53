// CRC-64 (the polynomial of ECMA-182 and XZ, bits reflected): what d88put
// keeps of each stretch of a copy it writes, to check the copy when it
// reads it back without reading the image a second time.
#pragma once

#include <cstdint>
#include <span>

namespace d88 {

// The CRC of `bytes` following on from `crc`, the CRC of the bytes before
// them (0 for none): crc64(crc64(0, a), b) is the CRC of a then b.
std::uint64_t crc64(std::uint64_t crc, std::span<const std::uint8_t> bytes);

}  // namespace d88
