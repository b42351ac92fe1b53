// The host names a disk's names are written under.
#include "tool/fs/host_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace d88::fs {
namespace {

FileEntry entry(std::string leaf, std::int32_t parent = -1,
                bool directory = false) {
  FileEntry f;
  f.leafName = leaf;
  f.name = leaf;
  f.parent = parent;
  f.directory = directory;
  return f;
}

TEST(HostNamesTest, EachNameOfTheDiskIsAPlainNameOfItsOwn) {
  struct Case {
    std::string disk;
    std::string host;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"GAME.BAS", "GAME.BAS", ""},
      {"\xE3\x81\x82.TXT", "\xE3\x81\x82.TXT", ""},  // Shift-JIS shown as UTF-8
      {"A/B.TXT", "A%2FB.TXT", "its name holds '/'"},
      {"A\\B", "A%5CB", "its name holds '\\'"},
      {"..", "%2E%2E", "its name is '..'"},
      {".", "%2E", "its name is '.'"},
      {"", "%20", "its name is empty"},
      {"BEL\x07.TXT", "BEL%07.TXT", "its name holds control bytes"},
      {"A:B?.TXT", "A%3AB%3F.TXT",
       "its name holds a character Windows refuses in names"},
      {"CON", "CON_", "its name is one Windows reserves"},
      {"nul.txt", "nul_.txt", "its name is one Windows reserves"},
      {"COM1.BAS", "COM1_.BAS", "its name is one Windows reserves"},
      {"COM0.BAS", "COM0.BAS", ""},
      {"DOT.", "DOT%2E", "its name ends in '.', which Windows drops"},
  };
  for (const Case& c : cases) {
    const std::vector<HostName> names = hostNames({entry(c.disk)});
    EXPECT_EQ(names[0].path, c.host) << c.disk;
    EXPECT_EQ(names[0].why, c.why) << c.disk;
  }
}

TEST(HostNamesTest, NamesThatMapToOneAreKeptApartWithinTheirFolder) {
  const std::vector<FileEntry> files = {
      entry("A.TXT"), entry("a.txt"), entry("A/.TXT"), entry("A%2F.TXT"),
      entry("SUB", -1, true), entry("A.TXT", 4), entry("..", 4),
      // Full-width Ａ and ａ, Greek Α and α: one letter each to Windows.
      entry("\xEF\xBC\xA1"), entry("\xEF\xBD\x81"), entry("\xCE\x91"),
      entry("\xCE\xB1")};
  const std::vector<HostName> names = hostNames(files);
  std::vector<std::string> paths;
  for (const HostName& n : names) paths.push_back(n.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "A.TXT", "a~2.txt", "A%2F.TXT", "A%2F~2.TXT", "SUB",
                       "SUB/A.TXT", "SUB/%2E%2E", "\xEF\xBC\xA1",
                       "\xEF\xBD\x81~2", "\xCE\x91", "\xCE\xB1~2"}));
  EXPECT_EQ(names[1].why, "another file's name maps to the same host name");
  EXPECT_EQ(names[3].why, "another file's name maps to the same host name");
}

// Windows and macOS compare names without case beyond ASCII too: the
// letters a Shift_JIS name can hold in both cases (full-width Latin, Greek,
// Cyrillic, Roman numerals) are kept apart as ASCII letters are.
TEST(HostNamesTest, LettersOfBothCasesBeyondAsciiAreKeptApart) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"\xEF\xBD\x81.TXT", "\xEF\xBC\xA1.TXT"},  // U+FF41, U+FF21
      {"\xEF\xBD\x9A", "\xEF\xBC\xBA"},          // U+FF5A, U+FF3A
      {"\xCE\xB1\xCF\x89", "\xCE\x91\xCE\xA9"},  // U+03B1 U+03C9
      {"\xD0\xB0\xD1\x8F", "\xD0\x90\xD0\xAF"},  // U+0430 U+044F
      {"\xD1\x91", "\xD0\x81"},                  // U+0451, U+0401
      {"\xE2\x85\xB0", "\xE2\x85\xA0"},          // U+2170, U+2160
  };
  for (const auto& [lower, upper] : pairs) {
    const std::vector<HostName> names = hostNames({entry(lower), entry(upper)});
    EXPECT_EQ(names[0].path, lower);
    EXPECT_NE(names[1].path, upper) << upper;
    EXPECT_EQ(names[1].why, "another file's name maps to the same host name");
  }
  // Letters without a case pair stay apart as they are.
  const std::vector<HostName> kana =
      hostNames({entry("\xE3\x81\x82"), entry("\xE3\x82\xA2")});
  EXPECT_EQ(kana[1].path, "\xE3\x82\xA2");
}

// A hostile directory may name one file thousands of times: each gets the
// next free number, past the names the disk itself holds, and the work
// grows with the names, not with their square.
TEST(HostNamesTest, ThousandsOfOneNameEachGetTheNextFreeNumber) {
  std::vector<FileEntry> files = {entry("A~3.TXT")};
  for (int i = 0; i < 20000; ++i) files.push_back(entry("A.TXT"));
  files.push_back(entry("A~2.TXT"));
  const std::vector<HostName> names = hostNames(files);
  EXPECT_EQ(names[1].path, "A.TXT");
  EXPECT_EQ(names[2].path, "A~2.TXT");
  EXPECT_EQ(names[3].path, "A~4.TXT");
  EXPECT_EQ(names[20000].path, "A~20001.TXT");
  EXPECT_EQ(names[20001].path, "A~2~2.TXT");
  std::set<std::string> distinct;
  for (const HostName& n : names) distinct.insert(n.path);
  EXPECT_EQ(distinct.size(), files.size());
}

TEST(HostNamesTest, DeletedEntriesAndWhatTheyHoldAreNotWritten) {
  std::vector<FileEntry> files = {entry("OLD", -1, true), entry("IN.TXT", 0)};
  files[0].deleted = true;
  const std::vector<HostName> names = hostNames(files);
  EXPECT_EQ(names[0].path, "");
  EXPECT_EQ(names[1].path, "");
}

}  // namespace
}  // namespace d88::fs
