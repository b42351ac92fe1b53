// N88-BASIC disks laid out byte by byte at the offsets the disk format
// puts them (not the reader's constants), wrapped in D88 by the tests'
// builder and read back through the project's D88 reader.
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

// A raw 2D disk: 80 track sides of 16 sectors of 256 bytes, in track order.
constexpr std::size_t k2DBytes = 327680;
// Cylinder 18 head 1 is track side 37: 37 x 4096.
constexpr std::size_t kDirectory = 0x25000;  // R1-12, 16 entries a sector
constexpr std::size_t kIdSector = 0x25C00;   // R13
constexpr std::size_t kFatCopy[3] = {0x25D00, 0x25E00, 0x25F00};  // R14-16

void setFat(std::vector<std::uint8_t>& raw, int cluster, std::uint8_t value,
            std::size_t base = 0) {
  for (const std::size_t copy : kFatCopy) {
    raw[base + copy + static_cast<std::size_t>(cluster)] = value;
  }
}

void setEntry(std::vector<std::uint8_t>& raw, int index, const char* name9,
              std::uint8_t attribute, std::uint8_t cluster,
              std::size_t directory = kDirectory) {
  const std::size_t at = directory + static_cast<std::size_t>(index) * 16;
  for (std::size_t i = 0; i < 9; ++i) {
    raw[at + i] = static_cast<std::uint8_t>(name9[i]);
  }
  raw[at + 9] = attribute;
  raw[at + 10] = cluster;
}

// A formatted disk (0xFF everywhere, the system track's clusters 74 and 75
// marked 0xFE) holding four entries.
std::vector<std::uint8_t> sampleDisk() {
  std::vector<std::uint8_t> raw(k2DBytes, 0xFF);
  // Data that tells each sector apart.
  for (std::size_t i = 0; i < raw.size(); i += 4) {
    raw[i] = static_cast<std::uint8_t>(i >> 8);
  }
  // The system track as a formatted disk holds it.
  std::fill(raw.begin() + 0x25000, raw.begin() + 0x26000, 0xFF);
  setFat(raw, 74, 0xFE);
  setFat(raw, 75, 0xFE);
  raw[kIdSector] = 0x10;  // the disk's attribute: write protected
  // HELLO.BAS, tokenised: clusters 5 (track 2, R9-16) and 6 (track 3,
  // R1-3 used).
  setEntry(raw, 0, "HELLO BAS", 0x80, 5);
  setFat(raw, 5, 6);
  setFat(raw, 6, 0xC3);
  // DATA, text with the disputed bit 0x20: cluster 10 (track 5, R1).
  setEntry(raw, 1, "DATA     ", 0x20, 10);
  setFat(raw, 10, 0xC1);
  // MON.BIN, machine language, write protected: cluster 21 (track 10,
  // R9-16).
  setEntry(raw, 2, "MON   BIN", 0x11, 21);
  setFat(raw, 21, 0xC8);
  // A deleted entry (name byte 0 is 0x00) whose cluster 30 is free.
  setEntry(raw, 3, "\0LD   TXT", 0x00, 30);
  return raw;
}

MemorySectorDevice deviceOf(const std::vector<std::uint8_t>& raw,
                            std::uint8_t media = 0x00, int tracks = 80) {
  auto device = MemorySectorDevice::fromD88(
      testing::d88FromRaw(raw, tracks, 16, 1, media));
  EXPECT_TRUE(device.has_value());
  return device ? std::move(*device) : MemorySectorDevice();
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& raw,
                                std::size_t from, std::size_t to) {
  return {raw.begin() + static_cast<std::ptrdiff_t>(from),
          raw.begin() + static_cast<std::ptrdiff_t>(to)};
}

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

TEST(N88Test, ListsTheFilesOfASystemTrackLaidOutByHand) {
  const auto raw = sampleDisk();
  // The D88 file puts C18 H1 R13's data where the format says.
  const auto image = testing::d88FromRaw(raw, 80, 16, 1, 0x00);
  ASSERT_GT(image.size(), 0x28480u + 256);

  EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 0x28480,
                                      image.begin() + 0x28480 + 256),
            slice(raw, kIdSector, kIdSector + 256));

  MemorySectorDevice device = deviceOf(raw);
  const ReadAttempt attempt = readN88(device);
  ASSERT_TRUE(attempt.recognised) << attempt.reason;
  const FileSystem& fs = attempt.fileSystem;
  EXPECT_EQ(fs.kind, "n88");
  EXPECT_EQ(fs.name, "N88-BASIC 2D");
  EXPECT_NE(fs.recognisedBy.find("74 and 75"), std::string::npos);
  EXPECT_TRUE(fs.problems.empty()) << joined(fs.problems);
  EXPECT_TRUE(anyHas(fs.notes, "the disk is write-protected"))
      << joined(fs.notes);
  // 160 clusters, 2 the system's, 4 used: 154 free of 2 KiB.
  EXPECT_EQ(fs.freeBytes, 154 * 2048);
  ASSERT_EQ(fs.files.size(), 4u);

  const FileEntry& hello = fs.files[0];
  EXPECT_EQ(hello.name, "HELLO.BAS");
  EXPECT_EQ(hello.kind, "basic");
  EXPECT_EQ(hello.attributes, std::vector<std::string>{"tokenised"});
  EXPECT_FALSE(hello.sizeExact);
  EXPECT_EQ(hello.size, 11 * 256);
  ASSERT_EQ(hello.sectors.size(), 11u);
  EXPECT_EQ(hello.sectors.front().track, 2);
  EXPECT_EQ(hello.sectors.front().key.c, 1);
  EXPECT_EQ(hello.sectors.front().key.h, 0);
  EXPECT_EQ(hello.sectors.front().key.r, 9);
  EXPECT_EQ(hello.sectors.back().track, 3);
  EXPECT_EQ(hello.sectors.back().key.r, 3);
  EXPECT_EQ(testing::sectorBytes(device, hello.sectors, hello.size),
            slice(raw, 0x2800, 0x3300));
  EXPECT_TRUE(hello.problems.empty()) << joined(hello.problems);

  const FileEntry& data = fs.files[1];
  EXPECT_EQ(data.name, "DATA");
  EXPECT_EQ(data.kind, "text");
  EXPECT_EQ(data.attributes, std::vector<std::string>{"bit 0x20"});
  EXPECT_EQ(testing::sectorBytes(device, data.sectors, data.size),
            slice(raw, 0x5000, 0x5100));

  const FileEntry& mon = fs.files[2];
  EXPECT_EQ(mon.name, "MON.BIN");
  EXPECT_EQ(mon.kind, "binary");
  EXPECT_EQ(mon.attributes,
            (std::vector<std::string>{"write-protected", "machine-language"}));
  EXPECT_EQ(testing::sectorBytes(device, mon.sectors, mon.size),
            slice(raw, 0xA800, 0xB000));

  const FileEntry& old = fs.files[3];
  EXPECT_TRUE(old.deleted);
  EXPECT_EQ(old.name, "?LD.TXT");
  EXPECT_TRUE(anyHas(old.notes, "only its first cluster, 30"))
      << joined(old.notes);
  EXPECT_EQ(testing::sectorBytes(device, old.sectors, old.size),
            slice(raw, 0xF000, 0xF800));
}

// The image cut short anywhere: the disk reads once its first FAT copy is
// whole, with a problem while a copy is cut or missing, and is refused with
// a reason before that.
TEST(N88Test, AnImageCutShortIsReadOnlyFromAWholeFat) {
  const auto image = testing::d88FromRaw(sampleDisk(), 80, 16, 1, 0x00);
  // 688-byte header, 16 records of 16 + 256 bytes a track: R14's data of
  // track 37 ends at 688 + 37 x 4352 + 13 x 272 + 272, the track at
  // 688 + 38 x 4352.
  constexpr std::size_t kFirstFatEnd = 165520;
  constexpr std::size_t kTrackEnd = 166064;
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size < image.size(); size += 4099)
    sizes.push_back(size);
  for (std::size_t size = kFirstFatEnd - 40; size < kTrackEnd + 40; size += 7) {
    sizes.push_back(size);
  }
  for (const std::size_t size : sizes) {
    auto device = MemorySectorDevice::fromD88(std::span(image).first(size));
    if (!device) continue;
    const ReadAttempt attempt = readN88(*device);
    ASSERT_EQ(attempt.recognised, size >= kFirstFatEnd)
        << size << ": " << attempt.reason;
    if (!attempt.recognised) {
      EXPECT_FALSE(attempt.reason.empty()) << size;
    } else {
      EXPECT_EQ(anyHas(attempt.fileSystem.problems, "FAT copy"),
                size < kTrackEnd)
          << size << ":\n"
          << joined(attempt.fileSystem.problems);
    }
  }
}

// The two orders of clusters descriptions give: the FAT's own marks of the
// system track decide, and where they do not, the disk is refused.
TEST(N88Test, TheFatsMarksOfTheSystemTrackDecideTheClusterOrder) {
  struct Case {
    const char* what;
    bool m73, m74, m75;
    bool recognised;
    int firstTrack;  // HELLO.BAS's first sector (cluster 5)
    int firstR;
    int ninthTrack;  // its ninth (cluster 6)
    int ninthR;
  };
  const Case cases[] = {
      {"74 and 75: cluster c on track c / 2", false, true, true, true, 2, 9, 3,
       1},
      {"73 and 75: cylinder c / 4, head c % 2", true, false, true, true, 3, 1,
       2, 9},
      {"all three marked", true, true, true, false, 0, 0, 0, 0},
      {"only 75 marked", false, false, true, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto raw = sampleDisk();
    setFat(raw, 73, c.m73 ? 0xFE : 0xFF);
    setFat(raw, 74, c.m74 ? 0xFE : 0xFF);
    setFat(raw, 75, c.m75 ? 0xFE : 0xFF);
    MemorySectorDevice device = deviceOf(raw);
    const ReadAttempt attempt = readN88(device);
    ASSERT_EQ(attempt.recognised, c.recognised)
        << c.what << ": " << attempt.reason;
    if (!c.recognised) {
      EXPECT_NE(attempt.reason.find("do not tell the order"), std::string::npos)
          << c.what << ": " << attempt.reason;
      continue;
    }
    const FileEntry& hello = attempt.fileSystem.files[0];
    ASSERT_EQ(hello.sectors.size(), 11u) << c.what;
    EXPECT_EQ(hello.sectors[0].track, c.firstTrack) << c.what;
    EXPECT_EQ(hello.sectors[0].key.r, c.firstR) << c.what;
    EXPECT_EQ(hello.sectors[8].track, c.ninthTrack) << c.what;
    EXPECT_EQ(hello.sectors[8].key.r, c.ninthR) << c.what;
  }
}

TEST(N88Test, Reads2DDOnlyWhereTheDiskShowsItsSystemArea) {
  // 2DD: 160 track sides of 16 x 256; the system area on C40 H0 (track
  // side 80, offset 80 x 4096); a cluster is one track side.
  std::vector<std::uint8_t> raw(655360, 0xFF);
  const std::size_t base = 0x50000 - 0x25000;  // move kFatCopy and kDirectory
  setEntry(raw, 0, "GAME  BAS", 0x80, 3, 0x50000);
  setFat(raw, 3, 0xC2, base);
  for (std::size_t i = 0x3000; i < 0x3200; ++i)
    raw[i] = static_cast<std::uint8_t>(i);
  {
    MemorySectorDevice device = deviceOf(raw, 0x10, 160);
    const ReadAttempt attempt = readN88(device);
    EXPECT_FALSE(attempt.recognised);
    EXPECT_NE(attempt.reason.find("cluster 80"), std::string::npos)
        << attempt.reason;
  }
  setFat(raw, 80, 0xFE, base);
  MemorySectorDevice device = deviceOf(raw, 0x10, 160);
  const ReadAttempt attempt = readN88(device);
  ASSERT_TRUE(attempt.recognised) << attempt.reason;
  EXPECT_EQ(attempt.fileSystem.name, "N88-BASIC 2DD");
  ASSERT_EQ(attempt.fileSystem.files.size(), 1u);
  const FileEntry& game = attempt.fileSystem.files[0];
  EXPECT_EQ(game.name, "GAME.BAS");
  EXPECT_EQ(testing::sectorBytes(device, game.sectors, game.size),
            slice(raw, 0x3000, 0x3200));
  EXPECT_EQ(attempt.fileSystem.freeBytes, 158 * 4096);
}

TEST(N88Test, TheOtherReadersClaimNoneOfItsDisks) {
  MemorySectorDevice device = deviceOf(sampleDisk());
  const ReadAttempt first = readHu(device);
  EXPECT_FALSE(first.recognised) << first.fileSystem.name;
  const ReadAttempt second = readCpm(device);
  EXPECT_FALSE(second.recognised) << second.fileSystem.name;
}

TEST(N88Test, ClaimsNoDiskOfAnotherKind) {
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>()> image;
    const char* reason;
  };
  const Case cases[] = {
      {"a blank disk of 0xE5",
       [] {
         return testing::d88FromRaw(std::vector<std::uint8_t>(k2DBytes, 0xE5),
                                    80, 16, 1, 0);
       },
       "values no N88-BASIC FAT holds"},
      {"a disk of zeros",
       [] {
         return testing::d88FromRaw(std::vector<std::uint8_t>(k2DBytes, 0), 80,
                                    16, 1, 0);
       },
       "do not tell the order"},
      {"a 2HD disk of 1024-byte sectors (FAT12)",
       [] {
         std::vector<std::uint8_t> raw(1261568, 0);
         raw[0x400] = 0xFE;
         return testing::d88FromRaw(raw, 154, 8, 3, 0x20);
       },
       "2D and 2DD disks only"},
      {"a 2D disk without its system track",
       [] { return testing::d88FromRaw(sampleDisk(), 37, 16, 1, 0); },
       "C18 H1 R1 of 256 bytes is not on the disk"},
  };
  for (const Case& c : cases) {
    auto device = MemorySectorDevice::fromD88(c.image());
    ASSERT_TRUE(device.has_value()) << c.what;
    const ReadAttempt attempt = readN88(*device);
    EXPECT_FALSE(attempt.recognised) << c.what;
    EXPECT_NE(attempt.reason.find(c.reason), std::string::npos)
        << c.what << ": " << attempt.reason;
  }
}

// Damaged and hostile FATs, directories and sectors: each is listed as a
// problem of the file or of the disk, never trusted.
TEST(N88Test, TellsWhatIsWrongWithADamagedDisk) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    std::function<void(MemorySectorDevice&)> damage;
    int file;  // -1: a problem of the disk
    const char* problem;
  };
  const Case cases[] = {
      {"a chain that loops", [](auto& raw) { setFat(raw, 6, 5); }, nullptr, 0,
       "chain loops back to cluster 5"},
      {"two chains that cross",
       [](auto& raw) {
         setEntry(raw, 4, "OTHER    ", 0, 7);
         setFat(raw, 7, 6);
       },
       nullptr, 0, "shares cluster 6 with OTHER"},
      {"a chain through a free cluster",
       [](auto& raw) { setFat(raw, 5, 0xFF); }, nullptr, 0,
       "chain broken at cluster 5: the FAT holds 0xFF (free)"},
      {"a chain into the system track", [](auto& raw) { setFat(raw, 5, 74); },
       nullptr, 0,
       "chain broken at cluster 74: the FAT holds 0xFE (the system's)"},
      {"a first cluster past the disk",
       [](auto& raw) { raw[kDirectory + 10] = 200; }, nullptr, 0,
       "first cluster 200 is past the disk's last, 159"},
      {"a last mark of no sectors", [](auto& raw) { setFat(raw, 6, 0xC0); },
       nullptr, 0, "says none of its sectors is used"},
      {"a name with control bytes",
       [](auto& raw) { raw[kDirectory + 1] = 0x1B; }, nullptr, 0,
       "control bytes"},
      {"a cluster used by no file", [](auto& raw) { setFat(raw, 40, 0xC1); },
       nullptr, -1, "cluster 40 is marked used but no file holds it"},
      {"a value no FAT holds", [](auto& raw) { setFat(raw, 50, 0xD0); },
       nullptr, -1, "FAT entry of cluster 50 is 0xD0 (no N88-BASIC value)"},
      {"FAT copies that differ",
       [](auto& raw) { raw[kFatCopy[2] + 12] = 0xC1; }, nullptr, -1,
       "FAT copies differ: R16 holds 0xC1 for cluster 12, R14 (the one read) "
       "0xFF"},
      {"a FAT copy missing", nullptr,
       [](MemorySectorDevice& d) {
         d.find(37, {18, 1, 14, 1})->read.found = false;
       },
       -1, "FAT copy: C18 H1 R14 is missing"},
      {"a directory sector with an error status", nullptr,
       [](MemorySectorDevice& d) {
         d.find(37, {18, 1, 12, 1})->read.status = 0xB0;
       },
       -1, "directory: C18 H1 R12 read with error status 0xB0"},
      {"a file's sector with an error status", nullptr,
       [](MemorySectorDevice& d) {
         d.find(2, {1, 0, 9, 1})->read.status = 0xB0;
       },
       0, "sector C1 H0 R9 read with error status 0xB0"},
      {"a file's sector missing", nullptr,
       [](MemorySectorDevice& d) {
         d.find(3, {1, 1, 2, 1})->key.r = 17;
       },
       0, "sector C1 H1 R2 is missing"},
      {"a file's sector cut short", nullptr,
       [](MemorySectorDevice& d) {
         d.find(3, {1, 1, 3, 1})->read.data.resize(100);
       },
       0, "sector C1 H1 R3 holds 100 bytes of 256"},
  };
  for (const Case& c : cases) {
    auto raw = sampleDisk();
    if (c.edit) c.edit(raw);
    MemorySectorDevice device = deviceOf(raw);
    if (c.damage) c.damage(device);
    const ReadAttempt attempt = readN88(device);
    ASSERT_TRUE(attempt.recognised) << c.what << ": " << attempt.reason;
    const auto& problems =
        c.file < 0 ? attempt.fileSystem.problems
                   : attempt.fileSystem.files[static_cast<std::size_t>(c.file)]
                         .problems;
    EXPECT_TRUE(anyHas(problems, c.problem)) << c.what << ":\n"
                                             << joined(problems);
  }
}

TEST(N88Test, ADirectoryOfEntriesSharingOneLongChainIsBoundedWork) {
  std::vector<std::uint8_t> raw(k2DBytes, 0xFF);
  setFat(raw, 74, 0xFE);
  setFat(raw, 75, 0xFE);
  // Every cluster but the system's chained in order, the last ending it.
  for (int c = 0; c < 160; ++c) {
    if (c == 74 || c == 75) continue;
    const int next = c == 73 ? 76 : c + 1;
    setFat(raw, c, c == 159 ? 0xC8 : static_cast<std::uint8_t>(next));
  }
  for (int i = 0; i < 192; ++i) setEntry(raw, i, "SAME  BAS", 0x80, 0);
  MemorySectorDevice device = deviceOf(raw);
  const ReadAttempt attempt = readN88(device);
  ASSERT_TRUE(attempt.recognised) << attempt.reason;
  ASSERT_EQ(attempt.fileSystem.files.size(), 192u);
  EXPECT_EQ(attempt.fileSystem.files[5].sectors.size(), 158u * 8);
  EXPECT_TRUE(anyHas(attempt.fileSystem.files[5].problems, "shares cluster 0"));
  // Each sector the files name read once, and a few for the system track.
  EXPECT_LE(device.calls(), 158 * 8 + 32);
}

}  // namespace
}  // namespace d88::fs
