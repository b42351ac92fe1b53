#include "tool/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <random>
#include <streambuf>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#endif

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

#include "image/image_file.h"

namespace d88 {
namespace {

// How often to try another temporary name when one is taken.
constexpr int kNameAttempts = 32;

// A name beside `path` that no other run is likely to choose.
std::string temporaryName(const std::string& path) {
  static std::minstd_rand generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = path + ".tmp-";
  for (int i = 0; i < 8; ++i) {
    name += kDigits[generator() % (sizeof kDigits - 1)];
  }
  return name;
}

// Standard output, buffered here rather than by the C library, so that the
// reason of the first write that failed is still known when the run ends
// (errno by then tells of something else, or of nothing). Once a write has
// failed, the rest is dropped.
class StandardOutputBuffer : public std::streambuf {
 public:
  StandardOutputBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* from = pbase();
    const char* to = pptr();
    setp(buffer_, buffer_ + sizeof buffer_);
    while (error_ == 0 && from < to) {
      const auto want = static_cast<std::size_t>(to - from);
#ifdef _WIN32
      const int n = _write(1, from, static_cast<unsigned>(want));
#else
      const ssize_t n = ::write(1, from, want);
      if (n < 0 && errno == EINTR) continue;
#endif
      if (n <= 0) {
        error_ = n < 0 && errno != 0 ? errno : EIO;
      } else {
        from += n;
      }
    }
    return error_ == 0;
  }

  char buffer_[8192];
  int error_ = 0;
};

// The buffer behind std::cout once the streams are prepared. Never
// destroyed: std::cout is flushed after every static object is gone.
StandardOutputBuffer* gStandardOutput = nullptr;

void useStandardOutputBuffer() {
  if (gStandardOutput != nullptr) return;
  gStandardOutput = new StandardOutputBuffer;
  std::cout.rdbuf(gStandardOutput);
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

namespace {

bool isConsole(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Standard error on a console: what std::cerr writes, UTF-8, goes out as
// UTF-16, which the console shows whatever its code page.
class ConsoleErrorBuffer : public std::streambuf {
 public:
  ConsoleErrorBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type ch) override {
    drain();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override {
    drain();
    return 0;
  }

 private:
  void drain() {
    if (pptr() > pbase()) {
      writeText(stderr, std::string_view(pbase(), static_cast<std::size_t>(
                                                      pptr() - pbase())));
    }
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  char buffer_[1024];
};

}  // namespace

void prepareStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  useStandardOutputBuffer();
  // Never destroyed, as the standard output's buffer.
  if (isConsole(STD_ERROR_HANDLE)) std::cerr.rdbuf(new ConsoleErrorBuffer);
}

bool standardErrorTakesUtf8() { return isConsole(STD_ERROR_HANDLE); }

void writeText(std::FILE* stream, std::string_view utf8) {
  HANDLE console =
      GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    return;
  }
  // A console shows UTF-16 as it is, whatever its code page.
  std::fflush(stream);
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), length);
  DWORD written = 0;
  WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written,
                nullptr);
}

bool shiftJisToUtf8(std::string_view bytes, std::string& out) {
  constexpr UINT kShiftJis = 932;
  wchar_t wide[4];
  const int wideLength =
      MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, bytes.data(),
                          static_cast<int>(bytes.size()), wide, 4);
  if (wideLength <= 0) return false;
  char utf8[16];
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, utf8,
                                         sizeof utf8, nullptr, nullptr);
  if (length <= 0) return false;
  out.append(utf8, static_cast<std::size_t>(length));
  return true;
}

#else

namespace {

// The temporary file being written, for the signal handler; empty when
// there is none.
char gPendingTemp[4096];

// Every signal whose default action ends the process and that can be
// caught, but for the ones a fault raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP: a bug, and the sanitizers' to report), SIGPIPE and
// SIGXFSZ, which are ignored instead; then the real-time signals.
std::vector<int> cleanupSignals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,
                              SIGUSR2,   SIGALRM, SIGTERM, SIGXCPU,
                              SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGPOLL
  signals.push_back(SIGPOLL);
#endif
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGEMT
  signals.push_back(SIGEMT);
#endif
#ifdef SIGLOST
  signals.push_back(SIGLOST);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
#endif
  return signals;
}

extern "C" void removePendingTemp(int signal) {
  if (gPendingTemp[0] != '\0') unlink(gPendingTemp);
  // Die of the same signal, so that the shell sees the usual status: it is
  // blocked while this handler runs and is delivered again on return.
  std::signal(signal, SIG_DFL);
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
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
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
  for (const int s : cleanupSignals()) {
    struct sigaction previous {};
    if (sigaction(s, &action, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      sigaction(s, &previous, nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void prepareStandardStreams() {
  // A closed standard stream would be taken by the next file opened, and
  // text meant for the console would land in it. Open it on /dev/null in a
  // direction that fails every write, so a closed standard output is still
  // reported as one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  useStandardOutputBuffer();
}

bool standardErrorTakesUtf8() { return isatty(2) == 1 && terminalIsUtf8(); }

bool terminalIsUtf8() {
  static const bool utf8 = [] {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  }();
  return utf8;
}

#ifdef __EMSCRIPTEN__

// In the browser, its own decoder: the C library's iconv knows no Shift_JIS.
EM_JS(int, decodeShiftJis,
      (const char* bytes, int length, char* out, int capacity), {
        try {
          const text = new TextDecoder('shift_jis', {fatal : true})
                           .decode(HEAPU8.slice(bytes, bytes + length));
          if ([... text].length != 1) return -1;
          return stringToUTF8(text, out, capacity);
        } catch (e) {
          return -1;
        }
      });

bool shiftJisToUtf8(std::string_view bytes, std::string& out) {
  if (bytes.empty() || bytes.size() > 2) return false;
  char decoded[16];
  const int length =
      decodeShiftJis(bytes.data(), static_cast<int>(bytes.size()), decoded,
                     static_cast<int>(sizeof decoded));
  if (length <= 0) return false;
  out.append(decoded, static_cast<std::size_t>(length));
  return true;
}

#else

bool shiftJisToUtf8(std::string_view bytes, std::string& out) {
  static const iconv_t converter = [] {
    // CP932 is the superset such disks were written in; plain Shift_JIS
    // where the C library lacks it.
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      cd = iconv_open("UTF-8", "SHIFT_JIS");
    }
    return cd;
  }();
  if (converter == reinterpret_cast<iconv_t>(-1) || bytes.size() > 2) {
    return false;
  }
  char in[2];
  std::memcpy(in, bytes.data(), bytes.size());
  char decoded[16];
  char* inPtr = in;
  std::size_t inLeft = bytes.size();
  char* outPtr = decoded;
  std::size_t outLeft = sizeof decoded;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) ==
          static_cast<std::size_t>(-1) ||
      inLeft != 0) {
    return false;
  }
  out.append(decoded, static_cast<std::size_t>(outPtr - decoded));
  return true;
}

#endif  // __EMSCRIPTEN__

#endif

bool replaceFile(const std::string& path, std::span<const std::uint8_t> data,
                 std::string& error) {
  ReplacementFile file(path);
  return file.create(error) && file.write(data, error) && file.commit(error);
}

int finishStandardOutput(std::ostream& out, std::string_view program,
                         int status) {
  errno = 0;
  out.flush();
  bool failed = !out;
  int code = errno;
  if (gStandardOutput != nullptr && gStandardOutput->error() != 0 &&
      &out == &std::cout) {
    code = gStandardOutput->error();  // the first failure, not the last
  }
  errno = 0;
  if (std::fflush(stdout) != 0) {
    failed = true;
    if (errno != 0) code = errno;
  }
  if (!failed && !std::ferror(stdout)) return status;
  std::cerr << program << ": cannot write to standard output: "
            << std::strerror(code != 0 ? code : EIO) << '\n';
  return 1;
}

namespace {

int runReportingMemory(const char* program,
                       int (*body)(std::span<const char* const>),
                       std::span<const char* const> args) {
  try {
    return body(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", program);
    return 1;
  }
}

}  // namespace

#ifdef _WIN32
int runWithArguments(int argc, wchar_t** argv, const char* program,
                     int (*body)(std::span<const char* const>)) {
  std::vector<std::string> utf8;
  for (int i = 0; i < argc; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0,
                                           nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(std::max(length, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), length, nullptr,
                        nullptr);
    arg.pop_back();  // the terminating zero
    utf8.push_back(std::move(arg));
  }
  std::vector<const char*> args;
  for (const std::string& a : utf8) args.push_back(a.c_str());
  return runReportingMemory(program, body, args);
}
#else
int runWithArguments(int argc, char** argv, const char* program,
                     int (*body)(std::span<const char* const>)) {
  return runReportingMemory(
      program, body,
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
#endif

}  // namespace d88
