/*
 * Checks the texts and the regular flag that summariseTrack derives from a track index and its
 * sector IDs. Small helpers build the ID lists, a table compares exact wording, and two further
 * tests cover the shape shared between tracks and the length limit on extreme input.
 */
#include "tool/track_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace d88 {
namespace {

// Builds IDs with common C, H and N, one for each value of rs in the order given, so gaps,
// reversals and duplicates pass through unchanged. Values must fit in a byte, or the casts cut
// them.
std::vector<SectorId> run(int c, int h, std::vector<int> rs, int n = 1) {
  std::vector<SectorId> ids;
  for (const int r : rs) {
    ids.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                   static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(n)});
  }
  return ids;
}

// Both ends are included: upTo(1, 16) gives 16 numbers.
std::vector<int> upTo(int first, int last) {
  std::vector<int> rs;
  for (int r = first; r <= last; ++r) rs.push_back(r);
  return rs;
}

TEST(TrackSummaryTest, DescribesWhatTheIdsSay) {
  std::vector<SectorId> mixed = run(5, 0, {1, 2});
  mixed[1].n = 2;
  std::vector<SectorId> manyMixed;
  // Twelve IDs with N alternating 0 and 1 force whole IDs and exceed kShownIds, so eight are
  // spelled out before the total.
  for (int i = 0; i < 12; ++i) {
    manyMixed.push_back({5, 0, static_cast<std::uint8_t>(i + 1),
                         static_cast<std::uint8_t>(i % 2)});
  }
  std::vector<int> cycling;  // R1-100 over and over: 300 records
  // Each of the 100 IDs occurs three times: kShownDuplicates names three of them and the other 97
  // are counted.
  for (int k = 0; k < 3; ++k) {
    for (int r = 1; r <= 100; ++r) cycling.push_back(r);
  }
  // The track index has to match C and H for a regular case: 77 is 38 * 2 + 1, hence C38 H1. Index
  // 9 is C4 H1, so IDs with C7 H1 there are reported as differing.
  struct Case {
    const char* what;
    int track;
    std::vector<SectorId> ids;
    std::string line;  // ids + problems
    bool regular;
  } cases[] = {
      {"a regular track", 77, run(38, 1, upTo(1, 16)), "C38 H1 R1-16 N1", true},
      {"one sector", 4, run(2, 0, {7}), "C2 H0 R7 N1", true},
      {"sector numbers with gaps", 4, run(2, 0, {1, 3, 5}), "C2 H0 N1 R1,3,5",
       false},
      {"stored backwards", 4, run(2, 0, {3, 2, 1}), "C2 H0 N1 R3,2,1", false},
      {"a duplicate", 5, run(2, 1, {1, 2, 3, 2}),
       "C2 H1 N1 R1,2,3,2; duplicate R2", false},
      {"C/H of another track", 9, run(7, 1, {1, 2, 3}),
       "C7 H1 R1-3 N1; C/H differ from the track's position (C4 H1)", false},
      {"N not common", 10, mixed, "C5/H0/R1/N1 C5/H0/R2/N2", false},
      {"whole IDs beyond the shown ones", 10, manyMixed,
       "C5/H0/R1/N0 C5/H0/R2/N1 C5/H0/R3/N0 C5/H0/R4/N1 C5/H0/R5/N0 "
       "C5/H0/R6/N1 C5/H0/R7/N0 C5/H0/R8/N1 ... 12 records in all",
       false},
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
    // The texts are joined without a separator because problems brings its own leading "; ".
    EXPECT_EQ(s.ids + s.problems, c.line);
    EXPECT_EQ(s.regular, c.regular);
  }
}

// Indexes 0 and 159 (79 * 2 + 1) lie at different C/H, yet equal shapes are what lets such tracks
// be compared for folding.
TEST(TrackSummaryTest, RegularTracksShareAShapeWithoutTheirPosition) {
  EXPECT_EQ(summariseTrack(0, run(0, 0, upTo(1, 16))).shape, "R1-16 N1");
  EXPECT_EQ(summariseTrack(159, run(79, 1, upTo(1, 16))).shape, "R1-16 N1");
}

TEST(TrackSummaryTest, LinesStayShortForTheLongestTrack) {
  // 65,535 records of the widest whole IDs, in no order, most of them
  // repeated, none where the track is.
  std::vector<SectorId> ids;
  for (int i = 0; i < 65535; ++i) {
    // C and H both stay within 128 to 255, three digits each, while index 163 stands for C81 H1,
    // so no ID matches the track. The pairs start over after 128 * 128 = 16384 values of k, and k
    // itself restarts at 30000.
    const int k = i % 30000;
    ids.push_back({static_cast<std::uint8_t>(255 - k % 128),
                   static_cast<std::uint8_t>(255 - k / 128 % 128), 255, 255});
  }
  const TrackSummary s = summariseTrack(163, ids);
  // The printed prefix counts towards the 400 as well, which is stricter than the limit on each
  // text alone.
  EXPECT_LE(("  track 163: " + s.ids + s.problems).size(), 400u)
      << s.ids + s.problems;
}

}  // namespace
}  // namespace d88
