// What d88fs ls and d88fs check print of a file system: as text, and as
// JSON for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_system.h"
#include "platform/output.h"

namespace d88::fs {

// Where a file system was read from, as the reports name it.
struct ReportHeading {
  std::string_view path;       // the image's path as given
  std::string_view shownPath;  // as messages show it
  std::int32_t image = 0;
};

// A name (or a line naming files) of the disk, UTF-8, as the terminal
// shows it: with `utf8` as displayPath shows a path; without it, every
// byte beyond printable ASCII as \xNN, so that no character is shown half
// raw and half escaped.
std::string shownDiskText(std::string_view text, bool utf8);

// d88fs ls: the heading line (the image, the file system, how it was
// recognised), a line per file (deleted ones only with `all`), then the
// counts and the free space.
void printListing(const ReportHeading& at, const FileSystem& fileSystem,
                  bool all, bool utf8, Output& out);
void printListingJson(const ReportHeading& at, const FileSystem& fileSystem,
                      bool all, Output& out);

// What d88fs check finds: every problem of the file system, then each of
// its live files' as "NAME: problem", in the disk's words (not yet shown
// for a terminal). A disk with any is not written.
std::vector<std::string> checkProblems(const FileSystem& fileSystem);

// d88fs check: every problem of the file system and of its live files,
// one a line, then their count. Returns the number of problems.
std::size_t printCheck(const ReportHeading& at, const FileSystem& fileSystem,
                       bool utf8, Output& out);
std::size_t printCheckJson(const ReportHeading& at,
                           const FileSystem& fileSystem, Output& out);

}  // namespace d88::fs
