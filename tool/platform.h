// The few things the tools need from the operating system beyond the C++
// standard library, with a POSIX and a Windows branch.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace d88 {

// Replaces the file `path` with `data`. The bytes go to a new temporary file
// in the same folder, which is renamed over `path` only once it has been
// written and closed in full, so `path` is at every moment either the old
// file or the complete new one. On POSIX systems the new file gets the
// permissions of a plainly created one (0666 less the umask). On failure,
// returns false with the system's reason in `error`, removes the temporary
// file and leaves whatever was at `path` untouched. A link at `path` is
// replaced, never followed.
bool replaceFile(const std::string& path, std::span<const std::uint8_t> data,
                 std::string& error);

// True if text written to standard output is shown as UTF-8: the locale's
// character set on POSIX systems, the console's output code page on Windows.
bool terminalIsUtf8();

// Decodes `bytes`, one Shift_JIS (code page 932) character of one or two
// bytes, and appends it to `out` as UTF-8. False, with `out` unchanged, if
// the bytes are not exactly one valid character.
bool shiftJisToUtf8(std::string_view bytes, std::string& out);

// Makes standard output and standard error pass bytes through unchanged
// (no "\n" to "\r\n" translation on Windows). Call before writing to them.
void useBinaryStdio();

}  // namespace d88
