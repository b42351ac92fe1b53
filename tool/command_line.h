// What the programs' command lines share: image numbers and paths as
// messages show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tool/run.h"

namespace d88 {

// The image number `text` spells: one or two decimal digits naming an
// image below kMaxImages; nullopt for anything else.
std::optional<std::int32_t> imageNumber(std::string_view text);

// `path` as messages show it (control characters escaped). Whether the
// terminal takes UTF-8 is asked only for a path that has bytes outside
// ASCII (asking costs the locale's start-up).
std::string shownPath(std::string_view path, const Console& console);

}  // namespace d88
