// What the programs' command lines share: the exit statuses of d88cut and
// d88put, how the terminal shows text, image numbers, and paths as
// messages show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace d88 {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// How the terminal shows text: paths in messages are escaped for it, and
// d88cut's cannot-open text, Shift_JIS bytes everywhere else, is written as
// UTF-8 to a terminal that takes UTF-8. Each is asked only when a message
// needs it (finding out costs the locale's start-up, which a plain run does
// without); null means false.
struct Console {
  bool (*utf8)() = nullptr;               // paths are shown as UTF-8
  bool (*errIsUtf8Terminal)() = nullptr;  // standard error: a UTF-8 terminal
};

// The image number `text` spells: one or two decimal digits naming an
// image below kMaxImages; nullopt for anything else.
std::optional<std::int32_t> imageNumber(std::string_view text);

// `path` as messages show it (control characters escaped). Whether the
// terminal takes UTF-8 is asked only for a path that has bytes outside
// ASCII (asking costs the locale's start-up).
std::string shownPath(std::string_view path, const Console& console);

}  // namespace d88
