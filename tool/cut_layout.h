// d88cut's ten files as a layout: PROG, DRIVER and MUS00 ... MUS07, the
// regions of the plan (tool/cut_plan) on image 0.
#pragma once

#include "tool/file_layout.h"

namespace d88 {

// The one layout of the plan, for the whole run.
const FileLayout& cutLayout();

}  // namespace d88
