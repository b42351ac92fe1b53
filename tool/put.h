// d88put: the files d88cut writes, put back into a copy of the disk image.
#pragma once

#include <span>

#include "platform/output.h"
#include "tool/run.h"

namespace d88 {

// Runs d88put: `args` is the argument vector (args[0] the invocation name,
// then IMAGE and OUTPUT, or --help or --version). Takes each of the ten
// files of the plan that is in the current folder and writes OUTPUT, a copy
// of IMAGE in which the data of exactly the sectors d88cut reads for each
// file hold that file's bytes. OUTPUT is written whole or not at all, and
// only after every check passed and the written file read back as it
// should. Progress goes to `out`, warnings and errors to `err`; paths are
// shown for a UTF-8 terminal when `console.utf8` says so. Returns
// kExitSuccess when OUTPUT was written, kExitFailure otherwise.
int runD88Put(std::span<const char* const> args, Output& out, Output& err,
              const Console& console = {});

}  // namespace d88
