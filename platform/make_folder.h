// Making the folders that files are written into.
#pragma once

#include <string>

#include "platform/result.h"

namespace d88 {

// Makes the folder `path` (UTF-8 on Windows), whose parent must exist.
// True when it was made or is there already as a folder; a link, even to
// a folder, is refused ("it is a link"), as is anything else of that name
// ("it is not a folder"), so that nothing written into it lands elsewhere.
// False with the system's reason when it cannot be made.
Result<bool> makeFolder(const std::string& path);

// True where `path` names an existing file or folder whose own name is
// another (Windows finds a file by its short 8.3 name too, such as
// A_B~1.TXT for A+B.TXT): writing to `path` would replace that other file,
// making a folder there would write into that other folder. Names that
// differ only in case are the same name. Always false on POSIX systems.
bool namesAnotherEntry(const std::string& path);

}  // namespace d88
