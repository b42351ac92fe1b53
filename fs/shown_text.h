// The words the file-system readers show disk bytes and places with.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fs/sector_device.h"

namespace d88::fs {

// `value` as "0xNN", upper-case hexadecimal.
std::string hexByte(std::uint8_t value);

// A sector by its ID as messages name it: "sector C2 H0 R5".
std::string sectorName(const SectorKey& key);

// A space-padded name field of the disk as shown: trailing spaces dropped,
// Shift-JIS decoded to UTF-8, each byte that does not decode as U+FFFD;
// control bytes are kept (whoever prints the name escapes them).
std::string shownName(std::span<const std::uint8_t> field);

}  // namespace d88::fs
