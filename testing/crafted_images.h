// Large, crafted D88 files that make a careless reader do a great deal of
// work: long chains of records that match nothing, spread over gigabytes of
// a sparse file. They are written at test time (nothing of this size is
// stored in the repository) and by the benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace d88::testing {

struct CraftedImage {
  const char* name;
  const char* description;
  // True if d88cut cuts all ten files from it, with the contents of the
  // plan tracks of a regular disk (labelledRun).
  bool cutsEverything;
  // Writes the image to `path` as a sparse file; false if that fails.
  bool (*write)(const std::filesystem::path& path);
  // About how much disk space the written file takes (its holes take none).
  std::uintmax_t diskBytes;
};

// The crafted images, by name:
//   long-chain       4.3 GB; the plan tracks all start one chain of 65,535
//                    records: 65,423 that match nothing, 64 KiB apart, each
//                    header straddling a 32 KiB boundary, then the 112 sectors
//                    of the plan tracks
//   long-chain-all   the same, with all 164 track entries at the chain
//   zero-tail        1 MiB: 64 images of 16 KiB whose tracks all start in
//                    the zeros after their header
//   images-on-chain  2 GiB: 64 images of 32 MiB, the tracks of each starting
//                    its own part of one chain of records 64 KiB apart
//   seven-chains     4.3 GB: a chain of 65,423 records for each plan
//                    track, the seven interleaved, each stepping 65,541
//                    bytes (just past the largest read block) before the
//                    16 sectors of its track
//   dense-chains     9.6 MB: 20 images on one chain of empty records, each
//                    header in a record's data; every one of the 3,280
//                    tracks starts at a different record and walks 65,535
//   small-chains     1.4 MB: the same with 64 images, tracks 2 records apart
//   large-tracks     1.7 GB, well formed: on each plan track 60,000 records
//                    of 4 KiB that match nothing before its 16 sectors
//   pair-chain       2.1 GB; the plan tracks all start one chain of 65,423
//                    records that match nothing, in pairs 64 KiB apart (the
//                    first of each without data), then their 112 sectors
//   forty-pair-chains  2.1 GB: tracks 0-39 start at successive pairs of
//                    such a chain, each walking 65,535 records of it
//   many-chains      4.3 GB: all 164 tracks start at successive records of
//                    one chain of records 64 KiB apart, each walking 65,535
//   marked-images    2.7 MB: 64 images of 164 tracks of 8 records that
//                    match nothing, each single density, deleted and with a
//                    data CRC error
//   marked-images-32 the same with 32 records a track
//   marked-tracks    one image of 164 tracks of 64 such records
//   marked-chain     one track of 65,535 such records without data
const std::vector<CraftedImage>& craftedImages();

}  // namespace d88::testing
