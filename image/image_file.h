// A read-only, seekable view of one file, opened for binary reading.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

namespace d88 {

// Walking a track seeks a little and reads a little, record after record, and
// goes back to the track's start for every sector. A plain file stream drops
// its buffer on every seek, which costs a system call per record; this class
// keeps a few aligned blocks of the file and serves seeks and reads that fall
// inside them from memory. Positions are 64-bit, so no sum of 32-bit offsets
// can overflow them.
class ImageFile {
 public:
  ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens `path` for binary reading; false if that fails. Closes any file
  // that was open before. The position starts at 0.
  bool open(const char* path);
  // Closes the file, if one is open.
  void close();
  bool isOpen() const { return file_.is_open(); }

  // Moves to `position`, counted from the start of the file. A position
  // before the start makes every later read deliver nothing until the next
  // seek.
  void seek(std::int64_t position) { position_ = position; }
  // Moves `count` bytes forward from the current position.
  void skip(std::int64_t count) { position_ += count; }

  // Copies up to `count` bytes from the current position into `dest` and
  // moves past them. Returns how many bytes were delivered: fewer than
  // `count` at the end of the file, 0 when nothing can be read.
  std::int64_t read(std::uint8_t* dest, std::int64_t count) {
    if (const std::uint8_t* bytes = peek(count)) {
      std::memcpy(dest, bytes, static_cast<std::size_t>(count));
      position_ += count;
      return count;
    }
    return readSlow(dest, count);
  }

  // The `count` bytes at the current position, if they lie in the block used
  // last; nullptr otherwise (read() then fetches them). Does not move. The
  // pointer is valid until the next read.
  const std::uint8_t* peek(std::int64_t count) const {
    // Most reads are short and fall inside the block used last.
    const std::int64_t start = position_ - current_->index * kBlockSize;
    if (position_ >= 0 && start >= 0 && count >= 0 &&
        count <= current_->filled - start) {
      return current_->bytes.get() + start;
    }
    return nullptr;
  }

 private:
  static constexpr std::int64_t kBlockSize = 32 * 1024;
  static constexpr int kBlockCount = 16;

  struct Block {
    std::int64_t index = -1;  // block number in the file, -1 = empty
    std::int64_t filled = 0;  // bytes valid, less than kBlockSize at the end
    std::uint64_t lastUse = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
  };

  std::int64_t readSlow(std::uint8_t* dest, std::int64_t count);
  // Makes block `index` the current one, loading it over the least recently
  // used block if it is not cached.
  const Block& block(std::int64_t index);

  std::filebuf file_;
  std::int64_t position_ = 0;
  std::uint64_t useClock_ = 0;
  std::array<Block, kBlockCount> blocks_;
  // The block used last; an empty one (index -1, nothing filled) at first.
  Block* current_ = &blocks_[0];
};

}  // namespace d88
