#include "tool/hex_text.h"

#include <cstdio>

namespace d88 {

void appendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t b : bytes) {
    const char pair[] = {kDigits[b >> 4], kDigits[b & 0xF]};
    out.append(pair, sizeof pair);
  }
}

// Through snprintf on purpose: in a release build it is the fortified
// __snprintf_chk, the call by which lintian tells that the programs were
// built with _FORTIFY_SOURCE (their other fortifiable calls read into
// buffers whose size is known only at run time, which nothing can check).
std::string hexByte(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

}  // namespace d88
