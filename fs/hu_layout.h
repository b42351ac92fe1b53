// Where a Hu-BASIC disk keeps its FAT and directory, for the reader and
// the writer alike: a writer writes where the reader reads.
#pragma once

#include <cstdint>

#include "fs/file_system.h"

namespace d88::fs::hu {

inline constexpr std::int32_t kSizeCode = 1;  // 256-byte records

struct Layout {
  const char* name;
  std::uint8_t media;  // the D88 header's media byte
  std::int32_t cylinders;
  std::int32_t sectorsPerTrack;
  std::int32_t clusters;
  std::int32_t reserved;   // the first clusters, the system's
  std::int32_t fatRecord;  // first FAT record
  std::int32_t fatRecords;
  std::int32_t directoryRecord;
  std::int32_t directoryRecords;
  bool splitFat;  // more than 128 clusters: each FAT sector split in halves
};

inline constexpr Layout k2D{"Hu-BASIC 2D", 0x00, 40, 16, 80, 2, 14, 1, 16, 16,
                            false};
inline constexpr Layout k2HD{
    "Hu-BASIC 2HD", 0x20, 77, 26, 250, 3, 28, 2, 32, 16, true};

// The sector of record `record` (256-byte records counted from 0 in track
// order).
inline FileSector recordSector(const Layout& layout, std::int32_t record) {
  const std::int32_t track = record / layout.sectorsPerTrack;
  return {
      track,
      {track / 2, track % 2, record % layout.sectorsPerTrack + 1, kSizeCode}};
}

}  // namespace d88::fs::hu
