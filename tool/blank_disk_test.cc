/*
 * Checks blank disk images from both ends. Images of the named media are read back through the D88
 * reader and compared sector by sector with the expected format, while layouts outside the limits
 * must give an exact message and no bytes. The images stay in memory, so no disk file is needed.
 */
#include "tool/blank_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "tool/image_check.h"
#include "tool/track_listing.h"

namespace d88 {
namespace {

TEST(BlankDiskTest, EachMediumReadsAsEveryTrackFormatted) {
  struct Medium {
    const char* name;
    std::int32_t tracks, sectors, length;
  };
  for (const Medium& m :
       {Medium{"2D", 80, 16, 256}, Medium{"2DD", 160, 16, 256},
        Medium{"2HD", 154, 8, 1024}}) {
    SCOPED_TRACE(m.name);
    std::optional<BlankLayout> layout = blankLayoutOf(m.name);
    // An assertion that ends the test, since the layout is dereferenced on the next line.
    ASSERT_TRUE(layout);
    layout->name = {'B', 'L', 'A', 'N', 'K'};
    const BlankDisk disk = blankDisk(*layout);
    ASSERT_EQ(disk.error, "");
    D88Reader reader;
    ASSERT_TRUE(
        reader.openSource(std::make_unique<MemorySource>(disk.bytes)).value);
    EXPECT_EQ(notADiskImage(reader), "");
    ASSERT_TRUE(reader.loadImage(0).value);
    // The image's own size must account for all the bytes, so nothing may trail it.
    EXPECT_EQ(reader.imageSize(), static_cast<std::int64_t>(disk.bytes.size()));
    // Runs over the whole track table, not just the medium's tracks: for 2D, slots 80 and up must
    // list no records.
    for (std::int32_t t = 0; t < kTrackSlots; ++t) {
      const std::vector<ListedRecord> records =
          listTrackRecords(reader, t).value;
      ASSERT_EQ(static_cast<std::int32_t>(records.size()),
                t < m.tracks ? m.sectors : 0)
          << "track " << t;
      for (std::int32_t s = 0; s < static_cast<std::int32_t>(records.size());
           ++s) {
        const SectorHeader& h = records[static_cast<std::size_t>(s)].header;
        // Slots alternate between the two heads: track 5 is cylinder 2, head 1. Sector numbers
        // start at 1, hence s + 1.
        EXPECT_EQ(h.id.c, t / 2);
        EXPECT_EQ(h.id.h, t % 2);
        EXPECT_EQ(h.id.r, s + 1);
        EXPECT_EQ(h.dataLength, m.length);
      }
    }
  }
  // Medium names are matched with their case, so "2hd" is refused though "2HD" is known.
  EXPECT_FALSE(blankLayoutOf("2hd"));
  EXPECT_FALSE(blankLayoutOf("1.44M"));
}

TEST(BlankDiskTest, LayoutsNoImageCanHoldAreRefused) {
  struct Case {
    const char* what;
    BlankLayout layout;
    const char* error;
  };
  // Starts from a default layout each time, so a refusal comes from the one field changed.
  const auto with = [](auto change) {
    BlankLayout layout;
    change(layout);
    return layout;
  };
  const Case cases[] = {
      {"a 17-byte name", with([](BlankLayout& l) { l.name.assign(17, 'A'); }),
       "the name is 17 bytes; a D88 header holds 16"},
      {"a 0 byte in the name", with([](BlankLayout& l) {
         // Given as a list of characters, so that the 0 and the B after it both get into the name.
         l.name = {'A', 0, 'B'};
       }),
       "the name holds a 0 byte, which ends a D88 disk's name"},
      {"83 cylinders", with([](BlankLayout& l) { l.cylinders = 83; }),
       "a disk has 1 to 82 cylinders in a D88 image, not 83"},
      {"no cylinder", with([](BlankLayout& l) { l.cylinders = 0; }),
       "a disk has 1 to 82 cylinders in a D88 image, not 0"},
      {"256 sectors", with([](BlankLayout& l) { l.sectors = 256; }),
       "a track holds 1 to 255 sectors numbered from 1, not 256"},
      {"size code 9", with([](BlankLayout& l) { l.sizeCode = 9; }),
       "size code 9 makes sectors longer than a D88 record holds (0 to 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BlankDisk disk = blankDisk(c.layout);
    EXPECT_EQ(disk.error, c.error);
    EXPECT_TRUE(disk.bytes.empty());
  }
  // The edges themselves are images: 16 bytes of name, 82 cylinders.
  EXPECT_EQ(blankDisk(with([](BlankLayout& l) {
              l.name.assign(16, 'A');
              l.cylinders = 82;
              l.sectors = 1;
            })).error,
            "");
}

}  // namespace
}  // namespace d88
