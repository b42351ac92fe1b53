// Sector patches written by hand, as a user's editor leaves them.
#include "tool/patch/sector_patch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tool/patch/sha256.h"

namespace d88 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// SHA-256 of DE AD BE EF and of nothing, as sha256sum gives them.
constexpr const char* kDeadBeefHash =
    "5F78C33274E43FA9DE5659265C1D917E25C03722DCB0B8D27DB8D5FEAA813953";
constexpr const char* kEmptyHash =
    "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

std::string hexOf(const Sha256& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(c));
  return s;
}

TEST(SectorPatchTest, ReadsWhatEditorsLeave) {
  // CRLF line ends, upper-case hex, comments with and without a space, a
  // blank line, a tab between words, a later occurrence, an empty sector.
  const std::string text = std::string("d88patch 1\r\n") +
                           "#no space after the mark\r\n"
                           "\r\n"
                           "sector 5 2 1 7 1 22 4\r\n"
                           "# between the lines of a sector\r\n"
                           "old " +
                           kEmptyHash +
                           "\r\n"
                           "new\t" +
                           kDeadBeefHash +
                           "\r\n"
                           "data DEAD\r\n"
                           "data BeEf\r\n"
                           "sector 0 0 0 1 0 1 0\r\n"
                           "old " +
                           kDeadBeefHash + "\r\nnew " + kEmptyHash +
                           "\r\n"
                           "end 2\r\n"
                           "#after the end\r\n";
  const ParsedPatch patch = parseSectorPatch(text);
  ASSERT_EQ(patch.error, "");
  ASSERT_EQ(patch.sectors.size(), 2u);
  const PatchSector& s = patch.sectors[0];
  EXPECT_EQ(s.track, 5);
  EXPECT_EQ(s.id.c, 2);
  EXPECT_EQ(s.id.h, 1);
  EXPECT_EQ(s.id.r, 7);
  EXPECT_EQ(s.id.n, 1);
  EXPECT_EQ(s.occurrence, 22);
  EXPECT_EQ(s.data, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(hexOf(s.oldHash), lower(kEmptyHash));
  EXPECT_EQ(hexOf(s.newHash), lower(kDeadBeefHash));
  EXPECT_EQ(patch.sectors[1].data, Bytes{});
  EXPECT_EQ(hexOf(patch.sectors[1].oldHash), lower(kDeadBeefHash));
}

TEST(SectorPatchTest, FirstLinesThatAreNotExactlyTheFormatsSayWhy) {
  const std::string rest = "end 0\n";
  const std::string exactly =
      "line 1: the first line must be exactly \"d88patch 1\" (one space "
      "between its words and nothing else)";
  struct Case {
    const char* what;
    std::string firstLine;
    std::string error;
  } cases[] = {
      {"a tab", "d88patch\t1", exactly},
      {"two spaces", "d88patch  1", exactly},
      {"a space before", " d88patch 1", exactly},
      {"a space after", "d88patch 1 ", exactly},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "d88patch 1",
       exactly},
      {"another version", "d88patch 2",
       "line 1: a sector patch of version 2, which this version does not "
       "read (it reads version 1)"},
      {"another format", "PATCH",
       "not a sector patch (its first line is not \"d88patch 1\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseSectorPatch(c.firstLine + "\n" + rest).error, c.error);
  }
  EXPECT_EQ(parseSectorPatch("d88patch 1\r\n" + rest).error, "")
      << "a carriage return before the line feed is allowed";
}

TEST(SectorPatchTest, LaterOccurrencesAreNamedWithTheirOrdinals) {
  const struct {
    std::int32_t occurrence;
    const char* words;
  } cases[] = {
      {1, ""},
      {2, ", the 2nd of that ID"},
      {3, ", the 3rd of that ID"},
      {4, ", the 4th of that ID"},
      {11, ", the 11th of that ID"},
      {12, ", the 12th of that ID"},
      {13, ", the 13th of that ID"},
      {21, ", the 21st of that ID"},
      {22, ", the 22nd of that ID"},
      {23, ", the 23rd of that ID"},
      {101, ", the 101st of that ID"},
      {111, ", the 111th of that ID"},
      {112, ", the 112th of that ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.occurrence);
    const std::string place = "T9 C4 H1 R16 N2" + std::string(c.words);
    EXPECT_EQ(patchPlaceText(9, SectorId{4, 1, 16, 2}, c.occurrence), place);
    // The patch carries the number; its messages name the place so.
    const std::string sector = "sector 9 4 1 16 2 " +
                               std::to_string(c.occurrence) + " 0\nold " +
                               kEmptyHash + "\nnew " + kEmptyHash + "\n";
    const ParsedPatch twice =
        parseSectorPatch("d88patch 1\n" + sector + sector + "end 2\n");
    EXPECT_EQ(twice.error, "line 5: " + place + " is named twice");
    const ParsedPatch once =
        parseSectorPatch("d88patch 1\n" + sector + "end 1\n");
    ASSERT_EQ(once.sectors.size(), 1u) << once.error;
    EXPECT_EQ(once.sectors[0].occurrence, c.occurrence);
  }
}

}  // namespace
}  // namespace d88
