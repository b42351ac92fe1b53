/*
 * Reads the sectors a file system needs and turns what goes wrong into text problems rather than
 * aborting. Names are decoded byte by byte into UTF-8, and cluster chains are followed through a
 * callback that supplies each link. Files are then checked in two ways: their sectors are read
 * through a cache of results that files can share, and their cluster lists are compared for
 * overlaps. Both checks append to the problems of the file entries, so a damaged disk still yields
 * a listing.
 */
#include "fs/reader_support.h"

#include <algorithm>
#include <string_view>

#include "platform/shift_jis.h"

namespace d88::fs {
namespace {

constexpr std::uint8_t kSpace = 0x20;
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
// A file's faulty sectors are told one by one up to this many.
constexpr int kSectorProblemLines = 4;

// The gap from 0xA0 to 0xDF is left out because Shift_JIS keeps its single-byte half-width
// katakana there.
bool isLeadByte(std::uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

void appendDecoded(std::span<const std::uint8_t> bytes, std::string& out) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint8_t b = bytes[at];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++at;
      continue;
    }
    // A lead byte that ends the span has no partner, so it falls through and is tried as a single
    // byte.
    if (isLeadByte(b) && at + 1 < bytes.size()) {
      const char pair[2] = {static_cast<char>(b),
                            static_cast<char>(bytes[at + 1])};
      if (shiftJisToUtf8(std::string_view(pair, 2), out)) {
        at += 2;
        continue;
      }
    }
    const char one = static_cast<char>(b);
    // Only one byte is consumed here even after a failed pair, so the byte that followed the lead
    // byte is still decoded in its own right.
    if (!shiftJisToUtf8(std::string_view(&one, 1), out)) out += kReplacement;
    ++at;
  }
}

// The result is a view into the caller's bytes, not a copy; a field of nothing but spaces gives an
// empty view.
std::span<const std::uint8_t> trimmed(std::span<const std::uint8_t> bytes) {
  std::size_t size = bytes.size();
  while (size > 0 && bytes[size - 1] == kSpace) --size;
  return bytes.first(size);
}

}  // namespace

SystemSector readSystemSector(SectorDevice& device, std::int32_t track,
                              const SectorKey& key, std::size_t bytes) {
  SystemSector out;
  SectorRead read = device.read(track, key);
  const std::string place = sectorPlace(key);
  if (!read.failure.empty() && !read.found) {
    out.problem = "cannot read " + place + ": " + read.failure;
    return out;
  }
  if (!read.found) {
    out.problem = place + " is missing";
    return out;
  }
  // This check has to precede the resize below, which then only ever shortens the data and never
  // pads it with zeros.
  if (read.data.size() < bytes) {
    out.problem = place + " holds " + std::to_string(read.data.size()) +
                  " bytes of " + std::to_string(bytes);
    return out;
  }
  out.usable = true;
  read.data.resize(bytes);
  out.data = std::move(read.data);
  // There is room for one problem, so an error status hides a deleted-data mark. Either way the
  // sector stays usable.
  if (read.status != 0) {
    out.problem = place + " read with error status " + hexByte(read.status);
  } else if (read.deleted) {
    out.problem = place + " carries a deleted-data mark";
  }
  return out;
}

std::string sectorPlace(const SectorKey& key) {
  return "C" + std::to_string(key.c) + " H" + std::to_string(key.h) + " R" +
         std::to_string(key.r);
}

std::string shownName(std::span<const std::uint8_t> name,
                      std::span<const std::uint8_t> extension) {
  std::string out;
  appendDecoded(trimmed(name), out);
  const auto ext = trimmed(extension);
  if (!ext.empty()) {
    out.push_back('.');
    appendDecoded(ext, out);
  }
  return out;
}

std::string hexByte(std::uint32_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  // Values up to 0xFF give two digits and larger ones four: 0x1A gives "0x1A", 0x1234 gives
  // "0x1234". Bits above the low 16 are not shown.
  if (value > 0xFF) {
    out.push_back(kDigits[(value >> 12) & 0xF]);
    out.push_back(kDigits[(value >> 8) & 0xF]);
  }
  out.push_back(kDigits[(value >> 4) & 0xF]);
  out.push_back(kDigits[value & 0xF]);
  return out;
}

// Each pass either returns or marks a new cluster, so the walk ends after at most clusterCount
// links. With links 2 to 5 and 5 to 2, a start at 2 collects 2 and 5, then reports a loop back to
// cluster 2.
Chain walkChain(std::int32_t start, std::int32_t clusterCount,
                const std::function<Link(std::int32_t)>& linkOf) {
  Chain chain;
  if (clusterCount <= 0) return chain;
  std::vector<bool> met(static_cast<std::size_t>(clusterCount), false);
  std::int32_t cluster = start;
  while (true) {
    // The range test comes first because the cluster indexes `met` and is handed to linkOf. An
    // empty list means the bad number was the start itself, not a link.
    if (cluster < 0 || cluster >= clusterCount) {
      chain.problems.push_back((chain.clusters.empty() ? "first cluster "
                                                       : "chain runs off the "
                                                         "disk: cluster ") +
                               std::to_string(cluster) +
                               " is past the disk's last, " +
                               std::to_string(clusterCount - 1));
      return chain;
    }
    if (met[static_cast<std::size_t>(cluster)]) {
      chain.problems.push_back("chain loops back to cluster " +
                               std::to_string(cluster));
      return chain;
    }
    met[static_cast<std::size_t>(cluster)] = true;
    chain.clusters.push_back(cluster);
    const Link link = linkOf(cluster);
    switch (link.kind) {
      case Link::Kind::kNext:
        cluster = link.next;
        break;
      case Link::Kind::kLast:
        chain.lastUsed = link.usedSectors;
        return chain;
      case Link::Kind::kBroken:
        chain.problems.push_back("chain broken at cluster " +
                                 std::to_string(cluster) + ": the FAT holds " +
                                 link.what);
        return chain;
    }
  }
}

namespace {

// Gives only the first fault that applies, in the order unreadable, short, error status, deleted
// mark; an empty string means none.
std::string sectorFault(SectorDevice& device, const FileSector& sector,
                        std::int32_t sectorBytes) {
  const SectorRead read = device.read(sector.track, sector.key);
  const std::string place = sectorPlace(sector.key);
  if (!read.found) {
    return read.failure.empty()
               ? "sector " + place + " is missing"
               : "cannot read sector " + place + ": " + read.failure;
  }
  if (read.data.size() < static_cast<std::size_t>(sectorBytes)) {
    return "sector " + place + " holds " + std::to_string(read.data.size()) +
           " bytes of " + std::to_string(sectorBytes);
  }
  if (read.status != 0) {
    return "sector " + place + " read with error status " +
           hexByte(read.status);
  }
  if (read.deleted) return "sector " + place + " carries a deleted-data mark";
  return {};
}

}  // namespace

void checkFileSectors(SectorDevice& device, FileEntry& file,
                      std::int32_t sectorBytes, SectorChecks& checks) {
  int faulty = 0;
  for (const FileSector& sector : file.sectors) {
    // The track is part of the key because the same sector ID can occur on different tracks.
    // sectorBytes is not, so one `checks` map must serve a single sector size.
    const std::array<std::int32_t, 5> at{
        sector.track, sector.key.c, sector.key.h, sector.key.r, sector.key.n};
    auto found = checks.find(at);
    if (found == checks.end()) {
      found =
          checks.emplace(at, sectorFault(device, sector, sectorBytes)).first;
    }
    if (found->second.empty()) continue;
    // Counting goes on past the limit: six faulty sectors give four lines and then "2 more".
    if (++faulty <= kSectorProblemLines) file.problems.push_back(found->second);
  }
  if (faulty > kSectorProblemLines) {
    file.problems.push_back(std::to_string(faulty - kSectorProblemLines) +
                            " more of its sectors are faulty");
  }
}

void markSharedClusters(
    std::vector<FileEntry>& files,
    const std::vector<std::vector<std::int32_t>>& clustersOf,
    std::int32_t clusterCount, const char* unit) {
  // Holds for each cluster the index of the first file that claimed it, -1 while unclaimed;
  // clusterCount must not be negative.
  std::vector<std::int32_t> owner(static_cast<std::size_t>(clusterCount), -1);
  for (std::size_t i = 0; i < files.size() && i < clustersOf.size(); ++i) {
    std::vector<std::size_t> told;
    for (const std::int32_t cluster : clustersOf[i]) {
      if (cluster < 0 || cluster >= clusterCount) continue;
      std::int32_t& first = owner[static_cast<std::size_t>(cluster)];
      // The first claimant stays the owner. If files 0, 1 and 2 all hold cluster 7, the pairs 0-1
      // and 0-2 are told but not 1-2. A list must not repeat a cluster, or the file would be
      // matched with itself; walkChain's lists never do.
      if (first < 0) {
        first = static_cast<std::int32_t>(i);
        continue;
      }
      const auto other = static_cast<std::size_t>(first);
      // Two files sharing a long run of clusters get one message each, naming the first one met.
      if (std::find(told.begin(), told.end(), other) != told.end()) continue;
      told.push_back(other);
      files[i].problems.push_back(std::string("shares ") + unit + " " +
                                  std::to_string(cluster) + " with " +
                                  files[other].name);
      files[other].problems.push_back(std::string("shares ") + unit + " " +
                                      std::to_string(cluster) + " with " +
                                      files[i].name);
    }
  }
}

}  // namespace d88::fs
