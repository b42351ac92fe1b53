// What the readers of the BASIC and CP/M file systems share: a system
// sector read with its faults told, names shown from the disk's bytes, a
// walk of a cluster chain that cannot loop, and a file's sectors checked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "fs/sector_device.h"

namespace d88::fs {

// A sector the file system itself needs (a directory, a FAT copy).
// `usable` false when it is missing or holds fewer than the bytes asked
// for (`problem` says which); true with a `problem` when it read with an
// error status or a deleted-data mark. `data` holds exactly the bytes
// asked for when usable.
struct SystemSector {
  bool usable = false;
  std::vector<std::uint8_t> data;
  std::string problem;
};
SystemSector readSystemSector(SectorDevice& device, std::int32_t track,
                              const SectorKey& key, std::size_t bytes);

// "C18 H1 R13": a sector's place as messages give it.
std::string sectorPlace(const SectorKey& key);

// The name and extension as stored, each with its trailing spaces dropped,
// joined by a dot (no dot for an empty extension), Shift_JIS decoded to
// UTF-8; a byte that does not decode becomes U+FFFD. Control bytes are kept
// (whoever shows or writes the name maps them).
std::string shownName(std::span<const std::uint8_t> name,
                      std::span<const std::uint8_t> extension);

// "0x1A": one byte as messages give it.
std::string hexByte(std::uint32_t value);

// One FAT entry as a chain walk sees it.
struct Link {
  enum class Kind { kNext, kLast, kBroken };
  Kind kind = Kind::kBroken;
  std::int32_t next = 0;         // kNext: the following cluster
  std::int32_t usedSectors = 0;  // kLast: sectors of it the file uses
  std::string what;              // kBroken: what the entry holds instead
};

// The clusters of one chain, in order, at most `clusterCount` of them.
// `lastUsed` is the sectors used of the last cluster, -1 when the chain
// did not end with an end mark (then `problems` says why it stopped).
struct Chain {
  std::vector<std::int32_t> clusters;
  std::int32_t lastUsed = -1;
  std::vector<std::string> problems;
};
// Follows the chain from `start` through `linkOf` (called only with
// clusters below `clusterCount`), stopping at an end mark, a cluster past
// the disk, a broken entry or a cluster met before (a loop).
Chain walkChain(std::int32_t start, std::int32_t clusterCount,
                const std::function<Link(std::int32_t)>& linkOf);

// What was found of each sector checked so far (empty: it read cleanly),
// so that a sector several files name is read once.
using SectorChecks = std::map<std::array<std::int32_t, 5>, std::string>;

// Reads each of the file's sectors (those not in `checks` yet) and adds a
// problem for each that is missing, cut short, read with an error status
// or a deleted-data mark (at most a few lines, then a count of the rest).
void checkFileSectors(SectorDevice& device, FileEntry& file,
                      std::int32_t sectorBytes, SectorChecks& checks);

// Adds a problem to each of the live files in `files` that share one of
// their clusters, naming the other file. `clustersOf[i]` are the clusters
// of files[i] (empty for deleted entries).
void markSharedClusters(
    std::vector<FileEntry>& files,
    const std::vector<std::vector<std::int32_t>>& clustersOf,
    std::int32_t clusterCount, const char* unit);

}  // namespace d88::fs
