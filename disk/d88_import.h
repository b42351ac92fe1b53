// A D88 image, read through D88Reader, into the disk model exactly: every
// record of every track in record order (duplicate IDs, odd lengths, marks
// and the reserved header bytes kept), and what a file cut short lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk_data.h"
#include "image/d88_reader.h"

namespace d88 {

// How much a conversion holds in memory, over all the images it reads: a
// real disk holds a few thousand records and a few MiB, a crafted file may
// claim gigabytes.
inline constexpr std::int64_t kMaxConvertedRecords = std::int64_t{1} << 20;
inline constexpr std::int64_t kMaxConvertedBytes = std::int64_t{128} << 20;

// What is left of the bound; each import takes from it.
struct ImportBudget {
  std::int64_t records = kMaxConvertedRecords;
  std::int64_t bytes = kMaxConvertedBytes;
};

struct D88Import {
  std::optional<DiskImage> image;  // nullopt when `problem` is set
  // What the file did not hold of the image: "track 3 (C1 H1): the file
  // ends after 5 of its 16 records", ...
  std::vector<std::string> cut;
  // Why nothing was imported: an image too large for the budget, or one
  // not in the file.
  std::string problem;
  // Or the read error that cut the import short (the system's words).
  std::string readFailure;
};

// Reads image `index` of the file open in `reader` (selecting it). An
// index not below imageCount() gives a problem. Takes what it holds from
// `budget`; an image that would exceed it is refused, with `problem`
// saying so, before its data are read.
D88Import importD88Image(D88Reader& reader, std::int32_t index,
                         ImportBudget& budget);

}  // namespace d88
