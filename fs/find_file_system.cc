// Which file system a disk holds: each reader asked in turn.
#include <algorithm>
#include <vector>

#include "fs/file_content.h"
#include "fs/file_system.h"

namespace d88::fs {

ReadAttempt findFileSystem(SectorDevice& device) {
  // FAT12 first: its BPB says the most of itself; the others are told by
  // where their system areas lie.
  for (ReadAttempt (*reader)(SectorDevice&) :
       {readFat12, readN88, readHu, readCpm}) {
    ReadAttempt attempt = reader(device);
    if (attempt.recognised) return attempt;
  }
  ReadAttempt none;
  const std::vector<SectorKey> ids = device.trackIds(0);
  if (ids.empty()) {
    none.reason = "the disk has no track 0";
    return none;
  }
  const SectorRead first = device.read(0, ids.front());
  if (!first.failure.empty()) {
    none.reason = "cannot read its first sector: " + first.failure;
  } else if (first.data.empty() ||
             std::all_of(first.data.begin(), first.data.end(),
                         [&](std::uint8_t b) { return b == first.data[0]; })) {
    none.reason = "its first sector is blank";
  } else {
    none.reason = "the disk boots its own format";
  }
  return none;
}

}  // namespace d88::fs
