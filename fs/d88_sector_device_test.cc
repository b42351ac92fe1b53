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

}  // namespace
}  // namespace d88::fs
