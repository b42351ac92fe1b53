// When a file was last modified, in the local time of the machine, as the
// disk systems that record a file's time take it.
#pragma once

#include <cstdint>
#include <optional>

namespace d88 {

struct LocalTime {
  std::int32_t year = 0;   // 1970, ...
  std::int32_t month = 0;  // 1 ... 12
  std::int32_t day = 0;    // 1 ... 31
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;  // 0 ... 59 (a leap second is 59)
};

// The modification time of the file `path` (UTF-8 on Windows, links
// followed) in local time; nullopt when the system cannot say.
std::optional<LocalTime> modificationTime(const char* path);

}  // namespace d88
