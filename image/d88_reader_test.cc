#include "image/d88_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/run_program.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using Bytes = std::vector<std::uint8_t>;

// Writes `bytes` to a file in a temporary folder and opens it.
class ReaderTest : public ::testing::Test {
 protected:
  void openBytes(const Bytes& bytes) {
    const auto path = dir_ / "image.d88";
    testing::writeFile(path, bytes);
    ASSERT_TRUE(reader_.open(path.c_str()));
  }

  testing::TempDir dir_;
  D88Reader reader_;
};

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) testing::append(out, p);
  return out;
}

TEST_F(ReaderTest, ConstructionDefaults) {
  EXPECT_FALSE(reader_.isOpen());
  EXPECT_EQ(reader_.imageCount(), 0);
  EXPECT_EQ(reader_.mediaType(), -1);
  EXPECT_EQ(reader_.imageSize(), 0);
  EXPECT_EQ(reader_.imageBase(), 0);
  EXPECT_STREQ(reader_.diskName(), "");
  for (int t = 0; t < kTrackSlots; ++t) EXPECT_EQ(reader_.trackOffset(t), 0);
  EXPECT_FALSE(reader_.selectImage(0)) << "no file is open";
}

TEST_F(ReaderTest, OpenFailsOnlyForAFileThatCannotBeOpened) {
  EXPECT_FALSE(reader_.open((dir_ / "missing.d88").c_str()));
  EXPECT_FALSE(reader_.isOpen());
  EXPECT_TRUE(reader_.open(nullptr)) << "a null path closes";
}

TEST_F(ReaderTest, ScanFindsImagesBackToBack) {
  const Bytes bare = ImageBuilder().build();
  ASSERT_EQ(bare.size(), static_cast<std::size_t>(kHeaderSize));
  openBytes(concat({bare, bare}));
  EXPECT_EQ(reader_.imageCount(), 2);
  EXPECT_EQ(reader_.imageOffset(0), 0);
  EXPECT_EQ(reader_.imageOffset(1), kHeaderSize);
  EXPECT_EQ(reader_.imageOffset(2), 2 * kHeaderSize)
      << "the slot after the last image holds where the scan stopped";
}

TEST_F(ReaderTest, ScanStepsByEachImagesOwnSize) {
  const Bytes first = ImageBuilder::regularDisk(2).build();
  const Bytes second = ImageBuilder().name("SECOND").build();
  openBytes(concat({first, second}));
  ASSERT_EQ(reader_.imageCount(), 2);
  EXPECT_EQ(reader_.imageOffset(1), static_cast<std::int32_t>(first.size()));
  ASSERT_TRUE(reader_.selectImage(1));
  EXPECT_STREQ(reader_.diskName(), "SECOND");
  EXPECT_EQ(reader_.imageBase(), static_cast<std::int32_t>(first.size()));
}

TEST_F(ReaderTest, ShortFilesOpenWithNoImages) {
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

TEST_F(ReaderTest, SizeZeroFindsTheSameImageUpToTheLimit) {
  openBytes(ImageBuilder().imageSize(0).build());
  EXPECT_EQ(reader_.imageCount(), kMaxImages);
  for (int i = 0; i < kMaxImages; ++i) EXPECT_EQ(reader_.imageOffset(i), 0);
}

TEST_F(ReaderTest, ScanStopsAtSixtyFourImages) {
  const Bytes bare = ImageBuilder().build();
  openBytes(concat(std::vector<Bytes>(kMaxImages + 3, bare)));
  EXPECT_EQ(reader_.imageCount(), kMaxImages);
  EXPECT_EQ(reader_.imageOffset(kMaxImages - 1),
            (kMaxImages - 1) * kHeaderSize);
}

// A size field that would carry the running offset past 2^31 - 1 or below 0
// still counts its image but ends the scan.
TEST_F(ReaderTest, ScanStopsWhereTheOffsetWouldLeaveSignedRange) {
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

TEST_F(ReaderTest, SelectLoadsTheHeader) {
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

TEST_F(ReaderTest, NameIsCutAtTheFirstZeroOrAfterSixteenBytes) {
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
    const auto path = dir_ / "named.d88";
    testing::writeFile(path, ImageBuilder().name(c.field).build());
    ASSERT_TRUE(reader.open(path.c_str()));
    ASSERT_TRUE(reader.selectImage(0));
    EXPECT_EQ(std::string(reader.diskName()), c.expected);
  }
}

TEST_F(ReaderTest, InvalidIndexResetsTheSelection) {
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

TEST_F(ReaderTest, CloseKeepsTheSelectionButForgetsTheImages) {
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

}  // namespace
}  // namespace d88
