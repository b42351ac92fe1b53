// A read-only, seekable view of one file, opened for binary reading.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace d88 {

// Which file a path or an open file is, as the system identifies it: device
// and inode on POSIX systems, volume serial number and file index on
// Windows. Two names with equal, known identities are the same file.
struct FileIdentity {
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;

  bool sameAs(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && file == other.file;
  }
};

// The identity of the file that `path` names (following links); unknown
// when it cannot be found out, for example when there is no such file.
// `path` is UTF-8 on Windows.
FileIdentity identifyFile(const char* path);

// Reads one file at any position, reporting through return values only.
//
// A file that can seek (a regular file, a block device) is read in place
// through one block, so that walking a track, which reads a 16-byte
// header and skips the data after it record after record, costs a system
// call per block rather than per record. Anything else (a pipe, a terminal,
// a character device) can be read only once, from its start: it is copied
// into memory up to kMaxCopySize bytes and read from that copy.
//
// The system's read errors are not the end of the file: the first one is
// kept as error() until clearError(), and the read that met it delivers
// only the bytes before it. Only the bytes a read asks for count: an error
// in what the block reads ahead of them is no error of that read.
class ImageFile {
 public:
  // The most bytes copied from an input that cannot seek (256 MiB).
  static constexpr std::int64_t kMaxCopySize = std::int64_t{256} << 20;

  ImageFile();
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens `path` (UTF-8 on Windows) for binary reading. False, with the
  // system's reason in error(), if it cannot be opened, or if it cannot seek
  // and nothing at all could be read from it. An input that cannot seek and
  // holds more than kMaxCopySize bytes opens empty, with error() saying so.
  // Closes any file that was open before. The position starts at 0.
  bool open(const char* path);
  // Closes the file, if one is open; error() is kept.
  void close();
  bool isOpen() const { return isOpen_; }

  // Size of the file in bytes; -1 when the system does not tell it.
  std::int64_t size() const { return size_; }
  // Identity of the open file; unknown for an input that was copied.
  const FileIdentity& identity() const { return identity_; }

  // The reason for the first read error since open() or clearError(), as
  // the system words it; empty if there was none.
  const std::string& error() const { return error_; }
  void clearError() { error_.clear(); }

  // Moves to `position`, counted from the start of the file. A position
  // before the start makes every later read deliver nothing until the next
  // seek.
  void seek(std::int64_t position) { position_ = position; }
  // Moves `count` bytes forward from the current position.
  void skip(std::int64_t count) { position_ += count; }
  std::int64_t position() const { return position_; }
  // Says that the reads that follow will cover about `bytes` from the
  // current position (a track's records): a block loaded there is made at
  // least that large, up to the largest block, instead of growing to it.
  void expect(std::int64_t bytes) {
    expectedFrom_ = position_;
    expected_ = position_ >= 0 ? bytes : 0;
  }

  // Copies up to `count` bytes from the current position into `dest` and
  // moves past them. Returns how many bytes were delivered: fewer than
  // `count` at the end of the file or at a read error, 0 when nothing can
  // be read.
  std::int64_t read(std::uint8_t* dest, std::int64_t count) {
    if (const std::uint8_t* bytes = peek(count)) {
      std::memcpy(dest, bytes, static_cast<std::size_t>(count));
      position_ += count;
      return count;
    }
    return readSlow(dest, count);
  }

  // The `count` bytes at the current position, if they are in memory
  // already; nullptr otherwise (read() then fetches them). Does not move.
  // The pointer is valid until the next read.
  const std::uint8_t* peek(std::int64_t count) const {
    const std::int64_t start = position_ - blockStart_;
    if (position_ >= 0 && start >= 0 && count >= 0 &&
        count <= blockFilled_ - start) {
      ++blockUses_;
      return blockBytes_ + start;
    }
    return nullptr;
  }

 private:
  // A block starts at the read that needs it. It is one page at first, so
  // that a header lying alone costs no more than a page to fetch; while
  // each block follows on from the one before (records read in order) and
  // the last one served more than one read, it doubles up to kMaxBlockSize,
  // so that a walk over long records costs few system calls, and records
  // spaced just past every block size cost a page each, not a block.
  static constexpr std::int64_t kMinBlockSize = 4096;
  static constexpr std::int64_t kMaxBlockSize = 64 * 1024;

  std::int64_t readSlow(std::uint8_t* dest, std::int64_t count);
  // Reads up to `count` bytes at `offset` from the system, as many as it
  // has. A read error sets error_, or only `*failure` when that is given
  // (a read-ahead, whose error is not the caller's unless its bytes fail).
  std::int64_t readAt(std::int64_t offset, std::uint8_t* dest,
                      std::int64_t count, std::string* failure = nullptr);
  bool copyAll();
  void freeCopy();
  void setError(std::string reason);

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool isOpen_ = false;
  std::int64_t size_ = -1;
  FileIdentity identity_;
  std::string error_;
  std::int64_t position_ = 0;

  // What peek() serves from: the cached block of a file read in place, or
  // the whole copy of one that cannot seek.
  std::uint8_t* copy_ = nullptr;  // malloc'd, so that it can grow in place
  std::unique_ptr<std::uint8_t[]> block_;
  const std::uint8_t* blockBytes_ = nullptr;
  std::int64_t blockStart_ = 0;
  std::int64_t blockFilled_ = 0;
  std::int64_t blockSize_ = kMinBlockSize;  // what the last load asked for
  mutable std::int64_t blockUses_ = 0;      // reads it has served
  std::int64_t expectedFrom_ = -1;          // what expect() said
  std::int64_t expected_ = 0;
};

}  // namespace d88
