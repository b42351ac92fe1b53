#include "tool/cut_plan.h"

#include <cstdio>

namespace d88 {

std::vector<CutTarget> extractionPlan() {
  std::vector<CutTarget> plan = {{"PROG", kProgRegion},
                                 {"DRIVER", kDriverRegion}};
  for (std::size_t k = 0; k < musTable.size() && musTable[k].track != 0; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "MUS%02zu", k);
    plan.push_back({name, musRegion(musTable[k])});
  }
  return plan;
}

}  // namespace d88
