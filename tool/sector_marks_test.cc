// What the disk says about each sector, as both programs report it: the
// text and JSON of d88info, and d88cut's warnings, on images built with
// every mark the format knows.
#include "tool/sector_marks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/run_program.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::ProgramResult;
using testing::regularTrack;
using testing::Sector;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Takes each mark alone, then four at once, through markWords and markPhrase. The last case also
// fixes the order (status, deleted mark, density, length) and the two separators, ", " and " and
// ".
TEST(SectorMarksTest, WordsForEachMark) {
  struct Case {
    const char* what;
    std::uint8_t density, deleted, status;
    std::int32_t length;
    std::string words, phrase;
    // What recordedWithError returns. It is true for "deleted data read" as well, since any status
    // other than normal counts there; density and length do not.
    bool error;
  } cases[] = {
      {"none", 0, 0, 0, 256, "", "", false},
      {"deleted data read", 0, 0, 0x10, 256, "deleted data read",
       "deleted data read", true},
      {"ID CRC error", 0, 0, 0xA0, 256, "ID CRC error", "an ID CRC error",
       true},
      {"data CRC error", 0, 0, 0xB0, 256, "data CRC error", "a data CRC error",
       true},
      {"no address mark", 0, 0, 0xE0, 256, "no address mark", "no address mark",
       true},
      {"no data mark", 0, 0, 0xF0, 256, "no data mark", "no data mark", true},
      {"another status", 0, 0, 0x55, 256, "status 0x55", "status 0x55", true},
      {"deleted mark", 0, 0x10, 0, 256, "deleted data", "deleted data", true},
      {"single density", 0x40, 0, 0, 256, "single density", "single density",
       false},
      {"another density", 0x22, 0, 0, 256, "density 0x22", "density 0x22",
       false},
      {"short data", 0, 0, 0, 128, "data length 128", "a data length of 128",
       false},
      {"several", 0x40, 0x10, 0xB0, 300,
       "data CRC error, deleted data, single density, data length 300",
       "a data CRC error and deleted data and single density and a data "
       "length of 300",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SectorHeader h;
    // Size code 1 means 128 << 1 = 256 bytes, so the cases with length 256 carry no length mark.
    h.id = {0, 0, 1, 1};
    h.density = c.density;
    h.deleted = c.deleted;
    h.status = c.status;
    h.dataLength = c.length;
    EXPECT_EQ(markWords(h), c.words);
    EXPECT_EQ(markPhrase(h), c.phrase);
    // isMarked and the words test the header separately, so this keeps them in step: a header is
    // marked exactly when it has words.
    EXPECT_EQ(isMarked(h), !c.words.empty());
    EXPECT_EQ(recordedWithError(h), c.error);
  }
}

TEST(SectorMarksTest, DataLengthsAreComparedWithTheSizeCodesSector) {
  // Each length is exactly 128 << N, up to 128 << 8 = 32768.
  const std::pair<int, std::int32_t> unmarked[] = {
      {0, 128}, {1, 256}, {7, 16384}, {8, 32768}};
  // N9 would need 128 << 9 = 65536 bytes, one more than the 65535 given. From N10 on lengthDiffers
  // returns true before it shifts, so N255 is marked without a shift by 255.
  const std::pair<int, std::int32_t> marked[] = {
      {1, 128}, {8, 32767}, {9, 65535}, {10, 65535}, {255, 0}};
  for (const auto& [n, length] : unmarked) {
    SectorHeader h;
    h.id.n = static_cast<std::uint8_t>(n);
    h.dataLength = length;
    EXPECT_FALSE(isMarked(h)) << "N" << n << ", " << length << " bytes";
  }
  for (const auto& [n, length] : marked) {
    SectorHeader h;
    h.id.n = static_cast<std::uint8_t>(n);
    h.dataLength = length;
    // Comparing the whole text also shows that a header with just its size code and length set
    // gets no other mark.
    EXPECT_EQ(markWords(h), "data length " + std::to_string(length))
        << "N" << n;
  }
}

TEST(SectorMarksTest, TheShortSectorThatEndsARegionIsReadToo) {
  // DRIVER ends with R4 of track 78: 100 bytes, recorded with a CRC error.
  // Its bytes are in the file, so its marks count.
  ImageBuilder image = ImageBuilder::regularDisk(40);
  std::vector<Sector> t78 = regularTrack(78);
  // Index 3 is R4. With size code 1 it should hold 256 bytes, so readRegion copies 100, notes the
  // sector's marks and ends the run there.
  t78[3].data.resize(100);
  t78[3].status = 0xB0;
  image.track(78, t78);
  TempDir dir;
  testing::writeFile(dir / "in.d88", image.build());
  const ProgramResult cut =
      testing::runProgram({testing::d88cutPath(), "in.d88"}, dir.path());
  // The last sector is 156 bytes short, and 3584 - 156 = 3428. The second warning lists both marks
  // of R4, though its CRC status alone makes it count as recorded with an error.
  EXPECT_EQ(cut.err,
            "d88cut: warning: DRIVER: only 3428 of 3584 bytes were read from "
            "the disk\n"
            "d88cut: warning: DRIVER: 1 sector was recorded with an error on "
            "the original disk (T78 C39 H0 R4: data CRC error, data length "
            "100)\n");
  // d88info must agree with d88cut on the byte count and the marks, and it also names the sector
  // where the region stopped.
  const ProgramResult info =
      testing::runProgram({testing::d88infoPath(), "in.d88"}, dir.path());
  EXPECT_TRUE(contains(info.out,
                       "  DRIVER  partial: 3428 of 3584 bytes from the disk, "
                       "sector T78 C39 H0 R4 N1 short (100 bytes); 1 sector "
                       "with a data CRC error and a data length of 100 (T78 "
                       "C39 H0 R4)\n"))
      << info.out;
}

// Track 40 with a short R2: 128 bytes of data for size code 1.
std::vector<Sector> shortTrack40() {
  // Used by the flagged disk and by the plain one it is compared with, so that the short sector is
  // on both and cannot account for a difference between them.
  std::vector<Sector> t40 = regularTrack(40);
  t40[1].data.resize(128);
  return t40;
}

// A regular disk whose track 1 has a data CRC error in R5 and a deleted
// sector in R9 (both inside PROG), track 77 R3 single density (MUS03),
// track 40 a short sector R2 (in no region), and write protection on.
ImageBuilder flaggedDisk() {
  ImageBuilder image = ImageBuilder::regularDisk(40).writeProtection(0x10);
  std::vector<Sector> t1 = regularTrack(1);
  // Sectors are indexed from 0 and numbered from 1: index 4 is R5, index 8 is R9, and index 2 of
  // track 77 below is R3.
  t1[4].status = 0xB0;
  t1[8].deleted = 0x10;
  image.track(1, t1);
  std::vector<Sector> t77 = regularTrack(77);
  t77[2].density = 0x40;
  image.track(77, t77);
  image.track(40, shortTrack40());
  return image;
}

// Checks that each mark appears twice where a region covers it: in the track list, and in the line
// of the region that reads the sector.
TEST(SectorMarksTest, D88infoNamesEachMarkWhereItIs) {
  TempDir dir;
  testing::writeFile(dir / "in.d88", flaggedDisk().build());
  const ProgramResult r =
      testing::runProgram({testing::d88infoPath(), "in.d88"}, dir.path());
  // Marks are reported but do not make the run fail.
  EXPECT_EQ(r.exitStatus, 0);
  const std::string& out = r.out;
  EXPECT_TRUE(contains(out, "write protection 0x10 (protected)")) << out;
  // A track with a mark gets a line of its own, which splits the regular tracks around it into
  // ranges, here 2-39, 41-76 and 78-79. Track 40 is C20 H0 because the cylinder is the track
  // number halved and the head is the remainder.
  EXPECT_TRUE(contains(out,
                       "  track 0: C0 H0 R1-16 N1\n"
                       "  track 1: C0 H1 R1-16 N1; R5 data CRC error; "
                       "R9 deleted data\n"
                       "  tracks 2-39: R1-16 N1, C/H by position\n"
                       "  track 40: C20 H0 R1-16 N1; R2 data length "
                       "128\n"
                       "  tracks 41-76: R1-16 N1, C/H by position\n"
                       "  track 77: C38 H1 R1-16 N1; R3 single density\n"
                       "  tracks 78-79: R1-16 N1, C/H by position\n"))
      << out;
  // With two marked sectors the line gives the count and describes the first one read, R5; the
  // deleted R9 shows up in the track list above.
  EXPECT_TRUE(contains(out,
                       "  PROG    complete: 12032 bytes; 2 sectors with "
                       "marks, the first with a data CRC error (T1 C0 H1 "
                       "R5)\n"))
      << out;
  EXPECT_TRUE(contains(out,
                       "  DRIVER  complete: 3584 bytes\n"
                       "  MUS00   complete: 256 bytes\n"))
      << out;
  EXPECT_TRUE(contains(out,
                       "  MUS03   complete: 256 bytes; 1 sector with single "
                       "density (T77 C38 H1 R3)\n"))
      << out;
}

TEST(SectorMarksTest, D88cutWarnsOnlyForRegionsThatReadAnErrorAndCutsTheSame) {
  // The same disk with and without marks: the same files, byte for byte.
  ImageBuilder plain = ImageBuilder::regularDisk(40);
  // Track 40 is shortened here too, so the two images differ just in the marks and the write
  // protection.
  plain.track(40, shortTrack40());
  // Separate directories, because both runs write files of the same names.
  TempDir flagged, unflagged;
  testing::writeFile(flagged / "in.d88", flaggedDisk().build());
  testing::writeFile(unflagged / "in.d88", plain.build());
  const ProgramResult r =
      testing::runProgram({testing::d88cutPath(), "in.d88"}, flagged.path());
  const ProgramResult plainRun =
      testing::runProgram({testing::d88cutPath(), "in.d88"}, unflagged.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, plainRun.out);
  // The short R2 of track 40 lies in no region, so d88cut does not read it and has nothing to warn
  // about.
  EXPECT_EQ(plainRun.err, "");
  // Errors and deleted marks are counted in separate warnings. R9 has a normal status, so it is
  // left out of the error count although recordedWithError is true for it.
  EXPECT_EQ(r.err,
            "d88cut: warning: PROG: 1 sector was recorded with an error on "
            "the original disk (T1 C0 H1 R5: data CRC error)\n"
            "d88cut: warning: PROG: 1 sector has a deleted-data mark on the "
            "original disk (T1 C0 H1 R9)\n")
      << "a deleted mark is no error, and single density (MUS03) is none";
  // d88info's JSON says the same warnings of each file.
  const ProgramResult listed = testing::runProgram(
      {testing::d88infoPath(), "--json", "in.d88"}, flagged.path());
  // The JSON is an array with one entry for each file named, hence the [0] for a single file.
  const json facts = json::parse(listed.out)[0];
  // Puts back the prefix and line ending that d88cut adds, so the warnings can be compared with
  // its stderr as one string, order included.
  std::string warned;
  for (const json& p : facts["plan"]) {
    for (const json& w : p["warnings"]) {
      warned += "d88cut: warning: " + w.get<std::string>() + "\n";
    }
  }
  EXPECT_EQ(warned, r.err);
  // Takes just the names from the expected outputs; the contents are compared between the two
  // runs.
  for (const auto& [name, bytes] : testing::regularDiskOutputs()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testing::readFile(flagged / name),
              testing::readFile(unflagged / name));
  }

  // One sector: the singular, and the words of a status the format names.
  ImageBuilder one = ImageBuilder::regularDisk(40);
  std::vector<Sector> t76 = regularTrack(76);
  t76[15].status = 0xE0;  // R16: MUS00
  one.track(76, t76);
  TempDir dir;
  testing::writeFile(dir / "in.d88", one.build());
  const ProgramResult single =
      testing::runProgram({testing::d88cutPath(), "in.d88"}, dir.path());
  EXPECT_EQ(single.err,
            "d88cut: warning: MUS00: 1 sector was recorded with an error on "
            "the original disk (T76 C38 H0 R16: no address mark)\n");
}

// Reads a clean image, a marked one and a file that does not exist in one run, to show that a
// failure on one does not keep the others from being reported.
TEST(SectorMarksTest, JsonSaysWhatTheTextSays) {
  TempDir dir;
  testing::writeFile(dir / "flagged.d88", flaggedDisk().build());
  testing::writeFile(
      dir / "sample.d88",
      ImageBuilder::regularDisk(40).name("D88CUT SAMPLE").build());
  const ProgramResult r =
      testing::runProgram({testing::d88infoPath(), "--json", "sample.d88",
                           "flagged.d88", "missing.d88"},
                          dir.path());
  EXPECT_EQ(r.exitStatus, 1) << "one file cannot be opened";
  testing::expectErrors(
      r.err, "d88info: cannot open missing.d88: No such file or directory\n");
  const json doc = json::parse(r.out);
  ASSERT_TRUE(doc.is_array());
  // The missing file has an entry too. These checks are ASSERTs because the code below indexes the
  // array, and reading past its end would be undefined.
  ASSERT_EQ(doc.size(), 3u);

  const json& sample = doc[0];
  EXPECT_EQ(sample["path"], "sample.d88");
  // A 688-byte disk header, then 80 tracks of 16 sectors, each a 16-byte header and 256 bytes of
  // data: 688 + 80 * 16 * 272 = 348848.
  EXPECT_EQ(sample["size"], 348848);
  EXPECT_EQ(sample["imageCount"], 1);
  EXPECT_TRUE(sample["readError"].is_null());
  const json& image = sample["images"][0];
  EXPECT_EQ(image["name"], "D88CUT SAMPLE");
  // The name's bytes in lowercase hex, two digits each, the space (20) included and no padding
  // after the last letter.
  EXPECT_EQ(image["nameBytes"], "4438384355542053414d504c45");
  EXPECT_EQ(image["media"], 0);
  EXPECT_EQ(image["mediaName"], "2D");
  EXPECT_EQ(image["writeProtected"], false);
  EXPECT_EQ(image["tracks"].size(), 80u);
  // The D88 track table has 164 entries; 80 are used, which leaves 84.
  EXPECT_EQ(image["absent"].size(), 84u);
  const json& track77 = image["tracks"][77];
  EXPECT_EQ(track77["track"], 77);
  EXPECT_EQ(track77["state"], "listed");
  ASSERT_EQ(track77["records"].size(), 16u);
  // Index 6 is R7. Track 77 is C38 H1, as 77 = 2 * 38 + 1. An unmarked sector still has a "marks"
  // list, an empty one.
  EXPECT_EQ(track77["records"][6],
            json::parse(R"({"c":38,"h":1,"r":7,"n":1,"count":16,"density":0,
                            "deleted":0,"status":0,"length":256,"marks":[]})"));
  ASSERT_EQ(sample["plan"].size(), 10u);
  EXPECT_EQ(sample["plan"][0]["name"], "PROG");
  EXPECT_EQ(sample["plan"][0]["start"],
            json::parse(R"({"track":1,"c":0,"h":1,"r":2,"n":1})"));
  EXPECT_EQ(sample["plan"][0]["outcome"], "complete");
  // 47 sectors of 256 bytes. The region is complete, so "stop" below is null rather than a sector.
  EXPECT_EQ(sample["plan"][0]["fromDisk"], 12032);
  EXPECT_TRUE(sample["plan"][0]["stop"].is_null());

  const json& flagged = doc[1];
  // The byte 0x10 as a JSON number, beside the yes-or-no reading of it.
  EXPECT_EQ(flagged["images"][0]["writeProtection"], 16);
  EXPECT_EQ(flagged["images"][0]["writeProtected"], true);
  const json& r5 = flagged["images"][0]["tracks"][1]["records"][4];
  EXPECT_EQ(r5["status"], 0xB0);
  EXPECT_EQ(r5["marks"], json::parse(R"(["data CRC error"])"));
  const json& prog = flagged["plan"][0];
  // R5 and R9, in the order they were read; the entries checked below depend on that order.
  ASSERT_EQ(prog["marked"].size(), 2u);
  EXPECT_EQ(prog["marked"][0]["track"], 1);
  EXPECT_EQ(prog["marked"][0]["r"], 5);
  EXPECT_EQ(prog["marked"][1]["marks"], json::parse(R"(["deleted data"])"));
  EXPECT_EQ(flagged["plan"][5]["name"], "MUS03");
  EXPECT_EQ(flagged["plan"][5]["marked"][0]["density"], 0x40);

  EXPECT_EQ(doc[2]["path"], "missing.d88");
  // Checks just that there is an error; the system's reason was checked on stderr above.
  EXPECT_TRUE(doc[2].contains("error"));

  // The text of several files: each in turn, a blank line between.
  const ProgramResult text = testing::runProgram(
      {testing::d88infoPath(), "sample.d88", "flagged.d88"}, dir.path());
  EXPECT_EQ(text.exitStatus, 0);
  EXPECT_TRUE(contains(text.out,
                       "  MUS07   complete: 5120 bytes\n\n"
                       "flagged.d88: "))
      << text.out;
}

// Covers a region cut off by a sector that is absent, where the DRIVER test above has one that is
// present but short.
TEST(SectorMarksTest, JsonOfAPartialRegionNamesWhereItStops) {
  TempDir dir;
  ImageBuilder image = ImageBuilder::regularDisk(40);
  // Replaces track 1 with R1 to R15, so PROG, which starts at R2, runs out at R16.
  image.track(1, regularTrack(1, 1, 15));
  testing::writeFile(dir / "in.d88", image.build());
  const ProgramResult r = testing::runProgram(
      {testing::d88infoPath(), "--json", "in.d88"}, dir.path());
  const json prog = json::parse(r.out)[0]["plan"][0];
  EXPECT_EQ(prog["outcome"], "partial");
  // R2 to R15 are 14 sectors: 14 * 256 = 3584.
  EXPECT_EQ(prog["fromDisk"], 3584);
  EXPECT_EQ(prog["stop"],
            json::parse(R"({"track":1,"c":0,"h":1,"r":16,"n":1})"));
}

}  // namespace
}  // namespace d88
