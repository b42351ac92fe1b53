// The fixed extraction plan: which regions of the disk become which files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/d88_reader.h"

namespace d88 {

// Every region is read into one buffer of this size.
inline constexpr std::int32_t kTransferBufferSize = 0x50000;  // 327,680

// The disks hold 256-byte sectors (size code 1) numbered 1 to 16 on every
// track of both sides.
inline constexpr std::int32_t kSectorSizeCode = 1;
inline constexpr std::int32_t kSectorBytes = 128 << kSectorSizeCode;
inline constexpr std::int32_t kFirstSector = 1;
inline constexpr std::int32_t kLastSector = 16;

// A run of consecutive sectors from `start` on: `skip` bytes are read and
// dropped, the next `length` bytes are kept.
struct Region {
  SectorAddress start;
  std::int32_t skip = 0;
  std::int32_t length = 0;
};

// One output of the plan.
struct CutTarget {
  std::string name;  // file name in the current folder
  Region region;
};

inline constexpr Region kProgRegion = {
    {1, 0, 1, 2, kSectorSizeCode}, 0, 47 * kSectorBytes};
inline constexpr Region kDriverRegion = {
    {77, 38, 1, 7, kSectorSizeCode}, 0, 14 * kSectorBytes};

// A run of whole sectors; track index 0 ends the table.
struct MusEntry {
  std::int32_t track = 0;
  std::int32_t firstSector = 0;
  std::int32_t sectorCount = 0;
};

inline constexpr std::array<MusEntry, 9> musTable = {{
    {76, 16, 1},
    {77, 1, 1},
    {77, 2, 1},
    {77, 3, 1},
    {77, 4, 1},
    {77, 5, 1},
    {77, 6, 1},
    {75, 12, 20},
    {0, 0, 0},
}};

// The region of a MUS row: cylinder and head follow from the track index.
constexpr Region musRegion(const MusEntry& entry) {
  return {{entry.track, cylinderOfTrack(entry.track), headOfTrack(entry.track),
           entry.firstSector, kSectorSizeCode},
          0,
          entry.sectorCount * kSectorBytes};
}

// True if reading `region` stays inside the transfer buffer.
constexpr bool fitsTransferBuffer(const Region& region) {
  return region.skip >= 0 && region.length >= 0 &&
         std::int64_t{region.skip} + region.length <= kTransferBufferSize;
}

namespace detail {
constexpr bool musTableIsSound() {
  for (const MusEntry& entry : musTable) {
    if (entry.track == 0) return true;
    if (!fitsTransferBuffer(musRegion(entry))) return false;
  }
  return false;  // no end row
}
}  // namespace detail

static_assert(fitsTransferBuffer(kProgRegion));
static_assert(fitsTransferBuffer(kDriverRegion));
static_assert(detail::musTableIsSound(),
              "every MUS region fits the buffer and the table has an end row");

// The whole plan in the order it is cut: PROG, DRIVER, then MUS00, MUS01, ...
// for the rows of musTable up to its end row.
// Readies `reader` for the plan as d88cut's run does: image 0 selected,
// and runs stepping through sectors 1 ... 16 of a track. False when the
// file has no image 0; no region can be read then (with the failure, if a
// read error stopped it).
ReadResult<bool> prepareForPlan(D88Reader& reader);

// Built once; the same vector for the whole run.
const std::vector<CutTarget>& extractionPlan();

}  // namespace d88
