// Shift_JIS, the character set of the disks' names and of old messages.
#pragma once

#include <string>
#include <string_view>

namespace d88 {

// Decodes `bytes`, one Shift_JIS (code page 932) character of one or two
// bytes, and appends it to `out` as UTF-8. False, with `out` unchanged, if
// the bytes are not exactly one valid character. The single bytes 0x80,
// 0xA0 and 0xFD-0xFF are none on every system, as iconv's CP932 has it
// (Windows' code page 932 and the browsers' decoder take some of them for
// a control or a character of private use).
bool shiftJisToUtf8(std::string_view bytes, std::string& out);

// True for the single bytes that are no character (see shiftJisToUtf8).
inline bool noShiftJisCharacter(std::string_view bytes) {
  if (bytes.size() != 1) return false;
  const auto b = static_cast<unsigned char>(bytes[0]);
  return b == 0x80 || b == 0xA0 || b >= 0xFD;
}

}  // namespace d88
