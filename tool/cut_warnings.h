// What d88cut says of a file it cuts, which d88info reports as well.
#pragma once

#include <string>
#include <vector>

#include "tool/cut_plan.h"
#include "tool/region_read.h"

namespace d88 {

// The warnings d88cut gives when it writes the file of `target` after
// reading its region as `read` says: a region that ended early, sectors
// recorded with an error, deleted data. Without "d88cut: warning: ".
std::vector<std::string> cutWarnings(const CutTarget& target,
                                     const RegionRead& read);

}  // namespace d88
