// What d88diff takes for a disk and what for a patch, and files that hold
// a sector only in part: a dump cut short is a disk whose last sector is
// shorter, never one whose missing bytes read as zeros.
#include <gtest/gtest.h>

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

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// 80 tracks of 16 records of 16 + 256 bytes after the 0x2B0 bytes of the
// header: the last record's data are the file's last 256 bytes.
Bytes disk() { return ImageBuilder::regularDisk(40).name("GAME").build(); }
constexpr std::size_t kDiskSize = 0x2B0 + 80 * 16 * (16 + 256);

TEST(DiffInputTest, ADumpCutShortInsideASectorIsThatSectorShorter) {
  TempDir dir;
  Bytes whole = disk();
  ASSERT_EQ(whole.size(), kDiskSize);
  testing::writeFile(dir / "whole.d88", whole);
  Bytes cut(whole.begin(), whole.end() - 156);  // 100 bytes of T79 R16 left
  testing::writeFile(dir / "cut.d88", cut);
  // And one whose last 100 bytes are other bytes as well.
  Bytes cutOther = cut;
  cutOther[cutOther.size() - 1] ^= 0xFF;
  testing::writeFile(dir / "cut-other.d88", cutOther);

  // The same file is the same disk, as cmp says.
  ProgramResult r = diff(dir, {"cut.d88", "cut.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "A: cut.d88, image 0\nB: cut.d88, image 0\n"
            "the sectors are the same\n");

  r = diff(dir, {"whole.d88", "cut.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out,
            "A: whole.d88, image 0\nB: cut.d88, image 0\n"
            "note: the files differ in size: 348848 bytes A, 348692 bytes B\n"
            "T79 C39 H1 R16 N1: data lengths differ: 256 in A, 100 in B (the "
            "file B ends inside the sector) (no file)\n"
            "1 sector differs; no file of the ten changes\n");
  r = diff(dir, {"--json", "cut.d88", "whole.d88"});
  EXPECT_NE(r.out.find("\"kind\":\"length\",\"file\":null,\"lengthA\":100,"),
            std::string::npos)
      << r.out;
  r = diff(dir, {"cut.d88", "cut-other.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.out.find("T79 C39 H1 R16 N1: 1 of 100 bytes differ, the first "
                       "at 99 (both files end inside the sector) (no file)\n"),
            std::string::npos)
      << r.out;

  // No patch carries a sector that a file does not hold whole: neither the
  // zeros a cut-short dump lacks, nor its part of a sector.
  for (const auto& [a, b] : {std::pair{"whole.d88", "cut.d88"},
                             {"cut.d88", "whole.d88"},
                             {"cut.d88", "cut-other.d88"}}) {
    SCOPED_TRACE(std::string(a) + " " + b);
    r = diff(dir, {"--patch", a, b});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("d88diff: cannot make a patch: a patch carries "
                         "sectors' data only, and 1 sector is added, removed "
                         "or of another length:\n  T79 C39 H1 R16 N1: "),
              std::string::npos)
        << r.err;
  }
}

TEST(DiffInputTest, APatchMeetsASectorTheImageHoldsOnlyInPartAsAnotherLength) {
  TempDir dir;
  Bytes whole = disk();
  testing::writeFile(dir / "whole.d88", whole);
  Bytes edited = whole;
  edited[kDiskSize - 1] ^= 0x55;  // the last byte of T79 R16
  testing::writeFile(dir / "edited.d88", edited);
  const ProgramResult made = diff(dir, {"--patch", "whole.d88", "edited.d88"});
  ASSERT_EQ(made.exitStatus, 1) << made.err;
  testing::writeFile(dir / "fix.d88patch", bytesOf(made.out));
  Bytes cut(whole.begin(), whole.end() - 156);
  testing::writeFile(dir / "cut.d88", cut);
  const ProgramResult r =
      put(dir, {"--patch", "fix.d88patch", "cut.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "d88put: T79 C39 H1 R16 N1 holds only 100 of its 256 bytes: the "
            "file ends inside it\n"
            "d88put: nothing was written: the patch does not fit cut.d88\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.d88"));
}

TEST(DiffInputTest, ADumpCutShortAtTheEdgesOfItsLastRecord) {
  TempDir dir;
  const Bytes whole = disk();
  testing::writeFile(dir / "whole.d88", whole);
  Bytes edited = whole;
  edited[kDiskSize - 1] ^= 0x55;  // the last byte of T79 R16
  testing::writeFile(dir / "edited.d88", edited);
  const ProgramResult made = diff(dir, {"--patch", "whole.d88", "edited.d88"});
  ASSERT_EQ(made.exitStatus, 1) << made.err;
  testing::writeFile(dir / "fix.d88patch", bytesOf(made.out));

  // The bytes cut from the end: T79 R16's last byte, all its data but the
  // first byte, all its data, and its header's last byte too.
  struct Case {
    std::size_t cut;
    std::string difference, refusal;
  } cases[] = {
      {1,
       "data lengths differ: 256 in A, 255 in B (the file B ends inside the "
       "sector)",
       "holds only 255 of its 256 bytes: the file ends inside it"},
      {255,
       "data lengths differ: 256 in A, 1 in B (the file B ends inside the "
       "sector)",
       "holds only 1 of its 256 bytes: the file ends inside it"},
      {256,
       "data lengths differ: 256 in A, 0 in B (the file B ends inside the "
       "sector)",
       "holds only 0 of its 256 bytes: the file ends inside it"},
      {257, "only in A", "is not on the disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    const std::size_t size = kDiskSize - c.cut;
    testing::writeFile(
        dir / "cut.d88",
        Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
    ProgramResult r = diff(dir, {"whole.d88", "cut.d88"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out,
              "A: whole.d88, image 0\nB: cut.d88, image 0\n"
              "note: the files differ in size: 348848 bytes A, " +
                  std::to_string(size) +
                  " bytes B\nT79 C39 H1 R16 N1: " + c.difference +
                  " (no file)\n"
                  "1 sector differs; no file of the ten changes\n");
    r = diff(dir, {"cut.d88", "cut.d88"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    r = put(dir, {"--patch", "fix.d88patch", "cut.d88", "out.d88"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "d88put: T79 C39 H1 R16 N1 " + c.refusal +
                         "\nd88put: nothing was written: the patch does not "
                         "fit cut.d88\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.d88"));
  }
}

TEST(DiffInputTest, FilesThatAreNoDiskImageAreSaidSo) {
  TempDir dir;
  testing::writeFile(dir / "game.d88", disk());
  Bytes random(4000);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : random) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  // The size field (bytes 0x1C-0x1F) of the random bytes, and of the text.
  random[0x1C] = 0x01, random[0x1D] = 0x02, random[0x1E] = 0x03,
  random[0x1F] = 0x04;
  testing::writeFile(dir / "noise.bin", random);
  std::string text;
  while (text.size() < 1000) text += "These are the notes of the disk.\n";
  testing::writeFile(dir / "notes.txt", bytesOf(text));
  // A VCDIFF delta: its magic, then a header of a few bytes.
  Bytes vcdiff = {0xD6, 0xC3, 0xC4, 0x00, 0x00, 0x01, 0x02};
  testing::writeFile(dir / "fix.xdelta", vcdiff);
  // A file of header size, all zeros: the size field says 0.
  testing::writeFile(dir / "zeros.d88", Bytes(0x2B0 + 100, 0));

  struct Case {
    const char* file;
    std::string why;
  } cases[] = {
      {"noise.bin",
       "its header gives the disk a size of 67,305,985 bytes, more than the "
       "file's 4,000 bytes, and no entry of its track table leads to a sector "
       "record"},
      // "isk." at 0x1C: 0x2E6B7369.
      {"notes.txt",
       "its header gives the disk a size of 778,793,833 bytes, more than the "
       "file's 1,023 bytes, and no entry of its track table leads to a "
       "sector record"},
      {"fix.xdelta",
       "it is shorter than the 688 bytes of the header a D88 image starts "
       "with"},
      {"zeros.d88",
       "its header gives the disk a size of 0 bytes, less than the header "
       "itself, and no track holds a sector record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"game.d88", c.file},
          std::vector<std::string>{"--patch", c.file, "game.d88"}}) {
      const ProgramResult r = diff(dir, args);
      EXPECT_EQ(r.exitStatus, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "d88diff: cannot compare: " + std::string(c.file) +
                           " is not a D88 disk image: " + c.why + "\n");
    }
  }
}

TEST(DiffInputTest, ADiskWhoseNameLooksLikeAPatchIsADisk) {
  TempDir dir;
  testing::writeFile(dir / "game.d88", disk());
  Bytes other = ImageBuilder::regularDisk(40).build();
  for (std::size_t at = 0x2B0; at < other.size(); at += 16 + 256) {
    other[at + 16] ^= 0xFF;  // every sector's first byte
  }
  for (const std::string& name :
       {std::string("PATCHEOF\xff\xff\xff", 11), std::string("PATCH"),
        std::string("BPS1 SAVE")}) {
    SCOPED_TRACE(name);
    for (std::size_t i = 0; i < 16; ++i) {
      other[i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
    }
    testing::writeFile(dir / "dump.d88", other);
    const ProgramResult r = diff(dir, {"game.d88", "dump.d88"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.out.find("B: dump.d88, image 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n1280 sectors differ; the files that change: "),
              std::string::npos)
        << r.out;
  }
}

TEST(DiffInputTest, AWholeFilePatchIsToldByItsExtensionOrItsBytes) {
  TempDir dir;
  testing::writeFile(dir / "game.d88", disk());
  // "PATCH", a record at offset 0x0002C0 of 2 bytes (the first data bytes
  // of T0 R1), "EOF".
  const Bytes ips = {'P',  'A',  'T',  'C',  'H', 0x00, 0x02, 0xC0,
                     0x00, 0x02, 0xAA, 0xBB, 'E', 'O',  'F'};
  for (const char* name : {"fix.ips", "FIX.IPS", "fix"}) {
    SCOPED_TRACE(name);
    testing::writeFile(dir / name, ips);
    ProgramResult r = diff(dir, {"game.d88", name});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.out, "A: game.d88, image 0\nB: game.d88 patched by " +
                         std::string(name) +
                         ", image 0\nT0 C0 H0 R1 N1: 2 of 256 bytes differ, "
                         "the first at 0 (no file)\n1 sector differs; no "
                         "file of the ten changes\n");
    r = diff(dir, {"--json", "game.d88", name});
    EXPECT_NE(r.out.find("\"b\":{\"path\":\"game.d88 patched by " +
                         std::string(name) + "\",\"pathBytes\":"),
              std::string::npos)
        << r.out;
  }
  // A disk named as a patch is refused as one, saying what it is not.
  testing::writeFile(dir / "disk.bps", disk());
  const ProgramResult r = diff(dir, {"game.d88", "disk.bps"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.err, "d88diff: disk.bps: not a BPS patch\n");
}

TEST(DiffInputTest, AnIpsPatchWhoseBytesReadAsADiskIsAPatch) {
  TempDir dir;
  testing::writeFile(dir / "game.d88", disk());
  // Four IPS records: 32 bytes at T0 R1's data (0x2C0), then the data of R2,
  // R3 and R4. The file's bytes 0x1C-0x23, read as a D88 header, are the
  // first record's bytes 18-25: a size field of 65,535 and a track 0 at
  // byte 16, where 16 bytes can be read as a sector record.
  Bytes ips = {'P', 'A', 'T', 'C', 'H', 0x00, 0x02, 0xC0, 0x00, 32};
  Bytes first(32, 0xEE);
  const std::uint8_t fields[] = {0xFF, 0xFF, 0, 0, 16, 0, 0, 0};
  std::copy(std::begin(fields), std::end(fields), first.begin() + 18);
  testing::append(ips, first);
  for (std::size_t r = 2; r <= 4; ++r) {
    const std::size_t at = 0x2B0 + (r - 1) * 272 + 16;
    testing::append(ips, {0, static_cast<std::uint8_t>(at >> 8),
                          static_cast<std::uint8_t>(at), 0x01, 0x00});
    testing::append(ips, Bytes(256, 0xEE));
  }
  testing::append(ips, {'E', 'O', 'F'});
  ASSERT_EQ(ips.size(), 828u);
  testing::writeFile(dir / "FIX.IPS", ips);
  testing::writeFile(dir / "fix.bin", ips);

  const std::string last = "4 sectors differ; no file of the ten changes\n";
  testing::RunOptions piped;
  piped.stdinBytes = std::string(ips.begin(), ips.end());
  for (const auto& [name, shown] : {std::pair{"FIX.IPS", "FIX.IPS"},
                                    {"fix.bin", "fix.bin"},
                                    {"-", "standard input"}}) {
    SCOPED_TRACE(name);
    const ProgramResult r = testing::runProgram(
        {testing::d88diffPath(), "game.d88", name}, dir.path(), piped);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.out.rfind("A: game.d88, image 0\nB: game.d88 patched by " +
                              std::string(shown) +
                              ", image 0\nT0 C0 H0 R1 "
                              "N1: 32 of 256 bytes differ, the first at 0 (no "
                              "file)\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
  }
  // Without its "EOF" it is sound no more, but the extension decides.
  testing::writeFile(dir / "CUT.IPS", Bytes(ips.begin(), ips.end() - 3));
  const ProgramResult cut = diff(dir, {"game.d88", "CUT.IPS"});
  EXPECT_EQ(cut.exitStatus, 2);
  EXPECT_EQ(cut.err,
            "d88diff: CUT.IPS: the IPS patch is cut short (no \"EOF\")\n");
  // Cut short before a header's worth of bytes, it reads as no disk: it is
  // refused as the patch it starts as.
  piped.stdinBytes = std::string(ips.begin(), ips.begin() + 600);
  const ProgramResult r = testing::runProgram(
      {testing::d88diffPath(), "game.d88", "-"}, dir.path(), piped);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.err,
            "d88diff: standard input: the IPS patch is cut short in a "
            "record\n");
}

TEST(DiffInputTest, TheReportListsTwentyThousandDifferencesAndCountsTheRest) {
  TempDir dir;
  // One track of 20,003 records of 1 byte, each byte other in B, and the
  // last three with a deleted-data mark in B too: two differences each.
  for (const int value : {0, 1}) {
    std::vector<testing::Sector> records;
    for (int k = 0; k < 20003; ++k) {
      records.push_back(testing::sector(k / 256, 0, k % 256, 0,
                                        {static_cast<std::uint8_t>(value)}));
      if (value == 1 && k >= 20000) records.back().deleted = 0x10;
    }
    ImageBuilder image;
    image.track(0, records);
    testing::writeFile(dir / (value == 0 ? "a.d88" : "b.d88"), image.build());
  }
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  ProgramResult r = diff(dir, {"a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_EQ(count(r.out, ": 1 of 1 bytes differ"), 20000u);
  const std::string last =
      "T0 C78 H0 R31 N0: 1 of 1 bytes differ, the first at 0 (no file)\n"
      "... 6 more differences not listed\n"
      "20003 sectors differ; no file of the ten changes\n";
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
  r = diff(dir, {"--json", "a.d88", "b.d88"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_EQ(count(r.out, "{\"track\":"), 20000u);
  EXPECT_NE(r.out.find("],\"notListed\":6,\"sectorsDiffering\":20003,"),
            std::string::npos);
}

TEST(DiffInputTest, D88putAppliesAWholeFilePatchAsItsSectorPatch) {
  TempDir dir;
  const Bytes game = disk();
  testing::writeFile(dir / "game.d88", game);
  // "PATCH", 2 bytes at 0x0002C0 (the first data bytes of T0 R1), "EOF".
  const Bytes ips = {'P',  'A',  'T',  'C',  'H', 0x00, 0x02, 0xC0,
                     0x00, 0x02, 0xAA, 0xBB, 'E', 'O',  'F'};
  testing::writeFile(dir / "fix.ips", ips);
  Bytes patched = game;
  patched[0x2C0] = 0xAA;
  patched[0x2C1] = 0xBB;
  ProgramResult r = put(dir, {"--patch", "fix.ips", "game.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "putting ... sectors of no file: 1 of 1 sector changed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::readFile(dir / "out.d88"), patched);
  // Once more on the patched image: nothing to change.
  r = put(dir, {"--patch", "fix.ips", "out.d88", "again.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "d88put: fix.ips changes no sector of out.d88 (is it patched "
            "already?)\n");
  // One that cuts the file inside its last sector: refused in d88put's
  // words, nothing written.
  Bytes cut = ips;
  // 348,748 bytes: the last sector keeps 156 of its 256.
  cut.insert(cut.end(), {0x05, 0x52, 0x4C});
  testing::writeFile(dir / "cut.ips", cut);
  r = put(dir, {"--patch", "cut.ips", "game.d88", "cut.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "d88put: cannot make a patch: a patch carries sectors' data only, "
            "and 1 sector is added, removed or of another length:\n"
            "  T79 C39 H1 R16 N1: data lengths differ: 256 in A, 156 in B (the "
            "file B ends inside the sector) (no file)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "cut.d88"));
}

TEST(DiffInputTest, StandardInputAndTheBriefReport) {
  TempDir dir;
  const Bytes game = disk();
  testing::writeFile(dir / "game.d88", game);
  Bytes edited = game;
  edited[kDiskSize - 1] ^= 0x55;  // T79 R16, no file's
  testing::writeFile(dir / "edited.d88", edited);
  const std::string full =
      "A: standard input, image 0\nB: edited.d88, image 0\n"
      "T79 C39 H1 R16 N1: 1 of 256 bytes differ, the first at 255 (no "
      "file)\n1 sector differs; no file of the ten changes\n";
  testing::RunOptions fromFile, fromPipe;
  fromFile.stdinPath = dir / "game.d88";
  fromPipe.stdinBytes = std::string(game.begin(), game.end());
  for (const testing::RunOptions* input : {&fromFile, &fromPipe}) {
    ProgramResult r = testing::runProgram(
        {testing::d88diffPath(), "-", "edited.d88"}, dir.path(), *input);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.out, full);
    r = testing::runProgram(
        {testing::d88diffPath(), "--brief", "edited.d88", "-"}, dir.path(),
        *input);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.out, "1 sector differs; no file of the ten changes\n");
  }
  ProgramResult r = diff(dir, {"-q", "game.d88", "game.d88"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "the sectors are the same\n");

  // d88put takes the patch, or the image, from standard input.
  const ProgramResult made = diff(dir, {"--patch", "game.d88", "edited.d88"});
  ASSERT_EQ(made.exitStatus, 1) << made.err;
  testing::writeFile(dir / "fix.d88patch", bytesOf(made.out));
  testing::RunOptions patchIn;
  patchIn.stdinBytes = made.out;
  r = testing::runProgram(
      {testing::d88putPath(), "--patch", "-", "game.d88", "out1.d88"},
      dir.path(), patchIn);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(testing::readFile(dir / "out1.d88"), edited);
  r = testing::runProgram(
      {testing::d88putPath(), "--patch", "fix.d88patch", "-", "out2.d88"},
      dir.path(), fromPipe);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(testing::readFile(dir / "out2.d88"), edited);
  // No image goes to standard output: it is read back before it is kept.
  r = put(dir, {"--patch", "fix.d88patch", "game.d88", "-"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "d88put: cannot write the new image to standard output: it is "
            "read back before it is kept, so OUTPUT is a file (./- for one "
            "of that name)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "-"));
  // Nor can the patch and the image both be standard input.
  r = testing::runProgram(
      {testing::d88putPath(), "--patch", "-", "-", "out3.d88"}, dir.path(),
      patchIn);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "d88put: only one of PATCH and IMAGE can be the standard input\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out3.d88"));
}

}  // namespace
}  // namespace d88
