// Writing an output file without ever leaving a damaged one behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace d88 {

// Replaces the file `path` with `data`. The bytes go to a new temporary file
// in the same folder, which is renamed over `path` only once it has been
// written and closed in full, so `path` is at every moment either the old
// file or the complete new one. The new file gets the permissions of a
// plainly created one (0666 less the umask). On failure, returns false with
// the system's reason in `error`, removes the temporary file and leaves
// whatever was at `path` untouched. A link at `path` is replaced, never
// followed.
bool replaceFile(const std::string& path, std::span<const std::uint8_t> data,
                 std::string& error);

}  // namespace d88
