#include "tool/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#endif

namespace d88 {
namespace {

// How often to try another temporary name when one is taken.
constexpr int kNameAttempts = 32;

// A name beside `path` that no other run is likely to choose.
std::string temporaryName(const std::string& path) {
  static std::minstd_rand generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = path + ".tmp-";
  for (int i = 0; i < 8; ++i) {
    name += kDigits[generator() % (sizeof kDigits - 1)];
  }
  return name;
}

#ifdef _WIN32

std::string windowsReason(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason =
      length ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

#endif

}  // namespace

#ifdef _WIN32

bool replaceFile(const std::string& path, std::span<const std::uint8_t> data,
                 std::string& error) {
  std::string tempPath;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    tempPath = temporaryName(path);
    file = CreateFileA(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = windowsReason(GetLastError());
    return false;
  }
  DWORD failure = 0;
  std::size_t done = 0;
  while (failure == 0 && done < data.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data() + done, chunk, &written, nullptr)) {
      failure = GetLastError();
    } else if (written == 0) {
      failure = ERROR_WRITE_FAULT;
    }
    done += written;
  }
  if (!CloseHandle(file) && failure == 0) failure = GetLastError();
  if (failure == 0 &&
      !MoveFileExA(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    failure = GetLastError();
  }
  if (failure != 0) {
    DeleteFileA(tempPath.c_str());
    error = windowsReason(failure);
    return false;
  }
  return true;
}

bool terminalIsUtf8() { return GetConsoleOutputCP() == CP_UTF8; }

bool shiftJisToUtf8(std::string_view bytes, std::string& out) {
  constexpr UINT kShiftJis = 932;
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

void useBinaryStdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

#else

bool replaceFile(const std::string& path, std::span<const std::uint8_t> data,
                 std::string& error) {
  std::string tempPath;
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < kNameAttempts && file == nullptr; ++attempt) {
    tempPath = temporaryName(path);
    // "x": create a new file, fail if the name exists (links included).
    file = std::fopen(tempPath.c_str(), "wbx");
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }

  const std::size_t written = std::fwrite(data.data(), 1, data.size(), file);
  int failure = written == data.size() ? 0 : errno;
  if (std::fclose(file) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(tempPath.c_str(), path.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    std::remove(tempPath.c_str());
    error = std::strerror(failure);
    return false;
  }
  return true;
}

bool terminalIsUtf8() {
  static const bool utf8 = [] {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  }();
  return utf8;
}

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

void useBinaryStdio() {}

#endif

}  // namespace d88
