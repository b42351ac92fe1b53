// Replacing a file whole or not at all, and removing the half-written one
// when a signal ends the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/result.h"

namespace d88 {

// Replaces the file `path` with `data`. The bytes go to a new temporary file
// in the same folder, which is renamed over `path` only once it has been
// written and closed in full, so `path` is at every moment either the old
// file or the complete new one. On POSIX systems a regular file at `path`
// hands its permission bits and, where the system lets the caller give it,
// its group on to the new file (the group's bits are dropped where it
// cannot); a new name gets the permissions of a plainly created file (0666
// less the umask). A device, a named pipe or a socket at `path`, or a link
// to one, is refused: a file renamed over it would take it away from every
// program that uses it. On failure, answers false with the reason,
// removes the temporary file and leaves whatever was at `path` untouched. A
// link at `path` is replaced, never followed. On Windows a read-only file at
// `path` is refused ("it is read-only").
Result<bool> replaceFile(const std::string& path,
                         std::span<const std::uint8_t> data);

// The same replacement in steps, for content that is written in pieces and
// checked before it takes the place of `path`: create() makes the temporary
// file beside `path`, write() appends to it, finishWriting() closes it (it
// can then be opened and read under temporaryPath()), and commit() renames
// it over `path`. Until commit() succeeds, `path` is untouched; a failed
// step, a signal that replaceFile cleans up after, or destruction before
// commit() removes the temporary file. Every failing step answers false
// with the system's reason.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::string path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  Result<bool> create();
  Result<bool> write(std::span<const std::uint8_t> data);
  // Goes on `count` bytes of zeros later: a hole, where the file system
  // keeps holes (nothing is written for it; on Windows the zeros are).
  Result<bool> skip(std::int64_t count);
  Result<bool> finishWriting();
  // The temporary file's name (UTF-8 on Windows); empty before create().
  const std::string& temporaryPath() const { return tempPath_; }
  Result<bool> commit();
  // Removes the temporary file, if there is one; `path` stays as it was.
  void discard();

 private:
  std::string path_;
  std::string tempPath_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  // Gives the temporary file, open as `fd`, the mode and group of the file
  // it replaces.
  bool takeOldMode(int fd, std::string& error);

  int fd_ = -1;
  bool endsInHole_ = false;  // the last thing done was a skip()
  int modeFd_ = -1;          // the temporary file, for a mode set at commit()
  int keptMode_ = -1;        // the replaced file's permission bits, or -1
  long long keptGroup_ = 0;  // and its group
#endif
  bool pending_ = false;  // a temporary file exists and is not renamed
};

// Prepares a program that replaces files with replaceFile: on any signal
// whose default action ends the process and that can be caught (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1 ... and the real-time ones;
// not the ones a fault raises, whose reports are a bug's), the temporary
// file being written is removed before the process dies of the signal as it
// would have; a signal the caller ignored (nohup) stays ignored. SIGPIPE and
// SIGXFSZ are ignored, so that a reader that went away or a file-size limit
// fails a write (EPIPE, EFBIG), which is reported, instead of ending the
// run. On Windows: Ctrl+C, Ctrl+Break and closing the console. SIGKILL and
// power loss cannot be handled.
void prepareForWritingFiles();

// prepareForWritingFiles for a library that writes files inside a program
// it does not own (the Python module), for the life of this object: each
// of those signals that still has its default action, and so would end the
// process with a temporary file left behind, removes that file before the
// process dies of it as it would have; a signal the program handles or
// ignores is left as it is, and every disposition is given back at the
// end. One at a time: the caller keeps two from overlapping. On Windows:
// the console's Ctrl+C, Ctrl+Break and close.
class FileWritingSignals {
 public:
  FileWritingSignals();
  ~FileWritingSignals();
  FileWritingSignals(const FileWritingSignals&) = delete;
  FileWritingSignals& operator=(const FileWritingSignals&) = delete;

#ifndef _WIN32
 private:
  int taken_[96] = {};  // the signals given the cleanup, to give back
  int count_ = 0;
#endif
};

}  // namespace d88
