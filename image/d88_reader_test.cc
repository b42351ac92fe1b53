#include "image/d88_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/memory_source.h"
#include "testing/d88_builder.h"
#include "testing/run_program.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using Bytes = std::vector<std::uint8_t>;

// Where the tests' images are read from: every test runs on both.
enum class Medium { kFile, kMemory };

std::string mediumName(const ::testing::TestParamInfo<Medium>& info) {
  return info.param == Medium::kFile ? "File" : "Memory";
}

// Opens the reader on images written to a file in a temporary folder (read
// through the file's blocks) or held in memory.
class ReaderTest : public ::testing::TestWithParam<Medium> {
 protected:
  void openBytes(const Bytes& bytes) { open(reader_, bytes, "image.d88"); }

  // Opens `reader` (a fresh one, for a row of a table) on `bytes` and
  // selects image 0.
  void openAndSelect(D88Reader& reader, const Bytes& bytes) {
    open(reader, bytes, "row.d88");
    ASSERT_TRUE(reader.selectImage(0));
  }

  void open(D88Reader& reader, const Bytes& bytes, const char* name) {
    if (GetParam() == Medium::kMemory) {
      ASSERT_TRUE(
          reader.openSource(std::make_unique<MemorySource>(bytes)).value);
      return;
    }
    const auto path = dir_ / name;
    testing::writeFile(path, bytes);
    ASSERT_TRUE(reader.open(path.c_str()));
  }

  testing::TempDir dir_;
  D88Reader reader_;
};

using testing::concat;

TEST_P(ReaderTest, ConstructionDefaults) {
  EXPECT_FALSE(reader_.isOpen());
  EXPECT_EQ(reader_.imageCount(), 0);
  EXPECT_EQ(reader_.mediaType(), -1);
  EXPECT_EQ(reader_.imageSize(), 0);
  EXPECT_EQ(reader_.imageBase(), 0);
  EXPECT_STREQ(reader_.diskName(), "");
  for (int t = 0; t < kTrackSlots; ++t) EXPECT_EQ(reader_.trackOffset(t), 0);
  EXPECT_FALSE(reader_.selectImage(0)) << "no file is open";
}

TEST_P(ReaderTest, OpenFailsOnlyForAFileThatCannotBeOpened) {
  EXPECT_FALSE(reader_.open((dir_ / "missing.d88").c_str()));
  EXPECT_FALSE(reader_.isOpen());
  EXPECT_TRUE(reader_.open(nullptr)) << "a null path closes";
}

TEST_P(ReaderTest, ScanFindsImagesBackToBack) {
  const Bytes bare = ImageBuilder().build();
  ASSERT_EQ(bare.size(), static_cast<std::size_t>(kHeaderSize));
  openBytes(concat({bare, bare}));
  EXPECT_EQ(reader_.imageCount(), 2);
  EXPECT_EQ(reader_.imageOffset(0), 0);
  EXPECT_EQ(reader_.imageOffset(1), kHeaderSize);
  EXPECT_EQ(reader_.imageOffset(2), 2 * kHeaderSize)
      << "the slot after the last image holds where the scan stopped";
}

TEST_P(ReaderTest, ScanStepsByEachImagesOwnSize) {
  const Bytes first = ImageBuilder::regularDisk(2).build();
  const Bytes second = ImageBuilder().name("SECOND").build();
  openBytes(concat({first, second}));
  ASSERT_EQ(reader_.imageCount(), 2);
  EXPECT_EQ(reader_.imageOffset(1), static_cast<std::int32_t>(first.size()));
  ASSERT_TRUE(reader_.selectImage(1));
  EXPECT_STREQ(reader_.diskName(), "SECOND");
  EXPECT_EQ(reader_.imageBase(), static_cast<std::int32_t>(first.size()));
}

TEST_P(ReaderTest, EachImageReadsItsOwnTrack) {
  // Track 0, sector 1 of both images, told apart by their bytes; read in
  // turn, each read is the selected image's.
  const Bytes first =
      ImageBuilder()
          .track(0, {testing::sector(0, 0, 1, 1, Bytes(256, 0x11))})
          .build();
  const Bytes second =
      ImageBuilder()
          .track(0, {testing::sector(0, 0, 1, 1, Bytes(256, 0x22))})
          .build();
  openBytes(concat({first, second}));
  Bytes buffer(256);
  for (const int image : {0, 1, 0, 1}) {
    SCOPED_TRACE("image " + std::to_string(image));
    ASSERT_TRUE(reader_.selectImage(image));
    ASSERT_EQ(reader_.readSector(0, 0, 0, 1, 1, buffer.data(), 256), 256);
    EXPECT_EQ(buffer, Bytes(256, image == 0 ? 0x11 : 0x22));
  }
}

TEST_P(ReaderTest, ShortFilesOpenWithNoImages) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{kHeaderSize - 1}}) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    D88Reader reader;
    const auto path = dir_ / "short.d88";
    testing::writeFile(path, Bytes(size, 0x11));
    ASSERT_TRUE(reader.open(path.c_str()));
    EXPECT_EQ(reader.imageCount(), 0);
    EXPECT_FALSE(reader.selectImage(0));
  }
}

TEST_P(ReaderTest, SizeZeroFindsTheSameImageUpToTheLimit) {
  openBytes(ImageBuilder().imageSize(0).build());
  EXPECT_EQ(reader_.imageCount(), kMaxImages);
  for (int i = 0; i < kMaxImages; ++i) EXPECT_EQ(reader_.imageOffset(i), 0);
}

TEST_P(ReaderTest, ScanStopsAtSixtyFourImages) {
  const Bytes bare = ImageBuilder().build();
  openBytes([&] {
    Bytes all;
    for (int i = 0; i < kMaxImages + 3; ++i) testing::append(all, bare);
    return all;
  }());
  EXPECT_EQ(reader_.imageCount(), kMaxImages);
  EXPECT_EQ(reader_.imageOffset(kMaxImages - 1),
            (kMaxImages - 1) * kHeaderSize);
}

// A size field that would carry the running offset past 2^31 - 1 or below 0
// still counts its image but ends the scan.
TEST_P(ReaderTest, ScanStopsWhereTheOffsetWouldLeaveSignedRange) {
  struct Case {
    const char* what;
    std::uint32_t secondSize;
  } cases[] = {
      {"2^31 (negative as signed)", 0x80000000u},
      {"a step back to before the start of the file", 0u - 689u},
      {"2^31 - 1 on top of the first image", 0x7FFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D88Reader reader;
    const Bytes bare = ImageBuilder().build();
    const auto path = dir_ / "big.d88";
    testing::writeFile(
        path,
        concat({bare, ImageBuilder().imageSize(c.secondSize).build(), bare}));
    ASSERT_TRUE(reader.open(path.c_str()));
    EXPECT_EQ(reader.imageCount(), 2);
    EXPECT_TRUE(reader.selectImage(1));
  }
}

TEST_P(ReaderTest, SelectLoadsTheHeader) {
  openBytes(ImageBuilder()
                .name("ABC")
                .media(0x20)
                .trackOffset(0, 0x12345678)
                .trackOffset(163, 0xFFFFFFFF)
                .build());
  ASSERT_EQ(reader_.imageCount(), 1) << "a bare header is one image";
  ASSERT_TRUE(reader_.selectImage(0));
  EXPECT_STREQ(reader_.diskName(), "ABC");
  EXPECT_EQ(reader_.mediaType(), 0x20);
  EXPECT_EQ(reader_.imageSize(), kHeaderSize);
  EXPECT_EQ(reader_.imageBase(), 0);
  EXPECT_EQ(reader_.trackOffset(0), 0x12345678);
  EXPECT_EQ(reader_.trackOffset(1), 0);
  EXPECT_EQ(reader_.trackOffset(163), -1);
}

TEST_P(ReaderTest, NameIsCutAtTheFirstZeroOrAfterSixteenBytes) {
  struct Case {
    std::string field;
    std::string expected;
  } cases[] = {
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {std::string("AB\0CD", 5), "AB"},
      {"", ""},
      {"\x83\x65\x83\x58\x83\x67", "\x83\x65\x83\x58\x83\x67"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name field \"" + c.expected + "\"");
    D88Reader reader;
    ASSERT_NO_FATAL_FAILURE(
        openAndSelect(reader, ImageBuilder().name(c.field).build()));
    EXPECT_EQ(std::string(reader.diskName()), c.expected);
  }
}

TEST_P(ReaderTest, InvalidIndexResetsTheSelection) {
  openBytes(ImageBuilder().name("DISK").media(0x10).build());
  ASSERT_TRUE(reader_.selectImage(0));
  for (const int index : {1, -1, kMaxImages}) {
    SCOPED_TRACE("index " + std::to_string(index));
    ASSERT_TRUE(reader_.selectImage(0));
    EXPECT_FALSE(reader_.selectImage(index));
    EXPECT_EQ(reader_.imageSize(), 0);
    EXPECT_EQ(reader_.imageBase(), -1);
    EXPECT_EQ(reader_.mediaType(), -1);
    EXPECT_STREQ(reader_.diskName(), "");
  }
}

TEST_P(ReaderTest, CloseKeepsTheSelectionButForgetsTheImages) {
  openBytes(ImageBuilder().name("KEPT").media(0x10).build());
  ASSERT_TRUE(reader_.selectImage(0));
  reader_.close();
  EXPECT_FALSE(reader_.isOpen());
  EXPECT_EQ(reader_.imageCount(), 0);
  EXPECT_EQ(reader_.mediaType(), -1);
  EXPECT_STREQ(reader_.diskName(), "KEPT");
  EXPECT_EQ(reader_.imageSize(), kHeaderSize);
  EXPECT_EQ(reader_.imageBase(), 0);
  EXPECT_FALSE(reader_.selectImage(0)) << "a closed reader changes nothing";
  EXPECT_STREQ(reader_.diskName(), "KEPT");
}

// ---------------------------------------------------------------------------
// Sector access

using testing::labelledData;
using testing::labelledRun;
using testing::regularTrack;
using testing::Sector;
using testing::sector;

constexpr std::uint8_t kUntouched = 0xA5;

// Opens an image and selects image 0.
class SectorTest : public ReaderTest {
 protected:
  void load(const ImageBuilder& image) { load(image.build()); }
  void load(const Bytes& bytes) { openAndSelect(reader_, bytes); }

  // readSector into a buffer of `size` bytes pre-filled with kUntouched.
  std::pair<std::int32_t, Bytes> readOne(int track, int c, int h, int r,
                                         int n = 1, int maxLength = 256,
                                         std::size_t size = 512) {
    Bytes buffer(size, kUntouched);
    const std::int32_t got =
        reader_.readSector(track, c, h, r, n, buffer.data(), maxLength);
    return {got, buffer};
  }

  // readSectors into a buffer of `size` bytes pre-filled with kUntouched.
  std::pair<std::int32_t, Bytes> readRun(int track, int c, int h, int r,
                                         int length, std::size_t size = 0,
                                         int n = 1) {
    Bytes buffer(size ? size : static_cast<std::size_t>(length) + 64,
                 kUntouched);
    const std::int32_t got =
        reader_.readSectors(track, c, h, r, n, buffer.data(), length);
    return {got, buffer};
  }
};

Bytes prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

TEST_P(SectorTest, FindsSectorsInAnyRecordOrder) {
  std::vector<Sector> shuffled = regularTrack(5);
  std::reverse(shuffled.begin(), shuffled.end());
  std::swap(shuffled[3], shuffled[9]);
  load(ImageBuilder().track(5, shuffled));
  for (int r = 1; r <= 16; ++r) {
    SCOPED_TRACE("R" + std::to_string(r));
    const auto [got, data] = readOne(5, 2, 1, r);
    EXPECT_EQ(got, 256);
    EXPECT_EQ(prefix(data, 256), labelledData(5, 2, 1, r));
    EXPECT_EQ(data[256], kUntouched);
  }
}

TEST_P(SectorTest, ReadSectorLooksAtAllFourIdBytes) {
  load(ImageBuilder().track(
      1,
      {sector(0, 1, 3, 2, Bytes(512, 1)), sector(9, 1, 3, 1, Bytes(256, 2)),
       sector(0, 0, 3, 1, Bytes(256, 3)), sector(0, 1, 3, 1, Bytes(256, 4))}));
  const auto [got, data] = readOne(1, 0, 1, 3);
  EXPECT_EQ(got, 256);
  EXPECT_EQ(data[0], 4) << "only the record whose C, H, R and N all match";
  EXPECT_EQ(readOne(1, 0, 1, 3, 2, 512).first, 512);
  EXPECT_EQ(readOne(1, 0, 1, 3, 3).first, 0) << "no record has N 3";
  EXPECT_EQ(readOne(1, 0 + 256, 1, 3).first, 0)
      << "IDs are compared as values 0-255, not modulo 256";
}

TEST_P(SectorTest, ReadSectorCopiesAtMostMaxLength) {
  load(ImageBuilder().track(0, regularTrack(0)));
  const auto [got, data] = readOne(0, 0, 0, 7, 1, 100);
  EXPECT_EQ(got, 100);
  EXPECT_EQ(prefix(data, 100), prefix(labelledData(0, 0, 0, 7), 100));
  EXPECT_EQ(data[100], kUntouched);
}

// How the walk of a track ends. Each row is a track and a sector looked for.
TEST_P(SectorTest, TrackWalkEndsWhereTheRecordsSay) {
  auto track = [](std::vector<std::uint16_t> counts) {
    std::vector<Sector> sectors = regularTrack(3, 1, 4);
    for (std::size_t i = 0; i < sectors.size(); ++i)
      sectors[i].count = counts[i];
    return sectors;
  };
  struct Case {
    const char* what;
    std::vector<Sector> sectors;
    int r;
    std::int32_t expected;
  } cases[] = {
      {"sector count 0 before the sector", track({4, 0, 4, 4}), 3, 0},
      {"a matching record with sector count 0", track({4, 4, 0, 4}), 3, 0},
      {"sector count smaller than the records", track({2, 2, 2, 2}), 3, 0},
      {"the last record the count allows", track({2, 2, 2, 2}), 2, 256},
      {"count read from each record: 4, then 2 at i = 1", track({4, 2, 4, 4}),
       3, 0},
      {"sector not on the track", track({4, 4, 4, 4}), 5, 0},
      {"counts larger than the records: the file ends the walk",
       track({99, 99, 99, 99}), 9, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    D88Reader reader;
    ASSERT_NO_FATAL_FAILURE(
        openAndSelect(reader, ImageBuilder().track(3, c.sectors).build()));
    Bytes buffer(256, kUntouched);
    EXPECT_EQ(reader.readSector(3, 1, 1, c.r, 1, buffer.data(), 256),
              c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(buffer, Bytes(256, kUntouched));
    }
  }
}

TEST_P(SectorTest, LongTracksFindWhatAShortOneWould) {
  // 400 records, R1-R100 four times over, each data byte its record's
  // index; the last record, R101 with H1, has sector count 0. A track this
  // long is searched through an index, which must answer as the scan does.
  std::vector<Sector> records;
  for (int i = 0; i < 400; ++i) {
    records.push_back(sector(0, i < 399 ? 0 : 1, 1 + (i < 399 ? i % 100 : 100),
                             1, Bytes(256, static_cast<std::uint8_t>(i))));
    records.back().count = i < 399 ? 400 : 0;
  }
  load(ImageBuilder().track(0, records));
  struct Case {
    const char* what;
    int c, h, r, n;
    std::int32_t bytes;
    std::uint8_t record;  // whose data is read
  } cases[] = {
      {"the first of four records with the ID", 0, 0, 7, 1, 256, 6},
      {"again, after other searches", 0, 0, 7, 1, 256, 6},
      {"the first record", 0, 0, 1, 1, 256, 0},
      {"a number first seen at record 99", 0, 0, 100, 1, 256, 99},
      {"the last record, with sector count 0", 0, 1, 101, 1, 0, 0},
      {"an ID no record has", 0, 0, 101, 1, 0, 0},
      {"a cylinder of 256 is no cylinder 0", 256, 0, 7, 1, 0, 0},
      {"nor a size code of 257 one of 1", 0, 0, 7, 257, 0, 0},
      {"nor a negative sector number", 0, 0, -249, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer(256, kUntouched);
    ASSERT_EQ(reader_.readSector(0, c.c, c.h, c.r, c.n, buffer.data(), 256),
              c.bytes);
    EXPECT_EQ(buffer, Bytes(256, c.bytes > 0 ? c.record : kUntouched));
  }
}

TEST_P(SectorTest, WalkEndsAfterTheLongestTrackACountCanDescribe) {
  // Records that match nothing and claim the longest track, then the sector.
  // Past record 65,534 no sector count can end the walk, so it stops there.
  for (const int before : {kMaxTrackRecords - 1, kMaxTrackRecords}) {
    SCOPED_TRACE(std::to_string(before) + " records before the sector");
    std::vector<Sector> records(static_cast<std::size_t>(before),
                                sector(99, 0, 0, 1, {}));
    records.push_back(sector(0, 0, 1, 1, Bytes(256, 7)));
    for (Sector& s : records) s.count = 0xFFFF;
    D88Reader reader;
    ASSERT_NO_FATAL_FAILURE(
        openAndSelect(reader, ImageBuilder().track(0, records).build()));
    Bytes buffer(256);
    EXPECT_EQ(reader.readSector(0, 0, 0, 1, 1, buffer.data(), 256),
              before < kMaxTrackRecords ? 256 : 0);
  }
}

TEST_P(SectorTest, WalkEndsByItsRecordLimitWhereNoCountEndsIt) {
  // Counts of 2 and 1 by turns: no record's index is ever its count - 1, so
  // only the limit of 65,535 records ends the walk.
  for (const int before : {kMaxTrackRecords - 1, kMaxTrackRecords}) {
    SCOPED_TRACE(std::to_string(before) + " records before the sector");
    std::vector<Sector> records(static_cast<std::size_t>(before),
                                sector(99, 0, 0, 1, {}));
    records.push_back(sector(0, 0, 1, 1, Bytes(256, 7)));
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].count = i % 2 == 0 ? 2 : 1;
    }
    D88Reader reader;
    ASSERT_NO_FATAL_FAILURE(
        openAndSelect(reader, ImageBuilder().track(0, records).build()));
    Bytes buffer(256);
    EXPECT_EQ(reader.readSector(0, 0, 0, 1, 1, buffer.data(), 256),
              before < kMaxTrackRecords ? 256 : 0);
    // The listing has no such limit: it ends with the records (the file
    // ends after the sector) or its capacity.
    std::vector<std::uint8_t> ids(4 * (kMaxTrackRecords + 2));
    EXPECT_EQ(reader.readTrackIds(0, ids.data(),
                                  static_cast<std::int32_t>(ids.size())),
              4 * (before + 1));
  }
}

TEST_P(SectorTest, TrackLookupBounds) {
  // The image size field claims the image ends where track 2 starts; the
  // file holds the track all the same.
  ImageBuilder image;
  image.track(1, regularTrack(1)).track(2, regularTrack(2));
  const std::uint32_t track2 = kHeaderSize + 16 * (kSectorHeaderSize + 256);
  struct Case {
    const char* what;
    std::uint32_t imageSize;
    int track;
    std::int32_t expected;
  } cases[] = {
      {"offset equal to the image size passes", track2, 2, 256},
      {"offset one past the image size fails", track2 - 1, 2, 0},
      {"absent track (offset 0)", track2, 0, 0},
      {"track index -1", track2, -1, 0},
      {"track index 164", track2, 164, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D88Reader reader;
    ASSERT_NO_FATAL_FAILURE(openAndSelect(
        reader, ImageBuilder(image).imageSize(c.imageSize).build()));
    Bytes buffer(256);
    EXPECT_EQ(reader.readSector(c.track, c.track / 2, c.track % 2, 1, 1,
                                buffer.data(), 256),
              c.expected);
    EXPECT_EQ(reader.readSectors(c.track, c.track / 2, c.track % 2, 1, 1,
                                 buffer.data(), 256),
              c.expected);
    EXPECT_EQ(reader.readTrackIds(c.track, buffer.data(), 256),
              c.expected ? 64 : 0);
  }
}

TEST_P(SectorTest, TrackEntriesOfTwoToThe31AndMoreReadNothing) {
  // 2^32 - 16 passes the bound as -16: before the file's start in image 0,
  // and in image 1 on the records of image 0, which are no track of it.
  load(ImageBuilder().track(0, regularTrack(0)).trackOffset(1, 0xFFFFFFF0u));
  EXPECT_EQ(readOne(1, 0, 1, 1).first, 0);
  Bytes ids(64, kUntouched);
  EXPECT_EQ(reader_.readTrackIds(1, ids.data(), 64), 0);

  const Bytes first = ImageBuilder().track(0, regularTrack(0)).build();
  // Image 0's track 0 lies 688 bytes after image 0's start, so -(size - 688)
  // from image 1's start: 2^32 - (size - 688) as a table entry.
  const auto back = static_cast<std::uint32_t>(-(first.size() - 688));
  D88Reader reader;
  ASSERT_NO_FATAL_FAILURE(
      openAndSelect(reader, concat({first, ImageBuilder()
                                               .imageSize(0x7FFFFFFF)
                                               .trackOffset(0, back)
                                               .build()})));
  ASSERT_TRUE(reader.selectImage(1));
  Bytes buffer(256, kUntouched);
  EXPECT_EQ(reader.readSector(0, 0, 0, 1, 1, buffer.data(), 256), 0);
  EXPECT_EQ(reader.readTrackIds(0, ids.data(), 64), 0);
  EXPECT_FALSE(reader.trackPosition(0).has_value());
}

TEST_P(SectorTest, NothingIsReadWithoutASelection) {
  const Bytes image = ImageBuilder::regularDisk(2).build();
  D88Reader reader;
  const auto path = dir_ / "disk.d88";
  testing::writeFile(path, image);
  Bytes buffer(4096, kUntouched);
  // Never selected: every track offset is 0.
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(reader.readSector(0, 0, 0, 1, 1, buffer.data(), 256), 0);
  EXPECT_EQ(reader.readSectors(0, 0, 0, 1, 1, buffer.data(), 4096), 0);
  EXPECT_EQ(reader.readTrackIds(0, buffer.data(), 64), 0);
  // A failed selection keeps the old track table but sets the size to 0.
  ASSERT_TRUE(reader.selectImage(0));
  EXPECT_EQ(reader.readSector(0, 0, 0, 1, 1, buffer.data(), 256), 256);
  EXPECT_FALSE(reader.selectImage(1));
  EXPECT_EQ(reader.readSector(0, 0, 0, 1, 1, buffer.data(), 256), 0);
  EXPECT_EQ(reader.readTrackIds(0, buffer.data(), 64), 0);
  // A closed reader reads nothing either.
  ASSERT_TRUE(reader.selectImage(0));
  reader.close();
  EXPECT_EQ(reader.readSector(0, 0, 0, 1, 1, buffer.data(), 256), 0);
  EXPECT_EQ(reader.readTrackIds(0, buffer.data(), 64), 0);
}

TEST_P(SectorTest, RunsStepFromTrackToTrack) {
  load(ImageBuilder::regularDisk(3));
  struct Case {
    const char* what;
    int track, c, h, r;
    Bytes expected;
  } cases[] = {
      {"head 1 to head 0 of the next cylinder", 1, 0, 1, 16,
       concat({labelledRun(1, 16, 16), labelledRun(2, 1, 1)})},
      {"head 0 to head 1 of the same cylinder", 2, 1, 0, 16,
       concat({labelledRun(2, 16, 16), labelledRun(3, 1, 1)})},
      {"within a track", 4, 2, 0, 3, labelledRun(4, 3, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [got, data] = readRun(c.track, c.c, c.h, c.r, 512);
    EXPECT_EQ(got, 512);
    EXPECT_EQ(prefix(data, 512), c.expected);
    EXPECT_EQ(data[512], kUntouched);
  }
}

TEST_P(SectorTest, FortySevenSectorRunCrossesTwoTracks) {
  load(ImageBuilder::regularDisk(3));
  const auto [got, data] = readRun(1, 0, 1, 2, 12032);
  EXPECT_EQ(got, 12032);
  EXPECT_EQ(prefix(data, 12032),
            concat({labelledRun(1, 2, 16), labelledRun(2, 1, 16),
                    labelledRun(3, 1, 16)}));
  EXPECT_EQ(data[12032], kUntouched);
}

TEST_P(SectorTest, RunFollowsTheSectorRange) {
  ImageBuilder image;
  image.track(0, regularTrack(0, 0, 9)).track(1, regularTrack(1, 0, 9));
  load(image);
  reader_.setSectorRange(0, 9);
  const auto [got, data] = readRun(0, 0, 0, 9, 512);
  EXPECT_EQ(got, 512);
  EXPECT_EQ(prefix(data, 512),
            concat({labelledRun(0, 9, 9), labelledRun(1, 0, 0)}));
}

TEST_P(SectorTest, RunCopiesOnlyWhatTheLengthAsks) {
  load(ImageBuilder::regularDisk(1));
  const auto [got, data] = readRun(0, 0, 0, 1, 300);
  EXPECT_EQ(got, 300);
  EXPECT_EQ(prefix(data, 300), prefix(labelledRun(0, 1, 2), 300));
  EXPECT_EQ(data[300], kUntouched);

  EXPECT_EQ(readRun(0, 0, 0, 1, 0).first, 0);
  EXPECT_EQ(readRun(0, 0, 0, 1, -5).first, 0);
}

TEST_P(SectorTest, RunEndsAtTheFirstMissingOrShortSector) {
  std::vector<Sector> track = regularTrack(0, 1, 4);
  track[2].data.resize(128);  // R3 holds only 128 bytes
  ImageBuilder image;
  image.track(0, track).track(1, regularTrack(1, 1, 5));
  load(image);

  // R1, R2 whole; R3 short: its 128 bytes are copied but not counted.
  const auto [got, data] = readRun(0, 0, 0, 1, 1024);
  EXPECT_EQ(got, 512);
  EXPECT_EQ(Bytes(data.begin() + 512, data.begin() + 640),
            prefix(labelledData(0, 0, 0, 3), 128));
  EXPECT_EQ(data[640], kUntouched);

  // The run steps only after sector 16; track 1 has no R6.
  const auto [got2, data2] = readRun(1, 0, 1, 4, 1024);
  EXPECT_EQ(got2, 512);
  EXPECT_EQ(data2[512], kUntouched);

  EXPECT_EQ(readRun(0, 0, 0, 9, 256).first, 0) << "first sector missing";
}

TEST_P(SectorTest, SizeCodesWhoseSectorSizeDoesNotFitReadNothing) {
  load(ImageBuilder::regularDisk(1));
  for (const int n : {-1, 24, 255, 1000}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_EQ(readRun(0, 0, 0, 1, 256, 256, n).first, 0);
  }
}

TEST_P(SectorTest, TrackIdsListRecordsInOrder) {
  std::vector<Sector> track = regularTrack(7);
  std::reverse(track.begin(), track.end());
  load(ImageBuilder().track(7, track));

  Bytes ids(64, kUntouched);
  EXPECT_EQ(reader_.readTrackIds(7, ids.data(), 64), 64);
  for (int i = 0; i < 16; ++i) {
    const Bytes expected = {3, 1, static_cast<std::uint8_t>(16 - i), 1};
    EXPECT_EQ(Bytes(ids.begin() + 4 * i, ids.begin() + 4 * i + 4), expected)
        << "record " << i;
  }

  Bytes partial(64, kUntouched);
  EXPECT_EQ(reader_.readTrackIds(7, partial.data(), 8), 8);
  EXPECT_EQ(prefix(partial, 8), (Bytes{3, 1, 16, 1, 3, 1, 15, 1}));
  EXPECT_EQ(partial[8], kUntouched);

  Bytes odd(64, kUntouched);
  EXPECT_EQ(reader_.readTrackIds(7, odd.data(), 6), 4)
      << "a capacity that is not a multiple of 4 holds only whole IDs";
  EXPECT_EQ(odd[4], kUntouched);
}

TEST_P(SectorTest, TrackIdsIgnoreASectorCountOfZero) {
  std::vector<Sector> track = regularTrack(0, 1, 3);
  for (Sector& s : track) s.count = 0;
  load(ImageBuilder().track(0, track).track(1, regularTrack(1, 1, 2)));
  Bytes ids(64, kUntouched);
  // The listing runs on into track 1's records until the capacity is used.
  EXPECT_EQ(reader_.readTrackIds(0, ids.data(), 64), 20);
  EXPECT_EQ(Bytes(ids.begin() + 12, ids.begin() + 20),
            (Bytes{0, 1, 1, 1, 0, 1, 2, 1}));
}

TEST_P(SectorTest, ImageCutShortInsideATrack) {
  const Bytes whole = ImageBuilder().track(0, regularTrack(0, 1, 2)).build();
  const std::size_t second = kHeaderSize + kSectorHeaderSize + 256;
  struct Case {
    const char* what;
    std::size_t size;
    std::int32_t sector2;  // readSector(R2)
    std::int32_t ids;      // readTrackIds
  } cases[] = {
      {"inside the second sector header", second + 10, 0, 4},
      {"right after the second sector header", second + kSectorHeaderSize, 0,
       8},
      {"inside the second sector's data", second + kSectorHeaderSize + 100, 100,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D88Reader reader;
    ASSERT_NO_FATAL_FAILURE(openAndSelect(reader, prefix(whole, c.size)));
    Bytes buffer(512, kUntouched);
    EXPECT_EQ(reader.readSector(0, 0, 0, 2, 1, buffer.data(), 256), c.sector2);
    EXPECT_EQ(reader.readSectors(0, 0, 0, 1, 1, buffer.data(), 512), 256)
        << "the run counts only whole sectors";
    EXPECT_EQ(reader.readTrackIds(0, buffer.data(), 64), c.ids);
  }
}

// The search for a sector as the format describes it, written out over the
// raw bytes with the layout's literal offsets: walk the records from the
// track's start every time. The reader keeps what it walked; its answers
// must be these, whatever it kept from earlier calls.
std::int32_t referenceReadSector(const Bytes& file, int track, int c, int h,
                                 int r, int n, Bytes& dest, int maxLength) {
  auto le = [&file](std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = v << 8 | file[at + i];
    return v;
  };
  if (file.size() < 0x2B0) return 0;
  const auto size = static_cast<std::int32_t>(le(0x1C, 4));
  const auto offset = static_cast<std::int32_t>(
      le(0x20 + 4 * static_cast<std::size_t>(track), 4));
  if (offset == 0 || offset > size || offset < 0) return 0;
  std::size_t at = static_cast<std::size_t>(offset);
  for (int i = 0; i < 0xFFFF; ++i) {
    if (at + 16 > file.size()) return 0;
    const std::uint32_t count = le(at + 4, 2), length = le(at + 14, 2);
    if (count == 0) return 0;
    if (file[at] == c && file[at + 1] == h && file[at + 2] == r &&
        file[at + 3] == n) {
      const std::size_t available = file.size() - (at + 16);
      const std::size_t take = std::min<std::size_t>(
          {length, static_cast<std::size_t>(maxLength), available});
      std::copy_n(file.begin() + static_cast<long>(at + 16), take,
                  dest.begin());
      return static_cast<std::int32_t>(take);
    }
    at += 16 + length;
    if (static_cast<std::uint32_t>(i) == count - 1) return 0;
  }
  return 0;
}

// The listing of a track's IDs as the format describes it, over the raw
// bytes: a sector count of 0 does not end it, the capacity does.
std::int32_t referenceTrackIds(const Bytes& file, int track, Bytes& dest,
                               int capacity) {
  auto le = [&file](std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = v << 8 | file[at + i];
    return v;
  };
  const auto size = static_cast<std::int32_t>(le(0x1C, 4));
  const auto offset = static_cast<std::int32_t>(
      le(0x20 + 4 * static_cast<std::size_t>(track), 4));
  if (offset == 0 || offset > size || offset < 0) return 0;
  std::size_t at = static_cast<std::size_t>(offset);
  std::int32_t written = 0;
  for (std::uint32_t i = 0; capacity - written >= 4; ++i) {
    if (at + 16 > file.size()) break;
    std::copy_n(file.begin() + static_cast<long>(at), 4,
                dest.begin() + written);
    written += 4;
    const std::uint32_t count = le(at + 4, 2);
    at += 16 + le(at + 14, 2);
    if (i == count - 1) break;
  }
  return written;
}

TEST_P(SectorTest, KeptWalksAnswerAsAWalkFromTheTrackStart) {
  // Random tracks of records with few distinct IDs, small counts (0 among
  // them) and data lengths, track table entries pointing anywhere in them,
  // and one reader asked again and again in random order. The last rounds
  // have counts of hundreds, whose walks are searched through an index.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool longWalks = round >= 40;
    // Sector numbers 1 ... numbers: more of them in long walks, so that
    // some appear first late in the walk.
    const std::uint32_t numbers = longWalks ? 64 : 4;
    const std::size_t zeroRecord = 261 + next(100);
    Bytes file(0x2B0, 0);
    std::vector<std::uint32_t> starts;  // where each record begins
    // Over two blocks of the reader's file, so that records straddle them.
    while (file.size() < 0x2B0 + (longWalks ? 60000u : 9000u)) {
      starts.push_back(static_cast<std::uint32_t>(file.size()));
      // Sector count 0 ... 5; in long walks 300 ... 555, but for one record
      // of count 0 where walks from the first records are long already.
      const std::uint32_t count = !longWalks ? next(6)
                                  : starts.size() == zeroRecord
                                      ? 0
                                      : 300 + next(256);
      const std::uint8_t header[16] = {
          static_cast<std::uint8_t>(next(2)),
          static_cast<std::uint8_t>(next(2)),
          static_cast<std::uint8_t>(1 + next(numbers)),
          static_cast<std::uint8_t>(next(2)),
          static_cast<std::uint8_t>(count & 0xFF),
          static_cast<std::uint8_t>(count >> 8),
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          static_cast<std::uint8_t>(next(3) * 100),  // data length
          0};
      file.insert(file.end(), header, header + 16);
      for (int i = 0; i < header[14]; ++i) {
        file.push_back(static_cast<std::uint8_t>(next(256)));
      }
    }
    const auto end = static_cast<std::uint32_t>(file.size());
    // Tracks 0-3 start at records, track 1 one record after track 0 (its
    // walk is the tail of track 0's), track 4 where track 0 starts, track 5
    // anywhere, even inside a record; track 6 is absent.
    std::vector<std::uint32_t> offsets(7);
    for (const std::size_t t : {0u, 2u, 3u}) {
      offsets[t] = starts[next(static_cast<std::uint32_t>(starts.size()) - 1)];
    }
    offsets[1] = *std::upper_bound(starts.begin(), starts.end(), offsets[0]);
    offsets[4] = offsets[0];
    offsets[5] = 0x2B0 + next(end - 0x2B0);
    for (std::size_t t = 0; t < offsets.size(); ++t) {
      for (std::size_t k = 0; k < 4; ++k) {
        file[0x20 + 4 * t + k] = static_cast<std::uint8_t>(offsets[t] >> 8 * k);
      }
    }
    const std::uint32_t size = round % 5 == 0 ? end / 2 : end;
    for (std::size_t k = 0; k < 4; ++k) {
      file[0x1C + k] = static_cast<std::uint8_t>(size >> 8 * k);
    }
    D88Reader reader;
    ASSERT_NO_FATAL_FAILURE(openAndSelect(reader, file));
    for (int query = 0; query < (longWalks ? 2000 : 300); ++query) {
      const int track = static_cast<int>(next(7)),
                c = static_cast<int>(next(2)), h = static_cast<int>(next(2)),
                r = 1 + static_cast<int>(next(numbers)),
                n = static_cast<int>(next(2)),
                maxLength = 1 + static_cast<int>(next(300));
      Bytes expected(300, kUntouched), actual(300, kUntouched);
      if (query % 3 == 0) {
        // Listings, which walk further than searches, in between.
        const int capacity = 4 * static_cast<int>(next(75));
        ASSERT_EQ(reader.readTrackIds(track, actual.data(), capacity),
                  referenceTrackIds(file, track, expected, capacity))
            << "query " << query << ": listing of T" << track;
        ASSERT_EQ(actual, expected) << "query " << query;
        continue;
      }
      const std::int32_t want =
          referenceReadSector(file, track, c, h, r, n, expected, maxLength);
      ASSERT_EQ(reader.readSector(track, c, h, r, n, actual.data(), maxLength),
                want)
          << "query " << query << ": T" << track << " C" << c << " H" << h
          << " R" << r << " N" << n;
      ASSERT_EQ(actual, expected) << "query " << query;
    }
  }
}

TEST_P(SectorTest, AReopenedReaderReadsTheNewFile) {
  // The same layout, other IDs: nothing kept from the first file may
  // answer for the second.
  const auto path = dir_ / "reopened.d88";
  D88Reader reader;
  for (const int first : {1, 2}) {
    SCOPED_TRACE("sectors from R" + std::to_string(first));
    testing::writeFile(
        path,
        ImageBuilder().track(4, regularTrack(4, first, first + 15)).build());
    ASSERT_TRUE(reader.open(path.c_str()));
    ASSERT_TRUE(reader.selectImage(0));
    Bytes buffer(256);
    EXPECT_EQ(reader.readSector(4, 2, 0, 1, 1, buffer.data(), 256),
              first == 1 ? 256 : 0);
    EXPECT_EQ(reader.readSector(4, 2, 0, 17, 1, buffer.data(), 256),
              first == 1 ? 0 : 256);
    reader.close();
  }
}

// A medium read in place, through blocks, that counts what it is asked for.
class CountingSource : public ImageSource {
 public:
  explicit CountingSource(Bytes bytes) : bytes_(std::move(bytes)) {
    openThroughBlocks(static_cast<std::int64_t>(bytes_.size()), {});
  }
  std::int64_t fetches = 0;
  std::int64_t fetchedBytes = 0;

 protected:
  Fetched fetch(std::int64_t offset, std::uint8_t* dest,
                std::int64_t count) override {
    ++fetches;
    const auto size = static_cast<std::int64_t>(bytes_.size());
    const std::int64_t n = std::clamp<std::int64_t>(size - offset, 0, count);
    if (n > 0) {
      std::memcpy(dest, bytes_.data() + offset, static_cast<std::size_t>(n));
    }
    fetchedBytes += n;
    return {n, ""};
  }

 private:
  Bytes bytes_;
};

// Opens `reader` on `image` through a CountingSource, image 0 selected.
const CountingSource& openCounted(D88Reader& reader, const Bytes& image) {
  auto source = std::make_unique<CountingSource>(image);
  const CountingSource& counted = *source;
  EXPECT_TRUE(reader.openSource(std::move(source)).value);
  EXPECT_TRUE(reader.selectImage(0));
  return counted;
}

// What a walk costs the medium: a regular track's records take the bytes
// they lie in, about once; a chain of record headers in pairs 64 KiB apart
// (the second's data reaching the next pair) takes a page a pair, not the
// 64 KiB of a block grown on the pair's two reads.
TEST(SourceBlockTest, BlocksGrowOnlyWhereTheReadsFillThem) {
  {
    const Bytes image = ImageBuilder::regularDisk(40).build();
    D88Reader reader;
    const CountingSource& counted = openCounted(reader, image);
    Bytes buffer(256);
    for (int t = 0; t < 80; ++t) {
      ASSERT_EQ(reader.readSector(t, t / 2, t % 2, 16, 1, buffer.data(), 256),
                256);
    }
    EXPECT_LE(counted.fetchedBytes,
              static_cast<std::int64_t>(image.size()) + 64 * 1024);
    EXPECT_LE(counted.fetches, 80);
  }
  {
    // Header at 0; track 0's chain from 0x1000: 200 pairs, then R1.
    constexpr std::int64_t kStart = 0x1000, kSpacing = 0x10000;
    constexpr int kPairs = 200;
    Bytes image(kStart + kPairs * kSpacing + 16 + 256, 0);
    auto le = [&image](std::int64_t at, std::uint32_t value, int width) {
      for (int i = 0; i < width; ++i) {
        image[static_cast<std::size_t>(at + i)] =
            static_cast<std::uint8_t>(value >> (8 * i));
      }
    };
    le(0x1C, static_cast<std::uint32_t>(image.size()), 4);
    // Track 1 starts a pair later: track 0's first block takes the 64 KiB
    // between the two.
    le(0x20, kStart, 4);
    le(0x24, kStart + kSpacing, 4);
    auto record = [&](std::int64_t at, int r, std::uint32_t length) {
      image[static_cast<std::size_t>(at)] = 0;
      image[static_cast<std::size_t>(at + 2)] = static_cast<std::uint8_t>(r);
      image[static_cast<std::size_t>(at + 3)] = 1;
      le(at + 4, 0xFFFF, 2);   // sector count
      le(at + 14, length, 2);  // data length
    };
    for (int k = 0; k < kPairs; ++k) {
      record(kStart + k * kSpacing, 100, 0);
      record(kStart + k * kSpacing + 16, 100, kSpacing - 32);
    }
    record(kStart + kPairs * kSpacing, 1, 256);
    D88Reader reader;
    const CountingSource& counted = openCounted(reader, image);
    Bytes buffer(256);
    ASSERT_EQ(reader.readSector(0, 0, 0, 1, 1, buffer.data(), 256), 256);
    // The first block, then a page a pair (a block kept at 64 KiB because
    // each served two reads would fetch 13 MB).
    EXPECT_LE(counted.fetchedBytes, kSpacing + std::int64_t{kPairs + 2} * 4096);
  }
}

// Headers that walks fetch alone, far apart: each track's own chain is
// fetched once, and a chain that many tracks share is fetched twice at most
// (the first walk only notes where its headers lie; the second keeps them).
TEST(SourceBlockTest, SharedChainHeadersAreFetchedTwiceAtMost) {
  // Header at 0; one chain of 100 records from 0x1000, each with the
  // longest data a record can have, 65,535 bytes, so that its successor
  // lies past any block; the last has sector count 0 and ends every walk.
  // Tracks 0 ... 7 start at records 70, 60, ..., 0 of it: each track lies
  // before the one listed before it, so no walk reads ahead to the next.
  constexpr std::int64_t kStart = 0x1000, kSpacing = 16 + 0xFFFF;
  constexpr int kRecords = 100, kTracks = 8;
  Bytes image(kStart + kRecords * kSpacing + 16, 0);
  auto le = [&image](std::int64_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      image[static_cast<std::size_t>(at + i)] =
          static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  le(0x1C, static_cast<std::uint32_t>(image.size()), 4);
  for (int t = 0; t < kTracks; ++t) {
    le(0x20 + 4 * t,
       static_cast<std::uint32_t>(kStart + 10 * (kTracks - 1 - t) * kSpacing),
       4);
  }
  for (int k = 0; k < kRecords; ++k) {
    const std::int64_t at = kStart + k * kSpacing;
    image[static_cast<std::size_t>(at + 2)] = 100;  // R100
    image[static_cast<std::size_t>(at + 3)] = 1;
    le(at + 4, 0xFFFF, 2);          // sector count
    le(at + 14, kSpacing - 16, 2);  // data length
  }
  le(kStart + kRecords * kSpacing - kSpacing + 4, 0, 2);

  D88Reader reader;
  const CountingSource& counted = openCounted(reader, image);
  Bytes buffer(256);
  // R1 is on no track: each read walks its track to the chain's end.
  for (int t = 0; t < kTracks; ++t) {
    EXPECT_EQ(reader.readSector(t, 0, 0, 1, 1, buffer.data(), 256), 0);
  }
  // The 688-byte header, then 100 + 90 headers: all but records 0 ... 9,
  // which only track 7 walks, are fetched a second time.
  EXPECT_LE(counted.fetches, 1 + kRecords + (kRecords - 10));
  // Without keeping any, the eight walks would fetch 520.
  EXPECT_GE(counted.fetches, kRecords);
}

TEST(SourceReadErrorTest, OnlyTheBytesAReadAsksForCount) {
  // A regular disk of two cylinders, laid out from literal offsets: a
  // 688-byte header, then 16 records of 16 + 256 bytes a track. Track 1
  // starts at 688 + 16 * 272 = 5040; its R5 record at 5040 + 4 * 272 = 6128,
  // with data from 6144; its R8 record header at 5040 + 7 * 272 = 6944.
  const Bytes image = ImageBuilder::regularDisk(2).build();
  struct Row {
    const char* what;
    std::int64_t from, to;
    int r;               // the sector of track 1 read
    std::int32_t bytes;  // what readSector delivers
    bool error;          // whether the read then says it failed
  };
  const Row rows[] = {
      {"a data byte: the bytes before it", 6154, 6155, 5, 10, true},
      {"the sector before the failing one", 6154, 6155, 4, 256, false},
      {"the sector after it", 6154, 6155, 6, 256, false},
      {"a record header: the walk stops", 6950, 6951, 9, 0, true},
      // The search walks the whole track before it looks: it met the error.
      {"a sector before the failing header", 6950, 6951, 7, 256, true},
      {"another track", 6950, 6951, 0, 0, false},
      // A stretch of R4's data that ends exactly where R5's record begins.
      {"a stretch ending where the next record begins", 6100, 6128, 5, 256,
       false},
      {"the sector that stretch ends in", 6100, 6128, 4, 6100 - 5872, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    D88Reader reader;
    MemorySource::Failure failure;
    failure.from = row.from;
    failure.to = row.to;
    ASSERT_TRUE(
        reader.openSource(std::make_unique<MemorySource>(image, failure))
            .value);
    ASSERT_TRUE(reader.selectImage(0));
    Bytes buffer(256);
    ReadResult<std::int32_t> read;
    if (row.r == 0) {
      read = reader.fetchSector({0, 0, 0, 3, 1}, buffer.data(), 256);
      EXPECT_EQ(read.value, 256);
    } else {
      read = reader.fetchSector({1, 0, 1, row.r, 1}, buffer.data(), 256);
      EXPECT_EQ(read.value, row.bytes);
      if (row.bytes > 0) {
        EXPECT_EQ(
            buffer[0],
            image[static_cast<std::size_t>(5040 + (row.r - 1) * 272 + 16)]);
      }
    }
    EXPECT_EQ(read.failure, row.error ? "Input/output error" : "");
  }
}

// Opens a regular disk of two cylinders whose track 1 R8 record header
// (at 5040 + 7 * 272 = 6944) fails to read.
void openWithAFailingHeader(D88Reader& reader) {
  MemorySource::Failure failure;
  failure.from = 6950;
  failure.to = 6951;
  ASSERT_TRUE(reader
                  .openSource(std::make_unique<MemorySource>(
                      ImageBuilder::regularDisk(2).build(), failure))
                  .value);
}

TEST(SourceReadErrorTest, EachSearchOfATrackWithAFailingHeaderMeetsIt) {
  // Track 1's R8 record header fails (offsets as above). A walk cut short
  // there is not kept: the next search on the track walks again and meets
  // it again, instead of finding no R9 and no error.
  D88Reader reader;
  openWithAFailingHeader(reader);
  ASSERT_TRUE(reader.selectImage(0));
  Bytes buffer(256);
  const ReadResult<std::int32_t> first =
      reader.fetchSector({1, 0, 1, 3, 1}, buffer.data(), 256);
  EXPECT_EQ(first.value, 256);
  EXPECT_EQ(first.failure, "Input/output error");
  const ReadResult<std::int32_t> again =
      reader.fetchSector({1, 0, 1, 9, 1}, buffer.data(), 256);
  EXPECT_EQ(again.value, 0);
  EXPECT_EQ(again.failure, "Input/output error");
}

TEST(SourceReadErrorTest, AFailureIsTheOperationsOwn) {
  // Track 1's R8 record header fails (offsets as above): every operation
  // that meets it says so, and none that does not, whatever came before.
  D88Reader reader;
  openWithAFailingHeader(reader);
  ASSERT_TRUE(reader.loadImage(0).value);
  EXPECT_FALSE(reader.loadImage(0).failed());
  Bytes buffer(16 * 256);
  std::array<SectorHeader, 32> headers{};
  std::array<std::uint8_t, 128> ids{};
  struct Step {
    const char* what;
    std::function<std::string()> read;
    bool fails;
  };
  const Step steps[] = {
      {"a run into track 1",
       [&] {
         return reader.fetchRun({0, 0, 0, 1, 1}, {1, 16}, buffer.data(), 4096)
             .failure;
       },
       false},
      {"track 0's listing",
       [&] { return reader.readTrackHeaders(0, headers.data(), 32).failure; },
       false},
      {"track 1's listing",
       [&] { return reader.readTrackHeaders(1, headers.data(), 32).failure; },
       true},
      {"a sector of track 0 after it",
       [&] {
         return reader.fetchSector({0, 0, 0, 2, 1}, buffer.data(), 256).failure;
       },
       false},
      {"track 1's IDs",
       [&] { return reader.fetchTrackIds(1, ids.data(), 128).failure; }, true},
      {"bytes of track 0",
       [&] { return reader.readBytes(700, buffer.data(), 64).failure; }, false},
      {"the failing byte",
       [&] { return reader.readBytes(6940, buffer.data(), 64).failure; }, true},
      {"where track 1's R9 lies",
       [&] {
         return reader.locateSector({1, 0, 1, 9, 1}).failure;
       },
       true},
      {"where track 0's R9 lies",
       [&] {
         return reader.locateSector({0, 0, 0, 9, 1}).failure;
       },
       false},
      {"a run from track 0 across track 1",
       [&] {
         return reader
             .fetchRun({0, 0, 0, 16, 1}, {1, 16}, buffer.data(), 4 * 256)
             .failure;
       },
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.read(), step.fails ? "Input/output error" : "");
  }
}

TEST(SourceReadErrorTest, AFailingHeaderFailsTheOpen) {
  const Bytes image = ImageBuilder::regularDisk(2).build();
  D88Reader reader;
  MemorySource::Failure failure;
  failure.from = 0x1C;  // the size field
  failure.to = 0x1D;
  const ReadResult<bool> opened =
      reader.openSource(std::make_unique<MemorySource>(image, failure));
  EXPECT_FALSE(opened.value);
  EXPECT_EQ(opened.failure, "Input/output error");
  EXPECT_FALSE(reader.isOpen());
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, ReaderTest,
                         ::testing::Values(Medium::kFile, Medium::kMemory),
                         mediumName);
INSTANTIATE_TEST_SUITE_P(FileAndMemory, SectorTest,
                         ::testing::Values(Medium::kFile, Medium::kMemory),
                         mediumName);

}  // namespace
}  // namespace d88
