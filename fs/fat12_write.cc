// Writing MS-DOS FAT12 disks: files put (added or replaced), removed,
// folders made, and blank disks formatted. Every change is made first on
// the disk's sectors held in memory; the device is written only once all
// of them are known to fit, so a refusal leaves it as it was.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fat12_layout.h"
#include "fs/file_writer.h"
#include "fs/shown_text.h"

namespace d88::fs {
namespace {

using namespace fat12;  // NOLINT: the format's own names

// Extended BPB of the boot sector, after the BPB:
//   0x24  1  drive number      0x26  1  signature 0x29
//   0x27  4  serial number     0x2B  11 volume label
//   0x36  8  file system name  0x1FE 2  0x55 0xAA
constexpr int kOemOffset = 0x03;
constexpr int kDriveOffset = 0x24;
constexpr int kSignatureOffset = 0x26;
constexpr int kLabelOffset = 0x2B;
constexpr int kSystemNameOffset = 0x36;
constexpr int kBootSignatureOffset = 0x1FE;
constexpr std::uint8_t kExtendedSignature = 0x29;
// A long-name entry's byte 0x0D: the checksum of the name it belongs to.
constexpr int kLongNameChecksumOffset = 0x0D;
constexpr std::uint16_t kEndOfChain = 0xFFF;
constexpr std::size_t kNameBytes = kNameSize + kExtensionSize;
// The DOS date of 1980-01-01: year 0, month 1, day 1.
constexpr std::uint16_t kFirstDate = (1 << 5) | 1;

WriteOutcome refused(std::string reason) { return {false, std::move(reason)}; }

// 40960 as "40,960".
std::string grouped(std::int64_t value) {
  std::string digits = std::to_string(value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0;
       at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

// A name as given, in quotes, its control bytes escaped.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (const char ch : name) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x" + hexByte(b).substr(2);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

void putLe16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void putLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  putLe16(b, at, v & 0xFFFF);
  putLe16(b, at + 2, v >> 16);
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

// The characters an MS-DOS name cannot hold besides control bytes, space
// and the dot that parts name from extension.
constexpr std::string_view kRefusedCharacters = "\"*+,/:;<=>?[\\]|";
// Names MS-DOS gives its devices: a file of such a name (any extension)
// cannot be opened.
constexpr std::array<std::string_view, 12> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1",
    "COM2", "COM3", "COM4", "LPT1", "LPT2",   "LPT3"};

// The rule a character of a name or label breaks, if any.
std::optional<std::string> characterProblem(char ch, bool spaceAllowed) {
  const auto b = static_cast<std::uint8_t>(ch);
  if (b >= 0x80) {
    return "holds a character beyond ASCII (d88fs writes MS-DOS names in "
           "ASCII only)";
  }
  if (b < 0x20 || b == 0x7F) return "holds a control character";
  if (ch >= 'a' && ch <= 'z') {
    return "holds lower-case letters, which MS-DOS names do not";
  }
  if (ch == ' ' && !spaceAllowed) {
    return "holds a space, which MS-DOS names cannot";
  }
  if (kRefusedCharacters.find(ch) != std::string_view::npos) {
    return std::string("holds '") + ch + "', which MS-DOS names cannot";
  }
  return std::nullopt;
}

// The 11 name bytes of an 8.3 name, or the rule it breaks.
std::optional<std::string> nameBytes(std::string_view name,
                                     std::array<std::uint8_t, 11>& out) {
  const std::string q = quoted(name);
  if (name.empty()) return "a name is empty";
  for (const char ch : name) {
    if (ch == '.') continue;
    if (auto problem = characterProblem(ch, false)) return q + " " + *problem;
  }
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (dot != std::string_view::npos &&
      ext.find('.') != std::string_view::npos) {
    return q + " holds more than one dot (MS-DOS names are 8.3)";
  }
  if (base.empty()) return q + " has nothing before its dot";
  if (dot != std::string_view::npos && ext.empty()) {
    return q + " ends in a dot (a name without an extension has none)";
  }
  if (base.size() > kNameSize) {
    return q +
           " has more than 8 characters before its extension (MS-DOS "
           "names are 8.3)";
  }
  if (ext.size() > kExtensionSize) {
    return q +
           " has an extension of more than 3 characters (MS-DOS names "
           "are 8.3)";
  }
  if (std::find(kDeviceNames.begin(), kDeviceNames.end(), base) !=
      kDeviceNames.end()) {
    return q + " is the name of the MS-DOS device " + std::string(base);
  }
  out.fill(' ');
  std::copy(base.begin(), base.end(), out.begin());
  std::copy(ext.begin(), ext.end(), out.begin() + kNameSize);
  return std::nullopt;
}

// The entry's name as the reader shows it.
std::string shownLeaf(std::span<const std::uint8_t> entry) {
  std::array<std::uint8_t, kNameSize> base{};
  std::copy(entry.begin(), entry.begin() + kNameSize, base.begin());
  if (base[0] == kStandsForE5) base[0] = kDeletedMark;
  std::string leaf = shownName(base);
  const std::string ext = shownName(entry.subspan(kNameSize, kExtensionSize));
  if (!ext.empty()) leaf += "." + ext;
  return leaf;
}

// The attribute byte the words name; empty: archive, as MS-DOS gives every
// file it writes.
std::optional<std::string> attributeByte(std::string_view words,
                                         std::uint8_t& out) {
  out = 0;
  if (words.empty()) {
    out = kArchive;
    return std::nullopt;
  }
  struct Word {
    std::string_view word;
    std::uint8_t bit;
  };
  constexpr Word kWords[] = {{"read-only", kReadOnly},
                             {"hidden", kHidden},
                             {"system", kSystem},
                             {"archive", kArchive}};
  while (true) {
    const auto comma = words.find(',');
    std::string_view word = words.substr(0, comma);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    const auto known =
        std::find_if(std::begin(kWords), std::end(kWords),
                     [&](const Word& w) { return w.word == word; });
    if (known == std::end(kWords)) {
      return "FAT12 has no attribute " + quoted(word) +
             " (read-only, hidden, system, archive)";
    }
    out |= known->bit;
    if (comma == std::string_view::npos) break;
    words.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

// MS-DOS's time and date words of `t`. A time before 1980 or after 2107,
// which the date word cannot hold, is recorded as its first or last second;
// seconds are kept in 2-second units, as MS-DOS keeps them.
std::optional<std::string> dosTime(const std::optional<FileTime>& given,
                                   std::uint16_t& time, std::uint16_t& date) {
  FileTime t = given.value_or(FileTime{});
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 ||
      t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
      t.second > 60) {
    return "the time " + std::to_string(t.year) + "-" +
           std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
           std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
           std::to_string(t.second) + " is no time of day";
  }
  if (t.year < 1980) t = FileTime{};
  if (t.year > 2107) t = {2107, 12, 31, 23, 59, 58};
  time = static_cast<std::uint16_t>(t.hour << 11 | t.minute << 5 |
                                    std::min(t.second, 59) / 2);
  date =
      static_cast<std::uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
  return std::nullopt;
}

// A folder: the root (first cluster 0) or a subfolder's chain.
struct Folder {
  std::int32_t firstCluster = 0;
  std::string name;  // as shown; empty for the root
};

// One entry's place: logical sector and byte offset in it.
struct Slot {
  std::int32_t lsn = 0;
  std::size_t at = 0;
};

// A FAT12 disk being changed: its sectors read once, changed in memory,
// and written when every change of the run is known to fit.
class Volume {
 public:
  Volume(WritableSectorDevice& device, const Layout& layout)
      : device_(device), l_(layout) {
    cache_.resize(static_cast<std::size_t>(l_.totalSectors));
  }

  // Reads the FAT (every copy, all of which are written); the reason it
  // cannot be written, if it cannot.
  std::optional<std::string> loadFat() {
    const auto bytes = static_cast<std::size_t>(l_.sectorBytes);
    fat_.assign(static_cast<std::size_t>(l_.fatSectors) * bytes, 0);
    for (std::int32_t copy = 0; copy < l_.fatCount; ++copy) {
      for (std::int32_t s = 0; s < l_.fatSectors; ++s) {
        std::string problem;
        const std::int32_t lsn = l_.reserved + copy * l_.fatSectors + s;
        std::vector<std::uint8_t>* data = sector(lsn, problem);
        if (data == nullptr)
          return "FAT copy " + std::to_string(copy + 1) + ": " + problem;
        if (copy == 0) {
          std::copy(
              data->begin(), data->begin() + l_.sectorBytes,
              fat_.begin() + static_cast<std::ptrdiff_t>(s) * l_.sectorBytes);
        }
      }
    }
    return std::nullopt;
  }

  // The record data of logical sector `lsn` (at least a sector's bytes),
  // read once; nullptr with `problem` saying why it cannot be written.
  std::vector<std::uint8_t>* sector(std::int32_t lsn, std::string& problem) {
    if (lsn < 0 || lsn >= l_.totalSectors) {
      problem = "logical sector " + std::to_string(lsn) + " is not on the disk";
      return nullptr;
    }
    Cached& cached = cache_[static_cast<std::size_t>(lsn)];
    if (cached.loaded) return &cached.data;
    const Logical at = place(l_, lsn);
    SectorRead got = device_.read(at.track, at.key);
    problem = unwritable(got, at.key);
    if (!problem.empty()) return nullptr;
    cached.loaded = true;
    cached.data = std::move(got.data);
    return &cached.data;
  }
  // Marks a sector got from sector() as changed.
  void changed(std::int32_t lsn) {
    Cached& cached = cache_[static_cast<std::size_t>(lsn)];
    if (!cached.dirty) dirty_.push_back(lsn);
    cached.dirty = true;
  }

  std::uint16_t entry(std::int32_t n) const {
    const auto at = static_cast<std::size_t>(n) * 3 / 2;
    const std::uint32_t word = le16(fat_, at);
    return static_cast<std::uint16_t>((n % 2 == 0 ? word : word >> 4) & 0xFFF);
  }
  void setEntry(std::int32_t n, std::uint16_t value) {
    const auto at = static_cast<std::size_t>(n) * 3 / 2;
    std::uint32_t word = le16(fat_, at);
    if (n % 2 == 0) {
      word = (word & 0xF000) | value;
    } else {
      word = (word & 0x000F) | std::uint32_t{value} << 4;
    }
    putLe16(fat_, at, word);
    fatChanged_ = true;
    if (value == kFree) noneFreeBelow_ = std::min(noneFreeBelow_, n);
  }

  std::int32_t freeClusters() const {
    std::int32_t free = 0;
    for (std::int32_t c = kFirstCluster; c <= l_.maxCluster(); ++c) {
      if (entry(c) == kFree) ++free;
    }
    return free;
  }

  bool onDisk(std::uint32_t c) const {
    return c >= kFirstCluster &&
           c <= static_cast<std::uint32_t>(l_.maxCluster());
  }

  // The clusters of the chain from `first`, as far as it goes on the disk
  // without looping (a disk the reader found sound ends every chain).
  std::vector<std::int32_t> chain(std::uint32_t first) const {
    std::vector<std::int32_t> clusters;
    std::uint32_t c = first;
    while (onDisk(c) &&
           clusters.size() < static_cast<std::size_t>(l_.clusterCount)) {
      clusters.push_back(static_cast<std::int32_t>(c));
      const std::uint16_t next = entry(static_cast<std::int32_t>(c));
      if (next == kFree || next == kBad || next >= kEndOfChainFrom) break;
      c = next;
    }
    return clusters;
  }

  void freeChain(std::uint32_t first) {
    for (const std::int32_t c : chain(first)) setEntry(c, kFree);
  }

  // Takes `count` free clusters, lowest first, chained in that order and
  // ended; empty when fewer are free (then nothing is taken).
  std::optional<std::vector<std::int32_t>> allocate(std::int64_t count) {
    std::vector<std::int32_t> taken;
    for (std::int32_t c = noneFreeBelow_;
         c <= l_.maxCluster() &&
         static_cast<std::int64_t>(taken.size()) < count;
         ++c) {
      if (entry(c) == kFree) taken.push_back(c);
    }
    if (static_cast<std::int64_t>(taken.size()) < count) return std::nullopt;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      setEntry(taken[i], i + 1 < taken.size()
                             ? static_cast<std::uint16_t>(taken[i + 1])
                             : kEndOfChain);
    }
    if (!taken.empty()) noneFreeBelow_ = taken.back() + 1;
    return taken;
  }

  std::int32_t clusterLsn(std::int32_t c) const {
    return l_.dataStart + (c - kFirstCluster) * l_.clusterSectors;
  }

  // Writes `bytes` into the clusters from their first sector on, the rest
  // of the last sector written zeroed; sectors past the bytes are left.
  std::optional<std::string> fill(const std::vector<std::int32_t>& clusters,
                                  std::span<const std::uint8_t> bytes) {
    const auto sectorBytes = static_cast<std::size_t>(l_.sectorBytes);
    std::size_t done = 0;
    for (const std::int32_t c : clusters) {
      for (std::int32_t s = 0; s < l_.clusterSectors && done < bytes.size();
           ++s) {
        std::string problem;
        const std::int32_t lsn = clusterLsn(c) + s;
        std::vector<std::uint8_t>* data = sector(lsn, problem);
        if (data == nullptr) return problem;
        const std::size_t n = std::min(sectorBytes, bytes.size() - done);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(done),
                  bytes.begin() + static_cast<std::ptrdiff_t>(done + n),
                  data->begin());
        std::fill(data->begin() + static_cast<std::ptrdiff_t>(n),
                  data->begin() + l_.sectorBytes, 0);
        changed(lsn);
        done += n;
      }
    }
    return std::nullopt;
  }

  // Zeroes every sector of cluster `c`.
  std::optional<std::string> zero(std::int32_t c) {
    for (std::int32_t s = 0; s < l_.clusterSectors; ++s) {
      std::string problem;
      std::vector<std::uint8_t>* data = sector(clusterLsn(c) + s, problem);
      if (data == nullptr) return problem;
      std::fill(data->begin(), data->begin() + l_.sectorBytes, 0);
      changed(clusterLsn(c) + s);
    }
    return std::nullopt;
  }

  // The logical sectors of a folder.
  std::vector<std::int32_t> folderSectors(const Folder& folder) const {
    std::vector<std::int32_t> sectors;
    if (folder.firstCluster == 0) {
      for (std::int32_t s = 0; s < l_.rootSectors; ++s) {
        sectors.push_back(l_.rootStart + s);
      }
      return sectors;
    }
    for (const std::int32_t c :
         chain(static_cast<std::uint32_t>(folder.firstCluster))) {
      for (std::int32_t s = 0; s < l_.clusterSectors; ++s) {
        sectors.push_back(clusterLsn(c) + s);
      }
    }
    return sectors;
  }

  // The 32 bytes of the entry at `slot`.
  std::span<std::uint8_t> at(const Slot& slot) {
    std::string problem;
    std::vector<std::uint8_t>* data = sector(slot.lsn, problem);
    return std::span<std::uint8_t>(*data).subspan(slot.at, kEntrySize);
  }

  // Walks a folder's entries up to its end mark; `visit` is given each
  // slot and its bytes, and stops the walk by returning true. The reason a
  // sector of it cannot be read, if one cannot.
  template <typename Visit>
  std::optional<std::string> walk(const Folder& folder, Visit visit) {
    const auto perSector =
        static_cast<std::size_t>(l_.sectorBytes) / kEntrySize;
    for (const std::int32_t lsn : folderSectors(folder)) {
      std::string problem;
      std::vector<std::uint8_t>* data = sector(lsn, problem);
      if (data == nullptr) return problem;
      const std::span<std::uint8_t> bytes(*data);
      for (std::size_t e = 0; e < perSector; ++e) {
        const Slot slot{lsn, e * kEntrySize};
        if (visit(slot, bytes.subspan(slot.at, kEntrySize))) {
          return std::nullopt;
        }
      }
    }
    return std::nullopt;
  }

  // The live file or folder of shown name `leaf` in `folder`.
  std::optional<Slot> find(const Folder& folder, std::string_view leaf,
                           std::string& problem) {
    std::optional<Slot> found;
    const auto unreadable = walk(folder, [&](const Slot& slot, auto entry) {
      if (entry[0] == kEndOfFolder) return true;
      if (entry[0] == kDeletedMark || isDots(entry)) return false;
      const std::uint8_t a = entry[kAttributeOffset];
      if ((a & kLongNamePart) == kLongNamePart) return false;
      if ((a & kVolumeLabel) != 0 && (a & kFolder) == 0) return false;
      if (shownLeaf(entry) != leaf) return false;
      found = slot;
      return true;
    });
    if (unreadable) problem = *unreadable;
    return found;
  }

  // The long-name entries a system that keeps long names wrote just before
  // the entry at `target` for it (their checksum that of its name).
  std::vector<Slot> longNameParts(const Folder& folder, const Slot& target) {
    std::vector<Slot> run;
    std::vector<Slot> parts;
    walk(folder, [&](const Slot& slot, auto entry) {
      if (slot.lsn == target.lsn && slot.at == target.at) {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < kNameBytes; ++i) {
          sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) +
                                          entry[i]);
        }
        for (const Slot& part : run) {
          if (at(part)[kLongNameChecksumOffset] != sum) return true;
        }
        parts = run;
        return true;
      }
      if (entry[0] != kDeletedMark &&
          (entry[kAttributeOffset] & kLongNamePart) == kLongNamePart) {
        run.push_back(slot);
      } else {
        run.clear();
      }
      return entry[0] == kEndOfFolder;
    });
    return parts;
  }

  // A free entry of `folder`: the first deleted one, else the end mark; a
  // subfolder grows by a zeroed cluster when it has neither. nullopt with
  // `problem` when none can be had.
  std::optional<Slot> freeSlot(const Folder& folder, std::string& problem) {
    std::optional<Slot> found;
    bool end = false;
    if (auto unreadable = walk(folder, [&](const Slot& slot, auto entry) {
          if (entry[0] != kDeletedMark && entry[0] != kEndOfFolder) {
            return false;
          }
          found = slot;
          end = entry[0] == kEndOfFolder;
          return true;
        })) {
      problem = *unreadable;
      return std::nullopt;
    }
    if (found) {
      if (end) keepEnded(folder, *found);
      return found;
    }
    if (folder.firstCluster == 0) {
      problem = "the root folder is full: " + std::to_string(l_.rootEntries) +
                " entries";
      return std::nullopt;
    }
    const std::vector<std::int32_t> clusters =
        chain(static_cast<std::uint32_t>(folder.firstCluster));
    if (clusters.empty()) {
      problem = "folder " + folder.name + " has no cluster on the disk";
      return std::nullopt;
    }
    const auto more = allocate(1);
    if (!more) {
      problem = "folder " + folder.name +
                " is full and no cluster is free for it to grow";
      grewShort_ = true;
      return std::nullopt;
    }
    setEntry(clusters.back(), static_cast<std::uint16_t>((*more)[0]));
    if (auto p = zero((*more)[0])) {
      problem = *p;
      return std::nullopt;
    }
    ++grown_;
    return Slot{clusterLsn((*more)[0]), 0};
  }

  // Folder clusters added so far, and whether one was wanted and not free.
  std::int32_t grown() const { return grown_; }
  bool grewShort() const { return grewShort_; }

  // Writes the FAT, alike in every copy, and every changed sector. False
  // with `problem` where the device refuses a write.
  bool commit(std::string& problem) {
    if (fatChanged_) {
      for (std::int32_t copy = 0; copy < l_.fatCount; ++copy) {
        for (std::int32_t s = 0; s < l_.fatSectors; ++s) {
          const std::int32_t lsn = l_.reserved + copy * l_.fatSectors + s;
          std::vector<std::uint8_t>* data = sector(lsn, problem);
          if (data == nullptr) return false;
          const auto from = static_cast<std::ptrdiff_t>(s) * l_.sectorBytes;
          std::copy(fat_.begin() + from, fat_.begin() + from + l_.sectorBytes,
                    data->begin());
          changed(lsn);
        }
      }
    }
    std::sort(dirty_.begin(), dirty_.end());
    for (const std::int32_t lsn : dirty_) {
      const Logical where = place(l_, lsn);
      if (!device_.write(where.track, where.key,
                         cache_[static_cast<std::size_t>(lsn)].data)) {
        problem = "the disk did not take " + sectorName(where.key);
        return false;
      }
    }
    return true;
  }

 private:
  struct Cached {
    bool loaded = false;
    bool dirty = false;
    std::vector<std::uint8_t> data;
  };

  // Why a sector read so cannot be written, or nothing. The sector's name
  // is made only for a reason.
  std::string unwritable(const SectorRead& got, const SectorKey& key) const {
    const bool whole =
        got.data.size() >= static_cast<std::size_t>(l_.sectorBytes);
    if (got.failure.empty() && got.found && whole && got.status == 0 &&
        !got.deleted) {
      return "";
    }
    const std::string where = sectorName(key);
    if (!got.failure.empty())
      return "cannot read " + where + ": " + got.failure;
    if (!got.found) return where + " is missing";
    if (got.data.size() < static_cast<std::size_t>(l_.sectorBytes)) {
      return where + " holds " + std::to_string(got.data.size()) +
             " bytes, not " + std::to_string(l_.sectorBytes);
    }
    if (got.status != 0) {
      return where + " carries error status " + hexByte(got.status);
    }
    if (got.deleted) return where + " carries a deleted-data mark";
    return "";
  }

  static bool isDots(std::span<const std::uint8_t> entry) {
    return entry[0] == '.' &&
           std::all_of(entry.begin() + 1, entry.begin() + kNameBytes,
                       [](std::uint8_t b) { return b == ' ' || b == '.'; });
  }

  // The end mark taken by a new entry moves to the next entry, so that what
  // lies past it stays past the end.
  void keepEnded(const Folder& folder, const Slot& taken) {
    bool next = false;
    walk(folder, [&](const Slot& slot, auto entry) {
      if (next) {
        if (entry[0] != kEndOfFolder) {
          entry[0] = kEndOfFolder;
          changed(slot.lsn);
        }
        return true;
      }
      next = slot.lsn == taken.lsn && slot.at == taken.at;
      return false;
    });
  }

  WritableSectorDevice& device_;
  const Layout& l_;
  std::vector<std::uint8_t> fat_;
  bool fatChanged_ = false;
  // Every cluster below this one is taken: a search for free ones starts
  // here, and freeing one lower moves it down.
  std::int32_t noneFreeBelow_ = kFirstCluster;
  std::vector<Cached> cache_;
  std::vector<std::int32_t> dirty_;
  std::int32_t grown_ = 0;
  bool grewShort_ = false;
};

// Fills in an entry's 32 bytes.
void writeEntry(std::span<std::uint8_t> entry,
                std::span<const std::uint8_t> name11, std::uint8_t attributes,
                std::uint16_t time, std::uint16_t date, std::int32_t first,
                std::uint32_t size) {
  std::fill(entry.begin(), entry.end(), 0);
  std::copy(name11.begin(), name11.end(), entry.begin());
  entry[kAttributeOffset] = attributes;
  putLe16(entry, kTimeOffset, time);
  putLe16(entry, kDateOffset, date);
  putLe16(entry, kFirstClusterOffset, static_cast<std::uint32_t>(first));
  putLe32(entry, kSizeOffset, size);
}

// A name split at its last '/': the folders and the leaf.
struct Path {
  std::vector<std::string> folders;
  std::string leaf;
};
std::optional<std::string> splitPath(std::string_view name, Path& path) {
  path = {};
  std::string_view rest = name;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
      path.leaf = std::string(part);
      break;
    }
    if (part.empty()) return quoted(name) + " holds an empty folder name";
    path.folders.emplace_back(part);
    rest.remove_prefix(slash + 1);
  }
  if (path.leaf.empty() && !path.folders.empty()) {
    return quoted(name) + " ends in '/'";
  }
  return std::nullopt;
}

// What the writers share: the disk's layout, read as the reader reads it,
// and the folders a name's path goes through.
class Fat12Writer {
 public:
  Fat12Writer(WritableSectorDevice& device, const Layout& layout)
      : volume_(device, layout) {}

  Volume& volume() { return volume_; }

  // The folder the path's folders lead to, or why there is none.
  std::optional<Folder> folderOf(const Path& path, std::string& problem) {
    Folder folder;
    std::string shown;
    for (const std::string& part : path.folders) {
      shown += (shown.empty() ? "" : "/") + part;
      const auto slot = volume_.find(folder, part, problem);
      if (!problem.empty()) return std::nullopt;
      if (!slot) {
        problem = "there is no folder " + shown + " on the disk";
        return std::nullopt;
      }
      const auto entry = volume_.at(*slot);
      if ((entry[kAttributeOffset] & kFolder) == 0) {
        problem = shown + " is a file, not a folder";
        return std::nullopt;
      }
      const std::uint32_t first = le16(entry, kFirstClusterOffset);
      if (!volume_.onDisk(first)) {
        problem = "folder " + shown + " has no cluster on the disk";
        return std::nullopt;
      }
      folder.firstCluster = static_cast<std::int32_t>(first);
      folder.name = shown;
    }
    return folder;
  }

 private:
  Volume volume_;
};

// The disk's layout for writing, or why it cannot be written.
std::optional<Layout> writableLayout(WritableSectorDevice& device,
                                     const FileSystem& fs,
                                     std::string& problem) {
  const auto damaged = std::find_if(
      fs.files.begin(), fs.files.end(),
      [](const FileEntry& f) { return !f.deleted && !f.problems.empty(); });
  if (!fs.problems.empty() || damaged != fs.files.end()) {
    problem = "the disk has problems (see d88fs check): " +
              (fs.problems.empty() ? damaged->name + ": " + damaged->problems[0]
                                   : fs.problems[0]);
    return std::nullopt;
  }
  FoundLayout found = findLayout(device);
  if (!found.found) {
    problem = "not an MS-DOS FAT12 disk: " + found.reason;
    return std::nullopt;
  }
  return found.layout;
}

struct MediumFormat {
  std::string_view media;
  std::size_t geometry;  // in kGeometries
  std::uint8_t d88Media;
};
// "2dd" is the 720 KB disk of 9 sectors a track, the one MS-DOS formats
// on a 2DD drive of both kinds of machine.
constexpr MediumFormat kMedia[] = {
    {"2hd", 0, 0x20}, {"2hc", 1, 0x20}, {"2dd", 3, 0x10}, {"1.44m", 4, 0x20}};
// What the sectors of a freshly formatted disk hold where FORMAT writes
// nothing.
constexpr std::uint8_t kFormatFill = 0xE5;

const MediumFormat* mediumOf(std::string_view media, std::string& reason) {
  for (const MediumFormat& m : kMedia) {
    if (m.media == media) return &m;
  }
  if (media == "2d") {
    reason =
        "MS-DOS FAT12 is not written on 2D disks (2DD, 2HD, 2HC and "
        "1.44 MB are)";
  } else {
    reason = "no medium " + quoted(media) + " (2dd, 2hd, 2hc, 1.44m)";
  }
  return nullptr;
}

}  // namespace

WriteOutcome putFat12(WritableSectorDevice& device, const FileSystem& fs,
                      std::span<const NewFile> files) {
  std::string problem;
  const std::optional<Layout> layout = writableLayout(device, fs, problem);
  if (!layout) return refused(problem);
  Fat12Writer writer(device, *layout);
  Volume& v = writer.volume();
  if (auto p = v.loadFat()) return refused(*p);
  const std::int64_t clusterBytes = layout->clusterBytes();
  const std::int32_t freeAtStart = v.freeClusters();
  std::int64_t batchBytes = 0, batchClusters = 0;
  for (const NewFile& f : files) {
    batchBytes += static_cast<std::int64_t>(f.bytes.size());
    batchClusters +=
        (static_cast<std::int64_t>(f.bytes.size()) + clusterBytes - 1) /
        clusterBytes;
  }
  std::int64_t freedByReplacing = 0;
  for (const NewFile& f : files) {
    Path path;
    if (auto p = splitPath(f.name, path)) return refused(*p);
    std::array<std::uint8_t, 11> name11{};
    if (auto p = nameBytes(path.leaf, name11)) return refused(*p);
    std::uint8_t attributes = 0;
    if (auto p = attributeByte(f.attributes, attributes)) {
      return refused(f.name + ": " + *p);
    }
    std::uint16_t time = 0, date = 0;
    if (auto p = dosTime(f.modified, time, date)) {
      return refused(f.name + ": " + *p);
    }
    const std::optional<Folder> folder = writer.folderOf(path, problem);
    if (!folder) return refused(f.name + ": " + problem);
    std::optional<Slot> slot = v.find(*folder, path.leaf, problem);
    if (!problem.empty()) return refused(problem);
    if (slot) {
      const auto old = v.at(*slot);
      if ((old[kAttributeOffset] & kFolder) != 0) {
        return refused(f.name + " is a folder on the disk, not a file");
      }
      const std::uint32_t first = le16(old, kFirstClusterOffset);
      freedByReplacing += static_cast<std::int64_t>(v.chain(first).size());
      v.freeChain(first);
    } else {
      slot = v.freeSlot(*folder, problem);
      if (!slot && !v.grewShort()) return refused(problem);
    }
    const std::int64_t size = static_cast<std::int64_t>(f.bytes.size());
    const std::int64_t clusters = (size + clusterBytes - 1) / clusterBytes;
    std::optional<std::vector<std::int32_t>> taken;
    if (slot) taken = v.allocate(clusters);
    if (!taken || size > 0xFFFFFFFF) {
      const std::int64_t need = batchClusters + v.grown() + (slot ? 0 : 1);
      const std::int64_t free = freeAtStart + freedByReplacing;
      return refused("not enough room: the files need " + grouped(batchBytes) +
                     " bytes in " + grouped(need) + " cluster" +
                     (need == 1 ? "" : "s") + ", " + grouped(free) +
                     " cluster" + (free == 1 ? "" : "s") + " (" +
                     grouped(free * clusterBytes) + " bytes) " +
                     (free == 1 ? "is" : "are") + " free" +
                     (freedByReplacing > 0 ? " with the files replaced" : ""));
    }
    if (auto p = v.fill(*taken, f.bytes)) return refused(*p);
    writeEntry(v.at(*slot), name11, attributes, time, date,
               taken->empty() ? 0 : taken->front(),
               static_cast<std::uint32_t>(size));
    v.changed(slot->lsn);
  }
  if (!v.commit(problem)) return refused(problem);
  return {true, ""};
}

WriteOutcome removeFat12(WritableSectorDevice& device, const FileSystem& fs,
                         std::span<const std::string> names) {
  std::string problem;
  const std::optional<Layout> layout = writableLayout(device, fs, problem);
  if (!layout) return refused(problem);
  Fat12Writer writer(device, *layout);
  Volume& v = writer.volume();
  if (auto p = v.loadFat()) return refused(*p);
  for (const std::string& name : names) {
    Path path;
    if (auto p = splitPath(name, path)) return refused(*p);
    const std::optional<Folder> folder = writer.folderOf(path, problem);
    if (!folder) return refused(name + ": " + problem);
    const std::optional<Slot> slot = v.find(*folder, path.leaf, problem);
    if (!problem.empty()) return refused(problem);
    if (!slot) return refused("there is no file " + name + " on the disk");
    const auto entry = v.at(*slot);
    const std::uint32_t first = le16(entry, kFirstClusterOffset);
    if ((entry[kAttributeOffset] & kFolder) != 0) {
      if (!v.onDisk(first)) {
        return refused("folder " + name + " has no cluster on the disk");
      }
      bool empty = true;
      const Folder inner{static_cast<std::int32_t>(first), name};
      if (auto p = v.walk(inner, [&](const Slot&, auto e) {
            if (e[0] == kEndOfFolder) return true;
            if (e[0] == kDeletedMark || e[0] == '.') return false;
            empty = false;
            return true;
          })) {
        return refused(*p);
      }
      if (!empty) {
        return refused(name +
                       " is a folder that holds files: remove them "
                       "first");
      }
    }
    // A long name written for it by another system goes with it.
    for (const Slot& part : v.longNameParts(*folder, *slot)) {
      v.at(part)[0] = kDeletedMark;
      v.changed(part.lsn);
    }
    v.at(*slot)[0] = kDeletedMark;
    v.changed(slot->lsn);
    v.freeChain(first);
  }
  if (!v.commit(problem)) return refused(problem);
  return {true, ""};
}

WriteOutcome makeFat12Folders(WritableSectorDevice& device,
                              const FileSystem& fs,
                              std::span<const std::string> names) {
  std::string problem;
  const std::optional<Layout> layout = writableLayout(device, fs, problem);
  if (!layout) return refused(problem);
  Fat12Writer writer(device, *layout);
  Volume& v = writer.volume();
  if (auto p = v.loadFat()) return refused(*p);
  for (const std::string& name : names) {
    Path path;
    if (auto p = splitPath(name, path)) return refused(*p);
    std::array<std::uint8_t, 11> name11{};
    if (auto p = nameBytes(path.leaf, name11)) return refused(*p);
    if (path.folders.size() >= static_cast<std::size_t>(kMaxFolderDepth)) {
      return refused(name + ": folders nest " +
                     std::to_string(kMaxFolderDepth) + " deep at most");
    }
    const std::optional<Folder> parent = writer.folderOf(path, problem);
    if (!parent) return refused(name + ": " + problem);
    if (v.find(*parent, path.leaf, problem)) {
      return refused(name + " is on the disk already");
    }
    if (!problem.empty()) return refused(problem);
    const std::optional<Slot> slot = v.freeSlot(*parent, problem);
    std::optional<std::vector<std::int32_t>> taken;
    if (slot) taken = v.allocate(1);
    if (!taken) {
      return refused(slot || v.grewShort()
                         ? "not enough room: folder " + name +
                               " needs a cluster, and none is free"
                         : problem);
    }
    const std::int32_t cluster = taken->front();
    if (auto p = v.zero(cluster)) return refused(*p);
    constexpr std::array<std::uint8_t, 11> kDot = {'.', ' ', ' ', ' ', ' ', ' ',
                                                   ' ', ' ', ' ', ' ', ' '};
    constexpr std::array<std::uint8_t, 11> kDotDot = {
        '.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const Slot dot{v.clusterLsn(cluster), 0};
    const Slot dotDot{v.clusterLsn(cluster), kEntrySize};
    writeEntry(v.at(dot), kDot, kFolder, 0, kFirstDate, cluster, 0);
    writeEntry(v.at(dotDot), kDotDot, kFolder, 0, kFirstDate,
               parent->firstCluster, 0);
    writeEntry(v.at(*slot), name11, kFolder, 0, kFirstDate, cluster, 0);
    v.changed(slot->lsn);
  }
  if (!v.commit(problem)) return refused(problem);
  return {true, ""};
}

std::optional<DiskShape> fat12Shape(std::string_view media,
                                    std::string& reason) {
  const MediumFormat* m = mediumOf(media, reason);
  if (m == nullptr) return std::nullopt;
  const KnownGeometry& g = kGeometries[m->geometry];
  DiskShape shape;
  shape.media = m->d88Media;
  shape.cylinders = g.cylinders;
  shape.sectors = g.trackSectors;
  shape.sizeCode = g.sectorBytes == 1024 ? 3 : 2;
  shape.fill = kFormatFill;
  return shape;
}

WriteOutcome formatFat12(WritableSectorDevice& device, std::string_view media,
                         std::string_view label,
                         std::vector<std::string>& missing) {
  std::string reason;
  const MediumFormat* m = mediumOf(media, reason);
  if (m == nullptr) return refused(reason);
  const KnownGeometry& g = kGeometries[m->geometry];
  std::array<std::uint8_t, 11> label11{};
  label11.fill(' ');
  if (label.size() > kNameBytes) {
    return refused("the label " + quoted(label) +
                   " has more than 11 characters");
  }
  for (const char ch : label) {
    if (ch == '.') {
      return refused("the label " + quoted(label) +
                     " holds '.', which MS-DOS labels cannot");
    }
    if (auto p = characterProblem(ch, true)) {
      return refused("the label " + quoted(label) + " " + *p);
    }
  }
  if (!label.empty() && (label.front() == ' ' || label.back() == ' ')) {
    return refused("the label " + quoted(label) +
                   " begins or ends with a space");
  }
  std::copy(label.begin(), label.end(), label11.begin());

  const Layout l = layoutOf(g);
  Volume v(device, l);
  // The whole disk is there, every sector of its size, before any is
  // written.
  for (std::int32_t lsn = 0; lsn < l.totalSectors; ++lsn) {
    const Logical at = place(l, lsn);
    const SectorRead got = device.read(at.track, at.key);
    if (!got.found ||
        got.data.size() < static_cast<std::size_t>(l.sectorBytes)) {
      return refused("not a blank " + std::string(g.name) +
                     " disk: " + sectorName(at.key) + " is missing or short");
    }
  }
  const std::int32_t systemSectors = l.dataStart;
  for (std::int32_t lsn = 0; lsn < systemSectors; ++lsn) {
    std::string problem;
    std::vector<std::uint8_t>* data = v.sector(lsn, problem);
    if (data == nullptr) return refused(problem);
    std::fill(data->begin(), data->begin() + l.sectorBytes, 0);
    v.changed(lsn);
  }
  std::string problem;
  std::span<std::uint8_t> boot(*v.sector(0, problem));
  // A jump onto itself: a machine started from this disk, which holds no
  // boot code, waits there.
  boot[0] = 0xEB;
  boot[1] = 0xFE;
  boot[2] = 0x90;
  constexpr std::string_view kOem = "D88CUT  ";
  std::copy(kOem.begin(), kOem.end(), boot.begin() + kOemOffset);
  putLe16(boot, kBytesPerSectorOffset,
          static_cast<std::uint32_t>(l.sectorBytes));
  boot[kClusterSectorsOffset] = static_cast<std::uint8_t>(l.clusterSectors);
  putLe16(boot, kReservedOffset, static_cast<std::uint32_t>(l.reserved));
  boot[kFatCountOffset] = static_cast<std::uint8_t>(l.fatCount);
  putLe16(boot, kRootEntriesOffset, static_cast<std::uint32_t>(l.rootEntries));
  putLe16(boot, kTotalSectorsOffset,
          static_cast<std::uint32_t>(l.totalSectors));
  boot[kMediaOffset] = l.media;
  putLe16(boot, kFatSectorsOffset, static_cast<std::uint32_t>(l.fatSectors));
  putLe16(boot, kTrackSectorsOffset,
          static_cast<std::uint32_t>(l.trackSectors));
  putLe16(boot, kHeadsOffset, static_cast<std::uint32_t>(l.heads));
  putLe32(boot, kHiddenOffset, 0);
  boot[kDriveOffset] = 0x00;
  boot[kSignatureOffset] = kExtendedSignature;
  if (label.empty()) {
    constexpr std::string_view kNoName = "NO NAME    ";
    std::copy(kNoName.begin(), kNoName.end(), boot.begin() + kLabelOffset);
  } else {
    std::copy(label11.begin(), label11.end(), boot.begin() + kLabelOffset);
  }
  constexpr std::string_view kSystemName = "FAT12   ";
  std::copy(kSystemName.begin(), kSystemName.end(),
            boot.begin() + kSystemNameOffset);
  boot[kBootSignatureOffset] = 0x55;
  boot[kBootSignatureOffset + 1] = 0xAA;
  for (std::int32_t copy = 0; copy < l.fatCount; ++copy) {
    std::span<std::uint8_t> fat(
        *v.sector(l.reserved + copy * l.fatSectors, problem));
    fat[0] = l.media;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
  }
  if (!label.empty()) {
    writeEntry(std::span<std::uint8_t>(*v.sector(l.rootStart, problem))
                   .subspan(0, kEntrySize),
               label11, kVolumeLabel, 0, kFirstDate, 0, 0);
  }
  if (!v.commit(problem)) return refused(problem);
  missing.push_back(
      "boot code: MS-DOS's FORMAT writes a boot program (IPL) into the boot "
      "sector; this one holds the BPB only, and no machine starts from it");
  missing.push_back(
      "the volume serial number MS-DOS makes from the time of formatting "
      "(this disk's is 0)");
  return {true, ""};
}

}  // namespace d88::fs
