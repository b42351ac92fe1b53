// Shift_JIS in the browser, with its own decoder: the C library's iconv
// knows none.
#include <emscripten/emscripten.h>

#include "platform/shift_jis.h"

namespace d88 {

EM_JS(int, decodeShiftJis,
      (const char* bytes, int length, char* out, int capacity), {
        try {
          // With fatal set, malformed bytes throw instead of becoming U+FFFD, and the catch turns
          // that into -1.
          const text = new TextDecoder('shift_jis', {fatal : true})
                           .decode(HEAPU8.slice(bytes, bytes + length));
          // Spreading counts code points, not UTF-16 units, so two bytes such as "AB", which
          // decode to two characters, are refused.
          if ([... text].length != 1) return -1;
          return stringToUTF8(text, out, capacity);
        } catch (e) {
          return -1;
        }
      });

bool shiftJisToUtf8(std::string_view bytes, std::string& out) {
  if (bytes.empty() || bytes.size() > 2 || noShiftJisCharacter(bytes)) {
    return false;
  }
  char decoded[16];
  const int length =
      decodeShiftJis(bytes.data(), static_cast<int>(bytes.size()), decoded,
                     static_cast<int>(sizeof decoded));
  // The length excludes the terminator stringToUTF8 writes; on failure out keeps its earlier
  // contents.
  if (length <= 0) return false;
  out.append(decoded, static_cast<std::size_t>(length));
  return true;
}

}  // namespace d88
