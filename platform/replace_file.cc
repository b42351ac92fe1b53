#include "platform/replace_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <csignal>
#endif

namespace d88 {
namespace {

// How often to try another temporary name when one is taken.
constexpr int kNameAttempts = 32;

// A seed that another run is unlikely to share.
std::uint32_t randomSeed() {
#ifdef _WIN32
  return std::random_device{}();
#else
  // The system's entropy, without the C++ library's device machinery (a
  // tenth of the imports a run binds at start); failing that (a kernel
  // older than 3.17), where the system placed this run's stack. Two runs
  // that still draw the same names only take turns: O_EXCL never lets one
  // open the other's file.
  std::uint32_t seed = 0;
  if (getentropy(&seed, sizeof seed) != 0) {
    const std::uint64_t at = reinterpret_cast<std::uintptr_t>(&seed);
    seed = static_cast<std::uint32_t>(at ^ (at >> 32)) * 2654435761u;
  }
  return seed;
#endif
}

// A name beside `path` that no other run is likely to choose.
std::string temporaryName(const std::string& path) {
  static std::minstd_rand generator{randomSeed()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = path + ".tmp-";
  for (int i = 0; i < 8; ++i) {
    name += kDigits[generator() % (sizeof kDigits - 1)];
  }
  return name;
}

}  // namespace

#ifdef _WIN32

namespace {

// The temporary file being written, for the console control handler.
wchar_t gPendingTemp[MAX_PATH + 64];

BOOL WINAPI removePendingTemp(DWORD) {
  if (gPendingTemp[0] != L'\0') DeleteFileW(gPendingTemp);
  return FALSE;  // and let the system end the process as it would have
}

void setPendingTemp(const std::wstring& path) {
  const std::size_t n =
      std::min(path.size(), sizeof gPendingTemp / sizeof gPendingTemp[0] - 1);
  std::copy_n(path.c_str(), n, gPendingTemp);
  gPendingTemp[n] = L'\0';
}

}  // namespace

ReplacementFile::ReplacementFile(std::string path) : path_(std::move(path)) {}

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::create(std::string& error) {
  if (widen(path_.c_str()).empty()) {
    error = systemErrorText(ERROR_INVALID_NAME);
    return false;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring wideTemp;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    tempPath_ = temporaryName(path_);
    wideTemp = widen(tempPath_.c_str());
    // Shared for deletion, so that the console control handler can remove
    // it while it is open.
    file = CreateFileW(wideTemp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = systemErrorText(GetLastError());
    tempPath_.clear();
    return false;
  }
  handle_ = file;
  pending_ = true;
  setPendingTemp(wideTemp);
  return true;
}

bool ReplacementFile::write(std::span<const std::uint8_t> data,
                            std::string& error) {
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    DWORD failure = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), data.data() + done, chunk,
                   &written, nullptr)) {
      failure = GetLastError();
    } else if (written == 0) {
      failure = ERROR_WRITE_FAULT;
    }
    if (failure != 0) {
      error = systemErrorText(failure);
      discard();
      return false;
    }
    done += written;
  }
  return true;
}

bool ReplacementFile::finishWriting(std::string& error) {
  if (handle_ == nullptr) return pending_;
  const bool closed = CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!closed) {
    error = systemErrorText(GetLastError());
    discard();
    return false;
  }
  return true;
}

bool ReplacementFile::commit(std::string& error) {
  if (!finishWriting(error)) return false;
  if (!MoveFileExW(widen(tempPath_.c_str()).c_str(),
                   widen(path_.c_str()).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = systemErrorText(GetLastError());
    discard();
    return false;
  }
  pending_ = false;
  gPendingTemp[0] = L'\0';
  return true;
}

void ReplacementFile::discard() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (pending_) DeleteFileW(widen(tempPath_.c_str()).c_str());
  if (pending_) gPendingTemp[0] = L'\0';
  pending_ = false;
}

void prepareForWritingFiles() {
  SetConsoleCtrlHandler(removePendingTemp, TRUE);
}

#else

namespace {

// The temporary file being written, for the signal handler; empty when
// there is none.
char gPendingTemp[4096];

// Every signal whose default action ends the process and that can be
// caught, but for the ones a fault raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP: a bug, and the sanitizers' to report), SIGPIPE and
// SIGXFSZ, which are ignored instead; the real-time signals come on top.
constexpr int kCleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
    SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Sets SIG_DFL or SIG_IGN for `signal`, in place of std::signal (whose
// semantics vary between systems). No handler runs, so no mask is set.
void setDisposition(int signal, void (*disposition)(int)) {
  struct sigaction action {};
  action.sa_handler = disposition;
  sigaction(signal, &action, nullptr);
}

extern "C" void removePendingTemp(int signal) {
  if (gPendingTemp[0] != '\0') unlink(gPendingTemp);
  // Die of the same signal, so that the shell sees the usual status: it is
  // blocked while this handler runs and is delivered again on return.
  setDisposition(signal, SIG_DFL);
  raise(signal);
}

// Writes all of `data` to `fd`; the errno of the failure, or 0.
int writeAll(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Makes `path` the temporary file the signal handler removes; empty for
// none. The name is set before the file is created and cleared after it is
// renamed, so that the handler always knows it: at worst it removes a name
// that does not exist (yet or any more), which does nothing.
void setPendingTemp(const std::string& path) {
  gPendingTemp[0] = '\0';
  // A name that does not fit is not kept: removing a cut-off name could
  // remove some other file.
  if (path.empty() || path.size() >= sizeof gPendingTemp) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(gPendingTemp + 1, path.c_str() + 1, path.size());
  // The first byte last: the handler sees the empty name or all of it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gPendingTemp[0] = path[0];
}

}  // namespace

ReplacementFile::ReplacementFile(std::string path) : path_(std::move(path)) {}

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::create(std::string& error) {
  for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
    tempPath_ = temporaryName(path_);
    setPendingTemp(tempPath_);
    // O_EXCL: a new file, never one that exists (links included).
    fd_ =
        open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      const int reason = errno;
      setPendingTemp({});
      errno = reason;
      if (errno != EEXIST) break;
    }
  }
  if (fd_ < 0) {
    error = std::strerror(errno);
    tempPath_.clear();
    return false;
  }
  pending_ = true;
  return true;
}

bool ReplacementFile::write(std::span<const std::uint8_t> data,
                            std::string& error) {
  const int failure = fd_ < 0 ? EBADF : writeAll(fd_, data);
  if (failure == 0) return true;
  error = std::strerror(failure);
  discard();
  return false;
}

bool ReplacementFile::finishWriting(std::string& error) {
  if (fd_ < 0) {
    if (!pending_) error = std::strerror(EBADF);
    return pending_;
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    error = std::strerror(errno);
    discard();
    return false;
  }
  return true;
}

bool ReplacementFile::commit(std::string& error) {
  if (!finishWriting(error)) return false;
  if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    error = std::strerror(errno);
    discard();
    return false;
  }
  pending_ = false;
  setPendingTemp({});
  return true;
}

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pending_) {
    unlink(tempPath_.c_str());
    setPendingTemp({});
  }
  pending_ = false;
}

void prepareForWritingFiles() {
  // A file-size limit then fails the write (EFBIG) instead of killing the
  // run with the rest of the plan untried; and a reader of the standard
  // output that goes away fails the writes to it (EPIPE), which is reported
  // at the end, instead of killing the run with files still to cut.
  setDisposition(SIGXFSZ, SIG_IGN);
  setDisposition(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = removePendingTemp;
  // Every other signal waits while the handler runs.
  sigfillset(&action.sa_mask);
  // The handlers are set with every signal blocked, so that setting one and
  // telling what was there is one call: a signal that the caller chose to
  // ignore (nohup) gets SIG_IGN back before it could be delivered, and the
  // system drops it then.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  auto install = [&action](int s) {
    struct sigaction previous {};
    if (sigaction(s, &action, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      sigaction(s, &previous, nullptr);
    }
  };
  for (const int s : kCleanupSignals) install(s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s);
#endif
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

#endif

bool replaceFile(const std::string& path, std::span<const std::uint8_t> data,
                 std::string& error) {
  ReplacementFile file(path);
  return file.create(error) && file.write(data, error) && file.commit(error);
}

}  // namespace d88
