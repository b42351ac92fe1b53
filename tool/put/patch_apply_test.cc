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

}  // namespace
}  // namespace d88
