// d88conv run as a user runs it: every loss refused and then listed with
// --lossy on a disk laid out to carry it, the images chosen and joined,
// raw geometries decided or refused, mtools' own images read and written,
// and nothing written whenever the run fails.
#include "tool/conv/conv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/memory_source.h"
#include "testing/crafted_images.h"
#include "testing/d88_builder.h"
#include "testing/run_program.h"
#include "tool/disk_compare.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::ProgramResult;
using testing::Sector;
using testing::sector;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Puts the program's path in front of the arguments and runs it with dir as its working directory,
// so the tests can use bare file names on both sides.
ProgramResult conv(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), testing::d88convPath());
  return testing::runProgram(args, dir.path());
}

// A 2D disk (40 x 2 x 16 x 256) with `edit` applied to each track's
// records, and `header` to the builder.
Bytes disk2D(const std::function<void(int, std::vector<Sector>&)>& edit = {},
             const std::function<void(ImageBuilder&)>& header = {}) {
  ImageBuilder builder;
  // Track t is cylinder t / 2, head t % 2: track 5 is C2 H1, track 79 is C39 H1. The expected
  // lines below rest on this numbering.
  for (int t = 0; t < 80; ++t) {
    std::vector<Sector> records = testing::regularTrack(t);
    // The edit comes before the builder takes the records, so it may add, drop or resize them as
    // well as change their fields.
    if (edit) edit(t, records);
    builder.track(t, records);
  }
  if (header) header(builder);
  return builder.build();
}

// Counts the differences between image imageA of a and image imageB of b, both counted from 0. The
// readers work on spans of a and b, so both must outlive the call; a temporary passed as an
// argument does.
std::int64_t differences(const Bytes& a, std::int32_t imageA, const Bytes& b,
                         std::int32_t imageB) {
  D88Reader ra, rb;
  ra.openSource(std::make_unique<MemorySource>(std::span(a)));
  rb.openSource(std::make_unique<MemorySource>(std::span(b)));
  const DiskComparison c = compareDisks(ra, imageA, rb, imageB);
  // A comparison that met trouble fails the test here, since its count alone would not show it.
  EXPECT_TRUE(c.trouble.empty()) << c.trouble;
  return c.differenceCount;
}

// One loss and how to provoke it. options go before the file names, and line holds the bare text,
// because the refusal and the --lossy run put different prefixes before it.
struct LossRow {
  const char* row;
  Bytes disk;
  const char* out;
  const char* line;  // the loss as it is listed
  std::vector<std::string> options = {};
};

// `image` with `value` at each of `offsets`.
Bytes poked(Bytes image, std::initializer_list<std::size_t> offsets,
            std::uint8_t value) {
  // at() throws for an offset past the end, so a mistaken offset stops the test instead of writing
  // outside the image.
  for (const std::size_t at : offsets) image.at(at) = value;
  return image;
}

// Each row is run twice in its own folder: first without --lossy, which must fail and leave
// nothing behind, then with it, which must write the output and name the same loss.
TEST(ConvTest, EachLossIsRefusedThenListedWithLossy) {
  const LossRow rows[] = {
      {"deleted mark", disk2D([](int t, auto& r) {
         // Records are indexed from 0 and sectors numbered from 1, so r[2] is R3; track 2 is C1
         // H0. N1 means 128 << 1 = 256 bytes.
         if (t == 2) r[2].deleted = 0x10;
       }),
       "out.2d", "deleted data marks: track 2 C1 H0 R3 N1"},
      {"data CRC error", disk2D([](int t, auto& r) {
         if (t == 0) r[0].status = 0xB0;
       }),
       "out.2d", "error statuses: track 0 C0 H0 R1 N1"},
      {"single density", disk2D([](int t, auto& r) {
         // r[15] is the last of the 16 records, hence R16 on track 1, which is C0 H1.
         if (t == 1) r[15].density = 0x40;
       }),
       "out.fdi", "single density (FM): track 1 C0 H1 R16 N1"},
      {"duplicate ID", disk2D([](int t, auto& r) {
         // The added record repeats the ID of r[4]. The track then has 17 records, but the loss
         // expected is the repeated ID, not a sector outside the geometry.
         if (t == 4) r.push_back(sector(2, 0, 5, 1, Bytes(256, 1)));
       }),
       "out.2d", "duplicate sector IDs: track 4 C2 H0 R5 N1"},
      {"a seventeenth sector", disk2D([](int t, auto& r) {
         // Here the seventeenth record has a number of its own, R17, which a track of 16 sectors
         // has no place for.
         if (t == 6) r.push_back(sector(3, 0, 17, 1, Bytes(256, 1)));
       }),
       "out.2d",
       "sectors outside the geometry's track (count, numbers, sizes or IDs): "
       "track 6 C3 H0 R17 N1"},
      {"odd length", disk2D([](int t, auto& r) {
         // Only the data shrinks, to 200 bytes; the ID still says N1, that is 256, and the two
         // disagree.
         if (t == 7) r[3].data.resize(200);
       }),
       "out.2d",
       "data lengths other than the sector size: track 7 C3 H1 R4 N1"},
      {"missing sector", disk2D([](int t, auto& r) {
         // Dropping the last record leaves R1 to R15. No record is left to name, so the line gives
         // the track's C and H and then the absent number.
         if (t == 5) r.pop_back();
       }),
       "out.2d", "missing sectors (written as zeros): track 5 (C2 H1) R16"},
      {"name", disk2D({}, [](ImageBuilder& b) { b.name("GAME"); }), "out.hfe",
       "the disk name: the image header"},
      {"write protection",
       disk2D({}, [](ImageBuilder& b) { b.writeProtection(0x10); }), "out.imd",
       "write protection: the image header"},
      {"media byte", disk2D({}, [](ImageBuilder& b) { b.media(0x20); }),
       "out.dd6",
       "a media byte other than the geometry's: 0x20 (the geometry's is 0x00)"},
      // The first record's header is at 0x2B0; bytes 9-13 name nothing.
      {"reserved bytes",
       poked(disk2D(), {0x2B0 + 9, 0x2B0 + 13}, 0x5A),
       "out.dim",
       "reserved record header bytes: track 0 C0 H0 R1 N1",
       {"--to", "fdi"}},
      {"a count field", disk2D([](int t, auto& r) {
         // The record claims 15 sectors on its track while the track still has 16, so this one
         // field is at odds with the rest.
         if (t == 8) r[5].count = 15;
       }),
       "out.2d",
       "sector-count fields that differ from their track: track 8 C4 H0 R6 "
       "N1"},
      {"a track past the geometry",
       disk2D(),
       "out.2d",
       "tracks outside the geometry: track 78 (C39 H0), track 79 (C39 H1)",
       {"--geometry", "39,2,16,256"}},
      {"several images", testing::concat({disk2D(), disk2D()}), "out.2d",
       "the other images of the file: image 1"},
      {"no address mark", disk2D([](int t, auto& r) {
         // Another status value than the data CRC row's and another output format, but listed
         // under the same heading.
         if (t == 9) r[0].status = 0xE0;
       }),
       "out.hfe", "error statuses: track 9 C4 H1 R1 N1"},
      {"mixed sizes", disk2D([](int t, auto& r) {
         // Replaces R9 instead of adding to the track, so the count stays 16 and the size is what
         // differs: N2 is 128 << 2 = 512 bytes among sectors of 256.
         if (t == 3) r[8] = sector(1, 1, 9, 2, Bytes(512, 9));
       }),
       "out.imd",
       "tracks that mix sector sizes or densities: track 3 C1 H1 R9 N2"},
  };
  // The --geometry row gives 39 cylinders of 2 heads, tracks 0 to 77, which leaves 78 and 79 of
  // the 80 outside.
  for (const LossRow& row : rows) {
    // A new folder for each row keeps the check of its entries free of what earlier rows wrote.
    TempDir dir;
    testing::writeFile(dir / "in.d88", row.disk);
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"in.d88", row.out});
    const ProgramResult refused = conv(dir, args);
    EXPECT_EQ(refused.exitStatus, 1) << row.row;
    // In a refusal the loss stands on a line of its own, indented by two spaces. Searching for it,
    // newlines included, allows other text around it but no longer or shorter line.
    EXPECT_NE(refused.err.find(std::string("\n  ") + row.line + "\n"),
              std::string::npos)
        << row.row << ":\n"
        << refused.err;
    EXPECT_EQ(refused.out, "") << row.row;
    // Comparing the whole listing also catches a temporary file left behind, which a check for the
    // output's name would miss.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.d88"}) << row.row;

    // The same arguments again with --lossy in front. The refused run wrote nothing, so an output
    // found afterwards comes from this run.
    args.insert(args.begin(), "--lossy");
    const ProgramResult lossy = conv(dir, args);
    EXPECT_EQ(lossy.exitStatus, 0) << row.row << ":\n" << lossy.err;
    EXPECT_NE(lossy.err.find(std::string("d88conv: lost: ") + row.line + "\n"),
              std::string::npos)
        << row.row << ":\n"
        << lossy.err;
    EXPECT_TRUE(std::filesystem::exists(dir / row.out)) << row.row;
  }
}

// Going from D88 to D88, marks that other formats refuse must pass without --lossy and without a
// word on the error stream.
TEST(ConvTest, D88ToD88LosesNothingAndKeepsEveryImage) {
  TempDir dir;
  // Track 0 gathers a deleted mark, an error status, single density, a short sector and a repeated
  // ID; the header adds a name and write protection.
  const Bytes marked = disk2D(
      [](int t, auto& r) {
        if (t == 0) {
          r[0].deleted = 0x10;
          r[1].status = 0xB0;
          r[2].density = 0x40;
          r[3].data.resize(7);
          // Copies R5 to the end of its own vector. push_back allows an element of the same vector
          // as its argument, even when the storage moves.
          r.push_back(r[4]);
        }
      },
      [](ImageBuilder& b) { b.name("MARKED").writeProtection(0x10); });
  // The order fixes the numbers used below: the marked disk is image 0, the plain one image 1.
  const Bytes two = testing::concat({marked, disk2D()});
  testing::writeFile(dir / "two.d88", two);
  // Neither --all nor --image is given, yet both images are converted, since a D88 file can hold
  // them. The .d77 extension is taken as D88.
  const ProgramResult all = conv(dir, {"two.d88", "all.d77"});
  EXPECT_EQ(all.exitStatus, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.out,
            "converted two.d88 (D88, media 0x00, 2 images) to all.d77 "
            "(d88, " +
                std::to_string(two.size()) + " bytes)\n");
  // Equal byte for byte, which is stricter than the comparison of disks used for the joined files.
  EXPECT_EQ(testing::readFile(dir / "all.d77"), two);

  // Images are counted from 0, so --image 1 picks the second, the plain disk.
  const ProgramResult one = conv(dir, {"--image", "1", "two.d88", "one.d68"});
  EXPECT_EQ(one.exitStatus, 0) << one.err;
  // A missing file becomes an empty vector, so the comparison that follows fails instead of an
  // empty optional being read.
  const Bytes second = testing::readFile(dir / "one.d68").value_or(Bytes{});
  EXPECT_EQ(second, disk2D());

  // --join: each file's images one after another.
  const ProgramResult joined =
      conv(dir, {"--join", "joined.d88", "one.d68", "two.d88"});
  // The output comes first after --join and the inputs follow in order: one image from one.d68 and
  // two from two.d88 make three, and the sizes add up with nothing between them.
  EXPECT_EQ(joined.exitStatus, 0) << joined.err;
  EXPECT_EQ(joined.out, "joined 3 images into joined.d88 (" +
                            std::to_string(second.size() + two.size()) +
                            " bytes)\n");
  const Bytes j = testing::readFile(dir / "joined.d88").value_or(Bytes{});
  // The order of the inputs gives the order of the images: the plain disk at 0, then two.d88's
  // marked disk at 1 and plain disk at 2.
  EXPECT_EQ(differences(j, 0, disk2D(), 0), 0);
  EXPECT_EQ(differences(j, 1, marked, 0), 0);
  EXPECT_EQ(differences(j, 2, disk2D(), 0), 0);

  // Any container joins: an HFE file's disk beside a D88 file's images.
  ASSERT_EQ(conv(dir, {"one.d68", "one.hfe"}).exitStatus, 0);
  // The HFE file's disk takes place 0 and moves two.d88's images up by one, so the marked disk is
  // found at 1 with its marks intact.
  const ProgramResult mixed =
      conv(dir, {"--join", "mixed.d88", "one.hfe", "two.d88"});
  EXPECT_EQ(mixed.exitStatus, 0) << mixed.err;
  const Bytes m = testing::readFile(dir / "mixed.d88").value_or(Bytes{});
  EXPECT_EQ(differences(m, 0, disk2D(), 0), 0);
  EXPECT_EQ(differences(m, 1, marked, 0), 0);

  // --all, --image of an image not there, and --join into another format.
  struct Refusal {
    std::vector<std::string> args;
    const char* err;
  };
  // The rows run in the folder filled above, where two.d88 exists and missing.d88 does not. Two
  // images are numbered 0 and 1, so --image 2 is the first number out of range.
  const Refusal refusals[] = {
      {{"--all", "two.d88", "x.hfe"},
       "d88conv: --all: hfe holds one image; choose it with --image N\n"},
      {{"--image", "2", "two.d88", "x.d88"},
       "d88conv: cannot convert two.d88: it has no image 2 (it holds 2 "
       "images)\n"},
      {{"--join", "x.2d", "two.d88"},
       "d88conv: --join writes a D88 file, not raw\n"},
      {{"two.d88", "x.unknown"},
       "d88conv: cannot tell the format of x.unknown from its extension: give "
       "it with --to FORMAT (d88, raw, hfe, fdi, dim or imd)\n"},
      {{"two.d88", "two.d88"},
       "d88conv: cannot write two.d88: it is the input two.d88 (write to "
       "another file, then move it over the input if that is what you "
       "want)\n"},
      {{"--geometry", "80,2,8", "two.d88", "x.2d"},
       "d88conv: --geometry takes C,H,S,BYTES: 1 to 255 cylinders, 1 or 2 "
       "heads, 1 to 255 sectors of 128, 256, ... 16384 bytes (see d88conv "
       "--help)\n"},
      {{"two.d88"}, "d88conv: two files, IN and OUT (see d88conv --help)\n"},
      {{"missing.d88", "x.d88"},
       "d88conv: cannot open missing.d88: No such file or directory\n"},
  };
  for (const Refusal& r : refusals) {
    // Listed anew before each run, so a file that appears is charged to the row that made it.
    const auto before = dir.entries();
    const ProgramResult run = conv(dir, r.args);
    EXPECT_EQ(run.exitStatus, 1) << r.err;
    testing::expectErrors(run.err, r.err);
    EXPECT_EQ(dir.entries(), before) << r.err;
  }
  // Also covers the row that names two.d88 as both input and output: the input still has its
  // bytes.
  EXPECT_EQ(testing::readFile(dir / "two.d88"), two);
}

// A raw image has no header, so its geometry must come from elsewhere. A size that fits several is
// refused until the user or the boot sector decides.
TEST(ConvTest, RawGeometryFromTheSizeTheBootSectorOrTheUser) {
  TempDir dir;
  // 327,680 bytes of a 2D disk: three geometries, no boot sector.
  testing::writeFile(dir / "in.d88", disk2D());
  // The size is 40 x 2 x 16 x 256 = 327680 bytes, and 40 x 2 x 8 x 512 and 80 x 1 x 8 x 512 give
  // the same product.
  ASSERT_EQ(conv(dir, {"in.d88", "disk.2d"}).exitStatus, 0);
  const ProgramResult refused = conv(dir, {"disk.2d", "back.d88"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err,
            "d88conv: cannot convert disk.2d: a raw image of 327680 bytes may "
            "be 40 x 2 x 16 x 256, 40 x 2 x 8 x 512 or 80 x 1 x 8 x 512, and "
            "its boot sector does not say which: give the geometry with "
            "--geometry C,H,S,BYTES\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "back.d88"));
  const ProgramResult given =
      conv(dir, {"--geometry", "40,2,16,256", "disk.2d", "back.d88"});
  EXPECT_EQ(given.exitStatus, 0) << given.err;
  // 348848 is the 0x2B0 = 688 bytes of the image header plus 80 x 16 records of 16 + 256 bytes,
  // 348160 in all.
  EXPECT_EQ(given.out,
            "converted disk.2d (raw sectors, 40 x 2 x 16 x 256 as given) to "
            "back.d88 "
            "(d88, 348848 bytes)\n");
  // This plain disk has nothing that raw sectors cannot carry, so the round trip through them
  // changes nothing.
  EXPECT_EQ(differences(testing::readFile(dir / "back.d88").value_or(Bytes{}),
                        0, disk2D(), 0),
            0);
  // "-" is the standard input.
  testing::RunOptions fromStdin;
  fromStdin.stdinPath = dir / "disk.2d";
  const ProgramResult piped = testing::runProgram(
      {testing::d88convPath(), "--geometry", "40,2,16,256", "-", "piped.d88"},
      dir.path(), fromStdin);
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
  // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of the
  // line is not checked.
  EXPECT_EQ(piped.out.rfind("converted standard input (raw sectors", 0), 0u)
      << piped.out;
  // Reading from the standard input must give the same file as reading the same bytes by name.
  EXPECT_EQ(testing::readFile(dir / "piped.d88"),
            testing::readFile(dir / "back.d88"));
  // Help and version.
  const ProgramResult help = conv(dir, {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("Usage: d88conv [--image N | --all]", 0), 0u);
  EXPECT_EQ(conv(dir, {"--version"}).out,
            std::string("d88conv ") + D88CUT_VERSION + "\n");
}

// Damage in the input is a warning, not a refusal. The refusal comes from what the output format
// cannot hold of the sectors that are left.
TEST(ConvTest, AD88FileCutShortIsConvertedWithWhatItLost) {
  TempDir dir;
  Bytes cut = disk2D();
  // Inside the data of track 79's R3: the header, 79 tracks of 16 records
  // and two more, and 100 bytes.
  cut.resize(0x2B0 + (79 * 16 + 2) * 272 + 16 + 100);
  testing::writeFile(dir / "cut.d88", cut);
  // What the file lost is said first; what IMD cannot hold of what is
  // left (a sector of 100 bytes) refuses.
  const ProgramResult run = conv(dir, {"cut.d88", "out.imd"});
  EXPECT_EQ(run.exitStatus, 1);
  // The prefix fixes the order: the warning about the sector, the one about its track, then the
  // refusal.
  EXPECT_EQ(run.err.rfind(
                "d88conv: warning: cut.d88: track 79 C39 H1 R3 N1: the file "
                "ends inside its data (100 of 256 bytes)\n"
                "d88conv: warning: cut.d88: track 79 (C39 H1): the file ends "
                "after 3 of its 16 records\n"
                "d88conv: cannot convert cut.d88 to imd without losses",
                0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("\n  data lengths other than the sector size: track "
                         "79 C39 H1 R3 N1\n"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.imd"));
  const ProgramResult lossy = conv(dir, {"--lossy", "cut.d88", "out.2d"});
  EXPECT_EQ(lossy.exitStatus, 0) << lossy.err;
  // R4 to R16 were never in the cut file, so they count as missing and become zeros. The text is
  // matched up to the first of them.
  EXPECT_NE(lossy.err.find("d88conv: lost: missing sectors (written as zeros): "
                           "track 79 (C39 H1) R4, "),
            std::string::npos)
      << lossy.err;
}

// An existing output is replaced by the new content but keeps its permissions, and an output that
// cannot be replaced is left as it was.
TEST(ConvTest, OutIsReplacedWholeAndKeepsItsMode) {
  TempDir dir;
  testing::writeFile(dir / "in.d88", disk2D());
  // Ten bytes that are no image, so finding the IMD signature later proves that the content was
  // replaced.
  testing::writeFile(dir / "out.imd", Bytes(10, 0x55));
  // This is mode 0640. Under the usual umask of 022 a newly created file would have 0644, so a
  // lost mode would show.
  std::filesystem::permissions(dir / "out.imd",
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read);
  const ProgramResult run = conv(dir, {"in.d88", "out.imd"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // Nothing else may remain beside the two files, such as a temporary one.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.d88", "out.imd"}));
  const Bytes written = testing::readFile(dir / "out.imd").value_or(Bytes{});
  EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "IMD ");
  if (!testing::testingWindowsBuild()) {
    // The mask leaves the nine read, write and execute bits and drops set-user-ID and the like.
    EXPECT_EQ(std::filesystem::status(dir / "out.imd").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read |
                  std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
  }
  // A folder in the way: nothing replaced, status 1.
  std::filesystem::create_directory(dir / "out.hfe");
  const ProgramResult folder = conv(dir, {"in.d88", "out.hfe"});
  EXPECT_EQ(folder.exitStatus, 1);
  // Only the start is compared; the reason that follows the colon is left open.
  EXPECT_EQ(folder.err.rfind("d88conv: cannot write out.hfe: ", 0), 0u)
      << folder.err;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out.hfe"));
  // The folder is still there and no temporary file has joined the listing.
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"in.d88", "out.hfe", "out.imd"}));
}

// Takes the header line apart by position and checks that its time, read as UTC, lies between the
// moments before and after the run.
TEST(ConvTest, AnImdLineCarriesTheTimeItWasWrittenInUtc) {
  TempDir dir;
  testing::writeFile(dir / "in.d88", disk2D());
  // The line holds whole seconds, so the lower bound is rounded down too. Otherwise a run started
  // at 12:00:00.7 and stamped 12:00:00 would seem to lie before its own start.
  const auto before = std::chrono::floor<std::chrono::seconds>(
      std::chrono::system_clock::now());
  const ProgramResult run = conv(dir, {"in.d88", "out.imd"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const Bytes written = testing::readFile(dir / "out.imd").value_or(Bytes{});
  // Must stop the test, because the next line reads 32 bytes: 10 of signature, 19 of date and time
  // and 3 at the end.
  ASSERT_GT(written.size(), 32u);
  // "IMD 1.18: dd/mm/yyyy hh:mm:ss", CR LF, 0x1A.
  const std::string line(written.begin(), written.begin() + 32);
  EXPECT_EQ(line.substr(0, 10), "IMD 1.18: ");
  EXPECT_EQ(line.substr(29), "\r\n\x1A");
  // Reads digits decimal characters from position at. A character that is no digit fails the test,
  // but the loop goes on.
  const auto number = [&](std::size_t at, std::size_t digits) {
    int v = 0;
    for (std::size_t k = at; k < at + digits; ++k) {
      EXPECT_TRUE(line[k] >= '0' && line[k] <= '9') << line;
      v = v * 10 + (line[k] - '0');
    }
    return v;
  };
  // From position 10 the fields are dd, mm and yyyy with slashes at 12 and 15, a space at 20, then
  // hh, mm and ss with colons at 23 and 26.
  for (const std::size_t at : {12u, 15u}) EXPECT_EQ(line[at], '/') << line;
  for (const std::size_t at : {23u, 26u}) EXPECT_EQ(line[at], ':') << line;
  EXPECT_EQ(line[20], ' ') << line;
  using namespace std::chrono;
  const year_month_day date{year{number(16, 4)},
                            month{static_cast<unsigned>(number(13, 2))},
                            day{static_cast<unsigned>(number(10, 2))}};
  // Refuses dates that do not exist, such as 31/02, before they are turned into a point in time.
  ASSERT_TRUE(date.ok()) << line;
  // sys_days counts in UTC, so a line written in a local time hours away from it would fall
  // outside the bounds.
  const auto when = sys_days{date} + hours{number(21, 2)} +
                    minutes{number(24, 2)} + seconds{number(27, 2)};
  EXPECT_GE(when, before) << line;
  EXPECT_LE(when, floor<seconds>(system_clock::now())) << line;
}

// Three failures in turn, while reading, after writing and during writing, each against the same
// existing output, which must keep its old bytes.
TEST(ConvTest, FaultsOfTheSystemWriteNothing) {
  if (testing::testingWindowsBuild()) {
    GTEST_SKIP() << "the faults come from a library preloaded on Linux";
  }
  TempDir dir;
  const Bytes in = disk2D();
  testing::writeFile(dir / "in.d88", in);
  // The old output is three bytes of 0x77, so even a partial overwrite would be seen.
  testing::writeFile(dir / "out.hfe", Bytes(3, 0x77));
  const auto before = dir.entries();
  auto expectNothingWritten = [&](const char* what) {
    EXPECT_EQ(dir.entries(), before) << what << ": no temporary file is left";
    EXPECT_EQ(testing::readFile(dir / "out.hfe"), Bytes(3, 0x77)) << what;
  };
  // A read error inside track 40's records (0x2B0 + 40 x 16 x 272).
  testing::RunOptions failingRead;
  // Byte 174868 of the file, 100 bytes into the first record of track 40 and so past its 16-byte
  // header, within the data.
  failingRead.environment = testing::withFaultInjection(
      {"D88CUT_FAIL_READS=" + std::to_string(0x2B0 + 40 * 16 * 272 + 100) +
       "-" + std::to_string(0x2B0 + 40 * 16 * 272 + 101)});
  const ProgramResult read = testing::runProgram(
      {testing::d88convPath(), "in.d88", "out.hfe"}, dir.path(), failingRead);
  EXPECT_EQ(read.exitStatus, 1);
  EXPECT_EQ(read.err, "d88conv: cannot read in.d88: Input/output error\n");
  expectNothingWritten("read error");
  // A byte of the file written turns out other than it was meant.
  testing::RunOptions corrupt;
  // The fault changes byte 5000 on its way to the file without the write failing, so only reading
  // the file back can find it.
  corrupt.environment =
      testing::withFaultInjection({"D88CUT_CORRUPT_WRITE_AT=5000"});
  const ProgramResult back = testing::runProgram(
      {testing::d88convPath(), "in.d88", "out.hfe"}, dir.path(), corrupt);
  EXPECT_EQ(back.exitStatus, 1);
  EXPECT_EQ(back.err,
            "d88conv: cannot write out.hfe: the file written did not read "
            "back as the bytes meant for it, so it was not kept\n");
  expectNothingWritten("read-back");
  // A signal halfway through the write.
  testing::RunOptions signalled;
  signalled.environment =
      testing::withFaultInjection({"D88CUT_SIGNAL_ON_WRITE=15"});
  const ProgramResult killed = testing::runProgram(
      {testing::d88convPath(), "in.d88", "out.hfe"}, dir.path(), signalled);
  // 15 is SIGTERM. The run must end by the signal itself, and still with no temporary file left in
  // the folder.
  EXPECT_EQ(killed.signal, 15);
  expectNothingWritten("signal");
  EXPECT_EQ(testing::readFile(dir / "in.d88"), in);
}

// The output is D88 as well, so the limit holds even where no other format is involved. It is 2^20
// records or 2^27 bytes, 128 MiB.
TEST(ConvTest, ACraftedImageOfGigabytesIsRefusedAsTooLarge) {
  TempDir dir;
  const auto& crafted = testing::craftedImages();
  const auto image = std::find_if(crafted.begin(), crafted.end(), [](auto& c) {
    return std::string(c.name) == "long-chain-all";
  });
  // Stops the test if the name is not in the list, since the iterator is dereferenced next.
  ASSERT_NE(image, crafted.end());
  if (!image->write(dir / "huge.d88"))
    GTEST_SKIP() << "cannot write a sparse file";
  const ProgramResult run = conv(dir, {"huge.d88", "out.d88"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err,
            "d88conv: cannot convert huge.d88: it holds more than 1048576 "
            "sector records or 134217728 bytes of data, too large to "
            "convert\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.d88"));
}

// Whether `program` can be found on PATH.
bool installed(const std::string& program) {
  // command -v is the shell's own lookup and succeeds only for a name it can run. The name goes in
  // unquoted, so it must be a plain word.
  const std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs command in dir and returns the status from std::system, of which the callers use just
// whether it is 0. The quotes need a path without a single quote, and the redirections at the end
// apply to the last command of a chain.
int shell(const TempDir& dir, const std::string& command) {
  const std::string line =
      "cd '" + dir.path().string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str());
}

// One disk made by mformat. name matters beyond labelling, as its extension tells d88conv the
// format, and size checks that the options made the disk meant.
struct MtoolsRow {
  const char* row;
  const char* format;  // mformat's geometry options
  const char* name;
  std::int64_t size;
  const char* read;  // how d88conv says it read the image
};

// Takes a FAT disk made by mtools through D88 and back to raw sectors, then lets the FAT tools
// judge the result.
TEST(ConvTest, MtoolsImagesReadAndWritten) {
  for (const char* tool : {"mformat", "mcopy", "mtype", "fsck.fat"}) {
    if (!installed(tool)) {
      GTEST_SKIP() << tool << " is not installed (Debian: mtools, dosfstools)";
    }
  }
  // The sizes follow from the geometries: 77 x 2 x 8 x 1024 = 1261568, 80 x 2 x 9 x 512 = 737280
  // and 80 x 2 x 8 x 512 = 655360.
  const MtoolsRow rows[] = {
      {"2HD 1232 KiB", "-t 77 -h 2 -s 8 -S 3 -M 1024", "disk.hdm", 1261568,
       "raw sectors, 77 x 2 x 8 x 1024 by its boot sector"},
      {"2DD 720 KB", "-t 80 -h 2 -s 9", "disk.img", 737280,
       "raw sectors, 80 x 2 x 9 x 512 by its boot sector"},
      // 640 KB: the size is also N88's 2DD; the BPB decides.
      {"2DD 640 KB", "-t 80 -h 2 -s 8", "disk.dd6", 655360,
       "raw sectors, 80 x 2 x 8 x 512 by its boot sector"},
  };
  for (const MtoolsRow& row : rows) {
    TempDir dir;
    ASSERT_EQ(shell(dir, std::string("mformat -i ") + row.name + " -C " +
                             row.format + " ::"),
              0)
        << row.row;
    ASSERT_EQ(std::filesystem::file_size(dir / row.name),
              static_cast<std::uintmax_t>(row.size))
        << row.row;
    // Puts a file on the disk, so that the FAT and a directory entry have content to survive. text
    // stays in the folder for the comparison at the end.
    ASSERT_EQ(shell(dir, "printf 'a file of the disk\\n' > text && mcopy -i " +
                             std::string(row.name) + " text ::TEXT.TXT"),
              0)
        << row.row;
    // No --geometry is given, so the boot sector written by mformat has to settle it.
    const ProgramResult in = conv(dir, {row.name, "disk.d88"});
    ASSERT_EQ(in.exitStatus, 0) << row.row << ": " << in.err;
    EXPECT_NE(in.out.find(std::string("(") + row.read + ")"), std::string::npos)
        << row.row << ": " << in.out;
    // Without --lossy, success means that the D88 file held nothing raw sectors would drop.
    const ProgramResult out = conv(dir, {"disk.d88", "back.ima"});
    ASSERT_EQ(out.exitStatus, 0) << row.row << ": " << out.err;
    EXPECT_EQ(testing::readFile(dir / "back.ima"),
              testing::readFile(dir / row.name))
        << row.row;
    // -n makes fsck.fat check without changing the image.
    EXPECT_EQ(shell(dir, "fsck.fat -n back.ima"), 0) << row.row;
    // Reads the file back through the FAT into got. The silencing that shell() adds touches only
    // cmp, so got receives mtype's output.
    EXPECT_EQ(shell(dir, "mtype -i back.ima ::TEXT.TXT > got && cmp got text"),
              0)
        << row.row;
  }
}

}  // namespace
}  // namespace d88
