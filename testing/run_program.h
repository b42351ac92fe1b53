// Runs built executables from tests, the way a user's shell would.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace d88::testing {

struct ProgramResult {
  int exitStatus = -1;  // the exit status, or -1 if the program was killed
  int signal = 0;       // the signal that killed it, or 0
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

struct RunOptions {
  // The program may write no file larger than this (RLIMIT_FSIZE). SIGXFSZ
  // is left at its default, as a shell leaves it (but for Windows builds
  // under Wine, which is a POSIX program itself and would die of it).
  std::optional<long> fileSizeLimit;
  // "NAME=value" entries set in the program's environment.
  std::vector<std::string> environment;
  // Standard input is this file (by path), instead of no input.
  std::optional<std::filesystem::path> stdinPath;
  // Standard input is a pipe that delivers these bytes, then ends.
  std::optional<std::string> stdinBytes;
  // Standard output goes to this file instead of being captured.
  std::optional<std::string> stdoutPath;
  // Standard error goes where standard output goes (2>&1), so that `out`
  // holds both in the order they were written and `err` nothing.
  bool errorToOutput = false;
  // Standard output is closed when the program starts.
  bool closeStdout = false;
  // Standard output is a pipe whose reading end is already closed, as for
  // a reader (`| head -n 1`) that has gone away.
  bool brokenPipeStdout = false;
  // The most address space the program may map (RLIMIT_AS, ulimit -v), in
  // bytes.
  std::optional<long> addressSpaceLimit;
  // The file-mode creation mask the program starts with.
  std::optional<unsigned> umask;
  // Signals the program starts with ignored, as nohup leaves SIGHUP.
  std::vector<int> ignoredSignals;
  // Through D88CUT_TEST_LAUNCHER, if one is set; false for the project's
  // own helper programs, which are always built for this machine.
  bool useLauncher = true;
};

// Runs `argv[0]` (through the launcher, if one is set) with the arguments
// `argv` (argv[0] included, as given) in `workingDir`, with no standard input
// (unless the options give one),
// and waits for it. Aborts the test run if the program cannot be started.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::filesystem::path& workingDir,
                         const RunOptions& options = {});

// The environment entries that load the fault-injection library into a
// program (see testing/fault_injection.cc), followed by `settings`.
std::vector<std::string> withFaultInjection(std::vector<std::string> settings);

// Paths of the executables under test: the ones built beside the tests, or
// those named by D88CUT_TEST_D88CUT, D88CUT_TEST_D88INFO, D88CUT_TEST_D88PUT
// and D88CUT_TEST_D88DIFF. Programs are
// run through D88CUT_TEST_LAUNCHER when it is set (for example Wine, for
// executables built for Windows).
std::string d88cutPath();
std::string d88infoPath();
std::string d88putPath();
std::string d88diffPath();
// d88fs: the one built beside the tests, or D88CUT_TEST_D88FS.
std::string d88fsPath();
// d88conv's: D88CUT_TEST_D88CONV, or the one built beside the tests.
std::string d88convPath();
// True when the executables under test are Windows builds (.exe).
bool testingWindowsBuild();
// The invocation name the program under test sees when started as `path`:
// `path` itself, or under Wine the Windows form of it ("Z:\\work\\...").
std::string invocationName(const std::string& path);
// `err` with the system's reason cut from every "cannot open|read|write
// NAME: reason" line, for Windows builds, whose reasons are Windows' own
// texts.
std::string withoutSystemReasons(const std::string& err);
// Expects error output `actual` to be what Linux prints, `onLinux`: exactly,
// or for a Windows build the same lines without the system's reasons.
void expectErrors(const std::string& actual, const std::string& onLinux);

}  // namespace d88::testing
