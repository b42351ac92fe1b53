// Files put onto and removed from the X1 turbo's CP/M 2D disks, and the
// blank disk formatted for it, with the entries CP/M 2.2 writes: user 0,
// a name of 8 and an extension of 3 in upper case, one directory entry for
// each 16 blocks (two logical extents of 16 KiB), the record count of the
// last extent, 0x1A after the last byte to the end of its sector. Every
// change is planned on a copy of the directory and checked before the
// first sector is written.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/cpm_params.h"
#include "fs/file_writer.h"
#include "fs/reader_support.h"

namespace d88::fs {
namespace {

using cpm::dataSector;
using cpm::kAttributeBit;
using cpm::kBlockBytes;
using cpm::kBlockRecords;
using cpm::kBlocks;
using cpm::kBlocksAt;
using cpm::kBlockSectors;
using cpm::kBlockSlots;
using cpm::kDirectoryBlocks;
using cpm::kDirectoryEntries;
using cpm::kEntryBytes;
using cpm::kEntryRecords;
using cpm::kExtensionAt;
using cpm::kExtensionBytes;
using cpm::kExtentHighAt;
using cpm::kExtentLowAt;
using cpm::kExtentRecords;
using cpm::kFill;
using cpm::kFreeUser;
using cpm::kLastUser;
using cpm::kMaxExtentLow;
using cpm::kNameAt;
using cpm::kNameBytes;
using cpm::kRecordBytes;
using cpm::kRecordCountAt;
using cpm::kRecordPad;
using cpm::kS1At;
using cpm::kSectorBytes;
using cpm::kSectorsPerTrack;
using cpm::kSizeCode;
using cpm::kTracks;

constexpr std::int32_t kDirectorySectors = kDirectoryBlocks * kBlockSectors;
constexpr std::size_t kNameAndExtension = kNameBytes + kExtensionBytes;
// Bit 7 of the extension's bytes t1, t2, t3.
constexpr std::array<std::string_view, 3> kAttributeWords = {
    "read-only", "system", "archive"};
// What CP/M's command processor refuses in a name, beside space, control
// bytes and lower case.
constexpr std::string_view kRefusedCharacters = "<>.,;:=?*[]_%|()/\\";

using Bytes = std::vector<std::uint8_t>;
using NameBytes = std::array<std::uint8_t, kNameAndExtension>;

WriteOutcome refused(std::string reason) { return {false, std::move(reason)}; }

// 40960 as "40,960".
std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0;
       at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::span<std::uint8_t> entryOf(Bytes& directory, std::int32_t index) {
  return std::span(directory).subspan(
      static_cast<std::size_t>(index) * kEntryBytes, kEntryBytes);
}

bool isLive(std::span<const std::uint8_t> e) { return e[0] <= kLastUser; }

// The entry's name as `ls` shows it: attribute bits cleared, trailing
// spaces dropped, name and extension joined by a dot.
std::string shownOf(std::span<const std::uint8_t> e) {
  NameBytes name;
  for (std::size_t i = 0; i < name.size(); ++i) {
    name[i] = e[kNameAt + i] & static_cast<std::uint8_t>(~kAttributeBit);
  }
  return shownName(std::span(name).first(kNameBytes),
                   std::span(name).subspan(kNameBytes));
}

// The stored name and extension of `name`, or the rule it breaks.
std::string nameFault(std::string_view name, NameBytes& stored) {
  if (name.empty()) return "a CP/M name cannot be empty";
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) {
      return "a CP/M name holds printable ASCII only, no space or control "
             "byte (it holds " +
             hexByte(c) + ")";
    }
    if (c >= 'a' && c <= 'z') {
      return std::string("a CP/M name has no lower case (it holds '") + ch +
             "')";
    }
  }
  if (extension.find('.') != std::string_view::npos) {
    return "a CP/M name holds one dot at most, between its name and its "
           "extension";
  }
  if (base.empty()) {
    return "a CP/M name needs at least one character before its dot";
  }
  if (dot != std::string_view::npos && extension.empty()) {
    return "a CP/M name cannot end with a dot";
  }
  if (base.size() > kNameBytes || extension.size() > kExtensionBytes) {
    return "a CP/M name is at most 8 characters, then a dot and at most 3";
  }
  for (const std::string_view part : {base, extension}) {
    for (const char ch : part) {
      if (kRefusedCharacters.find(ch) != std::string_view::npos) {
        return std::string("CP/M refuses '") + ch + "' in a name (and any of " +
               std::string(kRefusedCharacters) + ")";
      }
    }
  }
  stored.fill(' ');
  std::copy(base.begin(), base.end(), stored.begin());
  std::copy(extension.begin(), extension.end(), stored.begin() + kNameBytes);
  return {};
}

// The bits of t1, t2, t3 that `words` ("read-only,system") sets, or the
// word CP/M has no attribute for.
std::string attributeFault(std::string_view words, std::uint8_t& bits) {
  bits = 0;
  while (!words.empty()) {
    const auto comma = words.find(',');
    std::string_view word = words.substr(0, comma);
    words = comma == std::string_view::npos ? std::string_view()
                                            : words.substr(comma + 1);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    if (word.empty()) continue;
    const auto known =
        std::find(kAttributeWords.begin(), kAttributeWords.end(), word);
    if (known == kAttributeWords.end()) {
      return "CP/M has no attribute \"" + std::string(word) +
             "\" (it has read-only, system and archive)";
    }
    bits |= static_cast<std::uint8_t>(1U << (known - kAttributeWords.begin()));
  }
  return {};
}

// Whether a record of the disk carries `s` as CP/M writes it back: there,
// 256 bytes long, read cleanly. Empty when it does; else why not.
class SectorCheck {
 public:
  explicit SectorCheck(SectorDevice& device) : device_(device) {}

  std::string fault(const FileSector& s) {
    auto ids = ids_.find(s.track);
    if (ids == ids_.end()) {
      ids = ids_.emplace(s.track, device_.trackIds(s.track)).first;
    }
    const bool listed =
        std::any_of(ids->second.begin(), ids->second.end(), [&](auto& k) {
          return k.c == s.key.c && k.h == s.key.h && k.r == s.key.r &&
                 k.n == s.key.n;
        });
    const std::string where = sectorPlace(s.key);
    if (!listed) return where + " of 256 bytes is not on the disk";
    const SectorRead read = device_.read(s.track, s.key);
    if (!read.found || !read.failure.empty()) {
      return where + " cannot be read" +
             (read.failure.empty() ? "" : ": " + read.failure);
    }
    if (read.data.size() != static_cast<std::size_t>(kSectorBytes)) {
      return where + " holds " + std::to_string(read.data.size()) +
             " bytes, not 256";
    }
    if (read.status != 0) {
      return where + " carries error status " + hexByte(read.status);
    }
    if (read.deleted) return where + " carries a deleted-data mark";
    return {};
  }

 private:
  SectorDevice& device_;
  std::map<std::int32_t, std::vector<SectorKey>> ids_;
};

// The directory as the writers change it: its bytes, the blocks its live
// entries hold, and the data sectors a put will write.
struct Plan {
  Bytes original;
  Bytes directory;
  std::vector<bool> held;
  std::map<std::int32_t, Bytes> sectors;  // by data-area sector index
};

// Reads and checks the directory: every entry free or a user's, no block
// past the disk or held twice. Empty when it can be written; else why not.
std::string readPlan(WritableSectorDevice& device, const FileSystem& fs,
                     Plan& plan) {
  if (fs.kind != "cpm") return "the disk was not read as CP/M";
  SectorCheck check(device);
  for (std::int32_t i = 0; i < kDirectorySectors; ++i) {
    const FileSector s = dataSector(i);
    const std::string fault = check.fault(s);
    if (!fault.empty()) return "the CP/M directory cannot be written: " + fault;
    const SectorRead read = device.read(s.track, s.key);
    plan.original.insert(plan.original.end(), read.data.begin(),
                         read.data.end());
  }
  plan.directory = plan.original;
  plan.held.assign(kBlocks, false);
  for (std::int32_t b = 0; b < kDirectoryBlocks; ++b) {
    plan.held[static_cast<std::size_t>(b)] = true;
  }
  for (std::int32_t i = 0; i < kDirectoryEntries; ++i) {
    const auto e = entryOf(plan.directory, i);
    if (e[0] == kFreeUser) continue;
    const std::string entry = "directory entry " + std::to_string(i);
    if (!isLive(e)) {
      return entry + " has user byte " + hexByte(e[0]) +
             ", no CP/M user number";
    }
    for (std::size_t slot = 0; slot < kBlockSlots; ++slot) {
      const std::uint8_t block = e[kBlocksAt + slot];
      if (block == 0) continue;
      if (block >= kBlocks) {
        return entry + " holds block " + std::to_string(block) +
               ", past the disk's last, " + std::to_string(kBlocks - 1);
      }
      if (plan.held[block]) {
        return entry + " holds block " + std::to_string(block) +
               ", which the directory or another entry holds too";
      }
      plan.held[block] = true;
    }
  }
  return {};
}

// Frees every live entry shown as `name`, and the blocks they hold (and
// forgets what the plan was to write there). False when there is none.
bool removeFromPlan(Plan& plan, std::string_view name) {
  bool found = false;
  for (std::int32_t i = 0; i < kDirectoryEntries; ++i) {
    const auto e = entryOf(plan.directory, i);
    if (!isLive(e) || shownOf(e) != name) continue;
    found = true;
    e[0] = kFreeUser;
    for (std::size_t slot = 0; slot < kBlockSlots; ++slot) {
      const std::uint8_t block = e[kBlocksAt + slot];
      if (block == 0) continue;
      plan.held[block] = false;
      for (std::int32_t s = 0; s < kBlockSectors; ++s) {
        plan.sectors.erase(block * kBlockSectors + s);
      }
    }
  }
  return found;
}

// Adds the entries and data sectors of `file` (stored as `name`, with
// attribute bits `bits`), or says why it does not fit.
std::string addToPlan(Plan& plan, const NewFile& file, const NameBytes& name,
                      std::uint8_t bits) {
  const auto size = static_cast<std::int64_t>(file.bytes.size());
  const std::int64_t records = (size + kRecordBytes - 1) / kRecordBytes;
  const std::int64_t blocks = (records + kBlockRecords - 1) / kBlockRecords;
  const std::int64_t entries =
      std::max<std::int64_t>(1, (records + kEntryRecords - 1) / kEntryRecords);
  std::vector<std::int32_t> free;
  for (std::int32_t b = 0; b < kBlocks; ++b) {
    if (!plan.held[static_cast<std::size_t>(b)]) free.push_back(b);
  }
  const auto freeBlocks = static_cast<std::int64_t>(free.size());
  if (blocks > freeBlocks) {
    return "it needs " + grouped(blocks * kBlockBytes) + " bytes (" +
           grouped(blocks) + " blocks of 2,048 bytes), " +
           grouped(freeBlocks * kBlockBytes) + " are free";
  }
  std::vector<std::int32_t> slots;
  for (std::int32_t i = 0; i < kDirectoryEntries; ++i) {
    if (entryOf(plan.directory, i)[0] == kFreeUser) slots.push_back(i);
  }
  const auto freeSlots = static_cast<std::int64_t>(slots.size());
  if (slots.empty()) {
    return "the directory is full: " + std::to_string(kDirectoryEntries) +
           " entries";
  }
  if (entries > freeSlots) {
    return "it needs " + std::to_string(entries) +
           " directory entries, and the directory has " +
           std::to_string(freeSlots) + " free of its " +
           std::to_string(kDirectoryEntries);
  }

  for (std::int64_t k = 0; k < entries; ++k) {
    const auto e = entryOf(plan.directory, slots[static_cast<std::size_t>(k)]);
    std::fill(e.begin(), e.end(), std::uint8_t{0});
    e[0] = 0;  // user 0
    for (std::size_t i = 0; i < kNameAndExtension; ++i) {
      e[kNameAt + i] = name[i];
    }
    for (std::size_t i = 0; i < kExtensionBytes; ++i) {
      if (bits & (1U << i)) e[kExtensionAt + i] |= kAttributeBit;
    }
    // A full entry records its second extent full; the last, the extent
    // its last record is in and that extent's record count.
    const std::int64_t left = records - k * kEntryRecords;
    std::int64_t extent = 2 * k + 1;
    std::int64_t count = kExtentRecords;
    if (left <= kEntryRecords) {
      extent = 2 * k + (left > kExtentRecords ? 1 : 0);
      count = left > kExtentRecords ? left - kExtentRecords : left;
    }
    e[kExtentLowAt] = static_cast<std::uint8_t>(extent & kMaxExtentLow);
    e[kS1At] = 0;
    e[kExtentHighAt] = static_cast<std::uint8_t>(extent / (kMaxExtentLow + 1));
    e[kRecordCountAt] = static_cast<std::uint8_t>(count);
    for (std::size_t slot = 0; slot < kBlockSlots; ++slot) {
      const std::int64_t n = k * static_cast<std::int64_t>(kBlockSlots) +
                             static_cast<std::int64_t>(slot);
      if (n >= blocks) break;
      const std::int32_t block = free[static_cast<std::size_t>(n)];
      e[kBlocksAt + slot] = static_cast<std::uint8_t>(block);
      plan.held[static_cast<std::size_t>(block)] = true;
    }
  }
  const std::int64_t sectors =
      (records * kRecordBytes + kSectorBytes - 1) / kSectorBytes;
  for (std::int64_t i = 0; i < sectors; ++i) {
    const std::int32_t block =
        free[static_cast<std::size_t>(i / kBlockSectors)];
    Bytes data(kSectorBytes, kRecordPad);
    const std::int64_t from = i * kSectorBytes;
    const std::int64_t to = std::min<std::int64_t>(size, from + kSectorBytes);
    std::copy(file.bytes.begin() + static_cast<std::ptrdiff_t>(from),
              file.bytes.begin() + static_cast<std::ptrdiff_t>(to),
              data.begin());
    plan.sectors[block * kBlockSectors +
                 static_cast<std::int32_t>(i % kBlockSectors)] =
        std::move(data);
  }
  return {};
}

// Checks every sector the plan changes, then writes the files' sectors
// and after them the directory's that differ.
WriteOutcome carryOut(WritableSectorDevice& device, const Plan& plan) {
  SectorCheck check(device);
  for (const auto& [index, data] : plan.sectors) {
    const std::string fault = check.fault(dataSector(index));
    if (!fault.empty())
      return refused("cannot write a file's sector: " + fault);
  }
  auto sectorOf = [](const Bytes& directory, std::int32_t i) {
    return std::span(directory).subspan(
        static_cast<std::size_t>(i) * kSectorBytes, kSectorBytes);
  };
  for (const auto& [index, data] : plan.sectors) {
    const FileSector s = dataSector(index);
    if (!device.write(s.track, s.key, data)) {
      return refused("the disk refused the write of " + sectorPlace(s.key));
    }
  }
  for (std::int32_t i = 0; i < kDirectorySectors; ++i) {
    const auto now = sectorOf(plan.directory, i);
    const auto before = sectorOf(plan.original, i);
    if (std::equal(now.begin(), now.end(), before.begin())) continue;
    const FileSector s = dataSector(i);
    if (!device.write(s.track, s.key, now)) {
      return refused("the disk refused the write of " + sectorPlace(s.key));
    }
  }
  return {true, {}};
}

}  // namespace

WriteOutcome putCpm(WritableSectorDevice& device, const FileSystem& fileSystem,
                    std::span<const NewFile> files) {
  Plan plan;
  if (std::string fault = readPlan(device, fileSystem, plan); !fault.empty()) {
    return refused(std::move(fault));
  }
  for (const NewFile& file : files) {
    const std::string cannot = "cannot put \"" + file.name + "\": ";
    NameBytes name;
    if (std::string fault = nameFault(file.name, name); !fault.empty()) {
      return refused(cannot + fault);
    }
    std::uint8_t bits = 0;
    if (std::string fault = attributeFault(file.attributes, bits);
        !fault.empty()) {
      return refused(cannot + fault);
    }
    removeFromPlan(plan, file.name);
    if (std::string fault = addToPlan(plan, file, name, bits); !fault.empty()) {
      return refused(cannot + fault);
    }
  }
  return carryOut(device, plan);
}

WriteOutcome removeCpm(WritableSectorDevice& device,
                       const FileSystem& fileSystem,
                       std::span<const std::string> names) {
  Plan plan;
  if (std::string fault = readPlan(device, fileSystem, plan); !fault.empty()) {
    return refused(std::move(fault));
  }
  for (const std::string& name : names) {
    if (!removeFromPlan(plan, name)) {
      return refused("cannot remove \"" + name +
                     "\": there is no file of that name on the disk");
    }
  }
  return carryOut(device, plan);
}

std::optional<DiskShape> cpmShape(std::string_view media, std::string& reason) {
  if (media != "2d") {
    reason = "d88fs formats CP/M on the X1 turbo's 2D disks only, not on " +
             std::string(media);
    return std::nullopt;
  }
  DiskShape shape;
  shape.media = cpm::kMedia2D;
  shape.cylinders = cpm::kCylinders;
  shape.sectors = kSectorsPerTrack;
  shape.sizeCode = kSizeCode;
  shape.fill = kFill;
  return shape;
}

WriteOutcome formatCpm(WritableSectorDevice& device, std::string_view media,
                       std::string_view label,
                       std::vector<std::string>& missing) {
  std::string reason;
  if (!cpmShape(media, reason)) return refused(std::move(reason));
  if (!label.empty()) return refused("a CP/M disk has no volume label");
  if (device.mediaType() >= 0 && device.mediaType() != cpm::kMedia2D) {
    return refused("the disk's media byte " +
                   hexByte(static_cast<std::uint32_t>(device.mediaType())) +
                   " is not 2D's, 0x00");
  }
  // Every record of the disk is written with 0xE5, as the formatter leaves
  // it: the directory then holds no entry.
  SectorCheck check(device);
  std::vector<FileSector> all;
  for (std::int32_t t = 0; t < kTracks; ++t) {
    for (std::int32_t r = 1; r <= kSectorsPerTrack; ++r) {
      all.push_back({t, {t / 2, t % 2, r, kSizeCode}});
    }
  }
  for (const FileSector& s : all) {
    const std::string fault = check.fault(s);
    if (!fault.empty()) {
      return refused("the disk is no blank 2D disk of 16 sectors: " + fault);
    }
  }
  const Bytes blank(kSectorBytes, kFill);
  for (const FileSector& s : all) {
    if (!device.write(s.track, s.key, blank)) {
      return refused("the disk refused the write of " + sectorPlace(s.key));
    }
  }
  missing.push_back(
      "the CP/M system of tracks 0-3 (its boot loader, CCP and BDOS): they "
      "are left 0xE5, so the disk does not start CP/M");
  missing.push_back(
      "the interleave of 5 the system's formatter lays tracks 4-79 with: "
      "their records lie in R order (CP/M reads them by number alike)");
  return {true, {}};
}

}  // namespace d88::fs
