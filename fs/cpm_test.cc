// CP/M disks of the X1 turbo's 2D layout laid out byte by byte at the
// offsets the disk format puts them (not the reader's constants), and made
// by Debian's cpmtools where they are installed; wrapped in D88 by the
// tests' builder and read back through the project's D88 reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_system.h"
#include "testing/d88_builder.h"
#include "testing/memory_sector_device.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace d88::fs {
namespace {

using testing::MemorySectorDevice;

// A raw 2D disk: 80 track sides of 16 x 256 bytes. Four system tracks
// (0x4000 bytes), then 2 KiB blocks: block b at 0x4000 + b x 0x800, the
// directory's 64 entries of 32 bytes in block 0.
constexpr std::size_t k2DBytes = 327680;
constexpr std::size_t kDirectory = 0x4000;
constexpr std::size_t blockAt(std::size_t b) { return 0x4000 + b * 0x800; }
// The order of R around a track laid with interleave 5.
constexpr int kInterleave5[16] = {1, 14, 11, 8,  5,  2,  15, 12,
                                  9, 6,  3,  16, 13, 10, 7,  4};

// Overwrites all 32 bytes of directory entry `index`. `name11` has to supply 11 characters, the
// name padded with spaces to 8 and then the extension without a dot, since the loop reads exactly
// that many. Only the extent's low byte is set, so callers can number extents 0 to 31 here.
void setEntry(std::vector<std::uint8_t>& raw, int index, std::uint8_t user,
              std::string_view name11, std::uint8_t extent,
              std::uint8_t records, std::vector<std::uint8_t> blocks) {
  const std::size_t at = kDirectory + static_cast<std::size_t>(index) * 32;
  raw[at] = user;
  for (std::size_t i = 0; i < 11; ++i) {
    raw[at + 1 + i] = static_cast<std::uint8_t>(name11[i]);
  }
  raw[at + 12] = extent;
  raw[at + 13] = 0;
  raw[at + 14] = 0;
  raw[at + 15] = records;
  // Slots beyond the given list become 0, which marks them unused: block 0 is the directory's own
  // and can't belong to a file.
  for (std::size_t i = 0; i < 16; ++i) {
    raw[at + 16 + i] = i < blocks.size() ? blocks[i] : 0;
  }
}

// Directory entries that are not set below keep the 0xE5 fill and so count as free; that is why
// the data pattern starts at block 1 and not at the directory.
std::vector<std::uint8_t> sampleDisk() {
  std::vector<std::uint8_t> raw(k2DBytes, 0xE5);
  for (std::size_t i = 0; i < 0x4000; ++i)
    raw[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = blockAt(1); i < raw.size(); ++i) {
    // Mixing in the record number (i >> 7) makes bytes at the same offset differ between any two
    // records less than 256 records apart, so a file read with its sectors in the wrong order
    // fails the comparison.
    raw[i] = static_cast<std::uint8_t>((i >> 7) ^ i);
  }
  // HELLO.COM: 3 records in block 1.
  setEntry(raw, 0, 0, "HELLO   COM", 0, 3, {1});
  // BIG.DAT: 272 records, blocks 2-18, its second entry first.
  setEntry(raw, 1, 0, "BIG     DAT", 2, 16, {18});
  // An entry spans two extents of 128 records, and extent number 1 with count 128 says both are
  // full: 256 records in 16 blocks. Extent 2 with 16 records, in the entry before it, brings the
  // file to 272.
  setEntry(raw, 2, 0, "BIG     DAT", 1, 128,
           {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
  // NOTES.TXT of user 5, read-only and system (bit 7 of t1 and t2).
  setEntry(raw, 3, 5, "NOTES   \xD4\xD8T", 0, 1, {30});
  // A deleted entry.
  setEntry(raw, 4, 0xE5, "OLD     BAK", 0, 2, {40});
  return raw;
}

// Lays `raw` out as 80 tracks of 16 sectors, size code 1 (256 bytes). `order` changes only where
// the sectors lie around the track; an empty span gives plain R order. If the image can't be
// opened the test is marked failed, but an empty device is still returned so that the caller
// doesn't dereference nothing.
MemorySectorDevice deviceOf(const std::vector<std::uint8_t>& raw,
                            std::span<const int> order = kInterleave5) {
  auto device = MemorySectorDevice::fromD88(
      testing::d88FromRaw(raw, 80, 16, 1, 0x00, order));
  EXPECT_TRUE(device.has_value());
  return device ? std::move(*device) : MemorySectorDevice();
}

// The range is half open: the byte at `to` is left out, so `blockAt(b + 1)` ends a slice that
// covers block b.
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

// The result points into `fs.files`, so it is valid only as long as `fs` lives unchanged. A live
// file and a deleted one of the same name are told apart by `deleted`; null means no match, and
// callers assert on it before using it.
const FileEntry* named(const FileSystem& fs, const std::string& name,
                       bool deleted = false) {
  for (const FileEntry& file : fs.files) {
    if (file.name == name && file.deleted == deleted) return &file;
  }
  return nullptr;
}

TEST(CpmTest, ListsTheFilesOfADirectoryLaidOutByHand) {
  const auto raw = sampleDisk();
  MemorySectorDevice device = deviceOf(raw);
  const ReadAttempt attempt = readCpm(device);
  ASSERT_TRUE(attempt.recognised) << attempt.reason;
  const FileSystem& fs = attempt.fileSystem;
  EXPECT_EQ(fs.kind, "cpm");
  // The reader has to work this out from the order of the sector IDs: in kInterleave5, R 2 stands
  // five places after R 1.
  EXPECT_NE(fs.recognisedBy.find("interleave 5"), std::string::npos)
      << fs.recognisedBy;
  EXPECT_TRUE(fs.problems.empty()) << joined(fs.problems);
  // 152 blocks: the directory's, and 19 of files.
  EXPECT_EQ(fs.freeBytes, 132 * 2048);
  // Five entries are in use or deleted, but BIG.DAT's two are joined into one file, and the
  // deleted OLD.BAK is listed as well.
  ASSERT_EQ(fs.files.size(), 4u);

  const FileEntry* hello = named(fs, "HELLO.COM");
  ASSERT_NE(hello, nullptr);
  // The directory counts records of 128 bytes, not bytes, so the size is only an upper bound: 3
  // records give 384 bytes, which reach into a second sector.
  EXPECT_FALSE(hello->sizeExact);
  EXPECT_EQ(hello->size, 384);
  EXPECT_EQ(hello->attributes, std::vector<std::string>{"user 0"});
  // Block 1 is the data area's sectors 8-15: track 4 (C2 H0) R9 on.
  ASSERT_EQ(hello->sectors.size(), 2u);
  EXPECT_EQ(hello->sectors[0].track, 4);
  EXPECT_EQ(hello->sectors[0].key.c, 2);
  EXPECT_EQ(hello->sectors[0].key.r, 9);
  EXPECT_EQ(testing::sectorBytes(device, hello->sectors, hello->size),
            slice(raw, blockAt(1), blockAt(1) + 384));

  const FileEntry* big = named(fs, "BIG.DAT");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->size, 272 * 128);
  EXPECT_TRUE(big->problems.empty()) << joined(big->problems);
  // Blocks 2 to 18 are 17 x 2048 = 34816 bytes, the same as 272 x 128. The match shows that the
  // entries were put in order by extent number, not by their place in the directory.
  EXPECT_EQ(testing::sectorBytes(device, big->sectors, big->size),
            slice(raw, blockAt(2), blockAt(19)));

  const FileEntry* notes = named(fs, "NOTES.TXT");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->attributes,
            (std::vector<std::string>{"user 5", "read-only", "system"}));
  // Byte 8 is the first of the extension: 'T' (0x54) with bit 7 set. The raw name keeps the
  // attribute bit that the shown name drops.
  EXPECT_EQ(notes->rawName[8], 0xD4);

  // Deleting changes the user byte alone, so the name, record count and block list can still be
  // read: 2 records are 256 bytes of block 40.
  const FileEntry* old = named(fs, "OLD.BAK", true);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(testing::sectorBytes(device, old->sectors, old->size),
            slice(raw, blockAt(40), blockAt(40) + 256));
}

TEST(CpmTest, ClaimsNoDiskOfAnotherKind) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    const char* reason;
  };
  const Case cases[] = {
      {"a blank disk of 0xE5",
       [](auto& raw) { std::fill(raw.begin(), raw.end(), 0xE5); },
       "an empty CP/M directory cannot be told from a blank disk"},
      {"a disk of zeros",
       [](auto& raw) { std::fill(raw.begin(), raw.end(), 0); },
       "entry 0: its name holds 0x00"},
      {"an empty directory after a system",
       [](auto& raw) {
         // Only the directory block is blanked; the system tracks and the file data stay, and the
         // disk must be refused all the same.
         std::fill(raw.begin() + kDirectory, raw.begin() + blockAt(1), 0xE5);
       },
       "cannot be told from a blank disk"},
      {"a block past the disk", [](auto& raw) { raw[kDirectory + 16] = 152; },
       "entry 0: block 152 is past the disk's last, 151"},
      {"a user byte of CP/M 3's labels",
       [](auto& raw) { raw[kDirectory + 32 * 5] = 0x20; },
       "entry 5: its user byte 0x20 is no CP/M user number"},
      {"a record count over 128",
       [](auto& raw) { raw[kDirectory + 15] = 0x81; },
       "entry 0: its record count 0x81 is over 128"},
      {"an extent number out of range",
       [](auto& raw) { raw[kDirectory + 12] = 0x40; },
       "entry 0: its extent number 0x40 is out of range"},
      {"an N88-BASIC disk (0xFF everywhere but its system track)",
       [](auto& raw) {
         std::fill(raw.begin(), raw.end(), 0xFF);
         // 0x25D00 lies in track 37, far past the directory at 0x4000, so entry 0 still starts
         // with 0xFF and is what the refusal names.
         raw[0x25D00 + 74] = raw[0x25D00 + 75] = 0xFE;
       },
       "entry 0: its user byte 0xFF"},
      {"a Hu-BASIC disk (a data track of zeros)",
       [](auto& raw) {
         // A user byte of 0 is valid, so the refusal has to come from the zero in the name that
         // follows it.
         std::fill(raw.begin(), raw.end(), 0);
         raw[0xE00] = 0x01;
         raw[0xE01] = 0x8F;
       },
       "entry 0: its name holds 0x00"},
  };
  // Each case edits a fresh sample disk, which the reader accepts as it stands, so the one edit is
  // what causes the refusal.
  for (const Case& c : cases) {
    auto raw = sampleDisk();
    c.edit(raw);
    MemorySectorDevice device = deviceOf(raw);
    const ReadAttempt attempt = readCpm(device);
    EXPECT_FALSE(attempt.recognised) << c.what;
    EXPECT_NE(attempt.reason.find(c.reason), std::string::npos)
        << c.what << ": " << attempt.reason;
  }
  // Nor a disk of other sectors.
  struct Other {
    const char* what;
    std::vector<std::uint8_t> image;
    const char* reason;
  };
  // These go straight to the builder because `deviceOf` fixes the sector layout. 80 x 8 x 512 is
  // the same 327680 bytes as the sample, so the second disk differs in its sectors only; C2 H0 R1
  // is where track 4, and with it the directory, begins.
  const Other others[] = {
      {"a 2HD disk of 1024-byte sectors (FAT12)",
       testing::d88FromRaw(std::vector<std::uint8_t>(1261568, 0xE5), 154, 8, 3,
                           0x20),
       "2D disks only"},
      {"a 2D disk of 512-byte sectors",
       testing::d88FromRaw(sampleDisk(), 80, 8, 2, 0x00),
       "C2 H0 R1 of 256 bytes is not on the disk"},
  };
  for (const Other& o : others) {
    auto device = MemorySectorDevice::fromD88(o.image);
    ASSERT_TRUE(device.has_value()) << o.what;
    const ReadAttempt attempt = readCpm(*device);
    EXPECT_FALSE(attempt.recognised) << o.what;
    EXPECT_NE(attempt.reason.find(o.reason), std::string::npos)
        << o.what << ": " << attempt.reason;
  }
}

// The counterpart of the test above: the readers must exclude each other in both directions, or
// one disk could be taken for two kinds.
TEST(CpmTest, TheBasicReadersClaimNoCpmDisk) {
  MemorySectorDevice device = deviceOf(sampleDisk());
  EXPECT_FALSE(readN88(device).recognised);
  EXPECT_FALSE(readHu(device).recognised);
}

TEST(CpmTest, TellsWhatIsWrongWithADamagedDirectory) {
  struct Case {
    const char* what;
    // `edit` changes the raw image before it is wrapped, `damage` the finished device, for faults
    // that raw bytes can't express. A nullptr leaves the function empty, so each is tested before
    // it is called.
    std::function<void(std::vector<std::uint8_t>&)> edit;
    std::function<void(MemorySectorDevice&)> damage;
    const char* file;
    const char* problem;
  };
  // BIG.DAT's entry numbered extent 1 stands for extents 0 and 1. An added entry for extent 0
  // therefore collides with it, and freeing it leaves both missing. For HELLO.COM, 48 records at
  // 16 to a block need 3 blocks, while its entry lists one.
  const Case cases[] = {
      {"an extent held twice",
       [](auto& raw) { setEntry(raw, 5, 0, "BIG     DAT", 0, 128, {50}); },
       nullptr, "BIG.DAT", "two directory entries hold its extent"},
      {"an extent missing",
       [](auto& raw) { setEntry(raw, 2, 0xE5, "BIG     DAT", 1, 128, {}); },
       nullptr, "BIG.DAT", "its extents 0 to 1 are missing"},
      {"a block two files hold",
       [](auto& raw) { raw[kDirectory + 3 * 32 + 16] = 1; }, nullptr,
       "NOTES.TXT", "shares block 1 with HELLO.COM"},
      {"fewer blocks than its records need",
       [](auto& raw) { raw[kDirectory + 15] = 48; }, nullptr, "HELLO.COM",
       "its directory gives 1 blocks for 48 records, which need 3"},
      {"a sector with an error status", nullptr,
       [](MemorySectorDevice& d) {
         // R10 is the second sector of block 1, which HELLO.COM's third record reaches.
         d.find(4, {2, 0, 10, 1})->read.status = 0xB0;
       },
       "HELLO.COM", "sector C2 H0 R10 read with error status 0xB0"},
      {"a sector missing", nullptr,
       [](MemorySectorDevice& d) {
         // Renumbering the sector to R 0 leaves no sector on the track with the ID the reader asks
         // for.
         d.find(4, {2, 0, 9, 1})->key.r = 0;
       },
       "HELLO.COM", "sector C2 H0 R9 is missing"},
  };
  for (const Case& c : cases) {
    auto raw = sampleDisk();
    if (c.edit) c.edit(raw);
    MemorySectorDevice device = deviceOf(raw);
    if (c.damage) c.damage(device);
    const ReadAttempt attempt = readCpm(device);
    // Unlike the cases of another disk kind, these disks must still be recognised, with the fault
    // reported on the file it affects.
    ASSERT_TRUE(attempt.recognised) << c.what << ": " << attempt.reason;
    const FileEntry* file = named(attempt.fileSystem, c.file);
    ASSERT_NE(file, nullptr) << c.what;
    EXPECT_TRUE(anyHas(file->problems, c.problem)) << c.what << ":\n"
                                                   << joined(file->problems);
  }
}

// Tries the directories of PATH from left to right and returns the first that holds a regular file
// of that name. The error_code overload keeps a directory that can't be examined from throwing; it
// just doesn't match.
std::optional<std::filesystem::path> onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate =
        std::filesystem::path(std::string(rest.substr(0, colon))) / program;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// A disk made by an independent CP/M implementation, given this layout in a
// disk definition of the test's own: every file it lists reads back as the
// bytes it copies out, in whole records.
TEST(CpmTest, ReadsADiskMadeByCpmtools) {
  const auto mkfs = onPath("mkfs.cpm");
  const auto cpmcp = onPath("cpmcp");
  const auto cpmrm = onPath("cpmrm");
  const auto cpmchattr = onPath("cpmchattr");
  // All four tools are needed, so a machine that lacks one skips the test and doesn't fail it.
  if (!mkfs || !cpmcp || !cpmrm || !cpmchattr) {
    GTEST_SKIP() << "cpmtools (mkfs.cpm, cpmcp, cpmrm, cpmchattr) is not "
                    "installed: the disk it makes is not read";
  }
  testing::TempDir dir;
  // Written to the directory the tools run in; `-f x1turbo2d` selects it. A skew of 1 stores
  // sectors in R order, which is why the device is later built with an empty order.
  testing::writeFile(dir / "diskdefs", [] {
    const std::string_view def =
        "diskdef x1turbo2d\n  seclen 256\n  tracks 80\n"
        "  sectrk 16\n  blocksize 2048\n  maxdir 64\n"
        "  skew 1\n  boottrk 4\n  os 2.2\nend\n";
    return std::vector<std::uint8_t>(def.begin(), def.end());
  }());
  struct Made {
    const char* cpmName;  // user:name as cpmtools takes it
    const char* shown;
    std::size_t size;
  };
  // The sizes sit on the format's edges: no blocks at all, one byte, exactly one record, one byte
  // over 8 records, then 20 and 35 blocks, which at 16 blocks an entry take two and three
  // directory entries.
  const Made made[] = {
      {"0:empty", "EMPTY", 0},         {"0:one.txt", "ONE.TXT", 1},
      {"0:rec.bin", "REC.BIN", 128},   {"0:k.bin", "K.BIN", 1025},
      {"0:big.dat", "BIG.DAT", 40000}, {"3:game.com", "GAME.COM", 70000},
  };
  testing::RunOptions native;
  native.useLauncher = false;  // cpmtools is this machine's
  // ASSERT_EQ leaves only this lambda, not the test, so a failed tool doesn't stop the calls after
  // it; the HasFatalFailure check below does that before the image is read.
  auto run = [&](std::vector<std::string> argv) {
    const auto result = testing::runProgram(argv, dir.path(), native);
    ASSERT_EQ(result.exitStatus, 0) << argv[0] << ": " << result.err;
  };
  run({mkfs->string(), "-f", "x1turbo2d", "disk.img"});
  std::vector<std::vector<std::uint8_t>> contents;
  for (std::size_t i = 0; i < std::size(made); ++i) {
    std::vector<std::uint8_t> bytes(made[i].size);
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      // Adding i makes the files differ from one another, and j >> 9 shifts the pattern every 512
      // bytes.
      bytes[j] = static_cast<std::uint8_t>(j * 31 + i + (j >> 9));
    }
    testing::writeFile(dir / ("in" + std::to_string(i)), bytes);
    run({cpmcp->string(), "-f", "x1turbo2d", "disk.img",
         "in" + std::to_string(i), made[i].cpmName});
    contents.push_back(std::move(bytes));
  }
  // Copied and removed only after the other files are in place, so that no later copy reuses its
  // entries or blocks and the deleted file can still be found.
  run({cpmcp->string(), "-f", "x1turbo2d", "disk.img", "in4", "0:gone.dat"});
  run({cpmrm->string(), "-f", "x1turbo2d", "disk.img", "0:gone.dat"});
  run({cpmchattr->string(), "-f", "x1turbo2d", "disk.img", "rs", "0:k.bin"});
  if (HasFatalFailure()) return;

  auto raw = testing::readFile(dir / "disk.img");
  ASSERT_TRUE(raw.has_value());
  raw->resize(k2DBytes, 0xE5);  // cpmtools leaves the unwritten end out
  MemorySectorDevice device = deviceOf(*raw, {});
  const ReadAttempt attempt = readCpm(device);
  ASSERT_TRUE(attempt.recognised) << attempt.reason;
  const FileSystem& fs = attempt.fileSystem;
  EXPECT_TRUE(fs.problems.empty()) << joined(fs.problems);
  EXPECT_NE(fs.recognisedBy.find("in R order"), std::string::npos);
  std::size_t blocks = 0;
  for (std::size_t i = 0; i < std::size(made); ++i) {
    const FileEntry* file = named(fs, made[i].shown);
    ASSERT_NE(file, nullptr) << made[i].shown;
    EXPECT_TRUE(file->problems.empty()) << made[i].shown << ":\n"
                                        << joined(file->problems);
    // Rounded up to whole records: 1025 bytes make 9 records, so the reader must report 1152.
    const std::size_t records = (made[i].size + 127) / 128;
    EXPECT_EQ(file->size, static_cast<std::int64_t>(records * 128))
        << made[i].shown;
    auto bytes = testing::sectorBytes(device, file->sectors, file->size);
    ASSERT_GE(bytes.size(), made[i].size) << made[i].shown;
    // What follows the file's real length in its last record is padding, so it is cut off before
    // the comparison; for ONE.TXT that is 127 of 128 bytes.
    bytes.resize(made[i].size);
    EXPECT_EQ(bytes, contents[i]) << made[i].shown;
    blocks += (made[i].size + 2047) / 2048;
  }
  EXPECT_EQ(named(fs, "GAME.COM")->attributes.front(), "user 3");
  EXPECT_EQ(named(fs, "K.BIN")->attributes,
            (std::vector<std::string>{"user 0", "read-only", "system"}));
  ASSERT_NE(named(fs, "GONE.DAT", true), nullptr);
  // The one extra is GONE.DAT, whose 20 blocks took two entries but which is listed as a single
  // deleted file.
  EXPECT_EQ(fs.files.size(), std::size(made) + 1);
  // The files take 0 + 1 + 1 + 1 + 20 + 35 = 58 blocks, and 152 less the directory's one is 151,
  // so 93 must be free, the removed file's among them.
  EXPECT_EQ(fs.freeBytes, static_cast<std::int64_t>(151 - blocks) * 2048);
}

}  // namespace
}  // namespace d88::fs
