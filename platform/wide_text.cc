/*
 * Converts strings by calling the Windows conversion twice, once to learn the length and once to
 * fill a string of that size, and words error codes through FormatMessageW.
 */
#ifdef _WIN32

#include "platform/wide_text.h"

#include <windows.h>

namespace d88 {

std::wstring widen(const char* utf8) {
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  // The length counts the terminating zero, so an empty string gives 1, and 0 means the conversion
  // failed.
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(),
                      length);
  wide.pop_back();  // the terminating zero
  return wide;
}

std::string systemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (length > 0) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr,
                            0, nullptr, nullptr);
    reason.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                        reason.data(), bytes, nullptr, nullptr);
  } else {
    reason = "error " + std::to_string(code);
  }
  // FormatMessageW allocated this buffer, and LocalFree is the release that matches.
  if (text != nullptr) LocalFree(text);
  // System messages tend to end in a full stop and a line break, which would split the caller's
  // own line.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

}  // namespace d88

#endif
