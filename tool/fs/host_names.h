// The names d88fs writes a disk's files under: a disk's names are outside
// input, and each is mapped, visibly, to a name that stays inside the
// folder written into and is no other file's.
#pragma once

#include <string>
#include <vector>

#include "fs/file_system.h"

namespace d88::fs {

struct HostName {
  // The file's path under the folder written into, folders joined with
  // '/'; empty for an entry that is not written (a deleted one).
  std::string path;
  // Why the name was changed, in plain words; empty when it was not.
  std::string why;
};

// The host name of each of `files` (an entry per file, in their order;
// a file's folder comes before it, as `parent` says). Every component is
// a plain name: no '/', '\\', control byte or character Windows refuses,
// never "." or "..", empty, or ending in '.' or ' ', no name Windows
// reserves (CON, NUL, COM1 ... with any extension), and no two in one
// folder equal when letters are compared without case (ASCII ones, and
// the full-width Latin, Greek, Cyrillic and Roman-numeral letters of
// Shift_JIS, as Windows and macOS compare them). Changed
// bytes are written as %XX, a reserved name gets '_' after its base, and
// a name already taken gets "~2", "~3" ... before its extension.
std::vector<HostName> hostNames(const std::vector<FileEntry>& files);

}  // namespace d88::fs
