// The N88-BASIC writer checked against disks laid out byte by byte at the
// offsets the disk format puts things (not the writer's constants): the
// bytes it leaves in the directory entry, the three FAT copies and the
// data sectors, the reader's view of the result, its refusals, the blank
// disk it formats, and a long random sequence against a model.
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

// A raw 2D disk: 80 track sides of 16 sectors of 256 bytes, in track order.
constexpr std::size_t k2DBytes = 327680;
// Cylinder 18 head 1 is track side 37: 37 x 4096.
constexpr std::size_t kDirectory = 0x25000;  // R1-12, 16 entries a sector
constexpr std::size_t kIdSector = 0x25C00;   // R13
constexpr std::size_t kFatCopy[3] = {0x25D00, 0x25E00, 0x25F00};  // R14-16
// A raw 2DD disk: 160 track sides; the system track is side 80, C40 H0.
constexpr std::size_t k2DDBytes = 655360;
constexpr std::size_t kDirectory2DD = 0x50000;
constexpr std::size_t kFatCopy2DD[3] = {0x50D00, 0x50E00, 0x50F00};

void setFat(Bytes& raw, int cluster, std::uint8_t value,
            const std::size_t (&copies)[3] = kFatCopy) {
  for (const std::size_t copy : copies) {
    raw[copy + static_cast<std::size_t>(cluster)] = value;
  }
}

void setEntry(Bytes& raw, int index, const char* name9, std::uint8_t attribute,
              std::uint8_t cluster, std::size_t directory = kDirectory) {
  const std::size_t at = directory + static_cast<std::size_t>(index) * 16;
  for (std::size_t i = 0; i < 9; ++i) {
    raw[at + i] = static_cast<std::uint8_t>(name9[i]);
  }
  raw[at + 9] = attribute;
  raw[at + 10] = cluster;
}

// Data that tells every byte of the disk apart from what a write leaves.
Bytes patterned(std::size_t size) {
  Bytes raw(size);
  for (std::size_t i = 0; i < size; ++i) {
    raw[i] = static_cast<std::uint8_t>((i >> 8) * 13 + i * 7 + 1);
  }
  return raw;
}

// An empty 2D disk as a formatted one holds its system track (0xFF but for
// clusters 74 and 75, the system's), with patterned data elsewhere.
Bytes empty2D() {
  Bytes raw = patterned(k2DBytes);
  std::fill(raw.begin() + 0x25000, raw.begin() + 0x26000, 0xFF);
  std::fill(raw.begin() + 0x25C00, raw.begin() + 0x25D00, 0x00);
  setFat(raw, 74, 0xFE);
  setFat(raw, 75, 0xFE);
  return raw;
}

MemorySectorDevice deviceOf(const Bytes& raw, std::uint8_t media = 0x00) {
  const int tracks = static_cast<int>(raw.size() / 4096);
  auto device = MemorySectorDevice::fromD88(
      testing::d88FromRaw(raw, tracks, 16, 1, media));
  EXPECT_TRUE(device.has_value());
  return device ? std::move(*device) : MemorySectorDevice();
}

// The disk's sectors back in raw order.
Bytes rawOf(MemorySectorDevice& device, int tracks) {
  Bytes raw;
  for (int t = 0; t < tracks; ++t) {
    for (int r = 1; r <= 16; ++r) {
      SectorRead got = device.read(t, {t / 2, t % 2, r, 1});
      got.data.resize(256);  // a sector cut short keeps its place
      raw.insert(raw.end(), got.data.begin(), got.data.end());
    }
  }
  return raw;
}

Bytes content(std::size_t size, unsigned seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(i * 31 + seed * 17 + (i >> 5));
  }
  return out;
}

// What the reader reads back must hold no problem at all.
FileSystem readBack(MemorySectorDevice& device) {
  const ReadAttempt attempt = readN88(device);
  EXPECT_TRUE(attempt.recognised) << attempt.reason;
  for (const std::string& p : attempt.fileSystem.problems) ADD_FAILURE() << p;
  for (const FileEntry& f : attempt.fileSystem.files) {
    for (const std::string& p : f.problems)
      ADD_FAILURE() << f.name << ": " << p;
  }
  return attempt.fileSystem;
}

const FileEntry* live(const FileSystem& fs, const std::string& name) {
  for (const FileEntry& f : fs.files) {
    if (!f.deleted && f.name == name) return &f;
  }
  return nullptr;
}

Bytes padded(Bytes bytes) {
  bytes.resize((bytes.size() + 255) / 256 * 256, 0x00);
  return bytes;
}

Bytes slice(const Bytes& raw, std::size_t from, std::size_t to) {
  return {raw.begin() + static_cast<std::ptrdiff_t>(from),
          raw.begin() + static_cast<std::ptrdiff_t>(to)};
}

WriteOutcome put(MemorySectorDevice& device, std::vector<NewFile> files) {
  const ReadAttempt attempt = readN88(device);
  EXPECT_TRUE(attempt.recognised) << attempt.reason;
  return putFiles(device, attempt.fileSystem, files);
}

WriteOutcome rm(MemorySectorDevice& device, std::vector<std::string> names) {
  const ReadAttempt attempt = readN88(device);
  EXPECT_TRUE(attempt.recognised) << attempt.reason;
  return removeFiles(device, attempt.fileSystem, names);
}

TEST(N88WriteTest, PutWritesTheEntryTheThreeFatCopiesAndTheSectors) {
  const Bytes before = empty2D();
  MemorySectorDevice device = deviceOf(before);
  // Ten sectors: cluster 0 whole, two sectors of cluster 1, the last one
  // holding 10 bytes.
  const Bytes bytes = content(2314, 1);
  const WriteOutcome outcome = put(device, {{"GAME.BIN", bytes, "", {}}});
  ASSERT_TRUE(outcome.ok) << outcome.reason;

  Bytes expected = before;
  std::copy(bytes.begin(), bytes.end(), expected.begin());  // cluster 0 at 0
  std::fill(expected.begin() + 2314, expected.begin() + 0xA00, 0x00);
  const Bytes entry = {'G', 'A',  'M',  'E',  ' ',  ' ',  'B',  'I',
                       'N', 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(entry.begin(), entry.end(), expected.begin() + kDirectory);
  setFat(expected, 0, 0x01);
  setFat(expected, 1, 0xC2);  // the last cluster, two sectors used
  const Bytes after = rawOf(device, 80);
  EXPECT_EQ(slice(after, kDirectory, kDirectory + 16), entry);
  for (const std::size_t copy : kFatCopy) {
    EXPECT_EQ(after[copy], 0x01);
    EXPECT_EQ(after[copy + 1], 0xC2);
  }
  EXPECT_EQ(after, expected);  // and nothing else changed

  const FileSystem fs = readBack(device);
  const FileEntry* game = live(fs, "GAME.BIN");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->kind, "binary");
  EXPECT_EQ(game->size, 2560);
  EXPECT_EQ(readFileContent(device, fs, *game).bytes, padded(bytes));
  EXPECT_EQ(fs.freeBytes, 156 * 2048);
}

// A file replaced by a larger one and a smaller one, a deleted entry
// reused, a file removed: each step's entry and FAT bytes.
TEST(N88WriteTest, ReplacesAndRemovesInPlace) {
  Bytes raw = empty2D();
  setEntry(raw, 0, "PROG  BAS", 0x80, 4);  // tokenised, clusters 4 and 5
  setFat(raw, 4, 5);
  setFat(raw, 5, 0xC3);
  setEntry(raw, 1, "\0LD   TXT", 0x00, 30);  // deleted
  setEntry(raw, 2, "KEEP     ", 0x00, 10);   // text, cluster 10
  setFat(raw, 10, 0xC1);
  MemorySectorDevice device = deviceOf(raw);

  // Larger: 20 sectors in clusters 0, 1, 2 (its old ones freed first), its
  // kind kept.
  const Bytes larger = content(5000, 2);
  ASSERT_TRUE(put(device, {{"PROG.BAS", larger, "", {}}}).ok);
  Bytes after = rawOf(device, 80);
  EXPECT_EQ(slice(after, kDirectory, kDirectory + 11),
            (Bytes{'P', 'R', 'O', 'G', ' ', ' ', 'B', 'A', 'S', 0x80, 0x00}));
  EXPECT_EQ(slice(after, kFatCopy[1], kFatCopy[1] + 6),
            (Bytes{0x01, 0x02, 0xC4, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(slice(after, 0, 5000), larger);
  EXPECT_EQ(slice(after, 0x1000, 0x1400),
            slice(padded(larger), 0x1000, 0x1400));

  // A new text file takes the deleted entry and cluster 3; smaller
  // PROG.BAS: cluster 0 alone, one sector.
  const Bytes text = content(100, 3);
  const Bytes smaller = content(40, 4);
  ASSERT_TRUE(put(device, {{"NEW.TXT", text, "text", {}},
                           {"PROG.BAS", smaller, "", {}}})
                  .ok);
  after = rawOf(device, 80);
  EXPECT_EQ(slice(after, kDirectory + 16, kDirectory + 27),
            (Bytes{'N', 'E', 'W', ' ', ' ', ' ', 'T', 'X', 'T', 0x00, 0x03}));
  EXPECT_EQ(slice(after, kFatCopy[2], kFatCopy[2] + 4),
            (Bytes{0xC1, 0xFF, 0xFF, 0xC1}));
  EXPECT_EQ(slice(after, 0x1800, 0x1900), padded(text));
  EXPECT_EQ(slice(after, 0, 0x100), padded(smaller));

  ASSERT_TRUE(rm(device, {"PROG.BAS"}).ok);
  after = rawOf(device, 80);
  EXPECT_EQ(after[kDirectory], 0x00);  // name byte 0: deleted
  EXPECT_EQ(slice(after, kDirectory + 1, kDirectory + 11),
            (Bytes{'R', 'O', 'G', ' ', ' ', 'B', 'A', 'S', 0x80, 0x00}));
  for (const std::size_t copy : kFatCopy) {
    EXPECT_EQ(after[copy], 0xFF);
    EXPECT_EQ(after[copy + 3], 0xC1);
    EXPECT_EQ(after[copy + 10], 0xC1);
  }

  const FileSystem fs = readBack(device);
  ASSERT_NE(live(fs, "NEW.TXT"), nullptr);
  EXPECT_EQ(live(fs, "NEW.TXT")->kind, "text");
  EXPECT_EQ(readFileContent(device, fs, *live(fs, "KEEP")).bytes,
            slice(raw, 0x5000, 0x5100));
  EXPECT_EQ(live(fs, "PROG.BAS"), nullptr);
}

// The cluster orders other than 2D's track pairs: where the first three
// clusters' sectors lie.
TEST(N88WriteTest, FollowsTheClusterOrderTheFatConfirms) {
  struct Case {
    const char* what;
    bool twoDD;
    std::vector<int> systemClusters;
    std::size_t clusterBytes;
    std::vector<std::size_t> offsets;  // raw offsets of clusters 0, 1, 2
  };
  const Case cases[] = {
      // Cylinder quarters: 0 is track 0 R1-8, 1 track 1 R1-8, 2 track 0
      // R9-16.
      {"2D, 73 and 75", false, {73, 75}, 2048, {0x0000, 0x1000, 0x0800}},
      // 2DD: cluster c is track side c.
      {"2DD", true, {80}, 4096, {0x0000, 0x1000, 0x2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes raw = patterned(c.twoDD ? k2DDBytes : k2DBytes);
    const std::size_t system = c.twoDD ? kDirectory2DD : kDirectory;
    const auto& fat = c.twoDD ? kFatCopy2DD : kFatCopy;
    std::fill(raw.begin() + static_cast<std::ptrdiff_t>(system),
              raw.begin() + static_cast<std::ptrdiff_t>(system + 0x1000), 0xFF);
    std::fill(raw.begin() + static_cast<std::ptrdiff_t>(system + 0xC00),
              raw.begin() + static_cast<std::ptrdiff_t>(system + 0xD00), 0);
    for (const int s : c.systemClusters) setFat(raw, s, 0xFE, fat);
    MemorySectorDevice device = deviceOf(raw, c.twoDD ? 0x10 : 0x00);
    // Two whole clusters and one sector of the third.
    const Bytes bytes = content(2 * c.clusterBytes + 256, 5);
    const WriteOutcome outcome = put(device, {{"X", bytes, "", {}}});
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    const Bytes after = rawOf(device, c.twoDD ? 160 : 80);
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t length = k < 2 ? c.clusterBytes : 256;
      EXPECT_EQ(slice(after, c.offsets[k], c.offsets[k] + length),
                slice(bytes, k * c.clusterBytes, k * c.clusterBytes + length))
          << "cluster " << k;
    }
    EXPECT_EQ(slice(after, fat[2], fat[2] + 3), (Bytes{0x01, 0x02, 0xC1}));
    const FileSystem fs = readBack(device);
    ASSERT_NE(live(fs, "X"), nullptr);
    EXPECT_EQ(readFileContent(device, fs, *live(fs, "X")).bytes, bytes);
  }
}

// A free cluster with a sector a write could not leave clean (a deleted-
// data mark, a dump cut short) is passed over.
TEST(N88WriteTest, PassesOverFreeClustersThatCannotBeWrittenCleanly) {
  MemorySectorDevice device = deviceOf(empty2D());
  device.find(0, {0, 0, 3, 1})->read.deleted = true;    // cluster 0
  device.find(0, {0, 0, 9, 1})->read.data.resize(100);  // cluster 1
  const Bytes bytes = content(100, 8);
  const WriteOutcome outcome = put(device, {{"A", bytes, "", {}}});
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  const Bytes after = rawOf(device, 80);
  EXPECT_EQ(after[kDirectory + 10], 0x02);  // cluster 2: track 1, R1-8
  EXPECT_EQ(slice(after, 0x1000, 0x1000 + 100), bytes);
  EXPECT_EQ(after[kFatCopy[0] + 2], 0xC1);
  const FileSystem fs = readBack(device);
  EXPECT_EQ(readFileContent(device, fs, *live(fs, "A")).bytes, padded(bytes));
}

// Whatever is refused leaves every byte of the disk as it was and says why.
TEST(N88WriteTest, RefusesWithAReasonAndWritesNothing) {
  const Bytes ok = content(300, 6);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> disk;   // the disk the reader reads
    std::function<void(Bytes&)> after;  // changed after it was read
    std::vector<NewFile> files;         // put, or
    std::vector<std::string> removed;   // removed
    const char* reason;
  };
  const auto none = [](Bytes&) {};
  const Case cases[] = {
      {"lower case",
       none,
       none,
       {{"game.bin", ok, "", {}}},
       {},
       "\"game.bin\": N88-BASIC names have no lower case"},
      {"long name",
       none,
       none,
       {{"LONGNAME.BIN", ok, "", {}}},
       {},
       "N88-BASIC names are at most 6 characters before the dot (this has "
       "8)"},
      {"long extension",
       none,
       none,
       {{"GAME.BASIC", ok, "", {}}},
       {},
       "N88-BASIC extensions are at most 3 characters (this has 5)"},
      {"two dots", none, none, {{"A.B.C", ok, "", {}}}, {}, "one dot at most"},
      {"kanji",
       none,
       none,
       {{"\xE6\xBC\xA2", ok, "", {}}},
       {},
       "no character d88fs writes into N88-BASIC names"},
      {"control byte",
       none,
       none,
       {{"A\tB", ok, "", {}}},
       {},
       "no control characters"},
      {"trailing space",
       none,
       none,
       {{"AB .BIN", ok, "", {}}},
       {},
       "a space at either end"},
      {"no name",
       none,
       none,
       {{".BIN", ok, "", {}}},
       {},
       "nothing stands before the dot"},
      {"unknown attribute",
       none,
       none,
       {{"A", ok, "binary,shiny", {}}},
       {},
       "\"shiny\" is no N88-BASIC attribute"},
      {"two kinds",
       none,
       none,
       {{"A", ok, "basic, text", {}}},
       {},
       "not two of them at once"},
      {"empty file", none, none, {{"A", {}, "", {}}}, {}, "an empty file"},
      // 158 free clusters of 2,048 bytes; 162 asked for.
      {"too large",
       none,
       none,
       {{"BIG", content(330000, 7), "", {}}},
       {},
       "no room for BIG: it needs 331,776 bytes, 323,584 are free"},
      {"the second file does not fit",
       none,
       none,
       {{"A", ok, "", {}}, {"BIG", content(330000, 7), "", {}}},
       {},
       "no room for BIG"},
      {"the second name is bad",
       none,
       none,
       {{"A", ok, "", {}}, {"b", ok, "", {}}},
       {},
       "no lower case"},
      {"a write-protected file",
       [](Bytes& raw) {
         setEntry(raw, 0, "LOCK     ", 0x11, 3);
         setFat(raw, 3, 0xC1);
       },
       none,
       {{"LOCK", ok, "", {}}},
       {},
       "LOCK is write-protected (attribute 0x11)"},
      {"a write-protected file removed",
       [](Bytes& raw) {
         setEntry(raw, 0, "LOCK     ", 0x11, 3);
         setFat(raw, 3, 0xC1);
       },
       none,
       {},
       {"LOCK"},
       "LOCK is write-protected"},
      {"a write-protected disk",
       [](Bytes& raw) { raw[kIdSector] = 0x10; },
       none,
       {{"A", ok, "", {}}},
       {},
       "the disk is write-protected (its ID sector's attribute is 0x10)"},
      {"no such file",
       none,
       none,
       {},
       {"GONE"},
       "no file named \"GONE\" on the disk"},
      {"a damaged disk",
       [](Bytes& raw) { setFat(raw, 9, 0xC1); },
       none,
       {{"A", ok, "", {}}},
       {},
       "the disk has problems (d88fs check lists them): cluster 9 is marked "
       "used but no file holds it"},
      {"order no longer confirmed",
       none,
       [](Bytes& raw) { setFat(raw, 73, 0xFE); },
       {{"A", ok, "", {}}},
       {},
       "the cluster order of this disk is not confirmed by its FAT"},
      {"FAT copies differ",
       none,
       [](Bytes& raw) { raw[kFatCopy[2] + 40] = 0xFD; },
       {{"A", ok, "", {}}},
       {},
       "the FAT copies differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes raw = empty2D();
    c.disk(raw);
    MemorySectorDevice read = deviceOf(raw);
    const ReadAttempt attempt = readN88(read);
    ASSERT_TRUE(attempt.recognised) << attempt.reason;
    c.after(raw);
    MemorySectorDevice device = deviceOf(raw);
    const WriteOutcome outcome =
        c.files.empty() ? removeFiles(device, attempt.fileSystem, c.removed)
                        : putFiles(device, attempt.fileSystem, c.files);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.reason.find(c.reason), std::string::npos)
        << outcome.reason;
    EXPECT_EQ(rawOf(device, 80), raw);
  }
}

TEST(N88WriteTest, FormatsABlank2DDiskAsTheSystemTrackAndNothingElse) {
  std::string reason;
  const auto shape = formatShape("n88", "2d", reason);
  ASSERT_TRUE(shape.has_value()) << reason;
  EXPECT_EQ(shape->media, 0x00);
  EXPECT_EQ(shape->cylinders, 40);
  EXPECT_EQ(shape->sectors, 16);
  EXPECT_EQ(shape->sizeCode, 1);
  EXPECT_EQ(shape->fill, 0xFF);

  MemorySectorDevice device = deviceOf(Bytes(k2DBytes, shape->fill));
  std::vector<std::string> missing;
  const WriteOutcome outcome =
      formatFileSystem(device, "n88", "2d", "", missing);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].find("IPL"), std::string::npos) << missing[0];

  Bytes expected(k2DBytes, 0xFF);
  std::fill(expected.begin() + kIdSector, expected.begin() + kIdSector + 256,
            0x00);
  setFat(expected, 74, 0xFE);
  setFat(expected, 75, 0xFE);
  EXPECT_EQ(rawOf(device, 80), expected);

  const ReadAttempt found = findFileSystem(device);
  ASSERT_TRUE(found.recognised) << found.reason;
  EXPECT_EQ(found.fileSystem.kind, "n88");
  const FileSystem fs = readBack(device);
  EXPECT_EQ(fs.name, "N88-BASIC 2D");
  EXPECT_TRUE(fs.files.empty());
  EXPECT_EQ(fs.freeBytes, 158 * 2048);
  EXPECT_TRUE(fs.notes.size() == 1) << fs.notes.size();  // no disk attribute

  struct Refusal {
    const char* media;
    const char* label;
    const char* reason;
  };
  for (const Refusal& r : {
           Refusal{"2dd", "", "d88fs formats N88-BASIC disks as 2D only"},
           Refusal{"2hd", "", "N88-BASIC has no \"2hd\" disk d88fs formats"},
           Refusal{"2d", "GAMES", "N88-BASIC disks have no label"},
       }) {
    MemorySectorDevice blank = deviceOf(Bytes(k2DBytes, 0xFF));
    std::vector<std::string> none;
    const WriteOutcome refusal =
        formatFileSystem(blank, "n88", r.media, r.label, none);
    EXPECT_FALSE(refusal.ok) << r.media;
    EXPECT_NE(refusal.reason.find(r.reason), std::string::npos)
        << refusal.reason;
    EXPECT_EQ(rawOf(blank, 80), Bytes(k2DBytes, 0xFF)) << r.media;
  }
  EXPECT_FALSE(formatShape("n88", "2dd", reason).has_value());
}

// 1,000 random puts, replaces and removes from a freshly formatted disk,
// each checked by the reader against a model of the files there should be.
TEST(N88WriteTest, RandomSequenceMatchesTheModel) {
  MemorySectorDevice device = deviceOf(Bytes(k2DBytes, 0xFF));
  std::vector<std::string> missing;
  ASSERT_TRUE(formatFileSystem(device, "n88", "2d", "", missing).ok);
  const std::vector<std::string> names = {
      "A",       "B.BAS", "C.BIN", "DATA",     "GAME.BIN", "LONG6.X",
      "MAP.DAT", "Z9",    "Q.Q",   "TOOL.COM", "PROG.BAS", "END.TXT"};
  std::map<std::string, Bytes> model;
  std::mt19937 random(88);
  const auto roll = [&](std::size_t n) {
    return static_cast<std::uint32_t>(random() % n);
  };
  const auto clustersOf = [](std::size_t size) {
    return static_cast<int>((size + 2047) / 2048);
  };
  for (int step = 0; step < 1000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const unsigned pick = roll(10);
    std::map<std::string, Bytes> next = model;
    bool expectOk = true;
    WriteOutcome outcome;
    if (pick < 7) {
      // One or two files, sizes from one byte to some 60 KB, each put
      // checked for room in turn.
      std::vector<NewFile> files;
      const int count = pick < 5 ? 1 : 2;
      for (int i = 0; i < count; ++i) {
        const std::string& name = names[roll(names.size())];
        const std::size_t size =
            roll(4) == 0 ? 1 + roll(60000) : 1 + roll(6000);
        files.push_back({name, content(size, roll(256)), "", {}});
        next[name] = padded(files.back().bytes);
        int clusters = 0;
        for (const auto& [n, bytes] : next)
          clusters += clustersOf(bytes.size());
        expectOk = expectOk && clusters <= 158;
      }
      outcome = put(device, files);
    } else {
      const std::string& name = names[roll(names.size())];
      expectOk = next.erase(name) == 1;
      outcome = rm(device, {name});
    }
    ASSERT_EQ(outcome.ok, expectOk) << outcome.reason;
    if (outcome.ok) model = std::move(next);

    const FileSystem fs = readBack(device);
    std::map<std::string, Bytes> found;
    for (const FileEntry& f : fs.files) {
      if (!f.deleted) found[f.name] = readFileContent(device, fs, f).bytes;
    }
    ASSERT_EQ(found, model);
    int used = 0;
    for (const auto& [name, bytes] : model) used += clustersOf(bytes.size());
    ASSERT_EQ(fs.freeBytes, (158 - used) * 2048);
  }
}

}  // namespace
}  // namespace d88::fs
