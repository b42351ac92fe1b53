/*
 * Checks both decoders on fixed byte arrays, with values whose bytes differ to show the order and
 * values at the sign boundary to show the range.
 */
#include "image/coding.h"

#include <gtest/gtest.h>

#include <array>

namespace d88 {
namespace {

TEST(CodingTest, DecodesLittleEndianFields) {
  // 1 + 2 * 256 = 513; the opposite byte order would give 258.
  const std::array<std::uint8_t, 2> le16 = {0x01, 0x02};
  EXPECT_EQ(readLe16(le16.data()), 513);
  const std::array<std::uint8_t, 2> max16 = {0xFF, 0xFF};
  EXPECT_EQ(readLe16(max16.data()), 0xFFFF);

  const std::array<std::uint8_t, 4> le32 = {0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(readLe32(le32.data()), 256);
  const std::array<std::uint8_t, 4> mixed = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(readLe32(mixed.data()), 0x12345678);
}

TEST(CodingTest, FieldsOfTwoToThe31AndMoreComeOutNegative) {
  const std::array<std::uint8_t, 4> allOnes = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(readLe32(allOnes.data()), -1);
  // The last byte fills bits 24 to 31, so 0x80 there sets only the sign bit.
  const std::array<std::uint8_t, 4> topBit = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(readLe32(topBit.data()), INT32_MIN);
  const std::array<std::uint8_t, 4> justBelow = {0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(readLe32(justBelow.data()), INT32_MAX);
}

}  // namespace
}  // namespace d88
