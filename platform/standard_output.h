// The process's standard output and standard error as Outputs: what the
// programs print goes through them.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/output.h"

namespace d88 {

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
  // Makes the object that out() or err() returns, in storage of its own.
  static StandardOutput* make(int fd, void* storage);

  // The two that out() and err() return: made as the program loads and
  // never destroyed, so that asking for them needs no first-use check and
  // the exit has nothing to undo.
  static StandardOutput* const output_;
  static StandardOutput* const errorOutput_;

  int fd_;
  int error_ = 0;
  std::size_t used_ = 0;
  // A report of a collection runs to megabytes: writes of 64 KiB keep its
  // system calls few.
  char buffer_[65536];
};

// Flushes standard output and returns `status`; if anything written to it
// could not be written, reports "PROGRAM: cannot write to standard output:
// REASON" on standard error and returns 1 instead.
int finishOutput(std::string_view program, int status);

}  // namespace d88
