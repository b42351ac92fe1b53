// The d88diff run: two disk images compared as disks, reported as text,
// JSON or a picture, or turned into a sector patch.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/d88_reader.h"
#include "platform/output.h"
#include "tool/patch/patch_path.h"
#include "tool/status.h"
#include "tool/terminal.h"

namespace d88 {

// Exit statuses, as cmp(1) and diff(1) have them.
inline constexpr int kDiffSame = 0;
inline constexpr int kDiffDiffers = 1;
inline constexpr int kDiffTrouble = 2;

// Runs d88diff with the argument vector `args` (args[0] the invocation
// name): [--json | --svg | --patch | -q] [--image-a N] [--image-b M] A B.
// B may be an IPS or BPS patch made against A's file; either of A and B may
// be "-", the standard input. The report goes to `out`,
// messages to `err`. Returns kDiffSame when the sectors are the same (notes
// alone do not count), kDiffDiffers when they differ, kDiffTrouble for a
// wrong command line, a file that cannot be opened or read, no such image,
// or a patch that cannot be made.
int runD88Diff(std::span<const char* const> args, Output& out, Output& err,
               const Console& console = {});

// What d88diff prints: the report, its JSON, A's picture with the differing
// sectors outlined, or the sector patch from A to B.
// kBrief: the report's last line alone.
enum class DiffMode { kText, kBrief, kJson, kSvg, kPatch };

// One side of a comparison (tool/patch/patch_path.h).
using DiffSide = DiskSide;

// runD88Diff's work for files the caller opened, `openedA` and `openedB`
// being what opening them gave: the same output, messages and exit status
// as runD88Diff, a file that did not open said as it says it.
int diffOpenedImages(DiffMode mode, const DiffSide& a,
                     const ReadResult<bool>& openedA, const DiffSide& b,
                     const ReadResult<bool>& openedB, Output& out, Output& err);

// runD88Diff's work after both files are open: the same output, messages
// and exit status. B may be an IPS or BPS patch of A's file. For a caller
// that holds the files in memory (the page, scripts).
// `status`, where given, is how it ended: the kind of the failure said on
// `err`, or kOk.
int diffImages(DiffMode mode, const DiffSide& a, const DiffSide& b, Output& out,
               Output& err, Status* status = nullptr);

}  // namespace d88
