#include "image/kept_headers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace d88 {
namespace {

SectorHeader headerFor(std::int64_t position) {
  SectorHeader header;
  header.id.r = static_cast<std::uint8_t>(position);
  header.dataLength = static_cast<std::int32_t>(position % 100000);
  return header;
}

TEST(KeptHeadersTest, FindsWhatItKeptThroughGrowthUntilItIsFull) {
  // Positions a chain's step apart, many of them sharing low bits: the
  // table grows from 64 slots several times on the way.
  constexpr std::size_t kMax = 5000;
  KeptHeaders kept(kMax);
  kept.startFile(std::int64_t{kMax} * 65552);
  EXPECT_EQ(kept.find(0), nullptr);
  auto position = [](std::size_t i) {
    const auto n = static_cast<std::int64_t>(i);
    return n * 65552 + (n % 3) * 4096;
  };
  // The first offer only notes a position; few are kept by it (a bit that
  // another position set), the second keeps every one.
  for (std::size_t i = 0; i < kMax; ++i)
    kept.offer(position(i), headerFor(position(i)));
  EXPECT_LT(kept.size(), kMax / 10);
  for (std::size_t i = 0; i < kMax; ++i)
    kept.offer(position(i), headerFor(position(i)));
  EXPECT_EQ(kept.size(), kMax);
  for (std::size_t i = 0; i < kMax; ++i) {
    const SectorHeader* found = kept.find(position(i));
    ASSERT_NE(found, nullptr) << "position " << position(i);
    EXPECT_EQ(found->dataLength, headerFor(position(i)).dataLength);
    EXPECT_EQ(found->id.r, headerFor(position(i)).id.r);
  }
  EXPECT_EQ(kept.find(position(kMax)), nullptr);
  EXPECT_EQ(kept.find(1), nullptr);

  // Keeping a position again replaces its header and adds nothing.
  SectorHeader other;
  other.dataLength = 7;
  kept.offer(position(10), other);
  EXPECT_EQ(kept.size(), kMax);
  EXPECT_EQ(kept.find(position(10))->dataLength, 7);

  // One more header than the bound: what was kept goes first, but not the
  // notes: a position offered before is kept at its next offer.
  kept.offer(1, headerFor(1));
  kept.offer(1, headerFor(1));
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.find(position(0)), nullptr);
  ASSERT_NE(kept.find(1), nullptr);
  kept.offer(position(0), headerFor(position(0)));
  EXPECT_NE(kept.find(position(0)), nullptr);

  // clear() and a new file forget the notes too.
  for (const bool newFile : {false, true}) {
    SCOPED_TRACE(newFile ? "startFile" : "clear");
    if (newFile) {
      kept.startFile(-1);
    } else {
      kept.clear();
    }
    EXPECT_EQ(kept.find(1), nullptr);
    EXPECT_EQ(kept.size(), 0u);
    kept.offer(position(20), headerFor(position(20)));
    kept.offer(position(21), headerFor(position(21)));
    EXPECT_EQ(kept.find(position(20)), nullptr);
    EXPECT_EQ(kept.find(position(21)), nullptr);
  }
}

}  // namespace
}  // namespace d88
