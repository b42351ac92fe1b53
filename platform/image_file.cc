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

#else

FileIdentity identifyFile(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
}

#endif

ImageFile::ImageFile() = default;

void ImageFile::freeCopy() {
  std::free(copy_);
  copy_ = nullptr;
}
ImageFile::~ImageFile() { close(); }

void ImageFile::setError(std::string reason) {
  if (error_.empty()) error_ = std::move(reason);
}

bool ImageFile::open(const char* path) {
  close();
  error_.clear();
  expectedFrom_ = -1;
  expected_ = 0;
#ifdef _WIN32
  const std::wstring wide = widen(path);
  if (wide.empty()) {
    error_ = systemReason(ERROR_INVALID_NAME);
    return false;
  }
  HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = systemReason(GetLastError());
    return false;
  }
  handle_ = file;
  const bool seekable = GetFileType(file) == FILE_TYPE_DISK;
  if (seekable) {
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size)) size_ = size.QuadPart;
    identity_ = identityOf(file);
  }
#else
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = systemReason(errno);
    return false;
  }
  fd_ = fd;
  struct stat st;
  const bool seekable =
      fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  if (seekable) {
    size_ = S_ISREG(st.st_mode) ? st.st_size : lseek(fd, 0, SEEK_END);
    identity_ = {true, static_cast<std::uint64_t>(st.st_dev),
                 static_cast<std::uint64_t>(st.st_ino)};
  }
#endif
  isOpen_ = true;
  position_ = 0;
  if (seekable) {
    // Not zeroed: only bytes that a read has filled are ever served.
    block_.reset(new std::uint8_t[kMaxBlockSize]);
    blockSize_ = kMinBlockSize;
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
        error_ = "not enough memory to hold it (" + std::to_string(filled) +
                 " bytes read)";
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
    error_ = tooLargeReason();
  } else if (filled == 0 && !error_.empty()) {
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
  size_ = filled;
  blockBytes_ = copy_;
  blockStart_ = 0;
  blockFilled_ = size_;
#ifdef _WIN32
  CloseHandle(asHandle(handle_));
  handle_ = nullptr;
#else
  ::close(fd_);
  fd_ = -1;
#endif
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
  isOpen_ = false;
  size_ = -1;
  identity_ = {};
  freeCopy();
  block_.reset();
  blockBytes_ = nullptr;
  blockStart_ = 0;
  blockFilled_ = 0;
}

std::int64_t ImageFile::readAt(std::int64_t offset, std::uint8_t* dest,
                               std::int64_t count, std::string* failure) {
  auto fail = [&](std::string reason) {
    if (failure != nullptr) {
      *failure = std::move(reason);
    } else {
      setError(std::move(reason));
    }
  };
  std::int64_t delivered = 0;
#ifdef _WIN32
  HANDLE file = asHandle(handle_);
  const bool seekable = block_ != nullptr;
  while (delivered < count) {
    const DWORD want = static_cast<DWORD>(
        std::min<std::int64_t>(count - delivered, std::int64_t{1} << 30));
    DWORD got = 0;
    OVERLAPPED at{};
    const std::int64_t where = offset + delivered;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    if (!ReadFile(file, dest + delivered, want, &got,
                  seekable ? &at : nullptr)) {
      const DWORD code = GetLastError();
      // The writer of a pipe has gone: that is its end.
      if (code != ERROR_HANDLE_EOF && code != ERROR_BROKEN_PIPE) {
        fail(systemReason(code));
      }
      break;
    }
    if (got == 0) break;
    delivered += got;
  }
#else
  while (delivered < count) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(count - delivered, std::int64_t{1} << 30));
    const ssize_t got =
        block_ != nullptr
            ? readAtOffset(fd_, dest + delivered, want, offset + delivered)
            : ::read(fd_, dest + delivered, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(systemReason(errno));
      break;
    }
    if (got == 0) break;
    delivered += got;
  }
#endif
  return delivered;
}

std::int64_t ImageFile::readSlow(std::uint8_t* dest, std::int64_t count) {
  if (!isOpen_ || position_ < 0 || count <= 0) return 0;
  if (block_ == nullptr) {
    // The copy: peek() has served everything it holds.
    if (position_ >= blockFilled_) return 0;
    const std::int64_t n = std::min(count, blockFilled_ - position_);
    std::memcpy(dest, copy_ + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  // Large reads (sector data of a long record) go straight to `dest`.
  if (count >= kMinBlockSize) {
    const std::int64_t n = readAt(position_, dest, count);
    position_ += n;
    return n;
  }
  std::int64_t delivered = 0;
  while (delivered < count) {
    std::int64_t start = position_ - blockStart_;
    if (start < 0 || start >= blockFilled_) {
      // A larger block only while it pays: the read follows on from the
      // last block, and that one served more than the read it was loaded
      // for (or was the smallest, which is worth a try). Records spaced
      // just beyond any block size would otherwise cost a full block each.
      const bool following =
          blockFilled_ > 0 && start >= 0 && start < 2 * blockSize_;
      const bool paid = blockSize_ == kMinBlockSize || blockUses_ >= 2;
      // And reads that land far apart, each alone in the block before, are
      // read as asked: a page would only be copied for nothing.
      const bool alone = blockFilled_ > 0 && blockUses_ <= 1 &&
                         (start < 0 || start >= kMaxBlockSize / 2);
      blockSize_ = following && paid ? std::min(2 * blockSize_, kMaxBlockSize)
                                     : kMinBlockSize;
      const std::int64_t need = count - delivered;
      std::int64_t loadAt = position_;
      std::int64_t want = alone ? std::min(need, blockSize_) : blockSize_;
      // Bytes inside the stretch that expect() announced (a track): the
      // block takes the stretch from its start, so that its headers and its
      // data, read in any order, are one load.
      const std::int64_t stretch = std::min(expected_, kMaxBlockSize);
      if (stretch > 0 && position_ >= expectedFrom_ &&
          position_ + need <= expectedFrom_ + stretch) {
        loadAt = expectedFrom_;
        want = std::max(want, stretch);
        blockSize_ = want;
      }
      blockUses_ = 0;
      blockStart_ = loadAt;
      blockBytes_ = block_.get();
      std::string failure;
      blockFilled_ = readAt(blockStart_, block_.get(), want, &failure);
      start = position_ - loadAt;
      if (!failure.empty() && blockFilled_ - start < need) {
        // The read-ahead met an error before the bytes asked for were in:
        // whether those bytes themselves fail, a read of just them says.
        blockFilled_ = 0;
        const std::int64_t n = readAt(position_, dest + delivered, need);
        delivered += n;
        position_ += n;
        break;
      }
      if (blockFilled_ <= start) break;
    }
    const std::int64_t n = std::min(count - delivered, blockFilled_ - start);
    ++blockUses_;
    std::memcpy(dest + delivered, blockBytes_ + start,
                static_cast<std::size_t>(n));
    delivered += n;
    position_ += n;
  }
  return delivered;
}

}  // namespace d88
