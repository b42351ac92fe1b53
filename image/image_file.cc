/*
 * Reads that the current block cannot serve whole are split here at 32 KiB boundaries and copied
 * out of a cache of 16 blocks. Each block looked up becomes the current one, so a short read that
 * follows can skip the search. Closing empties the blocks but keeps their buffers for the next
 * file.
 */
#include "image/image_file.h"

#include <algorithm>

namespace d88 {

ImageFile::ImageFile() = default;

bool ImageFile::open(const char* path) {
  close();
  if (file_.open(path, std::ios::in | std::ios::binary) == nullptr) {
    return false;
  }
  position_ = 0;
  return true;
}

void ImageFile::close() {
  if (file_.is_open()) file_.close();
  for (Block& b : blocks_) {
    b.index = -1;
    b.filled = 0;
  }
}

std::int64_t ImageFile::readSlow(std::uint8_t* dest, std::int64_t count) {
  if (!file_.is_open() || position_ < 0) return 0;
  std::int64_t delivered = 0;
  while (delivered < count) {
    const Block& b = block(position_ / kBlockSize);
    const std::int64_t start = position_ % kBlockSize;
    if (start >= b.filled) break;
    // At position 32,760, a count of 20 takes 8 bytes from block 0, then 12 from block 1.
    const std::int64_t n = std::min(count - delivered, b.filled - start);
    std::memcpy(dest + delivered, b.bytes.get() + start,
                static_cast<std::size_t>(n));
    delivered += n;
    position_ += n;
  }
  return delivered;
}

const ImageFile::Block& ImageFile::block(std::int64_t index) {
  ++useClock_;
  Block* victim = &blocks_[0];
  for (Block& b : blocks_) {
    if (b.index == index) {
      b.lastUse = useClock_;
      current_ = &b;
      return b;
    }
    // Blocks never used have lastUse 0, so they are taken before any loaded one.
    if (b.lastUse < victim->lastUse) victim = &b;
  }
  if (!victim->bytes)
    victim->bytes = std::make_unique<std::uint8_t[]>(kBlockSize);
  victim->index = index;
  // Stays 0 if the seek fails, which ends the loop in readSlow().
  victim->filled = 0;
  victim->lastUse = useClock_;
  current_ = victim;
  const std::streampos where = static_cast<std::streamoff>(index * kBlockSize);
  if (file_.pubseekpos(where, std::ios::in) == where) {
    char* out = reinterpret_cast<char*>(victim->bytes.get());
    while (victim->filled < kBlockSize) {
      const std::streamsize got =
          file_.sgetn(out + victim->filled, kBlockSize - victim->filled);
      if (got <= 0) break;
      victim->filled += got;
    }
  }
  return *victim;
}

}  // namespace d88
