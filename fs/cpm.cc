// CP/M on the X1 turbo's 2D disks: 4 system tracks, then 2 KiB blocks of
// 128-byte records read by sector number, a directory of 64 entries in the
// first block. CP/M writes no signature, so a disk is taken for one only
// where every directory entry reads as CP/M writes it and at least one file
// is there (an empty directory is all 0xE5, as a blank disk is).
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "fs/cpm_params.h"
#include "fs/file_system.h"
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
using cpm::kExtensionAt;
using cpm::kExtensionBytes;
using cpm::kExtentHighAt;
using cpm::kExtentLowAt;
using cpm::kExtentRecords;
using cpm::kExtentsPerEntry;
using cpm::kFreeUser;
using cpm::kLastUser;
using cpm::kMaxExtentHigh;
using cpm::kMaxExtentLow;
using cpm::kMaxRecords;
using cpm::kMedia2D;
using cpm::kNameAt;
using cpm::kNameBytes;
using cpm::kRecordBytes;
using cpm::kRecordCountAt;
using cpm::kSectorBytes;
using cpm::kSectorsPerTrack;
using cpm::kSystemTracks;

// Bit 7 of a name byte is an attribute, so it is masked off first. A space pads a name but cannot
// begin one: 0xA0 masks to 0x20, which passes anywhere but in the first place.
bool nameByteOk(std::uint8_t b, bool first) {
  const std::uint8_t c = b & 0x7F;
  if (first) return c > 0x20 && c < 0x7F;
  return c >= 0x20 && c < 0x7F;
}

// What is wrong with the entry as CP/M writes one, or empty.
std::string entryFault(std::span<const std::uint8_t> e) {
  // The free mark passes here so that a deleted entry still has the rest of its fields checked.
  if (e[0] > kLastUser && e[0] != kFreeUser) {
    return "its user byte " + hexByte(e[0]) + " is no CP/M user number";
  }
  for (std::size_t i = 0; i < kNameBytes + kExtensionBytes; ++i) {
    if (!nameByteOk(e[kNameAt + i], i == 0)) {
      return "its name holds " + hexByte(e[kNameAt + i]);
    }
  }
  if (e[kExtentLowAt] > kMaxExtentLow) {
    return "its extent number " + hexByte(e[kExtentLowAt]) + " is out of range";
  }
  if (e[kExtentHighAt] > kMaxExtentHigh) {
    return "its high extent number " + hexByte(e[kExtentHighAt]) +
           " is out of range";
  }
  if (e[kRecordCountAt] > kMaxRecords) {
    return "its record count " + hexByte(e[kRecordCountAt]) + " is over 128";
  }
  // Block 0 passes, as it marks an unused slot. The upper bound matters later too: readDirectory
  // uses these numbers as indexes into a list of kBlocks flags.
  for (std::size_t i = 0; i < kBlockSlots; ++i) {
    const std::uint8_t block = e[kBlocksAt + i];
    if (block >= kBlocks) {
      return "block " + std::to_string(block) + " is past the disk's last, " +
             std::to_string(kBlocks - 1);
    }
  }
  return {};
}

// The extent number is split over two bytes, the low one counting 0 to kMaxExtentLow. An entry
// that covers two extents carries the number of the last one it uses.
std::int32_t extentOf(std::span<const std::uint8_t> e) {
  return e[kExtentHighAt] * (kMaxExtentLow + 1) + e[kExtentLowAt];
}

std::vector<std::string> attributeWords(std::span<const std::uint8_t> e) {
  std::vector<std::string> words{"user " + std::to_string(e[0] & 0x1F)};
  for (std::size_t i = 0; i < 4; ++i) {
    if (e[kNameAt + i] & kAttributeBit) {
      words.push_back("f" + std::to_string(i + 1) + "'");
    }
  }
  if (e[kExtensionAt] & kAttributeBit) words.push_back("read-only");
  if (e[kExtensionAt + 1] & kAttributeBit) words.push_back("system");
  if (e[kExtensionAt + 2] & kAttributeBit) words.push_back("archive");
  return words;
}

// How the records of a track lie: "interleave 5" where each R follows the
// one before it the same number of places on.
std::string layingOf(const std::vector<SectorKey>& ids) {
  // Indexed by R, so slot 0 stays unused; -1 means not seen, and a repeated R keeps its first
  // place.
  std::vector<std::int32_t> place(kSectorsPerTrack + 1, -1);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].r >= 1 && ids[i].r <= kSectorsPerTrack &&
        place[static_cast<std::size_t>(ids[i].r)] < 0) {
      place[static_cast<std::size_t>(ids[i].r)] = static_cast<std::int32_t>(i);
    }
  }
  const auto count = static_cast<std::int32_t>(ids.size());
  // With the count right and each R found, no R can be there twice, and the count is safe to
  // divide by.
  if (count != kSectorsPerTrack ||
      std::find(place.begin() + 1, place.end(), -1) != place.end()) {
    return "in an order of their own";
  }
  // Adding the count before the second remainder turns a step back into a step round the track:
  // with 16 records, R 1 at place 12 and R 2 at place 1 give -11, so 5.
  const std::int32_t step = ((place[2] - place[1]) % count + count) % count;
  for (std::int32_t r = 2; r < kSectorsPerTrack; ++r) {
    const auto at = static_cast<std::size_t>(r);
    if (((place[at + 1] - place[at]) % count + count) % count != step) {
      return "in an order of their own";
    }
  }
  return step == 1 ? "in R order" : "with interleave " + std::to_string(step);
}

using FileKey = std::tuple<std::uint8_t, std::vector<std::uint8_t>>;

// Makes one file of the entries that share a key. It sorts `parts` in place, which must not be
// empty, and appends the block numbers to `blocks`, for the caller to find shared and used blocks.
FileEntry joinExtents(const FileKey& key,
                      std::vector<std::span<const std::uint8_t>>& parts,
                      bool deleted, std::vector<std::int32_t>& blocks) {
  FileEntry file;
  const auto& name = std::get<1>(key);
  file.rawName = name;
  std::vector<std::uint8_t> shown(name);
  for (std::uint8_t& b : shown) b &= 0x7F;
  file.name = shownName(std::span(shown).first(kNameBytes),
                        std::span(shown).subspan(kNameBytes));
  file.deleted = deleted;
  file.kind = "file";
  // CP/M counts a file's length in 128-byte records, so where the data end within the last one is
  // not known.
  file.sizeExact = false;
  // The gap and repeat checks below need ascending extents; entries with equal numbers keep their
  // directory order.
  std::stable_sort(parts.begin(), parts.end(),
                   [](auto a, auto b) { return extentOf(a) < extentOf(b); });
  file.attributes = attributeWords(parts.front());
  // The first word is the user, which deletion overwrote: 0xE5 & 0x1F would show as "user 5".
  if (deleted) file.attributes.erase(file.attributes.begin());
  std::int32_t expected = 0;
  for (const auto& part : parts) {
    // An entry covers two extents, so numbers 0 and 1 both mean the first entry and 5 means the
    // third. If the third follows the first, expected is 1 and index 2, and extents 2 to 3 are
    // reported missing.
    const std::int32_t index = extentOf(part) / kExtentsPerEntry;
    if (index < expected) {
      file.problems.push_back("two directory entries hold its extent " +
                              std::to_string(extentOf(part)));
    } else if (index > expected) {
      file.problems.push_back("its extents " + std::to_string(expected * 2) +
                              " to " + std::to_string(index * 2 - 1) +
                              " are missing");
    }
    expected = std::max(expected, index + 1);
    for (std::size_t i = 0; i < kBlockSlots; ++i) {
      if (part[kBlocksAt + i] != 0) blocks.push_back(part[kBlocksAt + i]);
    }
  }
  // Only the last entry's record count is used, as those before it are taken as full. Extent 1
  // with a count of 20 gives 128 + 20 = 148 records, which need 10 blocks of 16.
  const auto& last = parts.back();
  const std::int64_t records =
      static_cast<std::int64_t>(extentOf(last)) * kExtentRecords +
      last[kRecordCountAt];
  const std::int64_t needed = (records + kBlockRecords - 1) / kBlockRecords;
  const auto held = static_cast<std::int64_t>(blocks.size());
  std::int64_t kept = records;
  if (held < needed) {
    file.problems.push_back("its directory gives " + std::to_string(held) +
                            " blocks for " + std::to_string(records) +
                            " records, which need " + std::to_string(needed));
    // Cutting the length to what the blocks hold keeps the sector loop below from indexing past
    // the end of `blocks`.
    kept = held * kBlockRecords;
  } else if (held > needed) {
    // Surplus blocks are reported but not read; they stay in `blocks` and so still count as used.
    file.problems.push_back("its directory gives " + std::to_string(held) +
                            " blocks for " + std::to_string(records) +
                            " records, which need " + std::to_string(needed));
  }
  // Two records share a 256-byte sector, so an odd count rounds up: 147 records take 74 sectors,
  // while the size stays 147 * 128 bytes.
  const std::int64_t sectors =
      (kept * kRecordBytes + kSectorBytes - 1) / kSectorBytes;
  for (std::int64_t i = 0; i < sectors; ++i) {
    // With 8 sectors to a block, sector 10 of the file is the third sector of its second block.
    const std::int32_t block =
        blocks[static_cast<std::size_t>(i / kBlockSectors)];
    file.sectors.push_back(dataSector(
        block * kBlockSectors + static_cast<std::int32_t>(i % kBlockSectors)));
  }
  file.size = kept * kRecordBytes;
  return file;
}

// Checks the media type and the directory's sector IDs before reading any data, then sorts the
// entries into live and deleted and builds the files. A refusal returns early with `reason` set;
// `recognised` is set only at the end. `emptyIsCpm` accepts a directory without live files.
ReadAttempt readDirectory(SectorDevice& device, bool emptyIsCpm) {
  ReadAttempt attempt;
  const std::int32_t media = device.mediaType();
  // A negative media type is not held against the disk; the checks that follow decide.
  if (media >= 0 && media != kMedia2D) {
    attempt.reason = "CP/M is read from the X1 turbo's 2D disks only";
    return attempt;
  }
  const std::vector<SectorKey> ids = device.trackIds(kSystemTracks);
  for (std::int32_t r = 1; r <= kDirectoryBlocks * kBlockSectors; ++r) {
    const FileSector want = dataSector(r - 1);
    const bool found =
        std::any_of(ids.begin(), ids.end(), [&](const SectorKey& k) {
          // All four ID fields must match, so a track with the right R numbers but another sector
          // size is refused.
          return k.c == want.key.c && k.h == want.key.h && k.r == want.key.r &&
                 k.n == want.key.n;
        });
    if (!found) {
      attempt.reason = "no CP/M directory track: " + sectorPlace(want.key) +
                       " of 256 bytes is not on the disk";
      return attempt;
    }
  }
  FileSystem& fs = attempt.fileSystem;
  std::vector<std::uint8_t> directory;
  for (std::int32_t i = 0; i < kDirectoryBlocks * kBlockSectors; ++i) {
    const FileSector s = dataSector(i);
    const SystemSector sector =
        readSystemSector(device, s.track, s.key, kSectorBytes);
    // An unusable sector ends the attempt, while a usable one with a problem is kept and the
    // problem noted.
    if (!sector.usable) {
      attempt.reason = "the CP/M directory cannot be read: " + sector.problem;
      return attempt;
    }
    if (!sector.problem.empty())
      fs.problems.push_back("directory: " + sector.problem);
    directory.insert(directory.end(), sector.data.begin(), sector.data.end());
  }
  // The spans point into `directory`, which must not change or go away while these maps are used.
  // The maps order files by user, then raw name, not by directory position.
  std::map<FileKey, std::vector<std::span<const std::uint8_t>>> live;
  std::map<FileKey, std::vector<std::span<const std::uint8_t>>> gone;
  for (std::int32_t i = 0; i < kDirectoryEntries; ++i) {
    const std::span<const std::uint8_t> e(
        directory.data() + static_cast<std::size_t>(i) * kEntryBytes,
        kEntryBytes);
    const std::string fault = entryFault(e);
    if (e[0] == kFreeUser) {
      // What is left of a deleted file, where the entry still reads as one.
      if (fault.empty()) {
        // The old user number is lost, so 0 stands in the key and deleted entries are joined by
        // name alone. The range stops 4 bytes before the block list, ahead of the extent and
        // record-count bytes.
        gone[{0, std::vector<std::uint8_t>(e.begin() + kNameAt,
                                           e.begin() + kBlocksAt - 4)}]
            .push_back(e);
      }
      continue;
    }
    // One bad live entry refuses the whole disk, whereas a bad deleted entry is merely passed
    // over.
    if (!fault.empty()) {
      attempt.reason =
          "no CP/M directory: entry " + std::to_string(i) + ": " + fault;
      return attempt;
    }
    live[{e[0], std::vector<std::uint8_t>(e.begin() + kNameAt,
                                          e.begin() + kBlocksAt - 4)}]
        .push_back(e);
  }
  // Deleted entries do not count here: a directory holding nothing else is treated as empty.
  if (live.empty() && !emptyIsCpm) {
    attempt.reason =
        "no CP/M file: an empty CP/M directory cannot be told from a blank "
        "disk";
    return attempt;
  }
  fs.kind = "cpm";
  fs.name = "CP/M X1 turbo 2D";
  fs.recognisedBy =
      live.empty()
          ? "an empty directory of 64 entries on track 4, on a disk known to "
            "hold CP/M, records " +
                layingOf(ids)
          : "a directory of 64 entries on track 4 that all read as "
            "CP/M entries, records " +
                layingOf(ids);
  fs.geometry = {40, 2, kSectorsPerTrack, kSectorBytes, kBlockSectors};

  std::vector<std::vector<std::int32_t>> blocksOf;
  // Marks the blocks in use, starting with the directory's own. It must hold every live file's
  // blocks before the deleted files are looked at.
  std::vector<bool> held(kBlocks, false);
  for (std::int32_t b = 0; b < kDirectoryBlocks; ++b) {
    held[static_cast<std::size_t>(b)] = true;
  }
  for (auto& [key, parts] : live) {
    std::vector<std::int32_t> blocks;
    FileEntry file = joinExtents(key, parts, false, blocks);
    // A block number 0 is no block (the directory's own is never one).
    for (const std::int32_t b : blocks)
      held[static_cast<std::size_t>(b)] = true;
    // blocksOf[i] belongs to fs.files[i]. Deleted files join the list only after the sharing and
    // sector checks, which keeps the two lists in step.
    blocksOf.push_back(std::move(blocks));
    fs.files.push_back(std::move(file));
  }
  markSharedClusters(fs.files, blocksOf, kBlocks, "block");
  SectorChecks checks;
  for (FileEntry& file : fs.files) {
    checkFileSectors(device, file, kSectorBytes, checks);
  }
  for (auto& [key, parts] : gone) {
    std::vector<std::int32_t> blocks;
    FileEntry file = joinExtents(key, parts, true, blocks);
    // Entries of a deleted file may have been reused singly, so gaps or odd block counts are no
    // fault of the disk.
    file.problems.clear();
    const bool reused = std::any_of(
        blocks.begin(), blocks.end(),
        [&](std::int32_t b) { return held[static_cast<std::size_t>(b)]; });
    // One block in use elsewhere is enough to drop all the sectors, as the contents could mix two
    // files. Deleted files are not compared with each other, since `held` is not updated here.
    if (reused) {
      file.sectors.clear();
      file.size = 0;
      file.notes.push_back("deleted: its blocks now belong to other files");
    } else {
      file.notes.push_back(
          "deleted: read from the blocks its entries still list");
    }
    fs.files.push_back(std::move(file));
  }
  const auto used = std::count(held.begin(), held.end(), true);
  // A block shared by several files is counted once, and blocks listed only by deleted files count
  // as free.
  fs.freeBytes = static_cast<std::int64_t>(kBlocks - used) * kBlockBytes;
  attempt.recognised = true;
  return attempt;
}

}  // namespace

ReadAttempt readCpm(SectorDevice& device) {
  // For a disk of unknown kind: without a live file it is refused.
  return readDirectory(device, false);
}

ReadAttempt readKnownCpm(SectorDevice& device) {
  // For a disk already known to hold CP/M: an empty directory is accepted, but the other checks
  // still apply.
  return readDirectory(device, true);
}

}  // namespace d88::fs
