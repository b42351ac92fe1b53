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
// run cheap.
int runD88Info(std::span<const char* const> args, Output& out, Output& err,
               bool utf8, D88Reader* sharedReader = nullptr);

// What d88info shows of a file.
enum class InfoView {
  kReport,       // d88info NAME
  kTrackReport,  // d88info --tracks NAME
  kJson,         // d88info --json NAME
  kPicture,      // d88info --svg --image N NAME
};

// d88info's output for the file that `reader` was opened on, `opened` being
// what that open gave, which `name` names in what it prints (as the path
// d88info was given), as
// `d88info [--tracks | --json | --svg --image IMAGE] -- NAME` prints it, with
// its exit status. No command line is read and nothing is opened.
int showD88Info(D88Reader& reader, const ReadResult<bool>& opened,
                const char* name, InfoView view, std::int32_t image,
                Output& out, Output& err, bool utf8);

}  // namespace d88
