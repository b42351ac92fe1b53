// A disk as a file system reads it: sectors found by their ID on a track,
// with their data and the marks the dump recorded. The file-system readers
// know nothing of the container the sectors came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d88::fs {

// The ID bytes of a sector as the disk records them.
struct SectorKey {
  std::int32_t c = 0;
  std::int32_t h = 0;
  std::int32_t r = 0;
  std::int32_t n = 0;
};

// A sector's data and marks. `found` is false when no record of the track
// carries the ID; `data` then is empty. `data` holds what the dump holds,
// which may be fewer bytes than 128 << n (a dump cut short) or more.
// `failure` is the system's words for a read error met on the way (then a
// sector not found may be there).
struct SectorRead {
  bool found = false;
  std::vector<std::uint8_t> data;
  bool deleted = false;     // a deleted-data mark
  std::uint8_t status = 0;  // the controller's status: 0 read cleanly
  bool singleDensity = false;
  std::string failure;
};

// The disk one image of a dump holds. Track index = 2 x cylinder + head.
class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  // Track indexes 0 ... trackCount() - 1 may hold records.
  virtual std::int32_t trackCount() const = 0;
  // The IDs of the records of track index `track`, in record order (a
  // track may hold an ID twice; empty when the track is absent). A device
  // may show only the first hundreds of a track's records: no file
  // system's track holds more.
  virtual std::vector<SectorKey> trackIds(std::int32_t track) = 0;
  // The first record of track index `track` whose ID is `key` (all four
  // bytes match).
  virtual SectorRead read(std::int32_t track, const SectorKey& key) = 0;
  // The container's media byte (0x00 2D, 0x10 2DD, 0x20 2HD), or -1.
  virtual std::int32_t mediaType() const = 0;
};

}  // namespace d88::fs
