// The FAT12 writer: what it writes read back by the reader, checked at the
// format's literal offsets, and checked by independent tools (dosfstools'
// fsck.fat, mtools) on the raw image of the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_system.h"
#include "fs/file_writer.h"
#include "testing/d88_builder.h"
#include "testing/fat_disk.h"
#include "testing/memory_sector_device.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace d88::fs {
namespace {

using testing::MemorySectorDevice;
using Bytes = std::vector<std::uint8_t>;

// A blank disk of the shape FAT12 formats `media` with.
MemorySectorDevice blankDisk(std::string_view media) {
  std::string reason;
  const std::optional<DiskShape> shape = fat12Shape(media, reason);
  EXPECT_TRUE(shape.has_value()) << reason;
  MemorySectorDevice device(shape->media);
  // The size code is the ID field's N, the power of two above 128 bytes: code 3 gives 128 << 3 =
  // 1024 bytes, code 2 gives 512.
  const std::size_t bytes = std::size_t{128} << shape->sizeCode;
  for (std::int32_t t = 0; t < 2 * shape->cylinders; ++t) {
    for (std::int32_t r = 1; r <= shape->sectors; ++r) {
      MemorySectorDevice::Record record;
      // Tracks alternate heads, so track 5 is cylinder 2, head 1. The record number r starts at 1,
      // as the loop above does; the writer finds its sectors by these keys.
      record.key = {t / 2, t % 2, r, shape->sizeCode};
      // A record counts as readable only once found is set; its data is then the medium's fill
      // byte throughout, which lets later checks tell zeroed clusters from ones left as formatted.
      record.read.found = true;
      record.read.data.assign(bytes, shape->fill);
      device.add(t, std::move(record));
    }
  }
  return device;
}

// Starting point of most tests: a blank disk run through formatFat12. It reports a failure with
// EXPECT because ASSERT needs a function returning void, so the caller gets the device back even
// when formatting failed. An empty label leaves the root's first entry free for the first file.
MemorySectorDevice formattedDisk(std::string_view media,
                                 std::string_view label = "") {
  MemorySectorDevice device = blankDisk(media);
  std::vector<std::string> missing;
  const WriteOutcome done = formatFat12(device, media, label, missing);
  EXPECT_TRUE(done.ok) << done.reason;
  return device;
}

// The disk's sectors back to back in track order, R 1 ... n: a raw image.
Bytes rawOf(MemorySectorDevice& device) {
  Bytes raw;
  for (std::int32_t t = 0; t < device.trackCount(); ++t) {
    // This is a copy, so the sort below orders the image by R without disturbing the order of the
    // records on the device itself.
    auto records = device.track(t);
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.key.r < b.key.r; });
    // With the records in R order, sector R of track t on a disk of n sectors starts at (t * n + R
    // - 1) * sector bytes. On 2HD, track 0 R 2 is at 0x400, where the first FAT lies; the literal
    // offsets in the tests rest on this.
    for (const auto& record : records) {
      raw.insert(raw.end(), record.read.data.begin(), record.read.data.end());
    }
  }
  return raw;
}

// Tests that need a sound disk pair this with problemsOf: being recognised alone does not mean the
// file system is free of problems.
FileSystem readBack(MemorySectorDevice& device) {
  const ReadAttempt read = readFat12(device);
  EXPECT_TRUE(read.recognised) << read.reason;
  return read.fileSystem;
}

// Every problem of the file system and of its live files, one text.
std::string problemsOf(const FileSystem& fs) {
  // An empty result is the tests' sign of a sound disk. Problems of deleted entries are left out,
  // since their clusters may since have gone to other files.
  std::string all;
  for (const std::string& p : fs.problems) all += p + "\n";
  for (const FileEntry& f : fs.files) {
    if (f.deleted) continue;
    for (const std::string& p : f.problems) all += f.name + ": " + p + "\n";
  }
  return all;
}

// The live files (not folders) the reader lists, with their bytes.
std::map<std::string, Bytes> filesOn(MemorySectorDevice& device,
                                     const FileSystem& fs) {
  // Keys are full paths with '/', such as SUB/INNER.TXT, so files in different folders never
  // collide and the map compares directly with an expected one, whatever the order of the entries
  // on the disk.
  std::map<std::string, Bytes> files;
  for (const FileEntry& f : fs.files) {
    if (f.deleted || f.directory) continue;
    files[f.name] = readFileContent(device, fs, f).bytes;
  }
  return files;
}

// Sorted, so that a comparison does not depend on the order in which the reader meets the folders.
std::vector<std::string> foldersOn(const FileSystem& fs) {
  std::vector<std::string> folders;
  for (const FileEntry& f : fs.files) {
    if (!f.deleted && f.directory) folders.push_back(f.name);
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Test content in which misplaced clusters show. i * 7 alone repeats every 256 bytes; adding i >>
// 8 shifts each further block by one, so neighbouring sectors differ. With seed 1, byte 0 is 1 and
// byte 256 is 1792 + 1 + 1, which is 2 in eight bits. Different seeds tell the files apart.
Bytes pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
  }
  return bytes;
}

// Attributes and time stay at their defaults, which the writer turns into the archive attribute
// and 1980-01-01 0:00; a test that wants others sets them on the result.
NewFile newFile(std::string name, Bytes bytes) {
  NewFile f;
  f.name = std::move(name);
  f.bytes = std::move(bytes);
  return f;
}

// Each change starts from a fresh reading, because the FileSystem handed to the writer describes
// the disk at the time it was read. One kept from before an earlier change would not know of the
// clusters and entries taken since. The same holds for remove and mkdir below.
WriteOutcome put(MemorySectorDevice& device, std::vector<NewFile> files) {
  const FileSystem fs = readBack(device);
  return putFat12(device, fs, files);
}
WriteOutcome remove(MemorySectorDevice& device,
                    std::vector<std::string> names) {
  const FileSystem fs = readBack(device);
  return removeFat12(device, fs, names);
}
WriteOutcome mkdir(MemorySectorDevice& device, std::vector<std::string> names) {
  const FileSystem fs = readBack(device);
  return makeFat12Folders(device, fs, names);
}

// FAT stores its numbers low byte first: the bytes 00 04 at 0x0B of a 2HD disk give 0x0400, 1024
// bytes a sector. Both at and at + 1 must lie within b, as the index is not checked.
std::uint32_t le16(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
// Takes n bytes as they are, including the spaces that pad names and any zero bytes, so expected
// texts must be written out to their full length.
std::string textAt(const Bytes& b, std::size_t at, std::size_t n) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// --- The independent checkers: dosfstools and mtools on a raw image. ---

std::optional<std::filesystem::path> onPath(const std::string& program) {
  // Searches the directories of PATH in order and gives the first regular file of that name. An
  // unset PATH or no match gives nullopt, which leads the tests to leave the tools out rather than
  // fail.
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // When no colon is left, substr(0, npos) takes the whole rest, so the last directory is looked
    // at as well.
    const std::filesystem::path candidate =
        std::filesystem::path(std::string(rest.substr(0, colon))) / program;
    // With an error code the check returns false for a directory that cannot be read instead of
    // throwing, and the search goes on.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    // This must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
    // loop for ever on the last directory.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Runs the external tools on a raw image in a temporary directory that lives as long as this
// object. Callers must ask present() first: run's callers, expectSound and the two path getters
// dereference the optional paths, which are empty when a tool is not installed.
class Checkers {
 public:
  Checkers()
      : fsck_(onPath("fsck.fat")),
        mcopy_(onPath("mcopy")),
        mdir_(onPath("mdir")) {
    options_.useLauncher = false;  // the checkers are this machine's
    // mtools reads this variable and then leaves out most of its sanity checks of the image's
    // geometry, which could otherwise make it turn down a floppy layout it finds unusual.
    options_.environment = {"MTOOLS_SKIP_CHECK=1"};
  }
  bool present() const { return fsck_ && mcopy_ && mdir_; }
  static constexpr const char* kMissing =
      "dosfstools (fsck.fat) or mtools (mcopy, mdir) is not installed: the "
      "raw image is not checked by them";

  // The temporary directory is the working directory, so a bare name such as "in.bin" in argv
  // means the file a test has put there.
  testing::ProgramResult run(std::vector<std::string> argv) {
    return testing::runProgram(argv, dir_.path(), options_);
  }

  // fsck.fat -n finds nothing on the raw image of the disk, mdir lists each
  // of `files` and mcopy copies each out byte for byte.
  void expectSound(MemorySectorDevice& device,
                   const std::map<std::string, Bytes>& files,
                   const std::string& what) {
    // The image has the same name each time and is overwritten by the next call. Two tests go on
    // to use the disk.img left here, so its name and its staying in place matter to them.
    const std::string image = (dir_ / "disk.img").string();
    testing::writeFile(image, rawOf(device));
    // With -n fsck.fat changes nothing on the image and exits with 0 only if it found nothing to
    // complain of, so a non-zero status is a failure even for an error it could have repaired.
    const auto fsck = run({fsck_->string(), "-n", image});
    EXPECT_EQ(fsck.exitStatus, 0) << what << ": " << fsck.out << fsck.err;
    for (const auto& [name, bytes] : files) {
      // "::" names the image given with -i, and "-" sends the file to standard output, so its
      // bytes can be compared without another file on the host.
      const auto copy = run({mcopy_->string(), "-i", image, "::" + name, "-"});
      EXPECT_EQ(copy.exitStatus, 0) << what << ": " << name << copy.err;
      // The string is built from the iterator range, so zero bytes in the content are kept.
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole binary content.
      EXPECT_TRUE(copy.out == std::string(bytes.begin(), bytes.end()))
          << what << ": mcopy gives other bytes of " << name;
      // mdir lists one folder, so the path is split at its last slash: SUB/INNER.TXT is looked for
      // in the listing of SUB, EMPTY in that of the root. With -b each line is a full path such as
      // ::/SUB/INNER.TXT, which is what the search expects.
      const auto slash = name.rfind('/');
      const std::string folder =
          slash == std::string::npos ? "" : name.substr(0, slash);
      const auto listing =
          run({mdir_->string(), "-b", "-i", image, "::" + folder});
      EXPECT_NE(listing.out.find("::/" + name), std::string::npos)
          << what << ": mdir does not list " << name << ":\n"
          << listing.out;
    }
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string mcopy() const { return mcopy_->string(); }
  std::string mdir() const { return mdir_->string(); }

 private:
  std::optional<std::filesystem::path> fsck_, mcopy_, mdir_;
  testing::RunOptions options_;
  testing::TempDir dir_;
};

// --- Format ---

TEST(Fat12WriteTest, FormatsEachMediumAsMsDosLaysItOut) {
  struct Case {
    const char* media;
    std::uint8_t d88Media;
    std::int32_t cylinders, sectors, sizeCode;
    // BPB bytes 0x0B ... 0x1B as MS-DOS's FORMAT gives them.
    std::vector<std::uint8_t> bpb;
    std::int64_t freeBytes;
    const char* name;
  };
  // The free bytes follow from the BPB: total sectors less the boot sector, two FATs and the root
  // folder. For 2HD, 1232 - 1 - 2 * 2 - 192 * 32 / 1024 = 1221 clusters of 1024 bytes. For 2DD,
  // 1440 - 1 - 2 * 3 - 7 = 1426 sectors, which at two a cluster are 713 clusters.
  const Case cases[] = {
      {"2hd",
       0x20,
       77,
       8,
       3,
       {0x00, 0x04, 0x01, 0x01, 0x00, 0x02, 0xC0, 0x00, 0xD0, 0x04, 0xFE, 0x02,
        0x00, 0x08, 0x00, 0x02, 0x00},
       1221 * 1024,
       "MS-DOS FAT12 2HD 1232 KiB"},
      {"2hc",
       0x20,
       80,
       15,
       2,
       {0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x60, 0x09, 0xF9, 0x07,
        0x00, 0x0F, 0x00, 0x02, 0x00},
       2371 * 512,
       "MS-DOS FAT12 2HC 1.2 MB"},
      {"2dd",
       0x10,
       80,
       9,
       2,
       {0x00, 0x02, 0x02, 0x01, 0x00, 0x02, 0x70, 0x00, 0xA0, 0x05, 0xF9, 0x03,
        0x00, 0x09, 0x00, 0x02, 0x00},
       713 * 1024,
       "MS-DOS FAT12 2DD 720 KB"},
      {"1.44m",
       0x20,
       80,
       18,
       2,
       {0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x40, 0x0B, 0xF0, 0x09,
        0x00, 0x12, 0x00, 0x02, 0x00},
       2847 * 512,
       "MS-DOS FAT12 1.44 MB"},
  };
  Checkers checkers;
  // Each medium goes through the same stages: the shape, the bytes format wrote, what the reader
  // makes of them, and, if the tools are there, a file that mtools adds and the reader must find.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    std::string reason;
    const auto shape = fat12Shape(c.media, reason);
    ASSERT_TRUE(shape.has_value()) << reason;
    EXPECT_EQ(shape->media, c.d88Media);
    EXPECT_EQ(shape->cylinders, c.cylinders);
    EXPECT_EQ(shape->sectors, c.sectors);
    EXPECT_EQ(shape->sizeCode, c.sizeCode);

    MemorySectorDevice device = blankDisk(c.media);
    std::vector<std::string> missing;
    const WriteOutcome done = formatFat12(device, c.media, "GAMES 1", missing);
    ASSERT_TRUE(done.ok) << done.reason;
    // Success still comes with a list of what the disk lacks, and its first item has to speak of
    // booting, so a caller can tell the user about it.
    ASSERT_FALSE(missing.empty());
    EXPECT_NE(missing[0].find("boot"), std::string::npos);

    const Bytes raw = rawOf(device);
    // Seventeen bytes, 0x0B to 0x1B; the end 0x1C is one past the last.
    EXPECT_EQ(Bytes(raw.begin() + 0x0B, raw.begin() + 0x1C), c.bpb);
    // The boot signature sits at byte 510 whatever the sector size, so on 2HD it is in the middle
    // of the 1024-byte sector and not at its end.
    EXPECT_EQ(raw[0x1FE], 0x55);
    EXPECT_EQ(raw[0x1FF], 0xAA);
    // The label stands in two places, here in the boot sector and below as an entry in the root
    // folder. Both are padded with spaces to 11 characters.
    EXPECT_EQ(textAt(raw, 0x2B, 11), "GAMES 1    ");
    EXPECT_EQ(textAt(raw, 0x36, 8), "FAT12   ");
    // The places of the FATs and the root are worked out from the BPB on the disk, which was
    // compared with literal bytes above. On 2HD that gives 0x400 and 0xC00 for the FATs and 1024 *
    // 5 = 0x1400 for the root.
    const std::size_t sectorBytes = le16(raw, 0x0B);
    const std::size_t fatSectors = le16(raw, 0x16);
    // FAT copy k at sector 1 + k x FAT sectors; the root after them.
    for (std::size_t copy = 0; copy < 2; ++copy) {
      const std::size_t at = sectorBytes * (1 + copy * fatSectors);
      // Entries 0 and 1 fill the first three bytes: the media byte of the BPB, then 0xFF twice.
      // The fourth byte is the start of entry 2, zero because its cluster is free.
      EXPECT_EQ(Bytes(raw.begin() + static_cast<std::ptrdiff_t>(at),
                      raw.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                (Bytes{raw[0x15], 0xFF, 0xFF, 0x00}));
    }
    const std::size_t root = sectorBytes * (1 + 2 * fatSectors);
    EXPECT_EQ(textAt(raw, root, 11), "GAMES 1    ");
    // Attribute 0x08 marks the entry as the volume label. The reader must not list it as a file,
    // which the empty file list below confirms.
    EXPECT_EQ(raw[root + 0x0B], 0x08);

    const FileSystem fs = readBack(device);
    EXPECT_EQ(fs.name, c.name);
    EXPECT_EQ(fs.recognisedBy, "its BPB");
    EXPECT_EQ(problemsOf(fs), "");
    EXPECT_TRUE(fs.files.empty());
    EXPECT_EQ(fs.freeBytes, c.freeBytes);

    // Goes on to the next medium instead of skipping the test here, so the checks above run for
    // all four media even without the tools; the skip is reported after the loop.
    if (!checkers.present()) continue;
    // mtools copies a file onto the raw image; the reader lists it.
    checkers.expectSound(device, {}, c.media);
    // The image that expectSound has just written. mcopy adds a file to it in place, so what is
    // read afterwards holds a FAT and a root folder changed by mtools on top of our format.
    const std::string image = (checkers.dir() / "disk.img").string();
    const Bytes bytes = pattern(5000, 3);
    testing::writeFile(checkers.dir() / "in.bin", bytes);
    const auto copied =
        checkers.run({checkers.mcopy(), "-i", image, "in.bin", "::IN.BIN"});
    ASSERT_EQ(copied.exitStatus, 0) << copied.err;
    const auto written = testing::readFile(image);
    ASSERT_TRUE(written.has_value());
    auto fromMtools = MemorySectorDevice::fromD88(testing::d88FromRaw(
        *written, 2 * c.cylinders, c.sectors, c.sizeCode, c.d88Media));
    ASSERT_TRUE(fromMtools.has_value());
    const FileSystem after = readBack(*fromMtools);
    EXPECT_EQ(problemsOf(after), "");
    EXPECT_EQ(filesOn(*fromMtools, after),
              (std::map<std::string, Bytes>{{"IN.BIN", bytes}}));
  }
  if (!checkers.present()) GTEST_SKIP() << Checkers::kMissing;
}

// Each refusal is checked for its exact text and for leaving the disk byte for byte as it was. The
// disk is a blank 2HD one in each case of the table, so where the medium is 2hd the label is the
// one thing to refuse.
TEST(Fat12WriteTest, FormatRefusesWhatItCannotWrite) {
  struct Case {
    const char* media;
    const char* label;
    const char* reason;
  };
  const Case cases[] = {
      {"2d", "",
       "MS-DOS FAT12 is not written on 2D disks (2DD, 2HD, 2HC and "
       "1.44 MB are)"},
      {"8inch", "", "no medium \"8inch\" (2dd, 2hd, 2hc, 1.44m)"},
      {"2hd", "games",
       "the label \"games\" holds lower-case letters, which "
       "MS-DOS names do not"},
      {"2hd", "TWELVE CHARS",
       "the label \"TWELVE CHARS\" has more than 11 "
       "characters"},
      {"2hd", "A.B", "the label \"A.B\" holds '.', which MS-DOS labels cannot"},
      {"2hd", " A", "the label \" A\" begins or ends with a space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media + std::string(" ") + c.label);
    MemorySectorDevice device = blankDisk("2hd");
    const Bytes before = rawOf(device);
    std::vector<std::string> missing;
    const WriteOutcome done = formatFat12(device, c.media, c.label, missing);
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.reason, c.reason);
    EXPECT_EQ(rawOf(device), before);
  }
  std::string reason;
  // The shape lookup refuses 2D with the same words, so a caller can learn the reason before it
  // makes a disk.
  EXPECT_FALSE(fat12Shape("2d", reason).has_value());
  EXPECT_EQ(reason, cases[0].reason);
  // A disk with a sector missing is no blank disk of the medium.
  MemorySectorDevice holed = blankDisk("2dd");
  // Track 100 is cylinder 50, head 0, and its last record is R 9. The refusal has to come before
  // the first sector is written, or the comparison at the end would see a half-formatted disk.
  holed.track(100).pop_back();
  const Bytes before = rawOf(holed);
  std::vector<std::string> missing;
  const WriteOutcome done = formatFat12(holed, "2dd", "", missing);
  EXPECT_EQ(
      done.reason,
      "not a blank 2DD 720 KB disk: sector C50 H0 R9 is missing or short");
  EXPECT_EQ(rawOf(holed), before);
}

// --- Put, replace, remove, mkdir at the format's literal offsets ---

TEST(Fat12WriteTest, PutsFilesWhereMsDosWouldOn2hd) {
  MemorySectorDevice device = formattedDisk("2hd");
  NewFile hello = newFile("HELLO.TXT", {'H', 'E', 'L', 'L', 'O'});
  hello.modified = FileTime{2024, 5, 6, 7, 8, 11};
  ASSERT_TRUE(put(device, {hello, newFile("TWO.BIN", pattern(1500, 1))}).ok);
  Bytes raw = rawOf(device);
  // The root folder at 0x1400, after the FATs at 0x400 and 0xC00; cluster
  // 2 at 0x2C00.
  EXPECT_EQ(textAt(raw, 0x1400, 11), "HELLO   TXT");
  EXPECT_EQ(raw[0x1400 + 0x0B], 0x20);  // archive
  // MS-DOS counts seconds in twos, so 11 seconds are stored as 5 and read back as 10. The hour is
  // in the top five bits and the minute in the six below.
  EXPECT_EQ(le16(raw, 0x1400 + 0x16), (7u << 11) | (8u << 5) | 5u);
  // Years count from 1980, so 2024 is 44.
  EXPECT_EQ(le16(raw, 0x1400 + 0x18), (44u << 9) | (5u << 5) | 6u);
  EXPECT_EQ(le16(raw, 0x1400 + 0x1A), 2u);
  EXPECT_EQ(le32(raw, 0x1400 + 0x1C), 5u);
  EXPECT_EQ(textAt(raw, 0x1420, 11), "TWO     BIN");
  // HELLO.TXT needs one cluster, so TWO.BIN begins at 3; its 1500 bytes take clusters 3 and 4.
  EXPECT_EQ(le16(raw, 0x1420 + 0x1A), 3u);
  EXPECT_EQ(le32(raw, 0x1420 + 0x1C), 1500u);
  // A zero first byte ends a folder: readers stop there, so the entry after the last one used must
  // stay zero.
  EXPECT_EQ(raw[0x1440], 0x00);
  // The length 6 is given so that the zero after HELLO is compared too: the rest of a file's last
  // cluster is not left at the disk's fill byte.
  EXPECT_EQ(textAt(raw, 0x2C00, 6), std::string("HELLO\0", 6));
  const Bytes two = pattern(1500, 1);
  EXPECT_EQ(Bytes(raw.begin() + 0x3000, raw.begin() + 0x3000 + 1024),
            Bytes(two.begin(), two.begin() + 1024));
  // FAT entries 0-4: FFE FFF FFF 004 FFF, alike in both copies.
  const Bytes fat = {0xFE, 0xFF, 0xFF, 0xFF, 0x4F, 0x00, 0xFF, 0x0F, 0x00};
  // Two 12-bit entries share three bytes. Entries 2 and 3, FFF and 004, are stored as FF 4F 00:
  // the low 12 bits are entry 2 and the high 12 bits entry 3. Entry n therefore starts at byte n *
  // 3 / 2, rounded down.
  EXPECT_EQ(Bytes(raw.begin() + 0x400, raw.begin() + 0x409), fat);
  EXPECT_EQ(Bytes(raw.begin() + 0xC00, raw.begin() + 0xC09), fat);

  // HELLO.TXT replaced by 3000 bytes: its cluster 2 freed, then 2, 5 and 6
  // taken, lowest first; its entry stays where it was.
  ASSERT_TRUE(put(device, {newFile("HELLO.TXT", pattern(3000, 2))}).ok);
  raw = rawOf(device);
  // The start cluster is 2 again because the old chain is freed before the new one is chosen. The
  // chain then jumps over TWO.BIN's clusters 3 and 4 to 5 and 6.
  EXPECT_EQ(le16(raw, 0x1400 + 0x1A), 2u);
  EXPECT_EQ(le32(raw, 0x1400 + 0x1C), 3000u);
  EXPECT_EQ(le16(raw, 0x1400 + 0x18), (1u << 5) | 1u);  // no time: 1980-01-01
  // Entries 0-6: FFE FFF 005 004 FFF 006 FFF.
  const Bytes grown = {0xFE, 0xFF, 0xFF, 0x05, 0x40, 0x00,
                       0xFF, 0x6F, 0x00, 0xFF, 0x0F};
  EXPECT_EQ(Bytes(raw.begin() + 0x400, raw.begin() + 0x40B), grown);
  EXPECT_EQ(Bytes(raw.begin() + 0xC00, raw.begin() + 0xC0B), grown);

  // TWO.BIN removed: its name byte 0xE5, its clusters free again.
  ASSERT_TRUE(remove(device, {"TWO.BIN"}).ok);
  raw = rawOf(device);
  // Removal changes just the first byte of the name; the ten bytes after it still read WO and BIN.
  // In the FAT, entries 3 and 4 become 000 while HELLO.TXT's chain 2, 5, 6 stays.
  EXPECT_EQ(raw[0x1420], 0xE5);
  EXPECT_EQ(textAt(raw, 0x1421, 10), "WO     BIN");
  const Bytes freed = {0xFE, 0xFF, 0xFF, 0x05, 0x00, 0x00,
                       0x00, 0x60, 0x00, 0xFF, 0x0F};
  EXPECT_EQ(Bytes(raw.begin() + 0x400, raw.begin() + 0x40B), freed);
  EXPECT_EQ(Bytes(raw.begin() + 0xC00, raw.begin() + 0xC0B), freed);

  // A new file takes the deleted entry and the lowest free clusters.
  ASSERT_TRUE(put(device, {newFile("NEW", pattern(2048, 4))}).ok);
  raw = rawOf(device);
  EXPECT_EQ(textAt(raw, 0x1420, 11), "NEW        ");
  // 2048 bytes are exactly two clusters, with no third for an empty remainder. They are 3 and 4,
  // so the FAT is again the same as before the removal.
  EXPECT_EQ(le16(raw, 0x1420 + 0x1A), 3u);
  EXPECT_EQ(Bytes(raw.begin() + 0x400, raw.begin() + 0x40B), grown);
  EXPECT_EQ(Bytes(raw.begin() + 0xC00, raw.begin() + 0xC0B), grown);

  const FileSystem fs = readBack(device);
  EXPECT_EQ(problemsOf(fs), "");
  EXPECT_EQ(filesOn(device, fs),
            (std::map<std::string, Bytes>{{"HELLO.TXT", pattern(3000, 2)},
                                          {"NEW", pattern(2048, 4)}}));
  // Five clusters are in use: three for the 3000 bytes of HELLO.TXT and two for NEW.
  EXPECT_EQ(fs.freeBytes, (1221 - 5) * 1024);
}

TEST(Fat12WriteTest, FoldersHoldDotEntriesAndGrowByACluster) {
  MemorySectorDevice device = formattedDisk("2hd");
  // Names are handled in order within one call, so DIR/SUB can rely on the DIR made just before
  // it.
  ASSERT_TRUE(mkdir(device, {"DIR", "DIR/SUB"}).ok);
  Bytes raw = rawOf(device);
  // DIR at cluster 2 (0x2C00), SUB at cluster 3 (0x3000).
  EXPECT_EQ(textAt(raw, 0x1400, 11), "DIR        ");
  EXPECT_EQ(raw[0x1400 + 0x0B], 0x10);
  EXPECT_EQ(le16(raw, 0x1400 + 0x1A), 2u);
  // A folder's size is stored as 0 in FAT; its extent comes from its cluster chain alone.
  EXPECT_EQ(le32(raw, 0x1400 + 0x1C), 0u);
  EXPECT_EQ(textAt(raw, 0x2C00, 11), ".          ");
  EXPECT_EQ(le16(raw, 0x2C00 + 0x1A), 2u);
  EXPECT_EQ(textAt(raw, 0x2C20, 11), "..         ");
  // In a folder directly below the root, ".." holds 0, as the root of a FAT12 disk lies outside
  // the clusters and has no number.
  EXPECT_EQ(le16(raw, 0x2C20 + 0x1A), 0u);  // the root
  EXPECT_EQ(textAt(raw, 0x2C40, 11), "SUB        ");
  EXPECT_EQ(le16(raw, 0x2C40 + 0x1A), 3u);
  EXPECT_EQ(le16(raw, 0x3000 + 0x1A), 3u);
  EXPECT_EQ(le16(raw, 0x3020 + 0x1A), 2u);  // DIR
  // The rest of a new folder's cluster has to be zero. Left at the fill byte from formatting, it
  // would be read as further entries instead of the folder's end.
  EXPECT_TRUE(std::all_of(raw.begin() + 0x3040, raw.begin() + 0x3400,
                          [](std::uint8_t b) { return b == 0; }));

  // DIR's cluster holds 32 entries: ., .., SUB and 29 files; the 30th
  // file makes it grow by a zeroed cluster.
  std::vector<NewFile> files;
  std::map<std::string, Bytes> expected;
  // Thirty-one files, F0 to F30: F0 to F28 fill the first cluster after the three entries there,
  // and F29 and F30 go into the second. F0 is empty and so takes an entry but no cluster.
  for (int i = 0; i < 31; ++i) {
    const std::string name = "DIR/F" + std::to_string(i) + ".DAT";
    files.push_back(newFile(name, pattern(static_cast<std::size_t>(i) * 10,
                                          static_cast<unsigned>(i))));
    expected[name] = files.back().bytes;
  }
  files.push_back(newFile("DIR/SUB/DEEP.TXT", {'d', 'e', 'e', 'p'}));
  expected["DIR/SUB/DEEP.TXT"] = files.back().bytes;
  ASSERT_TRUE(put(device, files).ok);
  FileSystem fs = readBack(device);
  EXPECT_EQ(problemsOf(fs), "");
  EXPECT_EQ(filesOn(device, fs), expected);
  EXPECT_EQ(foldersOn(fs), (std::vector<std::string>{"DIR", "DIR/SUB"}));
  raw = rawOf(device);
  // Entry 2 of the FAT (DIR's first cluster) goes on to its second, which
  // holds F29 and F30 and zeros after them, none of the fill.
  const std::uint32_t next = le16(raw, 0x400 + 3) & 0xFFF;
  // Entry 2 starts at byte 3 of the FAT and is even, so its value is the low 12 bits. It must lie
  // above 3, because DIR and SUB hold clusters 2 and 3, and below 1000, which rules out the end
  // mark 0xFFF and keeps the offset below within the image.
  ASSERT_GT(next, 3u);
  ASSERT_LT(next, 1000u);
  const std::size_t second = 0x2C00 + (next - 2) * 0x400;
  EXPECT_EQ(textAt(raw, second, 11), "F29     DAT");
  EXPECT_EQ(textAt(raw, second + 32, 11), "F30     DAT");
  EXPECT_TRUE(
      std::all_of(raw.begin() + static_cast<std::ptrdiff_t>(second + 64),
                  raw.begin() + static_cast<std::ptrdiff_t>(second + 1024),
                  [](std::uint8_t b) { return b == 0; }));

  Checkers checkers;
  if (checkers.present()) checkers.expectSound(device, expected, "folders");

  // Only an empty folder is removed.
  MemorySectorDevice before = device;
  // The refusal covers SUB while DEEP.TXT is in it. Naming the file first and the folder after it
  // in one call works, as each name is judged with the earlier removals taken into account.
  WriteOutcome done = remove(device, {"DIR/SUB"});
  EXPECT_EQ(done.reason,
            "DIR/SUB is a folder that holds files: remove them "
            "first");
  EXPECT_EQ(rawOf(device), rawOf(before));
  ASSERT_TRUE(remove(device, {"DIR/SUB/DEEP.TXT", "DIR/SUB"}).ok);
  expected.erase("DIR/SUB/DEEP.TXT");
  fs = readBack(device);
  EXPECT_EQ(problemsOf(fs), "");
  EXPECT_EQ(foldersOn(fs), (std::vector<std::string>{"DIR"}));
  EXPECT_EQ(filesOn(device, fs), expected);
  if (checkers.present()) checkers.expectSound(device, expected, "removed");
  // Reported at the end, so the checks by literal offset and by the reader have run before the
  // test counts as skipped.
  if (!checkers.present()) GTEST_SKIP() << Checkers::kMissing;
}

// --- Refusals: the reason, and the device as it was ---

TEST(Fat12WriteTest, RefusesWhatDoesNotFitLeavingTheDiskAsItWas) {
  // The cases below count on this state: KEEP.TXT and DIR hold one cluster and one root entry
  // each, which leaves 1219 clusters and 190 entries free.
  MemorySectorDevice device = formattedDisk("2hd");
  ASSERT_TRUE(put(device, {newFile("KEEP.TXT", pattern(100, 9))}).ok);
  ASSERT_TRUE(mkdir(device, {"DIR"}).ok);
  struct Case {
    const char* what;
    std::vector<NewFile> files;
    const char* reason;
  };
  // The two room messages follow from that state. BIG.DAT needs 1221 clusters against 1219. A.DAT
  // and the new KEEP.TXT need 586 + 684 = 1270, and the one cluster of the old KEEP.TXT counts as
  // free, which makes 1220.
  std::vector<Case> cases = {
      {"lower case",
       {newFile("game.bas", {})},
       "\"game.bas\" holds lower-case letters, which MS-DOS names do not"},
      {"beyond ASCII",
       {newFile("\xE3\x82\xB2.BAS", {})},
       "\"\xE3\x82\xB2.BAS\" holds a character beyond ASCII (d88fs writes "
       "MS-DOS names in ASCII only)"},
      {"space",
       {newFile("A B.TXT", {})},
       "\"A B.TXT\" holds a space, which MS-DOS names cannot"},
      {"plus",
       {newFile("A+B.TXT", {})},
       "\"A+B.TXT\" holds '+', which MS-DOS names cannot"},
      {"control",
       {newFile("A\x01.TXT", {})},
       "\"A\\x01.TXT\" holds a control character"},
      {"long",
       {newFile("ABCDEFGHI.TXT", {})},
       "\"ABCDEFGHI.TXT\" has more than 8 characters before its extension "
       "(MS-DOS names are 8.3)"},
      {"long extension",
       {newFile("A.TEXT", {})},
       "\"A.TEXT\" has an extension of more than 3 characters (MS-DOS names "
       "are 8.3)"},
      {"two dots",
       {newFile("A.B.C", {})},
       "\"A.B.C\" holds more than one dot (MS-DOS names are 8.3)"},
      {"leading dot",
       {newFile(".PROFILE", {})},
       "\".PROFILE\" has nothing before its dot"},
      {"trailing dot",
       {newFile("A.", {})},
       "\"A.\" ends in a dot (a name without an extension has none)"},
      {"device",
       {newFile("CON.TXT", {})},
       "\"CON.TXT\" is the name of the MS-DOS device CON"},
      {"empty", {newFile("", {})}, "a name is empty"},
      {"missing folder",
       {newFile("NONE/A.TXT", {})},
       "NONE/A.TXT: there is no folder NONE on the disk"},
      {"file as folder",
       {newFile("KEEP.TXT/A.TXT", {})},
       "KEEP.TXT/A.TXT: KEEP.TXT is a file, not a folder"},
      {"folder replaced",
       {newFile("DIR", {1})},
       "DIR is a folder on the disk, not a file"},
      {"empty folder name",
       {newFile("DIR//A", {})},
       "\"DIR//A\" holds an empty folder name"},
      // The second file is refused: nothing of the first is written.
      {"a bad name after a good one",
       {newFile("GOOD.TXT", {1, 2}), newFile("bad.txt", {})},
       "\"bad.txt\" holds lower-case letters, which MS-DOS names do not"},
      {"too large",
       {newFile("BIG.DAT", pattern(1221 * 1024, 1))},
       "not enough room: the files need 1,250,304 bytes in 1,221 clusters, "
       "1,219 clusters (1,248,256 bytes) are free"},
      {"too large together",
       {newFile("A.DAT", pattern(600000, 1)),
        newFile("KEEP.TXT", pattern(700000, 2))},
       "not enough room: the files need 1,300,000 bytes in 1,270 clusters, "
       "1,220 clusters (1,249,280 bytes) are free with the files replaced"},
  };
  {
    NewFile badWord = newFile("A.TXT", {});
    badWord.attributes = "read-only,shiny";
    cases.push_back({"attribute",
                     {badWord},
                     "A.TXT: FAT12 has no attribute \"shiny\" (read-only, "
                     "hidden, system, archive)"});
    NewFile badTime = newFile("A.TXT", {});
    // Month 13 is refused, whereas a valid date outside the years MS-DOS can hold is moved to the
    // nearest end of the range, as the test of attributes and times shows.
    badTime.modified = FileTime{2000, 13, 1, 0, 0, 0};
    cases.push_back({"time",
                     {badTime},
                     "A.TXT: the time 2000-13-1 0:0:0 is no time of day"});
    std::vector<NewFile> many;
    // With KEEP.TXT and DIR this makes 193 entries for a root of 192, so the very last file is one
    // too many. The files are empty and need no clusters, so room for data cannot be what stops
    // them.
    for (int i = 0; i < 191; ++i) {
      many.push_back(newFile("F" + std::to_string(i), {}));
    }
    cases.push_back(
        {"root full", many, "the root folder is full: 192 entries"});
  }
  // Taken once for all refusals below: as none may change the disk, they can share one device, and
  // the first that writes anything shows up by name.
  const Bytes before = rawOf(device);
  for (const Case& c : cases) {
    const WriteOutcome done = put(device, c.files);
    EXPECT_FALSE(done.ok) << c.what;
    EXPECT_EQ(done.reason, c.reason) << c.what;
    EXPECT_TRUE(rawOf(device) == before) << c.what << ": the disk changed";
  }
  struct Other {
    const char* what;
    std::function<WriteOutcome()> run;
    const char* reason;
  };
  const Other others[] = {
      {"rm of a missing file", [&] { return remove(device, {"NONE.TXT"}); },
       "there is no file NONE.TXT on the disk"},
      {"rm twice",
       [&] {
         // The first removal would succeed alone. The second no longer finds the file, and the
         // whole call is refused with KEEP.TXT still on the disk.
         return remove(device, {"KEEP.TXT", "KEEP.TXT"});
       },
       "there is no file KEEP.TXT on the disk"},
      {"mkdir of a name there", [&] { return mkdir(device, {"KEEP.TXT"}); },
       "KEEP.TXT is on the disk already"},
      {"mkdir in a missing folder", [&] { return mkdir(device, {"NONE/SUB"}); },
       "NONE/SUB: there is no folder NONE on the disk"},
      {"mkdir of a bad name", [&] { return mkdir(device, {"DIR/sub"}); },
       "\"sub\" holds lower-case letters, which MS-DOS names do not"},
  };
  for (const Other& o : others) {
    // The lambdas hold the device by reference and run here, one at a time, so each sees it as the
    // cases before left it.
    const WriteOutcome done = o.run();
    EXPECT_FALSE(done.ok) << o.what;
    EXPECT_EQ(done.reason, o.reason) << o.what;
    EXPECT_TRUE(rawOf(device) == before) << o.what << ": the disk changed";
  }
  // A disk the reader finds damaged is not written.
  MemorySectorDevice damaged = device;
  // Track 0, C0 H0 R4 with size code 3 is the fourth 1024-byte sector, at 0xC00, where the second
  // FAT begins. One byte changed there makes the copies differ while the disk is still recognised.
  damaged.find(0, {0, 0, 4, 3})->read.data[0x10] = 0x77;  // FAT copy 2
  const FileSystem fs = readBack(damaged);
  const WriteOutcome done =
      putFat12(damaged, fs, std::vector<NewFile>{newFile("A", {})});
  EXPECT_FALSE(done.ok);
  // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
  // reason begins with the text; what follows it is left open.
  EXPECT_EQ(done.reason.rfind("the disk has problems (see d88fs check): FAT "
                              "copy 2 differs",
                              0),
            0u)
      << done.reason;
}

// A full folder grows only where a cluster is free; a folder made needs
// one too.
TEST(Fat12WriteTest, AFullDiskRefusesTheClusterAFolderNeeds) {
  // Fills the disk exactly. DIR takes one of the 1221 clusters and FILL.DAT the other 1220. The 30
  // empty files with "." and ".." make up the 32 entries of DIR's single cluster, so one more name
  // there needs a new cluster.
  MemorySectorDevice device = formattedDisk("2hd");
  ASSERT_TRUE(mkdir(device, {"DIR"}).ok);
  std::vector<NewFile> files;
  for (int i = 0; i < 30; ++i) {
    files.push_back(newFile("DIR/F" + std::to_string(i), {}));
  }
  files.push_back(newFile("FILL.DAT", pattern(1220 * 1024, 1)));
  ASSERT_TRUE(put(device, files).ok);
  ASSERT_EQ(readBack(device).freeBytes, 0);
  const Bytes before = rawOf(device);
  // The file has no bytes, so the one cluster in the message is the folder's own growth.
  WriteOutcome done = put(device, {newFile("DIR/ONE.MOR", {})});
  EXPECT_EQ(done.reason,
            "not enough room: the files need 0 bytes in 1 cluster, 0 clusters "
            "(0 bytes) are free");
  // A folder needs a cluster from the start for its "." and ".." entries, unlike an empty file.
  done = mkdir(device, {"DIR2"});
  EXPECT_EQ(done.reason,
            "not enough room: folder DIR2 needs a cluster, and none is free");
  EXPECT_TRUE(rawOf(device) == before);
  // In the root, which never grows, a file of no bytes still fits.
  ASSERT_TRUE(put(device, {newFile("EMPTY", {})}).ok);
  EXPECT_EQ(problemsOf(readBack(device)), "");
}

// Folders nest 32 deep, as deep as the reader reads: a 33rd level is
// refused by its rule, and a file still goes into the 32nd.
TEST(Fat12WriteTest, FoldersNestThirtyTwoDeep) {
  MemorySectorDevice device = formattedDisk("2hd");
  std::vector<std::string> chain;
  std::string path;
  // Builds D, D/D, D/D/D and so on, each parent ahead of its child, as mkdir refuses a path whose
  // folder does not exist yet. After the loop path is the 32nd level.
  for (int level = 1; level <= 32; ++level) {
    path += (level == 1 ? "D" : "/D");
    chain.push_back(path);
  }
  ASSERT_TRUE(mkdir(device, chain).ok);
  ASSERT_TRUE(put(device, {newFile(path + "/F.TXT", pattern(10, 3))}).ok);
  EXPECT_EQ(problemsOf(readBack(device)), "");
  const Bytes before = rawOf(device);
  const WriteOutcome deeper = mkdir(device, {path + "/D"});
  EXPECT_FALSE(deeper.ok);
  EXPECT_EQ(deeper.reason, path + "/D: folders nest 32 deep at most");
  EXPECT_TRUE(rawOf(device) == before);
}

TEST(Fat12WriteTest, AttributesAndTimesAreMsDosWords) {
  struct Case {
    const char* attributes;
    std::uint8_t byte;
    std::optional<FileTime> time;
    std::uint16_t timeWord, dateWord;
  };
  // The words pack as hour << 11 | minute << 5 | second / 2 and (year - 1980) << 9 | month << 5 |
  // day. 23:59:59 gives 23, 59 and 29, which is 0xBF7D; 1999-12-31 gives 19, 12 and 31, which is
  // 0x279F. No time at all is written as 1980-01-01 0:00, never as a zero date.
  const Case cases[] = {
      // No words: archive, as MS-DOS gives every file it writes.
      {"", 0x20, FileTime{2107, 12, 31, 23, 59, 59}, 0xBF7D, 0xFF9F},
      {"read-only", 0x01, FileTime{1980, 1, 1, 0, 0, 1}, 0x0000, 0x0021},
      {"hidden, system", 0x06, std::nullopt, 0x0000, 0x0021},
      {"read-only,hidden,system,archive", 0x27,
       FileTime{1999, 12, 31, 12, 30, 44}, 0x63D6, 0x279F},
      // Before 1980 and after 2107, which MS-DOS cannot hold: the first
      // and last of its seconds.
      {"archive", 0x20, FileTime{1970, 1, 1, 0, 0, 0}, 0x0000, 0x0021},
      {"archive", 0x20, FileTime{2200, 6, 1, 0, 0, 0}, 0xBF7D, 0xFF9F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    MemorySectorDevice device = formattedDisk("2dd");
    NewFile f = newFile("A.TXT", {'a'});
    // The words are separated by commas, with or without a space after them. Once a word is given,
    // archive is no longer added by itself: "read-only" gives 0x01, not 0x21.
    f.attributes = c.attributes;
    f.modified = c.time;
    ASSERT_TRUE(put(device, {f}).ok);
    const Bytes raw = rawOf(device);
    // 2DD 720 KB: the root folder at sector 7, 0xE00.
    EXPECT_EQ(textAt(raw, 0xE00, 11), "A       TXT");
    EXPECT_EQ(raw[0xE00 + 0x0B], c.byte);
    EXPECT_EQ(le16(raw, 0xE00 + 0x16), c.timeWord);
    EXPECT_EQ(le16(raw, 0xE00 + 0x18), c.dateWord);
    const FileSystem fs = readBack(device);
    EXPECT_EQ(problemsOf(fs), "");
  }
}

// --- Round trips checked by the independent tools, on each medium ---

TEST(Fat12WriteTest, PutReplaceRemoveAndMkdirPassFsckAndMtools) {
  Checkers checkers;
  if (!checkers.present()) GTEST_SKIP() << Checkers::kMissing;
  for (const char* media : {"2hd", "2hc", "2dd", "1.44m"}) {
    SCOPED_TRACE(media);
    MemorySectorDevice device = formattedDisk(media, "ROUND TRIP");
    // The sizes sit at the edges of the cluster sizes: none, one byte, and 512 bytes, which is a
    // full cluster on 2HC and 1.44 MB but half of one on 2HD and 2DD. The 70000 bytes make a long
    // chain of 69 or 137 clusters.
    std::map<std::string, Bytes> expected = {
        {"EMPTY", {}},
        {"ONE.TXT", pattern(1, 1)},
        {"SECTOR.BIN", pattern(512, 2)},
        {"BIG.DAT", pattern(70000, 3)},
        {"SUB/INNER.TXT", pattern(3000, 4)},
    };
    // The folders must be there first, as put refuses a file whose folder is missing. DEEPER stays
    // empty for now, so the tools also see a folder with nothing but its dot entries.
    ASSERT_TRUE(mkdir(device, {"SUB", "SUB/DEEPER"}).ok);
    std::vector<NewFile> files;
    for (const auto& [name, bytes] : expected)
      files.push_back(newFile(name, bytes));
    WriteOutcome done = put(device, files);
    ASSERT_TRUE(done.ok) << done.reason;
    checkers.expectSound(device, expected, "put");
    // Larger, smaller, removed.
    expected["ONE.TXT"] = pattern(9000, 5);
    expected["BIG.DAT"] = pattern(100, 6);
    expected["SUB/DEEPER/LAST.TXT"] = pattern(4000, 7);
    // One call mixes a file that grows, one that shrinks and a new one two folders down, so chains
    // are freed and taken within the same change.
    done =
        put(device,
            {newFile("ONE.TXT", expected["ONE.TXT"]),
             newFile("BIG.DAT", expected["BIG.DAT"]),
             newFile("SUB/DEEPER/LAST.TXT", expected["SUB/DEEPER/LAST.TXT"])});
    ASSERT_TRUE(done.ok) << done.reason;
    done = remove(device, {"SECTOR.BIN"});
    ASSERT_TRUE(done.ok) << done.reason;
    expected.erase("SECTOR.BIN");
    checkers.expectSound(device, expected, "changed");
    const FileSystem fs = readBack(device);
    EXPECT_EQ(problemsOf(fs), "");
    EXPECT_EQ(filesOn(device, fs), expected);
  }
}

// --- Disks other software wrote ---

TEST(Fat12WriteTest, WritesOntoADiskLaidOutByHandWithOrWithoutItsBpb) {
  for (const bool withBpb : {true, false}) {
    SCOPED_TRACE(withBpb ? "BPB" : "no BPB");
    testing::Raw raw = testing::smallDisk();
    // Zeroes the BPB, bytes 0x0B to 0x23, so the reader has to go by the disk's geometry. The rest
    // of the test expects the same clusters and bytes either way.
    if (!withBpb) std::fill(raw.begin() + 0x0B, raw.begin() + 0x24, 0);
    auto device = MemorySectorDevice::fromD88(testing::fatImage(raw));
    ASSERT_TRUE(device.has_value());
    // The deleted ONE.TXT's entry (the root's fourth) and cluster 7 are
    // the first free ones; 8 follows.
    ASSERT_TRUE(put(*device, {newFile("NEW.TXT", pattern(1500, 5))}).ok);
    Bytes after = rawOf(*device);
    // Entries are 32 bytes long, so 96 bytes into the root is the fourth.
    EXPECT_EQ(textAt(after, testing::kRoot + 96, 11), "NEW     TXT");
    EXPECT_EQ(le16(after, testing::kRoot + 96 + 0x1A), 7u);
    // Entries 6-8: FFF 008 FFF.
    EXPECT_EQ(Bytes(after.begin() + 0x409, after.begin() + 0x40E),
              (Bytes{0xFF, 0x8F, 0x00, 0xFF, 0x0F}));
    EXPECT_EQ(Bytes(after.begin() + 0xC09, after.begin() + 0xC0E),
              (Bytes{0xFF, 0x8F, 0x00, 0xFF, 0x0F}));
    const FileSystem fs = readBack(*device);
    EXPECT_EQ(
        fs.recognisedBy.rfind(withBpb ? "its BPB" : "the disk's geometry", 0),
        0u);
    EXPECT_EQ(problemsOf(fs), "");
    // The content smallDisk gives TWO.BIN, rebuilt here to show that the write left the files
    // already on the disk alone.
    Bytes two(1500);
    for (std::size_t i = 0; i < two.size(); ++i) {
      two[i] = static_cast<std::uint8_t>(i % 251);
    }
    EXPECT_EQ(
        filesOn(*device, fs),
        (std::map<std::string, Bytes>{{"HELLO.TXT", {'H', 'E', 'L', 'L', 'O'}},
                                      {"TWO.BIN", two},
                                      {"SUB/INNER.TXT", {'a', 'b', 'c'}},
                                      {"NEW.TXT", pattern(1500, 5)}}));
    // The image holds four tracks of the disk its BPB describes: a file
    // that reaches past them is refused, the image as it was.
    const WriteOutcome done =
        put(*device, {newFile("HUGE.DAT", pattern(30000, 6))});
    // There are enough free clusters by count, so the refusal comes from the sectors. Four tracks
    // of eight hold sectors 0 to 31; cluster 2 is sector 11, so cluster 23 is sector 32, the first
    // of cylinder 2. The file's 30 clusters cannot fit before it.
    EXPECT_EQ(done.reason, "sector C2 H0 R1 is missing");
    EXPECT_EQ(rawOf(*device), after);
  }
}

// Bytes of the disk laid out by hand changed at random: whatever the
// reader finds sound stays sound through each change, with the files
// expected, and whatever is refused leaves the disk as it was.
TEST(Fat12WriteTest, DisksChangedAtRandomAreWrittenSoundlyOrRefused) {
  // The fixed seed repeats the same rounds on each run, since the standard defines the output of
  // mt19937 exactly. roll takes a remainder instead of using a standard distribution, whose
  // results may differ between libraries.
  std::mt19937 random(88);
  auto roll = [&](std::uint32_t n) {
    return static_cast<std::uint32_t>(random() % n);
  };
  int sound = 0, written = 0;
  for (int round = 0; round < 400; ++round) {
    testing::Raw raw = testing::smallDisk();
    const std::uint32_t changes = 1 + roll(3);
    for (std::uint32_t i = 0; i < changes; ++i) {
      // The first 0x3400 bytes hold the boot sector, both FATs, the root folder and clusters 2 and
      // 3, so the changes mostly hit the structures and not file content.
      raw[roll(0x3400)] = static_cast<std::uint8_t>(roll(256));
    }
    auto device = MemorySectorDevice::fromD88(testing::fatImage(raw));
    ASSERT_TRUE(device.has_value());
    // Reads directly and not through readBack, because a disk that is no longer recognised is an
    // expected outcome here and no failure.
    const ReadAttempt first = readFat12(*device);
    if (!first.recognised || !problemsOf(first.fileSystem).empty()) continue;
    ++sound;
    // The expected files come from the changed disk as the reader sees it, since a changed byte
    // may have altered a name or some content without making the disk unsound.
    std::map<std::string, Bytes> expected = filesOn(*device, first.fileSystem);
    const std::vector<std::string> folders = foldersOn(first.fileSystem);
    const std::string what = "round " + std::to_string(round);
    // Judges one change. The caller must take before ahead of the change and bring expected up to
    // date when it succeeded, as the whole disk is compared with expected here. The ASSERT inside
    // leaves the lambda alone, not the test.
    auto step = [&](const WriteOutcome& done, const Bytes& before) {
      if (!done.ok) {
        EXPECT_FALSE(done.reason.empty()) << what;
        EXPECT_TRUE(rawOf(*device) == before) << what << ": " << done.reason;
        return;
      }
      ++written;
      const ReadAttempt again = readFat12(*device);
      ASSERT_TRUE(again.recognised) << what;
      EXPECT_EQ(problemsOf(again.fileSystem), "") << what;
      EXPECT_EQ(filesOn(*device, again.fileSystem), expected) << what;
    };
    Bytes before = rawOf(*device);
    const std::vector<std::pair<std::string, Bytes>> puts = {
        {"HELLO.TXT", pattern(2100, 1)}, {"ADDED.BIN", pattern(700, 2)}};
    for (const auto& [name, bytes] : puts) {
      before = rawOf(*device);
      const WriteOutcome done = put(*device, {newFile(name, bytes)});
      if (done.ok) expected[name] = bytes;
      step(done, before);
    }
    before = rawOf(*device);
    // A changed byte may have renamed or deleted TWO.BIN, in which case the refusal is right and
    // expected stays as it is.
    const WriteOutcome removed = remove(*device, {"TWO.BIN"});
    if (removed.ok) expected.erase("TWO.BIN");
    step(removed, before);
    if (std::find(folders.begin(), folders.end(), "SUB") != folders.end()) {
      before = rawOf(*device);
      const WriteOutcome inner =
          put(*device, {newFile("SUB/MORE.TXT", pattern(10, 3))});
      if (inner.ok) expected["SUB/MORE.TXT"] = pattern(10, 3);
      step(inner, before);
    }
    before = rawOf(*device);
    // Folders are not among the files compared, so expected needs no update for NEWDIR.
    step(mkdir(*device, {"NEWDIR"}), before);
  }
  // The changes left many disks sound, and most of those were written.
  EXPECT_GT(sound, 100);
  // Guards against a test that passes by doing nothing: each sound disk gets four or five changes,
  // so more than 200 must have gone through for the checks after a write to mean much.
  EXPECT_GT(written, 200);
}

// The disk starts as ours, but its files are put there by mtools, so the writer has to deal with
// long-name entries it does not make itself.
TEST(Fat12WriteTest, ChangesADiskMtoolsWroteLongNamesAndAll) {
  Checkers checkers;
  if (!checkers.present()) GTEST_SKIP() << Checkers::kMissing;
  MemorySectorDevice blank = formattedDisk("2hd");
  const std::string image = (checkers.dir() / "mtools.img").string();
  testing::writeFile(image, rawOf(blank));
  testing::writeFile(checkers.dir() / "big.dat", pattern(5000, 1));
  testing::writeFile(checkers.dir() / "long.txt", pattern(700, 2));
  // The long name goes first so that its entries take the first places in the root. "Long
  // Name.txt" has 13 characters, which fit in one long-name entry at 0x1400; the short entry
  // follows at 0x1420.
  for (const auto& [from, to] :
       {std::pair{"long.txt", "::Long Name.txt"}, {"big.dat", "::BIG.DAT"}}) {
    const auto copied = checkers.run({checkers.mcopy(), "-i", image, from, to});
    ASSERT_EQ(copied.exitStatus, 0) << copied.err;
  }
  const auto written = testing::readFile(image);
  ASSERT_TRUE(written.has_value());
  auto device = MemorySectorDevice::fromD88(
      testing::d88FromRaw(*written, 154, 8, 3, 0x20));
  ASSERT_TRUE(device.has_value());
  FileSystem fs = readBack(*device);
  EXPECT_EQ(problemsOf(fs), "");
  // The reader lists the file by its 8.3 alias, and the removal below has to use that name too.
  EXPECT_EQ(filesOn(*device, fs),
            (std::map<std::string, Bytes>{{"LONGNA~1.TXT", pattern(700, 2)},
                                          {"BIG.DAT", pattern(5000, 1)}}));
  // The long name goes with its file: no part of it is left behind.
  ASSERT_TRUE(remove(*device, {"LONGNA~1.TXT"}).ok);
  ASSERT_TRUE(put(*device, {newFile("BIG.DAT", pattern(100, 3))}).ok);
  const Bytes raw = rawOf(*device);
  EXPECT_EQ(raw[0x1400], 0xE5);  // the long-name entry
  // The attribute 0x0F of a long-name entry is still there, which shows that the entry was marked
  // deleted and not overwritten. BIG.DAT was replaced in its own entry, so the two freed ones were
  // not reused.
  EXPECT_EQ(raw[0x1400 + 0x0B], 0x0F);
  EXPECT_EQ(raw[0x1420], 0xE5);
  checkers.expectSound(*device, {{"BIG.DAT", pattern(100, 3)}}, "mtools' disk");
  // Looks at the disk.img that expectSound has just written from the changed device.
  const auto listing =
      checkers.run({checkers.mdir(), "-b", "-i",
                    (checkers.dir() / "disk.img").string(), "::"});
  EXPECT_EQ(listing.out.find("Long"), std::string::npos) << listing.out;
}

// --- A long random sequence against a model of the files ---

TEST(Fat12WriteTest, ARandomSequenceKeepsTheDiskSound) {
  MemorySectorDevice device = formattedDisk("2dd");
  ASSERT_TRUE(mkdir(device, {"SUB"}).ok);
  std::map<std::string, Bytes> model;
  std::mt19937 random(49);
  // A number below n.
  auto roll = [&](std::uint32_t n) {
    return static_cast<std::uint32_t>(random() % n);
  };
  // A 2DD cluster is two 512-byte sectors. Of the 713 clusters, SUB holds one throughout: ten
  // files with "." and ".." are 12 of its 32 entries, so it never grows and 712 remain for files.
  const std::int64_t clusterBytes = 1024;
  const std::int64_t totalClusters = 713 - 1;  // SUB's cluster
  // Rounds up to whole clusters: 0 bytes need 0, 1 and 1024 bytes need 1, 1025 bytes need 2.
  auto clustersOf = [&](std::size_t size) {
    return (static_cast<std::int64_t>(size) + clusterBytes - 1) / clusterBytes;
  };
  // Twenty names in the root, ten in SUB: no folder fills up.
  auto randomName = [&] {
    const int n = static_cast<int>(roll(30));
    return n < 20 ? "F" + std::to_string(n) + ".DAT"
                  : "SUB/G" + std::to_string(n) + ".BIN";
  };
  Checkers checkers;
  int refusedForRoom = 0;
  for (int step = 0; step < 1000; ++step) {
    const std::string what = "step " + std::to_string(step);
    // Seven steps in ten write files, two remove a file known to be there and one removes a random
    // name that may not exist. While the model is empty, the removals of a known file become
    // random ones as well.
    const unsigned action = roll(10);
    if (action < 7) {
      // One to three files, sizes up to 80 KB, some of them replacing.
      std::vector<NewFile> files;
      std::map<std::string, Bytes> after = model;
      const unsigned count = 1 + roll(3);
      for (unsigned i = 0; i < count; ++i) {
        // A quarter of the files are below 2 KB and the rest range up to 80000 bytes, 79 clusters,
        // which is enough for thirty names to overfill the disk now and then.
        const std::size_t size = roll(4) == 0 ? roll(2048) : roll(80000);
        files.push_back(newFile(randomName(), pattern(size, roll(256))));
        after[files.back().name] = files.back().bytes;
      }
      // A batch fits when its files, the others' and those it replaces
      // on the way fit; a batch that names a file twice is said as one.
      std::int64_t peak = 0, running = 0;
      {
        // Plays the batch through in order and keeps the highest use seen. With 700 clusters in
        // use, a new file of 20 makes 720 and does not fit in 712, even if the next file of the
        // batch replaces a large one by a small one.
        std::map<std::string, Bytes> state = model;
        for (const auto& [name, bytes] : state)
          running += clustersOf(bytes.size());
        for (const NewFile& f : files) {
          if (state.count(f.name)) running -= clustersOf(state[f.name].size());
          running += clustersOf(f.bytes.size());
          state[f.name] = f.bytes;
          peak = std::max(peak, running);
        }
      }
      const bool fits = peak <= totalClusters;
      const Bytes before = rawOf(device);
      const WriteOutcome done = put(device, files);
      // Holds in both directions: a batch that fits must be written, and one that does not must be
      // refused.
      ASSERT_EQ(done.ok, fits) << what << ": " << done.reason;
      if (fits) {
        model = after;
      } else {
        ++refusedForRoom;
        ASSERT_EQ(done.reason.rfind("not enough room", 0), 0u) << done.reason;
        ASSERT_TRUE(rawOf(device) == before) << what;
      }
    } else if (!model.empty() && action < 9) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(
                           roll(static_cast<std::uint32_t>(model.size()))));
      const std::string name = it->first;
      const WriteOutcome done = remove(device, {name});
      ASSERT_TRUE(done.ok) << what << ": " << done.reason;
      model.erase(name);
    } else {
      const std::string name = randomName();
      const WriteOutcome done = remove(device, {name});
      // The removal must succeed exactly when the model has the name; erasing an absent name from
      // the model below changes nothing.
      ASSERT_EQ(done.ok, model.count(name) == 1) << what << ": " << done.reason;
      model.erase(name);
    }
    const FileSystem fs = readBack(device);
    ASSERT_EQ(problemsOf(fs), "") << what;
    ASSERT_EQ(filesOn(device, fs), model) << what;
    // Starts at SUB's own cluster. The free count catches clusters that were lost or freed by
    // mistake even while all the files still read back correctly.
    std::int64_t used = 1;
    for (const auto& [name, bytes] : model) used += clustersOf(bytes.size());
    ASSERT_EQ(fs.freeBytes, (713 - used) * clusterBytes) << what;
    // The tools are slow next to the rest, and run after steps 249, 499, 749 and 999.
    if (checkers.present() && step % 250 == 249) {
      checkers.expectSound(device, model, what);
    }
  }
  // Makes sure the sequence did fill the disk at least once, so that the refusals for lack of room
  // were really put to the test.
  EXPECT_GT(refusedForRoom, 0);
}

}  // namespace
}  // namespace d88::fs
