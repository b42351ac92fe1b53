#include "platform/iostreams.h"
#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/console.h"
#else
#include <unistd.h>
#endif

namespace d88 {
namespace {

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

#ifdef _WIN32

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

#endif

}  // namespace

void prepareIostreams() {
  useStandardOutputBuffer();
#ifdef _WIN32
  // Never destroyed, as the standard output's buffer.
  if (isConsole(STD_ERROR_HANDLE)) std::cerr.rdbuf(new ConsoleErrorBuffer);
#endif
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

}  // namespace d88
