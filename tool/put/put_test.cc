// d88put run as a user runs it: the round trip with d88cut, every refusal,
// the faults of the platform, and the check before the rename.
#include "tool/put/put.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "platform/output.h"
#include "testing/d88_builder.h"
#include "testing/run_program.h"
#include "tool/cut/cut_file.h"
#include "tool/cut_plan.h"
#include "tool/put/xxh64.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::ProgramResult;
using testing::regularTrack;
using testing::RunOptions;
using testing::Sector;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::vector<std::string> kNames = {"PROG",  "DRIVER", "MUS00", "MUS01",
                                         "MUS02", "MUS03",  "MUS04", "MUS05",
                                         "MUS06", "MUS07"};

const Bytes kOld = {'o', 'l', 'd'};

ProgramResult run(const std::string& program, const TempDir& dir,
                  std::vector<std::string> args,
                  const RunOptions& options = {}) {
  args.insert(args.begin(), program);
  return testing::runProgram(args, dir.path(), options);
}

ProgramResult put(const TempDir& dir, std::vector<std::string> args,
                  const RunOptions& options = {}) {
  return run(testing::d88putPath(), dir, std::move(args), options);
}

ProgramResult cut(const TempDir& dir, const std::string& image) {
  return run(testing::d88cutPath(), dir, {image});
}

std::string unchangedLines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) {
    lines += "putting ... " + name +
             ": no sector changed (the disk holds these bytes already)\n";
  }
  return lines;
}

// The positions at which two files of the same size differ.
std::vector<std::size_t> differences(const Bytes& a, const Bytes& b) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) at.push_back(i);
  }
  return at;
}

std::uint32_t le32At(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

// Images whose files must survive the round trip, each with a quirk that
// the search has to get right.
std::map<std::string, Bytes> roundTripImages() {
  std::map<std::string, Bytes> images;
  images["a regular disk"] = ImageBuilder::regularDisk(40).build();

  ImageBuilder shuffled;
  std::minstd_rand random(7);
  for (int t : {1, 2, 3, 75, 76, 77, 78}) {
    std::vector<Sector> records = regularTrack(t);
    std::shuffle(records.begin(), records.end(), random);
    shuffled.track(t, records);
  }
  images["records in random order"] = shuffled.build();

  // A second record of T77 R3 after the first: d88cut reads the first, so
  // only the first may change.
  ImageBuilder duplicates = ImageBuilder::planTracks();
  std::vector<Sector> track77 = regularTrack(77);
  track77.insert(track77.begin() + 5,
                 testing::sector(38, 1, 3, 1, Bytes(256, 0x33)));
  duplicates.track(77, track77);
  images["duplicate IDs"] = duplicates.build();

  ImageBuilder marked = ImageBuilder::planTracks();
  std::vector<Sector> track1 = regularTrack(1);
  track1[4].status = 0xB0;   // R5: data CRC error
  track1[5].deleted = 0x10;  // R6: deleted data
  track1[6].density = 0x40;  // R7: single density
  marked.track(1, track1);
  images["marked sectors"] = marked.build();

  images["several images"] =
      testing::concat({ImageBuilder::planTracks().name("FIRST").build(),
                       ImageBuilder::regularDisk(40).name("SECOND").build()});
  return images;
}

TEST(Xxh64Test, KnownHashesAndAnyCutOfTheBytes) {
  // XXH64 with seed 0 of "", "a" and "abc", as the reference gives them.
  const struct {
    std::string text;
    std::uint64_t hash;
  } known[] = {{"", 0xEF46DB3751D8E999u},
               {"a", 0xD24EC4F1A98C6E5Bu},
               {"abc", 0x44BC2CF5AD770999u}};
  for (const auto& k : known) {
    EXPECT_EQ(
        xxh64(std::span(reinterpret_cast<const std::uint8_t*>(k.text.data()),
                        k.text.size())),
        k.hash)
        << k.text;
  }
  // Bytes given in any two or three pieces hash as in one, over lengths
  // around the 32-byte stripes; and every byte counts.
  std::mt19937 random(64);
  Bytes bytes(200);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const auto all = std::span<const std::uint8_t>(bytes).first(length);
    const std::uint64_t whole = xxh64(all);
    for (const std::size_t cut :
         {length / 3, length / 2, length - length / 5}) {
      Xxh64 pieces;
      pieces.add(all.first(cut));
      pieces.add(all.subspan(cut, (length - cut) / 2));
      pieces.add(all.subspan(cut + (length - cut) / 2));
      EXPECT_EQ(pieces.digest(), whole) << length << " cut at " << cut;
    }
    if (length > 0) {
      Bytes changed(all.begin(), all.end());
      changed[length / 2] ^= 0x01;
      EXPECT_NE(xxh64(changed), whole) << length;
    }
  }
}

TEST(PutTest, WhatD88cutCutsPutsBackAsTheSameImage) {
  for (const auto& [what, image] : roundTripImages()) {
    SCOPED_TRACE(what);
    TempDir dir;
    testing::writeFile(dir / "in.d88", image);
    const ProgramResult cutRun = cut(dir, "in.d88");
    ASSERT_EQ(cutRun.exitStatus, 0) << cutRun.err;

    ProgramResult r = put(dir, {"in.d88", "out.d88"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, unchangedLines(kNames));
    EXPECT_EQ(testing::readFile(dir / "out.d88"), image);

    // One byte of MUS03 changed: one byte of the image changes, and d88cut
    // cuts the edited file from the new image, the other nine as before.
    std::map<std::string, Bytes> files;
    for (const std::string& name : kNames) {
      files[name] = testing::readFile(dir / name).value();
    }
    files["MUS03"][200] ^= 0x5A;
    testing::writeFile(dir / "MUS03", files["MUS03"]);
    r = put(dir, {"in.d88", "out.d88"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("putting ... MUS03: 1 of 1 sector changed\n"),
              std::string::npos)
        << r.out;
    const Bytes out = testing::readFile(dir / "out.d88").value();
    ASSERT_EQ(out.size(), image.size());
    const std::vector<std::size_t> changed = differences(image, out);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(out[changed[0]], files["MUS03"][200]);

    TempDir again;
    std::filesystem::copy_file(dir / "out.d88", again / "out.d88");
    ASSERT_EQ(cut(again, "out.d88").exitStatus, 0);
    for (const std::string& name : kNames) {
      SCOPED_TRACE(name);
      EXPECT_EQ(testing::readFile(again / name), files[name]);
    }
  }
}

TEST(PutTest, TheBytesGoWhereTheLayoutSaysTheSectorsDataLies) {
  // Spelled out byte by byte: a header with track 76 at 0x2B0, whose records
  // are R15 and then R16 (MUS00's sector), then bytes after the records.
  Bytes image(0x2B0, 0);
  image[0x20 + 4 * 76 + 0] = 0xB0;
  image[0x20 + 4 * 76 + 1] = 0x02;
  for (const int r : {15, 16}) {
    const Bytes header = {38,  0, static_cast<std::uint8_t>(r),
                          1,   2, 0,
                          0,   0, 0,
                          0,   0, 0,
                          0,   0, 0x00,
                          0x01};
    image.insert(image.end(), header.begin(), header.end());
    image.insert(image.end(), 256, static_cast<std::uint8_t>(r));
  }
  image.insert(image.end(), {'t', 'a', 'i', 'l'});
  const auto size = static_cast<std::uint32_t>(image.size());
  for (std::size_t i = 0; i < 4; ++i) {
    image[0x1C + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }

  TempDir dir;
  testing::writeFile(dir / "in.d88", image);
  Bytes mus00(256);
  for (std::size_t i = 0; i < mus00.size(); ++i) {
    mus00[i] = static_cast<std::uint8_t>(i);
  }
  testing::writeFile(dir / "MUS00", mus00);
  const ProgramResult r = put(dir, {"in.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "putting ... MUS00: 1 of 1 sector changed\n");

  // R16's data starts after the header, R15's record and R16's header.
  Bytes expected = image;
  std::copy(mus00.begin(), mus00.end(),
            expected.begin() + 0x2B0 + 16 + 256 + 16);
  EXPECT_EQ(testing::readFile(dir / "out.d88"), expected);
}

// A disk on which MUS00's sector lies inside the data of MUS01's: track 76
// points into the data of T77 R1, where a header for T76 R16 is planted.
// MUS00's 256 bytes then cover the last 140 bytes of MUS01's data, R2's
// header and 100 bytes of R2's data (MUS02's).
Bytes sharedDataImage() {
  std::vector<Sector> track77 = regularTrack(77);
  const Bytes planted = {38, 0, 16, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::copy(planted.begin(), planted.end(), track77[0].data.begin() + 100);
  ImageBuilder image;
  for (int t : {1, 2, 3, 75, 77, 78}) {
    image.track(t, t == 77 ? track77 : regularTrack(t));
  }
  Bytes bytes = image.build();
  const std::uint32_t at = le32At(bytes, 0x20 + 4 * 77) + 16 + 100;
  return image.trackOffset(76, at).build();
}

// The cut, the put and the patch in memory, as scripts and the page call
// them, against what the programs write for the same image and files.
TEST(PutTest, InMemoryTheJobsAreThoseOfThePrograms) {
  std::map<std::string, Bytes> images = roundTripImages();
  images["data shared by two files"] = sharedDataImage();
  for (const auto& [what, image] : images) {
    SCOPED_TRACE(what);
    TempDir dir;
    testing::writeFile(dir / "in.d88", image);
    const ProgramResult cutRun = cut(dir, "in.d88");
    D88Reader reader;
    ASSERT_TRUE(reader.openSource(std::make_unique<MemorySource>(image)).value);
    ASSERT_TRUE(prepareForPlan(reader).value);
    std::string warnings;
    std::vector<PutInput> inputs;
    std::map<std::string, Bytes> edited;
    for (const CutPiece& piece : cutInMemory(reader)) {
      SCOPED_TRACE(piece.target->name);
      EXPECT_EQ(piece.bytes,
                testing::readFile(dir / piece.target->name).value_or(Bytes{}));
      for (const std::string& w : piece.warnings) {
        warnings += "d88cut: warning: " + w + "\n";
      }
      if (piece.bytes.empty()) continue;
      edited[piece.target->name] = piece.bytes;
    }
    EXPECT_EQ(warnings, cutRun.err);
    edited["MUS03"][7] ^= 0x42;
    testing::writeFile(dir / "MUS03", edited["MUS03"]);
    for (const auto& [name, bytes] : edited) inputs.push_back({name, bytes});

    const ProgramResult putRun = put(dir, {"in.d88", "out.d88"});
    StringOutput out, err;
    const auto copy = putFiles(reader, "in.d88", inputs, out, err);
    EXPECT_EQ(out.str(), putRun.out);
    EXPECT_EQ(err.str(), putRun.err);
    ASSERT_EQ(copy.has_value(), putRun.exitStatus == 0);
    if (!copy) continue;
    EXPECT_EQ(copy, testing::readFile(dir / "out.d88"));
    // Written to a file instead, through d88put's own replacement.
    StringOutput fileOut, fileErr;
    EXPECT_TRUE(putFilesToFile(reader, "in.d88", inputs,
                               (dir / "to_file.d88").string(), "to_file.d88",
                               fileOut, fileErr));
    EXPECT_EQ(fileOut.str(), putRun.out);
    EXPECT_EQ(fileErr.str(), putRun.err);
    EXPECT_EQ(testing::readFile(dir / "to_file.d88"), copy);
    // The plan alone says what the put said it changed.
    StringOutput planErr;
    const auto changes = planPut(reader, "in.d88", inputs, planErr);
    ASSERT_TRUE(changes);
    std::string planned;
    for (const PutChange& c : *changes) {
      planned += "putting ... " + c.name + ": ";
      planned +=
          c.changed == 0
              ? std::string(
                    "no sector changed (the disk holds these "
                    "bytes already)\n")
              : std::to_string(c.changed) + " of " + std::to_string(c.sectors) +
                    (c.sectors == 1 ? " sector" : " sectors") + " changed\n";
    }
    EXPECT_EQ(planned, putRun.out);

    const ProgramResult diffRun =
        run(testing::d88diffPath(), dir, {"--patch", "in.d88", "out.d88"});
    ASSERT_EQ(diffRun.exitStatus, 1) << diffRun.err;
    testing::writeFile(dir / "p.d88patch",
                       Bytes(diffRun.out.begin(), diffRun.out.end()));
    const ProgramResult patchRun =
        put(dir, {"--patch", "p.d88patch", "in.d88", "patched.d88"});
    StringOutput patchOut, patchErr;
    const auto patched = patchImage(reader, "in.d88", diffRun.out, "p.d88patch",
                                    0, patchOut, patchErr);
    EXPECT_EQ(patchOut.str(), patchRun.out);
    EXPECT_EQ(patchErr.str(), patchRun.err);
    EXPECT_EQ(patched, testing::readFile(dir / "patched.d88"));
    StringOutput sectorsOut, sectorsErr;
    EXPECT_TRUE(patchImageSectorsToFile(
        reader, "in.d88", parseSectorPatch(diffRun.out), "p.d88patch", 0,
        (dir / "patched_file.d88").string(), "patched_file.d88", sectorsOut,
        sectorsErr));
    EXPECT_EQ(sectorsOut.str(), patchRun.out);
    EXPECT_EQ(sectorsErr.str(), patchRun.err);
    EXPECT_EQ(testing::readFile(dir / "patched_file.d88"), patched);
  }
}

TEST(PutTest, WritesToAFileNeverReplaceTheImageBeingRead) {
  TempDir dir;
  const Bytes image = ImageBuilder::regularDisk(40).build();
  testing::writeFile(dir / "in.d88", image);
  D88Reader reader;
  ASSERT_TRUE(reader.open((dir / "in.d88").c_str()));
  ASSERT_TRUE(prepareForPlan(reader).value);
  const std::vector<CutPiece> pieces = cutInMemory(reader);
  ASSERT_FALSE(pieces.empty());
  Bytes prog = pieces.front().bytes;
  prog[0] ^= 1;
  const std::vector<PutInput> inputs = {{"PROG", prog}};
  ParsedPatch patch;
  patch.sectors.push_back({1, {0, 1, 1, 1}, 1, {}, {}, Bytes(256, 0x11)});
  const std::string refusal =
      "d88put: cannot write in.d88: it is the input image (write to another "
      "file, then move it over the image if that is what you want)\n";
  StringOutput out, err;
  const std::string in = (dir / "in.d88").string();
  EXPECT_FALSE(putFilesToFile(reader, "in", inputs, in, "in.d88", out, err));
  EXPECT_FALSE(patchImageSectorsToFile(reader, "in", patch, "p", 0, in,
                                       "in.d88", out, err));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), refusal + refusal);
  EXPECT_EQ(testing::readFile(dir / "in.d88"), image);
}

TEST(PutTest, InMemoryRefusalsGiveNoImage) {
  const Bytes image = ImageBuilder::regularDisk(40).build();
  D88Reader reader;
  ASSERT_TRUE(reader.openSource(std::make_unique<MemorySource>(image)).value);
  const Bytes prog(47 * 256, 1);
  const Bytes shortFile(10, 1);
  const struct {
    std::vector<PutInput> files;
    std::string err;
  } cases[] = {
      {{},
       "d88put: nothing to put: none of PROG, DRIVER, MUS00 ... MUS07 "
       "is given\n"},
      {{{"prog", prog}},
       "d88put: cannot put prog: it is none of PROG, DRIVER, MUS00 ... "
       "MUS07\n"},
      {{{"PROG", shortFile}},
       "d88put: PROG is 10 bytes; it must be 12032 bytes, the length of its "
       "region\n"},
  };
  for (const auto& c : cases) {
    StringOutput out, err;
    EXPECT_FALSE(putFiles(reader, "in.d88", c.files, out, err));
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.err);
  }
  StringOutput out, err;
  EXPECT_FALSE(
      patchImage(reader, "in.d88", "d88patch 1\nend 0\n", "p", 0, out, err));
  EXPECT_EQ(err.str(), "d88put: p: the patch changes no sector\n");
}

TEST(PutTest, RefusalsWriteNothing) {
  const Bytes regular = ImageBuilder::regularDisk(40).build();
  std::vector<Sector> shortTrack = regularTrack(1);
  shortTrack[4].data.resize(128);  // R5
  const Bytes shortSector =
      ImageBuilder::planTracks().track(1, shortTrack).build();
  const Bytes noTrack77 =
      ImageBuilder::regularDisk(40).trackOffset(77, 0).build();

  struct Case {
    const char* what;
    Bytes image;
    // Files to write (name, bytes; no bytes: remove the file).
    std::map<std::string, Bytes> files;
    bool cutFirst;  // cut the image first, then write `files`
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a file of the wrong size",
       regular,
       {{"PROG", Bytes(12031, 1)}, {"MUS07", Bytes(5121, 1)}},
       false,
       {"in.d88", "out.d88"},
       "d88put: PROG is 12031 bytes; it must be 12032 bytes, the length of "
       "its region\n"
       "d88put: MUS07 is 5121 bytes; it must be 5120 bytes, the length of "
       "its region\n"},
      {"a sector not on the disk",
       noTrack77,
       {{"MUS00", Bytes(256, 1)}, {"MUS01", Bytes(256, 1)}},
       false,
       {"in.d88", "out.d88"},
       "d88put: MUS01: sector T77 C38 H1 R1 is not on the disk\n"},
      {"a sector one byte short",
       ImageBuilder::planTracks()
           .track(1,
                  [] {
                    std::vector<Sector> t = regularTrack(1);
                    t[1].data.resize(255);  // R2, PROG's first
                    return t;
                  }())
           .build(),
       {{"PROG", Bytes(12032, 1)}},
       false,
       {"in.d88", "out.d88"},
       "d88put: PROG: sector T1 C0 H1 R2 holds only 255 of 256 bytes on the "
       "disk\n"},
      {"a short sector",
       shortSector,
       {{"PROG", Bytes(12032, 1)}},
       false,
       {"in.d88", "out.d88"},
       "d88put: PROG: sector T1 C0 H1 R5 holds only 128 of 256 bytes on the "
       "disk\n"},
      {"two files that share bytes of the disk, with different bytes there",
       sharedDataImage(),
       // MUS07 is cut only in part here: not a file to put.
       {{"MUS00", Bytes(256, 0xEE)}, {"MUS07", {}}},
       true,
       {"in.d88", "out.d88"},
       "d88put: MUS00 and MUS01 put different bytes into the same place of "
       "the disk: their sectors share their data on this disk (T77 C38 H1 R1 "
       "and T76 C38 H0 R16)\n"
       "d88put: MUS00 and MUS02 put different bytes into the same place of "
       "the disk: their sectors share their data on this disk (T76 C38 H0 "
       "R16 and T77 C38 H1 R2)\n"},
      {"no file to put",
       regular,
       {},
       false,
       {"in.d88", "out.d88"},
       "d88put: nothing to put: none of PROG, DRIVER, MUS00 ... MUS07 is in "
       "the current folder\n"},
      {"an image that cannot be opened",
       regular,
       {{"PROG", Bytes(12032, 1)}},
       false,
       {"nothing.d88", "out.d88"},
       "d88put: cannot open nothing.d88: No such file or directory\n"},
      {"the output is the image",
       regular,
       {{"PROG", Bytes(12032, 1)}},
       false,
       {"in.d88", "./in.d88"},
       "d88put: cannot write ./in.d88: it is the input image (write to "
       "another file, then move it over the image if that is what you "
       "want)\n"},
      {"the output is one of the files",
       regular,
       {{"PROG", Bytes(12032, 1)}},
       false,
       {"in.d88", "PROG"},
       "d88put: cannot write PROG: it is PROG, one of the files to put\n"},
      {"no output named",
       regular,
       {},
       false,
       {"in.d88"},
       "Usage: d88put IMAGE OUTPUT\n"
       "       d88put --patch PATCH [--image N] IMAGE OUTPUT\n"},
      {"an unknown option",
       regular,
       {},
       false,
       {"-x", "in.d88", "out.d88"},
       "d88put: unknown option '-x' (see d88put --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool outputExists : {false, true}) {
      SCOPED_TRACE(outputExists ? "over an existing output" : "no output yet");
      TempDir dir;
      testing::writeFile(dir / "in.d88", c.image);
      if (c.cutFirst) {
        ASSERT_EQ(cut(dir, "in.d88").exitStatus, 0);
      }
      for (const auto& [name, bytes] : c.files) {
        if (bytes.empty()) {
          std::filesystem::remove(dir / name);
        } else {
          testing::writeFile(dir / name, bytes);
        }
      }
      if (outputExists) testing::writeFile(dir / "out.d88", kOld);
      const std::vector<std::string> before = dir.entries();
      const ProgramResult r = put(dir, c.args);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.out, "");
      testing::expectErrors(r.err, c.err);
      EXPECT_EQ(dir.entries(), before) << "no output, no temporary file";
      EXPECT_EQ(testing::readFile(dir / "in.d88"), c.image);
      if (outputExists) {
        EXPECT_EQ(testing::readFile(dir / "out.d88"), kOld);
      }
    }
  }
}

TEST(PutTest, ASectorAcrossTheCopysPieceEdgeOfALargeImage) {
  // The copy goes in pieces of 1 MiB: PROG's first sector (T1 R2) is laid
  // out to hold the piece's edge 100 bytes into its data, behind a filler
  // track that no file uses; the image goes on past 2 MiB.
  constexpr std::size_t kEdge = 1 << 20;
  constexpr std::size_t kR2Data = kEdge - 100;
  // Before R2's data: the header, the filler, T1 R1's record, R2's header.
  std::size_t filler = kR2Data - 0x2B0 - (16 + 256) - 16;
  std::vector<Sector> fill;
  while (filler > 0) {
    const std::size_t data = std::min<std::size_t>(filler - 16, 60000);
    fill.push_back(testing::sector(50, 0, static_cast<int>(fill.size()) + 1, 1,
                                   Bytes(data, 0x5A)));
    filler -= 16 + data;
  }
  ImageBuilder image;
  image.track(100, fill);
  for (int t : {1, 2, 3, 75, 76, 77, 78}) image.track(t, regularTrack(t));
  image.track(101, {testing::sector(50, 1, 1, 1, Bytes(60000, 0xA5))});
  for (int r = 2; r <= 20; ++r) {
    // More filler after the tracks, to pass a second piece's edge.
    image.track(101 + r, {testing::sector(51, 1, r, 1, Bytes(60000, 0xA5))});
  }
  const Bytes in = image.build();
  ASSERT_GT(in.size(), 2 * kEdge);
  // The layout as the test means it, from the bytes: T1 R2's header.
  ASSERT_EQ(Bytes(in.begin() + kR2Data - 16, in.begin() + kR2Data - 12),
            (Bytes{0, 1, 2, 1}));

  TempDir dir;
  testing::writeFile(dir / "in.d88", in);
  ASSERT_EQ(cut(dir, "in.d88").exitStatus, 0);
  Bytes prog = testing::readFile(dir / "PROG").value();
  ASSERT_EQ(prog, testing::regularDiskOutputs().at("PROG"));
  for (std::size_t at = 90; at < 110; ++at) prog[at] ^= 0xFF;  // across it
  testing::writeFile(dir / "PROG", prog);

  const ProgramResult r = put(dir, {"in.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out,
            "putting ... PROG: 1 of 47 sectors changed\n" +
                unchangedLines({"DRIVER", "MUS00", "MUS01", "MUS02", "MUS03",
                                "MUS04", "MUS05", "MUS06", "MUS07"}));
  Bytes expected = in;
  for (std::size_t at = 90; at < 110; ++at) expected[kR2Data + at] ^= 0xFF;
  const Bytes out = testing::readFile(dir / "out.d88").value();
  EXPECT_EQ(out.size(), in.size());
  EXPECT_EQ(differences(out, expected), std::vector<std::size_t>{});
  EXPECT_EQ(differences(in, out).size(), 20u);
}

TEST(PutTest, FilesThatShareBytesOfTheDiskMayPutTheSameBytesThere) {
  // MUS00's sector is bytes of MUS01's and MUS02's on this disk: the same
  // new bytes from all three are no conflict.
  TempDir dir;
  const Bytes in = sharedDataImage();
  testing::writeFile(dir / "in.d88", in);
  ASSERT_EQ(cut(dir, "in.d88").exitStatus, 0);
  std::filesystem::remove(dir / "MUS07");  // cut only in part here
  const Bytes mus01 = testing::readFile(dir / "MUS01").value();
  const Bytes mus02 = testing::readFile(dir / "MUS02").value();
  Bytes mus00 = testing::readFile(dir / "MUS00").value();
  // MUS00 starts 116 bytes into MUS01's sector (its header 100 bytes in):
  // change a byte that only MUS00 and MUS01 hold, the same in both.
  Bytes newMus01 = mus01;
  ASSERT_EQ(Bytes(mus01.begin() + 116, mus01.end()),
            Bytes(mus00.begin(), mus00.begin() + 140));
  mus00[10] ^= 0xFF;
  newMus01[126] ^= 0xFF;
  testing::writeFile(dir / "MUS00", mus00);
  testing::writeFile(dir / "MUS01", newMus01);

  const ProgramResult r = put(dir, {"in.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("putting ... MUS00: 1 of 1 sector changed\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("putting ... MUS01: 1 of 1 sector changed\n"),
            std::string::npos)
      << r.out;
  const Bytes out = testing::readFile(dir / "out.d88").value();
  EXPECT_EQ(differences(in, out).size(), 1u);
  ASSERT_EQ(cut(dir, "out.d88").exitStatus, 0);
  EXPECT_EQ(testing::readFile(dir / "MUS01"), newMus01);
  EXPECT_EQ(testing::readFile(dir / "MUS00"), mus00);
  EXPECT_EQ(testing::readFile(dir / "MUS02"), mus02);
}

TEST(PutTest, AnEditedFileThatIsThereButCannotBeReadIsNotSkipped) {
  if (testing::testingWindowsBuild()) {
    GTEST_SKIP() << "Wine makes no POSIX links";
  }
  TempDir dir;
  testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
  testing::writeFile(dir / "MUS00", Bytes(256, 1));
  std::filesystem::create_symlink("gone", dir / "PROG");  // a link to nothing
  const ProgramResult r = put(dir, {"in.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "d88put: cannot read PROG: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.d88"));
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"MUS00", "PROG", "in.d88"}));
}

TEST(PutTest, TheImageThroughALinkIsStillTheImage) {
  TempDir dir;
  const Bytes image = ImageBuilder::regularDisk(40).build();
  testing::writeFile(dir / "in.d88", image);
  testing::writeFile(dir / "PROG", Bytes(12032, 1));
  std::filesystem::create_symlink("in.d88", dir / "soft.d88");
  std::filesystem::create_hard_link(dir / "in.d88", dir / "hard.d88");
  for (const std::string output : {"soft.d88", "hard.d88"}) {
    SCOPED_TRACE(output);
    const ProgramResult r = put(dir, {"in.d88", output});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(
        r.err.rfind(
            "d88put: cannot write " + output + ": it is the input image", 0),
        0u)
        << r.err;
  }
  EXPECT_EQ(testing::readFile(dir / "in.d88"), image);
}

TEST(PutTest, ChangedSectorsAreCountedAndMarkedOnesWarnedAbout) {
  TempDir dir;
  ImageBuilder image = ImageBuilder::planTracks();
  std::vector<Sector> track1 = regularTrack(1);
  track1[4].status = 0xB0;   // R5: data CRC error
  track1[5].deleted = 0x10;  // R6: deleted data
  image.track(1, track1);
  testing::writeFile(dir / "in.d88", image.build());
  ASSERT_EQ(cut(dir, "in.d88").exitStatus, 0);
  for (const std::string& name : kNames) {
    if (name != "PROG") std::filesystem::remove(dir / name);
  }
  // PROG starts at R2: R5 and R6 are its bytes 768 and 1024 on, and one
  // sector of track 2 later on; R7 is changed too, unmarked.
  Bytes prog = testing::readFile(dir / "PROG").value();
  for (const std::size_t at : {768u, 1024u, 1280u, 4000u}) prog[at] ^= 1;
  testing::writeFile(dir / "PROG", prog);

  const ProgramResult r = put(dir, {"in.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "putting ... PROG: 4 of 47 sectors changed\n");
  EXPECT_EQ(r.err,
            "d88put: warning: PROG: T1 C0 H1 R5 was recorded with a data CRC "
            "error on the original disk; its new data will still read with "
            "that mark\n"
            "d88put: warning: PROG: T1 C0 H1 R6 was recorded with deleted "
            "data on the original disk; its new data will still read with "
            "that mark\n");
}

// Literal offsets of the regular disk of 40 cylinders: a 688-byte header,
// 16 records of 272 bytes a track (16 of header, 256 of data), track t at
// 688 + 4352 t.
std::size_t recordAt(std::size_t track, std::size_t k) {
  return 688 + track * 4352 + k * 272;
}

TEST(PutTest, EveryErrorStatusOfAChangedSectorIsWarnedAbout) {
  // PROG's T1 R2-R9, each with its marks poked in at literal offsets; all
  // but R9 changed. R8, changed but of single density alone, and R9, with
  // a data CRC error but unchanged, give no warning.
  Bytes image = ImageBuilder::regularDisk(40).build();
  const struct {
    int r;
    std::uint8_t density, deleted, status;
  } marks[] = {
      {2, 0x00, 0x00, 0xA0}, {3, 0x00, 0x00, 0xE0}, {4, 0x00, 0x00, 0xF0},
      {5, 0x00, 0x00, 0x10}, {6, 0x00, 0x00, 0x55}, {7, 0x40, 0x10, 0xB0},
      {8, 0x40, 0x00, 0x00}, {9, 0x00, 0x00, 0xB0},
  };
  for (const auto& m : marks) {
    const std::size_t at = recordAt(1, static_cast<std::size_t>(m.r - 1));
    image[at + 6] = m.density;
    image[at + 7] = m.deleted;
    image[at + 8] = m.status;
  }
  TempDir dir;
  testing::writeFile(dir / "in.d88", image);
  Bytes prog = testing::regularDiskOutputs().at("PROG");
  for (std::size_t sector = 0; sector < 7; ++sector) prog[sector * 256] ^= 1;
  testing::writeFile(dir / "PROG", prog);
  const ProgramResult r = put(dir, {"in.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "putting ... PROG: 7 of 47 sectors changed\n");
  const std::string tail =
      " on the original disk; its new data will still read with that mark\n";
  const std::string warnings =
      "d88put: warning: PROG: T1 C0 H1 R2 was recorded with an ID CRC error" +
      tail +
      "d88put: warning: PROG: T1 C0 H1 R3 was recorded with no address mark" +
      tail +
      "d88put: warning: PROG: T1 C0 H1 R4 was recorded with no data mark" +
      tail +
      "d88put: warning: PROG: T1 C0 H1 R5 was recorded with deleted data "
      "read" +
      tail +
      "d88put: warning: PROG: T1 C0 H1 R6 was recorded with status 0x55" +
      tail +
      "d88put: warning: PROG: T1 C0 H1 R7 was recorded with a data CRC error "
      "and deleted data and single density" +
      tail;
  EXPECT_EQ(r.err, warnings);

  // The library's put says the same.
  D88Reader reader;
  ASSERT_TRUE(reader.openSource(std::make_unique<MemorySource>(image)).value);
  const std::vector<PutInput> inputs = {{"PROG", prog}};
  StringOutput out, err;
  EXPECT_EQ(putFiles(reader, "in.d88", inputs, out, err),
            testing::readFile(dir / "out.d88"));
  EXPECT_EQ(out.str(), r.out);
  EXPECT_EQ(err.str(), warnings);
}

// A regular disk on which track 76 starts inside the data of T2 R5 (PROG's
// 20th sector), where a header for T76 R16 (MUS00's sector, the track's
// only record) is planted at literal offsets. MUS00's 256 bytes are then
// the last 240 of T2 R5's data and T2 R6's header.
Bytes headerInDataImage() {
  Bytes image = ImageBuilder::regularDisk(40).build();
  const std::size_t data = recordAt(2, 4) + 16;
  const Bytes planted = {38, 0, 16, 1, 1, 0, 0,    0,
                         0,  0, 0,  0, 0, 0, 0x00, 0x01};
  std::copy(planted.begin(), planted.end(),
            image.begin() + static_cast<std::ptrdiff_t>(data));
  for (std::size_t i = 0; i < 4; ++i) {
    image[0x20 + 4 * 76 + i] = static_cast<std::uint8_t>(data >> (8 * i));
  }
  return image;
}

TEST(PutTest, ACopyThatWouldNotCutAsPutIsRefused) {
  const Bytes image = headerInDataImage();
  TempDir dir;
  testing::writeFile(dir / "in.d88", image);
  ASSERT_EQ(cut(dir, "in.d88").exitStatus, 0);
  const Bytes prog = testing::readFile(dir / "PROG").value();
  const Bytes mus00 = testing::readFile(dir / "MUS00").value();
  ASSERT_EQ(Bytes(mus00.begin(), mus00.begin() + 16),
            Bytes(prog.begin() + 4864 + 16, prog.begin() + 4864 + 32));
  auto changed = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
  };
  const struct {
    const char* what;
    std::map<std::string, Bytes> files;
    bool refused;
  } cases[] = {
      {"PROG changed where nothing else lies: kept",
       {{"PROG", changed(prog, 0)}, {"MUS00", mus00}},
       false},
      {"PROG changes the R of the header in its data: MUS00, not put, is no "
       "longer found",
       {{"PROG", changed(prog, 4864 + 2)}},
       true},
      {"the same with MUS00 put as it was cut: the file put does not cut back",
       {{"PROG", changed(prog, 4864 + 2)}, {"MUS00", mus00}},
       true},
      {"PROG changes bytes MUS00's data holds: MUS00, not put, would change",
       {{"PROG", changed(prog, 4864 + 100)}},
       true},
      {"MUS00 changes the R of T2 R6's header: PROG, put as cut, does not "
       "cut back",
       {{"PROG", prog}, {"MUS00", changed(mus00, 240 + 2)}},
       true},
      {"the same with PROG not put: its region's bytes would move",
       {{"MUS00", changed(mus00, 240 + 2)}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir run;
    testing::writeFile(run / "in.d88", image);
    std::vector<PutInput> inputs;
    for (const auto& [name, bytes] : c.files) {
      testing::writeFile(run / name, bytes);
      inputs.push_back({name, bytes});
    }
    const std::vector<std::string> before = run.entries();
    const ProgramResult r = put(run, {"in.d88", "out.d88"});
    D88Reader reader;
    ASSERT_TRUE(reader.openSource(std::make_unique<MemorySource>(image)).value);
    StringOutput out, err;
    const auto copy = putFiles(reader, "in.d88", inputs, out, err);
    if (!c.refused) {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_EQ(r.out,
                "putting ... PROG: 1 of 47 sectors changed\n"
                "putting ... MUS00: no sector changed (the disk holds these "
                "bytes already)\n");
      EXPECT_EQ(copy, testing::readFile(run / "out.d88"));
      continue;
    }
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "d88put: cannot write out.d88: the new image did not read back "
              "as the files put into it, so it was not kept\n");
    EXPECT_EQ(run.entries(), before) << "no output, no temporary file";
    EXPECT_FALSE(copy);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "d88put: the new image did not read back as the files put into "
              "it\n");
  }
}

// `image` with byte 7 of the data of the record at each of `records`
// inverted.
Bytes editedAt(Bytes image, std::initializer_list<std::size_t> records) {
  for (const std::size_t at : records) image[at + 16 + 7] ^= 0xFF;
  return image;
}

TEST(PutTest, APatchPutIntoAHalfPatchedImageAndIntoTheImageAskedFor) {
  const Bytes original = ImageBuilder::regularDisk(40).build();
  const std::size_t t1r5 = recordAt(1, 4), t2r5 = recordAt(2, 4),
                    t10r1 = recordAt(10, 0), t77r3 = recordAt(77, 2);
  const Bytes edited = editedAt(original, {t1r5, t2r5, t10r1, t77r3});
  TempDir dir;
  testing::writeFile(dir / "a.d88", original);
  testing::writeFile(dir / "b.d88", edited);
  const ProgramResult made =
      run(testing::d88diffPath(), dir, {"--patch", "a.d88", "b.d88"});
  ASSERT_EQ(made.exitStatus, 1) << made.err;
  const std::string patch = made.out;
  testing::writeFile(dir / "p.d88patch", Bytes(patch.begin(), patch.end()));

  // T2 R5 and T77 R3 patched already.
  testing::writeFile(dir / "half.d88", editedAt(original, {t2r5, t77r3}));
  const ProgramResult r =
      put(dir, {"--patch", "p.d88patch", "half.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "putting ... PROG: 1 of 2 sectors changed (the rest patched "
            "already)\n"
            "putting ... MUS03: no sector changed (patched already)\n"
            "putting ... sectors of no file: 1 of 1 sector changed\n");
  EXPECT_EQ(testing::readFile(dir / "out.d88"), edited);

  // In a file of two such images, the image asked for is patched, and the
  // other left as it was. Only image 0 has d88cut's files.
  const Bytes two = testing::concat({original, original});
  D88Reader reader;
  ASSERT_TRUE(reader.openSource(std::make_unique<MemorySource>(two)).value);
  const struct {
    int image;
    Bytes expected;
    std::string out;
  } cases[] = {
      {1, testing::concat({original, edited}),
       "putting ... sectors of no file: 4 of 4 sectors changed\n"},
      {0, testing::concat({edited, original}),
       "putting ... PROG: 2 of 2 sectors changed\n"
       "putting ... MUS03: 1 of 1 sector changed\n"
       "putting ... sectors of no file: 1 of 1 sector changed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    StringOutput out, err;
    EXPECT_EQ(
        patchImage(reader, "two.d88", patch, "p.d88patch", c.image, out, err),
        c.expected);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), "");
  }
  // A number no command line would give is an image that is not there.
  StringOutput out, err;
  EXPECT_FALSE(
      patchImage(reader, "two.d88", patch, "p.d88patch", -1, out, err));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "d88put: two.d88 has no image -1 (it has 2)\n");
}

TEST(PutTest, APatchChangesTheRecordOfAnIdItNames) {
  // Track 10 (no file's) holds R3 twice: its last record's R poked to 3.
  // B differs from A in the second R3's data alone.
  Bytes a = ImageBuilder::regularDisk(40).build();
  const std::size_t first = recordAt(10, 2), second = recordAt(10, 15);
  a[second + 2] = 3;
  Bytes b = a;
  b[second + 16 + 40] ^= 0xFF;
  TempDir dir;
  testing::writeFile(dir / "a.d88", a);
  testing::writeFile(dir / "b.d88", b);
  const ProgramResult shown =
      run(testing::d88diffPath(), dir, {"a.d88", "b.d88"});
  EXPECT_EQ(shown.out,
            "A: a.d88, image 0\n"
            "B: b.d88, image 0\n"
            "T10 C5 H0 R3 N1, the 2nd of that ID: 1 of 256 bytes differ, the "
            "first at 40 (no file)\n"
            "1 sector differs; no file of the ten changes\n");
  const ProgramResult made =
      run(testing::d88diffPath(), dir, {"--patch", "a.d88", "b.d88"});
  ASSERT_EQ(made.exitStatus, 1) << made.err;
  EXPECT_NE(made.out.find("\nsector 10 5 0 3 1 2 256\n"), std::string::npos)
      << made.out;
  testing::writeFile(dir / "p.d88patch",
                     Bytes(made.out.begin(), made.out.end()));
  const ProgramResult r =
      put(dir, {"--patch", "p.d88patch", "a.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "putting ... sectors of no file: 1 of 1 sector changed\n");
  const Bytes out = testing::readFile(dir / "out.d88").value();
  EXPECT_EQ(out, b);
  EXPECT_EQ(differences(a, out), std::vector<std::size_t>{second + 16 + 40});
  EXPECT_EQ(out[first + 16 + 40], a[first + 16 + 40]);
}

TEST(PutTest, HelpAndVersion) {
  TempDir dir;
  ProgramResult r = put(dir, {"--help"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out.rfind("Usage: d88put IMAGE OUTPUT\n", 0), 0u);
  r = put(dir, {"--version"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, std::string("d88put ") + D88CUT_VERSION + "\n");
  // After --, a name that starts with a dash is a path.
  testing::writeFile(dir / "-in.d88", ImageBuilder::regularDisk(40).build());
  testing::writeFile(dir / "MUS01", Bytes(256, 7));
  r = put(dir, {"--", "-in.d88", "-out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "-out.d88"));
}

// A sparse image: the regular disk, but with track 1 moved 8 MiB out into
// a hole, laid out from literal offsets so that each record's data starts
// a page that is never written (record k's header ends at
// 0x800000 + k * 0x4000, its data 0x4000 - 16 bytes long), and the file
// ending in 1 MiB of hole. PROG starts in that hole (T1 R2): the copy
// keeps the holes and still writes the sector put into one.
TEST(PutTest, ASparseImageStaysSparseAndASectorPutIntoAHoleIsWritten) {
  constexpr off_t kTrack1 = 0x800000 - 16;
  constexpr off_t kRecord = 0x4000;
  constexpr off_t kSize = 0x800000 + 16 * kRecord + 0x100000;
  Bytes dense = ImageBuilder::regularDisk(40).build();
  for (std::size_t i = 0; i < 4; ++i) {
    dense[0x1C + i] = static_cast<std::uint8_t>(kSize >> (8 * i));
    dense[0x24 + i] = static_cast<std::uint8_t>(kTrack1 >> (8 * i));
  }
  TempDir dir;
  const std::string in = (dir / "in.d88").string();
  {
    const int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, dense.data(), dense.size(), 0),
              static_cast<ssize_t>(dense.size()));
    for (int k = 0; k < 16; ++k) {
      // C0 H1 R(k+1) N1, 16 sectors, data length 0x4000 - 16.
      const std::uint8_t header[16] = {
          0,   1,  static_cast<std::uint8_t>(k + 1),
          1,   16, 0,
          0,   0,  0,
          0,   0,  0,
          0,   0,  0xF0,
          0x3F};
      ASSERT_EQ(::pwrite(fd, header, 16, kTrack1 + k * kRecord), 16);
    }
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ASSERT_EQ(::close(fd), 0);
  }
  ASSERT_EQ(cut(dir, "in.d88").exitStatus, 0);
  Bytes prog = testing::readFile(dir / "PROG").value();
  ASSERT_EQ(prog[0], 0) << "T1 R2's data lies in the hole";
  prog[0] = 0xAB;
  prog[255] = 0xCD;
  testing::writeFile(dir / "PROG", prog);

  const ProgramResult r = put(dir, {"in.d88", "out.d88"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out.rfind("putting ... PROG: 1 of 47 sectors changed\n", 0), 0u);
  Bytes expected = testing::readFile(dir / "in.d88").value();
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kSize));
  expected[0x800000 + kRecord] = 0xAB;  // T1 R2's data, at its page's start
  expected[0x800000 + kRecord + 255] = 0xCD;
  EXPECT_EQ(differences(testing::readFile(dir / "out.d88").value(), expected),
            std::vector<std::size_t>{});

  struct stat input {
  }, output{};
  ASSERT_EQ(::stat(in.c_str(), &input), 0);
  ASSERT_EQ(::stat((dir / "out.d88").c_str(), &output), 0);
  if (testing::testingWindowsBuild() || input.st_blocks * 512 > kSize / 2) {
    return;  // no holes to keep: Windows writes the zeros, as may the disk
  }
  EXPECT_LE(output.st_blocks, input.st_blocks + 16) << "the holes are kept";
}

// Skips the rest of a test (GTEST_SKIP returns from the function it is in).
#define SKIP_ON_WINDOWS_BUILD(why) \
  if (testing::testingWindowsBuild()) GTEST_SKIP() << why

// A folder with the regular disk, all ten files cut from it and PROG
// edited, and an old out.d88.
class PutFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = ImageBuilder::regularDisk(40).build();
    testing::writeFile(dir_ / "in.d88", image_);
    ASSERT_EQ(cut(dir_, "in.d88").exitStatus, 0);
    Bytes prog = testing::readFile(dir_ / "PROG").value();
    prog[0] ^= 1;
    testing::writeFile(dir_ / "PROG", prog);
    testing::writeFile(dir_ / "out.d88", kOld);
    before_ = dir_.entries();
  }

  void expectNothingWritten() {
    EXPECT_EQ(dir_.entries(), before_) << "no temporary file is left";
    EXPECT_EQ(testing::readFile(dir_ / "out.d88"), kOld);
    EXPECT_EQ(testing::readFile(dir_ / "in.d88"), image_);
  }

  TempDir dir_;
  Bytes image_;
  std::vector<std::string> before_;
};

TEST_F(PutFaultTest, AFileSizeLimitOrAFolderInTheWay) {
  RunOptions limit;
  limit.fileSizeLimit = 100000;  // the image has 348848 bytes
  ProgramResult r = put(dir_, {"in.d88", "out.d88"}, limit);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  testing::expectErrors(r.err,
                        "d88put: cannot write out.d88: File too large\n");
  expectNothingWritten();

  r = put(dir_, {"in.d88", "no-such-folder/out.d88"});
  EXPECT_EQ(r.exitStatus, 1);
  testing::expectErrors(r.err,
                        "d88put: cannot write no-such-folder/out.d88: No "
                        "such file or directory\n");
  expectNothingWritten();
}

TEST_F(PutFaultTest, AWriteThatGoesWrongIsNeverRenamedIntoPlace) {
  SKIP_ON_WINDOWS_BUILD(
      "the write is corrupted by a library preloaded on Linux");
  // The regular disk is one piece of the copy (at most 1 MiB), held whole
  // while it is read back; a second image after it makes the file
  // 1,063,264 bytes, written and read back in two pieces.
  const Bytes regular = image_;
  const Bytes twoImages =
      testing::concat({regular, ImageBuilder::regularDisk(164).build()});
  struct Case {
    const char* what;
    const Bytes& image;
    const char* at;
  } cases[] = {
      {"in a copy of one piece", regular, "100000"},
      {"in the second piece of a copy", twoImages, "1050000"},
      // Laid out by hand: the header (688 bytes), then 16 records of 272
      // bytes a track. PROG's first byte, in T1 R2's data, was put.
      {"in the sector that was put", regular, "5328"},
      {"in the next byte of that sector", regular, "5329"},
      // MUS03's data, T77 R3: a region that was not put.
      {"in a region that was not put", regular, "336352"},
      // T1 R2's sector header, which no region holds.
      {"in a sector header", regular, "5315"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image_ = c.image;
    testing::writeFile(dir_ / "in.d88", image_);
    RunOptions corrupt;
    corrupt.environment = testing::withFaultInjection(
        {std::string("D88CUT_CORRUPT_WRITE_AT=") + c.at});
    const ProgramResult r = put(dir_, {"in.d88", "out.d88"}, corrupt);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "d88put: cannot write out.d88: the new image did not read back "
              "as the files put into it, so it was not kept\n");
    expectNothingWritten();
  }
}

TEST_F(PutFaultTest, ReadErrorsInThePlanOrInTheCopy) {
  SKIP_ON_WINDOWS_BUILD("the read faults are injected into Linux programs");
  const std::uint32_t track77 = le32At(image_, 0x20 + 4 * 77);
  const std::uint32_t track40 = le32At(image_, 0x20 + 4 * 40);
  struct Case {
    const char* what;
    std::uint32_t from, to;
  } cases[] = {
      {"in a sector of DRIVER", track77 + 2000, track77 + 2001},
      {"in a track no file uses, met by the copy", track40, track40 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions faults;
    faults.environment = testing::withFaultInjection(
        {"D88CUT_FAIL_READS=" + std::to_string(c.from) + "-" +
         std::to_string(c.to)});
    // The edited files are read with pread too: keep the failing bytes past
    // their ends (the largest holds 12032 bytes).
    ASSERT_GT(c.from, 12032u);
    const ProgramResult r = put(dir_, {"in.d88", "out.d88"}, faults);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "d88put: cannot read in.d88: Input/output error\n");
    expectNothingWritten();
  }
}

TEST_F(PutFaultTest, HandledSignalsLeaveNoTemporaryFile) {
  SKIP_ON_WINDOWS_BUILD("the signal is raised by a library preloaded on Linux");
  for (const int signal :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    RunOptions options;
    options.environment = testing::withFaultInjection(
        {"D88CUT_SIGNAL_ON_WRITE=" + std::to_string(signal)});
    const ProgramResult r = put(dir_, {"in.d88", "out.d88"}, options);
    EXPECT_EQ(r.signal, signal) << "dies of the signal, as the shell expects";
    expectNothingWritten();
  }
}

TEST_F(PutFaultTest, AFailedStandardOutputIsReportedAfterTheWrite) {
  RunOptions full;
  full.stdoutPath = "/dev/full";
  const ProgramResult r = put(dir_, {"in.d88", "new.d88"}, full);
  EXPECT_EQ(r.exitStatus, 1);
  testing::expectErrors(
      r.err,
      "d88put: cannot write to standard output: No space left on "
      "device\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "new.d88"))
      << "the image was written before the lines were";
}

}  // namespace
}  // namespace d88
