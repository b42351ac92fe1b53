// d88put --patch on the files a careless command line or a crafted image
// gives it: an OUTPUT that is the patch, places of a patch that are the
// same bytes of the file, data that lie over a header, and patches of many
// places that do not fit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/run_program.h"
#include "tool/patch/sector_patch.h"
#include "tool/patch/sha256.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::ProgramResult;
using testing::regularTrack;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

ProgramResult put(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), testing::d88putPath());
  return testing::runProgram(args, dir.path());
}

PatchSector patchSector(int track, int c, int h, int r, const Bytes& old,
                        Bytes data) {
  PatchSector s;
  s.track = track;
  s.id = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(r), 1};
  s.oldHash = sha256(old);
  s.newHash = sha256(data);
  s.data = std::move(data);
  return s;
}

void writePatch(const TempDir& dir, const char* name,
                const std::vector<PatchSector>& sectors) {
  const std::string text = writeSectorPatch(sectors, "by hand");
  testing::writeFile(dir / name, Bytes(text.begin(), text.end()));
}

std::uint32_t le32At(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 |
         std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24;
}
void setLe32(Bytes& b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    b[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(value >> (8 * i));
  }
}

ProgramResult diff(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), testing::d88diffPath());
  return testing::runProgram(args, dir.path());
}

TEST(PatchApplyTest, OutputThatIsThePatchIsRefusedThroughAnyName) {
  TempDir dir;
  testing::writeFile(dir / "game.d88", ImageBuilder::planTracks().build());
  writePatch(dir, "fix.d88patch",
             {patchSector(1, 0, 1, 1, testing::labelledData(1, 0, 1, 1),
                          Bytes(256, 0x11))});
  const auto patch = testing::readFile(dir / "fix.d88patch");
  std::filesystem::create_symlink("fix.d88patch", dir / "link");
  std::filesystem::create_hard_link(dir / "fix.d88patch", dir / "hard");
  for (const char* output :
       {"fix.d88patch", "./fix.d88patch", "link", "hard"}) {
    SCOPED_TRACE(output);
    const ProgramResult r =
        put(dir, {"--patch", "fix.d88patch", "game.d88", output});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "d88put: cannot write " + std::string(output) +
                         ": it is the patch fix.d88patch (write the new "
                         "image to another file)\n");
    EXPECT_EQ(testing::readFile(dir / "fix.d88patch"), patch);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
}

TEST(PatchApplyTest, TwoPlacesThatAreTheSameBytesMustBringTheSameData) {
  TempDir dir;
  // Tracks 5 and 6 share their records, as some copy tools lay out a disk.
  ImageBuilder shared;
  shared.track(5, regularTrack(5));
  shared.trackOffset(6, 0x2B0);
  testing::writeFile(dir / "shared.d88", shared.build());
  const Bytes old = testing::labelledData(5, 2, 1, 1);
  writePatch(dir, "two.d88patch",
             {patchSector(5, 2, 1, 1, old, Bytes(256, 0x11)),
              patchSector(6, 2, 1, 1, old, Bytes(256, 0x22))});
  ProgramResult r =
      put(dir, {"--patch", "two.d88patch", "shared.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "d88put: T5 C2 H1 R1 N1 and T6 C2 H1 R1 N1 are the same bytes of "
            "shared.d88 (their tracks share records), and the patch brings "
            "different data for them\n"
            "d88put: nothing was written: the patch does not fit shared.d88\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.d88"));

  // Nor where one of them is patched already: the other's write would undo
  // it.
  std::vector<testing::Sector> patched5 = regularTrack(5);
  patched5[0].data.assign(256, 0x11);
  ImageBuilder halfway;
  halfway.track(5, patched5);
  halfway.trackOffset(6, 0x2B0);
  testing::writeFile(dir / "halfway.d88", halfway.build());
  writePatch(dir, "undo.d88patch",
             {patchSector(5, 2, 1, 1, old, Bytes(256, 0x11)),
              patchSector(6, 2, 1, 1, Bytes(256, 0x11), Bytes(256, 0x22))});
  r = put(dir, {"--patch", "undo.d88patch", "halfway.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "d88put: T5 C2 H1 R1 N1 and T6 C2 H1 R1 N1 are the same bytes of "
            "halfway.d88 (their tracks share records), and the patch brings "
            "different data for them\n"
            "d88put: nothing was written: the patch does not fit "
            "halfway.d88\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.d88"));

  // The same data for both: one write, and the byte at 0x2C0 (the first
  // record's data after its 16-byte header) is the patch's.
  writePatch(dir, "same.d88patch",
             {patchSector(5, 2, 1, 1, old, Bytes(256, 0x11)),
              patchSector(6, 2, 1, 1, old, Bytes(256, 0x11))});
  r = put(dir, {"--patch", "same.d88patch", "shared.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const Bytes out = testing::readFile(dir / "out.d88").value();
  EXPECT_EQ(out[0x2C0], 0x11);
  EXPECT_EQ(out[0x2C0 + 255], 0x11);
  // R2's header follows: C, H, R = 2, 1, 2.
  EXPECT_EQ(Bytes(out.begin() + 0x2C0 + 256, out.begin() + 0x2C0 + 259),
            (Bytes{2, 1, 2}));
}

TEST(PatchApplyTest, DataThatLieOverAHeaderAreNeverPatched) {
  TempDir dir;
  // Track 10 starts inside the data of track 9's first record (at 0x2C0):
  // its one record's 16-byte header (C5 H0 R1 N0, one sector, 16 bytes of
  // data) is the first 16 bytes of those data.
  std::vector<testing::Sector> track9 = regularTrack(9);
  Bytes& data = track9[0].data;
  std::fill(data.begin(), data.end(), 0);
  const std::uint8_t header10[16] = {5, 0, 1, 0, 1, 0, 0,  0,
                                     0, 0, 0, 0, 0, 0, 16, 0};
  std::copy(std::begin(header10), std::end(header10), data.begin());
  ImageBuilder crafted;
  crafted.track(9, track9);
  crafted.trackOffset(10, 0x2C0);
  const Bytes image = crafted.build();
  testing::writeFile(dir / "crafted.d88", image);
  writePatch(dir, "over.d88patch",
             {patchSector(9, 4, 1, 1, data, Bytes(256, 0x11))});
  ProgramResult r =
      put(dir, {"--patch", "over.d88patch", "crafted.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "d88put: T9 C4 H1 R1 N1: its data lie over a header of "
            "crafted.d88 (at byte 704), which a patch never changes\n"
            "d88put: nothing was written: the patch does not fit "
            "crafted.d88\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.d88"));
  // Track 10's record's own data, and track 9's second record, are data.
  writePatch(dir, "fine.d88patch",
             {patchSector(9, 4, 1, 2, testing::labelledData(9, 4, 1, 2),
                          Bytes(256, 0x22))});
  r = put(dir, {"--patch", "fine.d88patch", "crafted.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "putting ... sectors of no file: 1 of 1 sector changed\n");
}

TEST(PatchApplyTest, ASizeFieldTooSmallPutsNoHeaderOverTheDisksData) {
  TempDir dir;
  // The size field says the header and one record: the file seems to hold
  // a second "image" from there on, inside this one's tracks.
  const Bytes image =
      ImageBuilder::planTracks().imageSize(0x2B0 + 16 + 256).build();
  testing::writeFile(dir / "small.d88", image);
  const Bytes old = testing::labelledData(1, 0, 1, 3);
  writePatch(dir, "fix.d88patch",
             {patchSector(1, 0, 1, 3, old, Bytes(256, 0x33))});
  const ProgramResult r =
      put(dir, {"--patch", "fix.d88patch", "small.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "putting ... PROG: 1 of 1 sector changed\n");
}

TEST(PatchApplyTest, AHeaderThatReachesIntoTheDataAtEitherEndOrOfAnotherImage) {
  TempDir dir;
  // Track 10 starts 8 bytes before track 9's first record's data (0x2C0),
  // or at the last byte of those data (0x3BF): either record header of
  // track 10 reaches into the data.
  const Bytes old = testing::labelledData(9, 4, 1, 1);
  writePatch(dir, "t9.d88patch", {patchSector(9, 4, 1, 1, old, Bytes(256, 1))});
  for (const std::uint32_t start : {0x2B8u, 0x3BFu}) {
    SCOPED_TRACE(start);
    ImageBuilder crafted;
    crafted.track(9, regularTrack(9));
    crafted.trackOffset(10, start);
    testing::writeFile(dir / "crafted.d88", crafted.build());
    const ProgramResult r =
        put(dir, {"--patch", "t9.d88patch", "crafted.d88", "out.d88"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err,
              "d88put: T9 C4 H1 R1 N1: its data lie over a header of "
              "crafted.d88 (at byte " +
                  std::to_string(start) +
                  "), which a patch never changes\n"
                  "d88put: nothing was written: the patch does not fit "
                  "crafted.d88\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.d88"));
  }

  // Image 0's size field says 100 bytes less than its one track holds: image
  // 1 starts there, its header the last 100 bytes of track 0's last record.
  ImageBuilder first;
  first.track(0, regularTrack(0));
  Bytes lying = first.build();
  ASSERT_EQ(lying.size(), 0x2B0u + 16 * 272);
  lying.resize(lying.size() - 100);
  setLe32(lying, 0x1C, static_cast<std::uint32_t>(lying.size()));
  ImageBuilder second;
  second.name("SECOND").track(0, regularTrack(0));
  testing::append(lying, second.build());
  testing::writeFile(dir / "lying.d88", lying);
  const std::size_t r16 = 0x2B0 + 15 * 272 + 16;
  writePatch(dir, "r16.d88patch",
             {patchSector(0, 0, 0, 16,
                          Bytes(lying.begin() + static_cast<long>(r16),
                                lying.begin() + static_cast<long>(r16) + 256),
                          Bytes(256, 1))});
  const ProgramResult r =
      put(dir, {"--patch", "r16.d88patch", "lying.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "d88put: T0 C0 H0 R16 N1: its data lie over a header of lying.d88 "
            "(at byte 4940), which a patch never changes\n"
            "d88put: nothing was written: the patch does not fit lying.d88\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.d88"));
}

TEST(PatchApplyTest, ManyPlacesThatDoNotFitAreSummed) {
  TempDir dir;
  testing::writeFile(dir / "game.d88", ImageBuilder::planTracks().build());
  std::vector<PatchSector> sectors;
  for (int r = 1; r <= 30; ++r) {
    sectors.push_back(patchSector(100, 50, 0, r, Bytes(256), Bytes(256, 1)));
  }
  writePatch(dir, "far.d88patch", sectors);
  const ProgramResult r =
      put(dir, {"--patch", "far.d88patch", "game.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  std::string expected;
  for (int s = 1; s <= 20; ++s) {
    expected += "d88put: T100 C50 H0 R" + std::to_string(s) +
                " N1 is not on the disk\n";
  }
  expected +=
      "d88put: ... and 10 more places that do not fit\n"
      "d88put: nothing was written: the patch does not fit game.d88\n";
  EXPECT_EQ(r.err, expected);
}

TEST(PatchApplyTest, APatchOfEverySectorFitsATableOf160EntriesAndALaterImage) {
  TempDir dir;
  // Image 0 with a table of 160 entries: the first track starts at 0x2A0,
  // so entries 160-163 are bytes of its first record (161 reads as 16, the
  // record's sector count: a track inside the header, were it one). Image 1
  // a regular disk after it.
  const Bytes regular = ImageBuilder::regularDisk(40).build();
  Bytes shortTable(regular.begin(), regular.begin() + 0x2A0);
  shortTable.insert(shortTable.end(), regular.begin() + 0x2B0, regular.end());
  for (std::size_t t = 0; t < 80; ++t) {
    setLe32(shortTable, 0x20 + 4 * t, le32At(shortTable, 0x20 + 4 * t) - 16);
  }
  setLe32(shortTable, 0x1C, static_cast<std::uint32_t>(shortTable.size()));
  ASSERT_EQ(le32At(shortTable, 0x20 + 4 * 161), 16u);
  const Bytes two = testing::concat({shortTable, regular});
  testing::writeFile(dir / "two.d88", two);
  // Every sector's first byte changed, in both images.
  Bytes edited = two;
  for (std::size_t at = 0x2A0; at < shortTable.size(); at += 16 + 256) {
    edited[at + 16] ^= 0xFF;
  }
  for (std::size_t at = shortTable.size() + 0x2B0; at < two.size();
       at += 16 + 256) {
    edited[at + 16] ^= 0xFF;
  }
  testing::writeFile(dir / "edited.d88", edited);

  const ProgramResult made0 = diff(dir, {"--patch", "two.d88", "edited.d88"});
  ASSERT_EQ(made0.exitStatus, 1) << made0.err;
  testing::writeFile(dir / "image0.d88patch",
                     Bytes(made0.out.begin(), made0.out.end()));
  const ProgramResult made1 = diff(
      dir,
      {"--patch", "--image-a", "1", "--image-b", "1", "two.d88", "edited.d88"});
  ASSERT_EQ(made1.exitStatus, 1) << made1.err;
  testing::writeFile(dir / "image1.d88patch",
                     Bytes(made1.out.begin(), made1.out.end()));

  ProgramResult r =
      put(dir, {"--patch", "image0.d88patch", "two.d88", "step.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("putting ... sectors of no file: 1192 of 1192 sectors "
                       "changed\n"),
            std::string::npos)
      << r.out;
  r = put(dir, {"--patch", "image1.d88patch", "--image", "1", "step.d88",
                "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out,
            "putting ... sectors of no file: 1280 of 1280 sectors changed\n");
  EXPECT_EQ(testing::readFile(dir / "out.d88"), edited);
}

}  // namespace
}  // namespace d88
