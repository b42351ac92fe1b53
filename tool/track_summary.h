// What the list of a track's sector IDs says, in the words d88info prints.
#pragma once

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
// At most this many duplicated IDs are named; the rest are counted.
inline constexpr std::size_t kShownDuplicates = 3;

struct TrackSummary {
  std::string ids;       // "C38 H1 R1-16 N1", or the IDs in record order
  std::string shape;     // the same without C/H, where they are common
  std::string problems;  // "; duplicate R5; ..." or empty
  // C/H as the track's position gives them, N common, R ascending by one,
  // no duplicate: such tracks are folded into runs.
  bool regular = false;
};

// Summarises `ids`, the IDs of the records of track index `track` in
// record order (at least one). Each text stays under 400 characters
// however many IDs there are.
TrackSummary summariseTrack(std::int32_t track, std::span<const SectorId> ids);

}  // namespace d88
