// Writing the N88-BASIC disk file system: files put and removed where the
// disk's FAT confirms the order of its clusters, and blank 2D disks
// formatted. The directory, the three FAT copies and the files' sectors
// are all a change touches.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/file_writer.h"
#include "fs/reader_support.h"
#include "fs/writer_support.h"

namespace d88::fs {
namespace {

constexpr std::size_t kSectorBytes = 256;
constexpr std::int32_t kSizeCode = 1;  // 256-byte sectors
constexpr std::int32_t kSectorsPerTrack = 16;
constexpr std::int32_t kClusters = 160;

// The system track: R1-12 the directory, R13 the ID sector, R14-16 the
// three FAT copies.
constexpr std::int32_t kDirectoryFirstR = 1;
constexpr std::int32_t kDirectorySectors = 12;
constexpr std::int32_t kIdSectorR = 13;
constexpr std::int32_t kFatFirstR = 14;
constexpr std::int32_t kFatCopies = 3;

// Directory entry, 16 bytes: name 0-5, extension 6-8 (space padded),
// attribute 9, first cluster 10, 11-15 unused.
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kEntriesPerSector = kSectorBytes / kEntryBytes;
constexpr std::size_t kEntries = kEntriesPerSector * kDirectorySectors;
constexpr std::size_t kNameBytes = 6;
constexpr std::size_t kExtensionAt = 6;
constexpr std::size_t kExtensionBytes = 3;
constexpr std::size_t kAttributeAt = 9;
constexpr std::size_t kFirstClusterAt = 10;
constexpr std::size_t kUnusedAt = 11;
constexpr std::uint8_t kNeverUsed = 0xFF;  // name byte 0
constexpr std::uint8_t kDeleted = 0x00;    // name byte 0

// Attribute bits, of a file and (the ID sector's byte 0) of the disk.
constexpr std::uint8_t kText = 0x00;
constexpr std::uint8_t kMachineLanguage = 0x01;
constexpr std::uint8_t kWriteProtected = 0x10;
constexpr std::uint8_t kReadAfterWrite = 0x40;
constexpr std::uint8_t kTokenised = 0x80;
constexpr std::uint8_t kKindBits = kMachineLanguage | kTokenised;

// FAT values, one byte per cluster: 0x00-0x9F the next cluster, 0xC0 + n
// the last with n sectors used, 0xFE the system's, 0xFF free.
constexpr std::uint8_t kLastNext = 0x9F;
constexpr std::uint8_t kLastMark = 0xC0;
constexpr std::uint8_t kSystem = 0xFE;
constexpr std::uint8_t kFree = 0xFF;

// A file's last sector past its bytes. The disk records no byte length, so
// whatever pads it is read as part of the file.
constexpr std::uint8_t kPad = 0x00;

// A blank 2D disk as the formatter leaves it: every byte 0xFF, the value
// of a directory entry never used and of a free cluster.
constexpr std::uint8_t kFormatFill = 0xFF;
constexpr std::int32_t kCylinders2D = 40;
constexpr std::uint8_t kMedia2D = 0x00;
// The system track's clusters in the order a formatted 2D disk confirms.
constexpr std::int32_t kSystemClusters2D[] = {74, 75};

// How clusters lie on the disk.
enum class Order {
  kHalfTrackPairs,    // 2D: track c / 2, sectors 1-8 (even c) or 9-16
  kCylinderQuarters,  // 2D: track (c / 4) x 2 + c % 2, 1-8 or 9-16 by c / 2
  kWholeTracks,       // 2DD: track c, sectors 1-16
};

struct Layout {
  std::int32_t systemTrack = 37;
  std::int32_t clusterSectors = 8;
  Order order = Order::kHalfTrackPairs;
};

SectorKey keyOn(std::int32_t track, std::int32_t r) {
  return {track / 2, track % 2, r, kSizeCode};
}

// The place of the `index`-th sector (from 0) of `cluster`.
FileSector clusterSector(const Layout& layout, std::int32_t cluster,
                         std::int32_t index) {
  std::int32_t track = 0;
  std::int32_t firstR = 1;
  switch (layout.order) {
    case Order::kHalfTrackPairs:
      track = cluster / 2;
      firstR = (cluster % 2) * 8 + 1;
      break;
    case Order::kCylinderQuarters:
      track = (cluster / 4) * 2 + cluster % 2;
      firstR = ((cluster / 2) % 2) * 8 + 1;
      break;
    case Order::kWholeTracks:
      track = cluster;
      break;
  }
  return {track, keyOn(track, firstR + index)};
}

WriteOutcome refused(std::string reason) { return {false, std::move(reason)}; }

const NameRules kNames{"N88-BASIC", kNameBytes, kExtensionBytes, true};

// The disk as a change sees it: its directory and FAT read, the FAT as one
// copy that is written to all three.
class Disk {
 public:
  explicit Disk(WritableSectorDevice& device) : edits_(device) {}

  // Reads the system track of the disk `fileSystem` names. False, with
  // `reason`, for a disk that cannot be written.
  bool open(const FileSystem& fileSystem, std::string& reason);

  // The live entry shown as `name`, or -1.
  std::int32_t find(std::string_view name) const;
  std::uint8_t* entry(std::size_t index) {
    return directory_[index / kEntriesPerSector]->data() +
           (index % kEntriesPerSector) * kEntryBytes;
  }
  const std::uint8_t* entry(std::size_t index) const {
    return directory_[index / kEntriesPerSector]->data() +
           (index % kEntriesPerSector) * kEntryBytes;
  }
  std::string shown(std::size_t index) const {
    const std::uint8_t* e = entry(index);
    return shownName(std::span(e, kNameBytes),
                     std::span(e + kExtensionAt, kExtensionBytes));
  }

  WriteOutcome put(const NewFile& file);
  WriteOutcome remove(std::string_view name);
  // Writes the FAT model into every copy, then every changed sector.
  WriteOutcome commit();

 private:
  // The clusters of the chain from `first`, which the reader found whole.
  std::vector<std::int32_t> chainOf(std::int32_t first) const;
  bool usable(std::int32_t cluster);
  std::int64_t clusterBytes() const {
    return std::int64_t{layout_.clusterSectors} * std::int64_t{kSectorBytes};
  }

  SectorEdits edits_;
  Layout layout_;
  std::array<std::vector<std::uint8_t>*, kDirectorySectors> directory_{};
  std::array<std::vector<std::uint8_t>*, kFatCopies> fatCopies_{};
  std::vector<std::uint8_t> fat_;
};

bool Disk::open(const FileSystem& fileSystem, std::string& reason) {
  if (fileSystem.kind != "n88") {
    reason = fileSystem.name + " is no N88-BASIC file system";
    return false;
  }
  if (fileSystem.name == "N88-BASIC 2D") {
    layout_ = {37, 8, Order::kHalfTrackPairs};
  } else if (fileSystem.name == "N88-BASIC 2DD") {
    layout_ = {80, 16, Order::kWholeTracks};
  } else {
    reason = "d88fs knows no N88-BASIC layout named " + fileSystem.name;
    return false;
  }
  if (!fileSystem.problems.empty()) {
    reason = "the disk has problems (d88fs check lists them): " +
             fileSystem.problems.front();
    return false;
  }
  for (const FileEntry& file : fileSystem.files) {
    if (!file.deleted && !file.problems.empty()) {
      reason = "the disk has problems (d88fs check lists them): " + file.name +
               ": " + file.problems.front();
      return false;
    }
  }
  const std::int32_t track = layout_.systemTrack;
  for (std::int32_t i = 0; i < kDirectorySectors; ++i) {
    directory_[static_cast<std::size_t>(i)] = edits_.edit(
        track, keyOn(track, kDirectoryFirstR + i), kSectorBytes, reason);
    if (directory_[static_cast<std::size_t>(i)] == nullptr) {
      reason = "the directory cannot be written: " + reason;
      return false;
    }
  }
  for (std::int32_t i = 0; i < kFatCopies; ++i) {
    fatCopies_[static_cast<std::size_t>(i)] =
        edits_.edit(track, keyOn(track, kFatFirstR + i), kSectorBytes, reason);
    if (fatCopies_[static_cast<std::size_t>(i)] == nullptr) {
      reason = "the FAT cannot be written: " + reason;
      return false;
    }
  }
  fat_.assign(fatCopies_[0]->begin(), fatCopies_[0]->begin() + kClusters);
  for (std::int32_t i = 1; i < kFatCopies; ++i) {
    if (!std::equal(fat_.begin(), fat_.end(),
                    fatCopies_[static_cast<std::size_t>(i)]->begin())) {
      reason = "the FAT copies differ";
      return false;
    }
  }
  // The order of the clusters, as the FAT's marks of the system track's
  // own clusters confirm it; nothing is written where they do not.
  const auto mark = [&](std::int32_t c) {
    return fat_[static_cast<std::size_t>(c)] == kSystem;
  };
  if (layout_.order == Order::kWholeTracks) {
    if (!mark(layout_.systemTrack)) {
      reason =
          "the cluster order of this disk is not confirmed by its FAT: it "
          "does not mark cluster " +
          std::to_string(layout_.systemTrack) + ", the system track, 0xFE";
      return false;
    }
  } else if (mark(74) && mark(75) && !mark(73)) {
    layout_.order = Order::kHalfTrackPairs;
  } else if (mark(73) && mark(75) && !mark(74)) {
    layout_.order = Order::kCylinderQuarters;
  } else {
    reason =
        "the cluster order of this disk is not confirmed by its FAT: "
        "clusters 73, 74 and 75 hold " +
        hexByte(fat_[73]) + ", " + hexByte(fat_[74]) + " and " +
        hexByte(fat_[75]) +
        ", which mark neither 74 and 75 nor 73 and 75 as "
        "the system track's";
    return false;
  }
  const std::vector<std::uint8_t>* id =
      edits_.edit(track, keyOn(track, kIdSectorR), 1, reason);
  if (id == nullptr) {
    reason = "the ID sector cannot be read: " + reason;
    return false;
  }
  if (((*id)[0] & kWriteProtected) != 0) {
    reason = "the disk is write-protected (its ID sector's attribute is " +
             hexByte((*id)[0]) + ")";
    return false;
  }
  return true;
}

std::int32_t Disk::find(std::string_view name) const {
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::uint8_t first = entry(i)[0];
    if (first == kNeverUsed || first == kDeleted) continue;
    if (shown(i) == name) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::vector<std::int32_t> Disk::chainOf(std::int32_t first) const {
  std::vector<std::int32_t> chain;
  std::int32_t c = first;
  // At most every cluster once: a chain the reader found whole ends so.
  while (c >= 0 && c < kClusters && chain.size() < kClusters) {
    chain.push_back(c);
    const std::uint8_t v = fat_[static_cast<std::size_t>(c)];
    if (v > kLastNext) break;
    c = v;
  }
  return chain;
}

bool Disk::usable(std::int32_t cluster) {
  std::string problem;
  for (std::int32_t i = 0; i < layout_.clusterSectors; ++i) {
    const FileSector s = clusterSector(layout_, cluster, i);
    if (edits_.edit(s.track, s.key, kSectorBytes, problem) == nullptr) {
      return false;
    }
  }
  return true;
}

// The attribute byte of `words`; nullopt with `problem` for a word the
// system has no bit for, or two kinds at once.
std::optional<std::uint8_t> attributeOf(const std::vector<std::string>& words,
                                        std::string& problem) {
  std::optional<std::uint8_t> kind;
  std::uint8_t flags = 0;
  for (const std::string& word : words) {
    std::optional<std::uint8_t> wordKind;
    if (word == "binary" || word == "machine-language") {
      wordKind = kMachineLanguage;
    } else if (word == "basic" || word == "tokenised") {
      wordKind = kTokenised;
    } else if (word == "text" || word == "ascii") {
      wordKind = kText;
    } else if (word == "write-protected" || word == "read-only") {
      flags |= kWriteProtected;
    } else if (word == "read-after-write") {
      flags |= kReadAfterWrite;
    } else {
      problem = "\"" + word +
                "\" is no N88-BASIC attribute (binary, basic, text, "
                "write-protected, read-after-write)";
      return std::nullopt;
    }
    if (wordKind) {
      if (kind && *kind != *wordKind) {
        problem =
            "a file is one of binary, basic and text, not two of them at once";
        return std::nullopt;
      }
      kind = wordKind;
    }
  }
  // No kind asked for: machine language. The bytes do not tell a tokenised
  // program or a text for sure, so the kind is not guessed from them.
  return static_cast<std::uint8_t>(kind.value_or(kMachineLanguage) | flags);
}

WriteOutcome Disk::put(const NewFile& file) {
  std::string problem;
  const std::optional<DiskName> name = diskName(file.name, kNames, problem);
  if (!name) return refused(problem);
  const std::vector<std::string> words = attributeList(file.attributes);
  std::optional<std::uint8_t> attribute;
  if (!words.empty()) {
    attribute = attributeOf(words, problem);
    if (!attribute) return refused(file.name + ": " + problem);
  }
  if (file.bytes.empty()) {
    return refused(file.name +
                   ": an empty file: N88-BASIC gives every file one sector "
                   "at least");
  }
  const std::int32_t old = find(file.name);
  if (old >= 0) {
    const std::uint8_t oldAttribute =
        entry(static_cast<std::size_t>(old))[kAttributeAt];
    if ((oldAttribute & kWriteProtected) != 0) {
      return refused(file.name + " is write-protected (attribute " +
                     hexByte(oldAttribute) + ")");
    }
    // A file replaced keeps its kind unless another is asked for.
    if (!attribute) {
      attribute = static_cast<std::uint8_t>(oldAttribute & kKindBits);
    }
  }
  if (!attribute) attribute = attributeOf({}, problem);

  const auto sectors = static_cast<std::int64_t>(
      (file.bytes.size() + kSectorBytes - 1) / kSectorBytes);
  const std::int64_t clustersNeeded =
      (sectors + layout_.clusterSectors - 1) / layout_.clusterSectors;
  // The directory slot: the file's own, or the first deleted or never used.
  std::int32_t slot = old;
  for (std::size_t i = 0; slot < 0 && i < kEntries; ++i) {
    const std::uint8_t first = entry(i)[0];
    if (first == kNeverUsed || first == kDeleted) {
      slot = static_cast<std::int32_t>(i);
    }
  }
  if (slot < 0) {
    return refused("no room for " + file.name + ": the directory is full: " +
                   std::to_string(kEntries) + " entries");
  }
  // The clusters: those the file held, now free, and the other free ones,
  // lowest first, leaving out any whose sectors could not be written
  // cleanly.
  std::vector<std::uint8_t> fat = fat_;
  if (old >= 0) {
    for (const std::int32_t c :
         chainOf(entry(static_cast<std::size_t>(old))[kFirstClusterAt])) {
      fat[static_cast<std::size_t>(c)] = kFree;
    }
  }
  std::vector<std::int32_t> clusters;
  std::int64_t freeClusters = 0;
  for (std::int32_t c = 0; c < kClusters; ++c) {
    if (fat[static_cast<std::size_t>(c)] != kFree || !usable(c)) continue;
    ++freeClusters;
    if (static_cast<std::int64_t>(clusters.size()) < clustersNeeded) {
      clusters.push_back(c);
    }
  }
  if (static_cast<std::int64_t>(clusters.size()) < clustersNeeded) {
    return refused("no room for " + file.name + ": it needs " +
                   withCommas(clustersNeeded * clusterBytes()) + " bytes, " +
                   withCommas(freeClusters * clusterBytes()) + " are free");
  }

  for (std::size_t k = 0; k < clusters.size(); ++k) {
    const auto at = static_cast<std::size_t>(clusters[k]);
    if (k + 1 < clusters.size()) {
      fat[at] = static_cast<std::uint8_t>(clusters[k + 1]);
    } else {
      const std::int64_t used =
          sectors - static_cast<std::int64_t>(k) * layout_.clusterSectors;
      fat[at] = static_cast<std::uint8_t>(kLastMark + used);
    }
  }
  for (std::int64_t s = 0; s < sectors; ++s) {
    const FileSector place = clusterSector(
        layout_, clusters[static_cast<std::size_t>(s / layout_.clusterSectors)],
        static_cast<std::int32_t>(s % layout_.clusterSectors));
    std::vector<std::uint8_t>* data =
        edits_.edit(place.track, place.key, kSectorBytes, problem);
    if (data == nullptr) return refused(problem);  // checked in usable()
    const auto from = static_cast<std::size_t>(s) * kSectorBytes;
    const std::size_t take = std::min(kSectorBytes, file.bytes.size() - from);
    std::copy_n(file.bytes.begin() + static_cast<std::ptrdiff_t>(from), take,
                data->begin());
    std::fill(data->begin() + static_cast<std::ptrdiff_t>(take),
              data->begin() + kSectorBytes, kPad);
  }
  std::uint8_t* e = entry(static_cast<std::size_t>(slot));
  std::copy(name->name.begin(), name->name.end(), e);
  std::copy(name->extension.begin(), name->extension.end(), e + kExtensionAt);
  e[kAttributeAt] = *attribute;
  e[kFirstClusterAt] = static_cast<std::uint8_t>(clusters.front());
  // The unused bytes as a formatted directory holds them.
  std::fill(e + kUnusedAt, e + kEntryBytes, kNeverUsed);
  fat_ = std::move(fat);
  return {true, {}};
}

WriteOutcome Disk::remove(std::string_view name) {
  const std::int32_t index = find(name);
  if (index < 0) {
    return refused("no file named \"" + std::string(name) + "\" on the disk");
  }
  std::uint8_t* e = entry(static_cast<std::size_t>(index));
  if ((e[kAttributeAt] & kWriteProtected) != 0) {
    return refused(std::string(name) + " is write-protected (attribute " +
                   hexByte(e[kAttributeAt]) + ")");
  }
  for (const std::int32_t c : chainOf(e[kFirstClusterAt])) {
    fat_[static_cast<std::size_t>(c)] = kFree;
  }
  e[0] = kDeleted;
  return {true, {}};
}

WriteOutcome Disk::commit() {
  for (std::vector<std::uint8_t>* copy : fatCopies_) {
    std::copy(fat_.begin(), fat_.end(), copy->begin());
  }
  std::string problem;
  if (!edits_.commit(problem)) return refused(problem);
  return {true, {}};
}

}  // namespace

WriteOutcome putN88(WritableSectorDevice& device, const FileSystem& fileSystem,
                    std::span<const NewFile> files) {
  Disk disk(device);
  std::string reason;
  if (!disk.open(fileSystem, reason)) return refused(reason);
  for (const NewFile& file : files) {
    WriteOutcome step = disk.put(file);
    if (!step.ok) return step;
  }
  return disk.commit();
}

WriteOutcome removeN88(WritableSectorDevice& device,
                       const FileSystem& fileSystem,
                       std::span<const std::string> names) {
  Disk disk(device);
  std::string reason;
  if (!disk.open(fileSystem, reason)) return refused(reason);
  std::set<std::string> done;
  for (const std::string& name : names) {
    if (!done.insert(name).second) continue;  // named twice: removed once
    WriteOutcome step = disk.remove(name);
    if (!step.ok) return step;
  }
  return disk.commit();
}

std::optional<DiskShape> n88Shape(std::string_view media, std::string& reason) {
  if (media == "2d") {
    return DiskShape{kMedia2D, kCylinders2D, kSectorsPerTrack, kSizeCode,
                     kFormatFill};
  }
  if (media == "2dd") {
    reason =
        "d88fs formats N88-BASIC disks as 2D only: where a 2DD disk keeps "
        "its system track is not confirmed";
  } else {
    reason = "N88-BASIC has no \"" + std::string(media) +
             "\" disk d88fs formats (2d only)";
  }
  return std::nullopt;
}

WriteOutcome formatN88(WritableSectorDevice& device, std::string_view media,
                       std::string_view label,
                       std::vector<std::string>& missing) {
  std::string reason;
  if (!n88Shape(media, reason)) return refused(reason);
  if (!label.empty()) return refused("N88-BASIC disks have no label");
  constexpr std::int32_t kTrack = 37;  // C18 H1
  SectorEdits edits(device);
  std::array<std::vector<std::uint8_t>*, kSectorsPerTrack> sectors{};
  for (std::int32_t r = 1; r <= kSectorsPerTrack; ++r) {
    std::vector<std::uint8_t>* data =
        edits.edit(kTrack, keyOn(kTrack, r), kSectorBytes, reason);
    if (data == nullptr) {
      return refused("the system track cannot be written: " + reason);
    }
    sectors[static_cast<std::size_t>(r - 1)] = data;
  }
  auto sector = [&](std::int32_t r) {
    return sectors[static_cast<std::size_t>(r - 1)]->begin();
  };
  // An empty directory: every entry never used.
  for (std::int32_t r = kDirectoryFirstR;
       r < kDirectoryFirstR + kDirectorySectors; ++r) {
    std::fill_n(sector(r), kSectorBytes, kNeverUsed);
  }
  // The ID sector: no disk attribute, the start-up question asked, no
  // start-up line.
  std::fill_n(sector(kIdSectorR), kSectorBytes, std::uint8_t{0x00});
  for (std::int32_t r = kFatFirstR; r < kFatFirstR + kFatCopies; ++r) {
    std::fill_n(sector(r), kSectorBytes, kFree);
    for (const std::int32_t c : kSystemClusters2D) {
      sector(r)[c] = kSystem;
    }
  }
  if (!edits.commit(reason)) return refused(reason);
  missing.push_back(
      "a start-up program (IPL) on C0 H0 R1 and the disk BASIC of a system "
      "disk: this disk does not start the computer");
  return {true, {}};
}

}  // namespace d88::fs
