// Bytes as hexadecimal text, as every program writes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace d88 {

// Appends two lower-case digits per byte: "1f00e5".
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);

// "0x1F": a byte as the reports and messages show it.
std::string hexByte(std::int32_t value);

}  // namespace d88
