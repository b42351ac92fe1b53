#include "platform/image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace d88 {
namespace {

// Inputs that cannot seek are read in pieces of this size.
constexpr std::int64_t kCopyChunk = std::int64_t{1} << 20;

std::string tooLargeReason() {
  return "larger than " + std::to_string(ImageFile::kMaxCopySize) + " bytes";
}

#ifdef _WIN32

std::string systemReason(DWORD code) { return systemErrorText(code); }

HANDLE asHandle(void* h) { return static_cast<HANDLE>(h); }

FileIdentity identityOf(HANDLE file) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info)) {
    id.known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }
  return id;
}

#else

std::string systemReason(int code) { return std::strerror(code); }

// pread, but for the browser's runtime, whose pread takes only the low 32
// bits of the offset (so that every read past 2 GiB fails): there a seek,
// which takes all 64, and a read.
ssize_t readAtOffset(int fd, std::uint8_t* dest, std::size_t count,
                     std::int64_t offset) {
#ifdef __EMSCRIPTEN__
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
  return ::read(fd, dest, count);
#else
  return ::pread(fd, dest, count, static_cast<off_t>(offset));
#endif
}

#endif

}  // namespace

#ifdef _WIN32

FileIdentity identifyFile(const char* path) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return {};
  // No access is asked for, so this works on files that are open elsewhere;
  // backup semantics let it name a folder too.
  HANDLE file = CreateFileW(
      wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  const FileIdentity id = identityOf(file);
  CloseHandle(file);
  return id;
}

std::string specialFileKind(const char*) { return {}; }

bool nameIsTaken(const char* path) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return true;
  // The attributes of a link itself, whether or not its target is there.
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD why = GetLastError();
  return why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND;
}

#else

// stat() and lstat() are both asked as fstatat(): one name for a run to
// bind at start instead of two.
FileIdentity identifyFile(const char* path) {
  struct stat st;
  if (::fstatat(AT_FDCWD, path, &st, 0) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
}

std::string specialFileKind(const char* path) {
  struct stat st;
  if (::fstatat(AT_FDCWD, path, &st, 0) != 0) return {};
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return {};
}

bool nameIsTaken(const char* path) {
  struct stat st;
  if (::fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

#endif

void ImageFile::freeCopy() {
  std::free(copy_);
  copy_ = nullptr;
}
ImageFile::~ImageFile() { ImageFile::close(); }

#ifdef _WIN32
bool ImageFile::open(const char* path) {
  close();
  clearError();
  const std::wstring wide = widen(path);
  if (wide.empty()) {
    setError(systemReason(ERROR_INVALID_NAME));
    return false;
  }
  HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    setError(systemReason(GetLastError()));
    return false;
  }
  handle_ = file;
  return adopt();
}

bool ImageFile::openStandardInput() {
  close();
  clearError();
  // A handle of its own, so that closing the file leaves the standard
  // input open.
  HANDLE file = nullptr;
  const HANDLE process = GetCurrentProcess();
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(process, input, process, &file, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    setError(
        systemReason(input == nullptr ? ERROR_INVALID_HANDLE : GetLastError()));
    return false;
  }
  handle_ = file;
  return adopt();
}
#else
bool ImageFile::open(const char* path) {
  close();
  clearError();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setError(systemReason(errno));
    return false;
  }
  fd_ = fd;
  return adopt();
}

bool ImageFile::openStandardInput() {
  close();
  clearError();
  // A descriptor of its own, so that closing the file leaves the standard
  // input open.
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    setError(systemReason(errno));
    return false;
  }
  fd_ = fd;
  return adopt();
}
#endif

bool ImageFile::adopt() {
  std::int64_t size = -1;
  FileIdentity identity;
#ifdef _WIN32
  HANDLE file = asHandle(handle_);
  const bool seekable = GetFileType(file) == FILE_TYPE_DISK;
  if (seekable) {
    LARGE_INTEGER length;
    if (GetFileSizeEx(file, &length)) size = length.QuadPart;
    identity = identityOf(file);
  }
#else
  const int fd = fd_;
  struct stat st;
  const bool seekable =
      fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  if (seekable) {
    size = S_ISREG(st.st_mode) ? st.st_size : lseek(fd, 0, SEEK_END);
    identity = {true, static_cast<std::uint64_t>(st.st_dev),
                static_cast<std::uint64_t>(st.st_ino)};
  }
#endif
  seekable_ = seekable;
  if (seekable) {
    openThroughBlocks(size, identity);
    return true;
  }
  if (!copyAll()) {
    close();
    return false;
  }
  return true;
}

bool ImageFile::copyAll() {
  // The copy grows in place with realloc, which for blocks this large moves
  // pages rather than bytes (mremap on Linux): the memory held stays about
  // the size of the input, where a vector that doubles would hold up to
  // twice that while it moves. One byte past the bound tells a file of
  // exactly the bound from a larger one.
  std::int64_t filled = 0;
  std::int64_t capacity = 0;
  while (filled <= kMaxCopySize) {
    const std::int64_t want = std::min(kCopyChunk, kMaxCopySize + 1 - filled);
    if (filled + want > capacity) {
      void* grown =
          std::realloc(copy_, static_cast<std::size_t>(filled + want));
      if (grown == nullptr) {
        freeCopy();
        setError("not enough memory to hold it (" + std::to_string(filled) +
                 " bytes read)");
        break;
      }
      copy_ = static_cast<std::uint8_t*>(grown);
      capacity = filled + want;
    }
    const std::int64_t got = readAt(filled, copy_ + filled, want);
    filled += got;
    if (got < want) break;
  }
  if (copy_ == nullptr) {
    filled = 0;
  } else if (filled > kMaxCopySize) {
    // A part of the image is no image: read none of it.
    freeCopy();
    filled = 0;
    setError(tooLargeReason());
  } else if (filled == 0 && !error().empty()) {
    return false;  // nothing could be read at all
  } else if (filled == 0) {
    freeCopy();  // an empty input: nothing to keep
  } else if (filled < capacity) {
    // Shrinking in place never fails in practice; if it does, the larger
    // block is kept.
    if (void* shrunk = std::realloc(copy_, static_cast<std::size_t>(filled))) {
      copy_ = static_cast<std::uint8_t*>(shrunk);
    }
  }
#ifdef _WIN32
  CloseHandle(asHandle(handle_));
  handle_ = nullptr;
#else
  ::close(fd_);
  fd_ = -1;
#endif
  openInMemory(copy_, filled, filled);
  return true;
}

void ImageFile::close() {
#ifdef _WIN32
  if (handle_ != nullptr) CloseHandle(asHandle(handle_));
  handle_ = nullptr;
#else
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
#endif
  seekable_ = false;
  ImageSource::close();
  freeCopy();
}

ImageSource::Fetched ImageFile::fetch(std::int64_t offset, std::uint8_t* dest,
                                      std::int64_t count) {
  std::int64_t delivered = 0;
  std::string failure;
#ifdef _WIN32
  HANDLE file = asHandle(handle_);
  if (handle_ == nullptr) return {};  // the copy holds all there is
  while (delivered < count) {
    const DWORD want = static_cast<DWORD>(
        std::min<std::int64_t>(count - delivered, std::int64_t{1} << 30));
    DWORD got = 0;
    OVERLAPPED at{};
    const std::int64_t where = offset + delivered;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    if (!ReadFile(file, dest + delivered, want, &got,
                  seekable_ ? &at : nullptr)) {
      const DWORD code = GetLastError();
      // The writer of a pipe has gone: that is its end.
      if (code != ERROR_HANDLE_EOF && code != ERROR_BROKEN_PIPE) {
        failure = systemReason(code);
      }
      break;
    }
    if (got == 0) break;
    delivered += got;
  }
#else
  if (fd_ < 0) return {};  // the copy holds all there is
  while (delivered < count) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(count - delivered, std::int64_t{1} << 30));
    const ssize_t got = seekable_ ? readAtOffset(fd_, dest + delivered, want,
                                                 offset + delivered)
                                  : ::read(fd_, dest + delivered, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = systemReason(errno);
      break;
    }
    if (got == 0) break;
    delivered += got;
  }
#endif
  return {delivered, std::move(failure)};
}

ImageSource::Extent ImageFile::dataFrom(std::int64_t position) {
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__) && defined(SEEK_DATA) && \
    defined(SEEK_HOLE)
  if (fd_ >= 0 && seekable_ && position >= 0) {
    // The descriptor's own offset is free: every read gives its position.
    const off_t start = lseek(fd_, static_cast<off_t>(position), SEEK_DATA);
    if (start < 0) {
      // No data from there to the end: all of it reads as zeros.
      if (errno == ENXIO) return {std::max(size(), position), kNoEnd};
      return {position, kNoEnd};  // the system does not tell
    }
    const off_t end = lseek(fd_, start, SEEK_HOLE);
    return {start, end > start ? static_cast<std::int64_t>(end) : kNoEnd};
  }
#endif
  return {position, kNoEnd};
}

std::unique_ptr<ImageSource> openFileSource(const char* path) {
  auto file = std::make_unique<ImageFile>();
  file->open(path);
  return file;
}

std::unique_ptr<ImageSource> openStandardInputSource() {
  auto file = std::make_unique<ImageFile>();
  file->openStandardInput();
  return file;
}

}  // namespace d88
