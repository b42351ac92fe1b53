// A D88 image into the disk model and back: every byte of a canonical
// image survives, a file cut short says what it lost, and a crafted table
// is refused before it is held.
#include "disk/d88_import.h"

#include <gtest/gtest.h>

#include <memory>

#include "disk/d88_export.h"
#include "platform/memory_source.h"
#include "testing/d88_builder.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::Sector;
using testing::sector;
using Bytes = std::vector<std::uint8_t>;

// Opens `bytes` in a reader of its own.
std::unique_ptr<D88Reader> readerOf(const Bytes& bytes) {
  auto reader = std::make_unique<D88Reader>();
  reader->openSource(std::make_unique<MemorySource>(std::span(bytes)));
  return reader;
}

// The first `length` bytes of `bytes`.
Bytes prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(),
               bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

D88Import importOf(const Bytes& bytes, std::int32_t image = 0) {
  ImportBudget budget;
  return importD88Image(*readerOf(bytes), image, budget);
}

// A disk with what converters get wrong: a duplicate ID, an odd data
// length, marks, a record without data, an empty-named protected header,
// and a track of another record order.
Bytes awkwardDisk() {
  Sector deleted = sector(0, 0, 2, 1, Bytes(256, 0x22));
  deleted.deleted = 0x10;
  deleted.status = 0x10;
  Sector crcError = sector(0, 0, 3, 1, Bytes(256, 0x33));
  crcError.status = 0xB0;
  Sector fm = sector(0, 1, 1, 0, Bytes(128, 0x44));
  fm.density = 0x40;
  Sector noData = sector(0, 1, 2, 1, {});
  noData.status = 0xF0;
  return ImageBuilder()
      .name("AWKWARD")
      .writeProtection(0x10)
      .media(0x20)
      .track(0, {sector(0, 0, 1, 1, Bytes(256, 0x11)), deleted, crcError,
                 sector(0, 0, 1, 1, Bytes(256, 0x55))})
      .track(1, {fm, noData, sector(0, 1, 9, 1, Bytes(100, 0x66))})
      .track(5, {sector(7, 7, 0xF5, 2, Bytes(512, 0x77)),
                 sector(2, 1, 3, 1, Bytes(256, 0x88))})
      .build();
}

TEST(D88ImportTest, ACanonicalImageComesBackByteForByte) {
  Bytes image = awkwardDisk();
  // The bytes no field names: header 0x10-0x19, record header 9-13 (the
  // first record's header is at 0x2B0).
  for (int k = 0x10; k < 0x1A; ++k) image[static_cast<std::size_t>(k)] = 0xA5;
  for (int k = 9; k < 14; ++k)
    image[0x2B0 + static_cast<std::size_t>(k)] = 0xC3;
  const D88Import imported = importOf(image);
  ASSERT_TRUE(imported.problem.empty()) << imported.problem;
  ASSERT_TRUE(imported.image);
  EXPECT_TRUE(imported.cut.empty());
  const DiskImage& disk = *imported.image;
  EXPECT_EQ(disk.writeProtection, 0x10);
  EXPECT_EQ(disk.media, 0x20);
  EXPECT_EQ(disk.unnamed[0], 0xA5);
  ASSERT_NE(disk.findTrack(0), nullptr);
  EXPECT_EQ(disk.findTrack(0)->records.size(), 4u);
  EXPECT_EQ(disk.findTrack(0)->records[0].reserved[0], 0xC3);
  EXPECT_EQ(disk.findTrack(1)->records[2].data.size(), 100u);
  EXPECT_EQ(disk.findTrack(2), nullptr);  // absent, not empty
  const DiskImage images[] = {disk};
  EXPECT_EQ(exportD88(images), image);
}

TEST(D88ImportTest, AFileCutShortSaysWhatItLost) {
  const Bytes whole = awkwardDisk();
  // The second record of track 0 holds its data at 0x2B0 + 272 + 16.
  const std::size_t insideData = 0x2B0 + 272 + 16 + 56;
  const D88Import cut = importOf(prefix(whole, insideData));
  ASSERT_TRUE(cut.image) << cut.problem;
  ASSERT_GE(cut.cut.size(), 1u);
  EXPECT_EQ(cut.cut[0],
            "track 0 C0 H0 R2 N1: the file ends inside its data (56 of 256 "
            "bytes)");
  EXPECT_EQ(cut.cut[1],
            "track 0 (C0 H0): the file ends after 2 of its 4 records");
  EXPECT_EQ(cut.image->findTrack(0)->records.size(), 2u);
  // Its records' count fields say 4: written as they are, the track would
  // run on into the next one, so they are written as 2, and that is said.
  Losses losses;
  addD88Losses(*cut.image, losses);
  EXPECT_EQ(describeLosses(losses),
            std::vector<std::string>{
                "sector-count fields that do not end their track (written as "
                "its count of records): track 0 (C0 H0)"});
  const Bytes again = exportD88(std::span(&*cut.image, 1)).value_or(Bytes{});
  EXPECT_EQ(again[0x2B0 + 4], 2);
  EXPECT_EQ(importOf(again).image->findTrack(0)->records.size(), 2u);

  // Cut at every length past the header: nothing held that the file does
  // not hold, and a cut always said.
  for (std::size_t length = 0x2B0; length < whole.size(); ++length) {
    const D88Import at = importOf(prefix(whole, length));
    ASSERT_TRUE(at.image) << "cut at " << length << ": " << at.problem;
    EXPECT_FALSE(at.cut.empty()) << "cut at " << length;
    std::size_t held = 0x2B0;
    for (const auto& track : at.image->tracks) {
      if (!track) continue;
      for (const DiskRecord& r : track->records) held += 16 + r.data.size();
    }
    EXPECT_LE(held, length) << "cut at " << length;
  }
}

TEST(D88ImportTest, AnImageOfAnOlderWritersShortTable) {
  // 160 entries: the first track starts at 0x2A0, where entry 160 would be.
  Bytes image(0x2A0, 0);
  image[0x1C] = 0;  // the size, set below
  image[0x20] = 0xA0;
  image[0x21] = 0x02;
  const Bytes record = {0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  image.insert(image.end(), record.begin(), record.end());
  image.insert(image.end(), 256, 0x5A);
  image[0x1C] = static_cast<std::uint8_t>(image.size());
  image[0x1D] = static_cast<std::uint8_t>(image.size() >> 8);
  const D88Import imported = importOf(image);
  ASSERT_TRUE(imported.image) << imported.problem;
  std::size_t tracks = 0;
  for (const auto& track : imported.image->tracks) tracks += track ? 1u : 0u;
  EXPECT_EQ(tracks, 1u);
  EXPECT_EQ(imported.image->findTrack(0)->records.at(0).data, Bytes(256, 0x5A));
}

TEST(D88ImportTest, ACraftedTableIsRefusedBeforeItIsHeld) {
  // One track of 65,535 records without data, and every entry at it: ten
  // million records for a file of one megabyte.
  std::vector<Sector> records;
  for (int k = 0; k < 0xFFFF; ++k) {
    records.push_back(sector(0, 0, static_cast<std::uint8_t>(k), 1, {}));
  }
  ImageBuilder builder;
  builder.track(0, records);
  for (int t = 1; t < 164; ++t) builder.trackOffset(t, 0x2B0);
  const D88Import imported = importOf(builder.build());
  EXPECT_FALSE(imported.image);
  EXPECT_EQ(imported.problem,
            "it holds more than 1048576 sector records or 134217728 bytes of "
            "data, too large to convert");
}

TEST(D88ImportTest, AnImageNotInTheFile) {
  const Bytes image = awkwardDisk();
  const D88Import imported = importOf(image, 1);
  EXPECT_FALSE(imported.image);
  EXPECT_EQ(imported.problem, "it has no image 1");
}

}  // namespace
}  // namespace d88
