// The file source: an image read from a file, a device or a pipe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/source.h"

namespace d88 {

// The identity of the file that `path` names (following links); unknown
// when it cannot be found out, for example when there is no such file.
// `path` is UTF-8 on Windows.
FileIdentity identifyFile(const char* path);

// False only when the folder holds nothing under `path`'s name; true for a
// link whose target is missing, and when the system cannot say.
bool nameIsTaken(const char* path);

// What `path` names (following links) when that is a device, a pipe or a
// socket: "a device", "a pipe" or "a socket"; empty for anything else (a
// regular file, a folder, nothing at all). Always empty on Windows.
std::string specialFileKind(const char* path);

// A file that can seek (a regular file, a block device) is read in place
// through blocks. Anything else (a pipe, a terminal, a character device)
// can be read only once, from its start: it is copied into memory up to
// kMaxCopySize bytes and read from that copy.
class ImageFile : public ImageSource {
 public:
  // The most bytes copied from an input that cannot seek (256 MiB).
  static constexpr std::int64_t kMaxCopySize = std::int64_t{256} << 20;

  ImageFile() = default;
  ~ImageFile() override;

  // Opens `path` (UTF-8 on Windows) for binary reading. False, with the
  // system's reason in error(), if it cannot be opened, or if it cannot seek
  // and nothing at all could be read from it. An input that cannot seek and
  // holds more than kMaxCopySize bytes opens empty, with error() saying so.
  // Closes any file that was open before. The position starts at 0.
  bool open(const char* path);
  // The same for the process's standard input (a file, or a pipe that is
  // copied); the standard input itself stays open when this closes.
  bool openStandardInput();
  void close() override;
  // A file read in place tells its holes (SEEK_DATA, SEEK_HOLE), where the
  // system keeps them.
  Extent dataFrom(std::int64_t position) override;

 protected:
  Fetched fetch(std::int64_t offset, std::uint8_t* dest,
                std::int64_t count) override;

 private:
  // Takes the open file over (the handle or descriptor in handle_ or fd_)
  // and reads it in place or copies it, as open() does.
  bool adopt();
  bool copyAll();
  void freeCopy();

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool seekable_ = false;
  std::uint8_t* copy_ = nullptr;  // malloc'd, so that it can grow in place
};

}  // namespace d88
