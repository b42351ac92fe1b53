// Where the reader's bytes come from: the one interface of this folder that
// the image reader includes. A source is read at any position through a
// cursor; the bytes near the last read are kept in memory, so that walking
// a track, which reads a 16-byte header and skips the data after it record
// after record, is served from memory and costs a fetch per block, not per
// record.
//
// The medium's read errors are not the end of the source: the first one is
// kept as error() until clearError(), and the read that met it delivers
// only the bytes before it. Only the bytes a read asks for count: an error
// in what a block reads ahead of them is no error of that read.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/result.h"

namespace d88 {

// What an operation that reads gave: its result, and the reason the medium
// gave for a read error that cut it short (empty when none did: a short
// result is then all there is to read). The one result type of the system's
// operations, under the name the reader's face uses.
template <typename T>
using ReadResult = Result<T>;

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

class ImageSource {
 public:
  ImageSource() = default;
  virtual ~ImageSource();
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  // Lets go of the medium; error() is kept.
  virtual void close();
  bool isOpen() const { return isOpen_; }

  // Size in bytes; -1 when the medium does not tell it.
  std::int64_t size() const { return size_; }
  // Identity of the file behind the source; unknown for anything else.
  const FileIdentity& identity() const { return identity_; }

  // The reason for the first read error since opening or clearError(), as
  // the medium words it; empty if there was none.
  const std::string& error() const { return error_; }
  void clearError() { error_.clear(); }

  // Moves to `position`, counted from the start. A position before the
  // start makes every later read deliver nothing until the next seek.
  void seek(std::int64_t position) { position_ = position; }
  // Moves `count` bytes forward from the current position.
  void skip(std::int64_t count) { position_ += count; }
  std::int64_t position() const { return position_; }
  // Says that the reads that follow will cover about `bytes` from the
  // current position (a track's records): a block fetched for a read
  // inside that stretch takes the stretch from its start, up to the
  // largest block.
  void expect(std::int64_t bytes) {
    expectedFrom_ = position_;
    expected_ = position_ >= 0 ? bytes : 0;
  }

  // The next stretch at or after `position` where the medium may hold
  // bytes other than zeros: every byte from `position` to its start reads
  // as zero (a hole of a sparse file), and it ends at its end (or where
  // the medium does). A medium that cannot tell answers {position, kNoEnd}.
  struct Extent {
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  static constexpr std::int64_t kNoEnd = INT64_MAX;
  virtual Extent dataFrom(std::int64_t position) { return {position, kNoEnd}; }

  // Copies up to `count` bytes from the current position into `dest` and
  // moves past them. Returns how many bytes were delivered: fewer than
  // `count` at the end or at a read error, 0 when nothing can be read.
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
    const std::int64_t start = position_ - windowStart_;
    if (position_ >= 0 && start >= 0 && count >= 0 &&
        count <= windowFilled_ - start) {
      ++windowUses_;
      windowReach_ = std::max(windowReach_, start + count);
      return windowBytes_ + start;
    }
    return nullptr;
  }

 protected:
  // What a fetch from the medium gave: the bytes delivered, and the reason
  // of the read error that ended it.
  using Fetched = ReadResult<std::int64_t>;
  // Reads up to `count` bytes at `offset` from the medium, as many as it
  // has, into `dest`.
  virtual Fetched fetch(std::int64_t offset, std::uint8_t* dest,
                        std::int64_t count) = 0;

  // Opens the source on a medium read in place, through blocks.
  void openThroughBlocks(std::int64_t size, const FileIdentity& identity);
  // Opens the source on `count` bytes held in memory at `bytes` (which
  // outlive it, or until close()); reads beyond them go to fetch().
  void openInMemory(const std::uint8_t* bytes, std::int64_t count,
                    std::int64_t size);
  // fetch(), with a failure kept as error() unless `failure` takes it.
  std::int64_t readAt(std::int64_t offset, std::uint8_t* dest,
                      std::int64_t count, std::string* failure = nullptr);
  void setError(std::string reason);

 private:
  // A block starts at the read that needs it. It is one page at first, so
  // that a header lying alone costs no more than a page to fetch; while
  // each block follows on from the one before (records read in order) and
  // the reads it served reached into its second half, it doubles up to
  // kMaxBlockSize, so that a walk over long records costs few fetches, and
  // records spaced just past every block size, or headers in pairs far
  // apart, cost a page each, not a block.
  static constexpr std::int64_t kMinBlockSize = 4096;
  static constexpr std::int64_t kMaxBlockSize = 64 * 1024;

  std::int64_t readSlow(std::uint8_t* dest, std::int64_t count);

  bool isOpen_ = false;
  std::int64_t size_ = -1;
  FileIdentity identity_;
  std::string error_;
  std::int64_t position_ = 0;

  // What peek() serves from: the cached block of a medium read through
  // blocks, or the bytes held in memory.
  std::unique_ptr<std::uint8_t[]> block_;
  const std::uint8_t* windowBytes_ = nullptr;
  std::int64_t windowStart_ = 0;
  std::int64_t windowFilled_ = 0;
  std::int64_t blockSize_ = kMinBlockSize;  // what the last fetch asked for
  mutable std::int64_t windowUses_ = 0;     // reads it has served
  mutable std::int64_t windowReach_ = 0;    // how far into it they reached
  std::int64_t expectedFrom_ = -1;          // what expect() said
  std::int64_t expected_ = 0;
};

// The file source: opens `path` (UTF-8 on Windows) for binary reading (see
// platform/image_file.h). Never null: a file that cannot be opened gives a
// closed source whose error() says why.
std::unique_ptr<ImageSource> openFileSource(const char* path);

// The same for the process's standard input.
std::unique_ptr<ImageSource> openStandardInputSource();

}  // namespace d88
