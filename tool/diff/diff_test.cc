// d88diff and sector patches, run as a user runs them: a disk and eight
// dumps of it that differ only as dumps do, an edit made with d88cut and
// d88put shared as a patch (and as IPS and BPS patches of one file), the
// patch format's refusals, and the manual page's own script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/fat_disk.h"
#include "testing/run_program.h"
#include "tool/patch/file_patch.h"
#include "tool/patch/sector_patch.h"
#include "tool/patch/sha256.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::ProgramResult;
using testing::regularTrack;
using testing::Sector;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The program's path goes in front as args[0], and dir is the working folder, so tests pass bare
// file names and find them in the messages.
ProgramResult run(const std::string& program, const TempDir& dir,
                  std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return testing::runProgram(args, dir.path());
}
ProgramResult diff(const TempDir& dir, std::vector<std::string> args) {
  return run(testing::d88diffPath(), dir, std::move(args));
}
ProgramResult put(const TempDir& dir, std::vector<std::string> args) {
  return run(testing::d88putPath(), dir, std::move(args));
}

// Reads from the highest byte down, shifting as it goes: B0 02 00 00 passes through 0, 0 and 2 to
// 0x2B0, which is 688. The caller must make sure that four bytes follow `at`.
std::uint32_t le32At(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}
void setLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Bytes beyond the end of the shorter vector count as differing: lengths 5 and 3 with an equal
// start give 2.
std::size_t differingBytes(const Bytes& a, const Bytes& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    n += a[i] != b[i];
  }
  return n + std::max(a.size(), b.size()) - std::min(a.size(), b.size());
}

// The disk that the variants are held against: 80 tracks of 16 sectors. Tests compute literal file
// offsets into it, so a change of its layout breaks them.
Bytes disk() { return ImageBuilder::regularDisk(40).name("GAME").build(); }

// The disk as a tool that writes a table of 160 entries has it: the
// header 16 bytes shorter (0x2A0), every track 16 bytes earlier.
Bytes withShortTable(const Bytes& image) {
  // The table starts at 0x20 with 4 bytes an entry: up to 0x2A0 that is 640 / 4 = 160 entries, up
  // to 0x2B0 it is 164. The last four are cut out, and the disk uses just the first 80.
  Bytes out(image.begin(), image.begin() + 0x2A0);
  out.insert(out.end(), image.begin() + 0x2B0, image.end());
  for (std::size_t t = 0; t < 160; ++t) {
    const std::uint32_t entry = le32At(out, 0x20 + 4 * t);
    // An entry of 0 means no track and has to stay 0; subtracting would wrap it round to a huge
    // offset. The first track moves from 688 to 672.
    if (entry != 0) setLe32(out, 0x20 + 4 * t, entry - 16);
  }
  // The image size field shrinks by the same 16 bytes, or it would reach past the end of the file.
  setLe32(out, 0x1C, le32At(out, 0x1C) - 16);
  return out;
}

// One dump of the disk and what a test needs to know to judge it. `what` labels a failure;
// saveChanged marks the one dump that must compare as different.
struct Variant {
  const char* what;
  Bytes image;
  int imageIndex = 0;        // where the disk is in the file
  bool saveChanged = false;  // one sector no file uses differs
};

// Unless saveChanged is set, an entry must hold the same sectors as disk(), however its file is
// laid out. The comparison, the patch test and the manual page's script all loop over this list,
// so a layout added here is tried by each of them.
std::vector<Variant> variants() {
  std::vector<Variant> v;
  v.push_back(
      {"renamed", ImageBuilder::regularDisk(40).name("MY COPY").build()});
  v.push_back({"write protection set", ImageBuilder::regularDisk(40)
                                           .name("GAME")
                                           .writeProtection(0x10)
                                           .build()});
  {
    ImageBuilder shuffled;
    shuffled.name("GAME");
    // A constant seed, so that a failing order comes back on the next run.
    std::minstd_rand random(11);
    for (int t = 0; t < 80; ++t) {
      std::vector<Sector> records = regularTrack(t);
      std::shuffle(records.begin(), records.end(), random);
      shuffled.track(t, records);
    }
    v.push_back({"records in another order on every track", shuffled.build()});
  }
  {
    ImageBuilder backwards;
    backwards.name("GAME");
    // Each track keeps its number and its records; only the order of the calls is turned round.
    // Matching by track number must therefore find no difference.
    for (int t = 79; t >= 0; --t) backwards.track(t, regularTrack(t));
    v.push_back({"tracks laid out backwards in the file", backwards.build()});
  }
  // The image in front is another disk, so a run that ignores the image number would compare the
  // wrong one.
  v.push_back({"image 1 of a two-image file",
               testing::concat(
                   {ImageBuilder::planTracks().name("OTHER").build(), disk()}),
               1});
  {
    // T10 R1: no file's sector, as a save would change it.
    ImageBuilder saved = ImageBuilder::regularDisk(40).name("GAME");
    std::vector<Sector> track10 = regularTrack(10);
    // The test expects all 256 bytes of this sector to differ, which holds only while the regular
    // data have no 0x5A in it. Index 0 is R1, as the records start in sector order.
    track10[0].data.assign(256, 0x5A);
    saved.track(10, track10);
    Variant s{"a save in a sector no file uses", saved.build()};
    s.saveChanged = true;
    v.push_back(s);
  }
  {
    // Built just for its size: the field then claims 4096 bytes more than the file has, and the
    // image must still compare as the same disk.
    const Bytes plain = disk();
    v.push_back({"a size field larger than the file",
                 ImageBuilder::regularDisk(40)
                     .name("GAME")
                     .imageSize(static_cast<std::uint32_t>(plain.size() + 4096))
                     .build()});
  }
  v.push_back({"a table of 160 entries", withShortTable(disk())});
  return v;
}

// The disk with bytes of MUS03 and of PROG changed, as d88cut and d88put
// make such an edit; in `dir` as game.d88 and edited.d88.
Bytes makeEdit(const TempDir& dir) {
  // Cuts the disk into its files, edits two of them and has d88put build a new image from the
  // folder. The edit is ten bytes in MUS03 and one in PROG, which tests count on as 11. The ten
  // cut files are removed at the end, so a later look at the folder does not find stale ones.
  testing::writeFile(dir / "game.d88", disk());
  EXPECT_EQ(run(testing::d88cutPath(), dir, {"game.d88"}).exitStatus, 0);
  Bytes mus03 = testing::readFile(dir / "MUS03").value();
  Bytes prog = testing::readFile(dir / "PROG").value();
  for (std::size_t i = 10; i < 20; ++i) mus03[i] = 0xEE;
  // 5000 / 256 is 19, counted from 0. PROG starts at T1 R2, so 0 to 14 are R2 to R16 of track 1,
  // 15 is T2 R1 and 19 is T2 R5.
  prog[5000] ^= 0xFF;  // in the 20th sector of PROG: T2 R5
  testing::writeFile(dir / "MUS03", mus03);
  testing::writeFile(dir / "PROG", prog);
  const ProgramResult r = put(dir, {"game.d88", "edited.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  for (const char* name : {"PROG", "DRIVER", "MUS00", "MUS01", "MUS02", "MUS03",
                           "MUS04", "MUS05", "MUS06", "MUS07"}) {
    std::filesystem::remove(dir / name);
  }
  return testing::readFile(dir / "edited.d88").value();
}

// The lines of a patch but its comments.
std::string withoutComments(const std::string& patch) {
  // A patch's comment names the files it was made from, so two patches with equal sectors can
  // differ there. Leaving those lines out lets the rest be compared as text; rfind at position 0
  // is a test of the line's start.
  std::istringstream in(patch);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) != 0) out += line + "\n";
  }
  return out;
}

TEST(Sha256Test, DigestsOfEveryPaddingCase) {
  // Digests from an independent implementation, of the first n bytes of
  // 0, 1, ..., 255 repeated: the lengths around each block's padding edge.
  Bytes bytes;
  // Makes 1024 bytes, enough for the longest length in the table, 1000.
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  }
  // SHA-256 appends one byte and an 8-byte length and fills up to 64-byte blocks. 55 + 1 + 8 is
  // exactly 64, so 55 bytes still fit one block while 56 need a second; 119 and 120 are the same
  // edge one block later.
  const std::map<std::size_t, std::string> digests = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
      {56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
      {63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
      {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
      {65, "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
      {119, "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
      {120, "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
      {1000,
       "a8af099bf2e878609558dbf69d8f88f4a31040a8cf84b549a0cfa912f12ffc3f"},
  };
  for (const auto& [n, digest] : digests) {
    SCOPED_TRACE(n);
    EXPECT_EQ(hexDigest(sha256(std::span(bytes.data(), n))), digest);
  }
}

// Puts each variant against the plain disk and checks status, summary and then the kind of each
// line printed.
TEST(DiffTest, DumpsThatDifferOnlyAsDumpsAreTheSameDisk) {
  TempDir dir;
  testing::writeFile(dir / "game.d88", disk());
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.what);
    testing::writeFile(dir / "dump.d88", v.image);
    const ProgramResult r = diff(
        dir,
        {"--image-b", std::to_string(v.imageIndex), "game.d88", "dump.d88"});
    EXPECT_EQ(r.err, "");
    if (v.saveChanged) {
      // The save must be found and be the single difference. T10 lies outside the regions of the
      // plan, hence "no file" both in its line and in the summary.
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_NE(r.out.find("T10 C5 H0 R1 N1: 256 of 256 bytes differ, the "
                           "first at 0 (no file)\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("\n1 sector differs; no file of the ten changes\n"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.exitStatus, 0) << r.out;
      EXPECT_NE(r.out.find("\nthe sectors are the same\n"), std::string::npos)
          << r.out;
    }
    // Everything but the names, the save and the summary is a note.
    std::istringstream lines(r.out);
    // Sorts the report line by line, so an extra difference line fails the test even where the
    // summary is right.
    for (std::string line; std::getline(lines, line);) {
      const bool header =
          line.rfind("A: ", 0) == 0 || line.rfind("B: ", 0) == 0;
      const bool note = line.rfind("note: ", 0) == 0;
      const bool save =
          v.saveChanged && line.rfind("T10 C5 H0 R1 N1: ", 0) == 0;
      // The space in front matters: it matches "the sectors are the same" as well as "1 sector
      // differs", but no line that tells of differing bytes.
      const bool summary = line.find(" sector") != std::string::npos;
      EXPECT_TRUE(header || note || save || summary) << line;
    }
  }
}

// d88info's content digest says what d88diff says: one digest for every
// dump of the disk, another for the one with a save.
TEST(DiffTest, TheContentDigestIsOneForEveryDumpOfTheDisk) {
  TempDir dir;
  auto digestOf = [&](const Bytes& image, int index) {
    testing::writeFile(dir / "dump.d88", image);
    const ProgramResult r =
        run(testing::d88infoPath(), dir, {"--json", "--digest", "dump.d88"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::string key = "\"contentDigest\":\"";
    std::size_t at = 0;
    for (int i = 0; i <= index; ++i) {
      at = r.out.find(key, at);
      if (at == std::string::npos) return std::string("none");
      at += key.size();
    }
    return r.out.substr(at, 64);
  };
  const std::string original = digestOf(disk(), 0);
  EXPECT_EQ(original.size(), 64u);
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.what);
    const std::string digest = digestOf(v.image, v.imageIndex);
    if (v.saveChanged) {
      EXPECT_NE(digest, original);
    } else {
      EXPECT_EQ(digest, original);
    }
  }
}

TEST(DiffTest, DifferencesAreNamedWithTheirFiles) {
  TempDir dir;
  Bytes b = disk();
  // Literal offsets: the header (688 bytes), 16 records of 272 bytes a
  // track. T77 R3 (MUS03): two data bytes; T1 R5 (PROG): a CRC error mark;
  // T3 R16 (PROG) made 128 bytes long by its length field alone.
  const std::size_t mus03 = 688 + 77 * 4352 + 2 * 272;
  // R3 is record 2 of its track, and 16 bytes of record header precede the data, so these are data
  // bytes 5 and 9; the report must say 2 bytes, the first at 5. Flipping the bits changes a byte
  // whatever it held.
  b[mus03 + 16 + 5] ^= 0xFF;
  b[mus03 + 16 + 9] ^= 0xFF;
  // R5 is record 4, and byte 8 of its header holds the status. The data stay as they were, so the
  // difference is one of marks alone.
  b[688 + 1 * 4352 + 4 * 272 + 8] = 0xB0;
  testing::writeFile(dir / "a.d88", disk());
  testing::writeFile(dir / "b.d88", b);
  ProgramResult r = diff(dir, {"a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  // The mark on T1 R5 makes it one of the 2 differing sectors, yet PROG is not among the files
  // that change: its bytes are the same in both images.
  EXPECT_EQ(r.out,
            "A: a.d88, image 0\n"
            "B: b.d88, image 0\n"
            "T1 C0 H1 R5 N1: marks differ: none in A, data CRC error in B "
            "(PROG)\n"
            "T77 C38 H1 R3 N1: 2 of 256 bytes differ, the first at 5 (MUS03)\n"
            "2 sectors differ; the files that change: MUS03\n");

  // A record only in B, a second of an ID already there.
  ImageBuilder extra = ImageBuilder::regularDisk(40).name("GAME");
  // Track 40 is C20 H0 and already has an R3, so the added record is the second of that ID:
  // occurrence 2. It has no partner in A, which is why the expected entry lacks lengthA and
  // marksA. No region of the plan covers track 40, hence the null file.
  std::vector<Sector> track40 = regularTrack(40);
  track40.push_back(testing::sector(20, 0, 3, 1, Bytes(256, 1)));
  extra.track(40, track40);
  testing::writeFile(dir / "b.d88", extra.build());
  r = diff(dir, {"--json", "a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.out.find("{\"track\":40,\"c\":20,\"h\":0,\"r\":3,\"n\":1,"
                       "\"occurrence\":2,\"kind\":\"onlyInB\",\"file\":null,"
                       "\"lengthB\":256,\"marksB\":[]}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"sectorsDiffering\":1,\"filesChanging\":[]}"),
            std::string::npos)
      << r.out;

  // The picture of A outlines the differing sector.
  testing::writeFile(dir / "b.d88", b);
  r = diff(dir, {"--svg", "a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  std::size_t outlined = 0;
  // Counts the places where the word ends a quoted value. The sector that differs only in its mark
  // is outlined too, so two are expected.
  for (std::size_t at = r.out.find("changed\""); at != std::string::npos;
       at = r.out.find("changed\"", at + 1)) {
    ++outlined;
  }
  EXPECT_EQ(outlined, 2u) << "T1 R5 and T77 R3";
}

// The titles of the sectors a picture outlines as differing, in the
// picture's order.
std::vector<std::string> outlinedTitles(const std::string& svg) {
  std::vector<std::string> titles;
  for (std::size_t at = svg.find("<path"); at != std::string::npos;
       at = svg.find("<path", at + 1)) {
    const std::size_t end = svg.find("</path>", at);
    const std::string path = svg.substr(at, end - at);
    const std::size_t classAt = path.find("class=\"");
    if (classAt == std::string::npos) continue;
    const std::string classes =
        path.substr(classAt + 7, path.find('"', classAt + 7) - classAt - 7);
    if ((" " + classes + " ").find(" changed ") == std::string::npos) continue;
    const std::size_t title = path.find("<title>") + 7;
    titles.push_back(path.substr(title, path.find("</title>") - title));
  }
  return titles;
}

// Literal offsets of the regular disk: a 688-byte header, 16 records of
// 272 bytes (16 of header, 256 of data) a track, track t at 688 + 4352 t.
constexpr std::size_t kRecord = 272, kTrack = 16 * kRecord;
std::size_t recordAt(std::size_t trackBlock, std::size_t k) {
  return 688 + trackBlock * kTrack + k * kRecord;
}

TEST(DiffTest, SectorsAreMatchedWhereverBLaysThemOut) {
  // A, from the regular disk's bytes: T77 R3 taken out (no MUS03; the
  // track's other records count 15, tracks 78 and 79 and the size field 272
  // bytes less), and T2 R1 recorded with an ID CRC error.
  Bytes a = disk();
  a.erase(a.begin() + static_cast<std::ptrdiff_t>(recordAt(77, 2)),
          a.begin() + static_cast<std::ptrdiff_t>(recordAt(77, 3)));
  for (std::size_t k = 0; k < 15; ++k) a[recordAt(77, k) + 4] = 15;
  for (std::size_t t : {78u, 79u}) {
    setLe32(a, 0x20 + 4 * t, le32At(a, 0x20 + 4 * t) - 272);
  }
  setLe32(a, 0x1C, le32At(a, 0x1C) - 272);
  a[recordAt(2, 0) + 8] = 0xA0;
  ASSERT_EQ(a.size(), 348576u);

  // B, from the regular disk's bytes: tracks 1 and 2 swapped in the file,
  // track 77's records stored backwards, and then, at their new places,
  // marks on T1 R5, R6, R7 and T2 R1 and two data bytes of T77 R5.
  Bytes b = disk();
  ASSERT_EQ(b.size(), 348848u);
  auto at = [&b](std::size_t offset) {
    return b.begin() + static_cast<std::ptrdiff_t>(offset);
  };
  auto swapRecords = [&](std::size_t from, std::size_t to, std::size_t with) {
    std::swap_ranges(at(from), at(to), at(with));
  };
  swapRecords(recordAt(1, 0), recordAt(2, 0), recordAt(2, 0));
  setLe32(b, 0x20 + 4 * 1, static_cast<std::uint32_t>(recordAt(2, 0)));
  setLe32(b, 0x20 + 4 * 2, static_cast<std::uint32_t>(recordAt(1, 0)));
  for (std::size_t k = 0; k < 8; ++k) {
    swapRecords(recordAt(77, k), recordAt(77, k + 1), recordAt(77, 15 - k));
  }
  b[recordAt(2, 4) + 8] = 0xB0;          // T1 R5: data CRC error
  b[recordAt(2, 5) + 6] = 0x40;          // T1 R6: single density
  b[recordAt(2, 6) + 7] = 0x10;          // T1 R7: deleted data
  b[recordAt(1, 0) + 8] = 0xF0;          // T2 R1: no data mark
  b[recordAt(77, 11) + 16 + 7] ^= 0xFF;  // T77 R5, 12th record backwards
  b[recordAt(77, 11) + 16 + 9] ^= 0xFF;

  TempDir dir;
  testing::writeFile(dir / "a.d88", a);
  testing::writeFile(dir / "b.d88", b);
  ProgramResult r = diff(dir, {"a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "A: a.d88, image 0\n"
            "B: b.d88, image 0\n"
            "note: the size fields differ: 348576 in A, 348848 in B\n"
            "note: the files differ in size: 348576 bytes A, 348848 bytes B\n"
            "note: 1 track holds its records in another order\n"
            "note: 4 tracks lie elsewhere in the file\n"
            "T1 C0 H1 R5 N1: marks differ: none in A, data CRC error in B "
            "(PROG)\n"
            "T1 C0 H1 R6 N1: marks differ: none in A, single density in B "
            "(PROG)\n"
            "T1 C0 H1 R7 N1: marks differ: none in A, deleted data in B "
            "(PROG)\n"
            "T2 C1 H0 R1 N1: marks differ: ID CRC error in A, no data mark in "
            "B (PROG)\n"
            "T77 C38 H1 R5 N1: 2 of 256 bytes differ, the first at 7 (MUS05)\n"
            "T77 C38 H1 R3 N1: only in B (MUS03)\n"
            "6 sectors differ; the files that change: MUS03, MUS05\n");

  r = diff(dir, {"--json", "a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(
      r.out,
      "{\"a\":{\"path\":\"a.d88\",\"pathBytes\":\"612e643838\",\"image\":0},"
      "\"b\":{\"path\":\"b.d88\",\"pathBytes\":\"622e643838\",\"image\":0},"
      "\"notes\":[\"the size fields differ: 348576 in A, 348848 in B\","
      "\"the files differ in size: 348576 bytes A, 348848 bytes B\","
      "\"1 track holds its records in another order\","
      "\"4 tracks lie elsewhere in the file\"],\"differences\":[\n"
      "{\"track\":1,\"c\":0,\"h\":1,\"r\":5,\"n\":1,\"occurrence\":1,"
      "\"kind\":\"marks\",\"file\":\"PROG\",\"lengthA\":256,\"marksA\":[],"
      "\"lengthB\":256,\"marksB\":[\"data CRC error\"]},\n"
      "{\"track\":1,\"c\":0,\"h\":1,\"r\":6,\"n\":1,\"occurrence\":1,"
      "\"kind\":\"marks\",\"file\":\"PROG\",\"lengthA\":256,\"marksA\":[],"
      "\"lengthB\":256,\"marksB\":[\"single density\"]},\n"
      "{\"track\":1,\"c\":0,\"h\":1,\"r\":7,\"n\":1,\"occurrence\":1,"
      "\"kind\":\"marks\",\"file\":\"PROG\",\"lengthA\":256,\"marksA\":[],"
      "\"lengthB\":256,\"marksB\":[\"deleted data\"]},\n"
      "{\"track\":2,\"c\":1,\"h\":0,\"r\":1,\"n\":1,\"occurrence\":1,"
      "\"kind\":\"marks\",\"file\":\"PROG\",\"lengthA\":256,"
      "\"marksA\":[\"ID CRC error\"],\"lengthB\":256,"
      "\"marksB\":[\"no data mark\"]},\n"
      "{\"track\":77,\"c\":38,\"h\":1,\"r\":5,\"n\":1,\"occurrence\":1,"
      "\"kind\":\"data\",\"file\":\"MUS05\",\"lengthA\":256,\"marksA\":[],"
      "\"lengthB\":256,\"marksB\":[],\"bytes\":2,\"firstOffset\":7},\n"
      "{\"track\":77,\"c\":38,\"h\":1,\"r\":3,\"n\":1,\"occurrence\":1,"
      "\"kind\":\"onlyInB\",\"file\":\"MUS03\",\"lengthB\":256,"
      "\"marksB\":[]}],\"notListed\":0,\"sectorsDiffering\":6,"
      "\"filesChanging\":[\"MUS03\",\"MUS05\"]}\n");

  // A's picture outlines A's sectors that differ, and no others: not the
  // records that lie where B holds them.
  r = diff(dir, {"--svg", "a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(outlinedTitles(r.out),
            (std::vector<std::string>{
                "T1 C0 H1 R5 N1, 256 bytes, PROG",
                "T1 C0 H1 R6 N1, 256 bytes, PROG",
                "T1 C0 H1 R7 N1, 256 bytes, PROG",
                "T2 C1 H0 R1 N1, 256 bytes, PROG; ID CRC error",
                "T77 C38 H1 R5 N1, 256 bytes, MUS05",
            }));

  // The other way round, the record only in A is outlined in B's picture.
  r = diff(dir, {"--svg", "b.d88", "a.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(outlinedTitles(r.out),
            (std::vector<std::string>{
                "T1 C0 H1 R5 N1, 256 bytes, PROG; data CRC error",
                "T1 C0 H1 R6 N1, 256 bytes, PROG; single density",
                "T1 C0 H1 R7 N1, 256 bytes, PROG; deleted data",
                "T2 C1 H0 R1 N1, 256 bytes, PROG; no data mark",
                "T77 C38 H1 R5 N1, 256 bytes, MUS05",
                "T77 C38 H1 R3 N1, 256 bytes, MUS03",
            }));
}

TEST(PatchTest, SectorsThatDifferOnlyInMarksMakeAPatchOfNoSector) {
  TempDir dir;
  const Bytes a = disk();
  Bytes b = a;
  b[688 + 1 * 4352 + 4 * 272 + 8] = 0xB0;   // T1 R5 (PROG): data CRC error
  b[688 + 77 * 4352 + 2 * 272 + 7] = 0x10;  // T77 R3 (MUS03): deleted data
  testing::writeFile(dir / "a.d88", a);
  testing::writeFile(dir / "b.d88", b);
  const ProgramResult r = diff(dir, {"--patch", "a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "d88diff: note: T1 C0 H1 R5 N1: marks differ: none in A, data CRC "
            "error in B (PROG): marks are not part of a patch\n"
            "d88diff: note: T77 C38 H1 R3 N1: marks differ: none in A, deleted "
            "data in B (MUS03): marks are not part of a patch\n");
  EXPECT_EQ(r.out,
            "d88patch 1\n"
            "# made by d88diff " D88CUT_VERSION
            " from a.d88 (image 0) to b.d88 (image 0)\n"
            "# not in the patch: T1 C0 H1 R5 N1: marks differ: none in A, "
            "data CRC error in B (PROG)\n"
            "# not in the patch: T77 C38 H1 R3 N1: marks differ: none in A, "
            "deleted data in B (MUS03)\n"
            "end 0\n");
}

TEST(DiffTest, TroubleIsStatusTwo) {
  TempDir dir;
  testing::writeFile(dir / "a.d88", disk());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"a.d88"},
       "d88diff: two images to compare, A and B (see d88diff --help)\n"},
      {{"--json", "--svg", "a.d88", "a.d88"},
       "d88diff: --json, --svg, --patch and -q exclude each other (see "
       "d88diff --help)\n"},
      {{"-q", "--patch", "a.d88", "a.d88"},
       "d88diff: --json, --svg, --patch and -q exclude each other (see "
       "d88diff --help)\n"},
      {{"-", "-", "a.d88"},
       "d88diff: two images to compare, A and B (see d88diff --help)\n"},
      {{"-", "-"},
       "d88diff: only one of A and B can be the standard input (see d88diff "
       "--help)\n"},
      {{"--image-a", "64", "a.d88", "a.d88"},
       "d88diff: --image-a takes an image number from 0 to 63 (see d88diff "
       "--help)\n"},
      {{"a.d88", "missing.d88"},
       "d88diff: cannot open missing.d88: No such file or directory\n"},
      {{"--image-b", "1", "a.d88", "a.d88"},
       "d88diff: a.d88 has no image 1 (it has 1)\n"},
      {{"-x", "a.d88", "a.d88"},
       "d88diff: unknown option '-x' (see d88diff --help)\n"},
      {{"-\x1b[2J", "a.d88", "a.d88"},
       "d88diff: unknown option '-\\x1b[2J' (see d88diff --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const ProgramResult r = diff(dir, c.args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    testing::expectErrors(r.err, c.err);
  }
  // After "--", a name that looks like an option is an image.
  testing::writeFile(dir / "-x.d88", disk());
  const ProgramResult named = diff(dir, {"--", "-x.d88", "a.d88"});
  EXPECT_EQ(named.exitStatus, 0) << named.err;
}

// Makes a patch from one dump and applies it to each variant, then checks the bytes, the disk as
// d88diff sees it, the files d88cut gets from it, and a second application. A dump that holds
// other data comes last and must be refused.
TEST(PatchTest, AnEditSharedAsAPatchFitsEveryDump) {
  TempDir dir;
  const Bytes edited = makeEdit(dir);
  const Bytes original = disk();
  const ProgramResult made = diff(dir, {"--patch", "game.d88", "edited.d88"});
  // Status 1 is success here: the disks differ and the patch was made. The assertion stops the
  // test, as the rest makes no sense without the patch.
  ASSERT_EQ(made.exitStatus, 1) << made.err;
  EXPECT_EQ(made.err, "");
  testing::writeFile(dir / "edit.d88patch",
                     Bytes(made.out.begin(), made.out.end()));
  EXPECT_EQ(made.out.rfind("d88patch 1\n", 0), 0u);
  // The numbers are track, C, H, R, N, occurrence and length: MUS03 is the single sector T77 R3,
  // on cylinder 38, head 1.
  EXPECT_NE(made.out.find("\nsector 77 38 1 3 1 1 256\n"), std::string::npos);
  EXPECT_NE(made.out.find("\nsector 2 1 0 5 1 1 256\n"), std::string::npos);
  EXPECT_NE(made.out.find("\nend 2\n"), std::string::npos);
  const std::size_t changed = differingBytes(original, edited);
  // Ten bytes of MUS03 and one of PROG. The loop below uses the count as the exact size of the
  // change, so it must be right first.
  ASSERT_EQ(changed, 11u);

  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.what);
    testing::writeFile(dir / "dump.d88", v.image);
    // Without this, a run that wrote nothing could pass with the file of the round before.
    std::filesystem::remove(dir / "new.d88");
    const ProgramResult r =
        put(dir, {"--patch", "edit.d88patch", "--image",
                  std::to_string(v.imageIndex), "dump.d88", "new.d88"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    if (v.imageIndex == 0) {
      EXPECT_EQ(r.out,
                "putting ... PROG: 1 of 1 sector changed\n"
                "putting ... MUS03: 1 of 1 sector changed\n");
    }
    // Measured against the dump itself, not the plain disk: the dump's own name, layout and record
    // order must come through untouched.
    const Bytes patched = testing::readFile(dir / "new.d88").value();
    EXPECT_EQ(differingBytes(v.image, patched), changed)
        << "exactly the bytes of the touched sectors' data";
    // And the disk in it is the edited one, sector by sector.
    const ProgramResult same = diff(
        dir,
        {"--image-a", std::to_string(v.imageIndex), "new.d88", "edited.d88"});
    // The patch leaves T10 R1 alone, so the dump with the save still differs from the edited disk
    // in that sector.
    EXPECT_EQ(same.exitStatus, v.saveChanged ? 1 : 0) << same.out;
    if (v.imageIndex == 0) {
      // d88cut is run without an image number, so the check is made for dumps whose disk is image
      // 0.
      ASSERT_EQ(run(testing::d88cutPath(), dir, {"new.d88"}).exitStatus, 0);
      EXPECT_EQ(testing::readFile(dir / "MUS03").value()[10], 0xEE);
      EXPECT_EQ(testing::readFile(dir / "PROG").value()[5000],
                testing::regularDiskOutputs().at("PROG")[5000] ^ 0xFF);
    }
    // Applied again: patched already, and said so.
    const ProgramResult again =
        put(dir, {"--patch", "edit.d88patch", "--image",
                  std::to_string(v.imageIndex), "new.d88", "again.d88"});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    if (v.imageIndex == 0) {
      EXPECT_EQ(again.out,
                "putting ... PROG: no sector changed (patched already)\n"
                "putting ... MUS03: no sector changed (patched already)\n");
    }
    // The output is still written when there was nothing to change, and equals its input byte for
    // byte.
    EXPECT_EQ(testing::readFile(dir / "again.d88"), patched);
  }

  // A dump whose MUS03 sector holds something else is refused, whole.
  Bytes other = original;
  // Byte 200 lies outside the ten edited bytes, but the hash covers the whole sector, so the patch
  // no longer fits.
  other[688 + 77 * 4352 + 2 * 272 + 16 + 200] ^= 1;
  testing::writeFile(dir / "dump.d88", other);
  testing::writeFile(dir / "new.d88", {'o', 'l', 'd'});
  // The PROG sector would still fit, yet a single misfit must stop everything: no output, no file
  // left over, and the old new.d88 as it was.
  const std::vector<std::string> before = dir.entries();
  const ProgramResult r =
      put(dir, {"--patch", "edit.d88patch", "dump.d88", "new.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "d88put: T77 C38 H1 R3 N1 differs from both the data the patch "
            "replaces and the data it brings\n"
            "d88put: nothing was written: the patch does not fit dump.d88\n");
  EXPECT_EQ(dir.entries(), before);
  EXPECT_EQ(testing::readFile(dir / "new.d88"), (Bytes{'o', 'l', 'd'}));
}

// Two differences that a patch has no way to express must both be named, with status 2 and an
// empty standard output.
TEST(PatchTest, APatchCarriesDataOnly) {
  TempDir dir;
  testing::writeFile(dir / "a.d88", disk());
  ImageBuilder shorter = ImageBuilder::regularDisk(40).name("GAME");
  std::vector<Sector> track9 = regularTrack(9);
  // Record 3 is R4, whose data shrink to 128 bytes while its ID still says N = 1; the last record
  // is R16, which B then lacks. Track 9 is C4 H1 and belongs to no file.
  track9[3].data.resize(128);
  track9.pop_back();
  shorter.track(9, track9);
  testing::writeFile(dir / "b.d88", shorter.build());
  const ProgramResult r = diff(dir, {"--patch", "a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "d88diff: cannot make a patch: a patch carries sectors' data only, "
            "and 2 sectors are added, removed or of another length:\n"
            "  T9 C4 H1 R4 N1: data lengths differ: 256 in A, 128 in B (no "
            "file)\n"
            "  T9 C4 H1 R16 N1: only in A (no file)\n");
}

// A whole-file IPS patch from `from` to `to` (same size): one record per
// run of differing bytes.
Bytes ipsPatch(const Bytes& from, const Bytes& to) {
  // IPS is the word PATCH, then records, then EOF.
  Bytes patch = {'P', 'A', 'T', 'C', 'H'};
  for (std::size_t i = 0; i < to.size();) {
    if (from[i] == to[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < to.size() && from[end] != to[end]) ++end;
    // The record has two bytes for the size and three for the offset, so a run may have at most
    // 65535 bytes and start below 16 MiB. The test disk, 688 + 80 * 4352 = 348,848 bytes, stays
    // well inside.
    const std::size_t size = end - i;
    // Offset and size are stored high byte first, unlike the little-endian numbers of the disk
    // image.
    patch.insert(
        patch.end(),
        {static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
         static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(size >> 8),
         static_cast<std::uint8_t>(size)});
    patch.insert(patch.end(), to.begin() + static_cast<std::ptrdiff_t>(i),
                 to.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  patch.insert(patch.end(), {'E', 'O', 'F'});
  return patch;
}

// Writes seven bits a byte, lowest first, with 0x80 marking the last byte. Taking 1 off after each
// earlier byte gives a number a single form: 128 leaves low bits 0 and value 1, writes 00, drops
// to 0 and ends with 80. 127 still fits in one byte, FF.
void appendBpsNumber(Bytes& out, std::uint64_t value) {
  for (;;) {
    const std::uint8_t low = value & 0x7F;
    value >>= 7;
    if (value == 0) {
      out.push_back(0x80 | low);
      return;
    }
    out.push_back(low);
    --value;
  }
}

// A BPS patch from `from` to `to` (same size): SourceRead over what is the
// same, TargetRead over what differs.
Bytes bpsPatch(const Bytes& from, const Bytes& to) {
  Bytes patch = {'B', 'P', 'S', '1'};
  appendBpsNumber(patch, from.size());
  appendBpsNumber(patch, to.size());
  // The length of the metadata, of which there is none.
  appendBpsNumber(patch, 0);
  for (std::size_t i = 0; i < to.size();) {
    // Fixes the kind of the whole run: the loop below extends it as long as the comparison gives
    // the same answer, so runs of equal and of differing bytes take turns.
    const bool same = from[i] == to[i];
    std::size_t end = i;
    while (end < to.size() && (from[end] == to[end]) == same) ++end;
    // An action holds its length less 1 above two bits of kind, 0 for SourceRead and 1 for
    // TargetRead: four equal bytes give 3 << 2 = 12. SourceRead needs no bytes of its own, as they
    // come from the same place in the source.
    appendBpsNumber(patch, ((end - i - 1) << 2) | (same ? 0 : 1));
    if (!same) {
      patch.insert(patch.end(), to.begin() + static_cast<std::ptrdiff_t>(i),
                   to.begin() + static_cast<std::ptrdiff_t>(end));
    }
    i = end;
  }
  for (const std::uint32_t crc : {crc32(from), crc32(to)}) {
    for (int k = 0; k < 4; ++k)
      patch.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  }
  // The patch's own checksum covers all bytes before it, the other two checksums included, so it
  // has to be taken after they were added.
  const std::uint32_t own = crc32(patch);
  for (int k = 0; k < 4; ++k)
    patch.push_back(static_cast<std::uint8_t>(own >> (8 * k)));
  return patch;
}

// Whichever form the edit arrives in, the sector patch made from it must be the same apart from
// the comment. After that come the refusals.
TEST(PatchTest, IpsAndBpsPatchesBecomeSectorPatches) {
  TempDir dir;
  const Bytes edited = makeEdit(dir);
  const Bytes original = disk();
  const std::string direct =
      withoutComments(diff(dir, {"--patch", "game.d88", "edited.d88"}).out);
  testing::writeFile(dir / "fix.ips", ipsPatch(original, edited));
  const Bytes bps = bpsPatch(original, edited);
  testing::writeFile(dir / "fix.bps", bps);
  for (const char* patch : {"fix.ips", "fix.bps"}) {
    SCOPED_TRACE(patch);
    const ProgramResult r = diff(dir, {"--patch", "game.d88", patch});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(withoutComments(r.out), direct);
  }

  // A BPS made against another dump, or damaged, is refused.
  testing::writeFile(dir / "dump.d88",
                     ImageBuilder::regularDisk(40).name("COPY").build());
  // This dump differs from game.d88 in its name alone. Its sectors would do, but a BPS patch
  // checks the CRC-32 of the whole file, so it is refused.
  ProgramResult r = diff(dir, {"--patch", "dump.d88", "fix.bps"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "d88diff: fix.bps: the BPS patch was made against another file "
            "(its size or CRC-32 is not this image's)\n");
  Bytes damaged = bps;
  // One flipped bit in the middle is enough: the patch's own checksum must be what reports it.
  damaged[damaged.size() / 2] ^= 1;
  testing::writeFile(dir / "damaged.bps", damaged);
  r = diff(dir, {"--patch", "game.d88", "damaged.bps"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.err,
            "d88diff: damaged.bps: the BPS patch is damaged (its own CRC-32 "
            "does not match)\n");
  Bytes cut = ipsPatch(original, edited);
  cut.resize(cut.size() - 3);  // no EOF
  testing::writeFile(dir / "cut.ips", cut);
  r = diff(dir, {"--patch", "game.d88", "cut.ips"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.err,
            "d88diff: cut.ips: the IPS patch is cut short (no \"EOF\")\n");
}

TEST(PatchTest, BpsActionsOfEveryKind) {
  // SourceCopy forwards and backwards, and a TargetCopy that reads what it
  // writes, by hand: "abcdef" becomes "fedXXXX" as SourceCopy of 'f' (the
  // offset +5), of 'e' and of 'd' (-2 each, from one past the last byte
  // copied), TargetRead of 'X', and TargetCopy of 3 bytes from offset 3.
  const Bytes source = {'a', 'b', 'c', 'd', 'e', 'f'};
  const Bytes target = {'f', 'e', 'd', 'X', 'X', 'X', 'X'};
  // Assembled by hand because bpsPatch writes just the two Read actions. The three numbers that
  // follow are the source size, the target size and the metadata length.
  Bytes patch = {'B', 'P', 'S', '1'};
  appendBpsNumber(patch, 6);
  appendBpsNumber(patch, 7);
  appendBpsNumber(patch, 0);
  appendBpsNumber(patch, (0 << 2) | 2);  // SourceCopy 1 byte
  // A copy offset keeps its sign in the lowest bit, so +5 is 5 << 1 = 10 and -2 is (2 << 1) | 1 =
  // 5.
  appendBpsNumber(patch, 5 << 1);        // +5: 'f'
  appendBpsNumber(patch, (0 << 2) | 2);  // SourceCopy 1 byte
  appendBpsNumber(patch, (2 << 1) | 1);  // -2 (from 6): 'e'
  appendBpsNumber(patch, (0 << 2) | 2);
  appendBpsNumber(patch, (2 << 1) | 1);  // -2 (from 5): 'd'
  appendBpsNumber(patch, (0 << 2) | 1);  // TargetRead 1 byte
  patch.push_back('X');
  // Four bytes are written by now, so from offset 3 just one 'X' exists at first; the second and
  // third are read after this very copy has written them. A block copy of all three at once would
  // not do.
  appendBpsNumber(patch, (2 << 2) | 3);  // TargetCopy 3 bytes
  appendBpsNumber(patch, 3 << 1);        // from target offset 3
  for (const std::uint32_t crc : {crc32(source), crc32(target)}) {
    for (int k = 0; k < 4; ++k)
      patch.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  }
  const std::uint32_t own = crc32(patch);
  for (int k = 0; k < 4; ++k)
    patch.push_back(static_cast<std::uint8_t>(own >> (8 * k)));
  // Called directly, not through d88diff, since these few bytes are no disk image.
  const PatchedFile result = applyBps(source, patch);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.bytes, target);
}

// Damages a good patch in one way at a time, and checks that d88put names the fault and the line
// and leaves the folder as it was.
TEST(PatchTest, BadPatchesAreRefusedAndNothingIsWritten) {
  TempDir dir;
  testing::writeFile(dir / "game.d88", disk());
  const Bytes edited = makeEdit(dir);
  const std::string good = diff(dir, {"--patch", "game.d88", "edited.d88"}).out;
  ASSERT_NE(good.find("\nend 2\n"), std::string::npos);
  // Gives a copy of the good patch with the first match replaced. The expectation guards the cases
  // themselves: a text that no longer occurs in the patch would test nothing.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // The 6 skips the newline, the word and the space, so this is the first digit of the first
  // sector's data.
  const std::size_t firstData = good.find("\ndata ") + 6;
  std::string badData = good;
  // Swapped for another valid digit, so the line still reads as data and only the hash can tell.
  badData[firstData] = badData[firstData] == '0' ? '1' : '0';
  // Finds the newline in front of the second sector line. Counting the newlines up to and
  // including it and adding 1 gives that line's number, whatever the length of the data before.
  const std::size_t secondSector =
      good.find("\nsector ", good.find("\nsector ") + 1);
  struct Case {
    const char* what;
    std::string patch;
    std::string err;
  } cases[] = {
      {"an empty file", "", "d88put: edit.d88patch: the patch is empty\n"},
      {"another format", "PATCH\x00\x01",
       "d88put: edit.d88patch: not a sector patch (its first line is not "
       "\"d88patch 1\")\n"},
      {"another version", replaced("d88patch 1", "d88patch 2"),
       "d88put: edit.d88patch: line 1: a sector patch of version 2, which "
       "this version does not read (it reads version 1)\n"},
      {"cut short", good.substr(0, good.size() - 6),
       "d88put: edit.d88patch: the patch is cut short (it has no end line)\n"},
      {"cut inside a sector's data", good.substr(0, firstData + 20) + "\n",
       "d88put: edit.d88patch: the patch is cut short (it has no end line)\n"},
      {"data that do not match its hash", badData,
       "d88put: edit.d88patch: line 3: the data of T2 C1 H0 R5 N1 do not "
       "match the patch's new SHA-256 of them\n"},
      {"a track out of range", replaced("sector 2 1 0 5", "sector 164 1 0 5"),
       "d88put: edit.d88patch: line 3: the track must be a number from 0 to "
       "163\n"},
      {"an ID byte out of range",
       replaced("sector 2 1 0 5", "sector 2 256 0 5"),
       "d88put: edit.d88patch: line 3: C, H, R and N must be numbers from 0 "
       "to 255\n"},
      {"one sector named twice",
       replaced("sector 77 38 1 3 1 1 256", "sector 2 1 0 5 1 1 256"),
       "d88put: edit.d88patch: line " +
           std::to_string(std::count(good.begin(),
                                     good.begin() + static_cast<std::ptrdiff_t>(
                                                        secondSector + 1),
                                     '\n') +
                          1) +
           ": T2 C1 H0 R5 N1 is named twice\n"},
      {"an end that counts other sectors", replaced("\nend 2\n", "\nend 3\n"),
       "d88put: edit.d88patch: line " +
           std::to_string(std::count(good.begin(), good.end(), '\n')) +
           ": the end line must count the patch's 2 sectors\n"},
      {"more after the end", good + "sector 1 0 1 2 1 1 0\n",
       "d88put: edit.d88patch: line " +
           std::to_string(std::count(good.begin(), good.end(), '\n') + 1) +
           ": there is more after the end line\n"},
      {"no sector at all", "d88patch 1\nend 0\n",
       "d88put: edit.d88patch: the patch changes no sector\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::writeFile(dir / "edit.d88patch",
                       Bytes(c.patch.begin(), c.patch.end()));
    // Taken after the patch is written, so the comparison below would show a new.d88 or a leftover
    // temporary file.
    const std::vector<std::string> before = dir.entries();
    const ProgramResult r =
        put(dir, {"--patch", "edit.d88patch", "game.d88", "new.d88"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.entries(), before) << "nothing written";
  }
  (void)edited;
}

// The lines of the manual page between two markers, as the roff source
// has them, with its escapes for "-" and "\" undone.
std::string manualText(const std::string& from, const std::string& to,
                       bool skipMacros) {
  std::ifstream in(std::string(D88CUT_SOURCE_DIR) + "/man/d88patch.5");
  std::string text, line;
  bool inside = false;
  while (std::getline(in, line)) {
    // Markers must match a whole line and are not part of the result. `to` is looked for only once
    // `from` was seen. If `from` does not occur, the result is empty.
    if (line == from) {
      inside = true;
      continue;
    }
    if (inside && line == to) break;
    if (!inside || (skipMacros && (line == ".EX" || line == ".EE"))) continue;
    // This goes before the other escape on purpose: undoing "\e" first could put a new backslash
    // in front of a "-" and have it taken for an escape.
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) {
      line.replace(at, 2, "-");
    }
    for (std::size_t at; (at = line.find("\\e")) != std::string::npos;) {
      line.replace(at, 2, "\\");
    }
    text += line + "\n";
  }
  return text;
}

// Holds the manual page to the program: its script must produce the same file as d88put for each
// dump, and its example patch must apply.
TEST(PatchTest, TheManualPagesScriptAndExampleAreRight) {
  if (::access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "no /usr/bin/python3 to run the manual page's script";
  }
  TempDir dir;
  const Bytes edited = makeEdit(dir);
  const std::string patch =
      diff(dir, {"--patch", "game.d88", "edited.d88"}).out;
  testing::writeFile(dir / "edit.d88patch", Bytes(patch.begin(), patch.end()));
  const std::string script =
      manualText(".\\\" script begins", ".\\\" script ends", true);
  ASSERT_NE(script.find("import hashlib"), std::string::npos);
  testing::writeFile(dir / "apply.py", Bytes(script.begin(), script.end()));
  testing::RunOptions options;
  options.useLauncher = false;
  for (const Variant& v : variants()) {
    if (v.imageIndex != 0) continue;  // the script reads image 0
    SCOPED_TRACE(v.what);
    testing::writeFile(dir / "dump.d88", v.image);
    const ProgramResult byScript =
        testing::runProgram({"/usr/bin/python3", "apply.py", "edit.d88patch",
                             "dump.d88", "script.d88"},
                            dir.path(), options);
    ASSERT_EQ(byScript.exitStatus, 0) << byScript.err;
    // Removed so that the comparison cannot pass with the file of an earlier round.
    std::filesystem::remove(dir / "put.d88");
    ASSERT_EQ(put(dir, {"--patch", "edit.d88patch", "dump.d88", "put.d88"})
                  .exitStatus,
              0);
    EXPECT_EQ(testing::readFile(dir / "script.d88"),
              testing::readFile(dir / "put.d88"));
  }
  (void)edited;

  // The page's example clears MUS03 of the sample disk.
  const std::string example =
      manualText(".SH EXAMPLE", ".SH A SCRIPT THAT APPLIES ONE", false);
  // Macros were kept this time because the .EE line marks where the example ends; the patch is the
  // text from its first line up to there.
  const std::string body =
      example.substr(example.find("d88patch 1\n"),
                     example.find(".EE") - example.find("d88patch 1\n"));
  testing::writeFile(dir / "example.d88patch", Bytes(body.begin(), body.end()));
  ASSERT_EQ(testing::runProgram({D88CUT_MAKE_SAMPLE_EXE, "sample.d88"},
                                dir.path(), options)
                .exitStatus,
            0);
  const ProgramResult r =
      put(dir, {"--patch", "example.d88patch", "sample.d88", "cleared.d88"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_EQ(run(testing::d88cutPath(), dir, {"cleared.d88"}).exitStatus, 0);
  // MUS03 is one sector, so cleared means 256 zero bytes.
  EXPECT_EQ(testing::readFile(dir / "MUS03"), Bytes(256, 0));
}

// Where A holds a file system, each differing sector is named by the
// disk's own file beside d88cut's, and so are the report's last line, the
// JSON and a patch's comment. TWO.BIN is clusters 3 and 4: the disk's
// sectors 12 and 13, track 1 R5 and R6.
TEST(DiffTest, TheDisksOwnFilesAreNamed) {
  TempDir dir;
  const testing::Raw before = testing::smallDisk();
  testing::Raw after = before;
  after[testing::cluster(4) + 10] ^= 0x55;
  testing::writeFile(dir / "a.d88", testing::fatImage(before));
  testing::writeFile(dir / "b.d88", testing::fatImage(after));

  const ProgramResult text = diff(dir, {"a.d88", "b.d88"});
  EXPECT_EQ(text.exitStatus, 1) << text.err;
  EXPECT_NE(text.out.find("T1 C0 H1 R6 N3: 1 of 1024 bytes differ, the first "
                          "at 10 (no file, disk file TWO.BIN)\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("1 sector differs; no file of the ten changes; the "
                          "disk's files that change: TWO.BIN\n"),
            std::string::npos)
      << text.out;

  const ProgramResult json = diff(dir, {"--json", "a.d88", "b.d88"});
  EXPECT_NE(json.out.find("\"file\":null,\"diskFile\":\"TWO.BIN\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(",\"diskFilesChanging\":[\"TWO.BIN\"]}"),
            std::string::npos)
      << json.out;

  const ProgramResult patch = diff(dir, {"--patch", "a.d88", "b.d88"});
  EXPECT_NE(patch.out.find("\n# the disk's files that change: TWO.BIN\n"),
            std::string::npos)
      << patch.out;

  // Disks without one read as they did: no member, no words.
  testing::writeFile(dir / "c.d88", ImageBuilder::regularDisk(40).build());
  const ProgramResult plain = diff(dir, {"--json", "c.d88", "c.d88"});
  EXPECT_EQ(plain.out.find("disk"), std::string::npos) << plain.out;
}

// A disk file's name is the disk's bytes: its control bytes are shown
// escaped wherever the name is text (a line, the last line, a patch's
// comment), so that no name clears the terminal or passes for a line of
// its own; the JSON carries the name itself.
TEST(DiffTest, TheDisksOwnFileNamesAreShownSafely) {
  TempDir dir;
  testing::Raw before = testing::smallDisk();
  // HELLO.TXT renamed "HE", ESC "[2J", a line feed, "X" (8 bytes), "TXT".
  testing::putText(before, testing::kRoot, "HE\x1B[2J\nXTXT");
  testing::Raw after = before;
  after[testing::cluster(2)] ^= 0x55;
  testing::writeFile(dir / "a.d88", testing::fatImage(before));
  testing::writeFile(dir / "b.d88", testing::fatImage(after));
  const std::string shown = "HE\\x1b[2J\\x0aX.TXT";

  const ProgramResult text = diff(dir, {"a.d88", "b.d88"});
  EXPECT_EQ(text.exitStatus, 1) << text.err;
  EXPECT_NE(text.out.find("(no file, disk file " + shown + ")\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("the disk's files that change: " + shown + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find('\x1B'), std::string::npos) << text.out;

  const ProgramResult patch = diff(dir, {"--patch", "a.d88", "b.d88"});
  EXPECT_NE(patch.out.find("\n# the disk's files that change: " + shown + "\n"),
            std::string::npos)
      << patch.out;

  const ProgramResult json = diff(dir, {"--json", "a.d88", "b.d88"});
  EXPECT_NE(json.out.find("\"diskFile\":\"HE\\u001b[2J\\u000aX.TXT\""),
            std::string::npos)
      << json.out;
}

}  // namespace
}  // namespace d88
