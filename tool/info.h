// d88info: what a D88 file holds, and what d88cut would make of it.
#pragma once

#include <ostream>
#include <span>

namespace d88 {

inline constexpr int kInfoExitSuccess = 0;
inline constexpr int kInfoExitFailure = 1;
inline constexpr int kInfoExitUsage = 2;

// Runs d88info with the argument vector `args` (args[0] the invocation
// name): prints the image directory, the tracks of every image and the cut
// plan for image 0 on `out`; writes nothing else anywhere. `utf8` says
// whether the terminal shows UTF-8, so that disk names may be shown decoded.
// A usage error, an image that cannot be opened or a read error gives one
// line on `err`. Returns kInfoExitSuccess, kInfoExitFailure (cannot open or
// cannot read) or kInfoExitUsage.
int runD88Info(std::span<const char* const> args, std::ostream& out,
               std::ostream& err, bool utf8);

}  // namespace d88
