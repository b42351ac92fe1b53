#include "tool/json_text.h"

#include <cstdio>
#include <string>

#include "tool/hex_text.h"
#include "tool/name_display.h"

namespace d88 {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  auto escape = [&out](unsigned code) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      escape(b);
    } else if (b == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape(static_cast<unsigned char>(text[++i]));  // U+0080 ... U+009F
    } else if (b == 0xEF && text.substr(i + 1, 1) == "\xBF" &&
               i + 2 < text.size() &&
               (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      // U+FFFE and U+FFFF: no characters, and not allowed in XML, where a
      // page may put the text.
      escape(text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF);
      i += 2;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string jsonHex(std::string_view bytes) {
  std::string out = "\"";
  appendHex(out, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           bytes.size()));
  return out + "\"";
}

// A path as JSON: the path itself (valid UTF-8 aside), and its bytes in hex,
// which tell apart even paths that are not UTF-8.
std::string jsonPath(std::string_view path) {
  return "\"path\":" + jsonString(validUtf8(path)) +
         ",\"pathBytes\":" + jsonHex(path);
}

}  // namespace d88
