#include "tool/cut_plan.h"

namespace d88 {

ReadResult<bool> prepareForPlan(D88Reader& reader) {
  ReadResult<bool> selected = reader.loadImage(0);
  reader.setSectorRange(kFirstSector, kLastSector);
  return selected;
}

const std::vector<CutTarget>& extractionPlan() {
  static const std::vector<CutTarget> plan = [] {
    std::vector<CutTarget> targets = {{"PROG", kProgRegion},
                                      {"DRIVER", kDriverRegion}};
    for (std::size_t k = 0; k < musTable.size() && musTable[k].track != 0;
         ++k) {
      // MUS00, MUS01, ...: two decimal digits.
      std::string name = "MUS";
      name += static_cast<char>('0' + k / 10 % 10);
      name += static_cast<char>('0' + k % 10);
      targets.push_back({std::move(name), musRegion(musTable[k])});
    }
    return targets;
  }();
  return plan;
}

}  // namespace d88
