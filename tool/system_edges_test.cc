// The programs at the edges of the platform: inputs that cannot be read or
// cannot seek, read errors, signals, limits, the input among the outputs,
// and a standard output that fails. Each runs the built programs as a user
// would.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <exception>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/replace_file.h"
#include "testing/d88_builder.h"
#include "testing/run_program.h"

namespace d88 {
namespace {

using testing::concat;
using testing::ImageBuilder;
using testing::labelledRun;
using testing::ProgramResult;
using testing::regularTrack;
using testing::RunOptions;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";

const std::vector<std::string> kAllOutputs = {
    "DRIVER", "MUS00", "MUS01", "MUS02", "MUS03",
    "MUS04",  "MUS05", "MUS06", "MUS07", "PROG"};

const Bytes kOld = {'o', 'l', 'd'};

std::string progressLines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) lines += "cutting ... " + name + "\n";
  return lines;
}

ProgramResult run(const std::string& program, const TempDir& dir,
                  std::vector<std::string> args,
                  const RunOptions& options = {}) {
  args.insert(args.begin(), program);
  return testing::runProgram(args, dir.path(), options);
}

// Runs a shell command line in `dir`, with $0 the program under test.
ProgramResult shell(const TempDir& dir, const std::string& command) {
  return testing::runProgram({"/bin/sh", "-c", command, testing::d88cutPath()},
                             dir.path());
}

std::uint32_t le32At(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

// Skips the rest of a test (GTEST_SKIP returns from the function it is in).
#define SKIP_ON_WINDOWS_BUILD(why) \
  if (testing::testingWindowsBuild()) GTEST_SKIP() << why

TEST(SystemEdgeTest, PathsThatOpenButCannotBeReadCountAsUnopenable) {
  struct Case {
    const char* path;
    const char* reason;  // as Linux words it
  } cases[] = {
      {".", "Is a directory"},
      // Reading at offset 0 of a process's memory fails: nothing is mapped.
      {"/proc/self/mem", "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (testing::testingWindowsBuild() && c.path[0] == '/') continue;
    TempDir dir;
    const ProgramResult cut = run(testing::d88cutPath(), dir, {c.path});
    EXPECT_EQ(cut.exitStatus, 1);
    EXPECT_EQ(cut.err, kOpenFailure);
    EXPECT_EQ(cut.out, "");
    EXPECT_TRUE(dir.entries().empty());

    const ProgramResult info = run(testing::d88infoPath(), dir, {c.path});
    EXPECT_EQ(info.exitStatus, 1);
    EXPECT_EQ(info.out, "");
    testing::expectErrors(info.err, std::string("d88info: cannot open ") +
                                        c.path + ": " + c.reason + "\n");
  }
}

// Tracks 1-3 and 75-76 and, after a gap, tracks 77-78; reads of track 77
// fail. The gap keeps the failing bytes away from the other tracks.
class ReadErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS_BUILD("the read faults are injected into Linux programs");
    ImageBuilder image;
    for (int t : {1, 2, 3, 75, 76}) image.track(t, regularTrack(t));
    image.track(100, {testing::sector(0, 0, 1, 1, Bytes(60000, 0xE5))});
    image.trackOffset(100, 0);
    for (int t : {77, 78}) image.track(t, regularTrack(t));
    const Bytes bytes = image.build();
    testing::writeFile(dir_ / "in.d88", bytes);
    // The track table starts at 0x20, four bytes per track.
    const std::uint32_t track77 = le32At(bytes, 0x20 + 4 * 77);
    const std::uint32_t track78 = le32At(bytes, 0x20 + 4 * 78);
    faults_.environment = testing::withFaultInjection(
        {"D88CUT_FAIL_READS=" + std::to_string(track77) + "-" +
         std::to_string(track78)});
    for (const std::string& name : kAllOutputs) {
      testing::writeFile(dir_ / name, kOld);
    }
  }

  TempDir dir_;
  RunOptions faults_;
};

TEST_F(ReadErrorTest, D88cutWritesNoRegionThatMetTheError) {
  const ProgramResult r = run(testing::d88cutPath(), dir_, {"in.d88"}, faults_);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, progressLines({"PROG", "MUS00", "MUS07"}));
  EXPECT_EQ(r.err, "d88cut: cannot read in.d88: Input/output error\n")
      << "reported once, though seven regions met it";
  for (const std::string& name : kAllOutputs) {
    SCOPED_TRACE(name);
    const bool cut = name == "PROG" || name == "MUS00" || name == "MUS07";
    const Bytes now = testing::readFile(dir_ / name).value();
    if (cut) {
      EXPECT_NE(now, kOld);
    } else {
      EXPECT_EQ(now, kOld) << "a region that met the error is not written";
    }
  }
  EXPECT_EQ(testing::readFile(dir_ / "MUS07"),
            concat({labelledRun(75, 12, 16), labelledRun(76, 1, 15)}));
  EXPECT_EQ(dir_.entries().size(), kAllOutputs.size() + 1);
}

TEST_F(ReadErrorTest, TheImageIsNamedEscaped) {
  std::filesystem::rename(dir_ / "in.d88", dir_ / "a\x1b[2Jb\a.d88");
  const ProgramResult r =
      run(testing::d88cutPath(), dir_, {"a\x1b[2Jb\a.d88"}, faults_);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "d88cut: cannot read a\\x1b[2Jb\\x07.d88: Input/output error\n");
}

TEST_F(ReadErrorTest, D88infoReportsTheErrorAndTheRegionsItSpoils) {
  const ProgramResult r =
      run(testing::d88infoPath(), dir_, {"in.d88"}, faults_);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "d88info: cannot read in.d88: Input/output error\n");
  EXPECT_NE(r.out.find("  track 77: read error\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  DRIVER  unreadable: read error"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  MUS07   complete: 5120 bytes\n"), std::string::npos)
      << r.out;
}

TEST_F(ReadErrorTest, D88diffAndD88putSayTheErrorAndWriteNothing) {
  // Both sides are the same file, so both meet the error; A is named, by
  // its file's name.
  const ProgramResult diffed =
      run(testing::d88diffPath(), dir_, {"in.d88", "in.d88"}, faults_);
  EXPECT_EQ(diffed.exitStatus, 2);
  EXPECT_EQ(diffed.out, "");
  EXPECT_EQ(diffed.err, "d88diff: cannot read in.d88: Input/output error\n");
  const ProgramResult patch = run(testing::d88diffPath(), dir_,
                                  {"--patch", "in.d88", "in.d88"}, faults_);
  EXPECT_EQ(patch.exitStatus, 2);
  EXPECT_EQ(patch.err, "d88diff: cannot read in.d88: Input/output error\n");
  // A file that ends before the failing bytes: the error is B's.
  ImageBuilder small;
  for (int t : {1, 2, 3}) small.track(t, regularTrack(t));
  testing::writeFile(dir_ / "small.d88", small.build());
  const ProgramResult inB =
      run(testing::d88diffPath(), dir_, {"small.d88", "in.d88"}, faults_);
  EXPECT_EQ(inB.exitStatus, 2);
  EXPECT_EQ(inB.err, "d88diff: cannot read in.d88: Input/output error\n");
  // DRIVER alone is put: its region lies on track 77.
  for (const std::string& name : kAllOutputs) {
    std::filesystem::remove(dir_ / name);
  }
  testing::writeFile(dir_ / "DRIVER", Bytes(3584, 0x44));
  const ProgramResult put =
      run(testing::d88putPath(), dir_, {"in.d88", "out.d88"}, faults_);
  EXPECT_EQ(put.exitStatus, 1);
  EXPECT_EQ(put.err, "d88put: cannot read in.d88: Input/output error\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.d88"));
}

TEST(SystemEdgeTest, AReadErrorInBytesNoRegionNeedsSpoilsNothing) {
  SKIP_ON_WINDOWS_BUILD("the read faults are injected into Linux programs");
  const Bytes disk = ImageBuilder::regularDisk(40).build();
  // Track 5 follows PROG's tracks and track 79 DRIVER's: both lie within
  // what a read-ahead of the block fetches.
  for (const std::size_t track : {5u, 79u}) {
    SCOPED_TRACE("a failing byte in track " + std::to_string(track));
    TempDir dir;
    testing::writeFile(dir / "in.d88", disk);
    const std::uint32_t at = le32At(disk, 0x20 + 4 * track) + 100;
    RunOptions faults;
    faults.environment =
        testing::withFaultInjection({"D88CUT_FAIL_READS=" + std::to_string(at) +
                                     "-" + std::to_string(at + 1)});
    const ProgramResult cut =
        run(testing::d88cutPath(), dir, {"in.d88"}, faults);
    EXPECT_EQ(cut.exitStatus, 0);
    EXPECT_EQ(cut.err, "");
    for (const auto& [output, bytes] : testing::regularDiskOutputs()) {
      SCOPED_TRACE(output);
      EXPECT_EQ(testing::readFile(dir / output), bytes);
    }
    const ProgramResult info =
        run(testing::d88infoPath(), dir, {"in.d88"}, faults);
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_EQ(info.out.find("read error"), std::string::npos) << info.out;
  }
}

TEST(SystemEdgeTest, InputsThatCannotSeekAreReadWhole) {
  SKIP_ON_WINDOWS_BUILD("pipes as paths are a POSIX matter");
  TempDir reference;
  testing::writeFile(reference / "in.d88",
                     ImageBuilder::regularDisk(40).build());
  ASSERT_EQ(run(testing::d88cutPath(), reference, {"in.d88"}).exitStatus, 0);

  const char* commands[] = {
      "cat in.d88 | \"$0\" /dev/stdin",
      "mkfifo pipe && { cat in.d88 > pipe & } && \"$0\" pipe; s=$?; "
      "rm pipe; exit $s",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    TempDir dir;
    std::filesystem::copy_file(reference / "in.d88", dir / "in.d88");
    const ProgramResult r = shell(dir, command);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              progressLines({"PROG", "DRIVER", "MUS00", "MUS01", "MUS02",
                             "MUS03", "MUS04", "MUS05", "MUS06", "MUS07"}));
    for (const std::string& name : kAllOutputs) {
      SCOPED_TRACE(name);
      EXPECT_EQ(testing::readFile(dir / name),
                testing::readFile(reference / name));
    }
  }
}

TEST(SystemEdgeTest, InputsThatCannotSeekHaveABound) {
  SKIP_ON_WINDOWS_BUILD("pipes as paths are a POSIX matter");
  TempDir dir;
  // One byte more than 256 MiB.
  const ProgramResult r =
      shell(dir, "head -c 268435457 /dev/zero | \"$0\" /dev/stdin");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "d88cut: cannot read /dev/stdin: larger than 268435456 bytes\n");
  EXPECT_TRUE(dir.entries().empty());
}

// Signals that end a run; the fault-injection library raises one while the
// first file is written.
const std::vector<int> kDeadlySignals = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT,
                                         SIGALRM, SIGUSR1, SIGUSR2,  SIGVTALRM,
                                         SIGPROF, SIGXCPU, SIGRTMIN, SIGRTMAX};

TEST(SystemEdgeTest, HandledSignalsLeaveNoTemporaryFile) {
  SKIP_ON_WINDOWS_BUILD("the signal is raised by a library preloaded on Linux");
  for (const int signal : kDeadlySignals) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    TempDir dir;
    testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
    testing::writeFile(dir / "PROG", kOld);
    RunOptions options;
    options.environment = testing::withFaultInjection(
        {"D88CUT_SIGNAL_ON_WRITE=" + std::to_string(signal)});
    const ProgramResult r =
        run(testing::d88cutPath(), dir, {"in.d88"}, options);
    EXPECT_EQ(r.signal, signal) << "dies of the signal, as the shell expects";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"PROG", "in.d88"}));
    EXPECT_EQ(testing::readFile(dir / "PROG"), kOld);
  }
}

TEST(SystemEdgeTest, ASignalWhileTheFifthFileIsWrittenCostsOnlyThatFile) {
  SKIP_ON_WINDOWS_BUILD("the signal is raised by a library preloaded on Linux");
  TempDir dir;
  testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
  for (const std::string& name : kAllOutputs) {
    testing::writeFile(dir / name, kOld);
  }
  RunOptions options;
  options.environment = testing::withFaultInjection(
      {"D88CUT_SIGNAL_ON_WRITE=" + std::to_string(SIGTERM),
       "D88CUT_SIGNAL_AT_FILE=5"});
  const ProgramResult r = run(testing::d88cutPath(), dir, {"in.d88"}, options);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(dir.entries().size(), kAllOutputs.size() + 1)
      << "no temporary file";
  // PROG, DRIVER, MUS00 and MUS01 were cut; MUS02, the fifth, and the rest
  // are as they were.
  const std::vector<std::string> cut = {"PROG", "DRIVER", "MUS00", "MUS01"};
  for (const auto& [name, bytes] : testing::regularDiskOutputs()) {
    SCOPED_TRACE(name);
    const bool written = std::find(cut.begin(), cut.end(), name) != cut.end();
    EXPECT_EQ(testing::readFile(dir / name), written ? bytes : kOld);
  }
}

TEST(SystemEdgeTest, AReadErrorInTheSecondImagesHeader) {
  SKIP_ON_WINDOWS_BUILD("the read faults are injected into Linux programs");
  const Bytes first = ImageBuilder::regularDisk(40).build();
  TempDir dir;
  testing::writeFile(dir / "in.d88",
                     concat({first, ImageBuilder::planTracks().build()}));
  // Image 1 starts where image 0's size field says: its header fails.
  const std::size_t second = le32At(first, 0x1C);
  ASSERT_EQ(second, first.size());
  RunOptions faults;
  faults.environment = testing::withFaultInjection(
      {"D88CUT_FAIL_READS=" + std::to_string(second + 0x1C) + "-" +
       std::to_string(second + 0x1D)});

  const ProgramResult info =
      run(testing::d88infoPath(), dir, {"in.d88"}, faults);
  EXPECT_EQ(info.exitStatus, 1);
  EXPECT_EQ(info.err, "d88info: cannot read in.d88: Input/output error\n");
  EXPECT_NE(info.out.find(", 1 image\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  MUS07   complete: 5120 bytes\n"),
            std::string::npos)
      << "image 0 is shown whole";

  // d88cut reads image 0 only: it cuts all ten, and still says what failed.
  const ProgramResult cut = run(testing::d88cutPath(), dir, {"in.d88"}, faults);
  EXPECT_EQ(cut.exitStatus, 1);
  EXPECT_EQ(cut.err, "d88cut: cannot read in.d88: Input/output error\n");
  for (const auto& [name, bytes] : testing::regularDiskOutputs()) {
    EXPECT_EQ(testing::readFile(dir / name), bytes) << name;
  }
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SystemEdgeTest, ReplacedFilesKeepTheirModeAndNewOnesGetTheUmasks) {
  SKIP_ON_WINDOWS_BUILD("Windows has no POSIX permissions");
  for (const unsigned mask : {022u, 077u, 002u}) {
    // 0200: a mode in which the owner cannot read the copy back, which
    // d88put does before it takes the old mode. 0755 and 0750: execute
    // bits, which a new file never gets.
    for (const unsigned kept :
         {0600u, 0640u, 0444u, 0604u, 0200u, 0755u, 0750u}) {
      SCOPED_TRACE("umask " + std::to_string(mask) + ", existing mode " +
                   std::to_string(kept));
      TempDir dir;
      testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
      for (const char* name : {"PROG", "out.d88"}) {
        testing::writeFile(dir / name, kOld);
        ASSERT_EQ(::chmod((dir / name).c_str(), kept), 0);
      }
      RunOptions options;
      options.umask = mask;
      ASSERT_EQ(run(testing::d88cutPath(), dir, {"in.d88"}, options).exitStatus,
                0);
      ASSERT_EQ(run(testing::d88putPath(), dir, {"in.d88", "out.d88"}, options)
                    .exitStatus,
                0);
      ASSERT_EQ(run(testing::d88putPath(), dir, {"in.d88", "new.d88"}, options)
                    .exitStatus,
                0);
      EXPECT_EQ(modeOf(dir / "PROG"), kept);
      EXPECT_EQ(modeOf(dir / "out.d88"), kept);
      // Sizes: a file of mode 0200 cannot be read back here unless as root.
      EXPECT_EQ(std::filesystem::file_size(dir / "out.d88"),
                std::filesystem::file_size(dir / "in.d88"))
          << "replaced, not left as it was";
      EXPECT_EQ(std::filesystem::file_size(dir / "PROG"), 12032u);
      EXPECT_EQ(modeOf(dir / "MUS07"), 0666 & ~mask);
      EXPECT_EQ(modeOf(dir / "new.d88"), 0666 & ~mask);
    }
  }
}

TEST(SystemEdgeTest, AReadOnlyOutputStaysReadOnly) {
  // POSIX: replaced, and read-only still. Windows will not replace a
  // read-only file (Wine gives a file without write permission that
  // attribute): refused, and left as it was.
  TempDir dir;
  testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
  ASSERT_EQ(run(testing::d88cutPath(), dir, {"in.d88"}).exitStatus, 0);
  testing::writeFile(dir / "out.d88", kOld);
  ASSERT_EQ(::chmod((dir / "out.d88").c_str(), 0444), 0);
  const ProgramResult r =
      run(testing::d88putPath(), dir, {"in.d88", "out.d88"});
  if (testing::testingWindowsBuild()) {
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "d88put: cannot write out.d88: it is read-only\n");
    EXPECT_EQ(testing::readFile(dir / "out.d88"), kOld);
    EXPECT_EQ(dir.entries().size(), kAllOutputs.size() + 2)
        << "no temporary file is left";
  } else {
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(testing::readFile(dir / "out.d88"),
              testing::readFile(dir / "in.d88"));
    EXPECT_EQ(modeOf(dir / "out.d88"), 0444u);
  }
}

TEST(SystemEdgeTest, AReplacedFileKeepsItsGroupWhereTheCallerMayGiveIt) {
  SKIP_ON_WINDOWS_BUILD("Windows has no POSIX groups");
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give any group";
  TempDir dir;
  testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
  testing::writeFile(dir / "PROG", kOld);
  ASSERT_EQ(::chown((dir / "PROG").c_str(), static_cast<uid_t>(-1), 4242), 0);
  ASSERT_EQ(::chmod((dir / "PROG").c_str(), 0640), 0);
  ASSERT_EQ(run(testing::d88cutPath(), dir, {"in.d88"}).exitStatus, 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "PROG").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 4242u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Binds a socket at `path` and leaves it there.
bool makeSocketAt(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) return false;
  std::copy(name.begin(), name.end(), address.sun_path);
  const bool bound =
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(SystemEdgeTest, DevicesPipesAndSocketsAreNeverRenamedOver) {
  SKIP_ON_WINDOWS_BUILD("POSIX file types");
  TempDir dir;
  testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
  ASSERT_EQ(::mkfifo((dir / "PROG").c_str(), 0600), 0);
  ASSERT_TRUE(makeSocketAt(dir / "sock"));
  std::filesystem::create_symlink(dir / "sock", dir / "MUS03");
  // Refused before anything is opened, so the machine's device would be
  // safe even if it were not: only the link would be replaced.
  std::filesystem::create_symlink("/dev/null", dir / "MUS07");
  const ProgramResult cut = run(testing::d88cutPath(), dir, {"in.d88"});
  EXPECT_EQ(cut.exitStatus, 1);
  EXPECT_EQ(cut.err,
            "d88cut: cannot write PROG: it is a pipe, not a regular file\n"
            "d88cut: cannot write MUS03: it is a socket, not a regular file\n"
            "d88cut: cannot write MUS07: it is a device, not a regular file\n");
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "PROG"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "MUS03"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "MUS07"));
  EXPECT_EQ(testing::readFile(dir / "DRIVER"),
            testing::regularDiskOutputs().at("DRIVER"));
  EXPECT_EQ(dir.entries().size(), kAllOutputs.size() + 2)
      << "every other file is cut, and no temporary file is left";

  // d88put reads no edited file from a pipe (it would wait for a writer
  // for good), refuses one as OUTPUT, and writes nothing.
  std::filesystem::remove(dir / "MUS03");
  std::filesystem::remove(dir / "MUS07");
  ASSERT_EQ(::mkfifo((dir / "out.d88").c_str(), 0600), 0);
  ProgramResult put = run(testing::d88putPath(), dir, {"in.d88", "new.d88"});
  EXPECT_EQ(put.exitStatus, 1);
  EXPECT_EQ(put.err,
            "d88put: cannot read PROG: it is a pipe, not a regular file\n");
  std::filesystem::remove(dir / "PROG");
  put = run(testing::d88putPath(), dir, {"in.d88", "out.d88"});
  EXPECT_EQ(put.exitStatus, 1);
  EXPECT_EQ(put.out, "");
  EXPECT_EQ(put.err,
            "d88put: cannot write out.d88: it is a pipe, not a regular file\n");
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "out.d88"));
  EXPECT_EQ(dir.entries().size(), kAllOutputs.size())
      << "in.d88, sock and out.d88 beside the seven files; nothing else";
}

TEST(SystemEdgeTest, D88putNeverReplacesADeviceOrALinkToOne) {
  // The machine's /dev is never at stake: the devices are those of a
  // private mount namespace.
  SKIP_ON_WINDOWS_BUILD("POSIX devices");
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "needs root and unshare(1) for a /dev of its own";
  }
  TempDir dir;
  testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
  ASSERT_EQ(run(testing::d88cutPath(), dir, {"in.d88"}).exitStatus, 0);
  const std::string script =
      "mount -t tmpfs none /dev || exit 99; "
      "mknod -m 666 /dev/null c 1 3 && ln -s /proc/self/fd/1 /dev/stdout && "
      "ln -s /proc/self/fd /dev/fd || exit 99; "
      "\"$0\" in.d88 /dev/null; echo \"status $?\"; "
      "(\"$0\" in.d88 /dev/stdout; echo \"status $?\") | cat; "
      "\"$0\" in.d88 /dev/stdout >out.txt; echo \"status $?\"; "
      "\"$0\" in.d88 /dev/fd/1 >out.txt; echo \"status $?\"; "
      "test -c /dev/null && test -L /dev/stdout && echo kept; "
      "ls -A /dev; wc -c <out.txt";
  RunOptions options;
  options.useLauncher = false;
  const ProgramResult r = testing::runProgram(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
       "-c", script, testing::d88putPath()},
      dir.path(), options);
  if (r.exitStatus == 99 || r.out.empty()) {
    GTEST_SKIP() << "no mount namespace of its own here: " << r.err;
  }
  // /dev/stdout leads to the test's pipe, then to a file.
  EXPECT_EQ(
      r.out,
      "status 1\nstatus 1\nstatus 1\nstatus 1\nkept\nfd\nnull\nstdout\n0\n");
  EXPECT_EQ(r.err,
            "d88put: cannot write /dev/null: it is a device, not a regular "
            "file\n"
            "d88put: cannot write /dev/stdout: it is a pipe, not a regular "
            "file\n"
            "d88put: cannot write /dev/stdout: it is a link to an open file, "
            "not a regular file\n"
            "d88put: cannot write /dev/fd/1: it is a link to an open file, "
            "not a regular file\n");
}

TEST(SystemEdgeTest, NamesTooLongToTakeASuffixAreStillReplaced) {
  // A last component of up to 255 bytes, the most file systems allow: the
  // temporary name beside it must fit too, cut at a character's start.
  SKIP_ON_WINDOWS_BUILD("Windows counts a name's length in UTF-16 units");
  std::string accents;
  for (int i = 0; i < 127; ++i) accents += "\xC3\xA9";  // U+00E9, 254 bytes
  for (const std::string& name :
       {std::string(241, 'a'), std::string(242, 'b'), std::string(255, 'c'),
        accents + "x", "x" + accents}) {
    SCOPED_TRACE(name.size());
    TempDir dir;
    testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
    ASSERT_EQ(run(testing::d88cutPath(), dir, {"in.d88"}).exitStatus, 0);
    for (const char* round : {"new", "replaced"}) {
      SCOPED_TRACE(round);
      const ProgramResult put =
          run(testing::d88putPath(), dir, {"in.d88", name});
      EXPECT_EQ(put.exitStatus, 0) << put.err;
      EXPECT_EQ(testing::readFile(dir / name),
                testing::readFile(dir / "in.d88"));
      EXPECT_EQ(dir.entries().size(), kAllOutputs.size() + 2)
          << "no temporary file is left";
    }
  }
}

TEST(SystemEdgeTest, TemporaryNamesAreNewEachTimeAndDrawEveryDigit) {
  // Beside the file it replaces, ".tmp-" and eight base-36 digits that no
  // earlier name of the run had, and that are spread over all 36.
  TempDir dir;
  const std::string path = (dir / "OUT").string();
  std::set<std::string> names;
  std::set<char> digits;
  constexpr int kNames = 300;
  for (int i = 0; i < kNames; ++i) {
    ReplacementFile file(path);
    ASSERT_TRUE(file.create().value);
    const std::string temp = file.temporaryPath();
    ASSERT_EQ(temp.size(), path.size() + 13) << temp;
    EXPECT_EQ(temp.substr(0, path.size() + 5), path + ".tmp-");
    const std::string drawn = temp.substr(path.size() + 5);
    for (const char c : drawn) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << temp;
      digits.insert(c);
    }
    EXPECT_NE(drawn, std::string(8, drawn[0])) << "eight digits, not one";
    names.insert(temp);
    file.discard();
  }
  EXPECT_EQ(names.size(), std::size_t{kNames});
  EXPECT_EQ(digits.size(), 36u);
  EXPECT_TRUE(dir.entries().empty());
}

TEST(SystemEdgeTest, APipeOfExactlyTheLimitOrOfNothing) {
  SKIP_ON_WINDOWS_BUILD("pipes as paths are a POSIX matter");
  TempDir dir;
  // 256 MiB exactly is still read (and is no disk: zeros); no byte at all
  // is a file too short for an image.
  ProgramResult r =
      shell(dir, "head -c 268435456 /dev/zero | \"$0\" /dev/stdin");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err,
            "d88cut: nothing cut: none of the ten regions is on the disk in "
            "/dev/stdin\n");
  r = shell(dir, "\"$0\" /dev/stdin </dev/null; true | \"$0\" /dev/stdin");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err,
            "d88cut: nothing cut: no D88 disk image in /dev/stdin\n"
            "d88cut: nothing cut: no D88 disk image in /dev/stdin\n");
  EXPECT_TRUE(dir.entries().empty());
}

TEST(SystemEdgeTest, SignalsIgnoredByTheCallerOrSigpipeEndNothing) {
  SKIP_ON_WINDOWS_BUILD("the signal is raised by a library preloaded on Linux");
  struct Case {
    const char* what;
    int signal;
    std::vector<int> ignored;
  } cases[] = {
      {"SIGHUP under nohup", SIGHUP, {SIGHUP}},
      {"SIGTERM ignored by the caller", SIGTERM, {SIGTERM}},
      {"SIGPIPE, which d88cut ignores itself", SIGPIPE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
    RunOptions options;
    options.ignoredSignals = c.ignored;
    options.environment = testing::withFaultInjection(
        {"D88CUT_SIGNAL_ON_WRITE=" + std::to_string(c.signal)});
    const ProgramResult r =
        run(testing::d88cutPath(), dir, {"in.d88"}, options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    for (const auto& [output, bytes] : testing::regularDiskOutputs()) {
      SCOPED_TRACE(output);
      EXPECT_EQ(testing::readFile(dir / output), bytes);
    }
    EXPECT_EQ(dir.entries().size(), kAllOutputs.size() + 1);
  }
}

TEST(SystemEdgeTest, AnOutputThatIsTheInputIsNotWritten) {
  const Bytes image = ImageBuilder::regularDisk(40).build();
  struct Case {
    const char* what;
    const char* argument;
    bool link;
  } cases[] = {
      {"the image is named PROG", "PROG", false},
      {"the image is reached through a link to PROG", "link.d88", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::writeFile(dir / "PROG", image);
    if (c.link) std::filesystem::create_symlink("PROG", dir / "link.d88");
    const ProgramResult r = run(testing::d88cutPath(), dir, {c.argument});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "d88cut: cannot write PROG: it is the input image\n");
    EXPECT_EQ(testing::readFile(dir / "PROG"), image);
    EXPECT_EQ(testing::readFile(dir / "MUS07"),
              concat({labelledRun(75, 12, 16), labelledRun(76, 1, 15)}))
        << "the other files are still cut";
  }
}

TEST(SystemEdgeTest, FailedStandardOutputIsReported) {
  struct Case {
    const char* what;
    bool closed;
    const char* reason;  // as Linux words it
  } cases[] = {
      {"a full device", false, "No space left on device"},
      {"a closed standard output", true, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    if (c.closed) {
      options.closeStdout = true;
    } else {
      options.stdoutPath = "/dev/full";
    }
    for (const std::string program : {"d88cut", "d88info"}) {
      SCOPED_TRACE(program);
      TempDir dir;
      testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
      const ProgramResult r = run(
          program == "d88cut" ? testing::d88cutPath() : testing::d88infoPath(),
          dir, {"in.d88"}, options);
      EXPECT_EQ(r.exitStatus, 1);
      testing::expectErrors(
          r.err,
          program + ": cannot write to standard output: " + c.reason + "\n");
      if (program == "d88cut") {
        EXPECT_EQ(dir.entries().size(), kAllOutputs.size() + 1)
            << "every file is still cut";
      }
    }
  }
}

TEST(SystemEdgeTest, AReaderThatGoesAwayIsReportedNotDiedOf) {
  // `d88info --json in.d88 | head -c 10`: the programs do not die of
  // SIGPIPE with nothing said, whatever they print.
  SKIP_ON_WINDOWS_BUILD("Wine does not pass a broken pipe on as one");
  TempDir dir;
  testing::writeFile(dir / "in.d88", ImageBuilder::regularDisk(40).build());
  RunOptions options;
  options.brokenPipeStdout = true;
  const std::vector<std::vector<std::string>> commands = {
      {testing::d88infoPath(), "in.d88"},
      {testing::d88infoPath(), "--json", "in.d88"},
      {testing::d88infoPath(), "--svg", "in.d88"},
      {testing::d88infoPath(), "--help"},
      {testing::d88cutPath(), "in.d88"},
      {testing::d88putPath(), "in.d88", "out.d88"},
      {testing::d88diffPath(), "in.d88", "out.d88"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[1]);
    const ProgramResult r = testing::runProgram(command, dir.path(), options);
    EXPECT_EQ(r.signal, 0);
    const std::string program =
        std::filesystem::path(command[0]).filename().string();
    // d88diff's trouble is status 2, as diff(1) has it.
    EXPECT_EQ(r.exitStatus, program == "d88diff" ? 2 : 1);
    EXPECT_EQ(r.err,
              program + ": cannot write to standard output: Broken pipe\n");
  }
}

TEST(SystemEdgeTest, AFailingStandardOutputCostsNoFileAndKeepsItsReason) {
  // PROG ends early, so a warning goes to standard error after the first
  // progress line, which flushes standard output before the rest is cut;
  // a folder named DRIVER fails a write, whose errno comes after.
  ImageBuilder image = ImageBuilder::regularDisk(40);
  image.track(1, regularTrack(1, 1, 15));
  struct Case {
    const char* what;
    bool brokenPipe;
    const char* reason;
  } cases[] = {
      {"a full device", false, "No space left on device"},
      // Last: on a Windows build it skips the rest of the test.
      {"a reader that has gone away (| head -n 1)", true, "Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.brokenPipe) {
      SKIP_ON_WINDOWS_BUILD("Wine does not pass a broken pipe on as one");
    }
    TempDir dir;
    testing::writeFile(dir / "in.d88", image.build());
    std::filesystem::create_directory(dir / "DRIVER");
    RunOptions options;
    options.brokenPipeStdout = c.brokenPipe;
    if (!c.brokenPipe) options.stdoutPath = "/dev/full";
    const ProgramResult r =
        run(testing::d88cutPath(), dir, {"in.d88"}, options);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.signal, 0);
    testing::expectErrors(
        r.err,
        "d88cut: warning: PROG: only 3584 of 12032 bytes were read from the "
        "disk\n"
        "d88cut: cannot write DRIVER: Is a directory\n"
        "d88cut: cannot write to standard output: " +
            std::string(c.reason) + "\n");
    EXPECT_EQ(dir.entries().size(), kAllOutputs.size() + 1)
        << "every other file is cut";
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define D88CUT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define D88CUT_ADDRESS_SANITIZER 1
#endif
#endif

// The least address space (in steps of 256 KiB) in which `program` shows or
// cuts the regular disk in `dir`/sample.d88: what it needs to start at all.
long leastAddressSpace(const std::string& program, const TempDir& dir) {
  long low = 1L << 20, high = 1L << 30;
  while (high - low > (256L << 10)) {
    const long mid = (low + high) / 2;
    RunOptions options;
    options.addressSpaceLimit = mid;
    TempDir scratch;
    std::filesystem::copy_file(dir / "sample.d88", scratch / "sample.d88");
    const ProgramResult r =
        testing::runProgram({program, "sample.d88"}, scratch.path(), options);
    (r.exitStatus == 0 ? high : low) = mid;
  }
  return high;
}

TEST(SystemEdgeTest, MemoryThatCannotBeHadEndsInAMessage) {
  SKIP_ON_WINDOWS_BUILD("address-space limits are a POSIX matter");
#ifdef D88CUT_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space "
                  "than any limit leaves";
#endif
  TempDir dir;
  testing::writeFile(dir / "sample.d88", ImageBuilder::regularDisk(40).build());
  // Track 1 walks 65,535 records that match nothing: PROG's search keeps a
  // walk of about 2 MiB, which a limit just above the start cannot hold.
  ImageBuilder chain = ImageBuilder::regularDisk(40);
  chain.track(
      1, std::vector<testing::Sector>(65535, testing::sector(9, 9, 9, 0, {})));
  testing::writeFile(dir / "chain.d88", chain.build());

  for (const std::string& program :
       {testing::d88cutPath(), testing::d88infoPath()}) {
    SCOPED_TRACE(program);
    RunOptions tight;
    tight.addressSpaceLimit = leastAddressSpace(program, dir) + (512L << 10);
    TempDir work;
    std::filesystem::copy_file(dir / "chain.d88", work / "chain.d88");
    const ProgramResult r =
        testing::runProgram({program, "chain.d88"}, work.path(), tight);
    EXPECT_EQ(r.signal, 0) << "no std::terminate";
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    if (program == testing::d88cutPath()) {
      EXPECT_EQ(r.err.rfind("d88cut: cannot cut PROG: out of memory\n", 0), 0u)
          << r.err;
      // Every other region is still cut, and nothing is left behind.
      std::vector<std::string> expected = kAllOutputs;
      std::erase(expected, "PROG");
      expected.push_back("chain.d88");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(work.entries(), expected);
    }
  }
}

#ifndef _WIN32
// The programs' own terminate handler, which replaces the runtime's: an
// exception that escapes a program's body (none should) still says what it
// was, and the run ends with SIGABRT as it would have.
int throwingBody(std::span<const char* const>) {
  throw std::runtime_error("the track table is on fire");
}

void runThrowingProgram() noexcept {
  char name[] = "d88cut";
  char* argv[] = {name, nullptr};
  runWithArguments(1, argv, "d88cut", throwingBody);
}

TEST(SystemEdgeTest, AnExceptionNothingCatchesIsSaidBeforeTheAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      runThrowingProgram(), ::testing::KilledBySignal(SIGABRT),
      "^terminate called after an exception: the track table is on fire\n");
}
#endif

TEST(SystemEdgeTest, APipeIsCopiedOnceAndTooLittleMemoryIsSaid) {
  SKIP_ON_WINDOWS_BUILD("pipes as paths are a POSIX matter");
#ifdef D88CUT_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space "
                  "than any limit leaves";
#endif
  TempDir dir;
  // 200 MB in 350 MB of address space: a copy that doubled as it grew would
  // not fit.
  ProgramResult r = shell(
      dir,
      "ulimit -v 350000 && head -c 200000000 /dev/zero | \"$0\" /dev/stdin");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err,
            "d88cut: nothing cut: none of the ten regions is on the disk in "
            "/dev/stdin\n");
  r = shell(dir,
            "ulimit -v 150000 && head -c 200000000 /dev/zero | \"$0\" "
            "/dev/stdin");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err.rfind("d88cut: cannot read /dev/stdin: not enough memory to "
                        "hold it (",
                        0),
            0u)
      << r.err;
  EXPECT_TRUE(dir.entries().empty());
}

// True if the C library of this machine has `locale`.
bool haveLocale(const char* locale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const bool have = std::setlocale(LC_ALL, locale) != nullptr;
  std::setlocale(LC_ALL, saved.c_str());
  return have;
}

TEST(SystemEdgeTest, FileNamesBeyondTheAnsiCodePageNameThatFile) {
  // Under Wine the locale sets the Windows ANSI code page: 1252 for
  // C.UTF-8, 932 for ja_JP.UTF-8. Neither may change which file is read.
  const Bytes disk = ImageBuilder::regularDisk(40).build();
  const Bytes noTrack77 =
      ImageBuilder::regularDisk(40).trackOffset(77, 0).build();
  for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
    if (!testing::testingWindowsBuild() && !haveLocale(locale)) continue;
    for (const std::string name :
         {"\u65E5\u672C\u8A9E.d88", "\uFF76\uFF85 \u30C7\u30FC\u30BF.d88",
          "caf\u00E9.d88"}) {
      SCOPED_TRACE(std::string(locale) + " " + name);
      TempDir dir;
      testing::writeFile(dir / name, disk);
      // A best-fit mapping of café is cafe: a different disk.
      testing::writeFile(dir / "cafe.d88", noTrack77);
      RunOptions options;
      options.environment = {std::string("LANG=") + locale,
                             std::string("LC_ALL=") + locale};
      const ProgramResult cut =
          run(testing::d88cutPath(), dir, {name}, options);
      EXPECT_EQ(cut.exitStatus, 0) << cut.err;
      for (const auto& [output, bytes] : testing::regularDiskOutputs()) {
        SCOPED_TRACE(output);
        EXPECT_EQ(testing::readFile(dir / output), bytes);
      }
      // d88put reads the named image and writes a new name beside it.
      const ProgramResult put =
          run(testing::d88putPath(), dir, {name, "\u65B0" + name}, options);
      EXPECT_EQ(put.exitStatus, 0) << put.err;
      EXPECT_EQ(testing::readFile(dir / ("\u65B0" + name)), disk);
      const ProgramResult info =
          run(testing::d88infoPath(), dir, {name}, options);
      EXPECT_EQ(info.exitStatus, 0) << info.err;
      EXPECT_EQ(
          info.out.substr(0, info.out.find('\n') + 1),
          name + ": " + std::to_string(disk.size()) + " bytes, 1 image\n");
    }
  }
}

TEST(SystemEdgeTest, ControlCharactersInPathsAreEscaped) {
  SKIP_ON_WINDOWS_BUILD("such names are not valid Windows file names");
  struct Case {
    const char* locale;
    std::string name;
    std::string shown;
  } cases[] = {
      // U+009B, a control sequence introducer on many terminals.
      {"C.UTF-8",
       "a\xC2\x9B"
       "b.d88",
       "a\\xc2\\x9bb.d88"},
      {"C.UTF-8", "caf\xC3\xA9.d88", "caf\xC3\xA9.d88"},
      {"C",
       "a\x9B"
       "b.d88",
       "a\\x9bb.d88"},
      {"C.UTF-8", "a\x1B[2Jb\x7F.d88", "a\\x1b[2Jb\\x7f.d88"},
      // An overlong "/" and an overlong C1 control (U+009B in two bytes
      // too many): no valid UTF-8, so every byte is escaped.
      {"C.UTF-8",
       "a\xC0\xAF"
       "b\xE0\x82\x9B"
       "c.d88",
       "a\\xc0\\xafb\\xe0\\x82\\x9bc.d88"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.shown);
    TempDir dir;
    testing::writeFile(dir / c.name, ImageBuilder().build());
    RunOptions options;
    options.environment = {std::string("LC_ALL=") + c.locale};
    const ProgramResult r = run(testing::d88infoPath(), dir, {c.name}, options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find(':')), c.shown);
  }
}

extern "C" void ignoredTestHandler(int) {}

// The cleanup a library sets around its writes takes only the signals that
// would end the process, and gives each back as it was.
TEST(SystemEdgeTest, FileWritingSignalsTakeOnlyDefaultsAndGiveThemBack) {
  auto handlerOf = [](int s) {
    struct sigaction now {};
    sigaction(s, nullptr, &now);
    return now.sa_handler;
  };
  auto set = [](int s, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigaction(s, &action, nullptr);
  };
  set(SIGTERM, SIG_DFL);
  set(SIGUSR1, SIG_IGN);
  set(SIGUSR2, ignoredTestHandler);
  {
    const FileWritingSignals cleanup;
    EXPECT_NE(handlerOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(handlerOf(SIGUSR1), SIG_IGN);
    EXPECT_EQ(handlerOf(SIGUSR2), ignoredTestHandler);
    // One the program sets meanwhile is its own after the write too.
    set(SIGHUP, ignoredTestHandler);
  }
  EXPECT_EQ(handlerOf(SIGTERM), SIG_DFL);
  EXPECT_EQ(handlerOf(SIGUSR1), SIG_IGN);
  EXPECT_EQ(handlerOf(SIGUSR2), ignoredTestHandler);
  EXPECT_EQ(handlerOf(SIGHUP), ignoredTestHandler);
  for (int s : {SIGUSR1, SIGUSR2, SIGHUP}) set(s, SIG_DFL);
}

}  // namespace
}  // namespace d88
