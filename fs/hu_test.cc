// Hu-BASIC disks laid out byte by byte at the offsets the disk format puts
// them (not the reader's constants), wrapped in D88 by the tests' builder
// and read back through the project's D88 reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "testing/memory_sector_device.h"

namespace d88::fs {
namespace {

using testing::MemorySectorDevice;

// A raw 2D disk: record k at k x 256.
constexpr std::size_t k2DBytes = 327680;
constexpr std::size_t kFat2D = 0xE00;         // record 14 (C0 H0 R15)
constexpr std::size_t kDirectory2D = 0x1000;  // records 16-31 (C0 H1)
// A raw 2HD disk: 77 x 2 x 26 x 256.
constexpr std::size_t k2HDBytes = 1025024;
constexpr std::size_t kFat2HD = 0x1C00;        // records 28-29
constexpr std::size_t kDirectory2HD = 0x2000;  // records 32-47

// The two byte orders the reader can meet, named apart from its own enum so the tests do not lean
// on it.
enum class Start { kHighFirst, kThreeBytes };

// `name` must have at least 13 characters and `extension` 3, because setEntry copies that many
// without looking for an end.
struct Entry {
  std::uint8_t attribute;
  const char* name;  // 13 bytes, space padded
  const char* extension;
  std::uint16_t size;
  int start;
};

// Fills all 32 bytes of an entry at offset `at`, so nothing of the pattern below shows through.
void setEntry(std::vector<std::uint8_t>& raw, std::size_t at, const Entry& e,
              Start encoding) {
  raw[at] = e.attribute;
  for (std::size_t i = 0; i < 13; ++i) {
    raw[at + 1 + i] = static_cast<std::uint8_t>(e.name[i]);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    raw[at + 0x0E + i] = static_cast<std::uint8_t>(e.extension[i]);
  }
  // The blank that means no password; another value would add "password" to the attributes the
  // tests compare.
  raw[at + 0x11] = 0x20;
  raw[at + 0x12] = static_cast<std::uint8_t>(e.size & 0xFF);
  raw[at + 0x13] = static_cast<std::uint8_t>(e.size >> 8);
  for (std::size_t i = 0x14; i < 0x1D; ++i) raw[at + i] = 0x00;
  // Only the low byte is kept, so the start must be 0 ... 255; the other two bytes of the field
  // are written as zero.
  const auto start = static_cast<std::uint8_t>(e.start);
  // Start 5 becomes 00 05 00 here and 05 00 00 in the other branch.
  if (encoding == Start::kHighFirst) {
    raw[at + 0x1D] = 0x00;
    raw[at + 0x1E] = start;
  } else {
    raw[at + 0x1D] = start;
    raw[at + 0x1E] = 0x00;
  }
  raw[at + 0x1F] = 0x00;
}

std::size_t entryAt(int index) {
  return kDirectory2D + static_cast<std::size_t>(index) * 32;
}

// Mixes the record number into each byte, so a record read from the wrong place gives other data.
// Byte 0 of record k is the low byte of k. Records whose numbers differ by a multiple of 256 look
// alike, so a mistake of exactly that distance would not show.
std::vector<std::uint8_t> patterned(std::size_t size) {
  std::vector<std::uint8_t> raw(size);
  for (std::size_t i = 0; i < size; ++i) {
    raw[i] = static_cast<std::uint8_t>((i >> 8) ^ (i * 7));
  }
  return raw;
}

// Five entries, the boot entry in record 0 and a FAT in record 14.
std::vector<std::uint8_t> sampleDisk(Start encoding = Start::kHighFirst) {
  auto raw = patterned(k2DBytes);
  // The FAT and the directory are cleared of the pattern first, which would otherwise read as
  // links and names. With the directory filled with 0xFF, the first entry not set below serves as
  // its end mark.
  std::fill(raw.begin() + kFat2D, raw.begin() + kFat2D + 256, 0x00);
  std::fill(raw.begin() + kDirectory2D, raw.begin() + 0x2000, 0xFF);
  raw[kFat2D + 0] = 0x01;  // the reserved clusters: 0 -> 1, 1 the last
  raw[kFat2D + 1] = 0x8F;
  // GAME.BIN: 5000 bytes, clusters 5 (16 records) and 9 (4 records).
  setEntry(raw, entryAt(0), {0x01, "GAME         ", "BIN", 5000, 5}, encoding);
  raw[kFat2D + 5] = 9;
  // 0x83 says 4 records used: 16 + 4 = 20 records, which is what 5000 bytes round up to.
  raw[kFat2D + 9] = 0x83;
  // PROGRAM.BAS, read only: 300 bytes in cluster 12 (2 records).
  setEntry(raw, entryAt(1), {0x42, "PROGRAM      ", "BAS", 300, 12}, encoding);
  raw[kFat2D + 12] = 0x81;
  // A deleted entry whose cluster 20 is free.
  setEntry(raw, entryAt(2), {0x00, "OLD          ", "TXT", 100, 20}, encoding);
  // A text file of 0 bytes named in half-width kana, in cluster 30.
  setEntry(raw, entryAt(3), {0x04, "\xC3\xBD\xC4          ", "   ", 0, 30},
           encoding);
  // One record used, the least an end mark can say, although the file is empty.
  raw[kFat2D + 30] = 0x80;
  // The boot entry: 512 bytes from record 1.
  std::fill(raw.begin(), raw.begin() + 32, 0x00);
  // Here the start is record 1, not a cluster, so the program is records 1 and 2, at 0x100 ...
  // 0x2FF.
  setEntry(raw, 0, {0x01, "IPL          ", "Sys", 512, 1}, encoding);
  return raw;
}

MemorySectorDevice deviceOf(const std::vector<std::uint8_t>& raw,
                            std::uint8_t media = 0x00) {
  // The media byte also picks the shape: 154 tracks of 26 sectors for 2HD, otherwise 80 tracks of
  // 16.
  const bool hd = media == 0x20;
  auto device = MemorySectorDevice::fromD88(
      testing::d88FromRaw(raw, hd ? 154 : 80, hd ? 26 : 16, 1, media));
  // An EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value. On
  // failure an empty device is returned, and the test then fails at its own check.
  EXPECT_TRUE(device.has_value());
  return device ? std::move(*device) : MemorySectorDevice();
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& raw,
                                std::size_t from, std::size_t to) {
  return {raw.begin() + static_cast<std::ptrdiff_t>(from),
          raw.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Looks for a part of a line, so a test can name the telling words without repeating the whole
// message.
bool anyHas(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

TEST(HuTest, ListsTheFilesOfADiskLaidOutByHand) {
  const auto raw = sampleDisk();
  MemorySectorDevice device = deviceOf(raw);
  const ReadAttempt attempt = readHu(device);
  ASSERT_TRUE(attempt.recognised) << attempt.reason;
  const FileSystem& fs = attempt.fileSystem;
  EXPECT_EQ(fs.kind, "hu");
  EXPECT_EQ(fs.name, "Hu-BASIC 2D");
  EXPECT_TRUE(fs.problems.empty()) << joined(fs.problems);
  // 80 clusters of 4 KiB, 2 reserved, 4 used.
  EXPECT_EQ(fs.freeBytes, 74 * 4096);
  ASSERT_EQ(fs.files.size(), 5u);

  // The reader puts the boot entry first, so directory entry n is `files[n + 1]` in the tests on
  // this disk.
  const FileEntry& boot = fs.files[0];
  EXPECT_EQ(boot.name, "IPL.Sys");
  EXPECT_EQ(boot.kind, "system");
  EXPECT_EQ(testing::sectorBytes(device, boot.sectors, boot.size),
            slice(raw, 0x100, 0x300));

  const FileEntry& game = fs.files[1];
  EXPECT_EQ(game.name, "GAME.BIN");
  EXPECT_EQ(game.kind, "binary");
  EXPECT_TRUE(game.sizeExact);
  EXPECT_EQ(game.size, 5000);
  ASSERT_EQ(game.sectors.size(), 20u);
  // Cluster 5 is records 80-95: track 5 (C2 H1).
  EXPECT_EQ(game.sectors[0].track, 5);
  EXPECT_EQ(game.sectors[0].key.c, 2);
  EXPECT_EQ(game.sectors[0].key.h, 1);
  EXPECT_EQ(game.sectors[0].key.r, 1);
  // Cluster 5 lies at 5 x 4096 = 0x5000 and cluster 9 at 0x9000. The second gives only 5000 - 4096
  // = 904 bytes, since the size and not the record count ends the file.
  auto expected = slice(raw, 0x5000, 0x6000);
  const auto tail = slice(raw, 0x9000, 0x9000 + 904);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(testing::sectorBytes(device, game.sectors, game.size), expected);
  EXPECT_TRUE(game.problems.empty()) << joined(game.problems);
  EXPECT_TRUE(game.notes.empty()) << joined(game.notes);

  const FileEntry& program = fs.files[2];
  EXPECT_EQ(program.name, "PROGRAM.BAS");
  EXPECT_EQ(program.kind, "basic");
  EXPECT_EQ(program.attributes,
            (std::vector<std::string>{"basic", "read-only"}));
  EXPECT_EQ(testing::sectorBytes(device, program.sectors, program.size),
            slice(raw, 0xC000, 0xC000 + 300));

  const FileEntry& old = fs.files[3];
  // Deleting zeroes only the attribute in this entry, so the name, size and start are still read.
  // Cluster 20 is free, and the 100 bytes at 20 x 4096 = 0x14000 can be shown.
  EXPECT_TRUE(old.deleted);
  EXPECT_EQ(old.name, "OLD.TXT");
  EXPECT_EQ(testing::sectorBytes(device, old.sectors, old.size),
            slice(raw, 0x14000, 0x14000 + 100));

  const FileEntry& kana = fs.files[4];
  EXPECT_EQ(kana.name, "\xEF\xBE\x83\xEF\xBD\xBD\xEF\xBE\x84");  // ﾃｽﾄ
  EXPECT_EQ(kana.kind, "text");
  EXPECT_EQ(kana.size, 0);
  // An empty file still holds the one record its end mark 0x80 claims.
  EXPECT_EQ(kana.sectors.size(), 1u);
}

// Names are the disk's bytes, Shift_JIS: shown as UTF-8, a byte that does
// not decode as U+FFFD, control bytes kept for whoever shows or writes
// them (and told).
TEST(HuTest, NamesAreShownFromShiftJis) {
  struct Case {
    const char* stored;  // 13 bytes
    const char* shown;
    bool told;
  };
  // The extension stays BAS because only the 13 name bytes of PROGRAM.BAS are replaced. Of the
  // four names only the one with 0x1B breaks the rule on control bytes; an undecodable byte or
  // "../" is not reported as a problem.
  const Case cases[] = {
      {"\x83\x51\x81\x5B\x83\x80       ",
       "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.BAS", false},  // ゲーム
      {"AB\x81          ", "AB\xEF\xBF\xBD.BAS", false},
      {"A\x1B           ", "A\x1B.BAS", true},
      {"../x         ", "../x.BAS", false},
  };
  for (const Case& c : cases) {
    auto raw = sampleDisk();
    for (std::size_t i = 0; i < 13; ++i) {
      raw[entryAt(1) + 1 + i] = static_cast<std::uint8_t>(c.stored[i]);
    }
    MemorySectorDevice device = deviceOf(raw);
    const ReadAttempt attempt = readHu(device);
    ASSERT_TRUE(attempt.recognised) << c.shown << ": " << attempt.reason;
    const FileEntry& file = attempt.fileSystem.files[2];
    EXPECT_EQ(file.name, c.shown);
    // 13 name bytes and 3 of extension, padding included and not decoded.
    EXPECT_EQ(file.rawName.size(), 16u);
    EXPECT_EQ(file.rawName[1], static_cast<std::uint8_t>(c.stored[1]));
    EXPECT_EQ(anyHas(file.problems, "control bytes"), c.told) << c.shown;
  }
}

// The descriptions disagree on the start field 0x1D-0x1F: the disk decides
// which reading its files fit, and the reader says which it took.
TEST(HuTest, TheDiskTellsWhichReadingOfTheStartClusterItUses) {
  struct Case {
    Start encoding;
    const char* said;
  };
  // Three files vote: the deleted one and the boot entry are not counted. Read the other way, the
  // starts 5, 12 and 30 all land far past cluster 79, so the wrong reading fits none.
  const Case cases[] = {
      {Start::kHighFirst,
       "0x1D the high byte, 0x1E-0x1F little-endian (3 of 3"},
      {Start::kThreeBytes, "0x1D-0x1F three bytes little-endian (3 of 3"},
  };
  for (const Case& c : cases) {
    MemorySectorDevice device = deviceOf(sampleDisk(c.encoding));
    const ReadAttempt attempt = readHu(device);
    ASSERT_TRUE(attempt.recognised) << c.said << ": " << attempt.reason;
    EXPECT_TRUE(anyHas(attempt.fileSystem.notes, c.said))
        << joined(attempt.fileSystem.notes);
    const FileEntry& game = attempt.fileSystem.files[1];
    ASSERT_EQ(game.sectors.size(), 20u) << c.said;
    EXPECT_EQ(game.sectors[0].track, 5) << c.said;
    // Sector 16 is the first of the second cluster, 9, at record 144. It shows that the chain was
    // followed from the right start.
    EXPECT_EQ(game.sectors[16].track, 9) << c.said;
  }
}

TEST(HuTest, ALastClusterCountOneOffTheSizeIsAcceptedAndSaid) {
  struct Case {
    std::uint8_t mark;  // cluster 9's end mark; the size needs 0x83
    bool accepted;
  };
  // The marks give chains of 21, 19, 23 and 17 records against the 20 the size needs. The first
  // two are one off and accepted; the others are three off and reported.
  const Case cases[] = {
      {0x84, true}, {0x82, true}, {0x86, false}, {0x80, false}};
  for (const Case& c : cases) {
    auto raw = sampleDisk();
    raw[kFat2D + 9] = c.mark;
    MemorySectorDevice device = deviceOf(raw);
    const ReadAttempt attempt = readHu(device);
    ASSERT_TRUE(attempt.recognised) << attempt.reason;
    const FileEntry& game = attempt.fileSystem.files[1];
    if (c.accepted) {
      EXPECT_TRUE(anyHas(game.notes, "one off its size")) << joined(game.notes);
      EXPECT_TRUE(game.problems.empty()) << joined(game.problems);
      // The size decides in both accepted cases, so neither 21 nor 19 sectors are listed.
      EXPECT_EQ(game.sectors.size(), 20u);
    } else {
      EXPECT_TRUE(anyHas(game.problems, "needs 20 records but its chain holds"))
          << int{c.mark} << ": " << joined(game.problems);
    }
  }
}

TEST(HuTest, Reads2HDWithTheFatSplitInLowAndHighHalves) {
  auto raw = patterned(k2HDBytes);
  std::fill(raw.begin() + kFat2HD, raw.begin() + kFat2HD + 512, 0x00);
  std::fill(raw.begin() + kDirectory2HD, raw.begin() + kDirectory2HD + 4096,
            0xFF);
  // 2HD reserves three clusters, and each must be marked used or the reader refuses the disk.
  raw[kFat2HD + 0] = 0x01;  // reserved 0 -> 1 -> 2, the last
  raw[kFat2HD + 1] = 0x02;
  raw[kFat2HD + 2] = 0x8F;
  // BIG.DAT: clusters 100 -> 200 -> 130. A FAT sector serves 128 clusters:
  // byte c & 0x7F the low 7 bits of the next one, byte 0x80 + (c & 0x7F)
  // the high bits.
  raw[kFat2HD + 100] = 200 & 0x7F;
  raw[kFat2HD + 0x80 + 100] = 200 >> 7;
  // Cluster 200 is entry 72 of the second FAT sector, and its next, 130, is stored as low 2 and
  // high 1.
  raw[kFat2HD + 256 + 72] = 130 & 0x7F;  // cluster 200
  raw[kFat2HD + 256 + 0x80 + 72] = 130 >> 7;
  raw[kFat2HD + 256 + 2] = 0x8F;  // cluster 130, all 16 records
  std::vector<std::uint8_t> disk(raw);
  // The entry is the same 32 bytes as on 2D: written at the 2HD directory.
  {
    std::vector<std::uint8_t> scratch(k2DBytes, 0);
    // 12288 bytes are exactly three clusters, matching the full end mark 0x8F, so neither a note
    // nor a problem about the size arises.
    setEntry(scratch, kDirectory2D, {0x01, "BIG          ", "DAT", 12288, 100},
             Start::kHighFirst);
    std::copy(scratch.begin() + kDirectory2D,
              scratch.begin() + kDirectory2D + 32,
              disk.begin() + kDirectory2HD);
  }
  // With attribute 0x00 in record 0 there is no boot file, so BIG.DAT is `files[0]` here.
  std::fill(disk.begin(), disk.begin() + 32, 0x00);  // no boot entry
  MemorySectorDevice device = deviceOf(disk, 0x20);
  const ReadAttempt attempt = readHu(device);
  ASSERT_TRUE(attempt.recognised) << attempt.reason;
  EXPECT_EQ(attempt.fileSystem.name, "Hu-BASIC 2HD");
  EXPECT_TRUE(attempt.fileSystem.problems.empty())
      << joined(attempt.fileSystem.problems);
  // 250 clusters less 3 reserved and 3 in the chain leave 244.
  EXPECT_EQ(attempt.fileSystem.freeBytes, 244 * 4096);
  ASSERT_EQ(attempt.fileSystem.files.size(), 1u);
  const FileEntry& big = attempt.fileSystem.files[0];
  ASSERT_EQ(big.sectors.size(), 48u);
  // Cluster 100 starts at record 1600: track 61 (C30 H1), R15.
  EXPECT_EQ(big.sectors[0].track, 61);
  EXPECT_EQ(big.sectors[0].key.c, 30);
  EXPECT_EQ(big.sectors[0].key.h, 1);
  EXPECT_EQ(big.sectors[0].key.r, 15);
  auto expected = slice(disk, 100 * 4096, 101 * 4096);
  // In chain order, not disk order: 200 comes before 130, so a reader that sorted the clusters
  // would fail.
  for (const std::size_t c : {200u, 130u}) {
    const auto part = slice(disk, c * 4096, (c + 1) * 4096);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(testing::sectorBytes(device, big.sectors, big.size), expected);

  // High bits that point past the 250 clusters.
  disk[kFat2HD + 0x80 + 100] = 3;  // cluster 100 -> 3 x 128 + 72
  MemorySectorDevice broken = deviceOf(disk, 0x20);
  const ReadAttempt again = readHu(broken);
  ASSERT_TRUE(again.recognised) << again.reason;
  EXPECT_TRUE(anyHas(again.fileSystem.files[0].problems,
                     "chain runs off the disk: cluster 456 is past the disk's "
                     "last, 249"))
      << joined(again.fileSystem.files[0].problems);
  EXPECT_TRUE(anyHas(again.fileSystem.problems,
                     "FAT entry of cluster 100 is 0x48 (high 0x03)"))
      << joined(again.fileSystem.problems);
}

TEST(HuTest, TheOtherReadersClaimNoneOfItsDisks) {
  MemorySectorDevice device = deviceOf(sampleDisk());
  // findFileSystem asks the N88 reader before this one and the CP/M reader after it, and takes the
  // first that recognises the disk. A false claim by N88 would hide a Hu-BASIC disk.
  const ReadAttempt first = readN88(device);
  EXPECT_FALSE(first.recognised) << first.fileSystem.name;
  const ReadAttempt second = readCpm(device);
  EXPECT_FALSE(second.recognised) << second.fileSystem.name;
}

TEST(HuTest, ClaimsNoDiskOfAnotherKind) {
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>()> image;
    const char* reason;
  };
  // Each image is turned away at a different point or by a different fill, and the expected words
  // show which check did it.
  const Case cases[] = {
      {"a blank disk of 0xE5",
       [] {
         return testing::d88FromRaw(std::vector<std::uint8_t>(k2DBytes, 0xE5),
                                    80, 16, 1, 0);
       },
       "values no Hu-BASIC FAT holds"},
      {"a disk of zeros",
       [] {
         return testing::d88FromRaw(std::vector<std::uint8_t>(k2DBytes, 0), 80,
                                    16, 1, 0);
       },
       "leaves cluster 0, the system's, free"},
      {"a disk of 0xFF",
       [] {
         return testing::d88FromRaw(std::vector<std::uint8_t>(k2DBytes, 0xFF),
                                    80, 16, 1, 0);
       },
       "values no Hu-BASIC FAT holds"},
      {"a 2HD disk of 1024-byte sectors (FAT12)",
       [] {
         // 154 x 8 x 1024 bytes. The 2HD layout looks for its FAT at record 28, which is track 1,
         // R 28 - 26 + 1 = 3; the missing sector named in the reason follows from that.
         return testing::d88FromRaw(std::vector<std::uint8_t>(1261568, 0), 154,
                                    8, 3, 0x20);
       },
       "C0 H1 R3 of 256 bytes is not on the disk"},
      {"a 2DD disk",
       [] { return testing::d88FromRaw(sampleDisk(), 160, 16, 1, 0x10); },
       "2D and 2HD disks only"},
      {"a FAT whose directory holds no name",
       [] {
         auto raw = sampleDisk();
         // Zeros make every entry a deleted one with control bytes for a name. The FAT is still
         // good, so only the check of the directory's names can refuse this disk.
         std::fill(raw.begin() + kDirectory2D, raw.begin() + 0x2000, 0x00);
         return testing::d88FromRaw(raw, 80, 16, 1, 0);
       },
       "its first entry holds no name"},
  };
  for (const Case& c : cases) {
    auto device = MemorySectorDevice::fromD88(c.image());
    ASSERT_TRUE(device.has_value()) << c.what;
    const ReadAttempt attempt = readHu(*device);
    EXPECT_FALSE(attempt.recognised) << c.what;
    // The reason is compared as well, since a disk refused by the wrong check would pass on
    // `recognised` alone.
    EXPECT_NE(attempt.reason.find(c.reason), std::string::npos)
        << c.what << ": " << attempt.reason;
  }
}

TEST(HuTest, TellsWhatIsWrongWithADamagedDisk) {
  struct Case {
    const char* what;
    // `edit` changes the raw bytes before the disk is built. `damage` changes the finished device,
    // for faults that bytes cannot express, such as a missing sector or an error status. Either
    // may be null.
    std::function<void(std::vector<std::uint8_t>&)> edit;
    std::function<void(MemorySectorDevice&)> damage;
    int file;  // index among the files listed (the boot entry is 0); -1: the
               // disk
    const char* problem;
  };
  const Case cases[] = {
      {"a chain that loops", [](auto& raw) { raw[kFat2D + 9] = 5; }, nullptr, 1,
       "chain loops back to cluster 5"},
      {"two chains that cross",
       [](auto& raw) {
         // Entry 4 was the end mark; the entry after it is still 0xFF and takes over that role.
         // The new file starts in the middle of GAME.BIN's chain, at cluster 9.
         setEntry(raw, entryAt(4), {0x01, "OTHER        ", "BIN", 100, 9},
                  Start::kHighFirst);
       },
       nullptr, 1, "shares cluster 9 with OTHER.BIN"},
      {"a chain through a free cluster",
       [](auto& raw) { raw[kFat2D + 5] = 0x00; }, nullptr, 1,
       "chain broken at cluster 5: the FAT holds 0x00 (free)"},
      {"a chain off the disk", [](auto& raw) { raw[kFat2D + 5] = 0x60; },
       nullptr, 1,
       "chain runs off the disk: cluster 96 is past the disk's last, 79"},
      {"an end mark no writer makes", [](auto& raw) { raw[kFat2D + 9] = 0x9A; },
       nullptr, 1, "chain broken at cluster 9: the FAT holds 0x9A"},
      {"a start cluster of the system's",
       [](auto& raw) { raw[entryAt(1) + 0x1E] = 1; }, nullptr, 2,
       "its first cluster, 1, is the system's"},
      {"a start cluster past the disk",
       [](auto& raw) { raw[entryAt(1) + 0x1E] = 0x50; }, nullptr, 2,
       "first cluster 80 is past the disk's last, 79"},
      {"a size past its chain",
       [](auto& raw) {
         // 0x2328 is 9000 bytes, or 36 records. That is far more than one away from the chain's
         // 20, so it is a problem and not a note.
         raw[entryAt(0) + 0x12] = 0x28;
         raw[entryAt(0) + 0x13] = 0x23;
       },
       nullptr, 1,
       "its size, 9000 bytes, needs 36 records but its chain holds 20"},
      {"a cluster used by no file", [](auto& raw) { raw[kFat2D + 40] = 0x80; },
       nullptr, -1, "cluster 40 is marked used but no file holds it"},
      {"a value no FAT holds", [](auto& raw) { raw[kFat2D + 50] = 0xC0; },
       nullptr, -1, "FAT entry of cluster 50 is 0xC0, no Hu-BASIC value"},
      {"a directory sector missing", nullptr,
       [](MemorySectorDevice& d) {
         // The first directory record holds all the entries, so none is left. The next record
         // starts with 0xFF, and a directory without entries does not refuse the disk.
         d.find(1, {0, 1, 1, 1})->read.found = false;
       },
       -1, "directory: C0 H1 R1 is missing"},
      {"a file's sector with an error status", nullptr,
       [](MemorySectorDevice& d) {
         // Record 145, the second of cluster 9 and so the 18th of GAME.BIN: the error must be told
         // by the file and not by the disk.
         d.find(9, {4, 1, 2, 1})->read.status = 0xB0;
       },
       1, "sector C4 H1 R2 read with error status 0xB0"},
      {"a FAT read with an error status", nullptr,
       [](MemorySectorDevice& d) {
         // Record 14, the FAT. An error status leaves its data usable, so the disk is still read
         // and only a problem is noted.
         d.find(0, {0, 0, 15, 1})->read.status = 0xB0;
       },
       -1, "FAT: C0 H0 R15 read with error status 0xB0"},
      {"a boot program past the disk",
       [](auto& raw) {
         // With 0x1D as the high byte the start becomes 0x0500FF, record 327935, where a 2D disk
         // ends at 1280.
         raw[0x1E] = 0xFF;
         raw[0x1D] = 0x05;
       },
       nullptr, 0, "runs past the disk"},
  };
  for (const Case& c : cases) {
    auto raw = sampleDisk();
    if (c.edit) c.edit(raw);
    MemorySectorDevice device = deviceOf(raw);
    if (c.damage) c.damage(device);
    const ReadAttempt attempt = readHu(device);
    // Damage of these kinds must not cost the disk its recognition; it has to be reported instead.
    ASSERT_TRUE(attempt.recognised) << c.what << ": " << attempt.reason;
    const auto& files = attempt.fileSystem.files;
    // Stops the test before an index past the list is used below; -1 passes and selects the disk's
    // own problems.
    ASSERT_LT(c.file, static_cast<int>(files.size())) << c.what;
    const auto& problems =
        c.file < 0 ? attempt.fileSystem.problems
                   : files[static_cast<std::size_t>(c.file)].problems;
    EXPECT_TRUE(anyHas(problems, c.problem)) << c.what << ":\n"
                                             << joined(problems);
  }
}

}  // namespace
}  // namespace d88::fs
