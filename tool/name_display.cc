/*
 * Turns raw disk names and file paths into text for a terminal or for JSON. Each public function
 * walks its input once from left to right and asks a helper how many bytes form a character at the
 * current position, where 0 means the byte has to be escaped or replaced. Names go through the
 * Shift_JIS decoder and paths through the UTF-8 check, and nothing is kept between calls.
 */
#include "tool/name_display.h"

#include "platform/shift_jis.h"
#include "tool/hex_text.h"

namespace d88 {
namespace {

void appendEscaped(std::string& out, unsigned char byte) {
  out += "\\x";
  appendHex(out, std::span(&byte, 1));
}

bool isLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
// Trail bytes overlap ASCII: 0x5C is a backslash alone but can be the second half of a character,
// so a caller has to skip all the bytes a decode reports.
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
  // A lead byte that ends the text has no trail byte to read and falls through to 0.
  if (isLeadByte(b) && at + 1 < raw.size() &&
      isTrailByte(static_cast<unsigned char>(raw[at + 1])) &&
      shiftJisToUtf8(raw.substr(at, 2), out)) {
    return 2;
  }
  return 0;
}

// The length of the valid UTF-8 sequence of two to four bytes that starts
// at s[at], or 0 if there is none (overlong forms and surrogates are not
// valid).
std::size_t utf8SequenceLength(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t length = 0;
  // Only the second byte's range depends on the first. ED A0 80 would encode the surrogate U+D800,
  // so ED lowers the limit to 0x9F; F4 stops at 0x8F because U+10FFFF is the last code point.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[at + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::string decodedName(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (const std::size_t taken = decodeShiftJisAt(raw, i, out)) {
      i += taken;
    } else {
      // Only one byte is given up, so the next is judged afresh: 81 20 becomes U+FFFD and a space.
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    }
  }
  return out;
}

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
      // The loop's own ++i counts one byte, so a two-byte character adds just one here.
      i += used - 1;
    } else {
      appendEscaped(out, b);
    }
  }
  return out;
}

std::string displayPath(std::string_view path, bool utf8) {
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        appendEscaped(out, b);
      } else {
        out += path[i];
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8 ? utf8SequenceLength(path, i) : 0;
    // U+0080 ... U+009F are C2 80 ... C2 9F.
    const bool c1 = utf8 ? length == 2 && b == 0xC2 &&
                               static_cast<unsigned char>(path[i + 1]) < 0xA0
                         : b < 0xA0;
    // A length of 0 means a bad byte only with utf8; without it the length is not computed. C2 85
    // is shown as \xc2\x85 with utf8, while without it C2 is kept and only 85 is escaped.
    if (c1 || (utf8 && length == 0)) {
      const std::size_t escaped = c1 && utf8 ? 2 : 1;
      for (std::size_t k = 0; k < escaped; ++k) {
        appendEscaped(out, static_cast<unsigned char>(path[i + k]));
      }
      i += escaped;
    } else {
      const std::size_t kept = utf8 ? length : 1;
      out.append(path.substr(i, kept));
      i += kept;
    }
  }
  return out;
}

std::string validUtf8(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    const auto b = static_cast<unsigned char>(path[i]);
    // utf8SequenceLength returns 0 for ASCII too, so single bytes are settled first. A cut-off E3
    // 81 at the end gives two U+FFFD, one for each byte.
    const std::size_t length = b < 0x80 ? 1 : utf8SequenceLength(path, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      ++i;
    } else {
      out.append(path.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace d88
