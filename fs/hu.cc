// The Hu-BASIC file system of the X1: clusters of 16 records, a FAT of one
// byte per cluster (split in low and high halves where a disk has more than
// 128 clusters), 32-byte directory entries with exact sizes, and the boot
// entry in record 0. Nothing on the disk names it; it is recognised where
// its FAT and its directory read as this system writes them.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_system.h"
#include "fs/hu_layout.h"
#include "fs/reader_support.h"

namespace d88::fs {
namespace {

using hu::k2D;
using hu::k2HD;
using hu::kSizeCode;
using hu::Layout;
using hu::recordSector;

constexpr std::int32_t kSectorBytes = 256;
// One cluster is 16 x 256 = 4096 bytes, so cluster c begins at record c x 16, counted from the
// start of the disk.
constexpr std::int32_t kClusterRecords = 16;

// Directory entry, 32 bytes: attribute 0x00, name 0x01 (13), extension 0x0E
// (3), password 0x11, size 0x12 (2, little-endian), load address 0x14 (2),
// run address 0x16 (2), date and time 0x18 (5, BCD), start 0x1D-0x1F.
constexpr std::size_t kEntryBytes = 32;
constexpr std::size_t kNameAt = 0x01;
constexpr std::size_t kNameBytes = 13;
constexpr std::size_t kExtensionAt = 0x0E;
constexpr std::size_t kExtensionBytes = 3;
constexpr std::size_t kPasswordAt = 0x11;
constexpr std::size_t kSizeAt = 0x12;
constexpr std::size_t kStartAt = 0x1D;
// An entry whose byte at 0x11 differs from this blank is listed with the extra attribute word
// "password".
constexpr std::uint8_t kNoPassword = 0x20;

// Attribute byte.
constexpr std::uint8_t kDeleted = 0x00;
// Tested before an entry is collected, so it closes the directory and does not reach the code that
// splits an attribute into bits.
constexpr std::uint8_t kEnd = 0xFF;
constexpr std::uint8_t kBinary = 0x01;
constexpr std::uint8_t kBasic = 0x02;
constexpr std::uint8_t kAscii = 0x04;
constexpr std::uint8_t kHidden = 0x10;
constexpr std::uint8_t kReadOnly = 0x40;
constexpr std::uint8_t kDirectory = 0x80;

// FAT values: 0x00 free, 0x01-0x7F the next cluster (its low 7 bits on a
// split FAT), 0x80-0x8F the last cluster with value - 0x7F records used.
constexpr std::uint8_t kFree = 0x00;
constexpr std::uint8_t kLastFirst = 0x80;
constexpr std::uint8_t kLastLast = 0x8F;
constexpr std::uint8_t kLastBase = 0x7F;
constexpr std::int32_t kSplitClusters =
    128;  // clusters one split FAT sector serves
// On a split FAT the high bits of a cluster lie this many bytes after its low byte, in the same
// sector.
constexpr std::size_t kHighHalf = 0x80;
// Up to four bad entries are reported as problems of a damaged disk; a fifth makes the reader
// refuse the disk as not Hu-BASIC.
constexpr int kStrayValuesTolerated = 4;

// The boot entry: record 0, attribute 0x01, extension "Sys".
constexpr std::uint8_t kBootAttribute = 0x01;
constexpr std::uint8_t kBootExtension[3] = {'S', 'y', 's'};

std::int32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}

// The two readings of the start field 0x1D-0x1F that descriptions give.
enum class StartEncoding {
  kHighFirst,      // 0x1D the high byte, 0x1E-0x1F little-endian
  kThreeBytesLow,  // 0x1D-0x1F little-endian
};

// Bytes 00 05 00 give 5 read high byte first, but 0x000500 = 1280 read as three little-endian
// bytes. Bytes 05 00 00 give 5 in the second reading and 0x050000 in the first. A small start is
// thus in range under one reading only, which is what readLayout counts on to choose between them.
std::int32_t startOf(std::span<const std::uint8_t> entry, StartEncoding e) {
  const std::int32_t a = entry[kStartAt];
  const std::int32_t b = entry[kStartAt + 1];
  const std::int32_t c = entry[kStartAt + 2];
  return e == StartEncoding::kHighFirst ? (a << 16) | (c << 8) | b
                                        : a | (b << 8) | (c << 16);
}

const char* encodingWords(StartEncoding e) {
  return e == StartEncoding::kHighFirst
             ? "0x1D the high byte, 0x1E-0x1F little-endian"
             : "0x1D-0x1F three bytes little-endian";
}

// Interprets the raw FAT bytes so that callers need not know whether the FAT is split. No accessor
// checks its cluster number: it must lie in 0 ... clusters - 1, and `bytes_` must hold all
// fatRecords sectors in order.
class Fat {
 public:
  Fat(const Layout& layout, std::vector<std::uint8_t> bytes)
      : layout_(layout), bytes_(std::move(bytes)) {}

  // On a split FAT cluster 200 is in the second sector at byte 72, offset 256 + 72 = 328; its high
  // byte is 128 further, at 456. On an unsplit one the offset is the cluster number itself.
  std::uint8_t low(std::int32_t c) const {
    return layout_.splitFat ? bytes_[sectorOf(c) + inSector(c)]
                            : bytes_[static_cast<std::size_t>(c)];
  }
  // Zero on an unsplit FAT, so that isFree needs no case of its own for it.
  std::uint8_t high(std::int32_t c) const {
    return layout_.splitFat ? bytes_[sectorOf(c) + kHighHalf + inSector(c)] : 0;
  }
  // Both halves must be zero: on a split FAT a low byte of 0 with a high byte of 1 is a link to
  // cluster 128, not a free cluster.
  bool isFree(std::int32_t c) const { return low(c) == kFree && high(c) == 0; }
  bool isValid(std::int32_t c) const {
    const std::uint8_t v = low(c);
    if (v == kFree) return true;
    if (v >= kLastFirst && v <= kLastLast) return true;
    // A link counts only when it stays on the disk. Low 0x48 with high 3 means cluster 456, past
    // the 250 of a 2HD disk, so it is a stray value. Low bytes 0x90 ... 0xFF fail here too.
    return v < kLastFirst && next(c) < layout_.clusters;
  }
  // Has a meaning only where the low byte is below 0x80. On a split FAT, high 1 and low 0x48 make
  // 128 + 72 = 200.
  std::int32_t next(std::int32_t c) const {
    return layout_.splitFat ? (high(c) << 7) | low(c) : low(c);
  }
  // Puts one FAT entry into the form walkChain follows. A free or unknown value sets neither a
  // next cluster nor an end, only the words that say what stands there. The target of a link is
  // not checked here; walkChain is given the cluster count for that.
  Link link(std::int32_t c) const {
    Link out;
    const std::uint8_t v = low(c);
    // Asked before the low byte is compared, since a low byte of 0 with high bits set must go on
    // to the link case.
    if (isFree(c)) {
      out.what = "0x00 (free)";
    } else if (v < kLastFirst) {
      out.kind = Link::Kind::kNext;
      out.next = next(c);
    } else if (v <= kLastLast) {
      out.kind = Link::Kind::kLast;
      // The end mark carries the count of records used in the last cluster: 0x80 gives 1, 0x83
      // gives 4, 0x8F gives all 16.
      out.usedSectors = v - kLastBase;
    } else {
      out.what = hexByte(v) + " (no Hu-BASIC value)";
    }
    return out;
  }
  std::string valueWords(std::int32_t c) const {
    return layout_.splitFat
               ? hexByte(low(c)) + " (high " + hexByte(high(c)) + ")"
               : hexByte(low(c));
  }

 private:
  static std::size_t inSector(std::int32_t c) {
    return static_cast<std::size_t>(c % kSplitClusters);
  }
  std::size_t sectorOf(std::int32_t c) const {
    return static_cast<std::size_t>(c / kSplitClusters) * kSectorBytes;
  }
  // Held by reference, so the layout must outlive this object; readHu passes the constant layouts.
  const Layout& layout_;
  std::vector<std::uint8_t> bytes_;
};

// Words come in bit order from the lowest, so 0x42 gives "basic", "read-only". Bits without a name
// here are kept as "bit 0x08" rather than dropped.
std::vector<std::string> attributeWords(std::uint8_t attribute) {
  std::vector<std::string> words;
  for (int bit = 0; bit < 8; ++bit) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    if ((attribute & mask) == 0) continue;
    if (mask == kBinary) {
      words.push_back("binary");
    } else if (mask == kBasic) {
      words.push_back("basic");
    } else if (mask == kAscii) {
      words.push_back("ascii");
    } else if (mask == kHidden) {
      words.push_back("hidden");
    } else if (mask == kReadOnly) {
      words.push_back("read-only");
    } else if (mask == kDirectory) {
      words.push_back("directory");
    } else {
      words.push_back("bit " + hexByte(mask));
    }
  }
  return words;
}

// The first match wins when several bits are set, so the order of the tests is the ranking: a
// directory bit outweighs the rest, and basic outweighs ascii and binary.
const char* kindOf(std::uint8_t attribute) {
  if (attribute & kDirectory) return "directory";
  if (attribute & kBasic) return "basic";
  if (attribute & kAscii) return "text";
  if (attribute & kBinary) return "binary";
  return "data";
}

// Bytes from 0x80 up are accepted, because names may hold Shift_JIS or half-width kana. Only a
// blank first byte, control bytes and 0x7F speak against a name.
bool plausibleName(std::span<const std::uint8_t> name) {
  if (name.empty() || name[0] == 0x20) return false;
  return std::none_of(name.begin(), name.end(),
                      [](std::uint8_t b) { return b < 0x20 || b == 0x7F; });
}

bool hasRecords(SectorDevice& device, const Layout& layout, std::int32_t first,
                std::int32_t count, std::string& missing) {
  // No track has index -1, so the first record fetches its track's IDs. Records are visited in
  // order, so the list is fetched again only when the track changes.
  std::int32_t lastTrack = -1;
  std::vector<SectorKey> ids;
  for (std::int32_t record = first; record < first + count; ++record) {
    const FileSector s = recordSector(layout, record);
    if (s.track != lastTrack) {
      ids = device.trackIds(s.track);
      lastTrack = s.track;
    }
    // The whole ID must match, size code included: a disk of 1024-byte sectors fails here even
    // where C, H and R agree.
    const bool found =
        std::any_of(ids.begin(), ids.end(), [&](const SectorKey& k) {
          return k.c == s.key.c && k.h == s.key.h && k.r == s.key.r &&
                 k.n == s.key.n;
        });
    if (!found) {
      missing = sectorPlace(s.key);
      return false;
    }
  }
  return true;
}

// The records of `file`'s chain, its size checked against the chain.
void placeFile(const Layout& layout, const Chain& chain, FileEntry& file) {
  const std::int64_t full =
      static_cast<std::int64_t>(chain.clusters.size()) * kClusterRecords;
  // The count the FAT states. For clusters 5 and 9 with end mark 0x83 it is 32 - 16 + 4 = 20
  // records. A negative `lastUsed` stands for a chain that never reached its end mark, and then
  // the full clusters are counted.
  std::int64_t chainRecords = full;
  if (chain.lastUsed >= 0 && !chain.clusters.empty()) {
    chainRecords = full - kClusterRecords + chain.lastUsed;
  }
  // Rounded up to whole records: 5000 bytes need 20. A file of 0 bytes still needs one, because
  // the smallest end mark, 0x80, already stands for one record used.
  const std::int64_t needed =
      std::max<std::int64_t>(1, (file.size + kSectorBytes - 1) / kSectorBytes);
  // A broken chain is read as far as it goes, within the size.
  std::int64_t records =
      chain.lastUsed >= 0 ? chainRecords : std::min(needed, full);
  if (chain.lastUsed < 0 && needed > full) {
    file.problems.push_back("its size, " + std::to_string(file.size) +
                            " bytes, needs " + std::to_string(needed) +
                            " records but what is left of its chain holds " +
                            std::to_string(full));
  }
  if (chain.lastUsed >= 0 && needed != chainRecords) {
    // A difference of one record is a note and the size decides. The test against `full` is needed
    // for the loop below: a single full cluster with a size of 4097 bytes would need 17 records,
    // and the 17th would index past the chain's clusters.
    if ((needed == chainRecords + 1 || needed + 1 == chainRecords) &&
        needed <= full) {
      records = needed;
      file.notes.push_back(
          "its last cluster's record count is one off its size (the FAT says " +
          std::to_string(chain.lastUsed) + " records, the size needs " +
          std::to_string(needed - (full - kClusterRecords)) +
          "): the size is trusted, as a widely used writer records it so");
    } else {
      // With a larger difference the FAT is followed: `records` stays at the chain's count and the
      // mismatch is told as a problem.
      file.problems.push_back("its size, " + std::to_string(file.size) +
                              " bytes, needs " + std::to_string(needed) +
                              " records but its chain holds " +
                              std::to_string(chainRecords));
    }
  }
  for (std::int64_t i = 0; i < records; ++i) {
    // Every count chosen above is at most `full`, which keeps this index inside `chain.clusters`.
    const auto cluster =
        chain.clusters[static_cast<std::size_t>(i / kClusterRecords)];
    file.sectors.push_back(recordSector(
        layout, cluster * kClusterRecords +
                    static_cast<std::int32_t>(i % kClusterRecords)));
  }
}

// Tries one layout in two stages. Up to the check of the directory's names a failed test returns a
// reason and the disk is not recognised. From there on the disk counts as Hu-BASIC, and whatever
// is wrong becomes a problem of the disk or of a file.
ReadAttempt readLayout(SectorDevice& device, const Layout& layout) {
  ReadAttempt attempt;
  std::string missing;
  // The IDs are checked before any data is read, so a disk of another shape is refused with the
  // first sector it lacks.
  if (!hasRecords(device, layout, layout.fatRecord, layout.fatRecords,
                  missing) ||
      !hasRecords(device, layout, layout.directoryRecord,
                  layout.directoryRecords, missing)) {
    attempt.reason = std::string("no ") + layout.name +
                     " system area: " + missing +
                     " of 256 bytes is not on the disk";
    return attempt;
  }
  FileSystem& fs = attempt.fileSystem;
  std::vector<std::uint8_t> fatBytes;
  for (std::int32_t i = 0; i < layout.fatRecords; ++i) {
    const FileSector s = recordSector(layout, layout.fatRecord + i);
    const SystemSector sector =
        readSystemSector(device, s.track, s.key, kSectorBytes);
    // Without its FAT nothing can be followed, so an unreadable FAT sector refuses the disk. A
    // sector that is usable but read with an error is only noted.
    if (!sector.usable) {
      attempt.reason = "the FAT cannot be read: " + sector.problem;
      return attempt;
    }
    if (!sector.problem.empty())
      fs.problems.push_back("FAT: " + sector.problem);
    fatBytes.insert(fatBytes.end(), sector.data.begin(), sector.data.end());
  }
  const Fat fat(layout, std::move(fatBytes));
  std::vector<std::string> stray;
  for (std::int32_t c = 0; c < layout.clusters; ++c) {
    if (!fat.isValid(c)) {
      stray.push_back("FAT entry of cluster " + std::to_string(c) + " is " +
                      fat.valueWords(c) + ", no Hu-BASIC value");
    }
  }
  // A disk filled with 0xE5 or 0xFF ends here, as every one of its FAT entries is a stray value.
  if (stray.size() > kStrayValuesTolerated) {
    attempt.reason = "no Hu-BASIC FAT: " + std::to_string(stray.size()) +
                     " of its entries hold values no Hu-BASIC FAT holds";
    return attempt;
  }
  for (std::int32_t c = 0; c < layout.reserved; ++c) {
    // A disk of zeros passes the test above, since 0x00 is a valid value; it is told apart by its
    // system clusters being free.
    if (fat.isFree(c)) {
      attempt.reason = "no Hu-BASIC FAT: it leaves cluster " +
                       std::to_string(c) + ", the system's, free";
      return attempt;
    }
  }

  // The directory, up to its end mark.
  std::vector<std::vector<std::uint8_t>> entries;
  for (std::int32_t i = 0; i < layout.directoryRecords; ++i) {
    const FileSector s = recordSector(layout, layout.directoryRecord + i);
    const SystemSector sector =
        readSystemSector(device, s.track, s.key, kSectorBytes);
    if (!sector.problem.empty())
      fs.problems.push_back("directory: " + sector.problem);
    bool ended = false;
    for (std::size_t at = 0; at < kSectorBytes; at += kEntryBytes) {
      // An unreadable directory sector is skipped and the next one still read, so the files listed
      // there are not lost with it.
      if (!sector.usable) break;
      if (sector.data[at] == kEnd) {
        // The end mark closes the whole directory: neither the rest of this sector nor the later
        // records are looked at.
        ended = true;
        break;
      }
      entries.emplace_back(
          sector.data.begin() + static_cast<std::ptrdiff_t>(at),
          sector.data.begin() + static_cast<std::ptrdiff_t>(at + kEntryBytes));
    }
    if (ended) break;
  }
  int plausible = 0;
  int implausible = 0;
  for (const auto& e : entries) {
    (plausibleName(std::span(e).subspan(kNameAt, kNameBytes)) ? plausible
                                                              : implausible)++;
  }
  // One plausible name, even a deleted one, is enough. A directory that starts with the end mark
  // has no entries to count and passes, so an empty disk is recognised.
  if (implausible > 0 && plausible == 0) {
    attempt.reason = "no Hu-BASIC directory: its first entry holds no name";
    return attempt;
  }

  // Which reading of the start field the disk shows: the one under which
  // its live files start on clusters that begin chains.
  auto fits = [&](StartEncoding e) {
    int n = 0;
    for (const auto& entry : entries) {
      // Deleted files have no vote, because their clusters may have been freed and would count
      // against the right reading.
      if (entry[0] == kDeleted) continue;
      const std::int32_t start = startOf(entry, e);
      if (start >= layout.reserved && start < layout.clusters &&
          !fat.isFree(start)) {
        ++n;
      }
    }
    return n;
  };
  const int live = static_cast<int>(
      std::count_if(entries.begin(), entries.end(),
                    [](const auto& e) { return e[0] != kDeleted; }));
  const int highFirst = fits(StartEncoding::kHighFirst);
  const int threeBytes = fits(StartEncoding::kThreeBytesLow);
  StartEncoding encoding = StartEncoding::kHighFirst;
  // A tie keeps the high byte first reading. This includes a disk without live files, for which no
  // note is written.
  if (threeBytes > highFirst) encoding = StartEncoding::kThreeBytesLow;
  if (live > 0) {
    const int best = std::max(highFirst, threeBytes);
    fs.notes.push_back(std::string(highFirst == threeBytes
                                       ? "both readings of the start "
                                         "cluster fit equally; read as "
                                       : "start clusters read as ") +
                       encodingWords(encoding) + " (" + std::to_string(best) +
                       " of " + std::to_string(live) + " files fit it)");
  }

  fs.kind = "hu";
  fs.name = layout.name;
  fs.recognisedBy =
      "FAT on record " + std::to_string(layout.fatRecord) +
      " with its reserved clusters marked, directory from record " +
      std::to_string(layout.directoryRecord);
  fs.geometry = {layout.cylinders, 2, layout.sectorsPerTrack, kSectorBytes,
                 kClusterRecords};
  // Added only now because a refused disk gives their number in its reason instead.
  for (std::string& s : stray) fs.problems.push_back(std::move(s));

  // Runs parallel to `fs.files`, one list per file, empty for deleted ones; markSharedClusters
  // receives both. `held` marks the clusters that belong to the system or a live file.
  std::vector<std::vector<std::int32_t>> clustersOf;
  std::vector<bool> held(static_cast<std::size_t>(layout.clusters), false);
  for (std::int32_t c = 0; c < layout.reserved; ++c) {
    held[static_cast<std::size_t>(c)] = true;
  }
  // Deleted files are settled after the loop, once `held` is complete: a live file later in the
  // directory may have taken the cluster.
  std::vector<std::pair<std::size_t, std::int32_t>> deletedStart;
  for (const auto& raw : entries) {
    const std::span<const std::uint8_t> entry(raw);
    FileEntry file;
    const std::uint8_t attribute = entry[0];
    file.deleted = attribute == kDeleted;
    file.rawName.assign(entry.begin() + kNameAt,
                        entry.begin() + kExtensionAt + kExtensionBytes);
    file.name = shownName(entry.subspan(kNameAt, kNameBytes),
                          entry.subspan(kExtensionAt, kExtensionBytes));
    file.kind = file.deleted ? "data" : kindOf(attribute);
    file.attributes = attributeWords(attribute);
    if (entry[kPasswordAt] != kNoPassword)
      file.attributes.push_back("password");
    file.directory = (attribute & kDirectory) != 0 && !file.deleted;
    file.size = le16(entry, kSizeAt);
    file.sizeExact = true;
    if (!plausibleName(entry.subspan(kNameAt, kNameBytes))) {
      file.problems.push_back("its name holds control bytes or starts blank");
    }
    const std::int32_t start = startOf(entry, encoding);
    if (file.deleted) {
      deletedStart.emplace_back(fs.files.size(), start);
      clustersOf.emplace_back();
      fs.files.push_back(std::move(file));
      continue;
    }
    Chain chain;
    // The chain is not walked from a system cluster, or the file would list the system's records
    // as its own. A start past the disk is left to walkChain to report.
    if (start < layout.reserved) {
      chain.problems.push_back("its first cluster, " + std::to_string(start) +
                               ", is the system's");
    } else {
      chain = walkChain(start, layout.clusters,
                        [&](std::int32_t c) { return fat.link(c); });
    }
    for (const std::string& p : chain.problems) file.problems.push_back(p);
    if (!chain.clusters.empty()) placeFile(layout, chain, file);
    for (const std::int32_t c : chain.clusters) {
      held[static_cast<std::size_t>(c)] = true;
    }
    clustersOf.push_back(chain.clusters);
    fs.files.push_back(std::move(file));
  }
  // Must come before the boot entry is inserted at the front, which shifts every index;
  // `deletedStart` below depends on the same numbering.
  markSharedClusters(fs.files, clustersOf, layout.clusters, "cluster");
  for (const auto& [index, start] : deletedStart) {
    FileEntry& file = fs.files[index];
    if (start < layout.reserved || start >= layout.clusters ||
        held[static_cast<std::size_t>(start)]) {
      file.notes.push_back("deleted: its first cluster, " +
                           std::to_string(start) +
                           ", is past the disk or belongs to another file");
      file.size = 0;
      continue;
    }
    // At most one cluster is offered, since the links after it are gone. A deleted file of 5000
    // bytes gets 16 records and its size is cut to 4096; one of 100 bytes gets one record and
    // keeps its size.
    const std::int64_t records = std::min<std::int64_t>(
        kClusterRecords, (file.size + kSectorBytes - 1) / kSectorBytes);
    for (std::int64_t i = 0; i < records; ++i) {
      file.sectors.push_back(recordSector(
          layout, start * kClusterRecords + static_cast<std::int32_t>(i)));
    }
    file.size = std::min<std::int64_t>(file.size, records * kSectorBytes);
    file.notes.push_back("deleted: only its first cluster, " +
                         std::to_string(start) + ", can still be told");
  }

  // The boot entry in record 0: its program lies in consecutive records.
  const FileSector bootPlace = recordSector(layout, 0);
  const SystemSector boot =
      readSystemSector(device, bootPlace.track, bootPlace.key, kSectorBytes);
  // `usable` is asked first because the bytes of an unusable sector cannot be relied on to be
  // there.
  if (boot.usable && boot.data[0] == kBootAttribute &&
      std::equal(std::begin(kBootExtension), std::end(kBootExtension),
                 boot.data.begin() + kExtensionAt)) {
    const std::span<const std::uint8_t> entry(boot.data.data(), kEntryBytes);
    FileEntry file;
    file.rawName.assign(entry.begin() + kNameAt,
                        entry.begin() + kExtensionAt + kExtensionBytes);
    file.name = shownName(entry.subspan(kNameAt, kNameBytes),
                          entry.subspan(kExtensionAt, kExtensionBytes));
    file.kind = "system";
    file.attributes = {"boot"};
    file.size = le16(entry, kSizeAt);
    file.sizeExact = true;
    // In the boot entry the start field counts records, not clusters. It is read with the encoding
    // found from the directory.
    const std::int64_t first = startOf(entry, encoding);
    const std::int64_t records = (file.size + kSectorBytes - 1) / kSectorBytes;
    const std::int64_t diskRecords =
        static_cast<std::int64_t>(layout.clusters) * kClusterRecords;
    // Checked before the loop narrows the record number to 32 bits and builds sectors that do not
    // exist. The limit is 80 x 16 = 1280 records on 2D and 4000 on 2HD.
    if (first + records > diskRecords) {
      file.problems.push_back("its program, from record " +
                              std::to_string(first) + ", runs past the disk");
    } else {
      for (std::int64_t i = 0; i < records; ++i) {
        file.sectors.push_back(
            recordSector(layout, static_cast<std::int32_t>(first + i)));
      }
      file.notes.push_back("the boot program, read from record " +
                           std::to_string(first) +
                           " on in consecutive records");
    }
    fs.files.insert(fs.files.begin(), std::move(file));
  }

  SectorChecks checks;
  for (FileEntry& file : fs.files) {
    if (!file.deleted) checkFileSectors(device, file, kSectorBytes, checks);
  }
  std::int64_t freeClusters = 0;
  for (std::int32_t c = 0; c < layout.clusters; ++c) {
    if (fat.isFree(c)) {
      // A cluster that is used but in no chain is reported as a problem. Stray values are left
      // out, as they have been reported already, and the reserved clusters were marked held at the
      // start.
      ++freeClusters;
    } else if (!held[static_cast<std::size_t>(c)] && fat.isValid(c)) {
      fs.problems.push_back("cluster " + std::to_string(c) +
                            " is marked used but no file holds it");
    }
  }
  fs.freeBytes = freeClusters * kClusterRecords * kSectorBytes;
  attempt.recognised = true;
  return attempt;
}

}  // namespace

// A media byte that matches a layout settles the choice, and that layout's answer is final. With a
// negative media type both layouts are tried, and if neither fits, the reason given is that of the
// last, 2HD. Any other media byte leaves the opening reason in place.
ReadAttempt readHu(SectorDevice& device) {
  const std::int32_t media = device.mediaType();
  ReadAttempt tried;
  tried.reason = "Hu-BASIC is read from 2D and 2HD disks only";
  for (const Layout* layout : {&k2D, &k2HD}) {
    if (media >= 0 && media != layout->media) continue;
    ReadAttempt attempt = readLayout(device, *layout);
    if (attempt.recognised || media >= 0) return attempt;
    tried = std::move(attempt);
  }
  return tried;
}

}  // namespace d88::fs
