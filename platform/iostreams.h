// The C++ standard streams for the programs that write through them
// (d88info, d88put): the same guarantees as platform/output.h gives d88cut.
#pragma once

#include <ostream>
#include <string_view>

namespace d88 {

// Puts std::cout on a buffer of its own that keeps the reason of the first
// failed write, and on Windows sends what std::cerr writes to a console as
// UTF-16. Call after prepareStandardStreams.
void prepareIostreams();

// Flushes `out` (the standard output) and the C standard output beneath it,
// and returns `status`. If anything written to them could not be written,
// reports "PROGRAM: cannot write to standard output: REASON" on standard
// error and returns 1 instead.
int finishStandardOutput(std::ostream& out, std::string_view program,
                         int status);

}  // namespace d88
