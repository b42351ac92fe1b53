// Sector patches written by hand, as a user's editor leaves them, and the
// script of d88patch(5) run on one.
#include "tool/patch/sector_patch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/run_program.h"
#include "tool/patch/sha256.h"

namespace d88 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// SHA-256 of DE AD BE EF and of nothing, as sha256sum gives them.
constexpr const char* kDeadBeefHash =
    "5F78C33274E43FA9DE5659265C1D917E25C03722DCB0B8D27DB8D5FEAA813953";
constexpr const char* kEmptyHash =
    "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

// Spells the digest without hexDigest, so that a fault in the program's own hex writer cannot hide
// in a comparison.
std::string hexOf(const Sha256& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// For ASCII text such as hex digits: std::toupper is not defined for the negative values that
// bytes from 0x80 up have where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(c));
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(c));
  return s;
}

// The two sectors are completed in different ways: the first when its data lines reach 4 bytes,
// the second right after its new digest, as its length is 0.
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
  // Must stop the test on failure, as a refusal leaves no sectors for the indexes below.
  ASSERT_EQ(patch.error, "");
  ASSERT_EQ(patch.sectors.size(), 2u);
  const PatchSector& s = patch.sectors[0];
  EXPECT_EQ(s.track, 5);
  EXPECT_EQ(s.id.c, 2);
  EXPECT_EQ(s.id.h, 1);
  EXPECT_EQ(s.id.r, 7);
  EXPECT_EQ(s.id.n, 1);
  // The patch says nothing of occurrences 1 to 21: the parser checks the range of the number and
  // does not look for earlier ones.
  EXPECT_EQ(s.occurrence, 22);
  EXPECT_EQ(s.data, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(hexOf(s.oldHash), lower(kEmptyHash));
  EXPECT_EQ(hexOf(s.newHash), lower(kDeadBeefHash));
  EXPECT_EQ(patch.sectors[1].data, Bytes{});
  EXPECT_EQ(hexOf(patch.sectors[1].oldHash), lower(kDeadBeefHash));
}

TEST(SectorPatchTest, FirstLinesThatAreNotExactlyTheFormatsSayWhy) {
  // Completes a sound patch of no sectors, so an error in a case can come from its first line
  // alone.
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
  // The last digit alone does not decide: 11, 12, 13, 111 and 112 take "th", while 21, 22, 23 and
  // 101 follow their last digit. The numbers also go through the parser, so they must not exceed
  // kMaxTrackRecords.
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
    // The same sector given once must pass, which shows that the repetition alone was refused.
    const ParsedPatch once =
        parseSectorPatch("d88patch 1\n" + sector + "end 1\n");
    ASSERT_EQ(once.sectors.size(), 1u) << once.error;
    EXPECT_EQ(once.sectors[0].occurrence, c.occurrence);
  }
}

// The script of the manual page, its roff escapes for "-" and "\" undone.
std::string manualScript() {
  // A page that cannot be opened gives an empty script, which the caller's search for "import
  // hashlib" then reports.
  std::ifstream in(std::string(D88CUT_SOURCE_DIR) + "/man/d88patch.5");
  std::string script, line;
  bool inside = false;
  while (std::getline(in, line)) {
    // The markers are roff comments, so they do not show on the formatted page. The .EX and .EE
    // lines left out below are page layout and not part of the script.
    if (line == ".\\\" script begins") {
      inside = true;
    } else if (line == ".\\\" script ends") {
      break;
    } else if (inside && line != ".EX" && line != ".EE") {
      for (std::size_t at = 0; (at = line.find('\\', at)) != line.npos;) {
        // A backslash that ends the line has no partner; the question mark makes the check below
        // fail for it.
        const char escaped = at + 1 < line.size() ? line[at + 1] : '?';
        EXPECT_TRUE(escaped == '-' || escaped == 'e') << line;
        line.replace(at, 2, escaped == '-' ? "-" : "\\");
        // Steps over the character just put in: for \e that is a backslash, which the next find
        // would take for another escape.
        ++at;
      }
      script += line + "\n";
    }
  }
  return script;
}

TEST(SectorPatchTest, TheManualPagesScriptReadsAnyPatchTheFormatAllows) {
  if (::access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "no /usr/bin/python3 to run the manual page's script";
  }
  const testing::TempDir dir;
  const std::string script = manualScript();
  ASSERT_NE(script.find("import hashlib"), std::string::npos);
  testing::writeFile(dir / "apply.py", Bytes(script.begin(), script.end()));
  // Two tracks of C0 H0 and C0 H1, R1-16; C0 H1 R3 (track 1) is given
  // DE AD BE EF over and over, in upper-case hex.
  std::vector<testing::Sector> track = testing::regularTrack(1);
  // Copied before the sector is overwritten below, as the patch's old digest is taken over these
  // bytes.
  const Bytes old = track[2].data;
  // Written while `track` still holds the old data; the same vector, once changed, builds the
  // expected image at the end.
  testing::writeFile(dir / "disk.d88", testing::ImageBuilder()
                                           .track(0, testing::regularTrack(0))
                                           .track(1, track)
                                           .build());
  // 64 copies of 4 bytes fill 256, so the sector's data must be at least that long.
  for (std::ptrdiff_t i = 0; i < 256; i += 4) {
    std::copy_n("\xDE\xAD\xBE\xEF", 4, track[2].data.begin() + i);
  }
  // The comment holds UTF-8 beyond ASCII, which a script that decoded the patch by its locale
  // could stumble over under the ASCII locale set below.
  std::string patch =
      "d88patch 1\r\n# caf\xC3\xA9 \xE2\x80\x94 \xE3\x83\x87\r\n"
      "sector 1 0 1 3 1 1 256\r\nold " +
      upper(hexOf(sha256(old))) + "\r\nnew " +
      upper(hexOf(sha256(track[2].data))) + "\r\n";
  // Eight lines of 8 times 4 bytes make the 256 bytes that the sector line announces.
  for (int line = 0; line < 8; ++line) {
    patch += "data ";
    for (int k = 0; k < 8; ++k) patch += "DEADBEEF";
    patch += "\r\n";
  }
  patch += "end 1\r\n";
  // Ruling out a fault in the patch first leaves the script to blame for what fails after this.
  ASSERT_EQ(parseSectorPatch(patch).error, "") << "the patch itself is sound";
  testing::writeFile(dir / "edit.d88patch", Bytes(patch.begin(), patch.end()));

  testing::RunOptions options;
  options.useLauncher = false;
  // Python turns its UTF-8 mode on by itself under the C locale; what an
  // ASCII locale gives a script is its mode off.
  options.environment = {"LC_ALL=C", "PYTHONUTF8=0"};
  const testing::ProgramResult r = testing::runProgram(
      {"/usr/bin/python3", "apply.py", "edit.d88patch", "disk.d88", "new.d88"},
      dir.path(), options);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Comparing whole images shows that the script left the rest of the disk alone as well as that
  // the new bytes arrived.
  EXPECT_EQ(testing::readFile(dir / "new.d88"),
            testing::ImageBuilder()
                .track(0, testing::regularTrack(0))
                .track(1, track)
                .build());
}

}  // namespace
}  // namespace d88
