// The N88-BASIC disk file system of the PC-8801: a directory, an ID sector
// and three FAT copies on one track side, clusters of half a track (2D) or
// a whole track side (2DD). Nothing on the disk names it, so it is
// recognised only where its FAT marks its own system track.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/file_system.h"
#include "fs/reader_support.h"

namespace d88::fs {
namespace {

// Reads one disk's system track and turns it into a list of files with their sectors, sizes and
// problems. readN88 picks a layout by media type and passes it to readLayout, which checks that
// the directory sectors exist, settles on one FAT copy, and lets that FAT decide how clusters map
// to tracks. That mapping must be fixed before a cluster is turned into sectors, since decideOrder
// may replace the layout's order. Failures up to that point refuse the disk with a reason; damage
// found later is recorded as a problem and reading goes on.
constexpr std::int32_t kSectorBytes = 256;
constexpr std::int32_t kSizeCode = 1;  // 256-byte sectors
constexpr std::int32_t kSectorsPerTrack = 16;

// The system track: R1-12 the directory, R13 the ID sector, R14-16 the
// three FAT copies.
constexpr std::int32_t kDirectoryFirstR = 1;
constexpr std::int32_t kDirectoryLastR = 12;
constexpr std::int32_t kIdSectorR = 13;
constexpr std::int32_t kFatFirstR = 14;
constexpr std::int32_t kFatCopies = 3;

// Directory entry, 16 bytes: name 0-5, extension 6-8, attribute 9, first
// cluster 10, 11-15 unused.
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kNameBytes = 6;
constexpr std::size_t kExtensionAt = 6;
constexpr std::size_t kExtensionBytes = 3;
constexpr std::size_t kAttributeAt = 9;
constexpr std::size_t kFirstClusterAt = 10;
constexpr std::uint8_t kNeverUsed = 0xFF;  // name byte 0
constexpr std::uint8_t kDeleted = 0x00;    // name byte 0

// Attribute bits.
constexpr std::uint8_t kMachineLanguage = 0x01;
constexpr std::uint8_t kWriteProtected = 0x10;
constexpr std::uint8_t kReadAfterWrite = 0x40;
constexpr std::uint8_t kTokenised = 0x80;

// FAT values, one byte per cluster.
constexpr std::uint8_t kLastNext = 0x9F;  // 0x00-0x9F: the next cluster
constexpr std::uint8_t kLastMark = 0xC0;  // 0xC0 + n: last, n sectors used
constexpr std::uint8_t kBad = 0xFD;
constexpr std::uint8_t kSystem = 0xFE;
constexpr std::uint8_t kFree = 0xFF;
// A FAT with more values no N88-BASIC writes than this is none.
constexpr int kStrayValuesTolerated = 4;

// The same for both layouts: 80 track sides of two clusters, or 160 track sides of one. A next
// value is at most 0x9F, which is 159, so a link can't index past the FAT bytes.
constexpr std::int32_t kClusters = 160;

// How clusters lie on the disk.
enum class Order {
  // 2D: cluster c on track index c / 2, sectors 1-8 (even c) or 9-16.
  kHalfTrackPairs,
  // 2D, the sibling order: cylinder c / 4, head c % 2, sectors 1-8 where
  // (c / 2) is even, else 9-16 (the system track is clusters 73 and 75).
  kCylinderQuarters,
  // 2DD: cluster c is track index c, sectors 1-16.
  kWholeTracks,
};

struct Layout {
  const char* name;
  // Counted as cylinder * 2 + head, so 37 is C18 H1 and 80 is C40 H0.
  std::int32_t systemTrack;  // track index of the system area
  std::int32_t clusterSectors;
  Order order;
};

// The order given here is only a starting value; decideOrder may change it in readLayout's own
// copy.
constexpr Layout k2D{"N88-BASIC 2D", 37, 8, Order::kHalfTrackPairs};
constexpr Layout k2DD{"N88-BASIC 2DD", 80, 16, Order::kWholeTracks};

SectorKey keyOn(std::int32_t track, std::int32_t r) {
  return {track / 2, track % 2, r, kSizeCode};
}

// The track index and first sector number of `cluster`.
std::pair<std::int32_t, std::int32_t> clusterPlace(const Layout& layout,
                                                   std::int32_t cluster) {
  switch (layout.order) {
    case Order::kHalfTrackPairs:
      // Cluster 5 gives track 2 from R9; clusters 74 and 75 give the two halves of track 37.
      return {cluster / 2, (cluster % 2) * 8 + 1};
    case Order::kCylinderQuarters:
      // Cluster 5 gives cylinder 1, head 1, so track 3, and 5 / 2 = 2 is even, so R1. Cluster 6
      // gives track 2 from R9. Clusters 73 and 75 are the halves of track 37.
      return {(cluster / 4) * 2 + cluster % 2, ((cluster / 2) % 2) * 8 + 1};
    case Order::kWholeTracks:
      return {cluster, 1};
  }
  // Each enumerator returns above; this covers the path the language still allows past the switch.
  return {0, 1};
}

// Appends, so calling it in chain order yields the file's sectors in reading order. The count must
// not exceed the layout's clusterSectors, or a 2D cluster would run on into the other half of its
// track.
void addClusterSectors(const Layout& layout, std::int32_t cluster,
                       std::int32_t count, std::vector<FileSector>& out) {
  const auto [track, firstR] = clusterPlace(layout, cluster);
  for (std::int32_t i = 0; i < count; ++i) {
    out.push_back({track, keyOn(track, firstR + i)});
  }
}

// The range of last marks depends on the layout: 0xC0-0xC8 on 2D, 0xC0-0xD0 on 2DD. So 0xD0 is a
// stray value on 2D but a full last cluster on 2DD.
bool isValue(std::uint8_t v, const Layout& layout) {
  return v <= kLastNext ||
         (v >= kLastMark && v <= kLastMark + layout.clusterSectors) ||
         v == kBad || v == kSystem || v == kFree;
}

std::string valueWords(std::uint8_t v) {
  if (v == kFree) return "0xFF (free)";
  if (v == kSystem) return "0xFE (the system's)";
  if (v == kBad) return "0xFD (bad)";
  return hexByte(v) + " (no N88-BASIC value)";
}

// The cluster must lie in 0-159. A value that neither links on nor ends a chain leaves the kind at
// its default and fills in the words that the broken chain's problem quotes.
Link linkOf(const std::vector<std::uint8_t>& fat, const Layout& layout,
            std::int32_t cluster) {
  const std::uint8_t v = fat[static_cast<std::size_t>(cluster)];
  Link link;
  if (v <= kLastNext) {
    link.kind = Link::Kind::kNext;
    link.next = v;
  } else if (v >= kLastMark && v <= kLastMark + layout.clusterSectors) {
    link.kind = Link::Kind::kLast;
    // 0xC3 gives 3 used sectors; 0xC0 gives 0, which readLayout reports as a problem.
    link.usedSectors = v - kLastMark;
  } else {
    link.what = valueWords(v);
  }
  return link;
}

std::vector<std::string> attributeWords(std::uint8_t attribute) {
  std::vector<std::string> words;
  // From the high bit down, so 0x11 yields write-protected before machine-language.
  for (int bit = 7; bit >= 0; --bit) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    if ((attribute & mask) == 0) continue;
    if (mask == kTokenised) {
      words.push_back("tokenised");
    } else if (mask == kReadAfterWrite) {
      words.push_back("read-after-write");
    } else if (mask == kWriteProtected) {
      words.push_back("write-protected");
    } else if (mask == kMachineLanguage) {
      words.push_back("machine-language");
    } else {
      // 0x20 is read differently by different descriptions; kept as a bit.
      words.push_back("bit " + hexByte(mask));
    }
  }
  return words;
}

// The tokenised bit wins where both are set: 0x81 is basic.
const char* kindOf(std::uint8_t attribute) {
  if (attribute & kTokenised) return "basic";
  if (attribute & kMachineLanguage) return "binary";
  return "text";
}

// The FAT the reader trusts among the copies, and what was wrong with them.
struct ChosenFat {
  // The first kClusters bytes of the chosen copy; left empty when failure is set.
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> problems;
  std::string failure;  // no copy usable
};

ChosenFat chooseFat(SectorDevice& device, const Layout& layout) {
  ChosenFat out;
  std::array<SystemSector, kFatCopies> copies;
  int usable = 0;
  for (int i = 0; i < kFatCopies; ++i) {
    copies[static_cast<std::size_t>(i)] = readSystemSector(
        device, layout.systemTrack, keyOn(layout.systemTrack, kFatFirstR + i),
        kSectorBytes);
    const SystemSector& copy = copies[static_cast<std::size_t>(i)];
    if (!copy.problem.empty())
      out.problems.push_back("FAT copy: " + copy.problem);
    // Counted apart from the problem text, so a problem alone does not take a copy out of the
    // vote.
    if (copy.usable) ++usable;
  }
  if (usable == 0) {
    out.failure = "no FAT copy can be read (" + copies[0].problem + ")";
    return out;
  }
  // Compares only the bytes that stand for clusters; differences in the rest of the sector do not
  // count. An unusable copy agrees with nothing.
  auto same = [&](int a, int b) {
    const auto& x = copies[static_cast<std::size_t>(a)];
    const auto& y = copies[static_cast<std::size_t>(b)];
    return x.usable && y.usable &&
           std::equal(x.data.begin(), x.data.begin() + kClusters,
                      y.data.begin());
  };
  // Two copies that agree outvote the third; otherwise the first usable.
  int chosen = -1;
  // Pairs are tried as R14 with R15, R14 with R16, then R15 with R16. If R14 alone differs, R15 is
  // chosen; if all three differ, the fallback below takes R14.
  for (int a = 0; a < kFatCopies && chosen < 0; ++a) {
    for (int b = a + 1; b < kFatCopies; ++b) {
      if (same(a, b)) {
        chosen = a;
        break;
      }
    }
  }
  if (chosen < 0) {
    for (int a = 0; a < kFatCopies; ++a) {
      if (copies[static_cast<std::size_t>(a)].usable) {
        chosen = a;
        break;
      }
    }
  }
  // At least one copy is usable here, so chosen is no longer -1.
  const auto& base = copies[static_cast<std::size_t>(chosen)];
  for (int i = 0; i < kFatCopies; ++i) {
    const auto& copy = copies[static_cast<std::size_t>(i)];
    if (i == chosen || !copy.usable) continue;
    for (std::int32_t c = 0; c < kClusters; ++c) {
      const auto at = static_cast<std::size_t>(c);
      if (copy.data[at] == base.data[at]) continue;
      out.problems.push_back(
          "FAT copies differ: R" + std::to_string(kFatFirstR + i) + " holds " +
          hexByte(copy.data[at]) + " for cluster " + std::to_string(c) + ", R" +
          std::to_string(kFatFirstR + chosen) + " (the one read) " +
          hexByte(base.data[at]));
      // One difference per copy is enough; a wholly different copy would otherwise add up to 160
      // problems.
      break;
    }
  }
  out.bytes.assign(base.data.begin(), base.data.begin() + kClusters);
  return out;
}

// Decides the cluster order of a 2D disk from the FAT's marks of the
// system track's clusters; nullopt-like (false) where they do not say.
bool decideOrder(const std::vector<std::uint8_t>& fat, Layout& layout,
                 std::string& told, std::string& reason) {
  // A 2DD disk has one possible order, so its single system cluster only confirms that the disk is
  // of this kind.
  if (layout.order == Order::kWholeTracks) {
    if (fat[static_cast<std::size_t>(layout.systemTrack)] != kSystem) {
      reason = "the FAT does not mark cluster " +
               std::to_string(layout.systemTrack) +
               ", the system track, as the system's";
      return false;
    }
    told = "FAT marks cluster " + std::to_string(layout.systemTrack) +
           " (the system track) as the system's";
    return true;
  }
  // Track 37 is clusters 74 and 75 in one order, 73 and 75 in the other. Cluster 75 is marked in
  // both, so 73 against 74 tells them apart, and marking both settles nothing. A FAT of zeros
  // passes the stray value check, since each zero is a valid link, but is refused here.
  const bool m73 = fat[73] == kSystem;
  const bool m74 = fat[74] == kSystem;
  const bool m75 = fat[75] == kSystem;
  if (m74 && m75 && !m73) {
    layout.order = Order::kHalfTrackPairs;
    told = "FAT marks clusters 74 and 75 (the system track) as the system's";
    return true;
  }
  if (m73 && m75 && !m74) {
    layout.order = Order::kCylinderQuarters;
    told = "FAT marks clusters 73 and 75 (the system track) as the system's";
    return true;
  }
  reason = "the FAT's 0xFE marks of clusters 73, 74 and 75 (" +
           hexByte(fat[73]) + ", " + hexByte(fat[74]) + ", " +
           hexByte(fat[75]) + ") do not tell the order of its clusters";
  return false;
}

bool printableName(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    // Bytes from 0x80 up are accepted.
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// Takes the layout by value because decideOrder writes the order into it.
ReadAttempt readLayout(SectorDevice& device, Layout layout) {
  ReadAttempt attempt;
  const std::int32_t track = layout.systemTrack;
  const std::vector<SectorKey> ids = device.trackIds(track);
  // The directory must be there; the FAT copies are weighed below.
  for (std::int32_t r = kDirectoryFirstR; r <= kDirectoryLastR; ++r) {
    const SectorKey want = keyOn(track, r);
    bool found = false;
    for (const SectorKey& id : ids) {
      // The size code must match too, so a sector with the right number but another length does
      // not count.
      found = found || (id.c == want.c && id.h == want.h && id.r == want.r &&
                        id.n == want.n);
    }
    if (!found) {
      attempt.reason = std::string("no ") + layout.name +
                       " system track: " + sectorPlace(want) +
                       " of 256 bytes is not on the disk";
      return attempt;
    }
  }
  ChosenFat fat = chooseFat(device, layout);
  if (!fat.failure.empty()) {
    attempt.reason = fat.failure;
    return attempt;
  }
  // Held back until the disk is recognised, then listed among its problems.
  std::vector<std::string> stray;
  for (std::int32_t c = 0; c < kClusters; ++c) {
    const std::uint8_t v = fat.bytes[static_cast<std::size_t>(c)];
    if (!isValue(v, layout)) {
      stray.push_back("FAT entry of cluster " + std::to_string(c) + " is " +
                      valueWords(v));
    }
  }
  // Four stray values are taken as damage, five refuse the disk. A disk filled with 0xE5 has 160.
  if (stray.size() > kStrayValuesTolerated) {
    attempt.reason = "no N88-BASIC FAT on " +
                     sectorPlace(keyOn(track, kFatFirstR)) + ": " +
                     std::to_string(stray.size()) +
                     " of its entries hold values no N88-BASIC FAT holds";
    return attempt;
  }
  std::string told;
  // From here on the disk counts as N88-BASIC, and the order in layout is final.
  if (!decideOrder(fat.bytes, layout, told, attempt.reason)) return attempt;

  FileSystem& fs = attempt.fileSystem;
  fs.kind = "n88";
  fs.name = layout.name;
  fs.recognisedBy = told;
  fs.geometry = {layout.order == Order::kWholeTracks ? 80 : 40, 2,
                 kSectorsPerTrack, kSectorBytes, layout.clusterSectors};
  fs.problems = fat.problems;
  for (std::string& s : stray) fs.problems.push_back(std::move(s));
  fs.notes.push_back(layout.order == Order::kCylinderQuarters
                         ? "clusters ordered by cylinder: cluster c on "
                           "cylinder c / 4, head c % 2"
                     : layout.order == Order::kHalfTrackPairs
                         ? "clusters ordered by track: cluster c on "
                           "track c / 2, sectors 1-8 or 9-16"
                         : "a cluster is one track side");
  const SystemSector idSector =
      readSystemSector(device, track, keyOn(track, kIdSectorR), kSectorBytes);
  if (!idSector.problem.empty())
    fs.problems.push_back("ID sector: " + idSector.problem);
  // The ID sector supplies notes only; without it the files are still listed.
  if (idSector.usable) {
    const std::uint8_t diskAttribute = idSector.data[0];
    if (diskAttribute & kWriteProtected)
      fs.notes.push_back("the disk is write-protected");
    if (diskAttribute & kReadAfterWrite)
      fs.notes.push_back("the disk reads after each write");
  }

  // Runs parallel to fs.files: each file added must add one list here, even an empty one, or
  // shared clusters would be blamed on the wrong files.
  std::vector<std::vector<std::int32_t>> clustersOf;
  // Clusters reached by live files' chains; used below for deleted entries and for clusters no
  // file holds.
  std::vector<bool> held(kClusters, false);
  // Deleted entries and their first cluster, told once all live files are
  // known.
  std::vector<std::pair<std::size_t, std::int32_t>> deletedFirst;
  for (std::int32_t r = kDirectoryFirstR; r <= kDirectoryLastR; ++r) {
    const SystemSector dir =
        readSystemSector(device, track, keyOn(track, r), kSectorBytes);
    if (!dir.problem.empty())
      fs.problems.push_back("directory: " + dir.problem);
    // Losing one directory sector costs its 16 entries at most; the others are still read.
    if (!dir.usable) continue;
    for (std::size_t at = 0; at + kEntryBytes <= dir.data.size();
         at += kEntryBytes) {
      const std::span<const std::uint8_t> entry(dir.data.data() + at,
                                                kEntryBytes);
      // Skips the entry rather than ending the scan, so entries after an unused one are still
      // found.
      if (entry[0] == kNeverUsed) continue;
      FileEntry file;
      // Copied before the first byte of a deleted name is replaced, so the bytes on the disk are
      // kept.
      file.rawName.assign(entry.begin(),
                          entry.begin() + kExtensionAt + kExtensionBytes);
      file.deleted = entry[0] == kDeleted;
      std::vector<std::uint8_t> name(entry.begin(), entry.begin() + kNameBytes);
      // Stands in for the 0x00 that marks deletion, which would otherwise fail the control byte
      // check below.
      if (file.deleted) name[0] = '?';
      file.name = shownName(name, entry.subspan(kExtensionAt, kExtensionBytes));
      const std::uint8_t attribute = entry[kAttributeAt];
      file.kind = kindOf(attribute);
      file.attributes = attributeWords(attribute);
      // The FAT counts used sectors, not bytes, so the size is rounded up to whole sectors.
      file.sizeExact = false;
      if (!printableName(std::span(name))) {
        file.problems.push_back("its name holds control bytes");
      }
      const std::int32_t first = entry[kFirstClusterAt];
      if (file.deleted) {
        // Must come before the push below, while the size still equals this file's index. An index
        // also survives the vector's growth, which a pointer would not.
        deletedFirst.emplace_back(fs.files.size(), first);
        clustersOf.emplace_back();
        fs.files.push_back(std::move(file));
        continue;
      }
      // The first cluster is a raw byte up to 255; walkChain reports one past 159 as a problem of
      // the file.
      const Chain chain = walkChain(first, kClusters, [&](std::int32_t c) {
        return linkOf(fat.bytes, layout, c);
      });
      for (const std::string& p : chain.problems) file.problems.push_back(p);
      if (chain.lastUsed == 0) {
        file.problems.push_back(
            "its last cluster's mark says none of its sectors is used");
      }
      for (std::size_t i = 0; i < chain.clusters.size(); ++i) {
        const bool last = i + 1 == chain.clusters.size();
        // A negative lastUsed means no last mark was reached, so the final cluster is taken whole.
        // For 5 -> 6 -> 0xC3 on 2D, cluster 5 gives 8 sectors and cluster 6 gives 3: 11 sectors,
        // 2816 bytes.
        const std::int32_t count = last && chain.lastUsed >= 0
                                       ? chain.lastUsed
                                       : layout.clusterSectors;
        addClusterSectors(layout, chain.clusters[i], count, file.sectors);
        held[static_cast<std::size_t>(chain.clusters[i])] = true;
      }
      file.size = static_cast<std::int64_t>(file.sectors.size()) * kSectorBytes;
      clustersOf.push_back(chain.clusters);
      fs.files.push_back(std::move(file));
    }
  }
  markSharedClusters(fs.files, clustersOf, kClusters, "cluster");
  for (const auto& [index, first] : deletedFirst) {
    FileEntry& file = fs.files[index];
    // Tested before held is indexed, since the byte can exceed its 160 elements.
    if (first >= kClusters) {
      file.notes.push_back("deleted: its first cluster, " +
                           std::to_string(first) + ", is past the disk");
    } else if (held[static_cast<std::size_t>(first)]) {
      file.notes.push_back("deleted: its first cluster, " +
                           std::to_string(first) +
                           ", now belongs to another file");
    } else {
      // The chain is not followed for a deleted entry, so the whole cluster is listed: 8 sectors,
      // 2048 bytes, on 2D.
      addClusterSectors(layout, first, layout.clusterSectors, file.sectors);
      file.size = static_cast<std::int64_t>(file.sectors.size()) * kSectorBytes;
      file.notes.push_back("deleted: only its first cluster, " +
                           std::to_string(first) + ", can still be told");
    }
  }
  // Shared by all files so that a sector named by many entries is not read again for each; 192
  // entries may all point at one long chain.
  SectorChecks checks;
  for (FileEntry& file : fs.files) {
    if (!file.deleted) checkFileSectors(device, file, kSectorBytes, checks);
  }
  std::int64_t freeClusters = 0;
  for (std::int32_t c = 0; c < kClusters; ++c) {
    const std::uint8_t v = fat.bytes[static_cast<std::size_t>(c)];
    if (v == kFree) ++freeClusters;
    // Bad, system, free and stray values are left out, so only links and last marks can be
    // reported as unheld.
    const bool used =
        v <= kLastNext ||
        (v >= kLastMark && v <= kLastMark + layout.clusterSectors);
    if (used && !held[static_cast<std::size_t>(c)]) {
      fs.problems.push_back("cluster " + std::to_string(c) +
                            " is marked used but no file holds it");
    }
  }
  // 154 free clusters on 2D make 154 * 8 * 256 = 315392 bytes.
  fs.freeBytes = freeClusters * layout.clusterSectors * kSectorBytes;
  attempt.recognised = true;
  return attempt;
}

}  // namespace

ReadAttempt readN88(SectorDevice& device) {
  const std::int32_t media = device.mediaType();
  constexpr std::int32_t kMedia2D = 0x00;
  constexpr std::int32_t kMedia2DD = 0x10;
  ReadAttempt first;
  // A negative media type is treated as unknown, and both layouts are tried, 2D first.
  if (media == kMedia2D || media < 0) {
    first = readLayout(device, k2D);
    if (first.recognised || media == kMedia2D) return first;
  }
  if (media == kMedia2DD || media < 0) {
    ReadAttempt second = readLayout(device, k2DD);
    if (second.recognised || media == kMedia2DD) return second;
    // Reached only when the media type is unknown and both layouts failed, so both reasons are
    // given.
    second.reason = first.reason + "; " + second.reason;
    return second;
  }
  ReadAttempt none;
  none.reason = "N88-BASIC is read from 2D and 2DD disks only";
  return none;
}

}  // namespace d88::fs
