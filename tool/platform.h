// The few things the tools need from the operating system beyond the C++
// standard library, with a POSIX and a Windows branch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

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

#ifdef _WIN32
// Writes `utf8` to `stream` (stdout or stderr): as UTF-16 to a console,
// whatever its code page; as the UTF-8 bytes to a file or a pipe.
void writeText(std::FILE* stream, std::string_view utf8);
#else
// True if text written to standard output is shown as UTF-8: the locale's
// character set.
bool terminalIsUtf8();
#endif

// True if standard error is a terminal that shows UTF-8: on POSIX systems
// a terminal under a UTF-8 locale; on Windows a console, to which std::cerr
// then writes its UTF-8 text as UTF-16 (prepareStandardStreams sees to it).
bool standardErrorTakesUtf8();

// Decodes `bytes`, one Shift_JIS (code page 932) character of one or two
// bytes, and appends it to `out` as UTF-8. False, with `out` unchanged, if
// the bytes are not exactly one valid character.
bool shiftJisToUtf8(std::string_view bytes, std::string& out);

// Makes the standard streams safe to use: on Windows, standard output and
// standard error pass bytes through unchanged (no "\n" to "\r\n"); on
// POSIX systems a standard stream that was closed is opened on /dev/null in
// a direction that fails every write, so that no file the program opens
// takes its place. Call first thing in main.
void prepareStandardStreams();

// Prepares a program that replaces files with replaceFile: on SIGINT,
// SIGTERM, SIGHUP or SIGPIPE (Windows: Ctrl+C, Ctrl+Break, closing the
// console) the temporary file being written is removed before the process
// dies of the signal as it would have; and SIGXFSZ is ignored, so that a
// file-size limit fails a write (EFBIG) instead of ending the run. SIGKILL
// and power loss cannot be handled.
void prepareForWritingFiles();

// Flushes `out` (the standard output) and the C standard output beneath it,
// and returns `status`. If anything written to them could not be written,
// reports "PROGRAM: cannot write to standard output: REASON" on standard
// error and returns 1 instead.
int finishStandardOutput(std::ostream& out, std::string_view program,
                         int status);

// Calls `body` with the argument vector of main (on Windows: of wmain, in
// UTF-16, turned into UTF-8) and returns what it returns. Memory that
// cannot be had ends the run with "PROGRAM: out of memory" and status 1,
// not with std::terminate (temporary files go as the stack unwinds).
#ifdef _WIN32
int runWithArguments(int argc, wchar_t** argv, const char* program,
                     int (*body)(std::span<const char* const>));
#else
int runWithArguments(int argc, char** argv, const char* program,
                     int (*body)(std::span<const char* const>));
#endif

}  // namespace d88
