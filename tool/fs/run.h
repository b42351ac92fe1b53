// d88fs: the files on a disk, read from the disk's own file system.
#pragma once

#include <span>

#include "platform/output.h"
#include "tool/command_line.h"

namespace d88 {

inline constexpr int kFsExitSuccess = 0;
inline constexpr int kFsExitFailure = 1;
inline constexpr int kFsExitUsage = 2;

// Runs d88fs with the argument vector `args` (args[0] the invocation
// name): `ls`, `get` or `check` on one image of one D88 file. Lines and
// reports go to `out`, errors and warnings to `err`; `get` writes the
// disk's files under its folder (-C) and nothing else. Returns
// kFsExitSuccess; kFsExitFailure for a disk with no file system d88fs
// reads, one that cannot be opened or read, a file that could not be
// written, or problems that `check` found; kFsExitUsage for a wrong
// command line.
int runD88Fs(std::span<const char* const> args, Output& out, Output& err,
             const Console& console);

}  // namespace d88
