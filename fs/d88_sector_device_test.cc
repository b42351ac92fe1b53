// The device's listing of a track's IDs: the readers of a disk ask the same
// tracks many times and in any order, and each answer must be that track's.
#include "fs/d88_sector_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "testing/d88_builder.h"

namespace d88::fs {
namespace {

// Record k of track t: C = t + 10, H = t % 2, R = k + 1 (wrapping past
// 255 into C + 100), N = t % 4.
SectorKey keyOf(int t, int k) {
  return {t + 10 + (k / 255) * 100, t % 2, k % 255 + 1, t % 4};
}

TEST(D88SectorDeviceTest,
     EachTrackIsListedToItsBoundHoweverOftenAndInAnyOrder) {
  // Tracks 0-5 and 7 with 1, 16, 300, 256, 257, 26 and 65,535 records
  // (past the bound of what a reader is shown, at it and just past it);
  // track 6 absent.
  const std::vector<int> counts = {1, 16, 300, 256, 257, 26, 0, 65535};
  testing::ImageBuilder b;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    if (counts[t] == 0) continue;
    std::vector<testing::Sector> records;
    for (int k = 0; k < counts[t]; ++k) {
      const SectorKey key = keyOf(static_cast<int>(t), k);
      records.push_back(testing::sector(key.c, key.h, key.r, key.n, {}));
    }
    b.track(static_cast<int>(t), records);
  }
  const std::vector<std::uint8_t> image = b.build();
  D88Reader reader;
  ASSERT_TRUE(reader
                  .openSource(std::make_unique<MemorySource>(
                      std::span<const std::uint8_t>(image)))
                  .value);
  ASSERT_TRUE(reader.selectImage(0));
  D88SectorDevice device(reader);
  // More distinct tracks than the device keeps, each asked again after
  // others have been asked in between.
  for (const int t :
       {0, 1, 2, 3, 4, 5, 6, 7, 0, 7, 2, 1, 4, 3, 5, 6, 2, 2, 0, -1, 164}) {
    const std::vector<SectorKey> ids = device.trackIds(t);
    const int expected =
        t >= 0 && t < static_cast<int>(counts.size())
            ? std::min(counts[static_cast<std::size_t>(t)], kDeviceTrackRecords)
            : 0;
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(expected)) << "track " << t;
    for (int k = 0; k < expected; ++k) {
      const SectorKey want = keyOf(t, k);
      const SectorKey& got = ids[static_cast<std::size_t>(k)];
      ASSERT_TRUE(got.c == want.c % 256 && got.h == want.h && got.r == want.r &&
                  got.n == want.n)
          << "track " << t << " record " << k;
    }
  }
  EXPECT_EQ(device.firstFailure(), "");
}

// Two images back to back; image 1's track 0 holds R1 (16 bytes), R2 (8
// bytes, then a deleted mark) and R1 again (16 bytes). Image 0 is 0x2B0 +
// 16 + 4 = 0x2C4 bytes, so image 1's records start at 0x2C4 + 0x2B0 =
// 0x574: R1's data at 0x584, R2's at 0x594 + 16 = 0x5A4, the second R1's
// at 0x5AC + 16 = 0x5BC.
TEST(D88FileDeviceTest, WritesOnlyTheDataOfTheRecordReadAndRefusesTheRest) {
  std::vector<std::uint8_t> file =
      testing::ImageBuilder()
          .track(0, {testing::sector(0, 0, 1, 0, {1, 2, 3, 4})})
          .build();
  testing::Sector second =
      testing::sector(0, 0, 2, 0, std::vector<std::uint8_t>(8, 0x22));
  second.deleted = 0x10;
  const std::vector<std::uint8_t> image1 =
      testing::ImageBuilder()
          .track(0, {testing::sector(0, 0, 1, 0,
                                     std::vector<std::uint8_t>(16, 0x11)),
                     second,
                     testing::sector(0, 0, 1, 0,
                                     std::vector<std::uint8_t>(16, 0x33))})
          .build();
  file.insert(file.end(), image1.begin(), image1.end());
  ASSERT_EQ(file.size(), 0x5CCu);
  const std::vector<std::uint8_t> original = file;

  D88FileDevice device(file);
  ASSERT_EQ(device.imageCount(), 2);
  ASSERT_FALSE(device.select(2));
  ASSERT_TRUE(device.select(1));
  const std::vector<std::uint8_t> sixteen(16, 0xA5);
  const std::vector<std::uint8_t> eight(8, 0x5A);
  EXPECT_TRUE(device.write(0, {0, 0, 1, 0}, sixteen));
  EXPECT_TRUE(device.write(0, {0, 0, 2, 0}, eight));
  // Refused, nothing changed: a length other than the record's, an ID no
  // record carries, a track that is absent or out of range.
  EXPECT_FALSE(device.write(0, {0, 0, 2, 0}, sixteen));
  EXPECT_FALSE(device.write(0, {0, 0, 3, 0}, eight));
  EXPECT_FALSE(device.write(1, {0, 0, 1, 0}, sixteen));
  EXPECT_FALSE(device.write(-1, {0, 0, 1, 0}, sixteen));
  EXPECT_FALSE(device.write(kTrackSlots, {0, 0, 1, 0}, sixteen));
  EXPECT_FALSE(device.write(0, {256, 0, 1, 0}, sixteen));

  // What is read is what was written; the mark stays.
  const SectorRead r2 = device.read(0, {0, 0, 2, 0});
  EXPECT_EQ(r2.data, eight);
  EXPECT_TRUE(r2.deleted);
  EXPECT_EQ(device.read(0, {0, 0, 1, 0}).data, sixteen);

  std::vector<std::uint8_t> expected = original;
  std::fill_n(expected.begin() + 0x584, 16, std::uint8_t{0xA5});
  std::fill_n(expected.begin() + 0x5A4, 8, std::uint8_t{0x5A});
  const std::vector<std::uint8_t> written = device.release();
  EXPECT_EQ(written, expected);
  EXPECT_EQ(written[0x5BC], 0x33) << "the second R1 is not the one written";
}

}  // namespace
}  // namespace d88::fs
