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

}  // namespace d88
