/*
 * Starts a program in a child process, with its streams, signals and limits set up as the options
 * ask, and collects its exit status and output. runProgram() is the way in; runOnce() does one
 * fork, exec and wait, and is repeated when a launcher fails silently. The executables' paths come
 * from the environment or from the build. The ending of d88cut's path decides whether error texts,
 * invocation names and the file-size limit are handled as for a Windows build.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "testing/d88_builder.h"

namespace d88::testing {
namespace {

// For failures in the test process itself; a child that fails before the exec ends with status 127
// instead.
[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

// A variable set to nothing counts as unset.
std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string slurp(const std::filesystem::path& path) {
  const auto bytes = readFile(path).value_or(std::vector<std::uint8_t>{});
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// "/work/in.d88" becomes "Z:\work\in.d88"; a relative path stays as it is.
std::string invocationName(const std::string& path) {
  if (!testingWindowsBuild() || path.empty() || path[0] != '/') return path;
  std::string name = "Z:" + path;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string withoutSystemReasons(const std::string& err) {
  std::istringstream lines(err);
  std::string out, line;
  while (std::getline(lines, line)) {
    std::size_t at = std::string::npos;
    for (const char* what : {"cannot open ", "cannot read ", "cannot write "}) {
      // npos is the largest value, so the minimum is the earliest phrase found, or npos if the
      // line has none.
      at = std::min(at, line.find(what));
    }
    // The search starts at the phrase, so the colon after a program's name is passed over:
    // "d88cut: cannot open a: No such file" is cut to "d88cut: cannot open a:".
    const std::size_t colon =
        at == std::string::npos ? at : line.find(": ", at);
    out += colon == std::string::npos ? line : line.substr(0, colon + 1);
    out += '\n';
  }
  return out;
}

void expectErrors(const std::string& actual, const std::string& onLinux) {
  if (testingWindowsBuild()) {
    EXPECT_EQ(withoutSystemReasons(actual), withoutSystemReasons(onLinux));
  } else {
    EXPECT_EQ(actual, onLinux);
  }
}

namespace {

ProgramResult runOnce(const std::vector<std::string>& argv,
                      const std::filesystem::path& workingDir,
                      const RunOptions& options) {
  // Output is captured in files outside the working folder, so the folder
  // holds only what the program itself writes.
  TempDir capture;
  const std::string outPath =
      options.stdoutPath.value_or((capture / "stdout").string());
  const std::string errPath = (capture / "stderr").string();

  // A launcher such as Wine runs the program: launcher, then argv as given.
  const std::string launcher =
      options.useLauncher ? fromEnvironment("D88CUT_TEST_LAUNCHER", "") : "";
  // The pointers lead into `launcher` and `argv`, which both outlive the exec. Without a launcher,
  // `argv` must not be empty, since args[0] is the file to run.
  std::vector<char*> args;
  if (!launcher.empty()) args.push_back(const_cast<char*>(launcher.c_str()));
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  // The child leaves through _exit(), so that it neither runs the test process's exit handlers nor
  // flushes its copy of the buffered output.
  if (pid == 0) {
    int in = -1;
    if (options.stdinBytes) {
      // A writer of its own feeds the pipe, as `printf ... |` would.
      int ends[2];
      if (pipe(ends) != 0) _exit(127);
      // A pipe holds a limited amount; without a second process, longer input would block here
      // before the program could start reading.
      const pid_t writer = fork();
      if (writer < 0) _exit(127);
      if (writer == 0) {
        close(ends[0]);
        // If the program stops reading early, write() then fails and ends the loop instead of
        // killing the writer.
        std::signal(SIGPIPE, SIG_IGN);
        const std::string& bytes = *options.stdinBytes;
        for (std::size_t done = 0; done < bytes.size();) {
          const ssize_t n =
              write(ends[1], bytes.data() + done, bytes.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        _exit(0);
      }
      // While this copy of the writing end stayed open, the program would never see the end of its
      // input.
      close(ends[1]);
      in = ends[0];
    } else {
      in = open(options.stdinPath ? options.stdinPath->c_str() : "/dev/null",
                O_RDONLY);
    }
    // Opened before the chdir() below, so a relative stdoutPath is taken from the test's own
    // folder, not from `workingDir`.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || chdir(workingDir.c_str()) != 0) {
      _exit(127);
    }
    close(in);
    close(out);
    close(err);
    // Comes before the two options below, so standard error keeps the original output even when
    // standard output is then closed or broken.
    if (options.errorToOutput && dup2(1, 2) < 0) _exit(127);
    if (options.closeStdout) close(1);
    if (options.brokenPipeStdout) {
      int ends[2];
      if (pipe(ends) != 0 || dup2(ends[1], 1) < 0) _exit(127);
      close(ends[0]);
      close(ends[1]);
    }
    // The test process may have changed these; the program gets a shell's.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
      std::signal(s, SIG_DFL);
    }
    // Must follow the reset above, which would undo it. An ignored signal stays ignored across the
    // exec.
    for (const int s : options.ignoredSignals) std::signal(s, SIG_IGN);
    if (options.umask) ::umask(static_cast<mode_t>(*options.umask));
    if (options.addressSpaceLimit) {
      const auto limit = static_cast<rlim_t>(*options.addressSpaceLimit);
      // Soft and hard limit are equal, so an unprivileged program cannot raise its limit again.
      const rlimit lim{limit, limit};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(127);
    }
    if (options.fileSizeLimit) {
      if (testingWindowsBuild()) std::signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = static_cast<rlim_t>(*options.fileSizeLimit);
      const rlimit lim{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
    }
    for (const std::string& entry : options.environment) {
      // putenv() keeps the pointer, not a copy; the strings live in `options` until the exec.
      putenv(const_cast<char*>(entry.c_str()));
    }
    // Returns only on failure. PATH is not searched, and a relative name is looked up in
    // `workingDir`.
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) fail("waitpid");
  ProgramResult result;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // With a stdoutPath, `out` stays empty and the caller reads the file.
  if (!options.stdoutPath) result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::filesystem::path& workingDir,
                         const RunOptions& options) {
  ProgramResult result = runOnce(argv, workingDir, options);
  // Now and then Wine itself fails to start a program: status 1 at once,
  // without a byte on either output (none of the programs ends that way:
  // each says why it fails). That is Wine's failure, not the program's, so
  // such a run is made again, and said in the test's log.
  const bool launched = options.useLauncher &&
                        !fromEnvironment("D88CUT_TEST_LAUNCHER", "").empty();
  // At most three runs in all. With a stdoutPath, an empty `out` says nothing about what was
  // printed, so such a run is not repeated.
  for (int retry = 0;
       launched && retry < 2 && result.exitStatus == 1 && !options.stdoutPath &&
       result.out.empty() && result.err.empty();
       ++retry) {
    std::fprintf(stderr,
                 "the launcher ended %s with status 1 and no output; "
                 "running it again\n",
                 argv.empty() ? "" : argv[0].c_str());
    result = runOnce(argv, workingDir, options);
  }
  return result;
}

std::vector<std::string> withFaultInjection(std::vector<std::string> settings) {
  std::vector<std::string> entries = {
      std::string("LD_PRELOAD=") + D88CUT_FAULT_INJECTION_LIBRARY,
      // A sanitized program wants its runtime first; the library needs none.
      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
  // The settings come last, so one that names the same variable replaces the entry above when
  // runOnce() sets them in order.
  entries.insert(entries.end(), settings.begin(), settings.end());
  return entries;
}

std::string d88cutPath() {
  return fromEnvironment("D88CUT_TEST_D88CUT", D88CUT_EXE);
}
std::string d88infoPath() {
  return fromEnvironment("D88CUT_TEST_D88INFO", D88INFO_EXE);
}
std::string d88putPath() {
  return fromEnvironment("D88CUT_TEST_D88PUT", D88PUT_EXE);
}
std::string d88diffPath() {
  return fromEnvironment("D88CUT_TEST_D88DIFF", D88DIFF_EXE);
}
std::string d88fsPath() {
  return fromEnvironment("D88CUT_TEST_D88FS", D88FS_EXE);
}
std::string d88convPath() {
  return fromEnvironment("D88CUT_TEST_D88CONV", D88CONV_EXE);
}
bool testingWindowsBuild() {
  const std::string path = d88cutPath();
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

}  // namespace d88::testing
