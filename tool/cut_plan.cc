#include "tool/cut_plan.h"

namespace d88 {

ReadResult<bool> prepareForPlan(D88Reader& reader) {
  ReadResult<bool> selected = reader.loadImage(0);
  reader.setSectorRange(kFirstSector, kLastSector);
  return selected;
}

namespace {

std::vector<CutTarget> makePlan() {
  std::vector<CutTarget> targets;
  targets.reserve(2 + musTable.size());
  targets.push_back({"PROG", kProgRegion});
  targets.push_back({"DRIVER", kDriverRegion});
  for (std::size_t k = 0; k < musTable.size() && musTable[k].track != 0; ++k) {
    // MUS00, MUS01, ...: two decimal digits.
    const char name[] = {'M', 'U', 'S', static_cast<char>('0' + k / 10 % 10),
                         static_cast<char>('0' + k % 10)};
    targets.push_back({std::string(name, sizeof name), musRegion(musTable[k])});
  }
  return targets;
}

// Made as the program (or the library) is loaded, before any code asks for
// it, and kept to the end: so asking needs no first-use check, and the exit
// has nothing to undo.
const std::vector<CutTarget>& gPlan = *new std::vector<CutTarget>(makePlan());

}  // namespace

const std::vector<CutTarget>& extractionPlan() { return gPlan; }

}  // namespace d88
