// The system's decoder: iconv on POSIX systems, code page 932 on Windows.
// The page has its own (web/shift_jis_web.cc).
#include "platform/shift_jis.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace d88 {

#ifdef _WIN32

bool shiftJisToUtf8(std::string_view bytes, std::string& out) {
  constexpr UINT kShiftJis = 932;
  if (bytes.empty() || noShiftJisCharacter(bytes)) return false;
  wchar_t wide[4];
  const int wideLength =
      MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, bytes.data(),
                          static_cast<int>(bytes.size()), wide, 4);
  if (wideLength <= 0) return false;
  char utf8[16];
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, utf8,
                                         sizeof utf8, nullptr, nullptr);
  if (length <= 0) return false;
  out.append(utf8, static_cast<std::size_t>(length));
  return true;
}

#else

bool shiftJisToUtf8(std::string_view bytes, std::string& out) {
  static const iconv_t converter = [] {
    // CP932 is the superset such disks were written in; plain Shift_JIS
    // where the C library lacks it.
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      cd = iconv_open("UTF-8", "SHIFT_JIS");
    }
    return cd;
  }();
  if (converter == reinterpret_cast<iconv_t>(-1) || bytes.size() > 2) {
    return false;
  }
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

#endif

}  // namespace d88
