// d88info --svg, run as a user runs it: the document parses as XML, every
// sector is drawn with the file d88cut reads it into (checked against the
// sectors each region covers, written out here), and marks, gaps and
// bounds are where the image has them.
#include "tool/disk_picture.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/run_program.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::ProgramResult;
using testing::regularTrack;
using testing::Sector;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Sectors = std::set<std::pair<int, int>>;  // (track, R)

// One drawn sector: its data attributes.
struct Shape {
  std::map<std::string, std::string> data;
  int track() const { return std::stoi(data.at("data-track")); }
  int r() const { return std::stoi(data.at("data-r")); }
};

struct Picture {
  bool wellFormed = false;
  std::string error;
  std::vector<std::string> elements;  // every element name, in order
  std::vector<Shape> sectors;         // those with data-r
  std::vector<Shape> tracks;          // every shape with data-track
  bool hasExternalReference = false;
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
  auto& picture = *static_cast<Picture*>(user);
  picture.elements.emplace_back(name);
  Shape shape;
  for (int i = 0; atts[i] != nullptr; i += 2) {
    const std::string key = atts[i], value = atts[i + 1];
    if (key.rfind("data-", 0) == 0) shape.data[key] = value;
    if (key == "href" || key == "xlink:href" || key == "src") {
      picture.hasExternalReference = true;
    }
  }
  if (shape.data.count("data-track")) picture.tracks.push_back(shape);
  if (shape.data.count("data-r")) picture.sectors.push_back(shape);
}

void XMLCALL onEnd(void*, const XML_Char*) {}

Picture parse(const std::string& svg) {
  Picture picture;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &picture);
  XML_SetElementHandler(parser, onStart, onEnd);
  picture.wellFormed =
      XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) ==
      XML_STATUS_OK;
  if (!picture.wellFormed) {
    picture.error = XML_ErrorString(XML_GetErrorCode(parser));
  }
  XML_ParserFree(parser);
  return picture;
}

ProgramResult draw(const TempDir& dir, const Bytes& image,
                   std::vector<std::string> options = {}) {
  testing::writeFile(dir / "in.d88", image);
  std::vector<std::string> args = {testing::d88infoPath(), "--svg"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("in.d88");
  return testing::runProgram(args, dir.path());
}

// Sectors R first ... last of track `track`.
Sectors run(int track, int first, int last) {
  Sectors s;
  for (int r = first; r <= last; ++r) s.insert({track, r});
  return s;
}

Sectors join(std::initializer_list<Sectors> parts) {
  Sectors all;
  for (const Sectors& p : parts) all.insert(p.begin(), p.end());
  return all;
}

// The sectors drawn for `file`, gaps (data-marks "missing") apart or alone.
Sectors drawnFor(const Picture& p, const std::string& file, bool gaps) {
  Sectors s;
  for (const Shape& shape : p.sectors) {
    if (shape.data.at("data-file") != file) continue;
    if ((shape.data.at("data-marks") == "missing") != gaps) continue;
    s.insert({shape.track(), shape.r()});
  }
  return s;
}

// Where each region of the plan lies on a regular disk: PROG from T1 R2 on
// for 47 sectors, and so on, with 16 sectors a track.
const std::map<std::string, Sectors>& regularRegions() {
  static const std::map<std::string, Sectors> regions = {
      {"PROG", join({run(1, 2, 16), run(2, 1, 16), run(3, 1, 16)})},
      {"DRIVER", join({run(77, 7, 16), run(78, 1, 4)})},
      {"MUS00", run(76, 16, 16)},
      {"MUS01", run(77, 1, 1)},
      {"MUS02", run(77, 2, 2)},
      {"MUS03", run(77, 3, 3)},
      {"MUS04", run(77, 4, 4)},
      {"MUS05", run(77, 5, 5)},
      {"MUS06", run(77, 6, 6)},
      {"MUS07", join({run(75, 12, 16), run(76, 1, 15)})},
  };
  return regions;
}

// The picture's numbers are printf's "%.1f", digit for digit: ties of the
// exact binary value go to the even tenth, values just below a tie stay
// below, and so on over a spread of random values of every size.
TEST(DiskPictureTest, NumbersAreWrittenAsPrintfWritesThem) {
  auto printed = [](double v) {
    char text[400];
    std::snprintf(text, sizeof text, "%.1f", v);
    return std::string(text);
  };
  const double cases[] = {0.0,    -0.0,  0.05,     0.15,    0.25,   0.35,
                          0.75,   2.25,  -2.25,    0.04999, 0.95,   9.95,
                          99.95,  285.0, 123.45,   1e-300,  -1e-20, 4.9e-324,
                          0.5e-1, 1e15,  1e18 + 5, 1.15e18, 3e19,   -7e22};
  for (const double v : cases) EXPECT_EQ(tenths(v), printed(v)) << v;
  std::mt19937_64 random(88);
  for (int i = 0; i < 200000; ++i) {
    // Uniform over the bits: every exponent and sign, NaNs and infinities
    // among them.
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    ASSERT_EQ(tenths(v), printed(v)) << v;
    // And the kind of values the picture has: 0 to 1000, in odd steps.
    const double w = static_cast<double>(random() % 20000000) / 20000.0 -
                     std::ldexp(1.0, -40);
    ASSERT_EQ(tenths(w), printed(w)) << w;
  }
}

TEST(DiskPictureTest, EverySectorIsDrawnWithTheFileD88cutReadsItInto) {
  TempDir dir;
  const ProgramResult r = draw(dir, ImageBuilder::regularDisk(40).build());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const Picture p = parse(r.out);
  ASSERT_TRUE(p.wellFormed) << p.error;
  EXPECT_EQ(p.elements.front(), "svg");
  EXPECT_FALSE(p.hasExternalReference);
  EXPECT_EQ(r.out.find("<script"), std::string::npos);
  EXPECT_EQ(p.sectors.size(), 80u * 16) << "every record of 80 tracks";
  for (const auto& [file, sectors] : regularRegions()) {
    SCOPED_TRACE(file);
    EXPECT_EQ(drawnFor(p, file, false), sectors);
    EXPECT_TRUE(drawnFor(p, file, true).empty()) << "no gaps";
  }
  std::size_t ofNoFile = 0;
  for (const Shape& s : p.sectors) ofNoFile += s.data.at("data-file").empty();
  EXPECT_EQ(ofNoFile, 80u * 16 - (47 + 14 + 1 + 6 + 20));
  // Every sector has a tooltip.
  std::size_t titles = 0;
  for (const std::string& e : p.elements) titles += e == "title";
  EXPECT_GE(titles, p.sectors.size());
}

TEST(DiskPictureTest, ADamagedDiskShowsGapsWhereTheFilesStop) {
  // No track 77; T1 R5 holds 100 bytes, so PROG stops after it.
  ImageBuilder image = ImageBuilder::regularDisk(40);
  image.trackOffset(77, 0);
  std::vector<Sector> track1 = regularTrack(1);
  track1[4].data.resize(100);
  image.track(1, track1);
  TempDir dir;
  const ProgramResult r = draw(dir, image.build());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const Picture p = parse(r.out);
  ASSERT_TRUE(p.wellFormed) << p.error;
  EXPECT_EQ(drawnFor(p, "PROG", false), run(1, 2, 5));
  EXPECT_TRUE(drawnFor(p, "PROG", true).empty()) << "R5 is there, short";
  EXPECT_EQ(drawnFor(p, "DRIVER", true), run(77, 7, 7));
  EXPECT_TRUE(drawnFor(p, "DRIVER", false).empty());
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(drawnFor(p, "MUS0" + std::to_string(k), true), run(77, k, k));
  }
  EXPECT_EQ(drawnFor(p, "MUS07", false), regularRegions().at("MUS07"));
  // The absent track is drawn faint, with its note.
  EXPECT_NE(r.out.find("track 77: absent"), std::string::npos);
  EXPECT_NE(r.out.find("DRIVER: missing"), std::string::npos) << "legend";
  EXPECT_NE(r.out.find("PROG: partial, 868 of 12032 bytes"), std::string::npos);
}

TEST(DiskPictureTest, MarksAreDrawnOnTheirSectors) {
  ImageBuilder image = ImageBuilder::regularDisk(40);
  std::vector<Sector> track1 = regularTrack(1);
  track1[4].status = 0xB0;   // R5
  track1[5].deleted = 0x10;  // R6
  track1[6].density = 0x40;  // R7
  track1[7].status = 0x55;   // R8
  track1[8].status = 0xA0;   // R9
  track1[8].density = 0x40;
  track1[9].data.resize(300);  // R10
  image.track(1, track1);
  TempDir dir;
  const ProgramResult r = draw(dir, image.build());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const Picture p = parse(r.out);
  ASSERT_TRUE(p.wellFormed) << p.error;
  std::map<int, std::string> marks;
  for (const Shape& s : p.sectors) {
    if (s.track() == 1) marks[s.r()] = s.data.at("data-marks");
  }
  EXPECT_EQ(marks[4], "");
  EXPECT_EQ(marks[5], "crc-error");
  EXPECT_EQ(marks[6], "deleted");
  EXPECT_EQ(marks[7], "single-density");
  EXPECT_EQ(marks[8], "status-55");
  EXPECT_EQ(marks[9], "id-crc-error single-density");
  EXPECT_EQ(marks[10], "odd-length");
  // And in words, in each sector's title.
  for (const char* title : {
           "<title>T1 C0 H1 R4 N1, 256 bytes, PROG</title>",
           "<title>T1 C0 H1 R5 N1, 256 bytes, PROG; data CRC error</title>",
           "<title>T1 C0 H1 R6 N1, 256 bytes, PROG; deleted data</title>",
           "<title>T1 C0 H1 R7 N1, 256 bytes, PROG; single density</title>",
           "<title>T1 C0 H1 R8 N1, 256 bytes, PROG; status 0x55</title>",
           "<title>T1 C0 H1 R9 N1, 256 bytes, PROG; ID CRC error, single "
           "density</title>",
           "<title>T1 C0 H1 R10 N1, 300 bytes, PROG; data length 300</title>",
       }) {
    EXPECT_NE(r.out.find(title), std::string::npos) << title;
  }
}

TEST(DiskPictureTest, RingsAreNumberedAndAnErrorLooksLikeNoFile) {
  ImageBuilder image = ImageBuilder::regularDisk(80);
  std::vector<Sector> track1 = regularTrack(1);
  // Deleted data read with a deleted mark: one thing to the eye.
  track1[4].status = 0x10;
  track1[4].deleted = 0x10;
  image.track(1, track1);
  TempDir dir;
  const ProgramResult r = draw(dir, image.build());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_TRUE(parse(r.out).wellFormed);
  // Every tenth cylinder's rings, on both sides: tracks 2c and 2c + 1.
  // `each(from, to)`: the text after each `from`, up to the next `to`.
  auto each = [&](const std::string& from, const std::string& to) {
    std::vector<std::string> found;
    for (std::size_t at = r.out.find(from); at != std::string::npos;
         at = r.out.find(from, at + 1)) {
      const std::size_t begin = at + from.size();
      found.push_back(r.out.substr(begin, r.out.find(to, begin) - begin));
    }
    return found;
  };
  std::vector<std::string> labels;
  for (const std::string& text : each("<text class=\"ring\"", "</text>")) {
    labels.push_back(text.substr(text.find('>') + 1));
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"T0", "T1", "T20", "T21", "T40", "T41",
                                      "T60", "T61", "T80", "T81", "T100",
                                      "T101", "T120", "T121", "T140", "T141"}));
  // The error outline is none of the files' colours.
  const std::vector<std::string> error = each(".m-error{stroke:", ";");
  const std::vector<std::string> swatches =
      each("width=\"14\" height=\"14\" fill=\"", "\"");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(swatches.size(), 10u);
  for (const std::string& colour : swatches) EXPECT_NE(colour, error[0]);
  std::string r5;
  for (const Shape& s : parse(r.out).sectors) {
    if (s.track() == 1 && s.r() == 5) r5 = s.data.at("data-marks");
  }
  EXPECT_EQ(r5, "deleted");
}

TEST(DiskPictureTest, TracksOfUpTo64RecordsAreDrawnSectorBySector) {
  for (const int records : {64, 65}) {
    SCOPED_TRACE(records);
    std::vector<Sector> many;
    for (int r = 1; r <= records; ++r) {
      many.push_back(testing::sector(50, 0, r, 0, Bytes(128, 0)));
    }
    ImageBuilder image = ImageBuilder::planTracks();
    image.track(100, many);
    TempDir dir;
    const ProgramResult r = draw(dir, image.build());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const Picture p = parse(r.out);
    ASSERT_TRUE(p.wellFormed) << p.error;
    int drawn = 0;
    for (const Shape& s : p.sectors) drawn += s.track() == 100;
    EXPECT_EQ(drawn, records == 64 ? 64 : 0);
    const bool band =
        r.out.find("data-records=\"65\"") != std::string::npos &&
        r.out.find("track 100: 65 records, too many to draw one by one") !=
            std::string::npos;
    EXPECT_EQ(band, records == 65);
  }
}

TEST(DiskPictureTest, StaysBoundedAndSafeOnAnyImage) {
  // A crafted track of 65,535 records, a name that is markup, and an
  // entry past the image size.
  ImageBuilder image = ImageBuilder::regularDisk(40).name("<b>&\"x\x1b");
  image.track(1, std::vector<Sector>(65535, testing::sector(9, 9, 9, 0, {})));
  image.trackOffset(5, 0x7FFFFFFF);
  TempDir dir;
  const ProgramResult r = draw(dir, image.build());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_LT(r.out.size(), std::size_t{2} << 20);
  const Picture p = parse(r.out);
  ASSERT_TRUE(p.wellFormed) << p.error;
  bool band = false;
  for (const Shape& s : p.tracks) {
    if (s.track() == 1 && s.data.count("data-records")) {
      band = s.data.at("data-records") == "65535";
    }
  }
  EXPECT_TRUE(band) << "one band for the crafted track";
  EXPECT_NE(r.out.find("&lt;b&gt;&amp;\\&quot;x\\x1b"), std::string::npos)
      << "the name, escaped for XML";
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(DiskPictureTest, AnyPathStillMakesWellFormedXml) {
  // U+FFFE and U+FFFF are valid UTF-8 but no XML characters; ESC is
  // escaped before it gets there.
  if (testing::testingWindowsBuild()) GTEST_SKIP() << "POSIX file names";
  for (const std::string name : {"a\xEF\xBF\xBE"
                                 "b.d88",
                                 "a\xEF\xBF\xBF"
                                 "b.d88",
                                 "a\x1b"
                                 "b.d88",
                                 "\xEF\xBF"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    testing::writeFile(dir / name, ImageBuilder::regularDisk(40).build());
    const ProgramResult r = testing::runProgram(
        {testing::d88infoPath(), "--svg", name}, dir.path());
    EXPECT_EQ(r.exitStatus, 0);
    const Picture p = parse(r.out);
    EXPECT_TRUE(p.wellFormed) << p.error;
  }
}

TEST(DiskPictureTest, QuirkyImagesAreDrawnToo) {
  std::vector<Sector> bigEndian = regularTrack(1);
  for (Sector& sector : bigEndian) sector.count = 0x1000;
  const std::vector<std::pair<const char*, Bytes>> images = {
      {"a size field of 0", ImageBuilder::planTracks().imageSize(0).build()},
      {"a big-endian count",
       ImageBuilder::planTracks().track(1, bigEndian).build()},
      {"an odd media byte", ImageBuilder::regularDisk(80).media(0x99).build()},
      {"no image at all", Bytes(100, 0xE5)},
  };
  for (const auto& [what, image] : images) {
    SCOPED_TRACE(what);
    TempDir dir;
    const ProgramResult r = draw(dir, image);
    if (image.size() < 688) {
      EXPECT_EQ(r.exitStatus, 1);
      testing::expectErrors(r.err,
                            "d88info: in.d88 has no image 0 (it has 0)\n");
      continue;
    }
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const Picture p = parse(r.out);
    EXPECT_TRUE(p.wellFormed) << p.error;
    EXPECT_LT(r.out.size(), std::size_t{2} << 20);
  }
}

TEST(DiskPictureTest, OtherImagesAndTheirLimits) {
  const Bytes two =
      testing::concat({ImageBuilder::regularDisk(40).build(),
                       ImageBuilder::planTracks().name("TWO").build()});
  TempDir dir;
  ProgramResult r = draw(dir, two, {"--image", "1"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const Picture p = parse(r.out);
  ASSERT_TRUE(p.wellFormed) << p.error;
  EXPECT_EQ(p.sectors.size(), 7u * 16);
  for (const Shape& s : p.sectors) EXPECT_EQ(s.data.at("data-file"), "");
  EXPECT_NE(r.out.find("d88cut cuts image 0 only"), std::string::npos);

  r = draw(dir, two, {"--image", "2"});
  EXPECT_EQ(r.exitStatus, 1);
  testing::expectErrors(r.err, "d88info: in.d88 has no image 2 (it has 2)\n");
  r = draw(dir, two, {"--json"});
  EXPECT_EQ(r.exitStatus, 2);
}

}  // namespace
}  // namespace d88
