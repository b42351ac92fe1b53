// The crafted images of testing/crafted_images.h, built at test time: the
// programs give the results that walking every track from its start gives,
// and d88info's report, its JSON and its picture and d88diff's stay small.
// (How long they take is measured by the benchmark, not here.)
#include "testing/crafted_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "testing/d88_builder.h"
#include "testing/run_program.h"

namespace d88 {
namespace {

using testing::ProgramResult;
using testing::TempDir;

TEST(CraftedImageTest, ResultsAreThoseOfAFullWalkAndTheReportStaysSmall) {
  std::string skipped;
  for (const testing::CraftedImage& image : testing::craftedImages()) {
    SCOPED_TRACE(image.name);
    TempDir dir;
    // Room for the image and what the programs write, with a margin.
    std::error_code ec;
    const auto space = std::filesystem::space(dir.path(), ec);
    if (!ec &&
        space.available < image.diskBytes + (std::uintmax_t{256} << 20)) {
      skipped += std::string(" ") + image.name;
      continue;
    }
    ASSERT_TRUE(image.write(dir / "in.d88"));

    const ProgramResult cut =
        testing::runProgram({testing::d88cutPath(), "in.d88"}, dir.path());
    EXPECT_EQ(cut.exitStatus, 0);
    EXPECT_EQ(cut.err,
              image.cutsEverything
                  ? ""
                  : "d88cut: nothing cut: none of the ten regions is on the "
                    "disk in in.d88\n");
    std::size_t written = 0;
    for (const auto& [name, bytes] : testing::regularDiskOutputs()) {
      SCOPED_TRACE(name);
      const auto file = testing::readFile(dir / name);
      if (image.cutsEverything) {
        EXPECT_EQ(file, bytes);
      } else {
        EXPECT_FALSE(file.has_value()) << "the chains match no sector";
      }
      written += file.has_value();
    }
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count(cut.out.begin(), cut.out.end(), '\n')),
              written)
        << "a progress line per file";

    const ProgramResult info =
        testing::runProgram({testing::d88infoPath(), "in.d88"}, dir.path());
    EXPECT_EQ(info.exitStatus, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_LT(info.out.size(), std::size_t{1} << 20);
    std::istringstream lines(info.out);
    std::string line, longest;
    while (std::getline(lines, line)) {
      if (line.size() > longest.size()) longest = line;
    }
    EXPECT_LE(longest.size(), 400u) << longest.substr(0, 200);
    const ProgramResult json = testing::runProgram(
        {testing::d88infoPath(), "--json", "in.d88"}, dir.path());
    EXPECT_EQ(json.exitStatus, 0);
    EXPECT_LT(json.out.size(), std::size_t{8} << 20);
    EXPECT_TRUE(nlohmann::json::accept(json.out)) << "valid JSON";
    const ProgramResult svg = testing::runProgram(
        {testing::d88infoPath(), "--svg", "in.d88"}, dir.path());
    EXPECT_EQ(svg.exitStatus, 0) << svg.err;
    EXPECT_LT(svg.out.size(), std::size_t{2} << 20);
    EXPECT_EQ(svg.out.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.out.find("</svg>\n"), std::string::npos) << "drawn whole";
    // The plan's ten lines, each "  NAME    complete: ..." when it is.
    std::size_t complete = 0;
    for (std::size_t at = info.out.find(" complete: "); at != std::string::npos;
         at = info.out.find(" complete: ", at + 1)) {
      ++complete;
    }
    const bool allComplete = complete == 10;
    EXPECT_EQ(allComplete, image.cutsEverything) << info.out.substr(0, 2000);

    // d88diff compares it with itself, or says it will not.
    const ProgramResult diff = testing::runProgram(
        {testing::d88diffPath(), "--json", "in.d88", "in.d88"}, dir.path());
    if (diff.exitStatus == 0) {
      EXPECT_LT(diff.out.size(), std::size_t{8} << 20);
      EXPECT_TRUE(nlohmann::json::accept(diff.out)) << "valid JSON";
    } else {
      EXPECT_EQ(diff.exitStatus, 2);
      EXPECT_EQ(diff.out, "");
      EXPECT_EQ(diff.err,
                "d88diff: the images hold more than 2097152 records or 256 "
                "MiB of data, more than d88diff compares\n");
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "not enough free disk space for:" << skipped;
  }
}

}  // namespace
}  // namespace d88
