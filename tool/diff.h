// The d88diff run: two disk images compared as disks, reported as text,
// JSON or a picture, or turned into a sector patch.
#pragma once

#include <span>

#include "platform/output.h"
#include "tool/run.h"

namespace d88 {

// Exit statuses, as cmp(1) and diff(1) have them.
inline constexpr int kDiffSame = 0;
inline constexpr int kDiffDiffers = 1;
inline constexpr int kDiffTrouble = 2;

// Runs d88diff with the argument vector `args` (args[0] the invocation
// name): [--json | --svg | --patch] [--image-a N] [--image-b M] A B. B may
// be an IPS or BPS patch made against A's file. The report goes to `out`,
// messages to `err`. Returns kDiffSame when the sectors are the same (notes
// alone do not count), kDiffDiffers when they differ, kDiffTrouble for a
// wrong command line, a file that cannot be opened or read, no such image,
// or a patch that cannot be made.
int runD88Diff(std::span<const char* const> args, Output& out, Output& err,
               const Console& console = {});

}  // namespace d88
