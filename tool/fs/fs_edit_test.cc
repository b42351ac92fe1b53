// The edit of a D88 file's file system in memory, as the program, the page
// and the module call it: what each refusal is, and the guard that no
// write may reach a record's header.
#include "tool/fs/fs_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/fat_disk.h"

namespace d88 {
namespace {

using testing::fatImage;
using testing::smallDisk;

FsEdit putOne(std::string name, std::size_t size) {
  FsEdit edit;
  edit.files.push_back(
      {std::move(name), std::vector<std::uint8_t>(size, 7), {}, std::nullopt});
  return edit;
}

TEST(EditFileSystemTest, EachRefusalHasItsKindAndChangesNothing) {
  testing::Raw damaged = smallDisk();
  testing::putFat(damaged, 6, {0x03, 0xF0, 0xFF});  // TWO.BIN's chain loops
  const std::vector<std::uint8_t> disk = fatImage(smallDisk());
  FsEdit removeNone;
  removeNone.action = FsEdit::Action::kRemove;
  removeNone.names = {"NOPE.TXT"};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::int32_t image;
    FsEdit edit;
    StatusCode code;
  };
  const std::vector<Case> cases = {
      {"no image at all",
       {1, 2, 3},
       0,
       putOne("A.TXT", 1),
       StatusCode::kNotADisk},
      {"no image 1", disk, 1, putOne("A.TXT", 1), StatusCode::kNotFound},
      {"no file system",
       testing::ImageBuilder().track(0, testing::regularTrack(0)).build(), 0,
       putOne("A.TXT", 1), StatusCode::kNotADisk},
      {"damaged", fatImage(damaged), 0, putOne("A.TXT", 1),
       StatusCode::kCorrupt},
      {"a name with lower case", disk, 0, putOne("a.txt", 1),
       StatusCode::kUsage},
      {"more than the disk holds", disk, 0, putOne("A.TXT", 2000000),
       StatusCode::kTooLarge},
      {"no such file to remove", disk, 0, removeNone, StatusCode::kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FsEditResult r = editFileSystem(c.file, c.image, c.edit);
    EXPECT_EQ(r.status.code, c.code) << r.status.message;
    EXPECT_FALSE(r.status.message.empty());
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(r.problems.empty(), c.code != StatusCode::kCorrupt);
  }
  const FsFormatResult unknown = formatImage("fat12", "8inch", "");
  EXPECT_EQ(unknown.status.code, StatusCode::kUsage);
  EXPECT_TRUE(unknown.bytes.empty());
}

// The small disk's track 3 is pointed into the data of its root folder
// (track 0's sixth record, data at 0x2B0 + 5 x 1040 + 16 = 0x1710), at the
// deleted entry 3 (0x1770) that a new file takes: putting it would change
// what that track's records are, so it is refused.
TEST(EditFileSystemTest, ASectorThatHoldsARecordHeaderIsNotWritten) {
  testing::ImageBuilder b;
  b.media(0x20);
  testing::addRawTracks(b, smallDisk(), 2, 8, 3);
  b.trackOffset(3, 0x1770);
  const std::vector<std::uint8_t> file = b.build();
  const FsEditResult r = editFileSystem(file, 0, putOne("NEW.TXT", 10));
  EXPECT_EQ(r.status.code, StatusCode::kCorrupt) << r.status.message;
  EXPECT_NE(r.status.message.find("a record's header"), std::string::npos)
      << r.status.message;
  EXPECT_TRUE(r.bytes.empty());
}

// A track of more records than a usual track holds, in a slot the file
// system does not use, is compared whole before and after the write: the
// put goes through, and the track's records are what they were.
TEST(EditFileSystemTest, ATrackOfManyRecordsElsewhereIsKept) {
  testing::ImageBuilder b;
  b.media(0x20);
  testing::addRawTracks(b, smallDisk(), 2, 8, 3);
  std::vector<testing::Sector> many;
  for (int k = 0; k < 300; ++k) {
    many.push_back(testing::sector(
        60, 0, k % 256, 0,
        std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(k))));
  }
  b.track(120, many);
  const std::vector<std::uint8_t> file = b.build();
  const FsEditResult r = editFileSystem(file, 0, putOne("NEW.TXT", 10));
  ASSERT_TRUE(r.status.ok()) << r.status.message;
  ASSERT_EQ(r.bytes.size(), file.size());
  // The many-record track was added last: its 300 records of 24 bytes end
  // the file, and none of them changed.
  const std::size_t tail = 300 * 24;
  EXPECT_TRUE(std::equal(file.end() - tail, file.end(), r.bytes.end() - tail));
}

}  // namespace
}  // namespace d88

namespace d88 {
namespace {

// Every system d88fs formats takes a file whose size is no whole number
// of sectors, gives it back, and lets it go again; CP/M's empty directory
// is told only by the caller.
TEST(EditFileSystemTest, EachFormattedSystemTakesAFileOfAnyLengthAndGivesItUp) {
  const std::vector<std::pair<const char*, const char*>> disks = {
      {"fat12", "2hd"}, {"fat12", "2dd"}, {"fat12", "2hc"}, {"fat12", "1.44m"},
      {"n88", "2d"},    {"hu", "2d"},     {"hu", "2hd"},    {"cpm", "2d"}};
  for (const auto& [kind, media] : disks) {
    SCOPED_TRACE(std::string(kind) + " " + media);
    const FsFormatResult blank = formatImage(kind, media, "");
    ASSERT_TRUE(blank.status.ok()) << blank.status.message;
    FsEdit put = putOne("X.BIN", 1000);
    put.kind = kind;
    const FsEditResult written = editFileSystem(blank.bytes, 0, put);
    ASSERT_TRUE(written.status.ok()) << written.status.message;
    FsEdit remove;
    remove.action = FsEdit::Action::kRemove;
    remove.names = {"X.BIN"};
    remove.kind = kind;
    const FsEditResult removed = editFileSystem(written.bytes, 0, remove);
    ASSERT_TRUE(removed.status.ok()) << removed.status.message;
    EXPECT_EQ(removed.bytes.size(), blank.bytes.size());
  }
  // Without the caller's word an empty CP/M disk is a blank one, and a
  // word that the disk belies is refused.
  const FsFormatResult cpm = formatImage("cpm", "2d", "");
  ASSERT_TRUE(cpm.status.ok());
  EXPECT_EQ(editFileSystem(cpm.bytes, 0, putOne("X.BIN", 1)).status.code,
            StatusCode::kNotADisk);
  FsEdit wrong = putOne("X.BIN", 1);
  wrong.kind = "hu";
  EXPECT_EQ(
      editFileSystem(formatImage("n88", "2d", "").bytes, 0, wrong).status.code,
      StatusCode::kUsage);
}

}  // namespace
}  // namespace d88

namespace d88 {
namespace {

// The bytes of `file` with the first run of `from` changed to `to`.
std::vector<std::uint8_t> replaced(std::vector<std::uint8_t> file,
                                   std::string_view from, std::string_view to) {
  const auto at =
      std::search(file.begin(), file.end(), from.begin(), from.end());
  EXPECT_NE(at, file.end()) << from;
  if (at != file.end()) std::copy(to.begin(), to.end(), at);
  return file;
}

// Two live entries of one name: two users' files on CP/M, or a folder
// that holds the name twice. A put or rm of that name cannot say which is
// meant: it is refused as such, and every other name is written as ever.
TEST(EditFileSystemTest, ANameTwoEntriesShareIsRefusedForPutAndRm) {
  testing::Raw twice = smallDisk();
  testing::putText(twice, testing::kRoot + 32, "HELLO   TXT");
  FsEdit both;
  both.kind = "cpm";
  both.files = {{"A.TXT", {'o', 'n', 'e'}, {}, std::nullopt},
                {"B.TXT", {'t', 'w', 'o'}, {}, std::nullopt}};
  const FsEditResult cpm =
      editFileSystem(formatImage("cpm", "2d", "").bytes, 0, both);
  ASSERT_TRUE(cpm.status.ok()) << cpm.status.message;
  // B.TXT becomes A.TXT of user 1 (the user byte stands before the name).
  const std::vector<std::uint8_t> users =
      replaced(cpm.bytes, std::string("\0B       TXT", 12),
               "\x01"
               "A");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::string name;
  } cases[] = {
      {"FAT12, two entries of the root folder", fatImage(twice), "HELLO.TXT"},
      {"CP/M, users 0 and 1", users, "A.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FsEdit put = putOne(c.name, 10);
    FsEdit remove;
    remove.action = FsEdit::Action::kRemove;
    remove.names = {c.name};
    for (const FsEdit& edit : {put, remove}) {
      const FsEditResult r = editFileSystem(c.file, 0, edit);
      EXPECT_EQ(r.status.code, StatusCode::kUsage) << r.status.message;
      EXPECT_EQ(r.status.message, "2 files on the disk are named " + c.name +
                                      ", and d88fs cannot tell which is meant");
      EXPECT_TRUE(r.bytes.empty());
    }
    EXPECT_TRUE(editFileSystem(c.file, 0, putOne("NEW.BIN", 10)).status.ok());
  }
}

}  // namespace
}  // namespace d88

namespace d88 {
namespace {

// A name given twice to rm or mkdir is one file removed or one folder
// made, as a file put twice is the last one put.
TEST(EditFileSystemTest, ANameGivenTwiceIsRemovedOrMadeOnce) {
  FsEdit cpmFile = putOne("A.TXT", 10);
  cpmFile.kind = "cpm";
  const FsEditResult cpm =
      editFileSystem(formatImage("cpm", "2d", "").bytes, 0, cpmFile);
  ASSERT_TRUE(cpm.status.ok()) << cpm.status.message;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    FsEdit::Action action;
    std::string name;
  } cases[] = {
      {"FAT12 rm", fatImage(smallDisk()), FsEdit::Action::kRemove, "HELLO.TXT"},
      {"FAT12 mkdir", fatImage(smallDisk()), FsEdit::Action::kMakeFolders,
       "NEW"},
      {"CP/M rm", cpm.bytes, FsEdit::Action::kRemove, "A.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FsEdit once;
    once.action = c.action;
    once.kind = c.what[0] == 'C' ? "cpm" : "";
    once.names = {c.name};
    FsEdit twice = once;
    twice.names = {c.name, c.name};
    const FsEditResult a = editFileSystem(c.file, 0, once);
    const FsEditResult b = editFileSystem(c.file, 0, twice);
    ASSERT_TRUE(a.status.ok()) << a.status.message;
    EXPECT_TRUE(b.status.ok()) << b.status.message;
    EXPECT_EQ(b.bytes, a.bytes);
  }
}

}  // namespace
}  // namespace d88
