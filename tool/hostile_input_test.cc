// Damaged and hostile images, run through the same checks as the fuzzers.
#include "testing/hostile_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/d88_format.h"
#include "image/d88_reader.h"
#include "testing/d88_builder.h"
#include "testing/run_program.h"
#include "tool/cut/cut_file.h"
#include "tool/cut_plan.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::regularTrack;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Runs both checks on `image` in a fresh folder.
void expectHarmless(const Bytes& image) {
  TempDir dir;
  testing::ScopedWorkingDir inDir(dir.path());
  EXPECT_EQ(testing::checkReader(image), "");
  EXPECT_EQ(testing::checkCutRun(image), "");
  EXPECT_EQ(testing::checkPutRun(image), "");
}

// Names of the outputs a run on `image` writes, in plan order.
std::vector<std::string> outputsWritten(const Bytes& image) {
  TempDir dir;
  testing::ScopedWorkingDir inDir(dir.path());
  testing::writeFile("in.d88", image);
  D88Reader reader;
  EXPECT_TRUE(reader.open("in.d88"));
  reader.selectImage(0);
  std::vector<std::string> names;
  std::vector<std::uint8_t> buffer(kTransferBufferSize);
  for (const CutTarget& target : extractionPlan()) {
    if (readRegion(reader, target.region, buffer.data()).outcome !=
        RegionRead::Outcome::kMissing) {
      names.push_back(target.name);
    }
  }
  return names;
}

TEST(HostileInputTest, RegressionCorpus) {
  int replayed = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(D88CUT_REGRESSIONS_DIR)) {
    if (entry.path().extension() != ".d88") continue;
    SCOPED_TRACE(entry.path().filename().string());
    expectHarmless(testing::readFile(entry.path()).value());
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no regression inputs in " D88CUT_REGRESSIONS_DIR;
}

// One header or record field of an otherwise complete image set to an
// extreme value; `written` is what the run must then write, where the
// outcome is fixed (else only harmlessness is checked).
TEST(HostileInputTest, ExtremeFieldValues) {
  const std::vector<std::string> all =
      outputsWritten(ImageBuilder::planTracks().build());
  ASSERT_EQ(all.size(), 10u);
  const std::vector<std::string> none;
  const std::vector<std::string> withoutProg(all.begin() + 1, all.end());
  // Track 1 is the first one stored: its first record starts right after the
  // header.
  constexpr std::size_t kTrack1 = kHeaderSize;

  struct Case {
    std::string what;
    Bytes image;
    std::optional<std::vector<std::string>> written;
  };
  std::vector<Case> cases;
  for (const std::uint32_t size :
       {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFu}) {
    cases.push_back({"image size " + std::to_string(size),
                     ImageBuilder::planTracks().imageSize(size).build(),
                     size >= 0xFFFFu && size < 0x80000000u ? all : none});
  }
  for (const std::uint32_t offset :
       {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFu}) {
    cases.push_back({"track 1 offset " + std::to_string(offset),
                     ImageBuilder::planTracks().trackOffset(1, offset).build(),
                     offset == 1 ? std::nullopt : std::optional(withoutProg)});
  }
  auto withRecordField = [&](std::size_t at, std::uint16_t value) {
    Bytes image = ImageBuilder::planTracks().build();
    image[kTrack1 + at] = static_cast<std::uint8_t>(value);
    image[kTrack1 + at + 1] = static_cast<std::uint8_t>(value >> 8);
    return image;
  };
  const std::uint16_t extremes16[] = {0, 1, 0x7FFF, 0xFFFF};
  for (const std::uint16_t count : extremes16) {
    // R1 is track 1's first record; PROG starts at R2.
    cases.push_back({"track 1 first sector count " + std::to_string(count),
                     withRecordField(kSectorCountOffset, count),
                     count <= 1 ? withoutProg : all});
  }
  for (const std::uint16_t length : extremes16) {
    cases.push_back({"track 1 first data length " + std::to_string(length),
                     withRecordField(kDataLengthOffset, length), std::nullopt});
  }
  cases.push_back({"64 copies of one image (size 0)",
                   ImageBuilder::planTracks().imageSize(0).build(), none});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectHarmless(c.image);
    if (c.written) {
      EXPECT_EQ(outputsWritten(c.image), *c.written);
    }
  }
}

// The same image cut at every length: what each region delivers can only
// grow with the file, and is always the start of what the whole file gives.
TEST(HostileInputTest, TruncationSweep) {
  ImageBuilder image;
  for (int t : {1, 2, 3}) image.track(t, regularTrack(t));
  const Bytes whole = image.build();
  TempDir dir;
  testing::ScopedWorkingDir inDir(dir.path());
  const CutTarget prog = extractionPlan().front();
  Bytes full(kTransferBufferSize);
  testing::writeFile("whole.d88", whole);
  {
    D88Reader reader;
    ASSERT_TRUE(reader.open("whole.d88"));
    ASSERT_TRUE(reader.selectImage(0));
    ASSERT_EQ(readRegion(reader, prog.region, full.data()).fromDisk, 12032);
  }
  std::int32_t previous = 0;
  Bytes buffer(kTransferBufferSize);
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    testing::writeFile(
        "cut.d88",
        Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
    D88Reader reader;
    ASSERT_TRUE(reader.open("cut.d88"));
    reader.selectImage(0);
    const std::int32_t got =
        readRegion(reader, prog.region, buffer.data()).fromDisk;
    ASSERT_GE(got, previous) << "at " << size << " bytes";
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, full.begin()))
        << "at " << size << " bytes";
    previous = got;
    if (size % 997 == 0 || size + 1 >= whole.size())
      expectHarmless(
          Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
  }
  EXPECT_EQ(previous, 12032);
}

}  // namespace
}  // namespace d88
