// d88fs put, rm, mkdir and format run as a user runs them: each result
// read by an independent FAT implementation (dosfstools, mtools) and by
// d88fs itself, compared byte by byte with the image it came from; every
// refusal writes nothing and leaves no temporary file; a signal during the
// write leaves nothing; formatted disks checked at literal offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/fat_disk.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace d88::testing {
namespace {

namespace fsys = std::filesystem;
using Files = std::map<std::string, std::vector<std::uint8_t>>;

// The program on PATH (or in /usr/sbin, where fsck.fat lies), or empty.
std::string onPath(const std::string& name) {
  // getenv gives null when PATH is unset, and a std::string must not be built from null, so an
  // empty string stands in.
  const char* path = std::getenv("PATH");
  const std::string dirs =
      std::string(path == nullptr ? "" : path) + ":/usr/sbin:/sbin";
  // The bound is <= so that the piece after the last colon is looked at too. There find gives
  // npos, min turns it into the string's size, and at = end + 1 then passes the bound and ends the
  // loop.
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = dirs.substr(at, end - at);
    // An empty piece, as from an unset PATH or a doubled colon, is passed over: joined with the
    // name it would give a bare relative path and look in the current directory.
    if (!dir.empty() && fsys::exists(fsys::path(dir) / name)) {
      return (fsys::path(dir) / name).string();
    }
    at = end + 1;
  }
  return {};
}

// mcopy answers for mtools as a whole: the format test also runs mlabel under this one condition.
bool haveCheckers() {
  return !onPath("fsck.fat").empty() && !onPath("mcopy").empty();
}

// The tests name their files relative to `dir`, where the program is run, so messages such as
// "cannot write nowhere/out.d88" can be compared literally.
ProgramResult d88fs(const std::vector<std::string>& args, const fsys::path& dir,
                    RunOptions options = {}) {
  std::vector<std::string> argv = {d88fsPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, dir, options);
}

// A checker of this machine's own, never through the launcher.
ProgramResult tool(std::vector<std::string> argv, const fsys::path& dir) {
  RunOptions options;
  options.useLauncher = false;
  // The first setting keeps mtools from turning down a disk whose geometry it finds odd; the
  // second keeps it from adding long-name entries for the files it copies in.
  options.environment = {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=1"};
  // The name becomes a full path, since /usr/sbin may not be on the caller's PATH. It would become
  // empty for a tool that is not installed, so callers ask haveCheckers() first.
  argv[0] = onPath(argv[0]);
  return runProgram(argv, dir, options);
}

// Bytes that depend on size and seed alone, so a test calls this again for the expected data
// instead of keeping a copy. With one seed a shorter pattern is the start of a longer one; steps
// that replace a file therefore change the seed as well. Bits 16 to 23 are taken because the low
// bits of such a generator repeat after few steps.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// Low byte first: 0x34 0x12 gives 0x1234. Nothing checks the range, so at + 1 must lie inside `b`.
std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8;
}
// The halves are unsigned 32-bit values, so moving the upper one up by 16 cannot overflow a sign
// bit. Needs four bytes from `at` on.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// The data of every record of the first image of `d88`, in record order,
// walked at the container's literal offsets: header 0x2B0 bytes, each
// record 16 bytes of header (data length at 14) and its data.
std::vector<std::uint8_t> rawSectors(const std::vector<std::uint8_t>& d88) {
  std::vector<std::uint8_t> raw;
  // The header's size field ends the walk at the first image, so images that follow it in the same
  // vector are left out. To read a later image, the caller passes a vector that starts at that
  // image.
  const std::size_t end = le32(d88, 0x1C);
  for (std::size_t at = 0x2B0; at + 16 <= end;) {
    const std::size_t length = le16(d88, at + 14);
    raw.insert(raw.end(), d88.begin() + static_cast<std::ptrdiff_t>(at + 16),
               d88.begin() + static_cast<std::ptrdiff_t>(at + 16 + length));
    // The step follows the record's own length: 1024 bytes of data move it on by 1040. The result
    // is a plain disk image only when the records stand in track and sector order with no gap
    // between them.
    at += 16 + length;
  }
  return raw;
}

// Every regular file under `root` by its path relative to it.
Files tree(const fsys::path& root) {
  Files files;
  for (const auto& e : fsys::recursive_directory_iterator(root)) {
    // Folders themselves leave no trace in the result, so an empty folder on the disk does not
    // show in a comparison of two trees.
    if (e.is_regular_file()) {
      // generic_string writes "/" on every platform, which makes the keys match names such as
      // "DIR/IN.BIN" in the expected map.
      files[fsys::relative(e.path(), root).generic_string()] =
          *readFile(e.path());
    }
  }
  return files;
}

// What fsck.fat and mtools make of image 0 of `image`: fsck finds nothing
// and mcopy copies out exactly `expected`.
void expectCheckersAgree(const fsys::path& image, const Files& expected) {
  // Without the tools this passes silently; SetUp has already said on the error output that d88fs
  // alone reads the results.
  if (!haveCheckers()) return;
  TempDir dir;
  writeFile(dir / "disk.raw", rawSectors(*readFile(image)));
  // With -n fsck.fat only reports and repairs nothing, so mcopy below reads the same bytes that
  // were judged.
  const ProgramResult fsck = tool({"fsck.fat", "-n", "disk.raw"}, dir.path());
  EXPECT_EQ(fsck.exitStatus, 0) << fsck.out << fsck.err;
  fsys::create_directory(dir / "out");
  const ProgramResult copied =
      tool({"mcopy", "-s", "-n", "-i", "disk.raw", "::*", "out/"}, dir.path());
  // When nothing is expected, "::*" has no file to match and mcopy may call that an error; the
  // tree comparison below still shows that nothing came out.
  if (!expected.empty()) {
    EXPECT_EQ(copied.exitStatus, 0) << copied.err;
  }
  EXPECT_EQ(tree(dir / "out"), expected);
}

class D88fsEditTest : public ::testing::Test {
 protected:
  // Runs before each test and only prints: missing checkers neither fail nor skip a test.
  void SetUp() override {
    if (!haveCheckers()) {
      std::cerr << "fsck.fat or mcopy is not installed (Debian: dosfstools, "
                   "mtools): results are read by d88fs alone\n";
    }
  }
};

// A formatted 2HD disk (0x2B0 + 154 tracks x 8 records of 16 + 1024
// bytes), followed in the same file by a second image that no step may
// touch.
TEST_F(D88fsEditTest, EachStepChangesOnlySectorDataAndReadsBackEverywhere) {
  TempDir dir;
  ASSERT_EQ(d88fs({"format", "--fs", "fat12", "--media", "2hd", "blank.d88"},
                  dir.path())
                .exitStatus,
            0);
  std::vector<std::uint8_t> file = *readFile(dir / "blank.d88");
  constexpr std::size_t kImage0 = 0x2B0 + 154 * 8 * (16 + 1024);
  // 688 + 1232 x 1040 = 1,281,968 bytes. The offsets below rest on this layout, so another size
  // ends the test here.
  ASSERT_EQ(file.size(), kImage0);
  const std::vector<std::uint8_t> other =
      ImageBuilder().name("OTHER").track(0, regularTrack(0)).build();
  file.insert(file.end(), other.begin(), other.end());
  writeFile(dir / "s0.d88", file);

  struct Step {
    const char* what;
    std::vector<std::string> args;  // IMAGE sN-1, OUTPUT sN added
    Files host;                     // files written before the step
    Files put;                      // what the disk gains or replaces
    std::vector<std::string> gone;
  };
  // The order matters, as each step edits the image the one before it wrote. A cluster here is one
  // sector of 1024 bytes, so A.BIN goes from 3 clusters to 20 and then to 1: its chain has to grow
  // and then give clusters back.
  const std::vector<Step> steps = {
      {"two new files",
       {"put", "A.BIN", "B.TXT"},
       {{"A.BIN", pattern(3000, 1)}, {"B.TXT", pattern(700, 2)}},
       {{"A.BIN", pattern(3000, 1)}, {"B.TXT", pattern(700, 2)}},
       {}},
      {"a file replaced by a larger one",
       {"put", "A.BIN"},
       {{"A.BIN", pattern(20000, 3)}},
       {{"A.BIN", pattern(20000, 3)}},
       {}},
      {"a file replaced by a smaller one",
       {"put", "A.BIN"},
       {{"A.BIN", pattern(10, 4)}},
       {{"A.BIN", pattern(10, 4)}},
       {}},
      {"a folder made", {"mkdir", "DIR"}, {}, {}, {}},
      {"a file put into it under another name",
       {"put", "--as", "DIR/IN.BIN", "big"},
       {{"big", pattern(50000, 5)}},
       {{"DIR/IN.BIN", pattern(50000, 5)}},
       {}},
      {"a file removed", {"rm", "B.TXT"}, {}, {}, {"B.TXT"}},
  };
  // What the disk should hold after the steps so far. `put` adds or replaces and `gone` erases;
  // mkdir leaves it as it is, because tree() does not see an empty folder.
  Files model;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.what);
    for (const auto& [name, bytes] : step.host) writeFile(dir / name, bytes);
    const std::string in = "s" + std::to_string(i) + ".d88";
    const std::string out = "s" + std::to_string(i + 1) + ".d88";
    std::vector<std::string> args = {step.args[0]};
    std::vector<std::string> rest(step.args.begin() + 1, step.args.end());
    // Options go before IMAGE and OUTPUT, names after them. The fifth step thus runs as: put --as
    // DIR/IN.BIN s4.d88 s5.d88 big.
    if (rest.size() > 1 && rest[0] == "--as") {
      args.insert(args.end(), {rest[0], rest[1]});
      rest.erase(rest.begin(), rest.begin() + 2);
    }
    args.insert(args.end(), {in, out});
    args.insert(args.end(), rest.begin(), rest.end());
    const ProgramResult r = d88fs(args, dir.path());
    // A fatal check, since the comparisons below and the next step read the OUTPUT of this one.
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const auto& [name, bytes] : step.put) model[name] = bytes;
    for (const std::string& name : step.gone) model.erase(name);

    // Byte for byte: the same length, the second image and every record
    // header the same, the boot sector the same; only data differ.
    const std::vector<std::uint8_t> before = *readFile(dir / in);
    const std::vector<std::uint8_t> after = *readFile(dir / out);
    // Equal length is a precondition for what follows: both the std::equal and the byte loop take
    // their range from `before` and index `after` with it.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + kImage0, before.end(),
                           after.begin() + kImage0))
        << "the other image changed";
    std::set<std::size_t> changed;  // records, by their index
    for (std::size_t at = 0; at < kImage0; ++at) {
      if (before[at] == after[at]) continue;
      // Offsets below 1728 are the image's header and its first record, which holds the boot
      // sector.
      ASSERT_GE(at, 0x2B0u + 16 + 1024) << "header or boot sector at " << at;
      // Records are 1040 bytes apart, so the remainder is the place within one. Offset 5908 is 688
      // + 5 x 1040 + 20: record 5, byte 4 of its data. A remainder below 16 would be in the
      // record's header.
      ASSERT_GE((at - 0x2B0) % (16 + 1024), 16u) << "a record header at " << at;
      changed.insert((at - 0x2B0) / (16 + 1024));
    }
    // d88diff finds those sectors' data alone differing.
    const ProgramResult diff = runProgram({d88diffPath(), in, out}, dir.path());
    EXPECT_EQ(diff.exitStatus, 1) << diff.err;
    std::size_t lines = 0;
    // Takes the output apart at its newlines; text after the last newline would not be looked at.
    for (std::size_t at = 0, end;
         (end = diff.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = diff.out.substr(at, end - at);
      if (line.starts_with("A: ") || line.starts_with("B: ")) continue;
      if (line.find(" sectors differ") != std::string::npos) {
        // The count is compared from the start of the line, so 12 cannot be mistaken for the end
        // of 112.
        EXPECT_TRUE(line.starts_with(std::to_string(changed.size()) +
                                     " sectors differ"))
            << line;
        continue;
      }
      ++lines;
      // Whatever is left must be a sector line about data bytes, so a reported difference of
      // another kind fails here.
      EXPECT_TRUE(line.starts_with("T") &&
                  line.find(" bytes differ, the first at ") !=
                      std::string::npos)
          << line;
    }
    EXPECT_EQ(lines, changed.size()) << diff.out;
    EXPECT_EQ(d88fs({"check", out}, dir.path()).exitStatus, 0);
    // A new folder for each step: in a shared one, a file removed from the disk would still lie
    // there from an earlier get.
    const std::string got = "got" + std::to_string(i + 1);
    fsys::create_directory(dir / got);
    ASSERT_EQ(d88fs({"get", "-C", got, out}, dir.path()).exitStatus, 0);
    EXPECT_EQ(tree(dir / got), model);
    expectCheckersAgree(dir / out, model);
  }
}

// --image 1 changes image 1 alone; --attributes gives the entry its
// attributes (the FAT entry's byte 0x0B: read-only 0x01, hidden 0x02).
TEST_F(D88fsEditTest, TheImageAndTheAttributesNamed) {
  TempDir dir;
  const std::vector<std::uint8_t> first =
      ImageBuilder().name("FIRST").track(0, regularTrack(0)).build();
  std::vector<std::uint8_t> file = first;
  const std::vector<std::uint8_t> fat = fatImage(smallDisk());
  file.insert(file.end(), fat.begin(), fat.end());
  writeFile(dir / "two.d88", file);
  writeFile(dir / "NEW.TXT", pattern(300, 1));
  const ProgramResult r =
      d88fs({"put", "--image", "1", "--attributes", "read-only,hidden",
             "two.d88", "out.d88", "NEW.TXT"},
            dir.path());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::uint8_t> out = *readFile(dir / "out.d88");
  ASSERT_EQ(out.size(), file.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()))
      << "image 0 changed";
  // The root folder is raw 0x1400 of image 1; NEW.TXT takes the fourth
  // entry, the first free one after HELLO.TXT, TWO.BIN and SUB (the
  // deleted ONE.TXT's).
  const std::vector<std::uint8_t> raw = rawSectors(std::vector<std::uint8_t>(
      out.begin() + static_cast<std::ptrdiff_t>(first.size()), out.end()));
  // 0x1460 is 0x1400 + 3 x 32, the fourth entry of 32 bytes. An entry holds the name as 8 + 3
  // characters padded with spaces, without the dot.
  EXPECT_EQ(std::string(raw.begin() + 0x1460, raw.begin() + 0x1460 + 11),
            "NEW     TXT");
  // Compared as a whole byte: 0x01 and 0x02 together, and no other attribute such as archive
  // (0x20) set.
  EXPECT_EQ(raw[0x1460 + 0x0B], 0x03);
  fsys::create_directory(dir / "got");
  ASSERT_EQ(d88fs({"get", "--image", "1", "-C", "got", "out.d88", "NEW.TXT"},
                  dir.path())
                .exitStatus,
            0);
  EXPECT_EQ(*readFile(dir / "got" / "NEW.TXT"), pattern(300, 1));
}

TEST_F(D88fsEditTest, AFileIsDatedByItsModificationTime) {
  if (testingWindowsBuild()) {
    GTEST_SKIP() << "the local time zone of a Windows build under Wine is "
                    "its own";
  }
  TempDir dir;
  ASSERT_EQ(d88fs({"format", "--fs", "fat12", "--media", "2hd", "blank.d88"},
                  dir.path())
                .exitStatus,
            0);
  writeFile(dir / "A.BIN", pattern(10, 9));
  using namespace std::chrono;
  fsys::last_write_time(
      dir / "A.BIN", file_clock::from_sys(sys_days{year{2001} / 2 / 3} +
                                          hours{4} + minutes{5} + seconds{6}));
  RunOptions utc;
  // FAT stores local time without a zone, so the program is run in UTC for the entry to show the
  // very time set above.
  utc.environment = {"TZ=UTC"};
  ASSERT_EQ(d88fs({"put", "blank.d88", "out.d88", "A.BIN"}, dir.path(), utc)
                .exitStatus,
            0);
  // The root folder of the 2HD disk is its sector 5 (raw 0x1400); the
  // first entry's time at 0x16 and date at 0x18: 04:05:06 is 0x20A3,
  // 2001-02-03 0x2A43.
  const std::vector<std::uint8_t> raw = rawSectors(*readFile(dir / "out.d88"));
  EXPECT_EQ(std::string(raw.begin() + 0x1400, raw.begin() + 0x1400 + 11),
            "A       BIN");
  // Hours take the bits from 11 up, minutes from 5, and seconds count in twos: 4 x 2048 + 5 x 32 +
  // 3 = 0x20A3. The even second is what lets the time survive exactly.
  EXPECT_EQ(le16(raw, 0x1400 + 0x16), 0x20A3u);
  // Years count from 1980: 21 x 512 + 2 x 32 + 3 = 0x2A43.
  EXPECT_EQ(le16(raw, 0x1400 + 0x18), 0x2A43u);
}

TEST_F(D88fsEditTest, ARefusedChangeWritesNothingAndSaysWhy) {
  // disk.d88: the small FAT12 disk; damaged.d88 the same with TWO.BIN's
  // chain looping; blank.d88 formatted 2HD; full.d88 with its 192 root
  // entries taken.
  TempDir setup;
  Raw damagedRaw = smallDisk();
  // FAT12 packs two entries into three bytes; those at byte 6 are entries 4 and 5. 03 F0 FF reads
  // as 0x003 and 0xFFF, so cluster 4 leads back to cluster 3.
  putFat(damagedRaw, 6, {0x03, 0xF0, 0xFF});
  ASSERT_EQ(d88fs({"format", "--fs", "fat12", "--media", "2hd", "blank.d88"},
                  setup.path())
                .exitStatus,
            0);
  std::vector<std::string> fill = {"put", "blank.d88", "full.d88"};
  for (int i = 0; i < 192; ++i) {
    const std::string name = "F" + std::to_string(i);
    // The files are empty, so they use up root entries but no clusters: the refusal can then only
    // come from the full folder, not from lack of room.
    writeFile(setup / name, {});
    fill.push_back(name);
  }
  ASSERT_EQ(d88fs(fill, setup.path()).exitStatus, 0);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    // 2 is for a command line that is wrong in itself, 1 for a well-formed command that cannot be
    // carried out.
    int status;
    std::string says;  // a part of the error output
  };
  const std::vector<Case> cases = {
      {"would not fit",
       {"put", "blank.d88", "out.d88", "HUGE.BIN"},
       1,
       "not enough room"},
      {"a name with lower case",
       {"put", "disk.d88", "out.d88", "lower.txt"},
       1,
       "lower-case"},
      {"a name too long",
       {"put", "--as", "TOOLONGNAME.TXT", "disk.d88", "out.d88", "NEW.TXT"},
       1,
       "TOOLONGNAME.TXT"},
      {"a damaged disk",
       {"put", "damaged.d88", "out.d88", "NEW.TXT"},
       1,
       "is damaged (check finds"},
      {"a full root folder",
       {"put", "full.d88", "out.d88", "NEW.TXT"},
       1,
       "full"},
      {"a missing FILE",
       {"put", "disk.d88", "out.d88", "NEW.TXT", "MISSING.TXT"},
       1,
       "cannot read MISSING.TXT"},
      {"a FILE that is a folder",
       {"put", "disk.d88", "out.d88", "afolder"},
       1,
       "cannot read afolder"},
      {"OUTPUT in a missing folder",
       {"put", "disk.d88", "nowhere/out.d88", "NEW.TXT"},
       1,
       "cannot write nowhere/out.d88"},
      {"OUTPUT the same as IMAGE",
       {"put", "disk.d88", "disk.d88", "NEW.TXT"},
       1,
       "it is the input image"},
      {"OUTPUT a link to IMAGE",
       {"rm", "disk.d88", "link.d88", "HELLO.TXT"},
       1,
       "it is the input image"},
      {"no such image",
       {"put", "--image", "1", "disk.d88", "out.d88", "NEW.TXT"},
       1,
       "it has no image 1"},
      {"no such file to remove",
       {"rm", "disk.d88", "out.d88", "NOPE.TXT"},
       1,
       "NOPE.TXT"},
      {"a folder that is there",
       {"mkdir", "disk.d88", "out.d88", "SUB"},
       1,
       "SUB"},
      {"--as with two FILEs",
       {"put", "--as", "X.TXT", "disk.d88", "out.d88", "NEW.TXT", "NEW.TXT"},
       2,
       "--as names one FILE"},
      {"format without a medium",
       {"format", "--fs", "fat12", "out.d88"},
       2,
       "--media"},
      {"format on a medium the system has not",
       {"format", "--fs", "fat12", "--media", "2d", "out.d88"},
       1,
       "not written on 2D"},
      {"rm without a NAME", {"rm", "disk.d88", "out.d88"}, 2, "NAME..."},
  };
  // Each case has a folder of its own, so a case that wrongly writes something cannot disturb the
  // next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir / "disk.d88", fatImage(smallDisk()));
    writeFile(dir / "damaged.d88", fatImage(damagedRaw));
    fsys::copy_file(setup / "blank.d88", dir / "blank.d88");
    fsys::copy_file(setup / "full.d88", dir / "full.d88");
    writeFile(dir / "HUGE.BIN", std::vector<std::uint8_t>(1300000, 0x55));
    writeFile(dir / "NEW.TXT", pattern(100, 1));
    writeFile(dir / "lower.txt", pattern(100, 2));
    fsys::create_directory(dir / "afolder");
    // The link's target is relative and resolves beside the link, to this case's own disk.d88.
    fsys::create_symlink("disk.d88", dir / "link.d88");
    // Listed after the last of the setup, so any name more or less afterwards comes from the
    // program.
    const std::vector<std::string> before = dir.entries();
    // The listing alone would not show an overwritten IMAGE, and some cases name disk.d88 itself,
    // or a link to it, as OUTPUT; so its bytes are kept for comparison.
    const std::vector<std::uint8_t> image = *readFile(dir / "disk.d88");
    const ProgramResult r = d88fs(c.args, dir.path());
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), before) << "no OUTPUT, no temporary file";
    EXPECT_EQ(*readFile(dir / "disk.d88"), image);
  }
}

TEST_F(D88fsEditTest, TheRefusalsSayTheirNumbersAndProblems) {
  TempDir dir;
  ASSERT_EQ(d88fs({"format", "--fs", "fat12", "--media", "2hd", "blank.d88"},
                  dir.path())
                .exitStatus,
            0);
  writeFile(dir / "HUGE.BIN", std::vector<std::uint8_t>(1300000, 0x55));
  const ProgramResult full =
      d88fs({"put", "blank.d88", "out.d88", "HUGE.BIN"}, dir.path());
  EXPECT_NE(full.err.find("1,300,000 bytes"), std::string::npos) << full.err;
  // The whole data area of the blank disk: 1232 sectors less 5 before the root folder and 6 for
  // its 192 entries of 32 bytes leave 1221, and 1221 x 1024 = 1,250,304.
  EXPECT_NE(full.err.find("1,250,304 bytes) are free"), std::string::npos)
      << full.err;
  Raw damagedRaw = smallDisk();
  putFat(damagedRaw, 6, {0x03, 0xF0, 0xFF});
  writeFile(dir / "damaged.d88", fatImage(damagedRaw));
  writeFile(dir / "NEW.TXT", pattern(10, 1));
  const ProgramResult damaged =
      d88fs({"put", "damaged.d88", "out.d88", "NEW.TXT"}, dir.path());
  const ProgramResult check = d88fs({"check", "damaged.d88"}, dir.path());
  // Each problem check lists is said under the refusal.
  std::size_t problems = 0;
  for (std::size_t at = 0, end;
       (end = check.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = check.out.substr(at, end - at);
    // Only the lines about TWO.BIN are looked for in the refusal; other lines of check's output
    // are passed over.
    if (line.starts_with("TWO.BIN: ")) {
      ++problems;
      EXPECT_NE(damaged.err.find("d88fs:   " + line + "\n"), std::string::npos)
          << damaged.err;
    }
  }
  // Without this the test would pass with nothing compared, had check named no problem of TWO.BIN.
  EXPECT_GT(problems, 0u);
}

TEST_F(D88fsEditTest, ASignalDuringTheWriteLeavesNothing) {
  if (testingWindowsBuild()) {
    GTEST_SKIP() << "the signal is raised by a library preloaded on Linux";
  }
  TempDir dir;
  writeFile(dir / "disk.d88", fatImage(smallDisk()));
  writeFile(dir / "NEW.TXT", pattern(100, 1));
  writeFile(dir / "old.d88", {1, 2, 3});
  const std::vector<std::string> before = dir.entries();
  // One OUTPUT that does not exist and one that does: the first must not appear, the second must
  // keep its old bytes. Both passes share the folder, so the first must leave it as it was for the
  // second to hold.
  for (const char* output : {"out.d88", "old.d88"}) {
    SCOPED_TRACE(output);
    RunOptions options;
    options.environment = withFaultInjection(
        {"D88CUT_SIGNAL_ON_WRITE=" + std::to_string(SIGTERM)});
    const ProgramResult r =
        d88fs({"put", "disk.d88", output, "NEW.TXT"}, dir.path(), options);
    // The program must end by the signal itself, not by an ordinary exit after tidying up, so that
    // its parent can tell it was interrupted.
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(dir.entries(), before) << "no OUTPUT, no temporary file";
    EXPECT_EQ(*readFile(dir / "old.d88"), (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

// Each medium's blank disk at the container's literal offsets: every
// track present, R 1 ... n in order, then the file system as fsck.fat
// finds it, and a file mtools copies onto it listed and read by d88fs.
TEST_F(D88fsEditTest, FormatWritesEveryTrackOfEachMedium) {
  struct Medium {
    const char* name;
    // sizeCode is the sector size as a power of two over 128: 2 is 512 bytes and 3 is 1024.
    std::size_t cylinders, sectors, sizeCode;
    std::uint8_t media;
  };
  const std::vector<Medium> media = {{"2hd", 77, 8, 3, 0x20},
                                     {"2hc", 80, 15, 2, 0x20},
                                     {"2dd", 80, 9, 2, 0x10},
                                     {"1.44m", 80, 18, 2, 0x20}};
  for (const Medium& m : media) {
    SCOPED_TRACE(m.name);
    TempDir dir;
    const ProgramResult r = d88fs({"format", "--fs", "fat12", "--media", m.name,
                                   "--name", "BLANK", "out.d88"},
                                  dir.path());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("would also hold:\n  boot code"), std::string::npos)
        << r.out;
    const std::vector<std::uint8_t> d88 = *readFile(dir / "out.d88");
    const std::size_t length = std::size_t{128} << m.sizeCode;
    const std::size_t record = 16 + length;
    // Two sides to a cylinder: 77 cylinders give 154 tracks, 80 give 160.
    const std::size_t tracks = 2 * m.cylinders;
    ASSERT_EQ(d88.size(), 0x2B0 + tracks * m.sectors * record);
    EXPECT_EQ(le32(d88, 0x1C), d88.size());
    EXPECT_EQ(d88[0x1B], m.media);
    EXPECT_EQ(d88[0x1A], 0) << "not write-protected";
    // The table has room for 164 tracks, from 0x20 up to the first record at 0x2B0. Entries past
    // the medium's last track must be 0, which marks a track that is not there: ten of them for
    // 2hd, four for the others.
    for (std::size_t t = 0; t < 164; ++t) {
      const std::size_t start = 0x2B0 + t * m.sectors * record;
      ASSERT_EQ(le32(d88, 0x20 + 4 * t), t < tracks ? start : 0) << t;
      // The test of t keeps the loop from reading records of absent tracks, which would lie beyond
      // the end of the file.
      for (std::size_t k = 0; t < tracks && k < m.sectors; ++k) {
        const std::size_t at = start + k * record;
        // Tracks alternate between the sides, so track 5 is cylinder 2, side 1. Sector numbers
        // count from 1, hence k + 1 below.
        ASSERT_EQ(d88[at], t / 2);
        ASSERT_EQ(d88[at + 1], t % 2);
        ASSERT_EQ(d88[at + 2], k + 1);
        ASSERT_EQ(d88[at + 3], m.sizeCode);
        ASSERT_EQ(le16(d88, at + 4), m.sectors);
        ASSERT_EQ(d88[at + 6], 0) << "double density";
        ASSERT_EQ(d88[at + 7], 0) << "no deleted mark";
        ASSERT_EQ(d88[at + 8], 0) << "read cleanly";
        ASSERT_EQ(le16(d88, at + 14), length);
      }
    }
    const ProgramResult ls = d88fs({"ls", "out.d88"}, dir.path());
    EXPECT_EQ(ls.exitStatus, 0);
    // The volume label given with --name takes a root entry too, but must not be counted as a
    // file.
    EXPECT_NE(ls.out.find("0 files, 0 folders"), std::string::npos) << ls.out;
    if (!haveCheckers()) continue;
    writeFile(dir / "disk.raw", rawSectors(d88));
    const ProgramResult fsck = tool({"fsck.fat", "-n", "disk.raw"}, dir.path());
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.out << fsck.err;
    // mlabel -s only shows the label, here the one format was given by --name.
    const ProgramResult label =
        tool({"mlabel", "-s", "-i", "disk.raw", "::"}, dir.path());
    EXPECT_NE(label.out.find("BLANK"), std::string::npos) << label.out;
    writeFile(dir / "COPIED.BIN", pattern(40000, 3));
    ASSERT_EQ(tool({"mcopy", "-i", "disk.raw", "COPIED.BIN", "::"}, dir.path())
                  .exitStatus,
              0);
    // mcopy has changed the bare sectors in disk.raw, and d88fs reads D88 images, so the sectors
    // are wrapped again with the same geometry and media byte.
    ImageBuilder b;
    b.media(m.media);
    writeFile(dir / "copied.d88", addRawTracks(b, *readFile(dir / "disk.raw"),
                                               2, static_cast<int>(m.sectors),
                                               static_cast<int>(m.sizeCode))
                                      .build());
    fsys::create_directory(dir / "got");
    ASSERT_EQ(d88fs({"get", "-C", "got", "copied.d88"}, dir.path()).exitStatus,
              0);
    EXPECT_EQ(tree(dir / "got"), (Files{{"COPIED.BIN", pattern(40000, 3)}}));
  }
}

// A CP/M disk whose last file is removed is all 0xE5, as a blank disk is:
// the line that says what was written still names it CP/M, with or
// without --fs.
TEST_F(D88fsEditTest, TheLastCpmFileRemovedLeavesADiskSaidToBeCpm) {
  TempDir dir;
  ASSERT_EQ(
      d88fs({"format", "--fs", "cpm", "--media", "2d", "blank.d88"}, dir.path())
          .exitStatus,
      0);
  writeFile(dir / "A.TXT", pattern(300, 1));
  ASSERT_EQ(
      d88fs({"put", "--fs", "cpm", "blank.d88", "one.d88", "A.TXT"}, dir.path())
          .exitStatus,
      0);
  // Both commands start from one.d88, where A.TXT is still present, and write none.d88; the second
  // run therefore also replaces an OUTPUT that exists.
  for (const std::vector<std::string>& rm :
       {std::vector<std::string>{"rm", "one.d88", "none.d88", "A.TXT"},
        {"rm", "--fs", "cpm", "one.d88", "none.d88", "A.TXT"}}) {
    const ProgramResult r = d88fs(rm, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The output is compared whole, so the name of the system and the free count must be the same
    // whether or not --fs was given.
    EXPECT_EQ(r.out,
              "removing A.TXT\n"
              "wrote none.d88: CP/M X1 turbo 2D, 309248 bytes free\n");
  }
}

}  // namespace
}  // namespace d88::testing
