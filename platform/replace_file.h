// Replacing a file whole or not at all, and removing the half-written one
// when a signal ends the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace d88 {

// Replaces the file `path` with `data`. The bytes go to a new temporary file
// in the same folder, which is renamed over `path` only once it has been
// written and closed in full, so `path` is at every moment either the old
// file or the complete new one. On POSIX systems the new file gets the
// permissions of a plainly created one (0666 less the umask). On failure,
// returns false with the system's reason in `error`, removes the temporary
// file and leaves whatever was at `path` untouched. A link at `path` is
// replaced, never followed.
bool replaceFile(const std::string& path, std::span<const std::uint8_t> data,
                 std::string& error);

// The same replacement in steps, for content that is written in pieces and
// checked before it takes the place of `path`: create() makes the temporary
// file beside `path`, write() appends to it, finishWriting() closes it (it
// can then be opened and read under temporaryPath()), and commit() renames
// it over `path`. Until commit() succeeds, `path` is untouched; a failed
// step, a signal that replaceFile cleans up after, or destruction before
// commit() removes the temporary file. Every failing step returns false with
// the system's reason in `error`.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::string path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool create(std::string& error);
  bool write(std::span<const std::uint8_t> data, std::string& error);
  bool finishWriting(std::string& error);
  // The temporary file's name (UTF-8 on Windows); empty before create().
  const std::string& temporaryPath() const { return tempPath_; }
  bool commit(std::string& error);
  // Removes the temporary file, if there is one; `path` stays as it was.
  void discard();

 private:
  std::string path_;
  std::string tempPath_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool pending_ = false;  // a temporary file exists and is not renamed
};

// Prepares a program that replaces files with replaceFile: on SIGINT,
// SIGTERM, SIGHUP or SIGPIPE (Windows: Ctrl+C, Ctrl+Break, closing the
// console) the temporary file being written is removed before the process
// dies of the signal as it would have; and SIGXFSZ is ignored, so that a
// file-size limit fails a write (EFBIG) instead of ending the run. SIGKILL
// and power loss cannot be handled.
void prepareForWritingFiles();

}  // namespace d88
