// Shift_JIS, the character set of the disks' names and of old messages.
#pragma once

#include <string>
#include <string_view>

namespace d88 {

// Decodes `bytes`, one Shift_JIS (code page 932) character of one or two
// bytes, and appends it to `out` as UTF-8. False, with `out` unchanged, if
// the bytes are not exactly one valid character.
bool shiftJisToUtf8(std::string_view bytes, std::string& out);

}  // namespace d88
