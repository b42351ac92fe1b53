#include "tool/name_display.h"

#include <cstdio>

#include "tool/platform.h"

namespace d88 {
namespace {

void appendEscaped(std::string& out, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  out += text;
}

bool isLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool isTrailByte(unsigned char b) {
  return b >= 0x40 && b <= 0xFC && b != 0x7F;
}
bool isHalfWidthKana(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }

// Decodes the Shift_JIS character at raw[at] into `out`; returns the bytes
// it takes (1 or 2), or 0 if there is no valid character there.
std::size_t decodeShiftJisAt(std::string_view raw, std::size_t at,
                             std::string& out) {
  const auto b = static_cast<unsigned char>(raw[at]);
  if (isHalfWidthKana(b) && shiftJisToUtf8(raw.substr(at, 1), out)) return 1;
  if (isLeadByte(b) && at + 1 < raw.size() &&
      isTrailByte(static_cast<unsigned char>(raw[at + 1])) &&
      shiftJisToUtf8(raw.substr(at, 2), out)) {
    return 2;
  }
  return 0;
}

}  // namespace

std::string displayName(std::string_view raw, bool utf8) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b == '\\' || b == '"') {
      out += '\\';
      out += static_cast<char>(b);
      continue;
    }
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      continue;
    }
    const std::size_t used = utf8 ? decodeShiftJisAt(raw, i, out) : 0;
    if (used > 0) {
      i += used - 1;
    } else {
      appendEscaped(out, b);
    }
  }
  return out;
}

std::string displayPath(std::string_view path) {
  std::string out;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      appendEscaped(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace d88
