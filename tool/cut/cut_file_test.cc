/*
 * Tests cutting at two levels. The CutTest cases store a built image as in.d88 in a temporary
 * folder, run the real d88cut there and compare its exit status, its messages and the files it
 * leaves; the CutFileTest cases call cutFile in this process, with regions that are not in the
 * plan. The images start as regular disks with labelled sector data, so the bytes expected after a
 * track is damaged can be put together from the labels and zeros.
 */
#include "tool/cut/cut_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/run_program.h"
#include "tool/cut_plan.h"

namespace d88 {
namespace {

using testing::concat;
using testing::ImageBuilder;
using testing::labelledData;
using testing::labelledRun;
using testing::ProgramResult;
using testing::regularTrack;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Sorted by name, because outputs() is compared with it element by element and lists the folder
// sorted.
const std::vector<std::string> kAllOutputs = {
    "DRIVER", "MUS00", "MUS01", "MUS02", "MUS03",
    "MUS04",  "MUS05", "MUS06", "MUS07", "PROG"};

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// Returned by value, so that a test can index the result with []. A name not in the map would give
// empty bytes there, not an error.
std::map<std::string, Bytes> expectedOutputs() {
  return testing::regularDiskOutputs();
}

std::string progressLines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) lines += "cutting ... " + name + "\n";
  return lines;
}

// The order in which d88cut cuts, and so the order of its progress lines.
const std::vector<std::string> kPlanOrder = {
    "PROG",  "DRIVER", "MUS00", "MUS01", "MUS02",
    "MUS03", "MUS04",  "MUS05", "MUS06", "MUS07"};

// A folder holding in.d88, where the built d88cut runs.
class CutTest : public ::testing::Test {
 protected:
  void writeImage(const ImageBuilder& image) {
    testing::writeFile(dir_ / "in.d88", image.build());
  }
  ProgramResult cut(const testing::RunOptions& options = {}) {
    return testing::runProgram({testing::d88cutPath(), "in.d88"}, dir_.path(),
                               options);
  }
  // A file that cannot be read gives empty bytes, so a missing output shows up as a failed
  // comparison.
  Bytes output(const std::string& name) {
    return testing::readFile(dir_ / name).value_or(Bytes{});
  }
  // The folder's entries other than the input.
  std::vector<std::string> outputs() {
    std::vector<std::string> names = dir_.entries();
    std::erase(names, "in.d88");
    return names;
  }

  TempDir dir_;
};

TEST_F(CutTest, CompleteImageYieldsAllTenFiles) {
  // Track 77 is stored backwards: sectors are found by ID, not position.
  ImageBuilder image = ImageBuilder::regularDisk(40);
  std::vector<testing::Sector> backwards = regularTrack(77);
  std::reverse(backwards.begin(), backwards.end());
  image.track(77, backwards);
  writeImage(image);

  const ProgramResult r = cut();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, progressLines(kPlanOrder));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(outputs(), kAllOutputs);
  for (const auto& [name, bytes] : expectedOutputs()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(output(name), bytes);
  }
  // Whole sectors of 256 bytes: 47 for PROG, 14 for DRIVER and 20 for MUS07.
  EXPECT_EQ(output("PROG").size(), 12032u);
  EXPECT_EQ(output("DRIVER").size(), 3584u);
  EXPECT_EQ(output("MUS07").size(), 5120u);
}

TEST_F(CutTest, MissingTrackSkipsItsRegionsOnly) {
  // An offset of 0 in the track table means that the disk has no such track. The regions that
  // start on track 77 are then passed over without a message, and the exit status stays 0.
  writeImage(ImageBuilder::regularDisk(40).trackOffset(77, 0));
  const ProgramResult r = cut();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, progressLines({"PROG", "MUS00", "MUS07"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(outputs(), (std::vector<std::string>{"MUS00", "MUS07", "PROG"}));
  EXPECT_EQ(output("MUS07"), expectedOutputs()["MUS07"]);
}

TEST_F(CutTest, RegionEndingEarlyIsZeroFilledAndReported) {
  ImageBuilder image = ImageBuilder::regularDisk(40);
  image.track(1, regularTrack(1, 1, 15));  // no sector 16 on track 1
  writeImage(image);
  const ProgramResult r = cut();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, progressLines(kPlanOrder));
  EXPECT_EQ(r.err,
            "d88cut: warning: PROG: only 3584 of 12032 bytes were read from "
            "the disk\n");
  // PROG starts at sector 2, so sectors 2 to 15 give 14 × 256 = 3584 bytes. The run stops at the
  // missing sector 16: the tracks after it are intact, yet the other 8448 bytes are zeros.
  EXPECT_EQ(output("PROG"),
            concat({labelledRun(1, 2, 15), zeros(12032 - 3584)}));
}

TEST_F(CutTest, OneStreamForBothKeepsEachWarningAfterItsLine) {
  // 2>&1 into one file: standard output is buffered, so a warning must
  // wait for the lines before it to go out first. PROG ends early on track
  // 1, MUS07 on track 76.
  ImageBuilder image = ImageBuilder::regularDisk(40);
  image.track(1, regularTrack(1, 1, 15));
  image.track(76, regularTrack(76, 2, 16));
  writeImage(image);
  testing::RunOptions options;
  // With both streams in one file, `out` also shows which of two lines was written first, which
  // separate captures could not.
  options.errorToOutput = true;
  const ProgramResult r = cut(options);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "cutting ... PROG\n"
            "d88cut: warning: PROG: only 3584 of 12032 bytes were read from "
            "the disk\n"
            "cutting ... DRIVER\ncutting ... MUS00\ncutting ... MUS01\n"
            "cutting ... MUS02\ncutting ... MUS03\ncutting ... MUS04\n"
            "cutting ... MUS05\ncutting ... MUS06\ncutting ... MUS07\n"
            "d88cut: warning: MUS07: only 1280 of 5120 bytes were read from "
            "the disk\n");
}

TEST_F(CutTest, LaterRegionEndingEarlyHoldsZerosNotEarlierFiles) {
  // MUS07 is cut last, after PROG, DRIVER and MUS00-06 filled the buffer;
  // it runs from track 75 into track 76, which here lacks sector 1.
  ImageBuilder image = ImageBuilder::regularDisk(40);
  image.track(76, regularTrack(76, 2, 16));
  writeImage(image);
  const ProgramResult r = cut();
  EXPECT_EQ(r.exitStatus, 0);
  // Sectors 12 to 16 of track 75 give 5 × 256 = 1280 bytes. The other 3840 must be zeros and not
  // what an earlier file left in the shared buffer.
  EXPECT_EQ(output("MUS07"),
            concat({labelledRun(75, 12, 16), zeros(5120 - 1280)}));
  EXPECT_NE(r.err.find("MUS07: only 1280 of 5120"), std::string::npos) << r.err;
}

TEST_F(CutTest, ShortLastSectorKeepsTheBytesItHad) {
  ImageBuilder image = ImageBuilder::regularDisk(40);
  std::vector<testing::Sector> track = regularTrack(78);
  track[3].data.resize(100);  // DRIVER's last sector, R4 of track 78
  image.track(78, track);
  writeImage(image);
  cut();
  // Ten sectors of track 77 and three of track 78 make 3328 bytes; the 100 left in the short
  // sector bring that to 3428, and 156 zeros fill the file up to 3584.
  const Bytes expected = concat({labelledRun(77, 7, 16), labelledRun(78, 1, 3),
                                 labelledData(78, 39, 0, 4, 100), zeros(156)});
  EXPECT_EQ(output("DRIVER"), expected);
}

TEST_F(CutTest, AShortFirstSectorIsCutWithTheBytesItHas) {
  // PROG's first sector, R2 of track 1, holds 255 of its 256 bytes: the run
  // stops there, but those bytes are the disk's.
  ImageBuilder image = ImageBuilder::regularDisk(40);
  std::vector<testing::Sector> track = regularTrack(1);
  // One byte short is enough to end the run, but the region counts as partial and not as missing:
  // the file is written, with a warning and 11,777 zeros.
  track[1].data.resize(255);
  image.track(1, track);
  writeImage(image);
  const ProgramResult r = cut();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, progressLines(kPlanOrder));
  EXPECT_EQ(r.err,
            "d88cut: warning: PROG: only 255 of 12032 bytes were read from "
            "the disk\n");
  EXPECT_EQ(output("PROG"),
            concat({labelledData(1, 0, 1, 2, 255), zeros(12032 - 255)}));
}

TEST_F(CutTest, ExistingFilesAreReplacedOnlyForReadableRegions) {
  for (const std::string& name : kAllOutputs) {
    testing::writeFile(dir_ / name, Bytes{'o', 'l', 'd'});
  }
  writeImage(ImageBuilder::regularDisk(40).trackOffset(77, 0));
  EXPECT_EQ(cut().exitStatus, 0);
  const auto expected = expectedOutputs();
  for (const std::string& name : kAllOutputs) {
    SCOPED_TRACE(name);
    // These three start on other tracks than 77. The other seven have no readable first sector, so
    // their old files must stay untouched.
    const bool replaced = name == "PROG" || name == "MUS00" || name == "MUS07";
    const Bytes old = {'o', 'l', 'd'};
    EXPECT_EQ(output(name), replaced ? expected.at(name) : old);
  }
  EXPECT_EQ(outputs(), kAllOutputs) << "no temporary file is left";
}

TEST_F(CutTest, AReplacedFileKeepsItsPermissionsAndNewFilesGetPlainOnes) {
  // An existing PROG with permissions that no umask gives (0604) keeps
  // them; the new files get those of a new file: 0666 less the umask.
  if (testing::testingWindowsBuild()) {
    GTEST_SKIP() << "Windows has no POSIX permissions";
  }
  writeImage(ImageBuilder::regularDisk(40));
  // umask can only be read by setting it, so the old mask is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  testing::writeFile(dir_ / "PROG", {});
  // chmod sets the mode exactly, whereas the mode of a newly created file is cut down by the
  // umask.
  ASSERT_EQ(chmod((dir_ / "PROG").c_str(), 0604), 0);
  cut();
  for (const std::string& name : kAllOutputs) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / name).c_str(), &st), 0);
    // 07777 leaves out the file-type bits of st_mode. With a mask of 022 the new files must have
    // 0644.
    EXPECT_EQ(st.st_mode & 07777, name == "PROG" ? 0604 : 0666 & ~mask);
  }
  EXPECT_EQ(output("PROG"), expectedOutputs()["PROG"]);
}

TEST_F(CutTest, LinkInPlaceOfAnOutputIsReplacedNotFollowed) {
  writeImage(ImageBuilder::regularDisk(40));
  TempDir elsewhere;
  testing::writeFile(elsewhere / "precious", Bytes{'k', 'e', 'e', 'p'});
  std::filesystem::create_symlink(elsewhere / "precious", dir_ / "MUS03");
  EXPECT_EQ(cut().exitStatus, 0);
  // Opening MUS03 for writing would follow the link and change this file; it stays as it was only
  // if the new file takes the place of the link itself.
  EXPECT_EQ(testing::readFile(elsewhere / "precious"),
            (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "MUS03"));
  EXPECT_EQ(output("MUS03"), expectedOutputs()["MUS03"]);
}

TEST_F(CutTest, WriteFailingPartWayKeepsTheOldFile) {
  // Files over 4 KiB cannot be written: PROG (12,032) and MUS07 (5,120).
  const Bytes oldProg(6000, 'p');
  // The test process writes this itself and is not bound by the limit, so the old file can be
  // larger than 4096 bytes.
  testing::writeFile(dir_ / "PROG", oldProg);
  writeImage(ImageBuilder::regularDisk(40));
  // SIGXFSZ is at its default, as a shell leaves it: the program must not
  // die of it.
  testing::RunOptions limited;
  limited.fileSizeLimit = 4096;
  const ProgramResult r = cut(limited);
  EXPECT_EQ(r.exitStatus, 1);
  // PROG and MUS07 have their lines too, since each is printed before its file is written. One
  // failed write makes the exit status 1 but does not stop the files after it.
  EXPECT_EQ(r.out, progressLines(kPlanOrder));
  testing::expectErrors(r.err,
                        "d88cut: cannot write PROG: File too large\n"
                        "d88cut: cannot write MUS07: File too large\n");
  EXPECT_EQ(output("PROG"), oldProg);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "MUS07"));
  EXPECT_EQ(output("DRIVER"), expectedOutputs()["DRIVER"]);
  std::vector<std::string> written = kAllOutputs;
  // MUS07 had no old file to keep, so its name must be absent, while PROG is still there with its
  // old bytes.
  std::erase(written, "MUS07");
  EXPECT_EQ(outputs(), written) << "no temporary file is left";
}

TEST_F(CutTest, FolderInPlaceOfAnOutputIsReported) {
  std::filesystem::create_directory(dir_ / "DRIVER");
  writeImage(ImageBuilder::regularDisk(40));
  const ProgramResult r = cut();
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, progressLines(kPlanOrder));
  testing::expectErrors(r.err, "d88cut: cannot write DRIVER: Is a directory\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "DRIVER"));
  EXPECT_EQ(output("MUS07"), expectedOutputs()["MUS07"]);
  // The folder DRIVER counts as an entry, so all ten names are there.
  EXPECT_EQ(outputs(), kAllOutputs) << "no temporary file is left";
}

TEST(ExtractionPlanTest, NamesAndRegionsInCuttingOrder) {
  const std::vector<CutTarget> plan = extractionPlan();
  std::vector<std::string> names;
  for (const CutTarget& t : plan) names.push_back(t.name);
  EXPECT_EQ(names, kPlanOrder);
  const Region& mus07 = plan.back().region;
  const SectorAddress& at = mus07.start;
  // Compared as one list, so that a failure prints all seven values together.
  EXPECT_EQ(std::vector<int>(
                {at.track, at.c, at.h, at.r, at.n, mus07.skip, mus07.length}),
            std::vector<int>({75, 37, 1, 12, 1, 0, 5120}));
}

// cutFile called directly, in a temporary working folder.
class CutFileTest : public ::testing::Test {
 protected:
  // Relative names work here because inDir_ has already switched folders when SetUp runs. If an
  // ASSERT fails, the test body is not run.
  void SetUp() override {
    testing::writeFile("in.d88", ImageBuilder::regularDisk(2).build());
    ASSERT_TRUE(reader_.open("in.d88"));
    ASSERT_TRUE(reader_.selectImage(0));
  }

  // The order of these members matters. The folder must exist before inDir_ enters it, and on the
  // way out the reader goes first, then the old working folder is restored, and only then is the
  // folder deleted.
  TempDir dir_;
  testing::ScopedWorkingDir inDir_{dir_.path()};
  D88Reader reader_;
  StringOutput out_, err_;
};

TEST_F(CutFileTest, SkipDropsTheFirstBytes) {
  const CutTarget target{"OUT", {{0, 0, 0, 1, 1}, 300, 256}};
  EXPECT_EQ(cutFile(reader_, target, out_, err_).value, CutOutcome::kWritten);
  // Skip and length together reach byte 556, so three sectors (768 bytes) are needed. The file
  // holds the last 212 bytes of the second sector and the first 44 of the third.
  const Bytes sectors = labelledRun(0, 1, 3);
  EXPECT_EQ(testing::readFile("OUT"),
            Bytes(sectors.begin() + 300, sectors.begin() + 556));
  EXPECT_EQ(out_.str(), "cutting ... OUT\n");
}

TEST_F(CutFileTest, RegionsOutsideTheBufferAreRefused) {
  // In turn: a length one too large; a skip and a length that each fit but together pass the end
  // by one; a negative skip whose sum with the length, 255, would fit; and a negative length.
  const Region regions[] = {
      {{0, 0, 0, 1, 1}, 0, kTransferBufferSize + 1},
      {{0, 0, 0, 1, 1}, kTransferBufferSize, 1},
      {{0, 0, 0, 1, 1}, -1, 256},
      {{0, 0, 0, 1, 1}, 0, -1},
  };
  for (const Region& region : regions) {
    SCOPED_TRACE("skip " + std::to_string(region.skip) + ", length " +
                 std::to_string(region.length));
    EXPECT_EQ(cutFile(reader_, {"OUT", region}, out_, err_).value,
              CutOutcome::kInvalidRegion);
  }
  EXPECT_FALSE(std::filesystem::exists("OUT"));
  // A refused region is turned away before the progress line, so neither stream gets any text.
  EXPECT_EQ(out_.str() + err_.str(), "");
}

}  // namespace
}  // namespace d88
