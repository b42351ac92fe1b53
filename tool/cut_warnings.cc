#include "tool/cut_warnings.h"

#include <string>
#include <vector>

#include "platform/output.h"
#include "tool/sector_marks.h"

namespace d88 {

std::vector<std::string> cutWarnings(const CutTarget& target,
                                     const RegionRead& read) {
  std::vector<std::string> warnings;
  // Each warning is said in pieces, as the messages are.
  auto warn = [&](const auto&... pieces) {
    StringOutput text;
    (text << ... << pieces);
    warnings.push_back(text.str());
  };
  if (read.outcome == RegionRead::Outcome::kPartial) {
    warn(target.name, ": only ", read.fromDisk, " of ", target.region.length,
         " bytes were read from the disk");
  }
  // A dump that says its data is bad is not cut in silence; nor is data the
  // disk marked as deleted, which is no error and is said as what it is.
  std::vector<const RegionRead::MarkedSector*> withError, deleted;
  for (const RegionRead::MarkedSector& m : read.marked) {
    if (hasErrorStatus(m.header)) withError.push_back(&m);
    if (hasDeletedMark(m.header)) deleted.push_back(&m);
  }
  if (!withError.empty()) {
    const bool one = withError.size() == 1;
    warn(target.name, ": ", withError.size(),
         one ? " sector was" : " sectors were",
         " recorded with an error on the original disk (",
         one ? "" : "the first: ", sectorText(withError.front()->at), ": ",
         markWords(withError.front()->header), ")");
  }
  if (!deleted.empty()) {
    const bool one = deleted.size() == 1;
    warn(target.name, ": ", deleted.size(),
         one ? " sector has a deleted-data mark"
             : " sectors have deleted-data marks",
         " on the original disk (",
         one ? "" : "the first: ", sectorText(deleted.front()->at), ")");
  }
  return warnings;
}

}  // namespace d88
