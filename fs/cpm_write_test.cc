// The CP/M writer checked against the X1 turbo's 2D disk laid out at
// literal offsets (not the writer's constants): the directory at 0x4000 of
// the disk's sectors in track and R order, block b at 0x4000 + b x 0x800,
// entries of 32 bytes; read back through the CP/M reader after each change
// and, where it is installed, by Debian's cpmtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_system.h"
#include "fs/file_writer.h"
#include "testing/d88_builder.h"
#include "testing/memory_sector_device.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace d88::fs {
namespace {

using testing::MemorySectorDevice;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t k2DBytes = 327680;  // 80 track sides of 16 x 256
constexpr std::size_t kDirectory = 0x4000;
constexpr std::size_t blockAt(std::size_t b) { return 0x4000 + b * 0x800; }
constexpr std::size_t entryAt(std::size_t i) { return kDirectory + i * 32; }
// The order of R around a track laid with interleave 5, as the system's
// formatter lays tracks 4-79.
constexpr int kInterleave5[16] = {1, 14, 11, 8,  5,  2,  15, 12,
                                  9, 6,  3,  16, 13, 10, 7,  4};
constexpr std::int64_t kFreeOfBlank = 151 * 2048;

MemorySectorDevice deviceOf(const Bytes& raw,
                            std::span<const int> order = kInterleave5) {
  auto device = MemorySectorDevice::fromD88(
      testing::d88FromRaw(raw, 80, 16, 1, 0x00, order));
  EXPECT_TRUE(device.has_value());
  return device ? std::move(*device) : MemorySectorDevice();
}

// The disk's sectors in track and R order, the layout blockAt() addresses.
Bytes rawOf(MemorySectorDevice& device) {
  Bytes raw;
  for (int t = 0; t < 80; ++t) {
    for (int r = 1; r <= 16; ++r) {
      const SectorRead read = device.read(t, {t / 2, t % 2, r, 1});
      raw.insert(raw.end(), read.data.begin(), read.data.end());
    }
  }
  return raw;
}

// Each track's records in the order they lie around it.
Bytes recordOrderOf(MemorySectorDevice& device) {
  Bytes raw;
  for (int t = 0; t < 80; ++t) {
    for (const SectorKey& key : device.trackIds(t)) {
      const SectorRead read = device.read(t, key);
      raw.insert(raw.end(), read.data.begin(), read.data.end());
    }
  }
  return raw;
}

Bytes patterned(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + (i >> 8)) ^ seed);
  }
  return bytes;
}

// What the disk holds of a file: its bytes and 0x1A to the end of the last
// 128-byte record.
Bytes padded(Bytes bytes) {
  bytes.resize((bytes.size() + 127) / 128 * 128, 0x1A);
  return bytes;
}

// Where two disks' bytes first differ, for a failure's message.
std::string firstDifference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " bytes, not " +
           std::to_string(want.size());
  }
  const auto at = std::mismatch(got.begin(), got.end(), want.begin());
  if (at.first == got.end()) return "the same";
  char text[64];
  std::snprintf(text, sizeof text, "at 0x%zX: 0x%02X, not 0x%02X",
                static_cast<std::size_t>(at.first - got.begin()), *at.first,
                *at.second);
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

FileSystem knownCpm(MemorySectorDevice& device) {
  const ReadAttempt attempt = readKnownCpm(device);
  EXPECT_TRUE(attempt.recognised) << attempt.reason;
  return attempt.fileSystem;
}

WriteOutcome put(MemorySectorDevice& device, std::vector<NewFile> files) {
  return putCpm(device, knownCpm(device), files);
}

WriteOutcome remove(MemorySectorDevice& device,
                    std::vector<std::string> names) {
  return removeCpm(device, knownCpm(device), names);
}

NewFile file(std::string name, Bytes bytes, std::string attributes = {}) {
  NewFile f;
  f.name = std::move(name);
  f.bytes = std::move(bytes);
  f.attributes = std::move(attributes);
  return f;
}

const FileEntry* named(const FileSystem& fs, const std::string& name,
                       bool deleted = false) {
  for (const FileEntry& f : fs.files) {
    if (f.name == name && f.deleted == deleted) return &f;
  }
  return nullptr;
}

// The live files as the reader lists them, each with readFileContent's
// bytes, after checking the disk reads with no problem at all.
std::map<std::string, Bytes> listed(MemorySectorDevice& device) {
  const ReadAttempt attempt = readKnownCpm(device);
  EXPECT_TRUE(attempt.recognised) << attempt.reason;
  const FileSystem& fs = attempt.fileSystem;
  EXPECT_TRUE(fs.problems.empty()) << joined(fs.problems);
  std::map<std::string, Bytes> files;
  for (const FileEntry& f : fs.files) {
    if (f.deleted) continue;
    EXPECT_TRUE(f.problems.empty()) << f.name << ":\n" << joined(f.problems);
    EXPECT_EQ(files.count(f.name), 0u) << f.name << " is listed twice";
    const FileContent content = readFileContent(device, fs, f);
    EXPECT_TRUE(content.notes.empty()) << f.name << ":\n"
                                       << joined(content.notes);
    files[f.name] = content.bytes;
  }
  return files;
}

// The 32 bytes of an entry as spelled out: user, the 11 name bytes, extent
// low, S1, extent high, record count, then the block numbers (0 after).
Bytes entry(std::uint8_t user, std::string_view name11, std::uint8_t extent,
            std::uint8_t records, std::vector<std::uint8_t> blocks) {
  Bytes e(32, 0);
  e[0] = user;
  for (std::size_t i = 0; i < 11; ++i) {
    e[1 + i] = static_cast<std::uint8_t>(name11[i]);
  }
  e[12] = extent;
  e[15] = records;
  std::copy(blocks.begin(), blocks.end(), e.begin() + 16);
  return e;
}

void place(Bytes& raw, std::size_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(),
            raw.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<std::uint8_t> range(std::uint8_t from, std::uint8_t to) {
  std::vector<std::uint8_t> blocks;
  for (int b = from; b <= to; ++b) {
    blocks.push_back(static_cast<std::uint8_t>(b));
  }
  return blocks;
}

TEST(CpmWriteTest, PutLaysOutTheEntriesAndRecordsAsCpmWrites) {
  const Bytes blank(k2DBytes, 0xE5);
  MemorySectorDevice device = deviceOf(blank);
  const Bytes hello = patterned(300, 1);
  const Bytes big = patterned(40000, 2);
  const Bytes k16 = patterned(16384, 3);
  const Bytes k32 = patterned(32768, 4);
  const WriteOutcome outcome =
      put(device, {file("HELLO.COM", hello, "read-only, archive"),
                   file("BIG.DAT", big), file("K16.BIN", k16),
                   file("K32.BIN", k32), file("EMPTY", {}, "system")});
  ASSERT_TRUE(outcome.ok) << outcome.reason;

  Bytes expected = blank;
  // HELLO.COM: 3 records in block 1; t1 and t3 carry bit 7.
  place(expected, entryAt(0), entry(0, "HELLO   \xC3O\xCD", 0, 3, {1}));
  // BIG.DAT: 313 records in blocks 2-21, the first entry full (its second
  // extent of 128 records), the second in extent 2 with 57.
  place(expected, entryAt(1), entry(0, "BIG     DAT", 1, 0x80, range(2, 17)));
  place(expected, entryAt(2), entry(0, "BIG     DAT", 2, 57, range(18, 21)));
  // 16 KiB fill extent 0; 32 KiB both extents of one entry.
  place(expected, entryAt(3), entry(0, "K16     BIN", 0, 0x80, range(22, 29)));
  place(expected, entryAt(4), entry(0, "K32     BIN", 1, 0x80, range(30, 45)));
  // An empty file: one entry with no record and no block.
  place(expected, entryAt(5), entry(0, "EMPTY    \xA0 ", 0, 0, {}));
  // The records, and 0x1A to the end of the last one's sector; the rest of
  // the last block stays as it was.
  place(expected, blockAt(1), hello);
  std::fill_n(expected.begin() + blockAt(1) + 300, 512 - 300, 0x1A);
  place(expected, blockAt(2), big);
  std::fill_n(expected.begin() + blockAt(2) + 40000, 40192 - 40000, 0x1A);
  place(expected, blockAt(22), k16);
  place(expected, blockAt(30), k32);
  EXPECT_EQ(firstDifference(rawOf(device), expected), "the same");

  const ReadAttempt read = readCpm(device);
  ASSERT_TRUE(read.recognised) << read.reason;
  EXPECT_EQ(read.fileSystem.freeBytes, (151 - 45) * 2048);
  EXPECT_EQ(named(read.fileSystem, "HELLO.COM")->attributes,
            (std::vector<std::string>{"user 0", "read-only", "archive"}));
  EXPECT_EQ(named(read.fileSystem, "EMPTY")->attributes,
            (std::vector<std::string>{"user 0", "system"}));
  EXPECT_EQ(listed(device),
            (std::map<std::string, Bytes>{{"HELLO.COM", padded(hello)},
                                          {"BIG.DAT", padded(big)},
                                          {"K16.BIN", k16},
                                          {"K32.BIN", k32},
                                          {"EMPTY", {}}}));
}

TEST(CpmWriteTest, RefusesANameOrAttributeCpmHasNoneFor) {
  struct Case {
    const char* name;
    const char* attributes;
    const char* rule;
  };
  const Case cases[] = {
      {"hello.com", "", "a CP/M name has no lower case (it holds 'h')"},
      {"GAME.Com", "", "no lower case"},
      {"TOOLONGER.COM", "", "at most 8 characters, then a dot and at most 3"},
      {"GAME.COMS", "", "at most 8 characters, then a dot and at most 3"},
      {"MY GAME.COM", "", "no space or control byte (it holds 0x20)"},
      {"A\tB", "", "(it holds 0x09)"},
      {"\xC3\x89T\xC3\x89.TXT", "", "printable ASCII only"},
      {"A.B.C", "", "one dot at most"},
      {".COM", "", "at least one character before its dot"},
      {"GAME.", "", "cannot end with a dot"},
      {"", "", "a CP/M name cannot be empty"},
      {"MY_GAME", "", "CP/M refuses '_' in a name"},
      {"A:B", "", "CP/M refuses ':'"},
      {"A*", "", "CP/M refuses '*'"},
      {"DIR/FILE", "", "CP/M refuses '/'"},
      {"(C).TXT", "", "CP/M refuses '('"},
      {"50%.TXT", "", "CP/M refuses '%'"},
      {"A=B", "", "CP/M refuses '='"},
      {"GAME.COM", "hidden",
       "CP/M has no attribute \"hidden\" (it has read-only, system and "
       "archive)"},
      {"GAME.COM", "read-only,,f1", "no attribute \"f1\""},
  };
  Bytes raw(k2DBytes, 0xE5);
  place(raw, entryAt(0), entry(0, "KEEP    TXT", 0, 1, {1}));
  for (const Case& c : cases) {
    MemorySectorDevice device = deviceOf(raw);
    const Bytes before = rawOf(device);
    const WriteOutcome outcome = put(
        device,
        {file("FIRST.TXT", {1, 2, 3}), file(c.name, {4, 5, 6}, c.attributes)});
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(
        outcome.reason.rfind("cannot put \"" + std::string(c.name) + "\": ", 0),
        0u)
        << outcome.reason;
    EXPECT_NE(outcome.reason.find(c.rule), std::string::npos)
        << c.name << ": " << outcome.reason;
    EXPECT_EQ(firstDifference(rawOf(device), before), "the same") << c.name;
  }
  // At the edge of each rule: 8.3, no extension, every other printable.
  MemorySectorDevice device = deviceOf(raw);
  const WriteOutcome outcome =
      put(device, {file("ABCDEFGH.IJK", {1}), file("X", {2}),
                   file("!#$&'+-@", {3}), file("^`{}.~\"9", {4})});
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  const auto files = listed(device);
  for (const char* name : {"ABCDEFGH.IJK", "X", "!#$&'+-@", "^`{}.~\"9"}) {
    EXPECT_EQ(files.count(name), 1u) << name;
  }
}

TEST(CpmWriteTest, RefusesWhatDoesNotFitBeforeWritingAnything) {
  struct Case {
    const char* what;
    std::vector<NewFile> before;  // put first, and kept
    std::vector<NewFile> refused;
    const char* reason;
  };
  std::vector<NewFile> sixtyFour;
  for (int i = 0; i < 64; ++i) {
    sixtyFour.push_back(file("F" + std::to_string(i), {}));
  }
  std::vector<NewFile> sixtyThree(sixtyFour.begin(), sixtyFour.end() - 1);
  const std::vector<NewFile> most = {file("A.DAT", patterned(145 * 2048, 1))};
  const Case cases[] = {
      {"a file larger than the free blocks",
       most,
       {file("B.DAT", patterned(40960, 2))},
       "cannot put \"B.DAT\": it needs 40,960 bytes (20 blocks of 2,048 "
       "bytes), 12,288 are free"},
      {"a replacement larger than the disk, its own blocks counted free",
       most,
       {file("A.DAT", patterned(152 * 2048, 3))},
       "cannot put \"A.DAT\": it needs 311,296 bytes (152 blocks of 2,048 "
       "bytes), 309,248 are free"},
      {"a later file of the same put",
       most,
       {file("C.DAT", patterned(4096, 4)), file("B.DAT", patterned(40960, 5))},
       "cannot put \"B.DAT\": it needs 40,960 bytes (20 blocks of 2,048 "
       "bytes), 8,192 are free"},
      {"a full directory",
       sixtyFour,
       {file("X", {1})},
       "cannot put \"X\": the directory is full: 64 entries"},
      {"a file of more extents than entries are free",
       sixtyThree,
       {file("X", patterned(40000, 6))},
       "cannot put \"X\": it needs 2 directory entries, and the directory "
       "has 1 free of its 64"},
  };
  for (const Case& c : cases) {
    MemorySectorDevice device = deviceOf(Bytes(k2DBytes, 0xE5));
    ASSERT_TRUE(put(device, c.before).ok) << c.what;
    const Bytes before = rawOf(device);
    const WriteOutcome outcome = put(device, c.refused);
    EXPECT_FALSE(outcome.ok) << c.what;
    EXPECT_EQ(outcome.reason, c.reason) << c.what;
    EXPECT_EQ(firstDifference(rawOf(device), before), "the same") << c.what;
  }
}

// A disk laid out by hand: HELLO.COM with f1' set, NOTES.TXT of user 5,
// BIG.DAT in two entries (its second first), what is left of OLD.BAK.
Bytes handLaid() {
  Bytes raw(k2DBytes, 0xE5);
  for (std::size_t i = blockAt(1); i < blockAt(45); ++i) {
    raw[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  }
  place(raw, entryAt(0),
        entry(0,
              "\xC8"
              "ELLO   COM",
              0, 3, {1}));
  place(raw, entryAt(1), entry(0, "BIG     DAT", 2, 16, {18}));
  place(raw, entryAt(2), entry(0, "BIG     DAT", 1, 0x80, range(2, 17)));
  place(raw, entryAt(3), entry(5, "NOTES   \xD4XT", 0, 1, {30}));
  place(raw, entryAt(4), entry(0xE5, "OLD     BAK", 0, 2, {40}));
  return raw;
}

TEST(CpmWriteTest, ReplacesAndRemovesFilesOfADiskLaidOutByHand) {
  const Bytes raw = handLaid();
  MemorySectorDevice device = deviceOf(raw);
  const Bytes hello = patterned(5000, 7);
  const Bytes notes = {'h', 'i', '\r', '\n'};
  // HELLO.COM grows, NOTES.TXT of user 5 becomes user 0's and shrinks.
  WriteOutcome outcome = put(
      device, {file("HELLO.COM", hello), file("NOTES.TXT", notes, "system")});
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  Bytes expected = raw;
  // HELLO.COM's entry and block are free again and taken first: 40 records
  // in blocks 1, 19, 20; NOTES.TXT's old entry is freed and taken again,
  // with block 21.
  place(expected, entryAt(0), entry(0, "HELLO   COM", 0, 40, {1, 19, 20}));
  place(expected, entryAt(3), entry(0, "NOTES   T\xD8T", 0, 1, {21}));
  place(expected, blockAt(1), Bytes(hello.begin(), hello.begin() + 2048));
  place(expected, blockAt(19),
        Bytes(hello.begin() + 2048, hello.begin() + 4096));
  place(expected, blockAt(20), Bytes(hello.begin() + 4096, hello.end()));
  std::fill_n(expected.begin() + blockAt(20) + 904, 1024 - 904, 0x1A);
  place(expected, blockAt(21), notes);
  std::fill_n(expected.begin() + blockAt(21) + 4, 252, 0x1A);
  EXPECT_EQ(firstDifference(rawOf(device), expected), "the same");

  // Removing a file frees each of its entries and nothing else changes.
  outcome = remove(device, {"BIG.DAT"});
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  expected[entryAt(1)] = 0xE5;
  expected[entryAt(2)] = 0xE5;
  EXPECT_EQ(firstDifference(rawOf(device), expected), "the same");
  const ReadAttempt read = readCpm(device);
  ASSERT_TRUE(read.recognised) << read.reason;
  EXPECT_NE(named(read.fileSystem, "BIG.DAT", true), nullptr);
  EXPECT_EQ(read.fileSystem.freeBytes, (151 - 4) * 2048);
  EXPECT_EQ(listed(device),
            (std::map<std::string, Bytes>{{"HELLO.COM", padded(hello)},
                                          {"NOTES.TXT", padded(notes)}}));

  // A name not on the disk: nothing removed, even of the names that are.
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"NOPE.TXT"},
        std::vector<std::string>{"HELLO.COM", "NOPE.TXT"},
        std::vector<std::string>{"HELLO.COM", "HELLO.COM"},
        std::vector<std::string>{"hello.com"}}) {
    outcome = remove(device, names);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason.rfind("cannot remove \"", 0), 0u)
        << outcome.reason;
    EXPECT_NE(outcome.reason.find("\": there is no file of that name on the "
                                  "disk"),
              std::string::npos)
        << outcome.reason;
    EXPECT_EQ(firstDifference(rawOf(device), expected), "the same")
        << names.back();
  }

  // The last file removed leaves an empty directory: a blank disk to a
  // reader that is not told it holds CP/M.
  ASSERT_TRUE(remove(device, {"HELLO.COM", "NOTES.TXT"}).ok);
  EXPECT_FALSE(readCpm(device).recognised);
  EXPECT_TRUE(listed(device).empty());
  EXPECT_EQ(knownCpm(device).freeBytes, kFreeOfBlank);
  // A replacement that fits only in the blocks it frees.
  ASSERT_TRUE(put(device, {file("A.DAT", patterned(150 * 2048, 8))}).ok);
  outcome = put(device, {file("A.DAT", patterned(151 * 2048, 9))});
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(
      listed(device),
      (std::map<std::string, Bytes>{{"A.DAT", patterned(151 * 2048, 9)}}));
}

TEST(CpmWriteTest, RefusesADiskItCannotWriteSafely) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    std::function<void(MemorySectorDevice&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"a block two entries hold",
       [](Bytes& raw) { raw[entryAt(3) + 16] = 18; }, nullptr,
       "directory entry 3 holds block 18, which the directory or another "
       "entry holds too"},
      {"a block number past the disk",
       [](Bytes& raw) { raw[entryAt(3) + 17] = 152; }, nullptr,
       "directory entry 3 holds block 152, past the disk's last, 151"},
      {"a user byte of no CP/M user",
       [](Bytes& raw) { raw[entryAt(5)] = 0x21; }, nullptr,
       "directory entry 5 has user byte 0x21, no CP/M user number"},
      {"a directory sector with an error status", nullptr,
       [](MemorySectorDevice& d) {
         d.find(4, {2, 0, 3, 1})->read.status = 0xB0;
       },
       "the CP/M directory cannot be written: C2 H0 R3 carries error status "
       "0xB0"},
      {"a directory sector cut short", nullptr,
       [](MemorySectorDevice& d) {
         d.find(4, {2, 0, 8, 1})->read.data.resize(128);
       },
       "the CP/M directory cannot be written: C2 H0 R8 holds 128 bytes, not "
       "256"},
      // The first free blocks are 19 and 20: data sectors 152-167, track
      // 13 (C6 H1) R9-16 and track 14 (C7 H0) R1-8.
      {"a free block's sector missing", nullptr,
       [](MemorySectorDevice& d) {
         d.find(13, {6, 1, 10, 1})->key.r = 17;
       },
       "cannot write a file's sector: C6 H1 R10 of 256 bytes is not on the "
       "disk"},
      {"a free block's sector with a deleted mark", nullptr,
       [](MemorySectorDevice& d) {
         d.find(14, {7, 0, 2, 1})->read.deleted = true;
       },
       "cannot write a file's sector: C7 H0 R2 carries a deleted-data mark"},
  };
  for (const Case& c : cases) {
    Bytes raw = handLaid();
    if (c.edit) c.edit(raw);
    MemorySectorDevice device = deviceOf(raw);
    if (c.damage) c.damage(device);
    FileSystem fs;
    fs.kind = "cpm";
    const Bytes before = recordOrderOf(device);
    const NewFile files[] = {file("NEW.DAT", patterned(4000, 1))};
    const WriteOutcome outcome = putCpm(device, fs, files);
    EXPECT_FALSE(outcome.ok) << c.what;
    EXPECT_EQ(outcome.reason, c.reason) << c.what;
    EXPECT_EQ(firstDifference(recordOrderOf(device), before), "the same")
        << c.what;
  }
  // Nor a disk read as another file system.
  MemorySectorDevice device = deviceOf(handLaid());
  FileSystem fat;
  fat.kind = "fat12";
  EXPECT_FALSE(removeCpm(device, fat, std::vector<std::string>{"BIG.DAT"}).ok);
}

TEST(CpmWriteTest, FormatsABlankDiskThatReadsAsAnEmptyCpmDisk) {
  std::string reason;
  const auto shape = cpmShape("2d", reason);
  ASSERT_TRUE(shape.has_value()) << reason;
  EXPECT_EQ(shape->media, 0x00);
  EXPECT_EQ(shape->cylinders, 40);
  EXPECT_EQ(shape->sectors, 16);
  EXPECT_EQ(shape->sizeCode, 1);
  EXPECT_EQ(shape->fill, 0xE5);
  for (const char* media : {"2dd", "2hd", "2hc", "1.44m", ""}) {
    EXPECT_FALSE(cpmShape(media, reason).has_value()) << media;
    EXPECT_NE(reason.find("2D disks only"), std::string::npos) << reason;
  }

  // Whatever the disk held, every sector is 0xE5 after it.
  Bytes old(k2DBytes);
  for (std::size_t i = 0; i < old.size(); ++i) {
    old[i] = static_cast<std::uint8_t>(i);
  }
  MemorySectorDevice device = deviceOf(old, {});
  std::vector<std::string> missing;
  const WriteOutcome outcome = formatCpm(device, "2d", "", missing);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(firstDifference(rawOf(device), Bytes(k2DBytes, 0xE5)), "the same");
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_NE(missing[0].find("tracks 0-3"), std::string::npos) << missing[0];
  EXPECT_NE(missing[1].find("interleave of 5"), std::string::npos)
      << missing[1];
  const ReadAttempt known = readKnownCpm(device);
  ASSERT_TRUE(known.recognised) << known.reason;
  EXPECT_TRUE(known.fileSystem.files.empty());
  EXPECT_TRUE(known.fileSystem.problems.empty());
  EXPECT_EQ(known.fileSystem.kind, "cpm");
  EXPECT_EQ(known.fileSystem.freeBytes, kFreeOfBlank);
  EXPECT_NE(known.fileSystem.recognisedBy.find("known to hold CP/M"),
            std::string::npos);
  const ReadAttempt guessed = readCpm(device);
  EXPECT_FALSE(guessed.recognised);
  EXPECT_NE(guessed.reason.find("cannot be told from a blank disk"),
            std::string::npos);

  struct Refused {
    const char* what;
    Bytes image;
    const char* media;
    const char* label;
    const char* reason;
  };
  const Refused refusals[] = {
      {"another medium", testing::d88FromRaw(old, 80, 16, 1, 0x00), "2hd", "",
       "d88fs formats CP/M on the X1 turbo's 2D disks only, not on 2hd"},
      {"a label", testing::d88FromRaw(old, 80, 16, 1, 0x00), "2d", "GAMES",
       "a CP/M disk has no volume label"},
      {"a 2HD disk", testing::d88FromRaw(old, 80, 16, 1, 0x20), "2d", "",
       "the disk's media byte 0x20 is not 2D's, 0x00"},
      {"a track missing",
       testing::d88FromRaw(Bytes(old.begin(), old.end() - 4096), 80, 16, 1,
                           0x00),
       "2d", "",
       "the disk is no blank 2D disk of 16 sectors: C39 H1 R1 of "
       "256 bytes is not on the disk"},
      {"sectors of 512 bytes", testing::d88FromRaw(old, 80, 8, 2, 0x00), "2d",
       "", "C0 H0 R1 of 256 bytes is not on the disk"},
  };
  for (const Refused& r : refusals) {
    auto disk = MemorySectorDevice::fromD88(r.image);
    ASSERT_TRUE(disk.has_value()) << r.what;
    const Bytes before = recordOrderOf(*disk);
    std::vector<std::string> none;
    const WriteOutcome refused = formatCpm(*disk, r.media, r.label, none);
    EXPECT_FALSE(refused.ok) << r.what;
    EXPECT_NE(refused.reason.find(r.reason), std::string::npos)
        << r.what << ": " << refused.reason;
    EXPECT_EQ(firstDifference(recordOrderOf(*disk), before), "the same")
        << r.what;
    EXPECT_TRUE(none.empty()) << r.what;
  }
}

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

// An independent CP/M implementation, told the disk's parameters in a disk
// definition of the test's own (the records of each track in the order
// they lie, interleave 5, as its skew table), lists what the writer put and
// copies each file out as the records the disk holds.
TEST(CpmWriteTest, CpmtoolsReadsTheFilesPut) {
  const auto cpmls = onPath("cpmls");
  const auto cpmcp = onPath("cpmcp");
  if (!cpmls || !cpmcp) {
    GTEST_SKIP() << "cpmtools (cpmls, cpmcp) is not installed: the disk the "
                    "writer made is not read by it";
  }
  MemorySectorDevice device = deviceOf(Bytes(k2DBytes, 0));
  std::vector<std::string> missing;
  ASSERT_TRUE(formatCpm(device, "2d", "", missing).ok);
  const std::map<std::string, Bytes> files = {
      {"HELLO.COM", patterned(300, 1)},  {"BIG.DAT", patterned(70000, 2)},
      {"K16.BIN", patterned(16384, 3)},  {"EMPTY", {}},
      {"README.TXT", patterned(129, 4)}, {"GAME.COM", patterned(33000, 5)},
  };
  for (const auto& [name, bytes] : files) {
    // Each put first at another size, then replaced.
    ASSERT_TRUE(
        put(device, {file(name, patterned(bytes.size() / 3 + 5000, 9))}).ok);
  }
  std::vector<NewFile> all;
  for (const auto& [name, bytes] : files) all.push_back(file(name, bytes));
  all.push_back(file("GONE.TMP", patterned(9000, 6)));
  ASSERT_TRUE(put(device, all).ok);
  ASSERT_TRUE(remove(device, {"GONE.TMP"}).ok);

  testing::TempDir dir;
  const std::string_view def =
      "diskdef x1turbo2d\n  seclen 256\n  tracks 80\n  sectrk 16\n"
      "  blocksize 2048\n  maxdir 64\n"
      "  skewtab 0,5,10,15,4,9,14,3,8,13,2,7,12,1,6,11\n"
      "  boottrk 4\n  os 2.2\nend\n";
  testing::writeFile(dir / "diskdefs", Bytes(def.begin(), def.end()));
  testing::writeFile(dir / "disk.img", recordOrderOf(device));
  testing::RunOptions native;
  native.useLauncher = false;  // cpmtools is this machine's
  const auto listing = testing::runProgram(
      {cpmls->string(), "-f", "x1turbo2d", "disk.img"}, dir.path(), native);
  ASSERT_EQ(listing.exitStatus, 0) << listing.err;
  std::vector<std::string> names;
  std::string_view rest(listing.out);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() != ':') names.emplace_back(line);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : files) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    expected.push_back(lower);
  }
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << listing.out;
  for (const auto& [name, bytes] : files) {
    const auto copy = testing::runProgram(
        {cpmcp->string(), "-f", "x1turbo2d", "disk.img", "0:" + name, "out"},
        dir.path(), native);
    ASSERT_EQ(copy.exitStatus, 0) << name << ": " << copy.err;
    EXPECT_EQ(testing::readFile(dir / "out"), padded(bytes)) << name;
  }
}

// 1,000 random puts, replacements and removals against a model of the
// files the disk should hold, the disk read back after each: no problem,
// exactly the model's files with their bytes, the free space they leave;
// a refused change leaves every byte as it was.
TEST(CpmWriteTest, ARandomSequenceOfChangesReadsBackAsTheModel) {
  std::mt19937 random(20270102);
  auto below = [&](std::uint32_t n) {
    return static_cast<std::uint32_t>(random() % n);
  };
  std::vector<std::string> pool;
  for (int i = 0; i < 100; ++i) {
    pool.push_back("F" + std::to_string(i) + (i % 3 ? ".DAT" : ""));
  }
  // Steps 250-499 and 750-999 put files of one block at most, to fill the
  // directory rather than the blocks.
  bool small = false;
  auto sizeOf = [&]() -> std::size_t {
    if (small) return below(2049);
    switch (below(10)) {
      case 0:
        return 0;
      case 1:
      case 2:
      case 3:
      case 4:
        return below(300);
      case 5:
      case 6:
      case 7:
        return below(8192);
      default:
        return below(70000);
    }
  };
  auto blocksOf = [](const Bytes& b) {
    return static_cast<std::int64_t>((b.size() + 2047) / 2048);
  };
  MemorySectorDevice device = deviceOf(Bytes(k2DBytes, 0xE5));
  std::map<std::string, Bytes> model;
  std::map<std::string, int> refusals;
  for (int step = 0; step < 1000; ++step) {
    const Bytes before = rawOf(device);
    std::map<std::string, Bytes> next = model;
    WriteOutcome outcome;
    small = step / 250 % 2 == 1;
    const bool removing = !model.empty() && below(small ? 20 : 4) == 0;
    if (removing) {
      std::vector<std::string> names;
      const std::uint32_t count = 1 + below(2);
      for (std::uint32_t i = 0; i < count && !next.empty(); ++i) {
        auto it = next.begin();
        std::advance(it, below(static_cast<std::uint32_t>(next.size())));
        names.push_back(it->first);
        next.erase(it);
      }
      outcome = remove(device, names);
      EXPECT_TRUE(outcome.ok) << "step " << step << ": " << outcome.reason;
    } else {
      std::vector<NewFile> files;
      const std::uint32_t count = 1 + below(3);
      for (std::uint32_t i = 0; i < count; ++i) {
        // Half the time a name the disk holds: a replacement.
        std::string name = pool[below(static_cast<std::uint32_t>(pool.size()))];
        if (!model.empty() && below(2) == 0) {
          auto it = model.begin();
          std::advance(it, below(static_cast<std::uint32_t>(model.size())));
          name = it->first;
        }
        Bytes bytes = patterned(sizeOf(), static_cast<std::uint32_t>(step));
        next[name] = padded(bytes);
        files.push_back(file(name, std::move(bytes)));
      }
      outcome = put(device, files);
      if (!outcome.ok) {
        const bool full = outcome.reason.find("directory") != std::string::npos;
        EXPECT_TRUE(full ||
                    outcome.reason.find("are free") != std::string::npos)
            << "step " << step << ": " << outcome.reason;
        ++refusals[full ? "directory" : "space"];
        next = model;
      }
    }
    if (!outcome.ok) {
      ASSERT_EQ(firstDifference(rawOf(device), before), "the same")
          << "step " << step;
      continue;
    }
    model = std::move(next);
    ASSERT_EQ(listed(device), model) << "step " << step;
    std::int64_t used = 0;
    for (const auto& [name, bytes] : model) used += blocksOf(bytes);
    ASSERT_EQ(knownCpm(device).freeBytes, kFreeOfBlank - used * 2048)
        << "step " << step;
    ASSERT_EQ(readCpm(device).recognised, !model.empty()) << "step " << step;
  }
  // The sequence met both limits.
  EXPECT_GT(refusals["space"], 0);
  EXPECT_GT(refusals["directory"], 0);
}

}  // namespace
}  // namespace d88::fs
