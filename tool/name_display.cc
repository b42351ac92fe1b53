#include "tool/name_display.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>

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

// Decodes one Shift_JIS character of one or two bytes to UTF-8; false if it
// is not a valid character.
bool decodeShiftJis(std::string_view bytes, std::string& out) {
  static const iconv_t converter = [] {
    // CP932 is the superset disks of that era were written in; plain
    // Shift_JIS where the C library lacks it.
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
      cd = iconv_open("UTF-8", "SHIFT_JIS");
    return cd;
  }();
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  char in[2];
  std::memcpy(in, bytes.data(), bytes.size());
  char decoded[16];
  char* inPtr = in;
  std::size_t inLeft = bytes.size();
  char* outPtr = decoded;
  std::size_t outLeft = sizeof decoded;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) ==
          static_cast<std::size_t>(-1) ||
      inLeft != 0) {
    return false;
  }
  out.append(decoded, static_cast<std::size_t>(outPtr - decoded));
  return true;
}

// Decodes the Shift_JIS character at raw[at] into `out`; returns the bytes
// it takes (1 or 2), or 0 if there is no valid character there.
std::size_t decodeShiftJisAt(std::string_view raw, std::size_t at,
                             std::string& out) {
  const auto b = static_cast<unsigned char>(raw[at]);
  if (isHalfWidthKana(b) && decodeShiftJis(raw.substr(at, 1), out)) return 1;
  if (isLeadByte(b) && at + 1 < raw.size() &&
      isTrailByte(static_cast<unsigned char>(raw[at + 1])) &&
      decodeShiftJis(raw.substr(at, 2), out)) {
    return 2;
  }
  return 0;
}

}  // namespace

bool terminalIsUtf8() {
  static const bool utf8 = [] {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 ||
                                  std::strcmp(codeset, "utf8") == 0);
  }();
  return utf8;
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
