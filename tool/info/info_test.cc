/*
 * Drives d88info over disk images that the tests build in memory and compares its exit status,
 * standard output and standard error with expected text. Most tests go through info(), which saves
 * the image as in.d88 in a temporary directory, changes into it and calls runD88Info in-process;
 * runInfo() and the command-line cases start the real program instead. JSON output is mostly
 * parsed again and checked member by member, while the text report is often compared as a whole,
 * so a changed word or space in the report shows up here. The plan lines are also held against the
 * files d88cut writes from the same image. The working directory is state shared by the whole
 * process, which is why it is changed only through a scoped object.
 */
#include "tool/info/info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/fat_disk.h"
#include "testing/run_program.h"
#include "tool/info/info_json.h"
#include "tool/name_display.h"
#include "tool/patch/sha256.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::ProgramResult;
using testing::regularTrack;
using testing::Sector;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// What one in-process run leaves behind, shaped like a finished program's result: the exit status,
// and the two output streams kept apart so that a test can tell a message on standard error from
// report text.
struct InfoResult {
  int status;
  std::string out, err;
};

// Runs d88info in-process on `image`, saved as "in.d88" in `dir`.
InfoResult info(const TempDir& dir, const Bytes& image,
                std::vector<std::string> options = {}, bool utf8 = true) {
  // Each call writes the same file name, so a second call with the same `dir` replaces the image
  // of the first. Tests that run the text report and then the JSON on one directory rely on
  // getting the image they pass, not an earlier one.
  testing::writeFile(dir / "in.d88", image);
  // Running from inside the directory lets the program be given the bare name in.d88. The expected
  // reports can then start with "in.d88:" instead of a temporary path that changes from run to
  // run.
  testing::ScopedWorkingDir inDir(dir.path());
  // The list holds bare pointers into the strings of `options`. They stay valid because `options`
  // is this function's own copy, is not changed after this point and lives until the function
  // returns.
  std::vector<const char*> args = {"d88info"};
  for (const std::string& o : options) args.push_back(o.c_str());
  args.push_back("in.d88");
  StringOutput out, err;
  const int status = runD88Info(args, out, err, utf8);
  return {status, out.str(), err.str()};
}

// Plain substring search. Expected parts therefore often begin or end with a newline, which ties
// them to whole lines and keeps them from matching inside a longer one.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(InfoTest, ShownWithoutACommandLineAsTheCommandShowsIt) {
  // What the page shows: one reader, opened once, for the report, its JSON
  // and the picture, each as d88info prints it.
  ImageBuilder partial = ImageBuilder::regularDisk(40);
  // Track 1 now ends at R15, so PROG, which runs from R2 of track 1, comes out partial. The views
  // are then compared on a disk with something to report and not just on a complete one.
  partial.track(1, testing::regularTrack(1, 1, 15));
  const Bytes image = partial.build();
  TempDir dir;
  D88Reader reader;
  testing::writeFile(dir / "in.d88", image);
  // The result of opening is kept and handed to every showD88Info call below, so the file is
  // opened once for all four views. The full path is used here, while the views are given "in.d88"
  // as the name to print, which is what the command run inside the directory prints.
  const ReadResult<bool> opened =
      reader.openFile((dir / "in.d88").string().c_str());
  // Pairs each view with the options that ask the command for the same output. A new view needs
  // its row here to be held to the command's text.
  const struct {
    InfoView view;
    std::vector<std::string> options;
  } views[] = {{InfoView::kReport, {}},
               {InfoView::kTrackReport, {"--tracks"}},
               {InfoView::kJson, {"--json"}},
               {InfoView::kPicture, {"--svg"}}};
  // info() rewrites in.d88 on each pass, but with the same bytes, so the reader opened before the
  // loop and the command still describe the same image. The views run one after another on that
  // reader, so something left over from one would show as a difference in the next.
  for (const auto& v : views) {
    SCOPED_TRACE(v.options.empty() ? "report" : v.options[0]);
    const InfoResult command = info(dir, image, v.options);
    StringOutput out, err;
    EXPECT_EQ(showD88Info(reader, opened, "in.d88", v.view, 0, out, err, true),
              command.status);
    EXPECT_EQ(out.str(), command.out);
    EXPECT_EQ(err.str(), command.err);
  }
  // This reader was never opened. The failure is passed in as the result of opening, and
  // showD88Info must turn it into the message and the exit status without reading an image.
  D88Reader closed;
  StringOutput out, err;
  EXPECT_EQ(showD88Info(closed, {false, "No such file or directory"},
                        "gone.d88", InfoView::kReport, 0, out, err, true),
            kInfoExitFailure);
  EXPECT_EQ(err.str(),
            "d88info: cannot open gone.d88: No such file or directory\n");
}

TEST(InfoTest, SampleImageFitsOnOneScreen) {
  TempDir dir;
  const InfoResult r =
      info(dir, ImageBuilder::regularDisk(40).name("D88CUT SAMPLE").build());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The size follows from the layout: a header of 688 bytes and 80 tracks of 16 records, each with
  // 16 bytes of header and 256 of data, make 688 + 80 * 16 * 272 = 348848. PROG's 12032 bytes are
  // 47 sectors of 256: 15 on track 1, from R2 to R16, and 32 after them.
  EXPECT_EQ(r.out,
            "in.d88: 348848 bytes, 1 image\n"
            "image 0: offset 0, size 348848, media 0x00 (2D), write protection "
            "0x00 (none), name \"D88CUT "
            "SAMPLE\"\n"
            "  tracks 0-79: R1-16 N1, C/H by position\n"
            "  absent: 80-163\n"
            "cut plan for image 0:\n"
            "  PROG    complete: 12032 bytes\n"
            "  DRIVER  complete: 3584 bytes\n"
            "  MUS00   complete: 256 bytes\n"
            "  MUS01   complete: 256 bytes\n"
            "  MUS02   complete: 256 bytes\n"
            "  MUS03   complete: 256 bytes\n"
            "  MUS04   complete: 256 bytes\n"
            "  MUS05   complete: 256 bytes\n"
            "  MUS06   complete: 256 bytes\n"
            "  MUS07   complete: 5120 bytes\n");
}

// A disk with a file system d88fs reads gets a line for it (and a member
// in the JSON); one without gets neither, as the sample shows above.
TEST(InfoTest, AFileSystemIsNamedWithItsFiles) {
  TempDir dir;
  testing::Raw raw = testing::smallDisk();
  const InfoResult r = info(dir, testing::fatImage(raw));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "\n  file system: MS-DOS FAT12 2HD 1232 KiB, 3 files, "
                       "1 folder\n"))
      << r.out;
  // The JSON is an array with one entry per file named on the command line, and each file has its
  // own list of images. The [0]["images"][0] used throughout the tests is thus the first image of
  // the first file.
  const InfoResult j = info(dir, testing::fatImage(raw), {"--json"});
  const nlohmann::json fs =
      nlohmann::json::parse(j.out)[0]["images"][0]["fileSystem"];
  EXPECT_EQ(fs["kind"], "fat12");
  EXPECT_EQ(fs["files"], 3);
  EXPECT_EQ(fs["folders"], 1);
  EXPECT_EQ(fs["problems"], 0);

  // Two FAT copies that differ: the line says there is something to check.
  raw[0xC00 + 3] ^= 0xFF;
  // Flipping all bits of a single byte guarantees that it differs from what it was, whatever the
  // file system put there. The same `raw` is built into an image again, so the only difference
  // from the first run is that byte.
  const InfoResult damaged = info(dir, testing::fatImage(raw));
  EXPECT_TRUE(contains(damaged.out, "1 folder, 1 problem (see d88fs check)\n"))
      << damaged.out;

  const InfoResult none =
      info(dir, ImageBuilder::regularDisk(40).build(), {"--json"});
  // The member must be left out entirely. A null or an empty object would still satisfy
  // contains(), so scripts may test for its presence.
  EXPECT_FALSE(
      nlohmann::json::parse(none.out)[0]["images"][0].contains("fileSystem"));
}

// The content digest: SHA-256 over each track's records by ID and
// occurrence, each as track (2 bytes), C H R N, occurrence (4), density,
// deleted mark, status, length (4) and data, little-endian. Two dumps of
// one disk share it whatever their names, protection, record order and
// layout in the file; a changed byte or mark changes it.
TEST(InfoTest, TheContentDigestIsTheDisksAndNotTheDumps) {
  // The hash itself, against FIPS 180-2's "abc", whole and in pieces.
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(hexDigest(sha256(abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Bytes long_(1000);
  // The pattern repeats every 251 bytes, which does not line up with SHA-256's blocks of 64.
  // Neighbouring blocks therefore differ, and a block hashed twice, skipped or swapped would
  // change the digest.
  for (std::size_t i = 0; i < long_.size(); ++i) {
    long_[i] = static_cast<std::uint8_t>(i % 251);
  }
  Sha256Hasher pieces;
  // Pieces of 63 bytes, one short of a block, make the hasher carry a partial block over from call
  // to call at a shifting position. For 1000 bytes that is 15 pieces of 63 (945 bytes) and a last
  // one of 55, which the min() keeps inside the buffer.
  for (std::size_t at = 0; at < long_.size(); at += 63) {
    pieces.update(std::span(long_).subspan(
        at, std::min<std::size_t>(63, long_.size() - at)));
  }
  EXPECT_EQ(pieces.finish(), sha256(long_));

  // Makes a record for C0 H0 with N0, which means 128 bytes of data, each equal to `fill`. The
  // fill is what tells the two records with the ID R1 apart, since their headers are the same.
  auto s = [](int r, std::uint8_t fill, std::uint8_t status = 0) {
    Sector x = testing::sector(0, 0, r, 0, Bytes(128, fill));
    x.status = status;
    return x;
  };
  const Bytes a = ImageBuilder()
                      .name("ONE")
                      .track(0, {s(2, 0x22), s(1, 0x11), s(1, 0x33)})
                      .track(1, {testing::sector(0, 1, 1, 0, Bytes(128, 7))})
                      .build();
  // The same disk: another name, protected, the tracks in the other order
  // in the file, track 0's records in another order (R1's two records
  // keep theirs: which is which is the disk's).
  const Bytes b = ImageBuilder()
                      .name("TWO")
                      .writeProtection(0x10)
                      .track(1, {testing::sector(0, 1, 1, 0, Bytes(128, 7))})
                      .track(0, {s(1, 0x11), s(1, 0x33), s(2, 0x22)})
                      .build();
  // The byte stream the digest should be taken over, built by hand. It does not go through the
  // program's own serialization, so a change of field order or width there makes the test fail.
  Bytes stream;
  auto record = [&](int track, int c, int h, int r, int occurrence,
                    std::uint8_t status, std::uint8_t fill) {
    // Writes 17 bytes ahead of the data: track (2), C H R N (4), occurrence (4), density, deleted
    // mark and status (3), length (4). With its 128 bytes of data a record takes 145, so the four
    // calls below give 580 bytes.
    stream.insert(
        stream.end(),
        {static_cast<std::uint8_t>(track), 0, static_cast<std::uint8_t>(c),
         static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(r), 0,
         static_cast<std::uint8_t>(occurrence), 0, 0, 0, 0, 0, status, 128, 0,
         0, 0});
    stream.insert(stream.end(), 128, fill);
  };
  // The order here is the digest's, not the file's: track, then ID, then occurrence. Image `a`
  // stores R2 first, yet R1 leads; the two R1 records keep their stored order and are numbered 1
  // and 2, so 0x11 comes before 0x33.
  record(0, 0, 0, 1, 1, 0, 0x11);
  record(0, 0, 0, 1, 2, 0, 0x33);
  record(0, 0, 0, 2, 1, 0, 0x22);
  record(1, 0, 1, 1, 1, 0, 7);
  const std::string expected = hexDigest(sha256(stream));

  TempDir dir;
  auto digestOf = [&](const Bytes& image) {
    const InfoResult r = info(dir, image, {"--json", "--digest"});
    // A failed run is reported here with its error text. The parse in the next line needs the
    // program's JSON output, so this says why when there is none to use.
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out)[0]["images"][0]["contentDigest"];
  };
  EXPECT_EQ(digestOf(a), expected);
  EXPECT_EQ(digestOf(b), expected);
  const InfoResult text = info(dir, a, {"--digest"});
  EXPECT_TRUE(contains(text.out, "\n  content digest: " + expected + "\n"))
      << text.out;

  // A byte of data, a mark, or R1's two records swapped: another disk.
  const Bytes byte = ImageBuilder()
                         .track(0, {s(2, 0x22), s(1, 0x11), s(1, 0x34)})
                         .track(1, {testing::sector(0, 1, 1, 0, Bytes(128, 7))})
                         .build();
  const Bytes mark = ImageBuilder()
                         .track(0, {s(2, 0x22, 0xB0), s(1, 0x11), s(1, 0x33)})
                         .track(1, {testing::sector(0, 1, 1, 0, Bytes(128, 7))})
                         .build();
  const Bytes swapped =
      ImageBuilder()
          .track(0, {s(2, 0x22), s(1, 0x33), s(1, 0x11)})
          .track(1, {testing::sector(0, 1, 1, 0, Bytes(128, 7))})
          .build();
  // Each of the three images differs from `a` in one respect only. That shows each of them alone
  // changes the digest: the last fill from 0x33 to 0x34, the status of R2 set to 0xB0, and the two
  // R1 records exchanged.
  for (const Bytes* other : {&byte, &mark, &swapped}) {
    EXPECT_NE(digestOf(*other), expected);
  }
  // Without --digest the report is as it was.
  EXPECT_FALSE(contains(info(dir, a).out, "digest"));
}

TEST(InfoTest, IrregularTracksGetALineEach) {
  // Each vector below departs from a regular track in its own way, so that each gets its own form
  // of line. This one keeps every record but stores them from R16 down to R1, which must be listed
  // in stored order and not as R1-16.
  std::vector<Sector> backwards = regularTrack(4);
  std::reverse(backwards.begin(), backwards.end());
  std::vector<Sector> duplicate = regularTrack(5, 1, 4);
  // The fourth record takes the ID of the second, giving R1,2,3,2. C, H and N already agree, so
  // the whole ID is repeated, and that is what makes it a duplicate.
  duplicate[3].r = 2;
  std::vector<Sector> misplaced = regularTrack(9, 1, 3);  // claims C4 H1
  // Track 9 stands for C4 H1, from 9 / 2 and 9 % 2. All its records agree on C7, so the line can
  // still be the short form with one C and H, followed by the note about the position.
  for (Sector& s : misplaced) s.c = 7;
  std::vector<Sector> mixed = regularTrack(10, 1, 2);
  // Only the N in the ID changes; the data stays 256 bytes long. N2 stands for 128 << 2 = 512
  // bytes, so the line must both list the IDs one by one and name the length that does not fit.
  mixed[1].n = 2;

  ImageBuilder image;
  // Tracks 6-8 and those from 12 on are never given, so their table entries mark them absent.
  // Track 11 has an entry that points nowhere useful; it gets its own line and must not be counted
  // among the absent ones.
  image.track(0, regularTrack(0))
      .track(1, regularTrack(1))
      .track(2, regularTrack(2, 1, 10))
      .track(3, regularTrack(3, 1, 10))
      .track(4, backwards)
      .track(5, duplicate)
      .track(9, misplaced)
      .track(10, mixed)
      .trackOffset(11, 0x7FFFFFFF);
  TempDir dir;
  const InfoResult r = info(dir, image.build());
  // Cuts out the lines from the first track line to the start of the cut plan, quirks included.
  // The search for the plural "  tracks" works because tracks 0-1 fold into a run on the first
  // line.
  const std::string tracks = r.out.substr(
      r.out.find("  tracks"), r.out.find("cut plan") - r.out.find("  tracks"));
  EXPECT_EQ(tracks,
            "  tracks 0-1: R1-16 N1, C/H by position\n"
            "  tracks 2-3: R1-10 N1, C/H by position\n"
            "  track 4: C2 H0 N1 R16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1\n"
            "  track 5: C2 H1 N1 R1,2,3,2; duplicate R2\n"
            "  track 9: C7 H1 R1-3 N1; C/H differ from the track's position "
            "(C4 H1)\n"
            "  track 10: C5/H0/R1/N1 C5/H0/R2/N2; C5/H0/R2/N2 data length "
            "256\n"
            "  track 11: table offset 2147483647 is past the image size: the "
            "track is ignored\n"
            "  absent: 6-8, 12-163\n"
            "  quirks:\n"
            "    entry-past-size: 1 table entry points past the image size; "
            "d88cut ignores those tracks\n"
            "    duplicate-ids: 1 track holds the same ID twice (the first: "
            "track 5); d88cut reads the first record of an ID\n");

  // With --tracks the runs are taken apart: tracks 0 and 1, one line above, now get a line each
  // with their own C and H instead of "C/H by position".
  const InfoResult all = info(dir, image.build(), {"--tracks"});
  EXPECT_TRUE(contains(all.out,
                       "  track 0: C0 H0 R1-16 N1\n"
                       "  track 1: C0 H1 R1-16 N1\n"
                       "  track 2: C1 H0 R1-10 N1\n"))
      << all.out;
}

TEST(InfoTest, FoldingKeepsApartWhatDiffers) {
  // One disk and the track lines expected of it. All cases are compared as whole text, so a track
  // folded into the wrong run fails just as a lost line does.
  struct Case {
    const char* what;
    ImageBuilder image;
    std::string tracks;  // the report's lines about tracks
  };
  std::vector<Case> cases;
  {
    // The tracks on both sides of the gap look the same, so only the absent track 2 keeps them
    // apart. A run must be made of track numbers that follow one another, or "0-4" would claim a
    // track that is not there.
    ImageBuilder image;  // track 2 absent between two runs
    image.track(0, regularTrack(0))
        .track(1, regularTrack(1))
        .track(3, regularTrack(3))
        .track(4, regularTrack(4));
    cases.push_back({"a gap between runs", image,
                     "  tracks 0-1: R1-16 N1, C/H by position\n"
                     "  tracks 3-4: R1-16 N1, C/H by position\n"
                     "  absent: 2, 5-163\n"});
  }
  {
    // Track 2 belongs at C1 H0, but its records now say H1, the same C and H as track 3 next to
    // it. Folding by equal IDs would join the two, and folding by sector numbers alone would hide
    // the wrong head. Each track left alone is written with its own C and H, not "by position".
    std::vector<Sector> wrongHead = regularTrack(2);
    for (Sector& s : wrongHead) s.h = 1;
    ImageBuilder image;
    image.track(0, regularTrack(0))
        .track(1, regularTrack(1))
        .track(2, wrongHead)
        .track(3, regularTrack(3));
    cases.push_back({"a wrong head among tracks by position", image,
                     "  tracks 0-1: R1-16 N1, C/H by position\n"
                     "  track 2: C1 H1 R1-16 N1; C/H differ from the track's "
                     "position (C1 H0)\n"
                     "  track 3: C1 H1 R1-16 N1\n"
                     "  absent: 4-163\n"});
  }
  {
    // The fourth record becomes R1 with N2, and its data grow to the 512 bytes that N2 calls for.
    // With the length in order, the line has no note about it, and the difference in N alone must
    // keep "duplicate" off the line.
    std::vector<Sector> sizes = regularTrack(1, 1, 4);
    sizes[3].r = 1;  // R1 again, but N2: another ID, no duplicate
    sizes[3].n = 2;
    sizes[3].data.resize(512);
    ImageBuilder image;
    image.track(0, regularTrack(0)).track(1, sizes).track(2, regularTrack(2));
    cases.push_back({"IDs that differ only in N", image,
                     "  track 0: C0 H0 R1-16 N1\n"
                     "  track 1: C0/H1/R1/N1 C0/H1/R2/N1 C0/H1/R3/N1 "
                     "C0/H1/R1/N2\n"
                     "  track 2: C1 H0 R1-16 N1\n"
                     "  absent: 3-163\n"});
  }
  {
    // The IDs are the same as on a regular track, so nothing but the mark on R3 keeps track 1 out
    // of a run with its neighbours. Folding it in would lose the mark from the report.
    std::vector<Sector> deleted = regularTrack(1);
    deleted[2].deleted = 0x20;
    ImageBuilder image;
    image.track(0, regularTrack(0)).track(1, deleted).track(2, regularTrack(2));
    cases.push_back({"a deleted byte other than 0x10", image,
                     "  track 0: C0 H0 R1-16 N1\n"
                     "  track 1: C0 H1 R1-16 N1; R3 deleted mark 0x20\n"
                     "  track 2: C1 H0 R1-16 N1\n"
                     "  absent: 3-163\n"});
  }
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InfoResult r = info(dir, c.image.build());
    // Searches for "  track" without the plural, because some cases begin with a single track and
    // others with a run.
    const std::size_t from = r.out.find("  track");
    EXPECT_EQ(r.out.substr(from, r.out.find("cut plan") - from), c.tracks);
  }
}

TEST(InfoTest, TracksOfOneSectorOrderFoldLikeRegularOnes) {
  // A CP/M disk as another tool formats it: system tracks 0-3 in order,
  // then tracks 4-79 in an interleave of 5, sector by sector.
  const std::vector<int> order = {1, 14, 11, 8,  5,  2,  15, 12,
                                  9, 6,  3,  16, 13, 10, 7,  4};
  ImageBuilder image;
  // Tracks alternate between the two heads of a cylinder, so track t is C t / 2, H t % 2. The IDs
  // fit their positions on every track, and the change of sector order at track 4 is the only
  // reason for a second run.
  for (int t = 0; t < 80; ++t) {
    std::vector<Sector> records;
    for (std::size_t i = 0; i < 16; ++i) {
      const int r = t < 4 ? static_cast<int>(i) + 1 : order[i];
      records.push_back(testing::sector(
          t / 2, t % 2, r, 1, testing::labelledData(t, t / 2, t % 2, r)));
    }
    image.track(t, records);
  }
  TempDir dir;
  const InfoResult r = info(dir, image.build());
  const std::size_t from = r.out.find("  track");
  EXPECT_EQ(r.out.substr(from, r.out.find("cut plan") - from),
            "  tracks 0-3: R1-16 N1, C/H by position\n"
            "  tracks 4-79: N1 R1,14,11,8,5,2,15,12,9,6,3,16,13,10,7,4 "
            "(interleave 5), C/H by position\n"
            "  absent: 80-163\n");
  // The JSON keeps every track and its records in their order.
  const auto parsed =
      nlohmann::json::parse(info(dir, image.build(), {"--json"}).out);
  const auto& tracks = parsed[0]["images"][0]["tracks"];
  ASSERT_EQ(tracks.size(), 80u);
  std::vector<int> stored;
  // No track before 79 is absent, so the index in the list is the track number. The last track is
  // taken because it is the end of the long run, where the text gives no line of its own.
  for (const auto& record : tracks[79]["records"]) {
    stored.push_back(record["r"].get<int>());
  }
  EXPECT_EQ(stored, order);
}

TEST(InfoTest, TracksThatShareRecordsAreDescribedOnce) {
  // Tracks 3 and 9 point at track 2's records, right after the header.
  const Bytes file = ImageBuilder()
                         .track(2, regularTrack(2))
                         .trackOffset(3, 0x2B0)
                         .trackOffset(9, 0x2B0)
                         .build();
  TempDir dir;
  const InfoResult r = info(dir, file);
  EXPECT_TRUE(contains(r.out,
                       "  track 2: C1 H0 R1-16 N1\n"
                       "  track 3: the same records as track 2\n"
                       "  track 9: the same records as track 2\n"
                       "  absent: 0-1, 4-8, 10-163\n"))
      << r.out;
}

TEST(InfoTest, TheTrackListingStopsAtItsSizeLimit) {
  // 64 images of 16 KiB whose 164 tracks all start at different places in
  // the zeros after the header: some 10,000 long, irregular lines.
  Bytes file;
  // The images must lie exactly 16384 bytes apart, because the next one is looked for at the
  // distance the size field gives. So the field is set to that value and the bytes are padded to
  // it; 64 of them make the 1048576 bytes in the report's first line.
  for (int k = 0; k < 64; ++k) {
    ImageBuilder image;
    image.imageSize(16384);
    for (int t = 0; t < 164; ++t) {
      // Starting places 16 bytes apart, the length of a record header, keep the tracks from being
      // described as sharing records. The last one, 688 + 16 * 163 = 3296, is still well inside
      // the image's 16384 bytes.
      image.trackOffset(t, static_cast<std::uint32_t>(0x2B0 + 16 * t));
    }
    Bytes bytes = image.build();
    bytes.resize(16384);
    testing::append(file, bytes);
  }
  TempDir dir;
  const InfoResult r = info(dir, file);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "in.d88: 1048576 bytes, 64 images (the most that are looked "
            "for)\n");
  // The limit holds for the listing of tracks and not for the rest. The report stays under 1 MiB,
  // but the checks after this one want the last image, at 63 * 16384 = 1032192, and the cut plan
  // to be printed all the same.
  EXPECT_LT(r.out.size(), std::size_t{1} << 20);
  EXPECT_TRUE(contains(r.out,
                       "-163 not listed: the report has reached its size "
                       "limit\n"));
  EXPECT_TRUE(contains(r.out, "image 63: offset 1032192"))
      << "every image is still named";
  EXPECT_TRUE(contains(r.out, "cut plan for image 0:\n  PROG    missing"));
}

TEST(InfoTest, DirectoryOfSeveralImages) {
  Bytes file = ImageBuilder::planTracks().name("FIRST").media(0x20).build();
  // The length before anything is appended is the offset of the second image. It is taken from the
  // built bytes so that the expected text follows the builder and needs no number worked out by
  // hand.
  const std::size_t second = file.size();
  testing::append(file, ImageBuilder().name("SECOND").media(0x99).build());
  // The third image claims 5000 bytes, but a header alone is only 688, so the file ends 5000 - 688
  // = 4312 bytes too early. Being the last, it can run past the end without hiding another image.
  testing::append(file, ImageBuilder().imageSize(5000).media(0x10).build());
  TempDir dir;
  const InfoResult r = info(dir, file);
  const std::string size = std::to_string(file.size());
  EXPECT_TRUE(contains(r.out, "in.d88: " + size + " bytes, 3 images\n"))
      << r.out;
  EXPECT_TRUE(contains(
      r.out, "image 0: offset 0, size " + std::to_string(second) +
                 ", media 0x20 (2HD), write protection 0x00 (none), name "
                 "\"FIRST\"\n"));
  EXPECT_TRUE(contains(r.out, "image 1: offset " + std::to_string(second) +
                                  ", size 688, media 0x99 (unknown), write "
                                  "protection 0x00 (none), name "
                                  "\"SECOND\"\n  absent: 0-163\n"));
  EXPECT_TRUE(
      contains(r.out, "image 2: offset " + std::to_string(second + 688) +
                          ", size 5000 (runs 4312 bytes past the end "
                          "of the file), media 0x10 (2DD), write protection "
                          "0x00 (none), name \"\"\n"))
      << r.out;
}

TEST(InfoTest, FieldsOfTwoToThe31AndMoreAreShownAsTheyAre) {
  // As a signed 32-bit number 0xFFFFFFF0 is -16. Every track offset is greater than that, so even
  // track 0, whose records are in the file at 688, counts as past the size, and a step of -16 from
  // offset 0 would leave the file.
  const Bytes file = ImageBuilder()
                         .track(0, regularTrack(0))
                         .trackOffset(1, 0x80000000u)
                         .imageSize(0xFFFFFFF0u)
                         .build();
  TempDir dir;
  const InfoResult r = info(dir, file);
  EXPECT_TRUE(contains(r.out,
                       "image 0: offset 0, size 4294967280 (2^31 or more, "
                       "which counts as negative: no track of it is read, "
                       "and no image is looked for after it), media"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "1 image\n")) << r.out;

  // Later in the file, the scan steps back by the negative size and reads
  // the next header there.
  const Bytes first = ImageBuilder().name("FIRST").build();
  // 0xFFFFFF00 is -256 as a signed number. This image starts at 688, right after the first, so the
  // scan goes on at 688 - 256 = 432, in the middle of the first image's track table.
  const Bytes later =
      ImageBuilder().name("BACK").imageSize(0xFFFFFF00u).build();
  TempDir twice;
  const InfoResult back = info(twice, testing::concat({first, later}));
  EXPECT_TRUE(contains(back.out,
                       "image 1: offset 688, size 4294967040 (2^31 or more, "
                       "which counts as negative: no track of it is read, "
                       "and the next image is looked for 256 bytes before "
                       "it, at offset 432), media"))
      << back.out;
  // Only the start of the line is compared: whatever bytes lie at 432 are read as a header there,
  // and the point is that the scan did look at that place.
  EXPECT_TRUE(contains(back.out, "image 2: offset 432, size ")) << back.out;
  EXPECT_TRUE(contains(r.out,
                       "  track 0: table offset 688 is past the image size: "
                       "the track is ignored\n"
                       "  track 1: table offset 2147483648 is past the image "
                       "size: the track is ignored\n"))
      << r.out;
}

TEST(InfoTest, MediaNames) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x00, "0x00 (2D)"},     {0x10, "0x10 (2DD)"}, {0x20, "0x20 (2HD)"},
      {0x30, "0x30 (1D)"},     {0x40, "0x40 (1DD)"}, {0x01, "0x01 (unknown)"},
      {0xFF, "0xFF (unknown)"}};
  TempDir dir;
  for (const auto& [media, text] : cases) {
    SCOPED_TRACE(text);
    const InfoResult r = info(dir, ImageBuilder().media(media).build());
    // The comma ends the expected text, so that a name with something more after it does not pass.
    EXPECT_TRUE(contains(r.out, std::string("media ") + text + ","));
  }
}

TEST(InfoTest, NamesAreDecodedAndEscaped) {
  // `field` is put into the header as it stands and `shown` is the text between the quotes of the
  // report. `utf8` tells whether the output can take UTF-8; without it, bytes outside ASCII must
  // come out as escapes.
  struct Case {
    const char* what;
    std::string field;
    bool utf8;
    std::string shown;
  } cases[] = {
      {"16 bytes", "ABCDEFGHIJKLMNOP", true, "ABCDEFGHIJKLMNOP"},
      {"full-width kana", "\x83\x65\x83\x58\x83\x67", true,
       "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
      {"half-width kana", "\xC3\xBD\xC4", true,
       "\xEF\xBE\x83\xEF\xBD\xBD\xEF\xBE\x84"},
      {"kana without UTF-8", "\x83\x65\xC3", false, "\\x83e\\xc3"},
      {"escape sequence", "A\x1B[31mB\x07", true, "A\\x1b[31mB\\x07"},
      {"quote and backslash", "a\"b\\c", true, "a\\\"b\\\\c"},
      {"lead byte without a trail", "AB\x83", true, "AB\\x83"},
      {"bytes no character uses", "\x80\xA0\xFD", true, "\\x80\\xa0\\xfd"},
      {"DEL",
       "A\x7F"
       "B",
       true, "A\\x7fB"},
      // Lead bytes 81-9F and E0-FC at the edges of their ranges, with trail
      // bytes at the edges of theirs (40 and FC).
      {"lead bytes at their edges", "\x81\x40\x9F\xFC\xE0\x40\xFC\x4B", true,
       "\xE3\x80\x80\xE6\xBB\x8C\xE6\xBC\xBE\xE9\xBB\x91"},
      {"7F is no trail byte", "\x81\x7F", true, "\\x81\\x7f"},
      {"A0 is no lead byte", "\xA0\x40", true, "\\xa0@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The function is checked by itself and then once more through the report, so a failure of
    // both points at the decoding and a failure of the second alone at how the report uses it.
    EXPECT_EQ(displayName(c.field, c.utf8), c.shown);
    TempDir dir;
    const InfoResult r =
        info(dir, ImageBuilder().name(c.field).build(), {}, c.utf8);
    EXPECT_TRUE(contains(r.out, "name \"" + c.shown + "\"\n")) << r.out;
  }
}

// The plan lines must agree with what d88cut then writes.
TEST(InfoTest, TheNameFieldEndsAfterSixteenBytes) {
  // The 17th byte of the header (0x10) is not part of the name.
  Bytes image = ImageBuilder().name("ABCDEFGHIJKLMNOP").build();
  // The 16 characters leave no zero byte inside the field to end the name. Only the limit on the
  // length stops the Q from being shown as a seventeenth character.
  image[0x10] = 'Q';
  TempDir dir;
  EXPECT_TRUE(contains(info(dir, image).out, "name \"ABCDEFGHIJKLMNOP\"\n"));
}

// The plan's tracks with track 1 changed by `change`.
Bytes withTrack1(void (*change)(std::vector<Sector>&)) {
  // `change` gets the 16 regular records of track 1 in order, so index r - 1 is sector R r: t[1]
  // is R2, where PROG begins. It is a plain function pointer, so the lambdas passed to it cannot
  // capture anything.
  std::vector<Sector> track1 = regularTrack(1);
  change(track1);
  return ImageBuilder::planTracks().track(1, track1).build();
}

TEST(InfoTest, PlanAgreesWithWhatD88cutWrites) {
  ImageBuilder partialProg = ImageBuilder::planTracks();
  partialProg.track(1, regularTrack(1, 1, 15));
  // PROG's first sector, R2 of track 1, holds 255 of its 256 bytes.
  ImageBuilder shortFirst = ImageBuilder::planTracks();
  std::vector<Sector> track1 = regularTrack(1);
  // One byte less than the sector should have. PROG begins here, so just 255 bytes come from the
  // disk, although the sectors after it are whole: reading stops at a short sector.
  track1[1].data.resize(255);
  shortFirst.track(1, track1);
  // `lines` holds only the plan lines a case is about. The remaining targets are covered by the
  // comparison with d88cut's own output further down.
  struct Case {
    const char* what;
    Bytes image;
    std::vector<std::string> lines;
  } cases[] = {
      {"complete",
       ImageBuilder::planTracks().build(),
       {"PROG    complete: 12032 bytes"}},
      {"no track 77",
       ImageBuilder::planTracks().trackOffset(77, 0).build(),
       {"DRIVER  missing: first sector T77 C38 H1 R7 N1 not found",
        "MUS01   missing: first sector T77 C38 H1 R1 N1 not found",
        "MUS07   complete: 5120 bytes"}},
      {"PROG partial",
       partialProg.build(),
       {"PROG    partial: 3584 of 12032 bytes from the disk, sector T1 C0 H1 "
        "R16 N1 missing"}},
      {"PROG's first sector short",
       shortFirst.build(),
       {"PROG    partial: 255 of 12032 bytes from the disk, sector T1 C0 H1 "
        "R2 N1 short (255 bytes); 1 sector with a data length of 255 (T1 C0 "
        "H1 R2)"}},
      {"PROG's first sector of one byte",
       withTrack1([](std::vector<Sector>& t) { t[1].data.resize(1); }),
       {"PROG    partial: 1 of 12032 bytes from the disk, sector T1 C0 H1 "
        "R2 N1 short (1 bytes); 1 sector with a data length of 1 (T1 C0 H1 "
        "R2)"}},
      {"PROG's first sector of no byte",
       withTrack1([](std::vector<Sector>& t) { t[1].data.clear(); }),
       {"PROG    missing: first sector T1 C0 H1 R2 N1 not found"}},
      {"PROG stopping at a sector of no byte",
       withTrack1([](std::vector<Sector>& t) { t[3].data.clear(); }),
       {"PROG    partial: 512 of 12032 bytes from the disk, sector T1 C0 H1 "
        "R4 N1 short (0 bytes); 1 sector with a data length of 0 (T1 C0 H1 "
        "R4)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const InfoResult r = info(dir, c.image);
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(contains(r.out, "  " + line + "\n")) << r.out;
    }
    // d88cut runs in the directory where info() has just saved the image, so both programs work
    // from the same file. The directory is new for each case; a file found there afterwards was
    // written by this run.
    const ProgramResult cut =
        testing::runProgram({testing::d88cutPath(), "in.d88"}, dir.path());
    ASSERT_EQ(cut.exitStatus, 0);
    // Every plan line, read back against the files d88cut wrote.
    std::istringstream plan(r.out.substr(r.out.find("cut plan")));
    std::string line;
    // The first line read is the heading "cut plan for image 0:", which names no target. It is
    // dropped so that the loop sees one target per line.
    std::getline(plan, line);
    int targets = 0;
    while (std::getline(plan, line)) {
      // The name starts after the two spaces of indent and ends at the next space, which drops the
      // padding: "  PROG    complete: ..." gives "PROG", the name of the file d88cut would write.
      const std::string name = line.substr(2, line.find(' ', 2) - 2);
      SCOPED_TRACE(line);
      const bool written = std::filesystem::exists(dir / name);
      const bool warned = contains(cut.err, name + ": only");
      if (contains(line, "partial: ")) {
        // Skips the 9 characters of "partial: " and takes the digits up to the next space. From
        // "partial: 3584 of 12032 bytes" comes 3584, and d88cut must have warned "PROG: only
        // 3584".
        const std::string count = line.substr(line.find("partial: ") + 9);
        EXPECT_TRUE(written);
        EXPECT_TRUE(contains(
            cut.err, name + ": only " + count.substr(0, count.find(' '))));
      } else if (contains(line, "missing: ")) {
        EXPECT_FALSE(written);
      } else {
        // A complete target needs both the file and the lack of a warning, because a partial one
        // also leaves a file behind.
        EXPECT_TRUE(written && !warned);
      }
      ++targets;
    }
    // Guards the loop itself: if the plan were cut short or its lines not found, the checks inside
    // would pass without having looked at anything.
    EXPECT_EQ(targets, 10);
  }
}

TEST(InfoTest, ImagesThatRepeatOneHeaderAreSaidOnce) {
  // A size field of 0 makes every image start where image 0 does: 64
  // images, one header. Every track entry points past the (zero) size.
  ImageBuilder image;
  image.imageSize(0);
  // The table entries all hold 688, the end of this header-only file, and the size is 0, so each
  // of the 164 gets a line. Printed for all 64 images they would fill the report, which makes the
  // length check below a real one.
  for (int t = 0; t < 164; ++t) image.trackOffset(t, 688);
  const Bytes file = image.build();
  ASSERT_EQ(file.size(), 688u);
  TempDir dir;
  const InfoResult r = info(dir, file);
  EXPECT_TRUE(contains(r.out,
                       "\nimages 1-63: the same header as image 0, "
                       "at offset 0\ncut plan"))
      << r.out.substr(0, 400);
  EXPECT_LT(r.out.size(), 16u * 1024) << "one image's lines, not 64 of them";

  const InfoResult json = info(dir, file, {"--json"});
  const auto parsed = nlohmann::json::parse(json.out);
  // The JSON keeps an entry for each image, so the index in the list still is the image's number.
  // A repeat carries `sameAs` with the number of the image it equals and an empty track list;
  // image 0 itself has no such member.
  EXPECT_EQ(parsed[0]["images"].size(), 64u);
  EXPECT_EQ(parsed[0]["images"][63]["sameAs"], 0);
  EXPECT_TRUE(parsed[0]["images"][63]["tracks"].empty());
  EXPECT_FALSE(parsed[0]["images"][0].contains("sameAs"));
}

TEST(InfoTest, OneReaderForSeveralRunsSaysWhatFreshRunsSay) {
  // The page runs the report, the JSON and the picture on one reader.
  ImageBuilder damaged = ImageBuilder::regularDisk(40);
  damaged.track(1, regularTrack(1, 1, 15));
  Bytes cutShort = ImageBuilder::regularDisk(40).build();
  // Cuts the file right after a record: the header (688), three whole tracks (3 * 16 * 272 =
  // 13056) and five records of the fourth (1360) make 15104 bytes. The size field still gives the
  // full length, so this image runs past the end of the file.
  cutShort.resize(688 + 3 * 16 * 272 + 5 * 272);
  for (const Bytes& image :
       {ImageBuilder::regularDisk(40).build(), damaged.build(), cutShort}) {
    TempDir dir;
    testing::writeFile(dir / "in.d88", image);
    testing::ScopedWorkingDir inDir(dir.path());
    // One reader serves all four runs on an image. The plain report comes first and again last, so
    // something the JSON or the picture left in the reader would show in that final run.
    D88Reader shared;
    for (const std::vector<const char*>& args :
         {std::vector<const char*>{"d88info", "in.d88"},
          {"d88info", "--json", "in.d88"},
          {"d88info", "--svg", "in.d88"},
          {"d88info", "in.d88"}}) {
      StringOutput freshOut, freshErr, sharedOut, sharedErr;
      const int fresh = runD88Info(args, freshOut, freshErr, true);
      // The same arguments, with the shared reader passed as the last one. The fresh run before it
      // leaves that out and so gives the result to compare with, including the exit status.
      EXPECT_EQ(runD88Info(args, sharedOut, sharedErr, true, &shared), fresh);
      EXPECT_EQ(sharedOut.str(), freshOut.str()) << args[1];
      EXPECT_EQ(sharedErr.str(), freshErr.str()) << args[1];
    }
  }
}

TEST(InfoTest, JsonPathsStayDistinctAndValid) {
  TempDir dir;
  const Bytes image = ImageBuilder().build();
  // A control character, the text that displays it, a C1 control and DEL,
  // a byte that is no UTF-8, the last C1 control, and U+FFFE and U+FFFF
  // (which XML forbids).
  const std::vector<std::string> names = {"q\x1b",
                                          "q\\x1b",
                                          "q\xC2\x9B\x7F",
                                          "q\xFF",
                                          "q\xC2\x9F"
                                          "a",
                                          "q\xEF\xBF\xBE"
                                          "b",
                                          "q\xEF\xBF\xBF"};
  std::vector<const char*> args = {"d88info", "--json"};
  for (const std::string& name : names) {
    testing::writeFile(dir / name, image);
    // The pointers stay good because `names` is const and outlives the call. The files are passed
    // in the order of `names`, so parsed[i] below belongs to names[i].
    args.push_back(name.c_str());
  }
  testing::ScopedWorkingDir inDir(dir.path());
  StringOutput out, err;
  // UTF-8 is turned off here, which changes how the text report shows names. The JSON must not
  // follow it: the checks below expect the characters themselves to come back after parsing.
  EXPECT_EQ(runD88Info(args, out, err, false), 0) << err.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << "no raw ESC";
  EXPECT_NE(out.str().find(R"("path":"q\u001b")"), std::string::npos);
  EXPECT_NE(out.str().find(R"("path":"q\u009b\u007f")"), std::string::npos);
  const auto parsed = nlohmann::json::parse(out.str());  // valid UTF-8 too
  // A path that is not valid UTF-8 cannot be given exactly as a JSON string, so each file also
  // carries its bytes in hex. The pair has to be different for each name; "q" followed by 0xFF,
  // for one, has the bytes 71ff.
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& file = parsed[i];
    seen.insert({file["path"].get<std::string>(),
                 file["pathBytes"].get<std::string>()});
  }
  EXPECT_EQ(seen.size(), names.size());
  // The first two names show why the path is not the displayed form: a real ESC shown as \x1b
  // would look just like the second name, which contains those four characters as text.
  EXPECT_EQ(parsed[0]["path"], "q\x1b");
  EXPECT_EQ(parsed[1]["path"], "q\\x1b");
  EXPECT_EQ(parsed[3]["pathBytes"], "71ff");
  for (const char* escaped : {R"("path":"q\u009fa")", R"("path":"q\ufffeb")",
                              R"("path":"q\uffff")"}) {
    EXPECT_NE(out.str().find(escaped), std::string::npos) << escaped;
  }
  EXPECT_EQ(parsed[5]["path"],
            "q\xEF\xBF\xBE"
            "b");
}

TEST(InfoTest, JsonFieldsCarryTheRawValues) {
  // One image spelled out byte by byte: a name with a quote, a backslash, a
  // control, a Shift_JIS character (0x83 0x41, katakana A) and a byte that
  // decodes to nothing; write protection 0x01; track 0 with a record of
  // three marks (CRC error 0xB0, deleted 0x10, single density 0x40) and one
  // whose deleted byte is 0x20.
  Bytes image(0x2B0, 0);
  const std::string name = "a\"b\\c\x01\x83\x41\xFF";
  std::copy(name.begin(), name.end(), image.begin());
  image[0x1A] = 0x01;
  // Entry 0 of the track table is set to the bytes B0 02 00 00, lowest first, which is 0x2B0: the
  // first byte after the header, where the first record is appended.
  image[0x20] = 0xB0;  // track 0 at 0x2B0
  image[0x21] = 0x02;
  auto record = [&image](std::uint8_t r, std::uint8_t density,
                         std::uint8_t deleted, std::uint8_t status) {
    // The 16 bytes of a record header: C, H, R, N, the sector count in two bytes (2), density,
    // deleted mark, status, five bytes left at zero, and the data length in two bytes, lowest
    // first, so 0x00, 0x01 is 256.
    const Bytes header = {0,      0, r, 1, 2, 0, density, deleted,
                          status, 0, 0, 0, 0, 0, 0x00,    0x01};
    image.insert(image.end(), header.begin(), header.end());
    image.insert(image.end(), 256, 0xE5);
  };
  record(1, 0x40, 0x10, 0xB0);
  record(2, 0x00, 0x20, 0x00);
  // The size is known only when both records are in place, so it is written last: 688 + 2 * 272 =
  // 1232, or 0x4D0, stored as D0 04 00 00.
  const auto size = static_cast<std::uint32_t>(image.size());
  for (std::size_t i = 0; i < 4; ++i) {
    image[0x1C + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  TempDir dir;
  const InfoResult r = info(dir, image, {"--json"});
  const auto parsed = nlohmann::json::parse(r.out);
  const auto& disk = parsed[0]["images"][0];
  // After parsing, the control character is itself again, the two bytes 83 41 are one katakana
  // character, and the byte FF, which decodes to nothing, is the replacement character.
  // `nameBytes` is what still tells which byte that was.
  EXPECT_EQ(disk["name"], "a\"b\\c\x01\u30A2\uFFFD");
  EXPECT_EQ(disk["nameBytes"], "6122625c63018341ff");
  EXPECT_EQ(disk["writeProtection"], 1);
  // The raw value and its meaning are separate members: 1 is not zero, yet it does not count as
  // protected. A script that wants the byte itself has to read `writeProtection`.
  EXPECT_EQ(disk["writeProtected"], false);
  const auto& records = disk["tracks"][0]["records"];
  EXPECT_EQ(records[0]["marks"], nlohmann::json::parse(
                                     R"(["data CRC error", "deleted data",
                                         "single density"])"));
  EXPECT_EQ(records[1]["marks"],
            nlohmann::json::parse(R"(["deleted mark 0x20"])"));
  // PROG is missing: its first sector, T1 C0 H1 R2 N1, is where it stopped.
  const auto& prog = parsed[0]["plan"][0];
  EXPECT_EQ(prog["outcome"], "missing");
  EXPECT_EQ(prog["stop"],
            nlohmann::json::parse(R"({"track":1,"c":0,"h":1,"r":2,"n":1})"));
  // Null says that the sector was not found at all. A sector that is there but holds no data gives
  // 0, as the test of a first sector without data expects.
  EXPECT_EQ(prog["stopBytes"], nullptr);
}

// The JSON's byte limit on records counts what each record's object takes
// as it is written: one record more on a track lengthens the JSON by
// exactly that.
TEST(InfoTest, EachRecordsJsonBytesAreCountedExactly) {
  // Sets each field that a record's JSON object prints, so that the cases can vary their widths.
  // It always gives `count` a value, which the code below relies on when it reads it with
  // *s.count.
  auto with = [](std::uint8_t c, std::uint8_t r, std::uint8_t n,
                 std::uint16_t count, std::uint16_t length,
                 std::uint8_t density, std::uint8_t deleted,
                 std::uint8_t status) {
    Sector s = testing::sector(c, 0, r, n, Bytes(length, 0xE5));
    s.count = count;
    s.density = density;
    s.deleted = deleted;
    s.status = status;
    return s;
  };
  const std::vector<Sector> cases = {
      with(0, 1, 1, 16, 256, 0, 0, 0),                   // a plain sector
      with(9, 10, 1, 100, 256, 0, 0, 0),                 // a digit more each
      with(255, 255, 255, 65535, 65535, 255, 255, 255),  // every field wide
      with(1, 2, 1, 16, 16, 0x40, 0x10, 0xB0),           // every named mark
      with(1, 2, 1, 16, 256, 0x00, 0x20, 0x55),          // marks without a name
  };
  TempDir dir;
  for (const Sector& s : cases) {
    SCOPED_TRACE("R" + std::to_string(s.r) + " status " +
                 std::to_string(s.status));
    // The length of the whole JSON for a track that holds the same record `copies` times.
    // Subtracting two such lengths cancels everything that does not depend on the number of
    // records.
    auto json = [&](std::size_t copies) {
      return info(dir,
                  ImageBuilder()
                      .track(0, std::vector<Sector>(copies, s))
                      .build(),
                  {"--json"})
          .out.size();
    };
    SectorHeader h;
    h.id = {s.c, s.h, s.r, s.n};
    h.sectorCount = *s.count;
    h.density = s.density;
    h.deleted = s.deleted;
    h.status = s.status;
    h.dataLength = static_cast<std::int32_t>(s.data.size());
    std::string list = "{}";  // a record before it: a comma goes first
    // The step from two to three copies is used because two already repeat an ID, so the notes
    // about that are in both outputs. Numbers printed elsewhere must also keep their width: for
    // the first case the file grows from 1232 to 1504 bytes, four digits each time. A new case has
    // to keep to this.
    EXPECT_EQ(json(3) - json(2), info::appendJsonRecord(list, h));
    EXPECT_EQ(json(3) - json(2), info::jsonRecordBytes(h, false));
  }
}

TEST(InfoTest, AMissingRegionCarriesNoMarksOfTheRegionBeforeIt) {
  // PROG, read first, holds a marked sector; DRIVER and MUS01 ... MUS06,
  // on the absent track 77, say nothing of it.
  std::vector<Sector> track1 = regularTrack(1);
  // Index 4 is R5, which lies within PROG. The status is an error, but the data are whole, so PROG
  // stays complete and only carries the mark.
  track1[4].status = 0xB0;  // R5
  const Bytes image =
      ImageBuilder::planTracks().track(1, track1).trackOffset(77, 0).build();
  TempDir dir;
  const InfoResult text = info(dir, image);
  EXPECT_TRUE(contains(text.out,
                       "  PROG    complete: 12032 bytes; 1 sector with a data "
                       "CRC error (T1 C0 H1 R5)\n"
                       "  DRIVER  missing: first sector T77 C38 H1 R7 N1 not "
                       "found\n"))
      << text.out;
  const auto plan =
      nlohmann::json::parse(info(dir, image, {"--json"}).out)[0]["plan"];
  EXPECT_EQ(plan[0]["marked"].size(), 1u);
  // Starts after PROG, the one region with a marked sector. The loop takes in the regions on
  // absent track 77 as well as those that can be read, none of which contains R5 of track 1.
  for (std::size_t i = 1; i < plan.size(); ++i) {
    SCOPED_TRACE(plan[i]["name"].get<std::string>());
    EXPECT_TRUE(plan[i]["marked"].empty());
  }
}

// An image spelled out byte by byte: a header whose track table points
// each of `tracks` (index, records) at its records, laid out back to back
// after it; each record's header says a sector count of the track's
// records, its status and its data length, and its data are that many
// bytes of its R.
struct RawRecord {
  std::uint8_t c, h, r, status;
  std::uint16_t length;
};
Bytes rawImage(
    const std::vector<std::pair<int, std::vector<RawRecord>>>& tracks) {
  // The header starts as zeros, so tracks not in `tracks` keep an entry of 0 and are absent, and
  // the name, the media byte and the write protection are 0 as well.
  Bytes image(0x2B0, 0);
  // Stores the lowest `bytes` bytes of `value`, lowest first. It takes an index and not a pointer,
  // because the vector grows between calls and its storage may move.
  auto le = [&image](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      image[at + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  for (const auto& [track, records] : tracks) {
    // Must come before the track's records are added, while the end of the image is still the
    // place where the first of them will go. Four records of 256 bytes at 688 put the next track
    // at 688 + 4 * 272 = 1776.
    le(0x20 + 4 * static_cast<std::size_t>(track),
       static_cast<std::uint32_t>(image.size()), 4);
    for (const RawRecord& record : records) {
      const std::size_t at = image.size();
      // Grows the image by header and data in one step and fills both with R; the next statement
      // sets the 16 header bytes back to zero. Only then are the fields written, so those not
      // named stay 0.
      image.resize(at + 16 + record.length, record.r);
      std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
                image.begin() + static_cast<std::ptrdiff_t>(at + 16), 0);
      image[at + 0] = record.c;
      image[at + 1] = record.h;
      image[at + 2] = record.r;
      image[at + 3] = 1;  // N
      le(at + 4, static_cast<std::uint32_t>(records.size()), 2);
      image[at + 8] = record.status;
      le(at + 14, record.length, 2);
    }
  }
  // Written last, when the image has its full length. Set any earlier, the field would leave later
  // tracks past the image's size, and they would be ignored.
  le(0x1C, static_cast<std::uint32_t>(image.size()), 4);
  return image;
}

// Like info(), but starts the built program in `dir` as a process of its own. The directory is
// passed to that process, so the test's own working directory is not changed.
ProgramResult runInfo(const TempDir& dir, const Bytes& image,
                      std::vector<std::string> options = {}) {
  testing::writeFile(dir / "in.d88", image);
  options.insert(options.begin(), testing::d88infoPath());
  options.push_back("in.d88");
  return testing::runProgram(options, dir.path());
}

TEST(InfoTest, AnInterleaveOfTwoOnFourSectorsIsNamed) {
  // R1,3,2,4: R2 two records after R1, R3 in the next free one after
  // R2's, R4 two after that; R2,4,1,3 the same from another start.
  // R4,3,2,1 is stored backwards, no interleave.
  auto track = [](std::uint8_t c, std::uint8_t h, std::vector<int> rs) {
    std::vector<RawRecord> records;
    for (const int r : rs) {
      records.push_back({c, h, static_cast<std::uint8_t>(r), 0, 256});
    }
    return records;
  };
  // For track 5, R2,4,1,3: R1 is in slot 2, R2 two further on in slot 0 (counted around), R3 would
  // fall on slot 2 again and takes the free slot 3, and R4 is two after that in slot 1.
  const Bytes image = rawImage({{4, track(2, 0, {1, 3, 2, 4})},
                                {5, track(2, 1, {2, 4, 1, 3})},
                                {6, track(3, 0, {4, 3, 2, 1})}});
  TempDir dir;
  const ProgramResult r = runInfo(dir, image);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::string plan;
  // The disk has only tracks 4, 5 and 6, so every region's first sector is missing. The names are
  // padded to 8 characters as the report aligns them, and the order of the rows is the order of
  // the plan.
  for (const auto& [name, start] : {std::pair{"PROG    ", "T1 C0 H1 R2"},
                                    {"DRIVER  ", "T77 C38 H1 R7"},
                                    {"MUS00   ", "T76 C38 H0 R16"},
                                    {"MUS01   ", "T77 C38 H1 R1"},
                                    {"MUS02   ", "T77 C38 H1 R2"},
                                    {"MUS03   ", "T77 C38 H1 R3"},
                                    {"MUS04   ", "T77 C38 H1 R4"},
                                    {"MUS05   ", "T77 C38 H1 R5"},
                                    {"MUS06   ", "T77 C38 H1 R6"},
                                    {"MUS07   ", "T75 C37 H1 R12"}}) {
    plan += std::string("  ") + name + "missing: first sector " + start +
            " N1 not found\n";
  }
  EXPECT_EQ(r.out,
            "in.d88: 3952 bytes, 1 image\n"
            "image 0: offset 0, size 3952, media 0x00 (2D), write protection "
            "0x00 (none), name \"\"\n"
            "  track 4: C2 H0 N1 R1,3,2,4 (interleave 2)\n"
            "  track 5: C2 H1 N1 R2,4,1,3 (interleave 2)\n"
            "  track 6: C3 H0 N1 R4,3,2,1\n"
            "  absent: 0-3, 7-163\n"
            "cut plan for image 0:\n" +
                plan);
}

TEST(InfoTest, AFirstSectorWithoutDataIsMissingAndNotMarked) {
  // MUS00's sector is there with a data CRC error and no data: the region
  // is missing, and no sector of it was read. MUS01's holds 100 bytes of
  // data with the same status: partial, and its sector marked.
  const Bytes image =
      rawImage({{76, {{38, 0, 16, 0xB0, 0}}}, {77, {{38, 1, 1, 0xB0, 100}}}});
  TempDir dir;
  const ProgramResult r = runInfo(dir, image, {"--json"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  // The JSON puts each region of the plan on a line of its own, so the lines can be picked by how
  // they start. This leaves out PROG and DRIVER and makes lines[0] MUS00 and lines[1] MUS01.
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(" {\"name\":\"MUS0", 0) == 0) lines.push_back(line);
  }
  // Stops the test here if the lines were not found, since the two checks after it index into the
  // vector.
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0],
            " {\"name\":\"MUS00\",\"start\":{\"track\":76,\"c\":38,\"h\":0,"
            "\"r\":16,\"n\":1},\"length\":256,\"outcome\":\"missing\","
            "\"fromDisk\":0,\"stop\":{\"track\":76,\"c\":38,\"h\":0,\"r\":16,"
            "\"n\":1},\"stopBytes\":0,\"marked\":[],\"warnings\":[]},");
  EXPECT_EQ(lines[1],
            " {\"name\":\"MUS01\",\"start\":{\"track\":77,\"c\":38,\"h\":1,"
            "\"r\":1,\"n\":1},\"length\":256,\"outcome\":\"partial\","
            "\"fromDisk\":100,\"stop\":{\"track\":77,\"c\":38,\"h\":1,\"r\":1,"
            "\"n\":1},\"stopBytes\":100,\"marked\":[{\"track\":77,\"c\":38,"
            "\"h\":1,\"r\":1,\"n\":1,\"count\":1,\"density\":0,\"deleted\":0,"
            "\"status\":176,\"length\":100,\"marks\":[\"data CRC error\","
            "\"data length 100\"]}],\"warnings\":[\"MUS01: only 100 of 256 "
            "bytes were read from the disk\",\"MUS01: 1 sector was recorded "
            "with an error on the original disk (T77 C38 H1 R1: data CRC "
            "error, data length 100)\"]},");
}

TEST(InfoTest, JsonWriteProtectionAndAnUnopenableFileFirst) {
  TempDir dir;
  // Of the three values only 0x10 means protected. 0xFF is there to show that the test is for that
  // value and not for any byte other than zero.
  for (const auto& [value, isProtected] :
       {std::pair{0x00, false}, {0x10, true}, {0xFF, false}}) {
    const InfoResult r =
        info(dir,
             ImageBuilder()
                 .writeProtection(static_cast<std::uint8_t>(value))
                 .build(),
             {"--json"});
    const auto disk = nlohmann::json::parse(r.out)[0]["images"][0];
    EXPECT_EQ(disk["writeProtection"], value);
    EXPECT_EQ(disk["writeProtected"], isProtected) << value;
  }
  // A file that cannot be opened, before one that can: both are in the
  // array, in order, and the status says one failed.
  testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(2).build());
  testing::ScopedWorkingDir inDir(dir.path());
  const char* const args[] = {"d88info", "--json", "missing.d88", "in.d88"};
  StringOutput out, err;
  // One file that fails decides the status, although the next one is still read. The array must
  // stay valid JSON with an entry for each file, the first of them holding its path and the error.
  EXPECT_EQ(runD88Info(args, out, err, true), kInfoExitFailure);
  const auto parsed = nlohmann::json::parse(out.str());
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["path"], "missing.d88");
  EXPECT_EQ(parsed[0]["error"], "No such file or directory");
  EXPECT_EQ(parsed[1]["path"], "in.d88");
  EXPECT_EQ(parsed[1]["imageCount"], 1);
  EXPECT_EQ(err.str(),
            "d88info: cannot open missing.d88: No such file or directory\n");
}

// An image whose track table has 160 entries, as some tools write it,
// spelled out byte by byte: the first record starts at 0x2A0, where entry
// 160 would be, and holds T0 C0 H0 R1 N1.
Bytes shortTableImage() {
  // The header is 16 bytes shorter than usual: 0x20 + 160 * 4 = 0x2A0, or 672 bytes. A reader that
  // expects 164 entries takes the first 16 bytes of the record for the last four.
  Bytes image(0x2A0, 0);
  image[0x20] = 0xA0;  // entry 0: 0x000002A0
  image[0x21] = 0x02;
  const Bytes header = {0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01};
  image.insert(image.end(), header.begin(), header.end());
  image.insert(image.end(), 256, 0xE5);
  const auto size = static_cast<std::uint32_t>(image.size());
  for (std::size_t i = 0; i < 4; ++i) {
    image[0x1C + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return image;
}

TEST(InfoTest, QuirksAreNamedWithWhatD88cutDoes) {
  auto withTrailer = [](Bytes bytes, std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return bytes;
  };
  // Overwrites four bytes at `at`, lowest first, in a copy of the image. The cases use it to set a
  // single table entry, at 0x20 + 4 * track, without moving anything else in the file.
  auto patched = [](Bytes bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
      bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
  };
  const Bytes plan = ImageBuilder::planTracks().build();
  std::vector<Sector> bigEndian = regularTrack(1);
  // A count of 16 with its two bytes exchanged: 0x0010 becomes 0x1000. Every record gets it, since
  // the quirk is about how the whole track was written.
  for (Sector& sector : bigEndian) sector.count = 0x1000;
  // 64 records big-endian: the largest count the quirk is taken for.
  std::vector<Sector> bigEndian64 = regularTrack(1);
  for (Sector& sector : bigEndian64) sector.count = 0x4000;
  std::vector<Sector> oneOff = regularTrack(1);
  // One record of the 16 gives 15, so the records no longer agree on the count. 15 does not look
  // like an exchanged 16, which keeps this apart from the big-endian case.
  oneOff[4].count = 15;
  std::vector<Sector> twice = regularTrack(1);
  // The seventh record, R7, becomes a second R5 with C, H and N unchanged, so the full ID occurs
  // twice on the track while the number of records stays 16.
  twice[6] = testing::sector(0, 1, 5, 1, Bytes(256, 1));
  // The plan's tracks in order, track 1 as given.
  auto withTrack1 = [](const std::vector<Sector>& track1) {
    ImageBuilder image;
    image.track(1, track1);
    // Tracks are added in rising order so that their offsets rise too. Otherwise the image could
    // also show entries-backwards, and the codes are compared as a complete list.
    for (int t : {2, 3, 75, 76, 77, 78}) image.track(t, regularTrack(t));
    return image.build();
  };
  // Reads track 2's table entry, at 0x20 + 4 * 2, back out of the built plan. The case of shared
  // records writes this value into entry 3.
  const std::uint32_t track2 =
      static_cast<std::uint32_t>(plan[0x20 + 8] | plan[0x21 + 8] << 8 |
                                 plan[0x22 + 8] << 16 | plan[0x23 + 8] << 24);

  // `codes` is everything the image may show, in the order of the report. Each image is made to
  // have just the one oddity, except the size of 0, which also leaves every table entry past the
  // size.
  struct Case {
    const char* what;
    Bytes image;
    std::vector<std::string> codes;
  } cases[] = {
      {"a regular disk", ImageBuilder::regularDisk(40).build(), {}},
      {"a table of 160 entries", shortTableImage(), {"table-160"}},
      {"a size field of 0",
       ImageBuilder::planTracks().imageSize(0).build(),
       {"size-zero", "entry-past-size"}},
      {"a size field past the file",
       ImageBuilder::planTracks()
           .imageSize(static_cast<std::uint32_t>(plan.size() + 1000))
           .build(),
       {"size-past-end"}},
      {"bytes after the last image", withTrailer(plan, 100), {"size-short"}},
      {"an entry at the image's end",
       patched(plan, 0x20 + 4 * 100, static_cast<std::uint32_t>(plan.size())),
       {"entry-at-end"}},
      {"an entry past the size",
       ImageBuilder::planTracks().trackOffset(100, 0x10000000).build(),
       {"entry-past-size"}},
      {"entries that go backwards",
       ImageBuilder()
           .track(2, regularTrack(2))
           .track(1, regularTrack(1))
           .build(),
       {"entries-backwards"}},
      {"tracks that share records",
       patched(plan, 0x20 + 4 * 3, track2),
       {"shared-records"}},
      {"an unknown media byte",
       ImageBuilder::planTracks().media(0x99).build(),
       {"media-unknown"}},
      {"a 2D byte on 80 cylinders",
       ImageBuilder::regularDisk(80).build(),
       {"media-cylinders"}},
      {"an odd write-protection byte",
       ImageBuilder::planTracks().writeProtection(0x01).build(),
       {"write-protection-unknown"}},
      {"a big-endian sector count",
       withTrack1(bigEndian),
       {"sector-count-big-endian"}},
      {"a big-endian sector count of 64",
       withTrack1(bigEndian64),
       {"sector-count-big-endian"}},
      {"a sector count that disagrees",
       withTrack1(oneOff),
       {"sector-count-mismatch"}},
      {"a duplicate ID", withTrack1(twice), {"duplicate-ids"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const InfoResult text = info(dir, c.image);
    std::vector<std::string> shown;
    std::istringstream lines(text.out);
    for (std::string line; std::getline(lines, line);) {
      // Quirk lines are the ones indented by four spaces, and the code is the text from there to
      // the first colon: "    duplicate-ids: 1 track ..." gives "duplicate-ids". The case without
      // quirks depends on no other line having that form.
      if (line.rfind("    ", 0) == 0 && line.find(": ") != std::string::npos) {
        shown.push_back(line.substr(4, line.find(": ") - 4));
        EXPECT_NE(line.find("; d88cut "), std::string::npos)
            << "each says what d88cut does: " << line;
      }
    }
    EXPECT_EQ(shown, c.codes) << text.out;
    // The heading may appear only when a quirk follows it; an empty section would fail here on the
    // regular disk.
    EXPECT_EQ(contains(text.out, "  quirks:\n"), !c.codes.empty());

    const InfoResult json = info(dir, c.image, {"--json"});
    std::vector<std::string> codes;
    const auto parsed = nlohmann::json::parse(json.out);
    for (const auto& q : parsed[0]["images"][0]["quirks"]) {
      codes.push_back(q["code"].get<std::string>());
    }
    EXPECT_EQ(codes, c.codes);
  }
  // The 160-entry table's last entries are not listed as tracks.
  TempDir dir;
  const InfoResult r = info(dir, shortTableImage());
  // Entry 160 covers the record's first four bytes, C H R N = 0, 0, 1, 1. Read lowest first that
  // is 0x01010000, or 16842752, the number the report gives as the entry.
  EXPECT_TRUE(contains(r.out,
                       "  track 160: entry 16842752 is bytes of the first "
                       "record (a table of 160 entries)\n"))
      << r.out;
}

TEST(InfoTest, EmptyFileHasNoImageAndNoPlan) {
  TempDir dir;
  // No bytes at all, so there is not even a header to read. The report must still print its cut
  // plan heading, with a line that says why nothing follows.
  const InfoResult r = info(dir, {});
  EXPECT_EQ(r.out,
            "in.d88: 0 bytes, 0 images\n"
            "cut plan for image 0:\n"
            "  no disk image in the file: d88cut writes nothing\n");
}

TEST(InfoCommandLineTest, OptionsAndErrors) {
  TempDir dir;
  testing::writeFile(dir / "a.d88", ImageBuilder::planTracks().build());
  const std::string exe = testing::d88infoPath();
  // Status 2 stands for a command line that cannot be used and 1 for a file or image that cannot
  // be had. That is why image 64, outside the allowed range, gives 2, while 63, allowed but not in
  // this file, gives 1.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outStart;  // what standard output starts with
    std::string err;
  } cases[] = {
      {{}, 2, "", "d88info: no IMAGE given (see d88info --help)\n"},

      {{"--frobnicate", "a.d88"},
       2,
       "",
       "d88info: unknown option '--frobnicate' (see d88info --help)\n"},
      // An option's word reaches the terminal as a path does: escaped.
      {{"-\x1b[2J", "a.d88"},
       2,
       "",
       "d88info: unknown option '-\\x1b[2J' (see d88info --help)\n"},
      {{"--help"},
       0,
       "Usage: d88info [--tracks] [--json] [--digest] IMAGE...\n",
       ""},
      {{"-h", "a.d88"},
       0,
       "Usage: d88info [--tracks] [--json] [--digest] IMAGE...\n",
       ""},
      {{"--svg", "--digest", "a.d88"},
       2,
       "",
       "d88info: --svg goes without --digest (see d88info --help)\n"},
      {{"--version"}, 0, "d88info " D88CUT_VERSION "\n", ""},
      {{"missing.d88"},
       1,
       "",
       "d88info: cannot open missing.d88: No such file or directory\n"},
      {{"--tracks", "a.d88"}, 0, "a.d88: ", ""},
      {{"--", "a.d88"}, 0, "a.d88: ", ""},
      // After the end of options an option's name is a file's.
      {{"--", "--json"},
       1,
       "",
       "d88info: cannot open --json: No such file or directory\n"},
      {{"--svg", "--image", "64", "a.d88"},
       2,
       "",
       "d88info: --image takes an image number from 0 to 63 (see d88info "
       "--help)\n"},
      {{"--svg", "--image", "63", "a.d88"},
       1,
       "",
       "d88info: a.d88 has no image 63 (it has 1)\n"},
  };
  // Taken by reference and not const because the program's path is put in front of the arguments
  // below. The trace text is joined before that, so it shows the command as a user would type it.
  for (Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE("d88info" + joined);
    c.args.insert(c.args.begin(), exe);
    const ProgramResult r = testing::runProgram(c.args, dir.path());
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart);
    // An empty `outStart` would match the start of any output, so for these cases the output is
    // checked to be really empty. Errors must leave nothing on standard output.
    if (c.outStart.empty()) {
      EXPECT_EQ(r.out, "");
    }
    testing::expectErrors(r.err, c.err);
    // The directory held only a.d88 before the run, so any other entry would have been made by
    // d88info. The check follows every case, the failing ones too.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.d88"})
        << "d88info writes no file";
  }
}

}  // namespace
}  // namespace d88
