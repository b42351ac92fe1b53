/*
 * Holds the small helpers that turn command-line text into values and paths into text for
 * messages, and that open an input by its path.
 */
#include "tool/command_line.h"

#include <algorithm>

#include "image/d88_format.h"
#include "tool/name_display.h"

namespace d88 {

std::optional<std::int32_t> imageNumber(std::string_view text) {
  // The length is checked as well as the digits, so the sum below cannot pass 99; "007" is refused
  // for its length.
  if (text.empty() || text.size() > 2 ||
      !std::all_of(text.begin(), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int32_t value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  if (value >= kMaxImages) return std::nullopt;
  return value;
}

std::string shownPath(std::string_view path, const Console& console) {
  const bool ascii = std::none_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80;
  });
  return displayPath(path, !ascii && console.utf8 != nullptr && console.utf8());
}

std::string lowerExtension(std::string_view path) {
  // Separators are searched for along with the dot, so that a dot in a directory name does not
  // count: "a.b/c" stops at the slash and has no extension.
  const std::size_t dot = path.find_last_of("./\\");
  if (dot == std::string_view::npos || path[dot] != '.') return {};
  std::string extension(path.substr(dot + 1));
  for (char& ch : extension) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return extension;
}

std::string shownInput(std::string_view path, const Console& console) {
  return isStandardInput(path) ? "standard input" : shownPath(path, console);
}

ReadResult<bool> openInput(D88Reader& reader, const char* path) {
  if (isStandardInput(path)) {
    return reader.openSource(openStandardInputSource());
  }
  return reader.openFile(path);
}

}  // namespace d88
