// Writing the Hu-BASIC file system: files put and removed on 2D and 2HD
// disks, with exact sizes and the FAT split in halves on 2HD, and blank
// disks of both formatted. The directory, the FAT and the files' records
// are all a change touches; the boot entry in record 0 is left alone.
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
#include "fs/hu_layout.h"
#include "fs/reader_support.h"
#include "fs/writer_support.h"

namespace d88::fs {
namespace {

using hu::k2D;
using hu::k2HD;
using hu::kSizeCode;
using hu::Layout;
using hu::recordSector;

constexpr std::size_t kSectorBytes = 256;
// With records of 256 bytes a cluster holds 4,096 bytes, the smallest room a file can take.
constexpr std::int32_t kClusterRecords = 16;

// Directory entry, 32 bytes: attribute 0x00, name 0x01 (13), extension 0x0E
// (3), password 0x11, size 0x12 (2, little-endian), load address 0x14 (2),
// run address 0x16 (2), date and time 0x18 (5, BCD), start cluster
// 0x1D-0x1F.
constexpr std::size_t kEntryBytes = 32;
// 256 / 32 gives 8 entries a record; entry() and entries() both count by it.
constexpr std::size_t kEntriesPerRecord = kSectorBytes / kEntryBytes;
constexpr std::size_t kNameAt = 0x01;
constexpr std::size_t kNameBytes = 13;
constexpr std::size_t kExtensionAt = 0x0E;
constexpr std::size_t kExtensionBytes = 3;
constexpr std::size_t kPasswordAt = 0x11;
constexpr std::size_t kSizeAt = 0x12;
constexpr std::size_t kLoadAt = 0x14;
constexpr std::size_t kDateAt = 0x18;
constexpr std::size_t kDateBytes = 5;
constexpr std::size_t kStartAt = 0x1D;
constexpr std::uint8_t kNoPassword = 0x20;
constexpr std::int64_t kLargestFile = 0xFFFF;  // the size's 16 bits

// Attribute byte.
constexpr std::uint8_t kDeleted = 0x00;
// The directory is live up to the first entry with this attribute byte; what lies past it is not
// searched.
constexpr std::uint8_t kEnd = 0xFF;
constexpr std::uint8_t kBinary = 0x01;
constexpr std::uint8_t kBasic = 0x02;
constexpr std::uint8_t kAscii = 0x04;
constexpr std::uint8_t kHidden = 0x10;
constexpr std::uint8_t kReadOnly = 0x40;
constexpr std::uint8_t kDirectory = 0x80;
// Masks an attribute byte down to its kind: 0x12, a hidden BASIC file, gives 0x02.
constexpr std::uint8_t kKindBits = kBinary | kBasic | kAscii;

// FAT values: 0x00 free, 0x01-0x7F the next cluster (its low 7 bits on a
// split FAT, whose byte 0x80 + (c & 0x7F) holds the high bits), 0x80 + n -
// 1 the last cluster with n records used.
constexpr std::uint8_t kFree = 0x00;
// One less than 0x80, so that adding the count of records used gives the FAT value directly: 1
// record gives 0x80, a full cluster of 16 gives 0x8F.
constexpr std::uint8_t kLastBase = 0x7F;
constexpr std::uint8_t kLowBits = 0x7F;
constexpr std::int32_t kSplitClusters = 128;
constexpr std::size_t kHighHalf = 0x80;

// The boot entry: record 0, attribute 0x01, extension "Sys".
constexpr std::uint8_t kBootExtension[3] = {'S', 'y', 's'};

// A blank disk as d88fs formats it: every byte 0x00, a free FAT.
constexpr std::uint8_t kFormatFill = 0x00;

// The two readings of the start field the disks show. Below 256 they
// still differ: the cluster is byte 0x1E in one, 0x1D in the other.
enum class StartEncoding {
  // Cluster 300, or 0x012C, is stored as 00 2C 01. The enumerators' values 0 and 1 also index the
  // tally in Disk::open, so their order matters there.
  kHighFirst,      // 0x1D the high byte, 0x1E-0x1F little-endian
  // Cluster 300 is stored as 2C 01 00 in this one.
  kThreeBytesLow,  // 0x1D-0x1F little-endian
};

// Reads the same three bytes under either encoding. The bytes 00 05 00 give cluster 5 high byte
// first, but 0x0500, or 1280, low byte first; open() tells the encodings apart by such
// differences.
std::int32_t startOf(const std::uint8_t* entry, StartEncoding e) {
  const std::int32_t a = entry[kStartAt];
  const std::int32_t b = entry[kStartAt + 1];
  const std::int32_t c = entry[kStartAt + 2];
  return e == StartEncoding::kHighFirst ? (a << 16) | (c << 8) | b
                                        : a | (b << 8) | (c << 16);
}

// The inverse of startOf(): a cluster set with one encoding must be read with the same one, or the
// file's chain starts in the wrong place.
void setStart(std::uint8_t* entry, StartEncoding e, std::int32_t cluster) {
  const auto low = static_cast<std::uint8_t>(cluster & 0xFF);
  const auto middle = static_cast<std::uint8_t>((cluster >> 8) & 0xFF);
  const auto high = static_cast<std::uint8_t>((cluster >> 16) & 0xFF);
  if (e == StartEncoding::kHighFirst) {
    entry[kStartAt] = high;
    entry[kStartAt + 1] = low;
    entry[kStartAt + 2] = middle;
  } else {
    entry[kStartAt] = low;
    entry[kStartAt + 1] = middle;
    entry[kStartAt + 2] = high;
  }
}

// Packs two decimal digits into one byte, so 59 becomes 0x59. The value must lie in 0 to 99, as a
// larger one would spill out of the high digit; dateBytes() checks its ranges first.
std::uint8_t bcd(std::int32_t value) {
  return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

WriteOutcome refused(std::string reason) { return {false, std::move(reason)}; }

const NameRules kNames{"Hu-BASIC", kNameBytes, kExtensionBytes, false};

// Gathers a set of changes to one disk. open() must succeed first, since it fills the record
// pointers and the FAT copy the other methods index; then put() and remove() run as often as
// needed, and commit() ends the set. Directory entries and file data are changed right in the
// edited sectors, but the FAT only in fat_ until commit() copies it back. After a refusal the
// object is to be dropped without commit(), as put() may already have freed clusters.
class Disk {
 public:
  explicit Disk(WritableSectorDevice& device) : edits_(device) {}

  bool open(const FileSystem& fileSystem, std::string& reason);
  WriteOutcome put(const NewFile& file);
  WriteOutcome remove(std::string_view name);
  WriteOutcome commit();

 private:
  // Points into the edited record itself, so a write through it is a directory change. Entry 19 is
  // found in record 19 / 8 = 2 at byte 3 * 32 = 96. The index must be below entries().
  std::uint8_t* entry(std::size_t index) {
    return directory_[index / kEntriesPerRecord]->data() +
           (index % kEntriesPerRecord) * kEntryBytes;
  }
  std::size_t entries() const { return directory_.size() * kEntriesPerRecord; }
  std::string shown(std::size_t index) {
    const std::uint8_t* e = entry(index);
    return shownName(std::span(e + kNameAt, kNameBytes),
                     std::span(e + kExtensionAt, kExtensionBytes));
  }
  // The live entry shown as `name` before the end mark, or -1.
  std::int32_t find(std::string_view name);
  // Refuses a name that is the boot program's or a folder's.
  std::optional<WriteOutcome> untouchable(std::string_view name,
                                          std::int32_t index);

  // The FAT byte that holds the link's low bits or the last-cluster mark. On a split FAT cluster
  // 130 belongs to the second sector, so its byte is 256 + 2 = 258.
  std::uint8_t& low(std::int32_t c) {
    return layout_.splitFat ? fat_[sectorOf(c) + inSector(c)]
                            : fat_[static_cast<std::size_t>(c)];
  }
  // The partner of low(), 0x80 bytes further on in the same sector: for cluster 130 that is byte
  // 386. It is null where the FAT is not split, which callers must test for.
  std::uint8_t* high(std::int32_t c) {
    return layout_.splitFat ? &fat_[sectorOf(c) + kHighHalf + inSector(c)]
                            : nullptr;
  }
  static std::size_t inSector(std::int32_t c) {
    return static_cast<std::size_t>(c % kSplitClusters);
  }
  static std::size_t sectorOf(std::int32_t c) {
    return static_cast<std::size_t>(c / kSplitClusters) * kSectorBytes;
  }
  // Both halves must be zero on a split FAT. A link to cluster 256 has a low byte of 0 and a high
  // byte of 2, so the low byte alone would make a cluster in use look free.
  bool isFree(std::int32_t c) {
    return low(c) == kFree && (high(c) == nullptr || *high(c) == 0);
  }
  void setFree(std::int32_t c) { setValue(c, kFree, 0); }
  void setValue(std::int32_t c, std::uint8_t lowValue, std::uint8_t highValue) {
    low(c) = lowValue;
    // Without a split FAT there is no second byte, and highValue is dropped.
    if (std::uint8_t* h = high(c)) *h = highValue;
  }
  // On a split FAT the link is cut at bit 7, which leaves values above 0x7F in the low byte free
  // to mark a last cluster. Next cluster 300 is stored as low 0x2C and high 2, and chainOf() joins
  // them again as 2 * 128 + 44.
  void setNext(std::int32_t c, std::int32_t next) {
    if (layout_.splitFat) {
      setValue(c, static_cast<std::uint8_t>(next & kLowBits),
               static_cast<std::uint8_t>(next >> 7));
    } else {
      setValue(c, static_cast<std::uint8_t>(next), 0);
    }
  }
  // The clusters of the chain from `start`, which the reader found whole.
  std::vector<std::int32_t> chainOf(std::int32_t start);
  // True if every record of the cluster can be had for editing.
  bool usable(std::int32_t cluster);

  SectorEdits edits_;
  // A starting value only; open() replaces it with the layout the file system's name selects.
  Layout layout_ = k2D;
  // These pointers come from edits_ and are used for as long as the Disk lives, so they rely on
  // its sectors staying where they are while more are edited.
  std::vector<std::vector<std::uint8_t>*> directory_;
  std::vector<std::vector<std::uint8_t>*> fatRecords_;
  std::vector<std::uint8_t> fat_;  // the FAT records back to back
  // Equal to entries() when no mark is present, which means the directory has no unused entries
  // left past the live ones.
  std::size_t end_ = 0;            // the index of the end mark's entry
  StartEncoding encoding_ = StartEncoding::kHighFirst;
  std::string bootName_;  // empty: no boot entry
};

// Checks that the disk may be changed, then loads the FAT and the directory for editing and works
// out what put() and remove() need. On false, `reason` holds the refusal and the object must not
// be used further.
bool Disk::open(const FileSystem& fileSystem, std::string& reason) {
  if (fileSystem.kind != "hu") {
    reason = fileSystem.name + " is no Hu-BASIC file system";
    return false;
  }
  if (fileSystem.name == k2D.name) {
    layout_ = k2D;
  } else if (fileSystem.name == k2HD.name) {
    layout_ = k2HD;
  } else {
    reason = "d88fs knows no Hu-BASIC layout named " + fileSystem.name;
    return false;
  }
  // Later steps trust the chains as they are. Freeing a file's chain on a disk where two files
  // share a cluster would also free the other file's data, so a disk with any problem is turned
  // down whole.
  if (!fileSystem.problems.empty()) {
    reason = "the disk has problems (d88fs check lists them): " +
             fileSystem.problems.front();
    return false;
  }
  for (const FileEntry& file : fileSystem.files) {
    // Problems of deleted files do not count, since their entries are skipped by find() and their
    // chains are not followed.
    if (!file.deleted && !file.problems.empty()) {
      reason = "the disk has problems (d88fs check lists them): " + file.name +
               ": " + file.problems.front();
      return false;
    }
  }
  // The FAT has to be loaded before the start fields are weighed below, because isFree() looks
  // into fat_.
  for (std::int32_t i = 0; i < layout_.fatRecords; ++i) {
    const FileSector s = recordSector(layout_, layout_.fatRecord + i);
    std::vector<std::uint8_t>* data =
        edits_.edit(s.track, s.key, kSectorBytes, reason);
    if (data == nullptr) {
      reason = "the FAT cannot be written: " + reason;
      return false;
    }
    fatRecords_.push_back(data);
    fat_.insert(fat_.end(), data->begin(), data->begin() + kSectorBytes);
  }
  for (std::int32_t i = 0; i < layout_.directoryRecords; ++i) {
    const FileSector s = recordSector(layout_, layout_.directoryRecord + i);
    std::vector<std::uint8_t>* data =
        edits_.edit(s.track, s.key, kSectorBytes, reason);
    if (data == nullptr) {
      reason = "the directory cannot be written: " + reason;
      return false;
    }
    directory_.push_back(data);
  }
  end_ = entries();
  for (std::size_t i = 0; i < entries(); ++i) {
    if (entry(i)[0] == kEnd) {
      end_ = i;
      break;
    }
  }
  // The reading of the start field the disk's own files fit, as the
  // reader decides it; the files put follow it, so the disk keeps reading
  // one way.
  std::array<int, 2> fits{};
  // Each live entry is read both ways, and a reading scores when it names a cluster in the data
  // area that is in use. An entry may score for both, for one or for neither, so the totals over
  // all files decide.
  for (std::size_t i = 0; i < end_; ++i) {
    if (entry(i)[0] == kDeleted) continue;
    for (const StartEncoding e :
         {StartEncoding::kHighFirst, StartEncoding::kThreeBytesLow}) {
      const std::int32_t start = startOf(entry(i), e);
      if (start >= layout_.reserved && start < layout_.clusters &&
          !isFree(start)) {
        ++fits[static_cast<std::size_t>(e)];
      }
    }
  }
  // A tie goes to the high byte first, and so does a disk with no files, where both totals are 0.
  encoding_ = fits[1] > fits[0] ? StartEncoding::kThreeBytesLow
                                : StartEncoding::kHighFirst;
  const FileSector bootPlace = recordSector(layout_, 0);
  // A string of its own, because failing to get record 0 is no reason to refuse: bootName_ then
  // stays empty and open() still succeeds.
  std::string problem;
  if (const std::vector<std::uint8_t>* boot =
          edits_.edit(bootPlace.track, bootPlace.key, kEntryBytes, problem)) {
    const std::uint8_t* e = boot->data();
    if (e[0] == kBinary &&
        std::equal(std::begin(kBootExtension), std::end(kBootExtension),
                   e + kExtensionAt)) {
      bootName_ = shownName(std::span(e + kNameAt, kNameBytes),
                            std::span(e + kExtensionAt, kExtensionBytes));
    }
  }
  return true;
}

// Compares the whole displayed name exactly, case included, and returns the first match if there
// are several.
std::int32_t Disk::find(std::string_view name) {
  for (std::size_t i = 0; i < end_; ++i) {
    if (entry(i)[0] == kDeleted) continue;
    if (shown(i) == name) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::optional<WriteOutcome> Disk::untouchable(std::string_view name,
                                              std::int32_t index) {
  // Tested before the index, since the boot program is named in record 0 and find() searches only
  // the directory. It would otherwise pass for a name not in use.
  if (!bootName_.empty() && name == bootName_) {
    return refused(std::string(name) +
                   " is the boot program of record 0, which d88fs does not "
                   "change");
  }
  // A name not in the directory has no attribute to forbid anything; put() goes on to create it
  // and remove() reports it missing.
  if (index < 0) return std::nullopt;
  const std::uint8_t attribute = entry(static_cast<std::size_t>(index))[0];
  if ((attribute & kDirectory) != 0) {
    return refused(std::string(name) +
                   " is a folder, which d88fs does not change on Hu-BASIC "
                   "disks");
  }
  if ((attribute & kReadOnly) != 0) {
    return refused(std::string(name) + " is read-only (attribute " +
                   hexByte(attribute) + ")");
  }
  return std::nullopt;
}

std::vector<std::int32_t> Disk::chainOf(std::int32_t start) {
  std::vector<std::int32_t> chain;
  std::int32_t c = start;
  // The range check keeps a bad link from reaching outside the FAT or into the system's clusters,
  // and the limit on the length ends a chain that runs in a circle.
  while (c >= layout_.reserved && c < layout_.clusters &&
         chain.size() < static_cast<std::size_t>(layout_.clusters)) {
    chain.push_back(c);
    // The cluster is already in the list here, so the last one of a file is counted too. A value
    // above 0x7F is a count of records used and not a link to follow.
    if (isFree(c) || low(c) > kLowBits) break;
    c = layout_.splitFat ? (*high(c) << 7) | low(c) : low(c);
  }
  return chain;
}

// One record that cannot be edited rules out the whole cluster, because a FAT value counts records
// from the cluster's start and cannot leave out one in the middle.
bool Disk::usable(std::int32_t cluster) {
  std::string problem;
  for (std::int32_t i = 0; i < kClusterRecords; ++i) {
    const FileSector s = recordSector(layout_, cluster * kClusterRecords + i);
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
    if (word == "binary") {
      wordKind = kBinary;
    } else if (word == "basic") {
      wordKind = kBasic;
    } else if (word == "ascii" || word == "text") {
      wordKind = kAscii;
    } else if (word == "hidden") {
      flags |= kHidden;
    } else if (word == "read-only") {
      flags |= kReadOnly;
    } else {
      problem = "\"" + word +
                "\" is no Hu-BASIC attribute (binary, basic, ascii, hidden, "
                "read-only)";
      return std::nullopt;
    }
    // Naming the same kind twice is accepted, as \"ascii\" with \"text\" gives 0x04 both times;
    // \"basic\" with \"ascii\" is refused.
    if (wordKind) {
      if (kind && *kind != *wordKind) {
        problem =
            "a file is one of binary, basic and ascii, not two of them at "
            "once";
        return std::nullopt;
      }
      kind = wordKind;
    }
  }
  // With no kind named the file is binary: \"hidden\" alone gives 0x11, and an empty list gives
  // 0x01.
  return static_cast<std::uint8_t>(kind.value_or(kBinary) | flags);
}

// The entry's five date bytes: year (two digits), month, day, hour and
// minute, each BCD; zeros where the time is not known.
std::optional<std::array<std::uint8_t, kDateBytes>> dateBytes(
    const std::optional<FileTime>& time, std::string& problem) {
  std::array<std::uint8_t, kDateBytes> out{};
  if (!time) return out;
  const FileTime& t = *time;
  // These limits also keep every value passed to bcd() within two digits.
  if (t.year < 1900 || t.year > 2099 || t.month < 1 || t.month > 12 ||
      t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59) {
    problem = "its time cannot be recorded (years 1900 to 2099)";
    return std::nullopt;
  }
  // The century is not stored: 1987 becomes 0x87, and so would 2087.
  out = {bcd(t.year % 100), bcd(t.month), bcd(t.day), bcd(t.hour),
         bcd(t.minute)};
  return out;
}

// Adds a file or replaces the one of the same name. The name, attributes, time and size are
// checked before anything is changed; then come the directory slot, the clusters, the FAT links,
// the data and last the entry itself.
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
  const auto date = dateBytes(file.modified, problem);
  if (!date) return refused(file.name + ": " + problem);
  const auto size = static_cast<std::int64_t>(file.bytes.size());
  if (size == 0) {
    return refused(file.name +
                   ": an empty file: Hu-BASIC gives every file one record at "
                   "least, and d88fs would read back that record's bytes");
  }
  if (size > kLargestFile) {
    return refused(file.name + " is " + withCommas(size) +
                   " bytes: Hu-BASIC records a file's size in 16 bits, at "
                   "most 65,535");
  }
  // From here on `old` is the entry being replaced, or -1 for a new file.
  const std::int32_t old = find(file.name);
  if (auto no = untouchable(file.name, old)) return *no;
  std::array<std::uint8_t, 4> addresses{};  // load and run, kept on replace
  if (old >= 0) {
    const std::uint8_t* e = entry(static_cast<std::size_t>(old));
    // Copied out now because the entry is wiped before it is written anew. A new file keeps the
    // zeros.
    std::copy_n(e + kLoadAt, addresses.size(), addresses.begin());
    // A file replaced keeps its kind unless another is asked for.
    if (!attribute && (e[0] & kKindBits) != 0) {
      attribute = static_cast<std::uint8_t>(e[0] & kKindBits);
    }
  }
  // Neither the caller nor an old entry gave a kind, so the default of an empty list applies,
  // which is binary.
  if (!attribute) attribute = attributeOf({}, problem);

  // The directory slot: the file's own, or the first deleted one, or the
  // end mark's (the mark then moves one on, where there is room).
  std::int32_t slot = old;
  // Runs only for a new file, and stops at the first deleted entry, so freed slots are used up
  // before the directory grows.
  for (std::size_t i = 0; slot < 0 && i < end_; ++i) {
    if (entry(i)[0] == kDeleted) slot = static_cast<std::int32_t>(i);
  }
  if (slot < 0 && end_ < entries()) slot = static_cast<std::int32_t>(end_);
  if (slot < 0) {
    return refused("no room for " + file.name + ": the directory is full: " +
                   std::to_string(entries()) + " entries");
  }
  // Both divisions round up. For 5,000 bytes that is 5,255 / 256 = 20 records and 35 / 16 = 2
  // clusters; the largest size, 65,535, takes 256 records and 16 clusters.
  const std::int64_t records =
      (size + static_cast<std::int64_t>(kSectorBytes) - 1) /
      static_cast<std::int64_t>(kSectorBytes);
  const std::int64_t clustersNeeded =
      (records + kClusterRecords - 1) / kClusterRecords;
  constexpr std::int64_t kClusterBytes = kClusterRecords * kSectorBytes;

  // A refusal drops the whole change, so the model need not be restored.
  if (old >= 0) {
    // The old chain is freed before room is counted, so a file can be replaced on a full disk when
    // the new one fits in the old one's clusters. Its start is read from the entry while that is
    // still intact.
    for (const std::int32_t c :
         chainOf(startOf(entry(static_cast<std::size_t>(old)), encoding_))) {
      setFree(c);
    }
  }
  std::vector<std::int32_t> clusters;
  std::int64_t freeClusters = 0;
  for (std::int32_t c = layout_.reserved; c < layout_.clusters; ++c) {
    // Clusters with a record that cannot be edited are passed over and do not count as free room.
    if (!isFree(c) || !usable(c)) continue;
    ++freeClusters;
    // The lowest clusters are taken first. The loop still runs on after enough are found, so that
    // freeClusters is the full count.
    if (static_cast<std::int64_t>(clusters.size()) < clustersNeeded) {
      clusters.push_back(c);
    }
  }
  if (static_cast<std::int64_t>(clusters.size()) < clustersNeeded) {
    return refused("no room for " + file.name + ": it needs " +
                   withCommas(clustersNeeded * kClusterBytes) + " bytes, " +
                   withCommas(freeClusters * kClusterBytes) + " are free");
  }
  for (std::size_t k = 0; k < clusters.size(); ++k) {
    if (k + 1 < clusters.size()) {
      setNext(clusters[k], clusters[k + 1]);
    } else {
      // Records left for the last cluster, from 1 to 16. With 20 records in two clusters, k is 1
      // and 20 - 16 = 4 are used, so the FAT value is 0x7F + 4 = 0x83.
      const std::int64_t used =
          records - static_cast<std::int64_t>(k) * kClusterRecords;
      setValue(clusters[k], static_cast<std::uint8_t>(kLastBase + used), 0);
    }
  }
  for (std::int64_t r = 0; r < records; ++r) {
    // Record r of the file lies in the cluster r / 16 steps along the chain: record 19 is record 3
    // of the second cluster.
    const FileSector place = recordSector(
        layout_, clusters[static_cast<std::size_t>(r / kClusterRecords)] *
                         kClusterRecords +
                     static_cast<std::int32_t>(r % kClusterRecords));
    std::vector<std::uint8_t>* data =
        edits_.edit(place.track, place.key, kSectorBytes, problem);
    if (data == nullptr) return refused(problem);  // seen in usable()
    const auto from = static_cast<std::size_t>(r) * kSectorBytes;
    // A full record except perhaps at the end: a file of 5,000 bytes leaves 5,000 - 19 * 256 = 136
    // for its last record, and the other 120 are zeroed.
    const std::size_t take = std::min(kSectorBytes, file.bytes.size() - from);
    std::copy_n(file.bytes.begin() + static_cast<std::ptrdiff_t>(from), take,
                data->begin());
    // The last record past the size, which no reader reads, zeroed.
    std::fill(data->begin() + static_cast<std::ptrdiff_t>(take),
              data->begin() + kSectorBytes, std::uint8_t{0x00});
  }
  const auto at = static_cast<std::size_t>(slot);
  std::uint8_t* e = entry(at);
  // Clears what a deleted or replaced entry left behind, so that short names and unset fields hold
  // no old bytes before the new ones go in.
  std::fill_n(e, kEntryBytes, std::uint8_t{0x00});
  e[0] = *attribute;
  std::copy(name->name.begin(), name->name.end(), e + kNameAt);
  std::copy(name->extension.begin(), name->extension.end(), e + kExtensionAt);
  e[kPasswordAt] = kNoPassword;
  // Little-endian; the limit of 65,535 checked above makes the two bytes enough.
  e[kSizeAt] = static_cast<std::uint8_t>(size & 0xFF);
  e[kSizeAt + 1] = static_cast<std::uint8_t>(size >> 8);
  std::copy(addresses.begin(), addresses.end(), e + kLoadAt);
  std::copy(date->begin(), date->end(), e + kDateAt);
  setStart(e, encoding_, clusters.front());
  // The new entry has overwritten the end mark, so the next entry must become the mark, or
  // whatever follows would be read as live files. If the slot was the very last one, no mark is
  // written and end_ equals entries(), the same state open() finds on a full directory.
  if (at == end_) {
    ++end_;
    if (end_ < entries()) entry(end_)[0] = kEnd;
  }
  return {true, {}};
}

WriteOutcome Disk::remove(std::string_view name) {
  const std::int32_t index = find(name);
  // Comes before the test for a missing name so that the boot program gets its own refusal and not
  // \"no file named\".
  if (auto no = untouchable(name, index)) return *no;
  if (index < 0) {
    return refused("no file named \"" + std::string(name) + "\" on the disk");
  }
  std::uint8_t* e = entry(static_cast<std::size_t>(index));
  // Gives the clusters back in the FAT; the bytes of the file's records are left as they are.
  for (const std::int32_t c : chainOf(startOf(e, encoding_))) setFree(c);
  // Only the attribute byte changes, and the end mark stays put. put() can take the slot for a
  // later file.
  e[0] = kDeleted;
  return {true, {}};
}

WriteOutcome Disk::commit() {
  // Record i gets back the 256 bytes from i * 256, the order in which open() joined them. Until
  // this copy, no FAT change has reached the edited sectors.
  for (std::size_t i = 0; i < fatRecords_.size(); ++i) {
    std::copy_n(fat_.begin() + static_cast<std::ptrdiff_t>(i * kSectorBytes),
                kSectorBytes, fatRecords_[i]->begin());
  }
  std::string problem;
  if (!edits_.commit(problem)) return refused(problem);
  return {true, {}};
}

const Layout* layoutOf(std::string_view media, std::string& reason) {
  if (media == "2d") return &k2D;
  if (media == "2hd") return &k2HD;
  reason = "Hu-BASIC has no \"" + std::string(media) +
           "\" disk d88fs formats (2d and 2hd)";
  return nullptr;
}

}  // namespace

WriteOutcome putHu(WritableSectorDevice& device, const FileSystem& fileSystem,
                   std::span<const NewFile> files) {
  Disk disk(device);
  std::string reason;
  if (!disk.open(fileSystem, reason)) return refused(reason);
  // All files go through one Disk, so each sees the clusters and slots the earlier ones took, and
  // a name given twice ends up with the later contents. The first refusal returns without a
  // commit.
  for (const NewFile& file : files) {
    WriteOutcome step = disk.put(file);
    if (!step.ok) return step;
  }
  return disk.commit();
}

WriteOutcome removeHu(WritableSectorDevice& device,
                      const FileSystem& fileSystem,
                      std::span<const std::string> names) {
  Disk disk(device);
  std::string reason;
  if (!disk.open(fileSystem, reason)) return refused(reason);
  std::set<std::string> done;
  for (const std::string& name : names) {
    // Without this the second mention would find the entry already deleted, and its refusal would
    // drop the other removals as well.
    if (!done.insert(name).second) continue;  // named twice: removed once
    WriteOutcome step = disk.remove(name);
    if (!step.ok) return step;
  }
  return disk.commit();
}

// Gives the geometry and the fill byte for a blank disk of this medium; formatHu() then writes the
// FAT and the directory. An unknown medium gives nullopt with `reason` set.
std::optional<DiskShape> huShape(std::string_view media, std::string& reason) {
  const Layout* layout = layoutOf(media, reason);
  if (layout == nullptr) return std::nullopt;
  return DiskShape{layout->media, layout->cylinders, layout->sectorsPerTrack,
                   kSizeCode, kFormatFill};
}

// Writes an empty FAT and directory onto a disk whose sectors already exist. It edits no other
// records, and `missing` is added to only once the commit has succeeded.
WriteOutcome formatHu(WritableSectorDevice& device, std::string_view media,
                      std::string_view label,
                      std::vector<std::string>& missing) {
  std::string reason;
  const Layout* layout = layoutOf(media, reason);
  if (layout == nullptr) return refused(reason);
  if (!label.empty()) return refused("Hu-BASIC disks have no label");
  SectorEdits edits(device);
  std::vector<std::vector<std::uint8_t>*> fat;
  std::vector<std::vector<std::uint8_t>*> directory;
  // All FAT and directory records are fetched before any is filled, so a missing sector is
  // reported before the change begins.
  for (std::int32_t i = 0; i < layout->fatRecords; ++i) {
    const FileSector s = recordSector(*layout, layout->fatRecord + i);
    fat.push_back(edits.edit(s.track, s.key, kSectorBytes, reason));
    if (fat.back() == nullptr)
      return refused("the FAT cannot be written: " + reason);
  }
  for (std::int32_t i = 0; i < layout->directoryRecords; ++i) {
    const FileSector s = recordSector(*layout, layout->directoryRecord + i);
    directory.push_back(edits.edit(s.track, s.key, kSectorBytes, reason));
    if (directory.back() == nullptr) {
      return refused("the directory cannot be written: " + reason);
    }
  }
  for (std::vector<std::uint8_t>* record : fat) {
    std::fill_n(record->begin(), kSectorBytes, kFree);
  }
  // The system's clusters, which hold the boot record, the FAT and the
  // directory, marked as one chain of whole clusters.
  for (std::int32_t c = 0; c < layout->reserved; ++c) {
    const bool last = c + 1 == layout->reserved;
    (*fat[0])[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>(last ? kLastBase + kClusterRecords : c + 1);
  }
  // An empty directory: its first entry the end mark, the rest as it.
  for (std::vector<std::uint8_t>* record : directory) {
    std::fill_n(record->begin(), kSectorBytes, kEnd);
  }
  if (!edits.commit(reason)) return refused(reason);
  missing.push_back(
      "the boot entry in record 0 and the boot program it names: this disk "
      "does not start the computer");
  return {true, {}};
}

}  // namespace d88::fs
