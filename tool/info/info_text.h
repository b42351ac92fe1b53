// d88info's report as text: the image directory, the tracks (runs of
// regular ones folded into one line) and the cut plan.
#pragma once

#include "platform/output.h"
#include "tool/info/info_facts.h"

namespace d88::info {

// Prints what was gathered of one file, in the report's words; `utf8` says
// whether disk names may be shown decoded.
void printText(const FileFacts& facts, const Options& options, bool utf8,
               Output& out);

}  // namespace d88::info
