// d88info: what a D88 file holds, and what d88cut would make of it.
#pragma once

#include <span>

#include "image/d88_reader.h"
#include "platform/output.h"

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
//
// `sharedReader`, for a caller that shows one file several ways (the page:
// the report, its JSON, its picture), is used for a single path instead of
// a reader of d88info's own: opened if it is closed, taken as it is if it
// is open (on that path), so that the track walks it keeps make the next
// run cheap. Its read error is cleared first: an earlier run's error was
// that run's.
int runD88Info(std::span<const char* const> args, Output& out, Output& err,
               bool utf8, D88Reader* sharedReader = nullptr);

}  // namespace d88
