/*
 * Tests a d88cut run from argument vector to exit status, output text and files. Some tests start
 * the built program in a temporary folder and compare its status, both streams and the folder's
 * listing. Others call runD88Cut or runD88CutInMemory directly, with strings as outputs, where the
 * state of the reader or an unusual argument vector matters. Two tests set one way of cutting
 * against another, so they need no expected bytes of their own.
 */
#include "tool/cut/run.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using Bytes = std::vector<std::uint8_t>;

// Skips the rest of a test (GTEST_SKIP returns from the function it is in).
#define SKIP_ON_WINDOWS_BUILD(why) \
  if (testing::testingWindowsBuild()) GTEST_SKIP() << why

// A second copy of the bytes in run.cc, not a shared constant, so that a change to the message
// there fails here.
const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";

// Runs the built d88cut in `dir` with the given arguments after argv[0].
ProgramResult runCut(const TempDir& dir, std::vector<std::string> args) {
  // The list is a copy, so callers can still use theirs afterwards. Image names in it may be
  // relative, as the program runs in `dir`.
  args.insert(args.begin(), testing::d88cutPath());
  return testing::runProgram(args, dir.path());
}

TEST(CommandLineTest, WrongArgumentCountPrintsUsage) {
  TempDir dir;
  testing::writeFile(dir / "a.d88", ImageBuilder::regularDisk().build());
  // With the program name in front, these are 1, 3 and 4 entries. Three entries are accepted only
  // when the second is "--", so "a.d88", "b.d88" still gets the usage line although a.d88 exists.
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
  StringOutput out, err;
  const char* const renamed[] = {"cutter"};
  EXPECT_EQ(runD88Cut(reader, renamed, out, err), kExitFailure);
  EXPECT_EQ(err.str(), "Usage: cutter [d88file]\n");

  StringOutput err2;
  // With no entries, the size test must decide before args.back() is evaluated, since back() on an
  // empty span is undefined.
  EXPECT_EQ(runD88Cut(reader, {}, out, err2), kExitFailure);
  EXPECT_EQ(err2.str(), "Usage: d88cut [d88file]\n")
      << "an empty argument vector has no invocation name";
  EXPECT_EQ(out.str(), "");
}

TEST(CommandLineTest, AReaderOpenAlreadyCutsAsAFreshOne) {
  // The page opens the image for d88info and hands the same reader on.
  ImageBuilder image = ImageBuilder::regularDisk(40);
  image.track(1, testing::regularTrack(1, 1, 15));
  TempDir fresh, reused;
  for (const TempDir* dir : {&fresh, &reused}) {
    testing::writeFile(*dir / "in.d88", image.build());
  }
  // Both runs name the image "in.d88" from inside their own folder, so messages that show the path
  // come out alike. Status, output and errors are joined so that one comparison covers all three.
  auto cutIn = [](const TempDir& dir, D88Reader& reader) {
    testing::ScopedWorkingDir inDir(dir.path());
    StringOutput out, err;
    const char* const args[] = {"d88cut", "in.d88"};
    const int status = runD88Cut(reader, args, out, err);
    return std::to_string(status) + "\n" + out.str() + err.str();
  };
  D88Reader freshReader;
  const std::string expected = cutIn(fresh, freshReader);
  D88Reader reader;
  // These must stop the test on failure: with a closed reader, runD88Cut would open the file
  // itself and the comparison would pass without testing reuse.
  ASSERT_TRUE(reader.open((reused / "in.d88").c_str()));
  ASSERT_TRUE(reader.selectImage(0));
  std::vector<std::uint8_t> buffer(256);
  // The result is ignored. The call is there for what it leaves in the reader, which must not
  // change the cut.
  reader.readSector(1, 0, 1, 3, 1, buffer.data(), 256);  // walks kept
  EXPECT_EQ(cutIn(reused, reader), expected);
  EXPECT_EQ(fresh.entries(), reused.entries());
  for (const std::string& name : fresh.entries()) {
    EXPECT_EQ(testing::readFile(fresh / name), testing::readFile(reused / name))
        << name;
  }
}

TEST(CommandLineTest, ACutKeptInMemoryIsTheCommandsCut) {
  // What the page shows: d88cut's lines, status and files, without files.
  ImageBuilder partial = ImageBuilder::regularDisk(40);
  partial.track(1, testing::regularTrack(1, 1, 15));
  const struct {
    const char* what;
    Bytes image;
  } cases[] = {
      {"a whole disk", ImageBuilder::regularDisk(40).build()},
      {"a disk whose PROG ends early", partial.build()},
      {"no disk at all", Bytes(100, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::writeFile(dir / "in.d88", c.image);
    const ProgramResult command = runCut(dir, {"in.d88"});
    D88Reader reader;
    // This process is not inside `dir`, so the image is opened by its path there. The name passed
    // below is the bare "in.d88" the command was given, so that messages match.
    const ReadResult<bool> opened =
        reader.openFile((dir / "in.d88").string().c_str());
    StringOutput out, err;
    std::vector<KeptFile> files;
    const int status =
        runD88CutInMemory(reader, opened, "in.d88", out, err, {}, files);
    EXPECT_EQ(status, command.exitStatus);
    EXPECT_EQ(out.str(), command.out);
    EXPECT_EQ(err.str(), command.err);
    // The listing holds the input image too. The kept files come in plan order, hence the sort
    // before comparing.
    std::vector<std::string> names = {"in.d88"};
    for (const KeptFile& file : files) {
      names.push_back(file.name);
      EXPECT_EQ(testing::readFile(dir / file.name), file.bytes) << file.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.entries(), names) << "the same files, and no more";
  }
  // One that cannot be opened says so as the command does.
  D88Reader closed;
  StringOutput out, err;
  std::vector<KeptFile> files;
  // A false value ends the run before the closed reader is used. The reason given here is not
  // printed: the message is the fixed text alone.
  EXPECT_EQ(runD88CutInMemory(closed, {false, "No such file or directory"},
                              "gone.d88", out, err, {}, files),
            1);
  EXPECT_EQ(err.str(), kOpenFailure);
  EXPECT_TRUE(files.empty());
}

TEST(CommandLineTest, TwoArgumentsOpenNothing) {
  TempDir dir;
  testing::writeFile(dir / "a.d88", ImageBuilder::regularDisk().build());
  const std::string image = (dir / "a.d88").string();
  D88Reader reader;
  StringOutput out, err;
  const char* const args[] = {"d88cut", image.c_str(), image.c_str()};
  // Both paths name an image that exists, so a reader still closed afterwards shows that the
  // argument count was checked before any open.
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

TEST(CommandLineTest, HelpVersionAndImagesNamedLikeOptions) {
  TempDir dir;
  ProgramResult r = runCut(dir, {"--help"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--version"), std::string::npos);
  EXPECT_EQ(r.err, "");
  r = runCut(dir, {"--version"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string("d88cut ") + D88CUT_VERSION + "\n");
  EXPECT_TRUE(dir.entries().empty());

  // Any other argument is an image, whatever it starts with.
  const Bytes disk = ImageBuilder::regularDisk(40).build();
  for (const std::string name : {"--help", "-x", "--version"}) {
    SCOPED_TRACE(name);
    TempDir images;
    testing::writeFile(images / name, disk);
    // A lone "-x" is not an option and is taken as a path. "--help" and "--version" need "--" in
    // front, which makes three entries with the path last.
    const std::vector<std::string> args =
        name == "-x" ? std::vector<std::string>{"-x"}
                     : std::vector<std::string>{"--", name};
    r = runCut(images, args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // Status 0 alone would not do, as printing the help or version also gives it. The file's bytes
    // show that a cut took place.
    EXPECT_EQ(testing::readFile(images / "MUS07"),
              testing::regularDiskOutputs().at("MUS07"));
  }
  // `dir` has no such file; the images were written to other folders. The open failure, not the
  // usage line, shows that the argument was taken as a path.
  r = runCut(dir, {"./-x"});
  EXPECT_EQ(r.err, kOpenFailure) << "./-x is a path too";
}

TEST(CommandLineTest, TheCannotOpenTextIsUtf8OnAUtf8Terminal) {
  SKIP_ON_WINDOWS_BUILD("script(1) gives a POSIX terminal, not a console");
  TempDir dir;
  // script(1) runs the program on a terminal and copies what it shows.
  testing::RunOptions options;
  options.environment = {"LC_ALL=C.UTF-8"};
  // -e makes script return the program's own exit status, which the check below relies on. -c
  // takes a shell command, so the path is quoted in case it holds spaces.
  const ProgramResult r = testing::runProgram(
      {"/usr/bin/script", "-qec", "'" + testing::d88cutPath() + "' nothing.d88",
       "/dev/null"},
      dir.path(), options);
  EXPECT_EQ(r.exitStatus, 1);
  // The terminal merges standard error into what script prints, so the message is looked for in
  // `out`. A search for its beginning also avoids depending on how the terminal ends lines.
  EXPECT_NE(r.out.find("\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB"),
            std::string::npos)
      << "ファイル in UTF-8: " << r.out;
  EXPECT_EQ(r.out.find("\x83\x74\x83\x40"), std::string::npos);
  // Into a file, the bytes stay Shift_JIS, whatever the locale.
  const ProgramResult file = runCut(dir, {"nothing.d88"});
  EXPECT_EQ(file.err, kOpenFailure);
}

TEST(CommandLineTest, ImagesWithoutTracksWriteNothing) {
  // Status 0, as the image was read, but said in one line: a silent run
  // would look like a cut.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // The wording follows whether a disk could be selected: the first two files offer none, while
    // the bare header is selected but has no region to read.
    const char* err;
  } cases[] = {
      {"empty file", {}, "d88cut: nothing cut: no D88 disk image in in.d88\n"},
      {"shorter than a header", std::vector<std::uint8_t>(100, 0xE5),
       "d88cut: nothing cut: no D88 disk image in in.d88\n"},
      {"bare header", ImageBuilder().build(),
       "d88cut: nothing cut: none of the ten regions is on the disk in "
       "in.d88\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::writeFile(dir / "in.d88", c.bytes);
    const ProgramResult r = runCut(dir, {"in.d88"});
    EXPECT_EQ(r.exitStatus, 0);
    // The "cutting ..." line is printed only once a region has given some bytes, so none appears
    // here.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.d88"});
  }
}

}  // namespace
}  // namespace d88
