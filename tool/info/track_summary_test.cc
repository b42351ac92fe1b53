/*
 * Checks summariseTrack on sector headers built in memory, with no disk image involved. The small
 * builders make unmarked headers, which the tests then alter one field at a time to bring out a
 * single irregularity. A table compares the exact text and the foldable flag, and two further
 * tests cover the shape that neighbouring tracks share and the length limit.
 */
#include "tool/info/track_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace d88 {
namespace {

// Headers without marks: double density, a full sector of data.
SectorHeader header(int c, int h, int r, int n) {
  SectorHeader s;
  s.id = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(n)};
  // Stays 16 however many records a test makes; the totals in the expected lines come from the
  // number of headers passed in.
  s.sectorCount = 16;
  // The length that N stands for, 256 bytes for N1, so that no data length mark appears. n must
  // stay small enough for the shift.
  s.dataLength = 128 << n;
  return s;
}

std::vector<SectorHeader> run(int c, int h, std::vector<int> rs, int n = 1) {
  std::vector<SectorHeader> headers;
  for (const int r : rs) headers.push_back(header(c, h, r, n));
  return headers;
}

// Both ends are included; a last below first gives an empty list.
std::vector<int> upTo(int first, int last) {
  std::vector<int> rs;
  for (int r = first; r <= last; ++r) rs.push_back(r);
  return rs;
}

TEST(TrackSummaryTest, DescribesWhatTheIdsSay) {
  // Only N differs, which is enough to make the summary spell out whole IDs and to rule out
  // folding.
  std::vector<SectorHeader> mixed = {header(5, 0, 1, 1), header(5, 0, 2, 2)};
  std::vector<SectorHeader> manyMixed;
  // Twelve records with N going 0, 1, 0, 1, four more than kShownIds.
  for (int i = 0; i < 12; ++i) manyMixed.push_back(header(5, 0, i + 1, i % 2));
  // Each mark the format knows, one sector each.
  std::vector<SectorHeader> marked = run(2, 0, upTo(1, 6));
  // R1 to R3 take the three named places, so the marks on R4 to R6 show up only as "3 more marked
  // sectors".
  marked[0].status = 0xB0;
  marked[1].deleted = 0x10;
  marked[2].density = 0x40;
  marked[3].dataLength = 128;
  marked[4].status = 0xA0;
  marked[5].status = 0x55;
  // All 100 numbers repeat: three are named and 97 counted. With more than 256 records no
  // interleave is looked for.
  std::vector<int> cycling;  // R1-100 over and over: 300 records
  for (int k = 0; k < 3; ++k) {
    for (int r = 1; r <= 100; ++r) cycling.push_back(r);
  }
  // The interleave is the distance from the lowest number to the next, round the track. In
  // 1,14,11,8,5,2 it is 5. In 1,5,2,6,3,7,4,8 it is 2, and after R4 the step lands on R1's place,
  // so R5 is in the next free one. Stored as 4,3,2,1 it is 3, one less than the count, and is not
  // named. In 1,3,5,2,6,4 it is 3, but R4 is due at index 4 and lies at 5, so none is named.
  struct Case {
    const char* what;
    int track;
    std::vector<SectorHeader> ids;
    std::string line;  // ids + problems
    bool foldable;
  } cases[] = {
      {"a regular track", 77, run(38, 1, upTo(1, 16)), "C38 H1 R1-16 N1", true},
      {"one sector", 4, run(2, 0, {7}), "C2 H0 R7 N1", true},
      {"sector numbers with gaps", 4, run(2, 0, {1, 3, 5}), "C2 H0 N1 R1,3,5",
       true},
      {"stored backwards", 4, run(2, 0, {3, 2, 1}), "C2 H0 N1 R3,2,1", true},
      {"backwards, no interleave named", 4, run(2, 0, {4, 3, 2, 1}),
       "C2 H0 N1 R4,3,2,1", true},
      {"a CP/M interleave", 4,
       run(2, 0, {1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3, 16, 13, 10, 7, 4}),
       "C2 H0 N1 R1,14,11,8,5,2,15,12,9,6,3,16,13,10,7,4 (interleave 5)", true},
      {"interleave 2, each next free record taken", 4,
       run(2, 0, {1, 5, 2, 6, 3, 7, 4, 8}),
       "C2 H0 N1 R1,5,2,6,3,7,4,8 (interleave 2)", true},
      {"interleave 3 on 26 sectors from R0", 4,
       run(2, 0, {0,  9,  18, 1,  10, 19, 2,  11, 20, 3,  12, 21, 4,
                  13, 22, 5,  14, 23, 6,  15, 24, 7,  16, 25, 8,  17}),
       "C2 H0 N1 R0,9,18,1,10,19,2,11,20,3,12,21,4,13,22,5,14,23,6,15,24,7,"
       "16,25,8,17 (interleave 3)",
       true},
      {"one after another from another start: no interleave named", 4,
       run(2, 0, {3, 4, 5, 6, 1, 2}), "C2 H0 N1 R3,4,5,6,1,2", true},
      {"an interleave broken once", 4, run(2, 0, {1, 3, 5, 2, 6, 4}),
       "C2 H0 N1 R1,3,5,2,6,4", true},
      {"a duplicate", 5, run(2, 1, {1, 2, 3, 2}),
       "C2 H1 N1 R1,2,3,2; duplicate R2", false},
      {"C/H of another track", 9, run(7, 1, {1, 2, 3}),
       "C7 H1 R1-3 N1; C/H differ from the track's position (C4 H1)", false},
      {"N not common", 10, mixed, "C5/H0/R1/N1 C5/H0/R2/N2", false},
      {"whole IDs beyond the shown ones", 10, manyMixed,
       "C5/H0/R1/N0 C5/H0/R2/N1 C5/H0/R3/N0 C5/H0/R4/N1 C5/H0/R5/N0 "
       "C5/H0/R6/N1 C5/H0/R7/N0 C5/H0/R8/N1 ... 12 records in all",
       false},
      {"marked sectors: the first three named, the rest counted", 4, marked,
       "C2 H0 R1-6 N1; R1 data CRC error; R2 deleted data; R3 single "
       "density; 3 more marked sectors",
       false},
      {"one sector marked in two ways", 4,
       [] {
         // Both marks belong to one sector, so they share one item, parted by a comma, and use up
         // one of the named places.
         std::vector<SectorHeader> one = run(2, 0, {1});
         one[0].status = 0xE0;
         one[0].dataLength = 0;
         return one;
       }(),
       "C2 H0 R1 N1; R1 no address mark, data length 0", false},
      {"sector numbers beyond the shown ones, many duplicates", 0,
       run(0, 0, cycling),
       "C0 H0 N1 R1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,"
       "24,25,26,27,28,29,30,31,32 ... 300 records in all; duplicate R1; "
       "duplicate R2; duplicate R3; 97 more IDs duplicated",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TrackSummary s = summariseTrack(c.track, c.ids);
    // problems brings its own leading "; ", so the two parts join without a separator.
    EXPECT_EQ(s.ids + s.problems, c.line);
    EXPECT_EQ(s.foldable, c.foldable);
  }
}

// printTracks compares shapes to fold tracks, so tracks at both ends of a disk must give equal
// text although their C and H differ.
TEST(TrackSummaryTest, RegularTracksShareAShapeWithoutTheirPosition) {
  EXPECT_EQ(summariseTrack(0, run(0, 0, upTo(1, 16))).shape, "R1-16 N1");
  EXPECT_EQ(summariseTrack(159, run(79, 1, upTo(1, 16))).shape, "R1-16 N1");
}

TEST(TrackSummaryTest, LinesStayShortForTheLongestTrack) {
  // 65,535 records of the widest whole IDs, in no order, most of them
  // repeated, none where the track is, every one marked in every way.
  std::vector<SectorHeader> ids;
  for (int i = 0; i < 65535; ++i) {
    const int k = i % 30000;
    // C and H both stay within 128 to 255, so each takes three digits, and neither can match track
    // 163, which is C81 H1.
    SectorHeader h = header(255 - k % 128, 255 - k / 128 % 128, 255, 7);
    // Set afterwards, because header shifts 128 by N and 255 is far too wide a shift.
    h.id.n = 255;
    h.status = 0x55;
    h.deleted = 0x66;
    h.density = 0x77;
    h.dataLength = 65535;
    ids.push_back(h);
  }
  const TrackSummary s = summariseTrack(163, ids);
  // The prefix takes 13 characters and the summary at most 380, which makes 393.
  EXPECT_LE(("  track 163: " + s.ids + s.problems).size(), 400u)
      << s.ids + s.problems;
}

}  // namespace
}  // namespace d88
