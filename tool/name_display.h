// Showing disk names, which are raw bytes from the image, on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace d88 {

// `raw` made safe and readable for a terminal. With `utf8`, Shift_JIS text
// (as such disks use) is decoded to UTF-8; without it, only printable ASCII
// is shown as it is. Every other byte (controls such as ESC, bytes that do
// not decode) is shown as \xNN, and a backslash or a double quote is
// escaped with a backslash, so no name can move the cursor, change colours
// or pass for other text.
std::string displayName(std::string_view raw, bool utf8);

// `raw` decoded for a format that carries any text and escapes it itself
// (JSON): Shift_JIS decoded to UTF-8, printable ASCII and controls kept as
// they are, and each byte that does not decode as U+FFFD.
std::string decodedName(std::string_view raw);

// A file path given by the user, shown as it is but for control characters
// (C0, DEL and C1), which are shown as \xNN byte by byte. With `utf8` the
// path is taken as UTF-8: C1 controls are U+0080 ... U+009F there, and a byte
// that is not part of a valid sequence is escaped too. Without it, bytes
// 0x80 ... 0x9F are the C1 controls.
std::string displayPath(std::string_view path, bool utf8);

// `path` as valid UTF-8 for a format that must be (JSON): the path itself,
// but for each byte that is not part of a valid UTF-8 sequence, which
// becomes U+FFFD. Control characters are kept; the format escapes them.
std::string validUtf8(std::string_view path);

}  // namespace d88
