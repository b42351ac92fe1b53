#include "platform/replace_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/image_file.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace d88 {
namespace {

// How often to try another temporary name when one is taken.
constexpr int kNameAttempts = 32;

// A seed that another run is unlikely to share.
std::uint64_t randomSeed() {
#ifdef _WIN32
  std::random_device device;
  return std::uint64_t{device()} << 32 | device();
#else
  // The system's entropy, without the C++ library's device machinery (a
  // tenth of the imports a run binds at start); failing that (a kernel
  // older than 3.17), where the system placed this run's stack. Two runs
  // that still draw the same names only take turns: O_EXCL never lets one
  // open the other's file.
  std::uint64_t seed = 0;
  if (getentropy(&seed, sizeof seed) != 0) {
    seed = reinterpret_cast<std::uintptr_t>(&seed) * 0x9E3779B97F4A7C15u;
  }
  return seed;
#endif
}

// The next of this run's unpredictable numbers: the seed drawn once, then
// a counter through a 64-bit mix (splitmix64's). Plain atomics, so that
// threads naming files at once draw different numbers and the run needs no
// once-only machinery.
std::uint64_t nextNameNumber() {
  static std::atomic<std::uint64_t> seed{0};
  static std::atomic<std::uint64_t> drawn{0};
  std::uint64_t base = seed.load(std::memory_order_relaxed);
  if (base == 0) {
    const std::uint64_t fresh = randomSeed() | 1;
    // Another thread may have seeded first; then its seed is the one.
    base = seed.compare_exchange_strong(base, fresh) ? fresh : base;
  }
  std::uint64_t z = base + drawn.fetch_add(1, std::memory_order_relaxed) *
                               0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// The longest last component a temporary name keeps of the name it
// replaces: with ".tmp-" and eight characters it fits the 255 bytes (or, on
// Windows, UTF-16 units) that file systems allow a component.
constexpr std::size_t kKeptNameBytes = 255 - 13;

// A name beside `path` that no other run is likely to choose. A last
// component too long to take the suffix is shortened, at a character's
// start, so that a name of any length the system takes can be replaced.
std::string temporaryName(const std::string& path) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static constexpr char kSuffix[] = ".tmp-";
  constexpr std::size_t kDrawnDigits = 8;
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::size_t end = path.size();
  if (end - base > kKeptNameBytes) {
    end = base + kKeptNameBytes;
    // Not inside a UTF-8 sequence: its continuation bytes are 10xxxxxx.
    while (end > base &&
           (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) {
      --end;
    }
  }
  std::string name;
  name.reserve(end + sizeof kSuffix - 1 + kDrawnDigits);
  name.append(path, 0, end).append(kSuffix);
  // Eight base-36 digits (41 bits) of one 64-bit number.
  std::uint64_t number = nextNameNumber();
  for (std::size_t i = 0; i < kDrawnDigits; ++i) {
    name += kDigits[number % (sizeof kDigits - 1)];
    number /= sizeof kDigits - 1;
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

Result<bool> ReplacementFile::create() {
  std::string error;
  const std::wstring widePath = widen(path_.c_str());
  if (widePath.empty()) {
    error = systemErrorText(ERROR_INVALID_NAME);
    return {false, error};
  }
  // A read-only file keeps its meaning: it is not replaced (the rename
  // would be refused at the end; say so before writing anything).
  const DWORD attributes = GetFileAttributesW(widePath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = "it is read-only";
    return {false, error};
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
    return {false, error};
  }
  handle_ = file;
  pending_ = true;
  setPendingTemp(wideTemp);
  return {true, {}};
}

Result<bool> ReplacementFile::write(std::span<const std::uint8_t> data) {
  std::string error;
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
      return {false, error};
    }
    done += written;
  }
  return {true, {}};
}

Result<bool> ReplacementFile::skip(std::int64_t count) {
  std::string error;
  static const std::uint8_t zeros[64 * 1024] = {};
  for (; count > 0; count -= std::min<std::int64_t>(count, sizeof zeros)) {
    const auto n =
        static_cast<std::size_t>(std::min<std::int64_t>(count, sizeof zeros));
    if (Result<bool> wrote = write(std::span(zeros, n)); !wrote.value) {
      return wrote;
    }
  }
  return {true, {}};
}

Result<bool> ReplacementFile::finishWriting() {
  std::string error;
  if (handle_ == nullptr) return {pending_, {}};
  const bool closed = CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!closed) {
    error = systemErrorText(GetLastError());
    discard();
    return {false, error};
  }
  return {true, {}};
}

Result<bool> ReplacementFile::commit() {
  std::string error;
  if (Result<bool> finished = finishWriting(); !finished.value) {
    return finished;
  }
  if (!MoveFileExW(widen(tempPath_.c_str()).c_str(),
                   widen(path_.c_str()).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = systemErrorText(GetLastError());
    discard();
    return {false, error};
  }
  pending_ = false;
  gPendingTemp[0] = L'\0';
  return {true, {}};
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

FileWritingSignals::FileWritingSignals() {
  SetConsoleCtrlHandler(removePendingTemp, TRUE);
}

FileWritingSignals::~FileWritingSignals() {
  SetConsoleCtrlHandler(removePendingTemp, FALSE);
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
  // (The size was checked above: a copy, not the checked memcpy that the
  // compiler would otherwise bind at start for this one call.)
  std::copy(path.c_str() + 1, path.c_str() + path.size() + 1, gPendingTemp + 1);
  // The first byte last: the handler sees the empty name or all of it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gPendingTemp[0] = path[0];
}

// True if the link `path` leads through the system's links to open files
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1): replacing such a link would
// take it away from every program, whatever file it leads to now.
// (lstat() is asked as fstatat(), as everywhere: one name bound at start.)
bool leadsToADescriptor(const std::string& path) {
  std::string at = path;
  for (int step = 0; step < 40; ++step) {
    struct stat st;
    if (::fstatat(AT_FDCWD, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
      return false;
    const std::size_t slash = at.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0 ? "/"
                                            : at.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    const bool inProc = real != nullptr && std::strncmp(real, "/proc/", 6) == 0;
    std::free(real);
    if (inProc) return true;
    char text[4096];
    const ssize_t n = ::readlink(at.c_str(), text, sizeof text - 1);
    if (n <= 0) return false;
    const std::string target(text, static_cast<std::size_t>(n));
    at = target[0] == '/' ? target : folder + "/" + target;
  }
  return false;
}

}  // namespace

ReplacementFile::ReplacementFile(std::string path) : path_(std::move(path)) {}

ReplacementFile::~ReplacementFile() { discard(); }

Result<bool> ReplacementFile::create() {
  std::string error;
  if (fd_ >= 0 || pending_) discard();
  // What `path` names now: a link is looked through for what it leads to
  // (/dev/stdout is one), and only a regular file itself, not a link to
  // one, hands its permissions and group on to the file that replaces it.
  keptMode_ = -1;
  struct stat old;
  if (::fstatat(AT_FDCWD, path_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    std::string kind;
    if (S_ISREG(old.st_mode)) {
      keptMode_ = static_cast<int>(old.st_mode & 0777);
      keptGroup_ = static_cast<long long>(old.st_gid);
    } else if (!S_ISDIR(old.st_mode)) {
      kind = specialFileKind(path_.c_str());
      if (kind.empty() && S_ISLNK(old.st_mode) && leadsToADescriptor(path_)) {
        kind = "a link to an open file";
      }
    }
    // A device, a pipe or a socket is never replaced: renaming a file over
    // it would take it away from every program that uses it.
    if (!kind.empty()) {
      error = "it is " + kind + ", not a regular file";
      return {false, error};
    }
  }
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
    return {false, error};
  }
  pending_ = true;
  // A mode that lets the owner read is set as the writing ends; one that
  // does not is set by commit(), once the copy has been read back, through
  // a second descriptor kept for it.
  if (keptMode_ >= 0 && (keptMode_ & S_IRUSR) == 0) {
    modeFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (modeFd_ < 0) {
      error = std::strerror(errno);
      discard();
      return {false, error};
    }
  }
  return {true, {}};
}

bool ReplacementFile::takeOldMode(int fd, std::string& error) {
  auto mode = static_cast<mode_t>(keptMode_);
  // The old group where the system lets the caller give it (the owner may
  // always keep the group a file has); where it does not, the group gets no
  // permission: the bits were granted to the old group, not to this one.
  if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(keptGroup_)) != 0) {
    mode &= ~static_cast<mode_t>(070);
  }
  if (fchmod(fd, mode) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

Result<bool> ReplacementFile::write(std::span<const std::uint8_t> data) {
  std::string error;
  const int failure = fd_ < 0 ? EBADF : writeAll(fd_, data);
  if (failure == 0) {
    endsInHole_ = endsInHole_ && data.empty();
    return {true, {}};
  }
  error = std::strerror(failure);
  discard();
  return {false, error};
}

Result<bool> ReplacementFile::skip(std::int64_t count) {
  std::string error;
  if (count <= 0) return {true, {}};
  if (fd_ < 0 || lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) {
    error = std::strerror(fd_ < 0 ? EBADF : errno);
    discard();
    return {false, error};
  }
  endsInHole_ = true;
  return {true, {}};
}

Result<bool> ReplacementFile::finishWriting() {
  std::string error;
  if (fd_ < 0) {
    if (!pending_) error = std::strerror(EBADF);
    return {pending_, error};
  }
  // A hole at the end is there once the file reaches past it (a file-size
  // limit fails this, EFBIG, as it fails a write).
  if (endsInHole_) {
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || ftruncate(fd_, end) != 0) {
      error = std::strerror(errno);
      discard();
      return {false, error};
    }
    endsInHole_ = false;
  }
  if (keptMode_ >= 0 && modeFd_ < 0 && !takeOldMode(fd_, error)) {
    discard();
    return {false, error};
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    error = std::strerror(errno);
    discard();
    return {false, error};
  }
  return {true, {}};
}

Result<bool> ReplacementFile::commit() {
  std::string error;
  if (Result<bool> finished = finishWriting(); !finished.value) {
    return finished;
  }
  if (modeFd_ >= 0) {
    const bool taken = takeOldMode(modeFd_, error);
    ::close(modeFd_);
    modeFd_ = -1;
    if (!taken) {
      discard();
      return {false, error};
    }
  }
  if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    error = std::strerror(errno);
    discard();
    return {false, error};
  }
  pending_ = false;
  setPendingTemp({});
  return {true, {}};
}

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (modeFd_ >= 0) ::close(modeFd_);
  modeFd_ = -1;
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
#if defined(__GLIBC__) && defined(__SIGRTMIN) && defined(__SIGRTMAX)
  // The real-time signals the C library leaves to programs: it keeps the
  // first few of the system's for itself and refuses to hand them over, so
  // trying the system's whole range sets exactly SIGRTMIN ... SIGRTMAX,
  // without asking for the two bounds (two more names bound at start).
  for (int s = __SIGRTMIN; s <= __SIGRTMAX; ++s) install(s);
#elif defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s);
#endif
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

FileWritingSignals::FileWritingSignals() {
  struct sigaction action {};
  action.sa_handler = removePendingTemp;
  sigfillset(&action.sa_mask);
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  auto take = [&](int s) {
    struct sigaction now {};
    if (count_ == static_cast<int>(sizeof taken_ / sizeof taken_[0]) ||
        sigaction(s, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
        now.sa_handler != SIG_DFL) {
      return;
    }
    if (sigaction(s, &action, nullptr) == 0) taken_[count_++] = s;
  };
  for (const int s : kCleanupSignals) take(s);
#if defined(__GLIBC__) && defined(__SIGRTMIN) && defined(__SIGRTMAX)
  for (int s = __SIGRTMIN; s <= __SIGRTMAX; ++s) take(s);
#elif defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) take(s);
#endif
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

FileWritingSignals::~FileWritingSignals() {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  for (int i = 0; i < count_; ++i) {
    // Only where the cleanup is still there: a handler the program set
    // meanwhile stays.
    struct sigaction now {};
    if (sigaction(taken_[i], nullptr, &now) == 0 &&
        (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == removePendingTemp) {
      setDisposition(taken_[i], SIG_DFL);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

#endif

Result<bool> replaceFile(const std::string& path,
                         std::span<const std::uint8_t> data) {
  ReplacementFile file(path);
  Result<bool> done = file.create();
  if (done.value) done = file.write(data);
  if (done.value) done = file.commit();
  return done;
}

}  // namespace d88
