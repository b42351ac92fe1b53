/*
 * Gathers text for descriptors 1 and 2 in one fixed buffer each and hands it to the system when a
 * buffer must be emptied. write() fills the buffer, and drain() empties it through writeAll(),
 * which picks a Windows console or the plain descriptor. The first error stays with its object and
 * stops that object's later output. A program ends with finishOutput(), because nothing is written
 * at destruction.
 */
#include "platform/standard_output.h"

#include <cerrno>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <unistd.h>
#endif

namespace d88 {
namespace {

#ifdef _WIN32
// True, with the handle, if `fd` (1 or 2) is a console.
HANDLE consoleOf(int fd) {
  HANDLE handle = GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Output redirected to a file or pipe has no console mode, and the null returned here sends
  // writeAll() on to _write().
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  return handle;
}

// Writes UTF-8 `text` to a console as UTF-16; the errno-like reason, or 0.
int writeToConsole(HANDLE console, std::string_view text) {
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  DWORD written = 0;
  return WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()),
                       &written, nullptr)
             ? 0
             : EIO;
}
#endif

// Writes all of `text` to `fd`: 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view text) {
#ifdef _WIN32
  if (HANDLE console = consoleOf(fd)) return writeToConsole(console, text);
#endif
  while (!text.empty()) {
#ifdef _WIN32
    const int n = _write(fd, text.data(), static_cast<unsigned>(text.size()));
#else
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
#endif
    // A write that returns 0 counts as EIO, or the loop would never end. A short write only moves
    // the start on: 100 bytes with 60 taken leave 40 for the next turn.
    if (n <= 0) return n < 0 && errno != 0 ? errno : EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

namespace {
alignas(StandardOutput) unsigned char gOutputStorage[sizeof(StandardOutput)];
alignas(StandardOutput) unsigned char gErrorStorage[sizeof(StandardOutput)];
}  // namespace

StandardOutput* StandardOutput::make(int fd, void* storage) {
  return new (storage) StandardOutput(fd);
}

StandardOutput* const StandardOutput::output_ = make(1, gOutputStorage);
StandardOutput* const StandardOutput::errorOutput_ = make(2, gErrorStorage);

StandardOutput& StandardOutput::out() { return *output_; }

StandardOutput& StandardOutput::err() { return *errorOutput_; }

void StandardOutput::write(std::string_view text) {
  if (error_ != 0) return;
  // With 8000 of the 8192 bytes used, a text of 300 first drains the buffer and is then copied to
  // its start; one of 9000 can never fit and is written directly.
  if (text.size() > sizeof buffer_ - used_) {
    drain();
    if (text.size() > sizeof buffer_) {
      // drain() returns early on an empty buffer without flushing standard output, so the direct
      // write does that itself.
      if (fd_ == 2) out().flush();
      if (error_ == 0) error_ = writeAll(fd_, text);
      return;
    }
  }
  std::memcpy(buffer_ + used_, text.data(), text.size());
  used_ += text.size();
  // Messages go out line by line, after what standard output holds.
  if (fd_ == 2 && used_ > 0 && buffer_[used_ - 1] == '\n') drain();
}

void StandardOutput::drain() {
  if (used_ == 0) return;
  if (fd_ == 2) out().flush();
  if (error_ == 0) error_ = writeAll(fd_, std::string_view(buffer_, used_));
  used_ = 0;
}

bool StandardOutput::flush() {
  drain();
  return error_ == 0;
}

int finishOutput(std::string_view program, int status) {
  StandardOutput& out = StandardOutput::out();
  if (out.flush()) {
    StandardOutput::err().flush();
    return status;
  }
  StandardOutput& err = StandardOutput::err();
  err << program
      << ": cannot write to standard output: " << std::strerror(out.error())
      << '\n';
  err.flush();
  return 1;
}

}  // namespace d88
