/*
 * Asks the system for a file's last write time and splits it into local calendar fields, giving
 * nullopt as soon as one step fails.
 */
#include "platform/file_time.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text.h"
#else
#include <sys/stat.h>
#endif

namespace d88 {

#ifdef _WIN32

std::optional<LocalTime> modificationTime(const char* path) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  FILETIME local;
  SYSTEMTIME t;
  // The write time is in UTC, so it is shifted to local time before being split into fields.
  if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
      !FileTimeToSystemTime(&local, &t)) {
    return std::nullopt;
  }
  return LocalTime{t.wYear, t.wMonth,  t.wDay,
                   t.wHour, t.wMinute, t.wSecond > 59 ? 59 : t.wSecond};
}

#else

std::optional<LocalTime> modificationTime(const char* path) {
  struct stat about;
  if (stat(path, &about) != 0) return std::nullopt;
  const std::time_t when = about.st_mtime;
  std::tm t;
  if (localtime_r(&when, &t) == nullptr) return std::nullopt;
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1. A tm_sec of 60
  // becomes 59.
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1,
                   t.tm_mday,        t.tm_hour,
                   t.tm_min,         t.tm_sec > 59 ? 59 : t.tm_sec};
}

#endif

}  // namespace d88
