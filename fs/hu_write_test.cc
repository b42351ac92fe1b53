// The Hu-BASIC writer checked against disks laid out byte by byte at the
// offsets the disk format puts things (not the writer's constants): the
// directory entry, the FAT (split in halves on 2HD) and the records it
// leaves, the reader's view of the result, its refusals, the blank disks
// it formats, and a long random sequence against a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fs/file_content.h"
#include "fs/file_system.h"
#include "fs/file_writer.h"
#include "testing/memory_sector_device.h"

namespace d88::fs {
namespace {

using testing::MemorySectorDevice;
using Bytes = std::vector<std::uint8_t>;

// A raw 2D disk: record k at k x 256, cluster c (16 records) at c x 4096.
constexpr std::size_t k2DBytes = 327680;
// Every offset into the raw image is record number x 256, so 14 x 256 = 0xE00. Tests index from
// here by cluster: the FAT byte for cluster 5 is at kFat2D + 5.
constexpr std::size_t kFat2D = 0xE00;         // record 14 (C0 H0 R15)
constexpr std::size_t kDirectory2D = 0x1000;  // records 16-31 (C0 H1)
// A raw 2HD disk: 77 x 2 x 26 x 256.
constexpr std::size_t k2HDBytes = 1025024;
// The 2HD FAT takes two records and each is split into halves of 0x80 bytes, so a cluster's low
// byte and high byte lie 0x80 apart.
constexpr std::size_t kFat2HD = 0x1C00;        // records 28-29
constexpr std::size_t kDirectory2HD = 0x2000;  // records 32-47

// Filler that tells records apart: byte 0 of record k is (11k + 3) mod 256, so 0x03 for record 0
// and 0x0E for record 1. A write that lands in the wrong place then shows up when a whole image is
// compared.
Bytes patterned(std::size_t size) {
  Bytes raw(size);
  for (std::size_t i = 0; i < size; ++i) {
    raw[i] = static_cast<std::uint8_t>((i >> 8) * 11 + i * 5 + 3);
  }
  return raw;
}

// An empty disk: record 0 blank, a FAT with only the system's clusters
// marked (a chain of whole clusters), a directory of end marks, and
// patterned data elsewhere.
Bytes empty2D() {
  // The pattern goes down first and the system areas are laid over it, so the records between
  // them, such as 1-13 and 15, stay patterned and must survive a write.
  Bytes raw = patterned(k2DBytes);
  std::fill(raw.begin(), raw.begin() + 0x100, 0x00);
  std::fill(raw.begin() + kFat2D, raw.begin() + kFat2D + 0x100, 0x00);
  // Cluster 0 links to 1, and 0x8F ends the chain: 0x80 marks the last cluster and the low bits
  // hold the records used less one, here all 16. The two clusters cover 0 to 0x1FFF, the FAT and
  // the directory included.
  raw[kFat2D + 0] = 0x01;
  raw[kFat2D + 1] = 0x8F;
  std::fill(raw.begin() + kDirectory2D, raw.begin() + 0x2000, 0xFF);
  return raw;
}

// As empty2D, but the directory lies in cluster 2, so three clusters are reserved (0 to 0x2FFF).
// The FAT is cleared over both its records; the links here are below 128, so their high halves
// stay zero.
Bytes empty2HD() {
  Bytes raw = patterned(k2HDBytes);
  std::fill(raw.begin(), raw.begin() + 0x100, 0x00);
  std::fill(raw.begin() + kFat2HD, raw.begin() + kFat2HD + 0x200, 0x00);
  raw[kFat2HD + 0] = 0x01;
  raw[kFat2HD + 1] = 0x02;
  raw[kFat2HD + 2] = 0x8F;
  std::fill(raw.begin() + kDirectory2HD, raw.begin() + 0x3000, 0xFF);
  return raw;
}

// The size alone tells the layouts apart; an image of any other size is handled as 2D.
bool is2HD(const Bytes& raw) { return raw.size() == k2HDBytes; }

// Wraps a raw image as a D88 disk in memory: 154 tracks of 26 sectors or 80 of 16, with size code
// 1 for 256 bytes. The check is an EXPECT because gtest's ASSERT macros need a function returning
// void; after a failure the caller gets a default device and the test is already marked failed.
MemorySectorDevice deviceOf(const Bytes& raw) {
  const bool hd = is2HD(raw);
  auto device = MemorySectorDevice::fromD88(testing::d88FromRaw(
      raw, hd ? 154 : 80, hd ? 26 : 16, 1, hd ? 0x20 : 0x00));
  EXPECT_TRUE(device.has_value());
  return device ? std::move(*device) : MemorySectorDevice();
}

// The inverse of deviceOf: sectors are joined in track, then sector order, so offsets in the
// result match the layout constants. Record 14 is track 0, sector 15, and begins at 14 x 256 =
// 0xE00. The caller must pass the layout, as the device is not asked for it.
Bytes rawOf(MemorySectorDevice& device, bool hd) {
  Bytes raw;
  const int spt = hd ? 26 : 16;
  for (int t = 0; t < (hd ? 154 : 80); ++t) {
    for (int r = 1; r <= spt; ++r) {
      const SectorRead got = device.read(t, {t / 2, t % 2, r, 1});
      raw.insert(raw.end(), got.data.begin(), got.data.end());
    }
  }
  return raw;
}

// File data that depends on position and seed. The i >> 6 term adds 4 from one record to the next,
// so records written in the wrong order are noticed, and seeds that differ modulo 256 give
// different bytes at every position.
Bytes content(std::size_t size, unsigned seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(i * 29 + seed * 19 + (i >> 6));
  }
  return out;
}

// The range is half open, [from, to), and must lie inside raw, as nothing here checks it.
Bytes slice(const Bytes& raw, std::size_t from, std::size_t to) {
  return {raw.begin() + static_cast<std::ptrdiff_t>(from),
          raw.begin() + static_cast<std::ptrdiff_t>(to)};
}

// A 32-byte entry spelled out: attribute, 13 + 3 name bytes, password
// 0x20, size, load and run addresses, five date bytes and three start
// bytes.
Bytes entryBytes(std::uint8_t attribute, const char* name16, std::uint16_t size,
                 std::uint16_t load, std::uint16_t run, Bytes date,
                 Bytes start) {
  // The fields fall at fixed offsets: attribute 0x00, name 0x01, extension 0x0E, password 0x11,
  // size 0x12, load 0x14, run 0x16, date 0x18, start 0x1D. The total is 32 only if the caller
  // passes five date bytes and three start bytes.
  Bytes e = {attribute};
  // Exactly 16 characters are read, so name16 must be padded with spaces to that length: 13 for
  // the name, then 3 for the extension, with no dot.
  for (int i = 0; i < 16; ++i)
    e.push_back(static_cast<std::uint8_t>(name16[i]));
  e.push_back(0x20);
  // Low byte first: a size of 4200 (0x1068) is stored as 0x68, 0x10.
  for (const std::uint16_t v : {size, load, run}) {
    e.push_back(static_cast<std::uint8_t>(v & 0xFF));
    e.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  e.insert(e.end(), date.begin(), date.end());
  e.insert(e.end(), start.begin(), start.end());
  return e;
}

// Reads the disk afresh and fails the running test for each problem the reader reports, on the
// disk or on a file, and for each note on a live file. Notes on deleted entries are let through,
// and so are notes on the disk as a whole, which one test goes on to inspect.
FileSystem readBack(MemorySectorDevice& device) {
  const ReadAttempt attempt = readHu(device);
  EXPECT_TRUE(attempt.recognised) << attempt.reason;
  for (const std::string& p : attempt.fileSystem.problems) ADD_FAILURE() << p;
  for (const FileEntry& f : attempt.fileSystem.files) {
    for (const std::string& p : f.problems)
      ADD_FAILURE() << f.name << ": " << p;
    for (const std::string& n : f.notes) {
      if (!f.deleted) ADD_FAILURE() << f.name << ": " << n;
    }
  }
  return attempt.fileSystem;
}

// The pointer refers into fs.files, so fs must outlive it. Null means that no live entry has
// exactly this name; a deleted entry that still carries the name does not count.
const FileEntry* live(const FileSystem& fs, const std::string& name) {
  for (const FileEntry& f : fs.files) {
    if (!f.deleted && f.name == name) return &f;
  }
  return nullptr;
}

// The directory is read anew before each write, so the writer gets a description of what is on the
// disk now. Problems found by that reading are not failures here: the test with a damaged disk
// needs them to reach putFiles.
WriteOutcome put(MemorySectorDevice& device, std::vector<NewFile> files) {
  const ReadAttempt attempt = readHu(device);
  EXPECT_TRUE(attempt.recognised) << attempt.reason;
  return putFiles(device, attempt.fileSystem, files);
}

// The counterpart of put for removals, with the same fresh reading first.
WriteOutcome rm(MemorySectorDevice& device, std::vector<std::string> names) {
  const ReadAttempt attempt = readHu(device);
  EXPECT_TRUE(attempt.recognised) << attempt.reason;
  return removeFiles(device, attempt.fileSystem, names);
}

TEST(HuWriteTest, PutWritesTheEntryTheFatAndTheRecords) {
  const Bytes before = empty2D();
  MemorySectorDevice device = deviceOf(before);
  // 17 records: cluster 2 whole and one record of cluster 3.
  const Bytes bytes = content(4200, 1);
  // The seconds (7) are given but have no place in the five date bytes checked below, which stop
  // at the minute.
  const WriteOutcome outcome = put(
      device, {{"Hello.bas", bytes, "basic", FileTime{2024, 3, 15, 9, 41, 7}}});
  ASSERT_TRUE(outcome.ok) << outcome.reason;

  // The date bytes show their decimal digits in hex, with the year cut to two digits: 2024-03-15
  // 09:41 becomes 24 03 15 09 41. On a disk with no files to copy a convention from, the start
  // cluster goes in the middle one of the three start bytes.
  const Bytes entry =
      entryBytes(0x02, "Hello        bas", 4200, 0, 0,
                 {0x24, 0x03, 0x15, 0x09, 0x41}, {0x00, 0x02, 0x00});
  Bytes expected = before;
  std::copy(entry.begin(), entry.end(), expected.begin() + kDirectory2D);
  // Cluster 2 is full, so its FAT byte is simply the number of the next cluster.
  expected[kFat2D + 2] = 0x03;
  expected[kFat2D + 3] = 0x80;  // last cluster, one record used
  std::copy(bytes.begin(), bytes.end(), expected.begin() + 0x2000);
  // 4200 bytes end at 0x3068, and the writer clears the rest of that record up to 0x3100. The
  // other 15 records of cluster 3 must keep their old pattern.
  std::fill(expected.begin() + 0x2000 + 4200, expected.begin() + 0x3100, 0x00);
  const Bytes after = rawOf(device, false);
  // The narrow checks come before the comparison of the whole disk so that a failure points at the
  // part that went wrong.
  EXPECT_EQ(slice(after, kDirectory2D, kDirectory2D + 32), entry);
  EXPECT_EQ(after[kDirectory2D + 32], 0xFF);  // the end mark, one on
  EXPECT_EQ(slice(after, kFat2D, kFat2D + 5),
            (Bytes{0x01, 0x8F, 0x03, 0x80, 0x00}));
  EXPECT_EQ(after, expected);  // and nothing else changed

  const FileSystem fs = readBack(device);
  const FileEntry* hello = live(fs, "Hello.bas");
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->kind, "basic");
  EXPECT_TRUE(hello->sizeExact);
  // The content comes back as 4200 bytes, not the 17 x 256 = 4352 stored, because the recorded
  // size trims the last record.
  EXPECT_EQ(readFileContent(device, fs, *hello).bytes, bytes);
  // 80 clusters less the system's 2 and the file's 2 leaves 76.
  EXPECT_EQ(fs.freeBytes, 76 * 4096);
}

// A disk whose files give the start cluster in 0x1D: the files put follow
// it. A deleted entry reused, a replaced file keeping its kind and
// addresses, the end mark moved over stale bytes, a file removed.
TEST(HuWriteTest, FollowsTheDisksStartEncodingAndReplacesInPlace) {
  Bytes raw = empty2D();
  // Attribute 0x00 marks a deleted entry, so this slot is free for reuse. Both entries hold their
  // cluster in the first start byte, which is the convention the new files have to pick up.
  const Bytes old = entryBytes(0x00, "OLD          txt", 10, 0, 0,
                               {0, 0, 0, 0, 0}, {0x06, 0x00, 0x00});
  const Bytes prog = entryBytes(0x01, "PROG            ", 300, 0x1234, 0x5678,
                                {0, 0, 0, 0, 0}, {0x05, 0x00, 0x00});
  std::copy(old.begin(), old.end(), raw.begin() + kDirectory2D);
  std::copy(prog.begin(), prog.end(), raw.begin() + kDirectory2D + 32);
  raw[kFat2D + 5] = 0x81;  // PROG: two records of cluster 5
  // Entry 2 is the end mark; entry 3 holds what an older directory left.
  std::fill(raw.begin() + kDirectory2D + 96, raw.begin() + kDirectory2D + 128,
            'Z');
  MemorySectorDevice device = deviceOf(raw);

  const Bytes data = content(5000, 2);  // 20 records: clusters 2 and 3
  const Bytes small = content(100, 3);  // PROG: 5 freed, then cluster 4
  const Bytes more = content(256, 4);   // one whole record, cluster 5
  // One call with three files, placed in the order given, each taking the lowest free clusters.
  // PROG gets 4 rather than its old 5, which leaves 5 for MORE. The empty times become five zero
  // date bytes.
  ASSERT_TRUE(put(device, {{"NEW.DAT", data, "", {}},
                           {"PROG", small, "", {}},
                           {"MORE", more, "ascii,hidden", {}}})
                  .ok);
  Bytes after = rawOf(device, false);
  // NEW.DAT takes the deleted slot 0 instead of extending the directory.
  EXPECT_EQ(slice(after, kDirectory2D, kDirectory2D + 32),
            entryBytes(0x01, "NEW          DAT", 5000, 0, 0, {0, 0, 0, 0, 0},
                       {0x02, 0x00, 0x00}));
  // PROG stays in slot 1 and keeps its attribute and its addresses 0x1234 and 0x5678; only size
  // and start change.
  EXPECT_EQ(slice(after, kDirectory2D + 32, kDirectory2D + 64),
            entryBytes(0x01, "PROG            ", 100, 0x1234, 0x5678,
                       {0, 0, 0, 0, 0}, {0x04, 0x00, 0x00}));
  // Attribute 0x14 is 0x04 for ascii plus 0x10 for hidden. The entry goes where the end mark was.
  EXPECT_EQ(slice(after, kDirectory2D + 64, kDirectory2D + 96),
            entryBytes(0x14, "MORE            ", 256, 0, 0, {0, 0, 0, 0, 0},
                       {0x05, 0x00, 0x00}));
  // The mark has to be written over the first 'Z'; without it the reader would run on and take the
  // stale bytes of slot 3 for a file.
  EXPECT_EQ(after[kDirectory2D + 96], 0xFF);
  // 5000 bytes are 20 records, 16 in cluster 2 and 4 in cluster 3, hence 0x83. Clusters 4 and 5
  // hold one record each, hence 0x80 twice.
  EXPECT_EQ(slice(after, kFat2D, kFat2D + 7),
            (Bytes{0x01, 0x8F, 0x03, 0x83, 0x80, 0x80, 0x00}));
  // Cluster 4 starts at 4 x 4096 = 0x4000. The 100 bytes are followed by zeros to the end of the
  // record.
  EXPECT_EQ(slice(after, 0x4000, 0x4100), [&] {
    Bytes b = small;
    b.resize(256, 0x00);
    return b;
  }());
  EXPECT_EQ(slice(after, 0x5000, 0x5100), more);

  ASSERT_TRUE(rm(device, {"PROG"}).ok);
  after = rawOf(device, false);
  // Removal clears the attribute byte of the entry and frees its cluster in the FAT.
  EXPECT_EQ(after[kDirectory2D + 32], 0x00);
  EXPECT_EQ(after[kFat2D + 4], 0x00);

  const FileSystem fs = readBack(device);
  // The reader mentions the disk's start bytes in a note of its own; only part of the wording is
  // matched.
  bool saysThreeBytes = false;
  for (const std::string& n : fs.notes) {
    saysThreeBytes |= n.find("three bytes") != std::string::npos;
  }
  EXPECT_TRUE(saysThreeBytes);
  ASSERT_NE(live(fs, "MORE"), nullptr);
  EXPECT_EQ(live(fs, "MORE")->kind, "text");
  EXPECT_EQ(live(fs, "MORE")->attributes,
            (std::vector<std::string>{"ascii", "hidden"}));
  EXPECT_EQ(readFileContent(device, fs, *live(fs, "NEW.DAT")).bytes, data);
  EXPECT_EQ(live(fs, "PROG"), nullptr);
}

// 2HD: a chain across cluster 128, where the FAT's second record takes
// over, each cluster's low 7 bits in the first half of its record and the
// high bits in the second; then the directory filled to its last entry.
TEST(HuWriteTest, SplitsThe2HDFatAndFillsTheDirectory) {
  MemorySectorDevice device = deviceOf(empty2HD());
  // Clusters 3-125 filled first: seven files of 16 clusters, one of 11.
  std::vector<NewFile> fill;
  // 65,535 bytes round up to 16 clusters, so seven files take 112 and F7 takes 11: 123 clusters, 3
  // to 125. The next file therefore starts at 126 and has to cross 128.
  for (unsigned i = 0; i < 7; ++i) {
    fill.push_back({"F" + std::to_string(i), content(65535, i), "", {}});
  }
  fill.push_back({"F7", content(11 * 4096, 7), "", {}});
  ASSERT_TRUE(put(device, fill).ok);
  // 53 records: clusters 126, 127, 128 and 5 records of 129.
  const Bytes bytes = content(53 * 256 - 17, 8);
  const WriteOutcome outcome = put(device, {{"ACROSS", bytes, "", {}}});
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  const Bytes after = rawOf(device, true);
  EXPECT_EQ(slice(after, kFat2HD, kFat2HD + 3), (Bytes{0x01, 0x02, 0x8F}));
  // Low halves of the links: 126 to 127 is 0x7F, and 127 to 128 is 0x00 because 128 has none of
  // its low 7 bits set.
  EXPECT_EQ(slice(after, kFat2HD + 126, kFat2HD + 128), (Bytes{0x7F, 0x00}));
  // High halves of the same two links: 127 needs none, 128 gives 0x01.
  EXPECT_EQ(slice(after, kFat2HD + 0x80 + 126, kFat2HD + 0x80 + 128),
            (Bytes{0x00, 0x01}));
  // Clusters 128 and 129 are the first two of the second FAT record. The link to 129 is 0x01 here
  // with 0x01 in the high half, and 0x84 ends the chain with 5 records used.
  EXPECT_EQ(slice(after, kFat2HD + 0x100, kFat2HD + 0x103),
            (Bytes{0x01, 0x84, 0x00}));
  EXPECT_EQ(slice(after, kFat2HD + 0x180, kFat2HD + 0x183),
            (Bytes{0x01, 0x00, 0x00}));
  // Entry 8 follows the eight fillers. The start cluster 126 is 0x7E and fits in the middle start
  // byte.
  EXPECT_EQ(slice(after, kDirectory2HD + 8 * 32, kDirectory2HD + 9 * 32),
            entryBytes(0x01, "ACROSS          ", 53 * 256 - 17, 0, 0,
                       {0, 0, 0, 0, 0}, {0x00, 0x7E, 0x00}));
  EXPECT_EQ(slice(after, 126 * 4096, 126 * 4096 + bytes.size()), bytes);

  FileSystem fs = readBack(device);
  ASSERT_NE(live(fs, "ACROSS"), nullptr);
  EXPECT_EQ(readFileContent(device, fs, *live(fs, "ACROSS")).bytes, bytes);
  // The disk holds 250 whole clusters, 247 after the system's 3. The fillers take 123 and ACROSS
  // 4, together 127.
  EXPECT_EQ(fs.freeBytes, (247 - 127) * 4096);

  // 119 more one-record files fill the 128 entries; the next is refused.
  std::vector<NewFile> small;
  // Nine entries are in use, so 119 more make 128. They take 119 of the 120 free clusters, leaving
  // one, so the refusal that follows can only be for want of an entry, not of space.
  for (unsigned i = 0; i < 119; ++i) {
    small.push_back({"S" + std::to_string(i), content(1 + i, i), "", {}});
  }
  ASSERT_TRUE(put(device, small).ok);
  fs = readBack(device);
  EXPECT_EQ(fs.files.size(), 128u);
  EXPECT_EQ(readFileContent(device, fs, *live(fs, "S118")).bytes,
            content(119, 118));
  const Bytes full = rawOf(device, true);
  const WriteOutcome refusal = put(device, {{"ONE.MOR", {1}, "", {}}});
  EXPECT_FALSE(refusal.ok);
  EXPECT_EQ(refusal.reason,
            "no room for ONE.MOR: the directory is full: 128 entries");
  EXPECT_EQ(rawOf(device, true), full);
}

// A free cluster with a record a write could not leave clean (an error
// status) is passed over.
TEST(HuWriteTest, PassesOverFreeClustersThatCannotBeWrittenCleanly) {
  MemorySectorDevice device = deviceOf(empty2D());
  // Track 2 holds records 32-47, which is all of cluster 2; one sector of it with an error status
  // is enough to rule the cluster out.
  device.find(2, {1, 0, 5, 1})->read.status = 0x10;  // cluster 2
  const Bytes bytes = content(700, 8);
  const WriteOutcome outcome = put(device, {{"A", bytes, "", {}}});
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  const Bytes after = rawOf(device, false);
  // The file starts at cluster 3 instead of 2.
  EXPECT_EQ(slice(after, kDirectory2D + 0x1D, kDirectory2D + 0x20),
            (Bytes{0x00, 0x03, 0x00}));
  // Cluster 2 is skipped but not marked as used: its FAT byte stays 0x00. 700 bytes are 3 records,
  // hence 0x82 for cluster 3.
  EXPECT_EQ(slice(after, kFat2D + 2, kFat2D + 4), (Bytes{0x00, 0x82}));
  EXPECT_EQ(slice(after, 0x3000, 0x3000 + 700), bytes);
  const FileSystem fs = readBack(device);
  EXPECT_EQ(readFileContent(device, fs, *live(fs, "A")).bytes, bytes);
}

// Whatever is refused leaves every byte of the disk as it was and says why.
TEST(HuWriteTest, RefusesWithAReasonAndWritesNothing) {
  const Bytes ok = content(300, 6);
  // The largest size that 16 bits can record, which takes 16 clusters.
  const Bytes most = content(65535, 9);
  // Builds an edit that plants one file in the first directory slot, with a matching FAT byte for
  // its single record in cluster 2. The disk stays consistent, so the refusal comes from the
  // attribute and not from damage. The lambda keeps the pointer name16, so callers pass string
  // literals.
  const auto withEntry = [](std::uint8_t attribute, const char* name16) {
    return [=](Bytes& raw) {
      const Bytes e = entryBytes(attribute, name16, 10, 0, 0, {0, 0, 0, 0, 0},
                                 {0x00, 0x02, 0x00});
      std::copy(e.begin(), e.end(), raw.begin() + kDirectory2D);
      raw[kFat2D + 2] = 0x80;
    };
  };
  // A case with no files to put is a removal. The reason is matched as a part of the full message.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> disk;
    std::vector<NewFile> files;        // put, or
    std::vector<std::string> removed;  // removed
    const char* reason;
  };
  const auto none = [](Bytes&) {};
  // The fifth large file shows that a batch is taken whole or not at all: four files use 64 of the
  // 78 clusters, and the 14 left are 57,344 bytes against the 65,536 that E needs. A to D would
  // fit, yet none of them may be written.
  const Case cases[] = {
      {"long name",
       none,
       {{"FOURTEEN_CHARS.BIN", ok, "", {}}},
       {},
       "\"FOURTEEN_CHARS.BIN\": Hu-BASIC names are at most 13 characters "
       "before the dot (this has 14)"},
      {"long extension",
       none,
       {{"GAME.DATA", ok, "", {}}},
       {},
       "Hu-BASIC extensions are at most 3 characters (this has 4)"},
      {"two dots", none, {{"A.B.C", ok, "", {}}}, {}, "one dot at most"},
      {"kanji",
       none,
       {{"\xE6\xBC\xA2", ok, "", {}}},
       {},
       "no character d88fs writes into Hu-BASIC names"},
      {"leading space",
       none,
       {{" A", ok, "", {}}},
       {},
       "a space at either end"},
      {"65,536 bytes",
       none,
       {{"HUGE", content(65536, 1), "", {}}},
       {},
       "HUGE is 65,536 bytes: Hu-BASIC records a file's size in 16 bits, at "
       "most 65,535"},
      {"empty file", none, {{"A", {}, "", {}}}, {}, "an empty file"},
      {"unknown attribute",
       none,
       {{"A", ok, "system", {}}},
       {},
       "\"system\" is no Hu-BASIC attribute"},
      {"two kinds",
       none,
       {{"A", ok, "basic,binary", {}}},
       {},
       "not two of them at once"},
      {"a time before 1900",
       none,
       {{"A", ok, "", FileTime{1850, 1, 1, 0, 0, 0}}},
       {},
       "its time cannot be recorded"},
      // 78 free clusters of 4,096 bytes; four files of 16 take 64.
      {"the fifth large file",
       none,
       {{"A", most, "", {}},
        {"B", most, "", {}},
        {"C", most, "", {}},
        {"D", most, "", {}},
        {"E", most, "", {}}},
       {},
       "no room for E: it needs 65,536 bytes, 57,344 are free"},
      {"a read-only file",
       withEntry(0x41, "RO              "),
       {{"RO", ok, "", {}}},
       {},
       "RO is read-only (attribute 0x41)"},
      {"a read-only file removed",
       withEntry(0x41, "RO              "),
       {},
       {"RO"},
       "RO is read-only"},
      {"a folder",
       withEntry(0x80, "DIR             "),
       {},
       {"DIR"},
       "DIR is a folder"},
      {"the boot program's name",
       [](Bytes& raw) {
         // This entry goes into record 0 rather than the directory, so the name is taken even
         // though the directory is empty.
         const Bytes e = entryBytes(0x01, "IPL          Sys", 256, 0, 0,
                                    {0, 0, 0, 0, 0}, {0x00, 0x01, 0x00});
         std::copy(e.begin(), e.end(), raw.begin());
       },
       {{"IPL.Sys", ok, "", {}}},
       {},
       "IPL.Sys is the boot program of record 0"},
      {"no such file",
       none,
       {},
       {"GONE"},
       "no file named \"GONE\" on the disk"},
      {"a damaged disk",
       [](Bytes& raw) { raw[kFat2D + 9] = 0x80; },
       {{"A", ok, "", {}}},
       {},
       "the disk has problems (d88fs check lists them): cluster 9 is marked "
       "used but no file holds it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The edited image is both the disk under test and the expected result, so the edits
    // themselves do not count as changes.
    Bytes raw = empty2D();
    c.disk(raw);
    MemorySectorDevice device = deviceOf(raw);
    const WriteOutcome outcome =
        c.files.empty() ? rm(device, c.removed) : put(device, c.files);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.reason.find(c.reason), std::string::npos)
        << outcome.reason;
    EXPECT_EQ(rawOf(device, false), raw);
  }
}

TEST(HuWriteTest, FormatsBlank2DAnd2HDDisks) {
  struct Case {
    const char* media;
    std::uint8_t mediaByte;
    int cylinders;
    int sectors;
    std::size_t fat;
    Bytes reserved;  // the FAT's first bytes
    std::size_t directory;
    std::int64_t freeBytes;
  };
  // The free space is what the reserved chain leaves: 80 - 2 = 78 clusters on 2D and 250 - 3 = 247
  // on 2HD.
  const Case cases[] = {
      {"2d", 0x00, 40, 16, kFat2D, {0x01, 0x8F}, kDirectory2D, 78 * 4096},
      {"2hd",
       0x20,
       77,
       26,
       kFat2HD,
       {0x01, 0x02, 0x8F},
       kDirectory2HD,
       247 * 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    std::string reason;
    const auto shape = formatShape("hu", c.media, reason);
    ASSERT_TRUE(shape.has_value()) << reason;
    EXPECT_EQ(shape->media, c.mediaByte);
    EXPECT_EQ(shape->cylinders, c.cylinders);
    EXPECT_EQ(shape->sectors, c.sectors);
    EXPECT_EQ(shape->sizeCode, 1);
    EXPECT_EQ(shape->fill, 0x00);
    // This comes to 327,680 or 1,025,024 bytes, the two sizes by which deviceOf picks the
    // geometry.
    const std::size_t size = static_cast<std::size_t>(c.cylinders) * 2 *
                             static_cast<std::size_t>(c.sectors) * 256;
    MemorySectorDevice device = deviceOf(Bytes(size, shape->fill));
    std::vector<std::string> missing;
    const WriteOutcome outcome =
        formatFileSystem(device, "hu", c.media, "", missing);
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    // Formatting succeeds but still reports one thing the disk lacks, something to do with
    // booting.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(missing[0].find("boot"), std::string::npos);

    Bytes expected(size, 0x00);
    std::copy(c.reserved.begin(), c.reserved.end(),
              expected.begin() + static_cast<std::ptrdiff_t>(c.fat));
    // 0x1000 bytes are all 128 entries of 32 bytes, so each slot starts out as an end mark.
    std::fill(
        expected.begin() + static_cast<std::ptrdiff_t>(c.directory),
        expected.begin() + static_cast<std::ptrdiff_t>(c.directory + 0x1000),
        0xFF);
    EXPECT_EQ(rawOf(device, size == k2HDBytes), expected);

    // Detection is run without naming the kind, to show that a fresh disk with no files is still
    // recognised as Hu-BASIC.
    const ReadAttempt found = findFileSystem(device);
    ASSERT_TRUE(found.recognised) << found.reason;
    EXPECT_EQ(found.fileSystem.kind, "hu");
    const FileSystem fs = readBack(device);
    EXPECT_TRUE(fs.files.empty());
    EXPECT_EQ(fs.freeBytes, c.freeBytes);
  }
  std::string reason;
  EXPECT_FALSE(formatShape("hu", "2dd", reason).has_value());
  EXPECT_EQ(reason, "Hu-BASIC has no \"2dd\" disk d88fs formats (2d and 2hd)");
  MemorySectorDevice blank = deviceOf(Bytes(k2DBytes, 0x00));
  std::vector<std::string> missing;
  const WriteOutcome labelled =
      formatFileSystem(blank, "hu", "2d", "GAMES", missing);
  EXPECT_FALSE(labelled.ok);
  EXPECT_EQ(labelled.reason, "Hu-BASIC disks have no label");
  // The label is refused before anything is written; the FAT and the directory are still zeros.
  EXPECT_EQ(rawOf(blank, false), Bytes(k2DBytes, 0x00));
}

// 1,000 random puts, replaces and removes on each layout from a freshly
// formatted disk, each checked by the reader against a model of the files
// there should be and their kinds.
TEST(HuWriteTest, RandomSequenceMatchesTheModel) {
  struct Model {
    Bytes bytes;
    std::string kind;
  };
  for (const char* media : {"2d", "2hd"}) {
    SCOPED_TRACE(media);
    const bool hd = std::string(media) == "2hd";
    // In clusters, the unit in which space runs out. Twelve names at up to 16 clusters each can
    // need 192, so a put can fail for space on 2D (78) but not on 2HD (247).
    const std::int64_t clustersFree = hd ? 247 : 78;
    MemorySectorDevice device =
        deviceOf(Bytes(hd ? k2HDBytes : k2DBytes, 0x00));
    std::vector<std::string> missing;
    ASSERT_TRUE(formatFileSystem(device, "hu", media, "", missing).ok);
    // Includes a name of exactly 13 characters, the limit, along with lower case and names without
    // an extension.
    const std::vector<std::string> names = {
        "a",       "B.BAS", "Code.bin", "DATA", "game", "THIRTEEN_CHRS.X",
        "map.dat", "Z9",    "q.Q",      "TOOL", "x.y",  "END.txt"};
    // Pairs of the attribute words given to put and the kind the reader should show. The empty
    // pair stands for no words given, where the kind depends on what is already on the disk.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"", ""}, {"basic", "basic"}, {"ascii", "text"}, {"binary", "binary"}};
    std::map<std::string, Model> model;
    // The fixed seed gives the same steps on each run, so a step number in a failure can be
    // reproduced.
    std::mt19937 random(1);
    const auto roll = [&](std::size_t n) {
      return static_cast<std::uint32_t>(random() % n);
    };
    // Rounds up to whole clusters: 4096 bytes take 1, 4097 take 2.
    const auto clustersOf = [](std::size_t size) {
      return static_cast<std::int64_t>((size + 4095) / 4096);
    };
    for (int step = 0; step < 1000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // 0-4 puts one file, 5-6 puts two in one call and 7-9 removes one.
      const unsigned pick = roll(10);
      // The step is played on a copy, which replaces the model only if the writer accepts it.
      std::map<std::string, Model> next = model;
      bool expectOk = true;
      WriteOutcome outcome;
      if (pick < 7) {
        std::vector<NewFile> files;
        const int count = pick < 5 ? 1 : 2;
        for (int i = 0; i < count; ++i) {
          const std::string& name = names[roll(names.size())];
          const auto& [words, kind] = kinds[roll(kinds.size())];
          // About a third of the sizes range up to 65,535 and the rest up to 9,000, which mixes
          // long chains with files of one to three clusters.
          const std::size_t size =
              roll(3) == 0 ? 1 + roll(65535) : 1 + roll(9000);
          files.push_back({name, content(size, roll(256)), words, {}});
          const auto was = next.find(name);
          // With no words given, a replaced file keeps its kind and a new one is binary. The old
          // kind must be read before next[name] is overwritten below. If both files of a call
          // share a name, the second counts as replacing the first.
          const std::string shownKind = !kind.empty()       ? kind
                                        : was != next.end() ? was->second.kind
                                                            : "binary";
          next[name] = {files.back().bytes, shownKind};
          std::int64_t clusters = 0;
          for (const auto& [n, m] : next)
            clusters += clustersOf(m.bytes.size());
          // Checked after each file, with the clusters of a replaced file already given back. Once
          // one file does not fit, the whole call is expected to fail, even if a later file would
          // make room.
          expectOk = expectOk && clusters <= clustersFree;
        }
        outcome = put(device, files);
      } else {
        const std::string& name = names[roll(names.size())];
        // Removing a name that is not there must be refused; erase returns 0 in that case.
        expectOk = next.erase(name) == 1;
        outcome = rm(device, {name});
      }
      // ASSERT ends the test here, since after a wrong outcome the model and the disk no longer
      // describe the same files.
      ASSERT_EQ(outcome.ok, expectOk) << outcome.reason;
      if (outcome.ok) model = std::move(next);

      // Done after refused steps too, where the model is unchanged, so a refusal that altered the
      // files would be caught.
      const FileSystem fs = readBack(device);
      std::map<std::string, Model> found;
      std::int64_t used = 0;
      for (const FileEntry& f : fs.files) {
        if (!f.deleted) {
          found[f.name] = {readFileContent(device, fs, f).bytes, f.kind};
        }
      }
      // Equal counts, together with each model name being found below, mean that the disk has no
      // extra files.
      ASSERT_EQ(found.size(), model.size());
      for (const auto& [name, m] : model) {
        ASSERT_EQ(found.count(name), 1u) << name;
        ASSERT_EQ(found[name].bytes, m.bytes) << name;
        ASSERT_EQ(found[name].kind, m.kind) << name;
        used += clustersOf(m.bytes.size());
      }
      // Catches clusters that were leaked or freed wrongly. On 2D with a single file of 5000
      // bytes, this is (78 - 2) x 4096 = 311,296.
      ASSERT_EQ(fs.freeBytes, (clustersFree - used) * 4096);
    }
  }
}

}  // namespace
}  // namespace d88::fs
