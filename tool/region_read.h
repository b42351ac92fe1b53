// Reading one region of the selected image, as d88cut reads it: the bytes,
// where it stopped, and the marked sectors on the way. d88cut, d88info,
// d88put and the page share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/d88_reader.h"
#include "tool/cut_plan.h"
#include "tool/sector_names.h"

namespace d88 {

// What reading a region found on the disk.
struct RegionRead {
  enum class Outcome {
    kComplete,   // every byte of the region came from the disk
    kPartial,    // the region ended early; the rest of the buffer is zeros
    kMissing,    // its first sector is not there, or holds no data
    kReadError,  // the system reported a read error: nothing can be trusted
  };
  Outcome outcome = Outcome::kMissing;
  // Bytes of the region's `length` that came from the disk (after `skip`),
  // the bytes of a short sector that ended it included.
  std::int32_t fromDisk = 0;
  // For a partial or missing region, the first sector that is missing or
  // short.
  SectorAddress stop;
  // The data bytes that `stop` holds on the disk when it is there but short;
  // -1 when it is not there at all (or the region is complete).
  std::int32_t stopBytes = -1;
  // The sectors read whose headers carry marks (sector_marks.h), in the
  // order read.
  struct MarkedSector {
    SectorAddress at;
    SectorHeader header;
  };
  std::vector<MarkedSector> marked;
  // For kReadError, the system's reason.
  std::string failure;
  bool failed() const { return !failure.empty(); }
};

// Reads the region into the first skip + length bytes of `buffer`, which
// must hold that many, zeroes those the disk did not give, and says what
// came of it. The region must fit the buffer (fitsTransferBuffer).
RegionRead readRegion(D88Reader& reader, const Region& region,
                      std::uint8_t* buffer);

// Calls `visit(const RunSector&)` for each sector that reading `region`
// visits, in order, with the search d88cut's read makes (its offset counts
// in the region's skip + length). Goes on while the sector is there and
// `visit` returns true (a sector that is not there is visited with no
// place, and ends the walk as it ends a read). Returns where it stopped, as
// D88Reader::forEachRunSector says.
template <typename Visit>
SectorAddress forEachRegionSector(D88Reader& reader, const Region& region,
                                  Visit visit) {
  return reader.forEachRunSector(region.start, {kFirstSector, kLastSector},
                                 region.skip + region.length, visit);
}

}  // namespace d88
