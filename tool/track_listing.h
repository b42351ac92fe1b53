// The records of a track as d88info, d88diff and d88put's patches list
// them.
#pragma once

#include <cstdint>
#include <vector>

#include "image/d88_reader.h"

namespace d88 {

// One record of a track as the listing meets it, with which record of its
// ID it is (1 for the first), where its data lie in the file and how many of
// them the file holds: fewer than the header's length only for the record
// that a file cut short ends inside (or records past its end), which are
// sectors of that shorter length for every comparison and patch.
struct ListedRecord {
  SectorHeader header;
  std::int32_t occurrence = 1;
  std::int64_t dataPosition = 0;
  std::int32_t held = 0;  // 0 ... header.dataLength
};

// The records of track index `track` of the selected image, in record
// order, as d88info lists them (at most `capacity`, which is at most
// kMaxTrackRecords); empty when the track is not there. A read error ends
// the listing where it was met, and is its failure.
ReadResult<std::vector<ListedRecord>> listTrackRecords(
    D88Reader& reader, std::int32_t track,
    std::int32_t capacity = kMaxTrackRecords);

// The entries of the track table that some tools write: the first track
// starts at 0x2A0, where entry 160 would be, so entries 160-163 are bytes
// of its first record, no tracks.
inline constexpr std::int32_t kShortTrackTableSlots = 160;

// Whether the selected image's table is one of kShortTrackTableSlots.
bool hasShortTrackTable(const D88Reader& reader);

}  // namespace d88
