/*
 * Tests how d88cut answers its command line: the usage text, the message for a file it cannot
 * open, and images that hold no tracks. Most cases run the built program in a temporary directory
 * and check its exit status, its output and the files left there. Where a test must choose argv[0]
 * or look at the reader afterwards, it calls runD88Cut directly with its own streams.
 */
#include "tool/run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/run_program.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::ProgramResult;
using testing::TempDir;

// Spelled out again because run.cc keeps its copy in an unnamed namespace; a change to the message
// must be made in both.
const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";

// Runs the built d88cut in `dir` with the given arguments after argv[0].
ProgramResult runCut(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), testing::d88cutPath());
  return testing::runProgram(args, dir.path());
}

TEST(CommandLineTest, WrongArgumentCountPrintsUsage) {
  TempDir dir;
  testing::writeFile(dir / "a.d88", ImageBuilder::regularDisk().build());
  // With argv[0] these make 1, 3 and 4 arguments, on either side of the 2 that runD88Cut accepts.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a.d88", "b.d88"}, {"a.d88", "a.d88", "a.d88"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    const ProgramResult r = runCut(dir, args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err,
              "Usage: " + testing::invocationName(testing::d88cutPath()) +
                  " [d88file]\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.d88"});
  }
}

TEST(CommandLineTest, UsageNamesTheProgramAsInvoked) {
  TempDir dir;
  // argv[0] is whatever the caller passed, not the path of the executable.
  const ProgramResult r =
      testing::runProgram({testing::d88cutPath()}, dir.path());
  EXPECT_EQ(r.err, "Usage: " + testing::invocationName(testing::d88cutPath()) +
                       " [d88file]\n");

  D88Reader reader;
  std::ostringstream out, err;
  const char* const renamed[] = {"cutter"};
  EXPECT_EQ(runD88Cut(reader, renamed, out, err), kExitFailure);
  EXPECT_EQ(err.str(), "Usage: cutter [d88file]\n");

  std::ostringstream err2;
  // The empty span checks that runD88Cut asks args.empty() before it looks at args[0].
  EXPECT_EQ(runD88Cut(reader, {}, out, err2), kExitFailure);
  EXPECT_EQ(err2.str(), "Usage: d88cut [d88file]\n")
      << "an empty argument vector has no invocation name";
  EXPECT_EQ(out.str(), "");
}

TEST(CommandLineTest, TwoArgumentsOpenNothing) {
  TempDir dir;
  testing::writeFile(dir / "a.d88", ImageBuilder::regularDisk().build());
  const std::string image = (dir / "a.d88").string();
  D88Reader reader;
  std::ostringstream out, err;
  // The image is a good one, so a reader still closed afterwards shows that the count is checked
  // before open() is tried.
  const char* const args[] = {"d88cut", image.c_str(), image.c_str()};
  EXPECT_EQ(runD88Cut(reader, args, out, err), kExitFailure);
  EXPECT_FALSE(reader.isOpen());
}

TEST(CommandLineTest, UnopenableImageReportsInShiftJis) {
  TempDir dir;
  const ProgramResult r = runCut(dir, {"no-such-file.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, kOpenFailure);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(dir.entries().empty());
}

TEST(CommandLineTest, ImagesWithoutTracksWriteNothing) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty file", {}},
      {"shorter than a header", std::vector<std::uint8_t>(100, 0xE5)},
      {"bare header", ImageBuilder().build()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::writeFile(dir / "in.d88", c.bytes);
    const ProgramResult r = runCut(dir, {"in.d88"});
    // An image without tracks is no failure: the status becomes 1 for wrong arguments, a file that
    // does not open, a read error or a failed write.
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.d88"});
  }
}

}  // namespace
}  // namespace d88
