// The FAT12 reader against disks laid out here byte by byte, at the
// format's literal offsets: a clean one, one without a BPB, and hostile
// FATs and folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/d88_sector_device.h"
#include "fs/file_content.h"
#include "fs/file_system.h"
#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "testing/d88_builder.h"
#include "testing/fat_disk.h"
#include "testing/hostile_input.h"

namespace d88::fs {
namespace {

using testing::cluster;
using testing::fatImage;
using testing::kRoot;
using testing::put;
using testing::putEntry;
using testing::putFat;
using testing::putLe16;
using testing::putLe32;
using testing::putText;
using testing::Raw;
using testing::smallDisk;

// A disk opened from an image in memory, read through the device.
struct Disk {
  // Declared before the device, which is built on it, so that it is destroyed after the device.
  D88Reader reader;
  std::unique_ptr<D88SectorDevice> device;

  // Uses EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
  // used in a constructor.
  explicit Disk(const std::vector<std::uint8_t>& image) {
    EXPECT_TRUE(reader
                    .openSource(std::make_unique<MemorySource>(
                        std::span<const std::uint8_t>(image)))
                    .value);
    EXPECT_TRUE(reader.selectImage(0));
    device = std::make_unique<D88SectorDevice>(reader);
  }
};

// Gives the first match, as a pointer into fs.files that holds only while that list is unchanged.
// Tests dereference it at once, so they ask for names the disk is known to list.
const FileEntry* named(const FileSystem& fs, std::string_view name) {
  for (const FileEntry& f : fs.files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Every problem of the file system and of its files, one text.
std::string allProblems(const FileSystem& fs) {
  // The file system's own problems come before those of its files, and the files keep their listed
  // order. Tests that compare the whole text or its beginning depend on this.
  std::string all;
  for (const std::string& p : fs.problems) all += p + "\n";
  for (const FileEntry& f : fs.files) {
    for (const std::string& p : f.problems) all += f.name + ": " + p + "\n";
  }
  return all;
}

// Checks the undamaged disk that the other tests start from, so a failure here puts their results
// in doubt too. It follows the path from BPB to folder entries, chains and file bytes.
TEST(Fat12Test, ReadsTheDiskLaidOutByteByByte) {
  Disk disk(fatImage(smallDisk()));
  const ReadAttempt read = readFat12(*disk.device);
  ASSERT_TRUE(read.recognised) << read.reason;
  const FileSystem& fs = read.fileSystem;
  EXPECT_EQ(fs.kind, "fat12");
  EXPECT_EQ(fs.name, "MS-DOS FAT12 2HD 1232 KiB");
  EXPECT_EQ(fs.recognisedBy, "its BPB");
  EXPECT_EQ(fs.geometry.cylinders, 77);
  EXPECT_EQ(fs.geometry.sectorBytes, 1024);
  EXPECT_EQ(allProblems(fs), "");
  // Clusters 2 ... 1222, five of them used.
  EXPECT_EQ(fs.freeBytes, 1216 * 1024);
  std::vector<std::string> names;
  for (const FileEntry& f : fs.files) names.push_back(f.name);
  // A folder's contents come straight after the folder, before the next root entry. The deleted
  // file is listed with ? for the first letter, which the deleted mark overwrote.
  EXPECT_EQ(names, (std::vector<std::string>{"HELLO.TXT", "TWO.BIN", "SUB",
                                             "SUB/INNER.TXT", "?ONE.TXT"}));

  const FileEntry& hello = *named(fs, "HELLO.TXT");
  EXPECT_EQ(hello.size, 5);
  EXPECT_TRUE(hello.sizeExact);
  EXPECT_EQ(hello.attributes, std::vector<std::string>{"archive"});
  // Cluster 2 is logical sector 11: cylinder 0, head 1, R4.
  ASSERT_EQ(hello.sectors.size(), 1u);
  EXPECT_EQ(hello.sectors[0].track, 1);
  EXPECT_EQ(hello.sectors[0].key.r, 4);
  EXPECT_EQ(readFileContent(*disk.device, fs, hello).bytes,
            (std::vector<std::uint8_t>{'H', 'E', 'L', 'L', 'O'}));

  const FileEntry& two = *named(fs, "TWO.BIN");
  EXPECT_EQ(two.attributes, (std::vector<std::string>{"read-only", "archive"}));
  const FileContent twoContent = readFileContent(*disk.device, fs, two);
  ASSERT_EQ(twoContent.bytes.size(), 1500u);
  // Byte 1499 lies in the file's second cluster, at offset 475. The expected value is 244, while
  // offset 475 of the first cluster would give 224, so reading the same cluster twice would fail
  // here.
  EXPECT_EQ(twoContent.bytes[1499], 1499 % 251);
  EXPECT_TRUE(twoContent.notes.empty());

  const FileEntry& sub = *named(fs, "SUB");
  EXPECT_TRUE(sub.directory);
  const FileEntry& inner = *named(fs, "SUB/INNER.TXT");
  EXPECT_EQ(inner.leafName, "INNER.TXT");
  // The parent is an index into fs.files: SUB is third in the list above, so 2.
  EXPECT_EQ(inner.parent, 2);
  EXPECT_EQ(readFileContent(*disk.device, fs, inner).bytes,
            (std::vector<std::uint8_t>{'a', 'b', 'c'}));

  // The deleted file's cluster is still free: its bytes can be read.
  const FileEntry& gone = *named(fs, "?ONE.TXT");
  EXPECT_TRUE(gone.deleted);
  EXPECT_EQ(readFileContent(*disk.device, fs, gone).bytes,
            (std::vector<std::uint8_t>{'G', 'O', 'N', 'E'}));
}

TEST(Fat12Test, ABootSectorWithoutBpbIsReadByGeometryWhereFat0HoldsTheMedia) {
  Raw raw = smallDisk();
  // Clears only the first 1024-byte sector, leaving the FAT behind it intact. The bytes per sector
  // field becomes 0, the value quoted in the expected reason.
  std::fill(raw.begin(), raw.begin() + 1024, 0);
  raw[0] = 0xC3;
  // Offset 0x40 is past the BPB, which ends at 0x24, so the text leaves the cleared fields at
  // zero.
  putText(raw, 0x40, "boot code of another system");
  {
    Disk disk(fatImage(raw));
    const ReadAttempt read = readFat12(*disk.device);
    ASSERT_TRUE(read.recognised) << read.reason;
    EXPECT_EQ(read.fileSystem.recognisedBy,
              "the disk's geometry, FAT[0] holding the media byte 0xFE (no "
              "valid BPB: bytes per sector 0)");
    // The same five files as with a BPB: the geometry gives the same layout.
    EXPECT_EQ(read.fileSystem.files.size(), 5u);
    EXPECT_EQ(allProblems(read.fileSystem), "");
  }
  // Media 0xFE alone does not name the disk: FAT[0] must hold it.
  putFat(raw, 0, {0x00});
  // The image has to be built again for the changed FAT byte to be seen. The BPB is refused for
  // the same reason as before, but now the geometry fails as well.
  Disk disk(fatImage(raw));
  const ReadAttempt read = readFat12(*disk.device);
  EXPECT_FALSE(read.recognised);
  EXPECT_EQ(read.reason,
            "no valid BPB (bytes per sector 0), and FAT[0] holds no media "
            "byte of a FAT12 disk of this geometry");
}

// Changes one part of a good BPB at a time and looks for the reason it is refused. The disk is
// still recognised in each case, since the IDs of track 0 and the start of the FAT are untouched
// and the geometry takes over.
TEST(Fat12Test, EachBpbFieldOutOfRangeIsNoBpb) {
  struct Case {
    const char* what;
    std::function<void(Raw&)> change;
    // Only the beginning of the expected reason is needed, since it is searched for as part of a
    // longer text.
    const char* reason;
  };
  // Values are chosen to pass the checks made before the one under test. With 65535 root entries,
  // for example, the root folder takes 2048 sectors and data would start at sector 2053 of 1232.
  const std::vector<Case> cases = {
      {"bytes per sector", [](Raw& r) { putLe16(r, 0x0B, 1000); },
       "bytes per sector 1000"},
      {"bytes per sector unlike the sector's",
       [](Raw& r) { putLe16(r, 0x0B, 512); },
       "bytes per sector 512, but the boot sector holds 1024"},
      {"sectors per cluster", [](Raw& r) { r[0x0D] = 3; },
       "sectors per cluster 3"},
      {"reserved sectors", [](Raw& r) { putLe16(r, 0x0E, 0); },
       "reserved sectors 0"},
      {"FAT copies", [](Raw& r) { r[0x10] = 0; }, "FAT copies 0"},
      {"root entries", [](Raw& r) { putLe16(r, 0x11, 0); }, "root entries 0"},
      {"total sectors", [](Raw& r) { putLe16(r, 0x13, 0); }, "total sectors 0"},
      {"total sectors past the disk",
       [](Raw& r) {
         // A zero in the 16-bit field sends the reader to the 32-bit one at 0x20. The value put
         // there is far above the limit of 8 x 2 x 82 = 1312 sectors.
         putLe16(r, 0x13, 0);
         putLe32(r, 0x20, 0x7FFFFFFF);
       },
       "total sectors 2147483647"},
      {"media", [](Raw& r) { r[0x15] = 0x12; }, "media descriptor 0x12"},
      {"sectors per FAT", [](Raw& r) { putLe16(r, 0x16, 0); },
       "sectors per FAT 0"},
      {"sectors per track", [](Raw& r) { putLe16(r, 0x18, 0); },
       "sectors per track 0"},
      {"heads", [](Raw& r) { putLe16(r, 0x1A, 3); }, "heads 3"},
      {"a FAT too small",
       [](Raw& r) {
         // One sector of FAT is 1024 bytes. With the root folder cut to 16 entries there are 1228
         // clusters, whose last entry would end at byte 1845.
         putLe16(r, 0x16, 1);
         putLe16(r, 0x11, 16);
       },
       "a FAT of 1 sectors cannot hold"},
      {"no room for data", [](Raw& r) { putLe16(r, 0x11, 0xFFFF); },
       "no room for data"},
  };
  for (const Case& c : cases) {
    Raw raw = smallDisk();
    c.change(raw);
    Disk disk(fatImage(raw));
    const ReadAttempt read = readFat12(*disk.device);
    ASSERT_TRUE(read.recognised) << c.what;
    // The reason for refusing the BPB is kept in recognisedBy even though the disk was found, so
    // it is looked for there.
    EXPECT_NE(read.fileSystem.recognisedBy.find(std::string("no valid BPB: ") +
                                                c.reason),
              std::string::npos)
        << c.what << ": " << read.fileSystem.recognisedBy;
  }
}

// What a FAT or a folder damaged one way makes of the disk: its files are
// still listed, every problem is said, and reading any file is bounded.
TEST(Fat12Test, HostileFatsAndFoldersAreSaid) {
  // problem is text that must appear among the disk's problems. Other problems may stand beside
  // it, since one damaged entry can affect more than one file.
  struct Case {
    const char* what;
    std::function<void(Raw&)> change;
    const char* problem;
  };
  // FAT entries are 12 bits, so three bytes hold two of them. Those at byte 6 are entry 4, the end
  // of TWO.BIN's chain, and entry 5, SUB's only cluster. The changes at byte 6 therefore keep
  // entry 5 at 0xFFF while they replace entry 4.
  const std::vector<Case> cases = {
      {"a chain that loops",
       [](Raw& r) {
         // 03 F0 FF reads as 0x003 and 0xFFF, so cluster 4 points back to cluster 3, where the
         // chain began.
         putFat(r, 6, {0x03, 0xF0, 0xFF});
       },
       "TWO.BIN: its chain loops back to cluster 3"},
      {"a chain off the disk",
       [](Raw& r) {
         // F0 FF FF makes entry 4 0xFF0, or 4080. That is below the bad and end marks, so it
         // counts as a cluster number, but the disk's last cluster is 1222.
         putFat(r, 6, {0xF0, 0xFF, 0xFF});
       },
       "TWO.BIN: its chain goes on to cluster 4080, not on the disk"},
      {"a chain into a free cluster",
       [](Raw& r) {
         // Entry 4 becomes 0x000, the free mark, though cluster 3 still leads to it.
         putFat(r, 6, {0x00, 0xF0, 0xFF});
       },
       "TWO.BIN: its chain runs into cluster 4, marked free"},
      {"a chain into a bad cluster",
       [](Raw& r) {
         // Entry 4 becomes 0xFF7, the bad mark, which must not be taken for an end of chain; those
         // start at 0xFF8.
         putFat(r, 6, {0xF7, 0xFF, 0xFF});
       },
       "TWO.BIN: its chain runs into cluster 4, marked bad"},
      {"chains that cross", [](Raw& r) { putLe16(r, kRoot + 0x1A, 3); },
       "TWO.BIN: its chain runs into HELLO.TXT's at cluster 3"},
      {"a cluster no file holds",
       [](Raw& r) {
         // Bytes 9 to 11 are entries 6 and 7. INNER.TXT holds cluster 6, so only cluster 7 is left
         // without an owner.
         putFat(r, 9, {0xFF, 0xFF, 0xFF});
       },
       "1 cluster is marked used but no file holds it (the first: cluster 7)"},
      {"FAT copies that differ", [](Raw& r) { r[0xC00 + 6] = 0x00; },
       "FAT copy 2 differs from copy 1 in 1 entry, the first of cluster 4"},
      {"FAT[0] unlike the media", [](Raw& r) { putFat(r, 0, {0xF8}); },
       "FAT[0] holds 0xF8, not the media byte 0xFE"},
      {"a size past its chain",
       [](Raw& r) { putLe32(r, kRoot + 32 + 0x1C, 5000); },
       "TWO.BIN: its size of 5000 bytes is past its chain's 2048 bytes"},
      {"a chain longer than its size",
       [](Raw& r) { putLe32(r, kRoot + 32 + 0x1C, 10); },
       "TWO.BIN: its chain holds 2 clusters, more than the 1 its size needs"},
      {"a size of 0 with a chain", [](Raw& r) { putLe32(r, kRoot + 0x1C, 0); },
       "HELLO.TXT: its size is 0, but its chain holds 1 cluster"},
      {"a size with no cluster", [](Raw& r) { putLe16(r, kRoot + 0x1A, 0); },
       "HELLO.TXT: its size is 5 bytes, but it has no cluster"},
      {"a first cluster off the disk",
       [](Raw& r) { putLe16(r, kRoot + 0x1A, 5000); },
       "HELLO.TXT: its first cluster, 5000, is not on the disk"},
      {"a first cluster of 1", [](Raw& r) { putLe16(r, kRoot + 0x1A, 1); },
       "HELLO.TXT: its first cluster, 1, is not on the disk"},
      {"a file whose sector is not in the dump",
       [](Raw& r) {
         // Cluster 100 (entry at byte 150) is on track 13, past the dump.
         putLe16(r, kRoot + 0x1A, 100);
         putFat(r, 150, {0xFF, 0x0F});
         // Frees cluster 2, which HELLO.TXT no longer holds. The 4 in the second byte is the low
         // digit of entry 3, kept so that TWO.BIN still goes from cluster 3 to 4.
         putFat(r, 3, {0x00, 0x40});
       },
       "HELLO.TXT: sector C6 H1 R6 is missing"},
      {"a folder that holds itself",
       [](Raw& r) { putEntry(r, cluster(5) + 64, "INNER      ", 0x10, 5, 0); },
       "SUB/INNER: its chain runs into SUB's at cluster 5"},
      {"a deleted file whose cluster is in use again",
       [](Raw& r) { putLe16(r, kRoot + 96 + 0x1A, 2); },
       "?ONE.TXT: only 0 of its 1 clusters can still be read: cluster 2 is "
       "in use again"},
  };
  for (const Case& c : cases) {
    Raw raw = smallDisk();
    c.change(raw);
    Disk disk(fatImage(raw));
    const ReadAttempt read = readFat12(*disk.device);
    // Damage to the FAT or a folder must not cost the disk its recognition, since the BPB is still
    // valid.
    ASSERT_TRUE(read.recognised) << c.what << ": " << read.reason;
    const std::string problems = allProblems(read.fileSystem);
    EXPECT_NE(problems.find(c.problem), std::string::npos) << c.what << ":\n"
                                                           << problems;
    // What the fuzzer holds every disk to: geometry 0 is this one.
    std::vector<std::uint8_t> fuzzInput = {0};
    fuzzInput.insert(fuzzInput.end(), raw.begin(), raw.end());
    EXPECT_EQ(testing::checkFileSystems(fuzzInput), "") << c.what;
  }
}

TEST(Fat12Test, ABrokenChainIsReadAsFarAsItGoesAndSaid) {
  Raw raw = smallDisk();
  putFat(raw, 6, {0x00, 0xF0, 0xFF});  // TWO.BIN: 3 -> 4, which is free
  Disk disk(fatImage(raw));
  const ReadAttempt read = readFat12(*disk.device);
  const FileEntry& two = *named(read.fileSystem, "TWO.BIN");
  const FileContent content =
      readFileContent(*disk.device, read.fileSystem, two);
  // One whole cluster: cluster 3 is read, and the chain stops before cluster 4. The bytes that can
  // be had are given along with a note, not withheld.
  ASSERT_EQ(content.bytes.size(), 1024u);
  EXPECT_EQ(content.bytes[1023], 1023 % 251);
  EXPECT_EQ(content.notes,
            std::vector<std::string>{
                "wrote 1024 of its 1500 bytes, as far as its sectors go"});
}

// An error status does not hide a sector's data. The problem is listed with the file, and the
// content comes back in full with a note.
TEST(Fat12Test, ASectorWithAnErrorStatusIsSaid) {
  const Raw raw = smallDisk();
  testing::ImageBuilder b;
  b.media(0x20);
  testing::addRawTracks(b, raw, 2, 8, 3);
  // Track 1 again, its R4 (HELLO.TXT's cluster 2) read with a data CRC error.
  std::vector<testing::Sector> track1;
  for (int r = 1; r <= 8; ++r) {
    // Track 1 starts at logical sector 8, so R4 is taken from byte 11 x 1024, where cluster 2
    // lies.
    const auto from = static_cast<std::ptrdiff_t>((8 + r - 1) * 1024);
    track1.push_back(testing::sector(
        0, 1, r, 3, {raw.begin() + from, raw.begin() + from + 1024}));
  }
  // Index 3 is R4, since the sectors were added from R1 on.
  track1[3].status = 0xB0;
  b.track(1, track1);
  Disk disk(b.build());
  const ReadAttempt read = readFat12(*disk.device);
  const FileEntry& hello = *named(read.fileSystem, "HELLO.TXT");
  EXPECT_EQ(hello.problems, std::vector<std::string>{
                                "sector C0 H1 R4 carries error status 0xB0"});
  const FileContent content =
      readFileContent(*disk.device, read.fileSystem, hello);
  EXPECT_EQ(content.bytes.size(), 5u);
  // Exactly one note, so the sector is not reported twice for the same read.
  ASSERT_EQ(content.notes.size(), 1u);
  EXPECT_EQ(content.notes[0],
            "sector C0 H1 R4 carries error status 0xB0: its bytes are written "
            "as the dump holds them");
}

// A sector with a deleted-data mark is read as the dump holds it and said,
// whether a file or the file system itself (the root folder, a FAT copy)
// uses it.
TEST(Fat12Test, ASectorWithADeletedDataMarkIsSaid) {
  struct Case {
    // track is 0 or 1, both on cylinder 0, so it also serves as the head number when the sectors
    // are built.
    int track, r;
    std::string problem;
  };
  // The places follow from the layout: track 1 R4 is logical sector 11, cluster 2. Track 0 R6 is
  // sector 5, where the root folder starts, and R4 is sector 3, where the second FAT copy starts.
  const std::vector<Case> cases = {
      {1, 4, "HELLO.TXT: sector C0 H1 R4 carries a deleted-data mark\n"},
      {0, 6, "the root folder: sector C0 H0 R6 carries a deleted-data mark\n"},
      {0, 4, "FAT copy 2: sector C0 H0 R4 carries a deleted-data mark\n"},
  };
  const Raw raw = smallDisk();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    testing::ImageBuilder b;
    b.media(0x20);
    testing::addRawTracks(b, raw, 2, 8, 3);
    std::vector<testing::Sector> track;
    for (int r = 1; r <= 8; ++r) {
      const auto from =
          static_cast<std::ptrdiff_t>((8 * c.track + r - 1) * 1024);
      track.push_back(testing::sector(
          0, c.track, r, 3, {raw.begin() + from, raw.begin() + from + 1024}));
    }
    // Only this sector is marked; its bytes are the same as on the good disk.
    track[static_cast<std::size_t>(c.r - 1)].deleted = 0x10;
    b.track(c.track, track);
    Disk disk(b.build());
    const ReadAttempt read = readFat12(*disk.device);
    ASSERT_TRUE(read.recognised);
    // Compares the whole text, so the mark must be said once, under the right owner, and cause no
    // further problem.
    EXPECT_EQ(allProblems(read.fileSystem), c.problem);
    const FileEntry& hello = *named(read.fileSystem, "HELLO.TXT");
    EXPECT_EQ(readFileContent(*disk.device, read.fileSystem, hello).bytes,
              (std::vector<std::uint8_t>{'H', 'E', 'L', 'L', 'O'}));
  }
}

// Where no FAT copy reads a sector cleanly, the first that reads it at all
// gives it: copy 1's first sector missing, copy 2's read with an error
// status, the files' chains are still read.
TEST(Fat12Test, AFatSectorNoCopyReadsCleanlyIsTakenFromOneThatReads) {
  const Raw raw = smallDisk();
  testing::ImageBuilder b;
  b.media(0x20);
  testing::addRawTracks(b, raw, 2, 8, 3);
  std::vector<testing::Sector> track0;
  for (int r = 1; r <= 8; ++r) {
    // Leaving out R2 shifts what follows: index 0 is R1, index 1 is R3 and index 2 is R4.
    if (r == 2) continue;  // copy 1's first sector
    const auto from = static_cast<std::ptrdiff_t>((r - 1) * 1024);
    track0.push_back(testing::sector(
        0, 0, r, 3, {raw.begin() + from, raw.begin() + from + 1024}));
  }
  track0[2].status = 0xB0;  // R4, copy 2's first sector
  b.track(0, track0);
  Disk disk(b.build());
  const ReadAttempt read = readFat12(*disk.device);
  ASSERT_TRUE(read.recognised);
  const std::string problems = allProblems(read.fileSystem);
  // Only the beginning is compared, so further problems may follow. The copies must be reported in
  // their order, each with its own fault.
  EXPECT_TRUE(problems.starts_with(
      "FAT copy 1: sector C0 H0 R2 is missing\n"
      "FAT copy 2: sector C0 H0 R4 carries error status 0xB0\n"))
      << problems;
  // The chains came from copy 2's sector in spite of its status, so HELLO.TXT must have no problem
  // of its own.
  EXPECT_EQ(problems.find("HELLO.TXT"), std::string::npos) << problems;
  const FileEntry& two = *named(read.fileSystem, "TWO.BIN");
  EXPECT_TRUE(two.problems.empty());
  EXPECT_EQ(readFileContent(*disk.device, read.fileSystem, two).bytes.size(),
            1500u);
}

// Clusters whose FAT entries no copy gives are not counted free: an image
// cut short after its boot sector has no free space to tell.
TEST(Fat12Test, ClustersOfAFatNoCopyGivesAreNotFree) {
  const Raw raw = smallDisk();
  testing::ImageBuilder b;
  b.media(0x20);
  // Track 0 holds only the boot sector. Its BPB is enough to recognise the disk, so the missing
  // FAT does not prevent that.
  b.track(0, {testing::sector(0, 0, 1, 3, {raw.begin(), raw.begin() + 1024})});
  Disk disk(b.build());
  const ReadAttempt read = readFat12(*disk.device);
  ASSERT_TRUE(read.recognised) << read.reason;
  // Unknown entries must not be taken for zeros, which would mark all 1221 clusters free.
  EXPECT_EQ(read.fileSystem.freeBytes, 0);
  EXPECT_TRUE(read.fileSystem.files.empty());
}

// Looks at the cost of many files that claim one cluster: each is refused at its first cluster and
// gets no sectors.
TEST(Fat12Test, TenThousandEntriesAreBoundedWork) {
  // SUB's chain runs from cluster 5 through 317: 313 clusters of 32
  // entries, each a file claiming HELLO.TXT's cluster.
  Raw raw(1232 * 1024, 0);
  const Raw small = smallDisk();
  std::copy(small.begin(), small.end(), raw.begin());
  for (std::uint32_t c = 5; c <= 317; ++c) {
    // Each cluster leads to the next one, and 317 gets the end mark.
    const std::uint32_t next = c == 317 ? 0xFFF : c + 1;
    const std::size_t at = c * 3 / 2;
    // Both FAT copies are written alike, at sectors 1 and 3, so that they do not differ.
    for (const std::size_t fat : {std::size_t{0x400}, std::size_t{0xC00}}) {
      // Two entries share a middle byte, so the half that belongs to the neighbour is kept. Entry
      // 6 leading to 7 puts 07 in byte 9 and 0 in the low half of byte 10. Entry 5 leading to 6
      // puts 6 in the high half of byte 7 and 00 in byte 8.
      if (c % 2 == 0) {
        raw[fat + at] = static_cast<std::uint8_t>(next);
        raw[fat + at + 1] =
            static_cast<std::uint8_t>((raw[fat + at + 1] & 0xF0) | next >> 8);
      } else {
        raw[fat + at] = static_cast<std::uint8_t>((raw[fat + at] & 0x0F) |
                                                  (next & 0x0F) << 4);
        raw[fat + at + 1] = static_cast<std::uint8_t>(next >> 4);
      }
    }
  }
  // Overwrites the folder from its first entry, so INNER.TXT is gone from it.
  for (std::size_t e = 0; e < 313 * 32; ++e) {
    // Eleven characters for the name and extension, F, seven digits and BIN, and one for the
    // closing null.
    char name[12];
    std::snprintf(name, sizeof name, "F%07zuBIN", e);
    // The folder's clusters follow one another on the disk, so entry e is simply e x 32 bytes from
    // its start.
    putEntry(raw, cluster(5) + e * 32, name, 0x20, 2, 5);
  }
  Disk disk(fatImage(raw));
  const ReadAttempt read = readFat12(*disk.device);
  ASSERT_TRUE(read.recognised);
  // Four entries of the root folder and 10016 of SUB.
  EXPECT_EQ(read.fileSystem.files.size(), 4u + 313 * 32);
  // The last of the 10016 entries, counted from 0. HELLO.TXT is listed first and already owns
  // cluster 2.
  const FileEntry& last = *named(read.fileSystem, "SUB/F0010015.BIN");
  EXPECT_EQ(last.problems.front(),
            "its chain runs into HELLO.TXT's at cluster 2");
  EXPECT_TRUE(last.sectors.empty());
}

TEST(Fat12Test, EveryCutOfTheImageReadsWithoutHarm) {
  const std::vector<std::uint8_t> whole = fatImage(smallDisk());
  // Steps of 97 do not line up with the 1024-byte sectors, so cuts fall at varying places inside
  // them. Length 0, an empty image, is included.
  for (std::size_t length = 0; length <= whole.size(); length += 97) {
    const std::vector<std::uint8_t> cut(
        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    // Opened here and not through Disk, which expects the image to be selected; a short cut may
    // fail at that step.
    D88Reader reader;
    ASSERT_TRUE(reader
                    .openSource(std::make_unique<MemorySource>(
                        std::span<const std::uint8_t>(cut)))
                    .value);
    if (!reader.selectImage(0)) continue;
    D88SectorDevice device(reader);
    const ReadAttempt read = readFat12(device);
    for (const FileEntry& f : read.fileSystem.files) {
      // Content may exceed the file's size by one 1024-byte cluster at most. The size is raised to
      // 0 first, since a negative one would become a huge limit when made unsigned.
      EXPECT_LE(
          readFileContent(device, read.fileSystem, f).bytes.size(),
          static_cast<std::size_t>(std::max<std::int64_t>(f.size, 0)) + 1024)
          << length;
    }
  }
}

}  // namespace
}  // namespace d88::fs
