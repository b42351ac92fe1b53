// What the sector headers of a track say, in the words d88info prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/d88_format.h"

namespace d88 {

// At most this many IDs are spelled out in a line: sector numbers when C, H
// and N are common to the track, whole IDs when they are not. A longer list
// ends with how many records the track holds in all.
inline constexpr std::size_t kShownSectorNumbers = 32;
inline constexpr std::size_t kShownIds = 8;
// At most this many duplicated IDs, and this many marked sectors, are named;
// the rest are counted.
inline constexpr std::size_t kShownDuplicates = 3;
inline constexpr std::size_t kShownMarkedSectors = 3;
// No summary is longer than this; what does not fit ends in "; ...".
inline constexpr std::size_t kMaxSummaryLength = 380;

struct TrackSummary {
  // "C38 H1 R1-16 N1", "C2 H0 N1 R1,6,11,... (interleave 5)", or the IDs
  // in record order
  std::string ids;
  std::string shape;     // the same without C/H, where they are common
  std::string problems;  // "; duplicate R5; R7 data CRC error; ..." or empty
  // How many IDs the track holds more than once: the one duplicate-ID
  // check, of the report and of the quirks.
  std::size_t duplicateIds = 0;
  // C/H as the track's position gives them, N common, no duplicate, no
  // marked sector: neighbouring tracks of one shape (one sector order) are
  // folded into one line.
  bool foldable = false;
};

// Summarises `records`, the sector headers of track index `track` in
// record order (at least one). ids + problems stays within
// kMaxSummaryLength characters however many records there are.
TrackSummary summariseTrack(std::int32_t track,
                            std::span<const SectorHeader> records);

}  // namespace d88
