// MS-DOS FAT12 as PC-98 and other machines wrote it on D88 disks: the boot
// sector's BPB (or, where a disk has none, its geometry), the FAT copies,
// the root folder and its subfolders, deleted entries and what is wrong.
// The format's offsets and the layout are in fs/fat12_layout.h.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/fat12_layout.h"
#include "fs/file_system.h"
#include "fs/shown_text.h"

namespace d88::fs {
namespace {

using namespace fat12;  // NOLINT: the format's own names

// A file lists at most this many problems of one sort in full.
constexpr std::size_t kMaxSectorProblems = 4;

// Low byte first: the bytes 34 12 (hex) give 0x1234. Neither this nor le32 checks the range, so
// the caller must know that `at` + 1 (for le32, `at` + 3) lies inside `b`.
std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// Everything the reading of one disk shares.
class Fat12Reading {
 public:
  // Keeps references to all three arguments, so the device, the layout and the file system must
  // outlive the reading. The calls build on each other: readFat(), then readRoot(), then finish().
  Fat12Reading(SectorDevice& device, const Layout& layout, FileSystem& fs)
      : device_(device), l_(layout), fs_(fs) {
    // Indexed by cluster number itself, hence the + 1. The slots below kFirstCluster exist but are
    // never claimed.
    owner_.assign(static_cast<std::size_t>(l_.maxCluster()) + 1, kNoOwner);
  }

  Logical place(std::int32_t lsn) const { return fat12::place(l_, lsn); }

  // The sector's whole data, or nullopt with `problem` saying why not
  // (missing, cut short, unreadable); a sector read with an error status
  // or a deleted-data mark is given, and `problem` says so.
  std::optional<std::vector<std::uint8_t>> readLogical(std::int32_t lsn,
                                                       std::string& problem) {
    // `problem` is written only when there is something to say and is never cleared, so callers
    // pass a fresh string for each sector. They must test both results: data with a non-empty
    // `problem` was read, but is doubtful.
    const Logical at = place(lsn);
    SectorRead got = device_.read(at.track, at.key);
    const std::string where = sectorName(at.key);
    if (!got.failure.empty()) {
      problem = "cannot read " + where + ": " + got.failure;
      return std::nullopt;
    }
    if (!got.found) {
      problem = where + " is missing";
      return std::nullopt;
    }
    if (got.data.size() < static_cast<std::size_t>(l_.sectorBytes)) {
      problem = where + " holds " + std::to_string(got.data.size()) +
                " bytes, not " + std::to_string(l_.sectorBytes);
      return std::nullopt;
    }
    // A record longer than the layout's sector is cut to it without a word. Callers copy and index
    // by l_.sectorBytes and rely on exactly that length.
    got.data.resize(static_cast<std::size_t>(l_.sectorBytes));
    if (got.status != 0) {
      problem = where + " carries error status " + hexByte(got.status);
    } else if (got.deleted) {
      problem = where + " carries a deleted-data mark";
    }
    // `data` is a member of a local, which a plain return would copy; the move avoids that.
    return std::move(got.data);
  }

  void readFat() {
    // Only the sectors that hold entries of clusters on the disk are read:
    // a FAT the BPB makes larger holds nothing more.
    const std::int32_t used = std::min<std::int32_t>(
        l_.fatSectors,
        ((l_.maxCluster() * 3) / 2 + 2 + l_.sectorBytes - 1) / l_.sectorBytes);
    // Entry n starts at byte n * 3 / 2 and takes two bytes, hence the + 2 above before rounding
    // up. With a highest cluster of 714 and 512-byte sectors: 1071 + 2 = 1073 bytes, so 3 sectors,
    // even if the FAT is laid out with more.
    const auto fatBytes = static_cast<std::size_t>(used) *
                          static_cast<std::size_t>(l_.sectorBytes);
    std::vector<std::vector<std::uint8_t>> copies;
    // Of each copy's sectors: kNotRead, kReadWithProblem or kClean.
    enum Got : std::uint8_t { kNotRead, kReadWithProblem, kClean };
    std::vector<std::vector<Got>> got;
    for (std::int32_t copy = 0; copy < l_.fatCount; ++copy) {
      // Filled with zeros at full length so that each sector read keeps its own offset, whichever
      // of the others fail.
      std::vector<std::uint8_t> bytes(fatBytes, 0);
      std::vector<Got> each(static_cast<std::size_t>(used), kNotRead);
      for (std::int32_t s = 0; s < used; ++s) {
        std::string problem;
        // Copies follow one another at the FAT's full length, so the step is l_.fatSectors and not
        // `used`; with the shorter step, copy 2 would be looked for inside copy 1.
        const auto data =
            readLogical(l_.reserved + copy * l_.fatSectors + s, problem);
        if (data) {
          std::copy(
              data->begin(), data->end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(s) * l_.sectorBytes);
        }
        each[static_cast<std::size_t>(s)] = !data ? kNotRead
                                            : problem.empty()
                                                ? kClean
                                                : kReadWithProblem;
        if (!problem.empty()) {
          fs_.problems.push_back("FAT copy " + std::to_string(copy + 1) + ": " +
                                 problem);
        }
      }
      copies.push_back(std::move(bytes));
      got.push_back(std::move(each));
    }
    // Each sector of the FAT from the first copy that read it cleanly, else
    // from the first that read it at all.
    fat_ = copies[0];
    // The merge starts from copy 1 and replaces single sectors, so two copies damaged in different
    // places can still make one whole FAT. Copy 1 is taken without a check, so the layout must
    // have at least one copy.
    for (std::int32_t s = 0; s < used; ++s) {
      const auto si = static_cast<std::size_t>(s);
      std::size_t best = 0;
      for (std::size_t copy = 1; copy < copies.size(); ++copy) {
        // Relies on the order of Got's values, worst to best. The strict comparison keeps the
        // earlier copy when two did equally well.
        if (got[copy][si] > got[best][si]) best = copy;
      }
      // Pushed once for each sector in rising order, before the `continue`, so that the index is
      // the sector's number within the FAT, as entryRead() expects.
      fatSectorRead_.push_back(got[best][si] != kNotRead);
      if (best == 0) continue;
      const auto from = static_cast<std::ptrdiff_t>(si) * l_.sectorBytes;
      std::copy(copies[best].begin() + from,
                copies[best].begin() + from + l_.sectorBytes,
                fat_.begin() + from);
    }
    // Compares the copies as they were read, not the merged fat_, which may already hold sectors
    // of a later copy. The entries below the first cluster are compared too.
    for (std::size_t copy = 1; copy < copies.size(); ++copy) {
      std::int32_t differing = 0, first = -1;
      for (std::int32_t c = 0; c <= l_.maxCluster(); ++c) {
        if (entryIn(copies[0], c) != entryIn(copies[copy], c)) {
          if (first < 0) first = c;
          ++differing;
        }
      }
      if (differing > 0) {
        fs_.problems.push_back(
            "FAT copy " + std::to_string(copy + 1) +
            " differs from copy 1 in " + std::to_string(differing) + " entr" +
            (differing == 1 ? "y" : "ies") + ", the first of cluster " +
            std::to_string(first));
      }
    }
    if (fat_[0] != l_.media) {
      fs_.problems.push_back("FAT[0] holds " + hexByte(fat_[0]) +
                             ", not the media byte " + hexByte(l_.media));
    }
  }

  void readRoot() {
    std::vector<std::int32_t> sectors;
    for (std::int32_t s = 0; s < l_.rootSectors; ++s) {
      sectors.push_back(l_.rootStart + s);
    }
    // The root is a fixed run of sectors, not a chain of clusters, so it owns nothing in owner_.
    // The parent -1 marks its entries as top-level ones.
    readFolder(sectors, -1, "", 0, "the root folder");
  }

  // After every live file has its clusters: what the deleted ones still
  // hold, the clusters no file holds, the free space.
  void finish() {
    // Deleted files come last because they may take only clusters that no live file has claimed.
    // This also precedes the count below, though what they claim stays marked free in the FAT and
    // so still counts as free space.
    for (const Pending& p : deleted_) recoverDeleted(p);
    std::int32_t lost = 0, firstLost = -1, free = 0;
    for (std::int32_t c = kFirstCluster; c <= l_.maxCluster(); ++c) {
      const std::uint16_t v = entry(c);
      if (!entryRead(c)) {
        continue;  // no copy gave it: neither free nor lost
      } else if (v == kFree) {
        // The mark alone decides, whoever owns the cluster: one lent to a deleted file is still
        // free to the disk.
        ++free;
      } else if (v != kBad && owner_[static_cast<std::size_t>(c)] == kNoOwner) {
        if (firstLost < 0) firstLost = c;
        ++lost;
      }
    }
    if (lost > 0) {
      fs_.problems.push_back(
          std::to_string(lost) + " cluster" + (lost == 1 ? " is" : "s are") +
          " marked used but no file holds " + (lost == 1 ? "it" : "them") +
          " (the first: cluster " + std::to_string(firstLost) + ")");
    }
    // Widened before the multiplication, so the product is made in 64 bits.
    fs_.freeBytes = std::int64_t{free} * l_.clusterBytes();
  }

 private:
  // Owners are indexes into fs_.files, which start at 0, so -1 can't be one.
  static constexpr std::int32_t kNoOwner = -1;

  // A deleted entry put aside until finish(). It holds an index, since fs_.files may move its
  // elements as it grows, and the first cluster, which addEntry() does not store in the FileEntry.
  struct Pending {
    std::size_t index;
    std::uint32_t first;
  };

  std::uint16_t entryIn(const std::vector<std::uint8_t>& fat,
                        std::int32_t n) const {
    // Two 12-bit entries share three bytes. With bytes 3 to 5 holding 03 40 00 (hex), entry 2 is
    // the low 12 bits of 0x4003, which is 3, and entry 3 is the word at byte 4, 0x0040, shifted
    // down by 4, which is 4.
    const auto at = static_cast<std::size_t>(n) * 3 / 2;
    if (at + 1 >= fat.size()) return kBad;  // derive() keeps this away
    const std::uint32_t word = le16(fat, at);
    return static_cast<std::uint16_t>((n % 2 == 0 ? word : word >> 4) & 0xFFF);
  }
  std::uint16_t entry(std::int32_t n) const { return entryIn(fat_, n); }
  // Whether some copy gave both bytes of entry n.
  bool entryRead(std::int32_t n) const {
    // An entry can straddle two sectors: with 512-byte sectors, entry 341 takes bytes 511 and 512,
    // so both sectors 0 and 1 must have been read. Testing `last` against the size covers `first`
    // too, which is never larger.
    const auto at = static_cast<std::size_t>(n) * 3 / 2;
    const auto sectorBytes = static_cast<std::size_t>(l_.sectorBytes);
    const std::size_t first = at / sectorBytes, last = (at + 1) / sectorBytes;
    return last < fatSectorRead_.size() && fatSectorRead_[first] &&
           fatSectorRead_[last];
  }

  void addClusterSectors(FileEntry& file, std::int32_t cluster) const {
    // Cluster numbers start at kFirstCluster, which lies right at dataStart. With 2 sectors to a
    // cluster, cluster 5 is the sectors dataStart + 6 and dataStart + 7.
    const std::int32_t first =
        l_.dataStart + (cluster - kFirstCluster) * l_.clusterSectors;
    for (std::int32_t s = 0; s < l_.clusterSectors; ++s) {
      const Logical at = place(first + s);
      file.sectors.push_back({at.track, at.key});
    }
  }

  // Follows the chain of a live file or folder from `first`, claiming its
  // clusters for file `index`; the clusters it holds, in order. Stops, and
  // says why, at a loop, a cluster off the disk, a free or bad one, or one
  // another file holds.
  std::vector<std::int32_t> followChain(std::size_t index,
                                        std::uint32_t first) {
    // The walk always ends: each pass either stops or claims a cluster that nobody held, and the
    // clusters are finite. What was claimed before a stop stays claimed and is returned, so a
    // broken chain gives its good start.
    std::vector<std::int32_t> chain;
    FileEntry& file = fs_.files[index];
    std::uint32_t c = first;
    while (true) {
      // This must come first, as `c` indexes owner_ below. An empty chain means the number came
      // from the folder entry; otherwise it came from the FAT entry of the cluster before.
      if (c < kFirstCluster ||
          c > static_cast<std::uint32_t>(l_.maxCluster())) {
        const std::string range =
            "(clusters 2 to " + std::to_string(l_.maxCluster()) + ")";
        file.problems.push_back(
            chain.empty()
                ? "its first cluster, " + std::to_string(c) +
                      ", is not on the disk " + range
                : "its chain goes on to cluster " + std::to_string(c) +
                      ", not on the disk " + range);
        break;
      }
      const auto ci = static_cast<std::size_t>(c);
      // Tested before the general case, which would otherwise report a loop as a clash of the file
      // with itself.
      if (owner_[ci] == static_cast<std::int32_t>(index)) {
        file.problems.push_back("its chain loops back to cluster " +
                                std::to_string(c));
        break;
      }
      // The first file to reach a cluster keeps it, so the order in which entries are listed
      // decides who holds a shared tail. Both files are told.
      if (owner_[ci] != kNoOwner) {
        FileEntry& other = fs_.files[static_cast<std::size_t>(owner_[ci])];
        file.problems.push_back("its chain runs into " + other.name +
                                "'s at cluster " + std::to_string(c));
        // Said a few times: a thousand files may run into one chain.
        if (other.problems.size() < kMaxSectorProblems * 4) {
          other.problems.push_back("cluster " + std::to_string(c) + " is in " +
                                   file.name + "'s chain too");
        }
        break;
      }
      // The cluster's own entry is judged before it is claimed: one marked free or bad is left out
      // of the chain and keeps no owner.
      const std::uint16_t next = entry(static_cast<std::int32_t>(c));
      if (next == kFree) {
        file.problems.push_back("its chain runs into cluster " +
                                std::to_string(c) + ", marked free");
        break;
      }
      if (next == kBad) {
        file.problems.push_back("its chain runs into cluster " +
                                std::to_string(c) + ", marked bad");
        break;
      }
      owner_[ci] = static_cast<std::int32_t>(index);
      chain.push_back(static_cast<std::int32_t>(c));
      // The last cluster is part of the file, so this test follows the claim. Any other value is
      // taken as the next cluster's number, and the range test of the next pass rejects it if it
      // is none.
      if (next >= kEndOfChainFrom) break;
      c = next;
    }
    return chain;
  }

  // Reads each sector of the file once for its marks: missing ones and
  // ones with an error status or a deleted-data mark are the file's
  // problems.
  void checkSectors(FileEntry& file) {
    // With six bad sectors, four are described and the last line says "and 2 more", so a badly
    // damaged file can't flood the report.
    std::size_t said = 0, more = 0;
    for (const FileSector& s : file.sectors) {
      const SectorRead got = device_.read(s.track, s.key);
      std::string problem;
      if (!got.failure.empty()) {
        problem = "cannot read " + sectorName(s.key) + ": " + got.failure;
      } else if (!got.found) {
        problem = sectorName(s.key) + " is missing";
      } else if (got.data.size() < static_cast<std::size_t>(l_.sectorBytes)) {
        problem = sectorName(s.key) + " holds " +
                  std::to_string(got.data.size()) + " bytes, not " +
                  std::to_string(l_.sectorBytes);
      } else if (got.status != 0) {
        problem =
            sectorName(s.key) + " carries error status " + hexByte(got.status);
      } else if (got.deleted) {
        problem = sectorName(s.key) + " carries a deleted-data mark";
      }
      if (problem.empty()) continue;
      if (said < kMaxSectorProblems) {
        file.problems.push_back(problem);
        ++said;
      } else {
        ++more;
      }
    }
    if (more > 0) {
      file.problems.push_back("and " + std::to_string(more) +
                              " more of its sectors the same way");
    }
  }

  // Takes an index because reading a folder appends to fs_.files, which may move every element: a
  // FileEntry reference held across readFolder() would dangle. `depth` is that of the folder the
  // entry is listed in, 0 for the root.
  void readLive(std::size_t index, std::uint32_t first, std::uint32_t size,
                int depth) {
    FileEntry& file = fs_.files[index];
    if (file.directory) {
      if (first == 0) {
        file.problems.push_back("a folder with no cluster");
        return;
      }
      // Claiming a folder's clusters before reading it also guards the recursion: an entry that
      // leads back to a folder already being read gets an empty chain, and so nothing to read.
      const std::vector<std::int32_t> chain = followChain(index, first);
      std::vector<std::int32_t> sectors;
      for (const std::int32_t c : chain) {
        addClusterSectors(fs_.files[index], c);
        const std::int32_t from =
            l_.dataStart + (c - kFirstCluster) * l_.clusterSectors;
        for (std::int32_t s = 0; s < l_.clusterSectors; ++s) {
          sectors.push_back(from + s);
        }
      }
      // A folder's entry gives no size of its own, so its size is that of the clusters it really
      // holds.
      fs_.files[index].size =
          static_cast<std::int64_t>(chain.size()) * l_.clusterBytes();
      // The folder stays listed with its sectors and size; only its contents are left out. This
      // bounds the recursion through readFolder() and addEntry().
      if (depth >= kMaxFolderDepth) {
        fs_.files[index].problems.push_back("folders nested deeper than " +
                                            std::to_string(kMaxFolderDepth) +
                                            " levels are not read");
        return;
      }
      // A string of its own, not a reference to the name, because it is used for all the folder's
      // entries while fs_.files grows.
      const std::string prefix = fs_.files[index].name + "/";
      readFolder(sectors, static_cast<std::int32_t>(index), prefix, depth + 1,
                 "folder " + fs_.files[index].name);
      return;
    }
    // Cluster 0 is how an empty file is written, so it is a problem only together with a size.
    if (first == 0) {
      if (size > 0) {
        file.problems.push_back("its size is " + std::to_string(size) +
                                " bytes, but it has no cluster");
      }
      return;
    }
    const std::vector<std::int32_t> chain = followChain(index, first);
    FileEntry& f = fs_.files[index];
    for (const std::int32_t c : chain) addClusterSectors(f, c);
    const std::int64_t chainBytes =
        static_cast<std::int64_t>(chain.size()) * l_.clusterBytes();
    // Rounded up: 1025 bytes in clusters of 1024 need (1025 + 1023) / 1024 = 2. The sum is made in
    // 64 bits, as a size near the 32-bit limit would wrap.
    const std::int64_t needed =
        (std::int64_t{size} + l_.clusterBytes() - 1) / l_.clusterBytes();
    const auto held = static_cast<std::int64_t>(chain.size());
    // Kept apart from the next case for its wording, as a file of no bytes should have had no
    // first cluster at all.
    if (size == 0) {
      f.problems.push_back("its size is 0, but its chain holds " +
                           std::to_string(held) + " cluster" +
                           (held == 1 ? "" : "s"));
    } else if (held > needed) {
      f.problems.push_back("its chain holds " + std::to_string(held) +
                           " clusters, more than the " +
                           std::to_string(needed) + " its size needs");
    } else if (held < needed) {
      f.problems.push_back("its size of " + std::to_string(size) +
                           " bytes is past its chain's " +
                           std::to_string(chainBytes) + " bytes");
    }
    checkSectors(f);
  }

  void recoverDeleted(const Pending& p) {
    FileEntry& file = fs_.files[p.index];
    if (p.first < kFirstCluster ||
        p.first > static_cast<std::uint32_t>(l_.maxCluster())) {
      // A deleted file that was empty has cluster 0 and size 0: it had nothing to lose, so nothing
      // is said.
      if (p.first != 0 || file.size > 0) {
        file.problems.push_back("its first cluster, " +
                                std::to_string(p.first) +
                                ", is not on the disk: nothing can be read");
      }
      return;
    }
    // A deleted file's chain is gone from the FAT: what can be read is its
    // clusters in a row from the first, as long as they are still free.
    const std::int64_t wanted =
        file.directory
            ? 1
            : (file.size + l_.clusterBytes() - 1) / l_.clusterBytes();
    std::int64_t got = 0;
    std::string stop;
    // A file of 3000 bytes in clusters of 1024 wants 3. If it began at cluster 10 and 11 has been
    // used since, it gets 1, and the note reads "only 1 of its 3". A deleted folder has no known
    // size, so just its first cluster is tried, and its entries are not read.
    for (std::int64_t k = 0; k < wanted; ++k) {
      const std::int64_t c = p.first + k;
      if (c > l_.maxCluster()) {
        stop = "the disk ends";
        break;
      }
      const auto ci = static_cast<std::size_t>(c);
      // The owner matters even for a free cluster: another deleted file may have taken it just
      // before. Of two that overlap, the one listed first gets it.
      if (entry(static_cast<std::int32_t>(c)) != kFree ||
          owner_[ci] != kNoOwner) {
        stop = "cluster " + std::to_string(c) + " is in use again";
        break;
      }
      owner_[ci] = static_cast<std::int32_t>(p.index);
      addClusterSectors(file, static_cast<std::int32_t>(c));
      ++got;
    }
    if (!stop.empty()) {
      file.problems.push_back("only " + std::to_string(got) + " of its " +
                              std::to_string(wanted) +
                              " clusters can still be read: " + stop);
    }
  }

  // Reads the entries of one folder in disk order. Through addEntry() and readLive() a subfolder
  // is read as soon as it is met, so fs_.files lists each folder before its contents and a
  // parent's index is always below its children's.
  void readFolder(const std::vector<std::int32_t>& sectors, std::int32_t parent,
                  const std::string& prefix, int depth,
                  const std::string& folderName) {
    const std::size_t perSector =
        static_cast<std::size_t>(l_.sectorBytes) / kEntrySize;
    for (const std::int32_t lsn : sectors) {
      std::string problem;
      const auto data = readLogical(lsn, problem);
      if (!problem.empty()) {
        fs_.problems.push_back(folderName + ": " + problem);
      }
      // A sector that can't be read costs only its own entries; the folder's later sectors are
      // still read.
      if (!data) continue;
      for (std::size_t e = 0; e < perSector; ++e) {
        const std::size_t at = e * kEntrySize;
        const std::uint8_t first = (*data)[at];
        // Ends the whole folder, not just this sector: what lies after the mark is leftover and
        // must not be listed.
        if (first == kEndOfFolder) return;
        const std::uint8_t attributes = (*data)[at + kAttributeOffset];
        // All the bits of the mask must be set, not just some, or an ordinary hidden or system
        // file would be skipped as a piece of a long name.
        if ((attributes & kLongNamePart) == kLongNamePart) continue;
        if ((attributes & kVolumeLabel) != 0 && (attributes & kFolder) == 0) {
          continue;
        }
        std::vector<std::uint8_t> raw(
            data->begin() + static_cast<std::ptrdiff_t>(at),
            data->begin() +
                static_cast<std::ptrdiff_t>(at + kNameSize + kExtensionSize));
        // Decided from the byte on the disk, before the next line puts the real character back. In
        // the other order, a live file whose name begins with that character would count as
        // deleted.
        const bool deleted = first == kDeletedMark;
        if (first == kStandsForE5) raw[0] = kDeletedMark;
        if (raw[0] == '.' && parent >= 0 && !deleted) {
          // "." and "..", the folder and its parent.
          const bool dots =
              std::all_of(raw.begin() + 1, raw.end(),
                          [](std::uint8_t b) { return b == ' ' || b == '.'; });
          // Following these would lead back into this folder or its parent, and be reported as a
          // loop or a clash of chains.
          if (dots) continue;
        }
        addEntry(*data, at, std::move(raw), deleted, attributes, parent, prefix,
                 depth);
      }
    }
  }

  void addEntry(const std::vector<std::uint8_t>& data, std::size_t at,
                std::vector<std::uint8_t> raw, bool deleted,
                std::uint8_t attributes, std::int32_t parent,
                const std::string& prefix, int depth) {
    FileEntry file;
    // Both parts are copied out before `raw` is moved into the entry below. The '?' of a deleted
    // name goes only into the shown copy; rawName keeps the mark.
    std::vector<std::uint8_t> base(raw.begin(), raw.begin() + kNameSize);
    std::vector<std::uint8_t> extension(raw.begin() + kNameSize, raw.end());
    // A deleted entry has lost its first byte: shown as '?'.
    if (deleted) base[0] = '?';
    std::string leaf = shownName(base);
    const std::string ext = shownName(extension);
    if (!ext.empty()) leaf += "." + ext;
    file.leafName = leaf;
    file.name = prefix + leaf;
    file.rawName = std::move(raw);
    file.parent = parent;
    file.deleted = deleted;
    file.directory = (attributes & kFolder) != 0;
    file.kind = file.directory ? "directory" : "file";
    file.sizeExact = !file.directory;
    if ((attributes & kReadOnly) != 0) file.attributes.push_back("read-only");
    if ((attributes & kHidden) != 0) file.attributes.push_back("hidden");
    if ((attributes & kSystem) != 0) file.attributes.push_back("system");
    if ((attributes & kArchive) != 0) file.attributes.push_back("archive");
    const std::uint32_t first = le16(data, at + kFirstClusterOffset);
    const std::uint32_t size = le32(data, at + kSizeOffset);
    file.size = file.directory ? 0 : std::int64_t{size};
    if (file.directory && size != 0 && !deleted) {
      file.problems.push_back("a folder with a size of " +
                              std::to_string(size) + " bytes");
    }
    // Added before its chain is followed, since owner_ and the problems refer to the file by its
    // index. `file` is moved from here on, so the code below uses the values read above.
    fs_.files.push_back(std::move(file));
    const std::size_t index = fs_.files.size() - 1;
    if (deleted) {
      // Its clusters can't be judged yet: a live file listed later may hold them.
      deleted_.push_back({index, first});
    } else {
      readLive(index, first, size, depth);
    }
  }

  SectorDevice& device_;
  const Layout& l_;
  FileSystem& fs_;
  // The FAT put together from the best sectors of all copies; entry() reads from this one.
  std::vector<std::uint8_t> fat_;
  std::vector<bool>
      fatSectorRead_;  // of each sector of fat_: some copy gave it
  std::vector<std::int32_t> owner_;  // the file each cluster is claimed by
  // In the order they were met, which settles who gets a cluster that two of them want.
  std::vector<Pending> deleted_;
};

std::string geometryName(const Layout& l, std::int32_t cylinders) {
  // All four figures must match a known format for its name to be used; otherwise the figures
  // themselves are the name, such as "77 x 2 x 8 x 1024".
  for (const KnownGeometry& g : kGeometries) {
    if (g.cylinders == cylinders && g.heads == l.heads &&
        g.trackSectors == l.trackSectors && g.sectorBytes == l.sectorBytes) {
      return g.name;
    }
  }
  return std::to_string(cylinders) + " x " + std::to_string(l.heads) + " x " +
         std::to_string(l.trackSectors) + " x " + std::to_string(l.sectorBytes);
}

}  // namespace

ReadAttempt readFat12(SectorDevice& device) {
  ReadAttempt attempt;
  const FoundLayout found = findLayout(device);
  if (!found.found) {
    attempt.reason = found.reason;
    return attempt;
  }
  const Layout& layout = found.layout;
  const std::string& recognisedBy = found.recognisedBy;
  FileSystem& fs = attempt.fileSystem;
  // Rounded up so that a last, partly used cylinder counts: with 8 sectors and 2 heads, 1232
  // sectors make 77 cylinders and 1233 make 78.
  const std::int32_t cylinders =
      (layout.totalSectors + layout.trackSectors * layout.heads - 1) /
      (layout.trackSectors * layout.heads);
  fs.kind = "fat12";
  fs.name = "MS-DOS FAT12 " + geometryName(layout, cylinders);
  fs.recognisedBy = recognisedBy;
  fs.geometry = {cylinders, layout.heads, layout.trackSectors,
                 layout.sectorBytes, layout.clusterSectors};
  if (found.bootStatus != 0) {
    fs.problems.push_back("the boot sector carries error status " +
                          hexByte(found.bootStatus));
  }
  // `reading` writes straight into attempt.fileSystem through `fs`. The FAT must be read first, as
  // every chain is followed through it, and finish() needs the owners that readRoot() leaves
  // behind.
  Fat12Reading reading(device, layout, fs);
  reading.readFat();
  reading.readRoot();
  reading.finish();
  // Set whatever problems were found: a damaged disk is still a FAT12 one, and its problems are
  // listed with it.
  attempt.recognised = true;
  return attempt;
}

}  // namespace d88::fs
