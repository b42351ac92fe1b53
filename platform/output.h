// Text output without iostreams: the lines and messages of d88cut go
// through this small interface, so that the program links no stream or
// locale machinery (its start-up alone was a tenth of a run).
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace d88 {

// Somewhere text goes. write() takes bytes as they are (UTF-8 by
// convention); a failure is the implementation's to keep and report.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::string_view text) = 0;
};

inline Output& operator<<(Output& out, std::string_view text) {
  out.write(text);
  return out;
}
inline Output& operator<<(Output& out, const char* text) {
  return out << std::string_view(text);
}
inline Output& operator<<(Output& out, char c) {
  return out << std::string_view(&c, 1);
}
// Integers in decimal.
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) Output& operator<<(
    Output& out, T value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return out << std::string_view(digits,
                                 static_cast<std::size_t>(end - digits));
}

// Collects the text in memory, for the page and for tests.
class StringOutput : public Output {
 public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// Standard output or standard error of the process. Standard output is
// buffered and written when the buffer fills or flush() is called; standard
// error writes each line as it ends, after flushing standard output, so
// that the two keep their order on one terminal. The reason of the first
// write that failed is kept (errno by the end of the run tells of something
// else); once a write has failed, the rest is dropped. On Windows a console
// gets the UTF-8 text as UTF-16, which it shows whatever its code page.
class StandardOutput : public Output {
 public:
  // The process's standard output (`fd` 1) or standard error (2).
  static StandardOutput& out();
  static StandardOutput& err();

  void write(std::string_view text) override;
  // Writes what is buffered; false if anything written so far failed.
  bool flush();
  // The errno of the first failed write, or 0.
  int error() const { return error_; }

 private:
  explicit StandardOutput(int fd) : fd_(fd) {}
  void drain();

  int fd_;
  int error_ = 0;
  std::size_t used_ = 0;
  char buffer_[8192];
};

// Flushes standard output and returns `status`; if anything written to it
// could not be written, reports "PROGRAM: cannot write to standard output:
// REASON" on standard error and returns 1 instead.
int finishOutput(std::string_view program, int status);

}  // namespace d88
