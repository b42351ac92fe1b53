// d88fs run as a user runs it: disks made by mtools, an independent FAT
// implementation, listed and copied out as mtools lists and copies them;
// names from the disk that must not write outside the folder; exit
// statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/fat_disk.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace d88::testing {
namespace {

namespace fsys = std::filesystem;

// The program on PATH, or empty.
std::string onPath(const std::string& name) {
  // getenv() gives null where PATH is unset, and a std::string must not be built from null; hence
  // the test for nullptr where the list is put together.
  const char* path = std::getenv("PATH");
  // fsck.fat lies in /usr/sbin, which a user's PATH may leave out.
  std::string dirs =
      std::string(path == nullptr ? "" : path) + ":/usr/sbin:/sbin";
  // Walks the ':'-separated entries: `at` is the start of one, `end` its colon or the end of the
  // string. For "/bin:/sbin", `at` is 0, then 5, then 11, which is past the size of 10 and ends
  // the loop.
  for (std::size_t at = 0; at <= dirs.size();) {
    // The last entry has no colon after it, so find() returns npos. Without std::min, `end + 1`
    // would wrap round to 0 and the loop would start again for ever.
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fsys::path candidate = fsys::path(dirs.substr(at, end - at)) / name;
    // An empty entry, such as the one before the first ':' when PATH is unset, would turn the
    // candidate into a bare name looked up in the current folder; it is passed over.
    if (!dirs.substr(at, end - at).empty() && fsys::exists(candidate)) {
      return candidate.string();
    }
    at = end + 1;
  }
  return {};
}

// Runs the program under test with `dir` as its working folder, so the tests pass bare names such
// as "disk.d88" and can expect those same names in the messages.
ProgramResult d88fs(const std::vector<std::string>& args, const fsys::path& dir,
                    RunOptions options = {}) {
  std::vector<std::string> argv = {d88fsPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, dir, options);
}

// A checker of this machine's own (mtools, dosfstools), never through the
// launcher.
ProgramResult tool(const std::vector<std::string>& argv,
                   const fsys::path& dir) {
  RunOptions options;
  options.useLauncher = false;
  // MTOOLS_NO_VFAT keeps long-name entries off the disk, so each file has one 8.3 entry to
  // compare. MTOOLS_SKIP_CHECK turns off mtools' own plausibility checks of the boot sector.
  options.environment = {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=1"};
  std::vector<std::string> found = argv;
  // onPath() returns an empty string for a program that is not there, which is why the tests ask
  // it about mformat and skip before they come here.
  found[0] = onPath(argv[0]);
  return runProgram(found, dir, options);
}

// Every regular file under `root`, by its path relative to it ('/'), with
// its bytes; folders as "NAME/" with no bytes.
std::map<std::string, std::vector<std::uint8_t>> tree(const fsys::path& root) {
  // A sorted map makes two trees comparable with ==, whatever order the folder iterator returns
  // entries in.
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : fsys::recursive_directory_iterator(root)) {
    const std::string rel = fsys::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      // The trailing '/' makes an empty folder show up in the comparison and keeps it distinct
      // from an empty file of the same name.
      files[rel + "/"] = {};
    } else {
      files[rel] = *readFile(e.path());
    }
  }
  return files;
}

// Repeatable pseudo-random bytes: the same size and seed give the same content, so a test can work
// out the expected bytes again instead of keeping them. Different contents also show up sectors
// that are swapped or read twice.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  // The multiplier is odd, so in 32-bit arithmetic different seeds start from different states.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat soon: the lowest
    // byte comes round again after 256 steps at most.
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// For each geometry, mtools fills a raw disk and the same bytes are wrapped as a D88 file. mtools
// then reads the raw disk and d88fs the D88, and names, free space and copied files have to agree.
TEST(D88fsTest, ListsAndCopiesOutWhatMtoolsWrote) {
  if (onPath("mformat").empty() || onPath("mcopy").empty()) {
    GTEST_SKIP() << "skipped: mtools is not installed (Debian: apt-get "
                    "install mtools), so no disk made by it is read";
  }
  // The numeric fields describe the raw disk to addRawTracks() and must match what the mformat
  // options produce. A size code of 3 means 1024-byte sectors, 2 means 512.
  struct Geometry {
    const char* what;
    std::vector<std::string> format;  // mformat's options
    int heads, trackSectors, sizeCode;
    std::uint8_t media;
  };
  // `what` is also the tail of the file system name that d88fs reports, so it has to match the
  // program's text exactly. The first row works out as 77 cylinders x 2 heads x 8 sectors x 1024
  // bytes = 1261568 bytes, or 1232 KiB.
  const std::vector<Geometry> geometries = {
      {"2HD 1232 KiB",
       {"-t", "77", "-h", "2", "-n", "8", "-S", "3", "-M", "1024"},
       2,
       8,
       3,
       0x20},
      {"2HC 1.2 MB", {"-f", "1200"}, 2, 15, 2, 0x20},
      {"2DD 640 KB", {"-t", "80", "-h", "2", "-n", "8"}, 2, 8, 2, 0x10},
      {"2DD 720 KB", {"-f", "720"}, 2, 9, 2, 0x10},
      {"1.44 MB", {"-f", "1440"}, 2, 18, 2, 0x20},
  };
  for (const Geometry& g : geometries) {
    SCOPED_TRACE(g.what);
    // A folder of its own for each geometry, so that no file of an earlier round can satisfy a
    // later one.
    TempDir dir;
    const std::string raw = (dir / "disk.raw").string();
    // -C makes mformat create the image file, and "::" is the drive name mtools gives to the image
    // named by -i.
    std::vector<std::string> format = {"mformat", "-i", raw, "-C"};
    format.insert(format.end(), g.format.begin(), g.format.end());
    format.push_back("::");
    ASSERT_EQ(tool(format, dir.path()).exitStatus, 0);
    fsys::create_directory(dir / "in");
    // Counts up by one per file, so the content of each differs. F300000.BIN is the sixth and gets
    // seed 6, which the check after the copy relies on.
    unsigned seed = 0;
    // Sizes at the edges of the allocation: 0 needs no cluster, 1023 to 1025 lie around a
    // 1024-byte boundary, and 300000 needs a long chain whose last cluster is only partly filled.
    for (const std::size_t size :
         std::initializer_list<std::size_t>{0, 1, 1023, 1024, 1025, 300000}) {
      writeFile(dir / "in" / ("F" + std::to_string(size) + ".BIN"),
                pattern(size, ++seed));
    }
    writeFile(dir / "in" / "GONE.TXT", pattern(2000, ++seed));
    // Written beside "in", not inside it, because it goes to the disk's subfolder by a command of
    // its own.
    writeFile(dir / "INNER.TXT", pattern(5000, ++seed));
    ASSERT_EQ(tool({"mcopy", "-i", raw, "-s", "in/F0.BIN", "in/F1.BIN",
                    "in/F1023.BIN", "in/F1024.BIN", "in/F1025.BIN",
                    "in/F300000.BIN", "in/GONE.TXT", "::"},
                   dir.path())
                  .exitStatus,
              0);
    ASSERT_EQ(tool({"mmd", "-i", raw, "::SUB"}, dir.path()).exitStatus, 0);
    ASSERT_EQ(
        tool({"mcopy", "-i", raw, "INNER.TXT", "::SUB/INNER.TXT"}, dir.path())
            .exitStatus,
        0);
    // Deleted last: an entry freed earlier could be taken over by SUB, and then there would be no
    // deleted file left to list.
    ASSERT_EQ(tool({"mdel", "-i", raw, "::GONE.TXT"}, dir.path()).exitStatus,
              0);
    // From here d88fs sees the same bytes as mtools, only cut into sectors and tracks with D88
    // headers.
    ImageBuilder b;
    b.media(g.media);
    const std::vector<std::uint8_t> rawBytes = *readFile(raw);
    writeFile(
        dir / "disk.d88",
        addRawTracks(b, rawBytes, g.heads, g.trackSectors, g.sizeCode).build());

    // The names mdir lists, each folder ending in '/'.
    const ProgramResult mdir =
        tool({"mdir", "-i", raw, "-/", "-b", "::"}, dir.path());
    ASSERT_EQ(mdir.exitStatus, 0) << mdir.err;
    std::set<std::string> mtoolsNames;
    std::size_t at = 0;
    // Takes the output apart line by line. A last line without a newline gives npos as `end`;
    // substr() then stops at the end of the text, and `at` is set to the size to leave the loop.
    while (at < mdir.out.size()) {
      const std::size_t end = mdir.out.find('\n', at);
      std::string line = mdir.out.substr(at, end - at);
      at = end == std::string::npos ? mdir.out.size() : end + 1;
      // Keeps only path lines and drops the three characters "::/", so "::/SUB/INNER.TXT" becomes
      // "SUB/INNER.TXT", the form in which d88fs names files.
      if (line.starts_with("::/")) mtoolsNames.insert(line.substr(3));
    }
    const ProgramResult ls =
        d88fs({"ls", "--json", "--all", "disk.d88"}, dir.path());
    ASSERT_EQ(ls.exitStatus, 0) << ls.err;
    const nlohmann::json listing = nlohmann::json::parse(ls.out);
    EXPECT_EQ(listing["fileSystem"]["kind"], "fat12");
    EXPECT_EQ(listing["fileSystem"]["name"],
              std::string("MS-DOS FAT12 ") + g.what);
    // A set, since the two programs need not list in the same order. Deleted files are kept apart
    // because mdir does not show them.
    std::set<std::string> names;
    std::vector<std::string> deleted;
    for (const auto& f : listing["files"]) {
      const std::string name = f["name"];
      if (f["deleted"]) {
        deleted.push_back(name);
      } else {
        // Folders get the '/' that mdir's names carry; the JSON name has none.
        names.insert(name + (f["directory"] ? "/" : ""));
      }
      EXPECT_TRUE(f["problems"].empty()) << name;
    }
    EXPECT_EQ(names, mtoolsNames);
    // Deletion on FAT overwrites the first byte of the name, so the 'G' of GONE.TXT is lost and
    // '?' stands in its place.
    EXPECT_EQ(deleted, std::vector<std::string>{"?ONE.TXT"});

    // mdir's free bytes, its digits grouped by spaces.
    const ProgramResult free = tool({"mdir", "-i", raw, "::"}, dir.path());
    const std::size_t freeAt = free.out.find(" bytes free");
    ASSERT_NE(freeAt, std::string::npos);
    std::string digits;
    // Starts after the last newline before " bytes free"; if there is none, npos + 1 wraps to 0,
    // the start of the text. Only digits are kept, so "730 112 bytes free" gives 730112.
    for (std::size_t i = free.out.rfind('\n', freeAt) + 1; i < freeAt; ++i) {
      if (free.out[i] >= '0' && free.out[i] <= '9') digits += free.out[i];
    }
    EXPECT_EQ(listing["fileSystem"]["freeBytes"], std::stoll(digits));

    // get writes what mcopy copies out, byte for byte.
    fsys::create_directory(dir / "ours");
    fsys::create_directory(dir / "theirs");
    const ProgramResult get =
        d88fs({"get", "-C", "ours", "disk.d88"}, dir.path());
    EXPECT_EQ(get.exitStatus, 0) << get.err;
    // A disk without faults must bring no warning either, not just a zero status.
    EXPECT_EQ(get.err, "");
    // -s copies folders with their contents, and -n overwrites without asking, so that mcopy does
    // not wait for an answer.
    ASSERT_EQ(
        tool({"mcopy", "-i", raw, "-s", "-n", "::*", "theirs/"}, dir.path())
            .exitStatus,
        0);
    // Compares paths, folders and bytes at once; a deleted file written by mistake would show up
    // as an extra entry.
    EXPECT_EQ(tree(dir / "ours"), tree(dir / "theirs"));
    // Checks against the source bytes too, so that an error shared by the raw image and both
    // copies would still be noticed.
    EXPECT_EQ(tree(dir / "ours")["F300000.BIN"], pattern(300000, 6));

    // The counterpart to the damaged disk further down: a disk that mtools wrote, with a subfolder
    // and a deletion, must raise no false problem.
    const ProgramResult check = d88fs({"check", "disk.d88"}, dir.path());
    EXPECT_EQ(check.exitStatus, 0) << check.out;
  }
}

// Guards the upper end of the cluster range. Clusters are numbered from 2, so 713 of them end at
// number 714, and a reader that stops at 713 would cut off the file or miscount the free space.
TEST(D88fsTest, AFullDiskIsReadToItsLastCluster) {
  if (onPath("mformat").empty() || onPath("mcopy").empty()) {
    GTEST_SKIP() << "skipped: mtools is not installed (Debian: apt-get "
                    "install mtools), so no disk made by it is read";
  }
  TempDir dir;
  const std::string raw = (dir / "disk.raw").string();
  ASSERT_EQ(tool({"mformat", "-i", raw, "-C", "-f", "720", "::"}, dir.path())
                .exitStatus,
            0);
  // 720 KB: 713 clusters of 1024 bytes, all of them one file's.
  writeFile(dir / "ALL.BIN", pattern(713 * 1024, 9));
  // mcopy fails if the file does not fit, so its success shows that there are at least 713
  // clusters; the zero free bytes below show that there are no more.
  ASSERT_EQ(tool({"mcopy", "-i", raw, "ALL.BIN", "::"}, dir.path()).exitStatus,
            0);
  ImageBuilder b;
  b.media(0x10);
  writeFile(dir / "disk.d88", addRawTracks(b, *readFile(raw), 2, 9, 2).build());
  const ProgramResult ls = d88fs({"ls", "--json", "disk.d88"}, dir.path());
  const nlohmann::json listing = nlohmann::json::parse(ls.out);
  EXPECT_EQ(listing["fileSystem"]["freeBytes"], 0);
  // Each 1024-byte cluster is two 512-byte sectors, so the file's list must have 1426 entries.
  EXPECT_EQ(listing["files"][0]["sectors"].size(), 713u * 2);
  fsys::create_directory(dir / "out");
  EXPECT_EQ(d88fs({"get", "-C", "out", "disk.d88"}, dir.path()).exitStatus, 0);
  EXPECT_EQ(*readFile(dir / "out" / "ALL.BIN"), pattern(713 * 1024, 9));
  EXPECT_EQ(d88fs({"check", "disk.d88"}, dir.path()).exitStatus, 0);
}

// Makes two files share one cluster chain and first lets fsck.fat confirm that this is damage,
// then expects d88fs to name both effects: the shared chain and the clusters left without an
// owner.
TEST(D88fsTest, CheckFindsWhatFsckFindsOnADamagedDisk) {
  if (onPath("mformat").empty() || onPath("fsck.fat").empty()) {
    GTEST_SKIP() << "skipped: mtools or dosfstools is not installed (Debian: "
                    "apt-get install mtools dosfstools)";
  }
  TempDir dir;
  const std::string raw = (dir / "disk.raw").string();
  ASSERT_EQ(tool({"mformat", "-i", raw, "-C", "-f", "1440", "::"}, dir.path())
                .exitStatus,
            0);
  // 3000 bytes take six clusters of 512 bytes, so B.BIN has a chain of its own to lose.
  writeFile(dir / "A.BIN", pattern(3000, 1));
  writeFile(dir / "B.BIN", pattern(3000, 2));
  ASSERT_EQ(
      tool({"mcopy", "-i", raw, "A.BIN", "B.BIN", "::"}, dir.path()).exitStatus,
      0);
  std::vector<std::uint8_t> bytes = *readFile(raw);
  // 1.44 MB: root folder at sector 19; B.BIN's first cluster (entry 1,
  // 0x1A) made A.BIN's.
  const std::size_t b = 19 * 512 + 32;
  // The first cluster is a 16-bit little-endian field, so both bytes are copied. The root starts
  // at byte 19 x 512 = 9728 and an entry has 32 bytes, which puts B.BIN's field at bytes 9786 and
  // 9787.
  bytes[b + 0x1A] = bytes[19 * 512 + 0x1A];
  bytes[b + 0x1B] = bytes[19 * 512 + 0x1B];
  writeFile(raw, bytes);
  // -n lets fsck.fat report without repairing; a nonzero status means it found errors in the same
  // bytes that d88fs gets.
  EXPECT_NE(tool({"fsck.fat", "-n", raw}, dir.path()).exitStatus, 0);
  ImageBuilder image;
  image.media(0x20);
  writeFile(dir / "disk.d88", addRawTracks(image, bytes, 2, 18, 2).build());
  const ProgramResult check = d88fs({"check", "disk.d88"}, dir.path());
  EXPECT_EQ(check.exitStatus, 1);
  // B.BIN now starts where A.BIN does, at cluster 2, the first one that holds data.
  EXPECT_NE(check.out.find("B.BIN: its chain runs into A.BIN's at cluster 2"),
            std::string::npos)
      << check.out;
  // The six clusters B.BIN had are still chained in the FAT, but no folder entry leads to them.
  EXPECT_NE(check.out.find("marked used but no file holds them"),
            std::string::npos)
      << check.out;
}

// Pins the exact text of the output on a disk that needs no outside tools, so this test also runs
// where mtools is missing.
TEST(D88fsTest, ListsChecksAndGetsTheDiskLaidOutByteByByte) {
  TempDir dir;
  writeFile(dir / "disk.d88", fatImage(smallDisk()));
  const ProgramResult ls = d88fs({"ls", "--all", "disk.d88"}, dir.path());
  EXPECT_EQ(ls.exitStatus, 0);
  EXPECT_EQ(ls.err, "");
  // The total of 1508 is 5 + 1500 + 3: the deleted file's 4 bytes and the folder are left out. The
  // 1245184 free bytes are 1216 clusters of 1024 bytes.
  EXPECT_EQ(ls.out,
            "disk.d88, image 0: MS-DOS FAT12 2HD 1232 KiB, recognised by its "
            "BPB\n"
            "         5 bytes   file      archive          HELLO.TXT\n"
            "      1500 bytes   file      read-only,archive TWO.BIN\n"
            "      1024 sectors directory -                SUB/\n"
            "         3 bytes   file      archive          SUB/INNER.TXT\n"
            "         4 bytes   file      deleted,archive  ?ONE.TXT  (4 bytes "
            "can still be read)\n"
            "3 files, 1 folder, 1508 bytes in files; 1245184 bytes free\n");
  const ProgramResult check = d88fs({"check", "disk.d88"}, dir.path());
  EXPECT_EQ(check.exitStatus, 0);
  EXPECT_EQ(check.out,
            "disk.d88, image 0: MS-DOS FAT12 2HD 1232 KiB, recognised by its "
            "BPB\nno problems found\n");
  // Naming a folder brings its contents along. The lines come in the order of the disk, not of the
  // arguments: TWO.BIN is written first although SUB was named first.
  const ProgramResult get =
      d88fs({"get", "disk.d88", "SUB", "TWO.BIN"}, dir.path());
  EXPECT_EQ(get.exitStatus, 0) << get.err;
  EXPECT_EQ(get.out, "writing TWO.BIN\nmaking SUB\nwriting SUB/INNER.TXT\n");
  EXPECT_EQ(*readFile(dir / "SUB" / "INNER.TXT"),
            (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_FALSE(fsys::exists(dir / "HELLO.TXT"));
}

// What is wrong with the file system as a whole may hide files: a get of
// every file says it, so that files lost with a folder's sector are not
// lost unsaid.
TEST(D88fsTest, GetSaysWhatIsWrongWithTheFileSystem) {
  Raw raw = smallDisk();
  // The root folder's first sector full (deleted entries after the four),
  // and LOST.TXT in its second (track 0, R7), which the image lacks.
  for (std::size_t e = 4; e < 32; ++e) {
    // A first byte of 0xE5 marks an entry as deleted, while a zero byte ends the folder. With
    // zeros left here, a reader would stop inside the first sector and have no reason to miss the
    // second.
    putEntry(raw, kRoot + e * 32, "\xE5OLD    TXT", 0x20, 0, 0);
  }
  putEntry(raw, kRoot + 1024, "LOST    TXT", 0x20, 0, 0);
  ImageBuilder b;
  b.media(0x20);
  // Lays down all tracks from the raw disk; track 0 is then given again below without its sector
  // 7, so that step has to come after this one.
  addRawTracks(b, raw, 2, 8, 3);
  std::vector<Sector> track0;
  for (int r = 1; r <= 8; ++r) {
    if (r == 7) continue;
    // Sector numbers start at 1, hence r - 1: R8 begins at byte 7168. The signed type is what
    // iterator arithmetic takes.
    const auto from = static_cast<std::ptrdiff_t>((r - 1) * 1024);
    track0.push_back(
        sector(0, 0, r, 3, {raw.begin() + from, raw.begin() + from + 1024}));
  }
  b.track(0, track0);
  TempDir dir;
  writeFile(dir / "disk.d88", b.build());
  const ProgramResult get = d88fs({"get", "disk.d88"}, dir.path());
  // The missing sector is a warning and not a failure: every file that could still be found was
  // written.
  EXPECT_EQ(get.exitStatus, 0) << get.err;
  EXPECT_EQ(get.err,
            "d88fs: warning: the root folder: sector C0 H0 R7 is missing\n");
  EXPECT_TRUE(fsys::exists(dir / "SUB" / "INNER.TXT"));
  // Files named are what was asked for: the rest of the disk is not told.
  const ProgramResult named = d88fs({"get", "disk.d88", "TWO.BIN"}, dir.path());
  EXPECT_EQ(named.err, "");
}

TEST(D88fsTest, ExitStatusesAndTheirLines) {
  TempDir dir;
  Raw damaged = smallDisk();
  // Three bytes hold two 12-bit FAT entries, so byte 6 starts entry 4. 03 F0 FF reads as entry 4 =
  // 003 and entry 5 = FFF; cluster 4 thus points back to 3.
  putFat(damaged, 6, {0x03, 0xF0, 0xFF});  // TWO.BIN's chain loops
  writeFile(dir / "disk.d88", fatImage(smallDisk()));
  writeFile(dir / "damaged.d88", fatImage(damaged));
  ImageBuilder blank;
  // A track filled with 0xE5, the filler byte of a freshly formatted disk, which d88fs is to
  // report as blank.
  std::vector<Sector> e5;
  for (int r = 1; r <= 16; ++r) {
    e5.push_back(sector(0, 0, r, 1, std::vector<std::uint8_t>(256, 0xE5)));
  }
  writeFile(dir / "blank.d88", blank.track(0, e5).build());
  writeFile(dir / "own.d88", ImageBuilder::regularDisk(2).build());
  writeFile(dir / "empty.d88", {});
  writeFile(dir / "trackless.d88", ImageBuilder().build());
  // One run of the program: its arguments, the status, and the error text. An empty `err` means
  // that no error is expected.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 2 is for the command line and 1 for the disk or the files. So --image 64 is a usage
  // error, being outside 0 to 63, while --image 1 is a valid number that this file lacks and gives
  // 1. `ls` on the damaged disk gives 0 where `check` gives 1: listing succeeds in spite of the
  // damage.
  const std::vector<Case> cases = {
      {{},
       2,
       "d88fs: no verb given: ls, get, check, put, rm, mkdir or format (see "
       "d88fs --help)\n"},
      {{"list", "disk.d88"},
       2,
       "d88fs: unknown verb 'list': ls, get, check, put, rm, mkdir or format "
       "(see d88fs --help)\n"},
      {{"ls"}, 2, "d88fs: no IMAGE given (see d88fs --help)\n"},
      {{"ls", "--trim", "disk.d88"},
       2,
       "d88fs: --trim does not go with ls (see d88fs --help)\n"},
      {{"check", "--all", "disk.d88"},
       2,
       "d88fs: --all does not go with check (see d88fs --help)\n"},
      {{"ls", "--image", "64", "disk.d88"},
       2,
       "d88fs: --image takes an image number from 0 to 63 (see d88fs "
       "--help)\n"},
      {{"get", "-C"}, 2, "d88fs: -C names a folder (see d88fs --help)\n"},
      {{"ls", "--bogus", "disk.d88"},
       2,
       "d88fs: unknown option '--bogus' (see d88fs --help)\n"},
      {{"ls", "disk.d88", "more"},
       2,
       "d88fs: ls takes one IMAGE (see d88fs --help)\n"},
      {{"ls", "missing.d88"},
       1,
       "d88fs: cannot open missing.d88: No such file or directory\n"},
      {{"ls", "--image", "1", "disk.d88"},
       1,
       "d88fs: disk.d88 has no image 1 (it has 1)\n"},
      {{"ls", "blank.d88"},
       1,
       "d88fs: blank.d88: no file system that d88fs reads: its first sector "
       "is blank\n"},
      {{"ls", "own.d88"},
       1,
       "d88fs: own.d88: no file system that d88fs reads: the disk boots its "
       "own format\n"},
      {{"check", "disk.d88"}, 0, ""},
      {{"check", "damaged.d88"}, 1, ""},
      {{"ls", "damaged.d88"}, 0, ""},
      {{"check", "--json", "damaged.d88"}, 1, ""},
      {{"get", "-C", "nowhere", "disk.d88", "HELLO.TXT"},
       1,
       "d88fs: cannot write nowhere/HELLO.TXT: No such file or directory\n"},
      {{"get", "disk.d88", "NOPE.TXT"},
       1,
       "d88fs: disk.d88 holds no file NOPE.TXT\n"},
      {{"--version"}, 0, ""},
  };
  for (const Case& c : cases) {
    // Joins the arguments only to show in a failure message which row went wrong.
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    const ProgramResult r = d88fs(c.args, dir.path());
    EXPECT_EQ(r.exitStatus, c.status) << "d88fs" << line << "\n" << r.err;
    SCOPED_TRACE("d88fs" + line);
    expectErrors(r.err, c.err);
  }
  const ProgramResult version = d88fs({"--version"}, dir.path());
  EXPECT_EQ(version.out, std::string("d88fs ") + D88CUT_VERSION + "\n");
  const ProgramResult help = d88fs({"--help"}, dir.path());
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: d88fs ls "));
  // The loop above looked only at the status and the error text; the findings themselves go to
  // standard output and are read here.
  const ProgramResult json =
      d88fs({"check", "--json", "damaged.d88"}, dir.path());
  const nlohmann::json found = nlohmann::json::parse(json.out);
  EXPECT_EQ(found["clean"], false);
  EXPECT_EQ(found["found"][0]["file"], "TWO.BIN");
  EXPECT_EQ(found["found"][0]["problem"], "its chain loops back to cluster 3");
  // `ls` does not explain the damage; it marks the file's row, ends with a hint, and leaves the
  // details to `check`.
  const ProgramResult ls = d88fs({"ls", "damaged.d88"}, dir.path());
  EXPECT_NE(ls.out.find(" TWO.BIN  (damaged: see d88fs check)\n"),
            std::string::npos)
      << ls.out;
  EXPECT_TRUE(ls.out.ends_with("the disk has problems: see d88fs check\n"));
}

// A disk whose names are hostile: each is written under a plain name of its
// own inside the folder, and said; nothing lands anywhere else.
TEST(D88fsTest, NamesFromTheDiskNeverWriteOutsideTheFolderOrOverEachOther) {
  Raw raw = smallDisk();
  // Root: nine files and a folder "..", each of one cluster of its own
  // (clusters 8 ... 17, each the end of its chain).
  const std::vector<std::string> names = {
      "A/B     TXT", "..         ",  "\x83\x51\x81\x5B\x83\x80  BAS",
      "con     TXT", "CON     TXT",  "a       TXT",
      "A       TXT", "..\\X    TXT", "disk    d88"};
  // The first four entries of smallDisk()'s root are in use, and 4 x 32 = 128 is where the next
  // one goes. Each file holds its index and "!", so the content tells which entry ended up under
  // which host name.
  for (std::size_t i = 0; i < names.size(); ++i) {
    putEntry(raw, kRoot + 128 + i * 32, names[i], 0x20,
             static_cast<std::uint32_t>(8 + i), 2);
    putText(raw, cluster(8 + i),
            std::string(1, static_cast<char>('0' + i)) + "!");
  }
  // The folder has the same name as the second file. Its attribute is 0x10, its size 0, and
  // cluster 17 holds its own entries, here just EVIL.TXT.
  putEntry(raw, kRoot + 128 + names.size() * 32, "..         ", 0x10, 17, 0);
  putEntry(raw, cluster(17), "EVIL    TXT", 0x20, 18, 2);
  putText(raw, cluster(18), "E!");
  // FAT entries 8 ... 18: each FFF.
  for (std::size_t n = 8; n <= 18; n += 2) {
    // Three bytes cover an even entry and the odd one after it, so the loop goes in twos: n = 8
    // writes at byte 12, n = 18 at byte 27. The last step sets entry 19 as well.
    putFat(raw, n * 3 / 2, {0xFF, 0xFF, 0xFF});
  }
  TempDir top;
  // The work folder lies one level below the temporary folder, so that a file escaping by ".."
  // would land in a place the test can list, whether it climbs one level or two.
  fsys::create_directory(top / "work");
  const fsys::path dir = top / "work";
  writeFile(dir / "disk.d88", fatImage(raw));
  fsys::create_directory(dir / "out");
  RunOptions utf8;
  // With a UTF-8 locale the names are printed as they are, so the messages can be compared with
  // plain UTF-8 text.
  utf8.environment = {"LC_ALL=C.UTF-8"};
  const ProgramResult get = d88fs({"get", "-C", "out", "disk.d88"}, dir, utf8);
  EXPECT_EQ(get.exitStatus, 0) << get.err;
  const std::string out = get.out;
  // Unwanted characters become '%' and their hex code: '/' is 2F, '.' is 2E and '\' is 5C.
  EXPECT_NE(out.find("writing A/B.TXT as A%2FB.TXT (its name holds '/')\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("writing .. as %2E%2E (its name is '..')\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("writing \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.BAS\n"),
            std::string::npos)
      << out;
  // con.TXT came first and took con_.TXT. CON.TXT would become CON_.TXT, which differs only in
  // case and would be the same file on a host that ignores case, so it gets "~2".
  EXPECT_NE(out.find("writing CON.TXT as CON_~2.TXT (its name is one Windows "
                     "reserves; another file's name maps to the same host "
                     "name)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("making .. as %2E%2E~2 (its name is '..'; another "
                     "file's name maps to the same host name)\n"),
            std::string::npos)
      << out;
  // "disk.d88" is an ordinary name here, because the image lies in the folder above. a.TXT and
  // A.TXT show the "~2" rule for names that differ only in case.
  std::map<std::string, std::vector<std::uint8_t>> expected = {
      {"HELLO.TXT", {'H', 'E', 'L', 'L', 'O'}},
      {"A%2FB.TXT", {'0', '!'}},
      {"%2E%2E", {'1', '!'}},
      {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.BAS", {'2', '!'}},
      {"con_.TXT", {'3', '!'}},
      {"CON_~2.TXT", {'4', '!'}},
      {"a.TXT", {'5', '!'}},
      {"A~2.TXT", {'6', '!'}},
      {"..%5CX.TXT", {'7', '!'}},
      {"disk.d88", {'8', '!'}},
      {"%2E%2E~2/", {}},
      {"%2E%2E~2/EVIL.TXT", {'E', '!'}},
  };
  auto written = tree(dir / "out");
  // Takes out smallDisk()'s files that other tests compare; with the rest, equality also fails on
  // any extra file.
  written.erase("TWO.BIN");
  written.erase("SUB/");
  written.erase("SUB/INNER.TXT");
  EXPECT_EQ(written, expected);
  // Nothing beside the folder or above it.
  EXPECT_EQ(top.entries(), std::vector<std::string>{"work"});
  std::vector<std::string> beside;
  for (const auto& e : fsys::directory_iterator(dir)) {
    beside.push_back(e.path().filename().string());
  }
  // A folder iterator gives entries in no fixed order.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"disk.d88", "out"}));

  if (!testingWindowsBuild()) {
    // A terminal that does not take UTF-8 is shown the name's bytes.
    RunOptions plain;
    plain.environment = {"LC_ALL=C"};
    const ProgramResult ls = d88fs({"ls", "disk.d88"}, dir, plain);
    EXPECT_NE(
        ls.out.find(" \\xe3\\x82\\xb2\\xe3\\x83\\xbc\\xe3\\x83\\xa0.BAS\n"),
        std::string::npos)
        << ls.out;
  }

  // Into the image's own folder, the file named as the image is refused.
  const std::vector<std::uint8_t> before = *readFile(dir / "disk.d88");
  // Without -C the files go to the working folder, where the disk's "disk.d88" would replace the
  // very image being read.
  const ProgramResult here = d88fs({"get", "disk.d88", "disk.d88"}, dir);
  EXPECT_EQ(here.exitStatus, 1);
  EXPECT_EQ(here.err,
            "d88fs: cannot write ./disk.d88: it is the input image\n");
  EXPECT_EQ(*readFile(dir / "disk.d88"), before);
}

// Where the terminal is not UTF-8 (the C locale of a script), a name of
// the disk is shown as plain ASCII, each byte beyond it as \xNN, never
// half raw; the file is still written under its UTF-8 name.
TEST(D88fsTest, NamesAreShownInPlainAsciiWhereTheTerminalIsNotUtf8) {
  if (testingWindowsBuild()) {
    GTEST_SKIP() << "skipped: the Windows build shows names as UTF-8 always";
  }
  Raw raw = smallDisk();
  // HELLO.TXT renamed to the Shift_JIS of "ゲーム" with the extension BAS.
  putText(raw, kRoot, "\x83\x51\x81\x5B\x83\x80  BAS");
  TempDir dir;
  writeFile(dir / "disk.d88", fatImage(raw));
  fsys::create_directory(dir / "out");
  RunOptions plain;
  plain.environment = {"LC_ALL=C"};
  // The escapes are those of the UTF-8 form, nine bytes for three characters, and not of the
  // disk's six Shift_JIS bytes. The doubled backslashes stand for real ones in the output.
  const std::string shown = "\\xe3\\x82\\xb2\\xe3\\x83\\xbc\\xe3\\x83\\xa0.BAS";
  const auto ascii = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
      // The cast matters where char is signed: a byte such as 0xE3 would be negative there and
      // pass as less than 0x80.
      return static_cast<unsigned char>(c) < 0x80;
    });
  };
  const ProgramResult ls = d88fs({"ls", "disk.d88"}, dir.path(), plain);
  EXPECT_EQ(ls.exitStatus, 0) << ls.err;
  EXPECT_NE(ls.out.find("archive          " + shown + "\n"), std::string::npos)
      << ls.out;
  EXPECT_TRUE(ascii(ls.out)) << ls.out;
  const ProgramResult get =
      d88fs({"get", "-C", "out", "disk.d88"}, dir.path(), plain);
  EXPECT_EQ(get.exitStatus, 0) << get.err;
  EXPECT_NE(get.out.find("writing " + shown + "\n"), std::string::npos)
      << get.out;
  EXPECT_TRUE(ascii(get.out)) << get.out;
  // u8path() takes the bytes as UTF-8 whatever the test's own locale, so the lookup does not
  // depend on where it runs.
  EXPECT_TRUE(fsys::exists(
      dir / "out" / fsys::u8path("\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.BAS")));
}

// The bytes no Shift_JIS character starts with on its own (0x80, 0xA0,
// 0xFD-0xFF) are shown, and written, as U+FFFD by every build: code page
// 932 takes 0x80 for the control U+0080 and the others for characters of
// private use.
TEST(D88fsTest, BytesThatAreNoShiftJisCharacterAreTheSameEverywhere) {
  Raw raw = smallDisk();
  // The literal is split because a hex escape takes in all the hex digits that follow: "\x80B"
  // would be one escape and not 0x80 and 'B'. The pieces join to eight name bytes and the
  // extension.
  putText(raw, kRoot,
          "A\x80"
          "B\xA0"
          "C\xFD"
          "D\xFF"
          "TXT");
  TempDir dir;
  writeFile(dir / "disk.d88", fatImage(raw));
  fsys::create_directory(dir / "out");
  RunOptions utf8;
  utf8.environment = {"LC_ALL=C.UTF-8"};
  // EF BF BD is U+FFFD in UTF-8; each of the four odd bytes turns into one, and the letters
  // between them stay.
  const std::string name =
      "A\xEF\xBF\xBD"
      "B\xEF\xBF\xBD"
      "C\xEF\xBF\xBD"
      "D\xEF\xBF\xBD.TXT";
  const ProgramResult ls = d88fs({"ls", "disk.d88"}, dir.path(), utf8);
  EXPECT_NE(ls.out.find("archive          " + name + "\n"), std::string::npos)
      << ls.out;
  const ProgramResult get =
      d88fs({"get", "-C", "out", "disk.d88"}, dir.path(), utf8);
  EXPECT_EQ(get.exitStatus, 0) << get.err;
  EXPECT_TRUE(fsys::exists(dir / "out" / fsys::u8path(name))) << get.out;
}

// Windows finds a file by its short name too (A_B~1.TXT for A+B.TXT on
// Windows, a hash of its own under Wine): a disk's name that is another
// file's short name is refused, never written over that file.
TEST(D88fsTest, AShortNameOfAnotherFileIsNotWrittenThrough) {
  Raw raw = smallDisk();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"A+B     TXT", "FIRST"},
      {"A_B~~Z4ZTXT", "SECOND"},
      {"A_B~1   TXT", "THIRD"}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The size is taken from the text itself, and each file fits in a single cluster, 8 to 10.
    putEntry(raw, kRoot + 128 + i * 32, files[i].first, 0x20,
             static_cast<std::uint32_t>(8 + i),
             static_cast<std::uint32_t>(files[i].second.size()));
    putText(raw, cluster(8 + i), files[i].second);
  }
  // Six bytes from byte 12 set entries 8 to 11 to FFF, so each of the three files ends with its
  // first cluster.
  putFat(raw, 8 * 3 / 2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  TempDir dir;
  writeFile(dir / "disk.d88", fatImage(raw));
  fsys::create_directory(dir / "out");
  const ProgramResult get = d88fs({"get", "-C", "out", "disk.d88"}, dir.path());
  const auto bytes = [](const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  // The first file meets no earlier one, so it must be there under any build. Comparing the
  // optional itself makes a missing file a failed check and not a crash.
  EXPECT_EQ(readFile(dir / "out" / "A+B.TXT"), bytes("FIRST"));
  std::size_t refused = 0;
  for (const auto& [name11, text] : files) {
    // Rebuilds the host name from the 11-byte field: "A+B     TXT" is cut at the first space.
    // "A_B~~Z4ZTXT" has none, so it stays whole and is cut to 8 characters instead.
    std::string name = name11.substr(0, name11.find(' '));
    if (name.size() > 8) name.resize(8);
    name += ".TXT";
    SCOPED_TRACE(name);
    // Which names collide depends on how the host makes short names, so either outcome is accepted
    // for each file: a refusal that is reported, or the file with its own bytes.
    if (get.err.find("cannot write out/" + name +
                     ": it is the short name of another file or folder "
                     "there\n") != std::string::npos) {
      ++refused;
      continue;
    }
    EXPECT_EQ(readFile(dir / "out" / name), bytes(text)) << get.err;
  }
  EXPECT_EQ(get.exitStatus, refused == 0 ? 0 : 1) << get.err;
  // No short names exist outside Windows, so a refusal there would be a false one.
  if (!testingWindowsBuild()) {
    EXPECT_EQ(refused, 0u);
  }
}

TEST(D88fsTest, AReadErrorIsSaidOnceAndFailsTheRun) {
  if (testingWindowsBuild()) {
    GTEST_SKIP() << "skipped: the read faults are injected into Linux programs";
  }
  TempDir dir;
  const std::vector<std::uint8_t> image = fatImage(smallDisk());
  writeFile(dir / "disk.d88", image);
  const std::string hello = "HELLO";
  // "HELLO" stands in the root folder's entry and again in the file's content. The root lies
  // before the data, so the first match is the entry, which `ls` and `check` need as much as `get`
  // does.
  const auto at = static_cast<std::size_t>(
      std::search(image.begin(), image.end(), hello.begin(), hello.end()) -
      image.begin());
  RunOptions faults;
  faults.environment =
      withFaultInjection({"D88CUT_FAIL_READS=" + std::to_string(at) + "-" +
                          std::to_string(at + 1)});
  for (const std::string verb : {"ls", "check", "get"}) {
    SCOPED_TRACE(verb);
    const ProgramResult r = d88fs({verb, "disk.d88"}, dir.path(), faults);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(
        r.err.ends_with("d88fs: cannot read disk.d88: Input/output error\n"))
        << r.err;
    // The first and the last match are at the same place, so the message appears once; the check
    // above has made sure that it appears at all.
    EXPECT_EQ(r.err.find("cannot read disk.d88"),
              r.err.rfind("cannot read disk.d88"));
  }
}

TEST(D88fsTest, AListingThatCannotBeWrittenIsSaidAndFailsTheRun) {
  TempDir dir;
  writeFile(dir / "disk.d88", fatImage(smallDisk()));
  RunOptions full;
  // Writes to /dev/full fail with "no space left", which gives a full disk without filling one.
  full.stdoutPath = "/dev/full";
  const ProgramResult r = d88fs({"ls", "disk.d88"}, dir.path(), full);
  EXPECT_EQ(r.exitStatus, 1);
  expectErrors(r.err,
               "d88fs: cannot write to standard output: No space left on "
               "device\n");
  if (testingWindowsBuild()) return;  // Wine passes no broken pipe on
  RunOptions gone;
  gone.brokenPipeStdout = true;
  const ProgramResult pipe = d88fs({"ls", "disk.d88"}, dir.path(), gone);
  // Signal 0 means that the program was not killed by SIGPIPE but saw the failed write, reported
  // it and ended by itself.
  EXPECT_EQ(pipe.signal, 0);
  EXPECT_EQ(pipe.exitStatus, 1);
  EXPECT_EQ(pipe.err, "d88fs: cannot write to standard output: Broken pipe\n");
}

TEST(D88fsTest, AFileReplacedKeepsItsModeAndANewOneTakesTheUmasks) {
  if (testingWindowsBuild()) {
    GTEST_SKIP() << "skipped: Windows has no POSIX permissions to keep";
  }
  TempDir dir;
  writeFile(dir / "disk.d88", fatImage(smallDisk()));
  writeFile(dir / "HELLO.TXT", {'o', 'l', 'd'});
  // Mode 0640 has a group bit that the umask below would remove, so a file created anew in place
  // of the old one would be noticed.
  fsys::permissions(dir / "HELLO.TXT", fsys::perms::owner_read |
                                           fsys::perms::owner_write |
                                           fsys::perms::group_read);
  RunOptions options;
  // With 077 a new file gets 0666 less the group and other bits, that is 0600, as expected for
  // TWO.BIN.
  options.umask = 077;
  const ProgramResult get =
      d88fs({"get", "disk.d88", "HELLO.TXT", "TWO.BIN"}, dir.path(), options);
  EXPECT_EQ(get.exitStatus, 0) << get.err;
  EXPECT_EQ(*readFile(dir / "HELLO.TXT"),
            (std::vector<std::uint8_t>{'H', 'E', 'L', 'L', 'O'}));
  EXPECT_EQ(fsys::status(dir / "HELLO.TXT").permissions(),
            fsys::perms::owner_read | fsys::perms::owner_write |
                fsys::perms::group_read);
  EXPECT_EQ(fsys::status(dir / "TWO.BIN").permissions(),
            fsys::perms::owner_read | fsys::perms::owner_write);
  // The full list of the folder also shows that no temporary file stays behind after the
  // replacement.
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"HELLO.TXT", "TWO.BIN", "disk.d88"}));
}

TEST(D88fsTest, AFolderThatIsALinkIsNotWrittenThrough) {
  if (testingWindowsBuild()) {
    GTEST_SKIP() << "skipped: the Windows build under Wine sees no POSIX link";
  }
  TempDir dir;
  writeFile(dir / "disk.d88", fatImage(smallDisk()));
  fsys::create_directory(dir / "elsewhere");
  fsys::create_directory(dir / "out");
  // A relative link is resolved from the folder it lies in, so "../elsewhere" seen from "out" is
  // the folder made above.
  fsys::create_directory_symlink("../elsewhere", dir / "out" / "SUB");
  const ProgramResult get = d88fs({"get", "-C", "out", "disk.d88"}, dir.path());
  EXPECT_EQ(get.exitStatus, 1);
  // The file inside is reported as well, so that nothing missing goes unsaid.
  EXPECT_EQ(get.err,
            "d88fs: cannot make folder out/SUB: it is a link\n"
            "d88fs: cannot write out/SUB/INNER.TXT: its folder was not made\n");
  EXPECT_TRUE(fsys::is_empty(dir / "elsewhere"));
  // One folder that cannot be made does not stop the run: files outside it are still written,
  // though the status is 1.
  EXPECT_TRUE(fsys::exists(dir / "out" / "TWO.BIN"));
}

}  // namespace
}  // namespace d88::testing
