/*
 * Turns disk bytes and sector IDs into text for people: a byte as hexadecimal, an ID as a short
 * phrase, a space-padded name field as UTF-8.
 */
#include "fs/shown_text.h"

#include <string_view>

#include "platform/shift_jis.h"

namespace d88::fs {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isLeadByte(std::uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

}  // namespace

std::string hexByte(std::uint8_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0x0F];
}

std::string sectorName(const SectorKey& key) {
  return "sector C" + std::to_string(key.c) + " H" + std::to_string(key.h) +
         " R" + std::to_string(key.r);
}

std::string shownName(std::span<const std::uint8_t> field) {
  std::size_t end = field.size();
  while (end > 0 && field[end - 1] == ' ') --end;
  std::string out;
  for (std::size_t i = 0; i < end;) {
    const std::uint8_t b = field[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A lead byte at the end of the trimmed field has no partner, so it is tried alone.
    const std::size_t length = isLeadByte(b) && i + 1 < end ? 2 : 1;
    const std::string_view character(
        reinterpret_cast<const char*>(field.data() + i), length);
    if (shiftJisToUtf8(character, out)) {
      i += length;
    } else {
      // Only the first byte of a failed pair is given up; the second is read afresh, so a plain
      // letter there survives.
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

}  // namespace d88::fs
