#include "platform/source.h"

#include <algorithm>

namespace d88 {

ImageSource::~ImageSource() = default;

void ImageSource::close() {
  isOpen_ = false;
  size_ = -1;
  identity_ = {};
  block_.reset();
  windowBytes_ = nullptr;
  windowStart_ = 0;
  windowFilled_ = 0;
}

void ImageSource::openThroughBlocks(std::int64_t size,
                                    const FileIdentity& identity) {
  isOpen_ = true;
  size_ = size;
  identity_ = identity;
  position_ = 0;
  expectedFrom_ = -1;
  expected_ = 0;
  // Not zeroed: only bytes that a fetch has filled are ever served.
  block_.reset(new std::uint8_t[kMaxBlockSize]);
  windowBytes_ = block_.get();
  windowStart_ = 0;
  windowFilled_ = 0;
  windowUses_ = 0;
  windowReach_ = 0;
  blockSize_ = kMinBlockSize;
}

void ImageSource::openInMemory(const std::uint8_t* bytes, std::int64_t count,
                               std::int64_t size) {
  isOpen_ = true;
  size_ = size;
  identity_ = {};
  position_ = 0;
  expectedFrom_ = -1;
  expected_ = 0;
  block_.reset();
  windowBytes_ = bytes;
  windowStart_ = 0;
  windowFilled_ = bytes != nullptr ? count : 0;
}

void ImageSource::setError(std::string reason) {
  if (error_.empty()) error_ = std::move(reason);
}

std::int64_t ImageSource::readAt(std::int64_t offset, std::uint8_t* dest,
                                 std::int64_t count, std::string* failure) {
  Fetched got = fetch(offset, dest, count);
  if (!got.failure.empty()) {
    if (failure != nullptr) {
      *failure = std::move(got.failure);
    } else {
      setError(std::move(got.failure));
    }
  }
  return got.value;
}

std::int64_t ImageSource::readSlow(std::uint8_t* dest, std::int64_t count) {
  if (!isOpen_ || position_ < 0 || count <= 0) return 0;
  if (block_ == nullptr) {
    // In memory: what the window holds, then the medium for the rest.
    std::int64_t delivered = 0;
    if (position_ < windowFilled_) {
      delivered = std::min(count, windowFilled_ - position_);
      std::memcpy(dest, windowBytes_ + position_,
                  static_cast<std::size_t>(delivered));
    }
    delivered +=
        readAt(position_ + delivered, dest + delivered, count - delivered);
    position_ += delivered;
    return delivered;
  }
  // Large reads (sector data of a long record) go straight to `dest`.
  if (count >= kMinBlockSize) {
    const std::int64_t n = readAt(position_, dest, count);
    position_ += n;
    return n;
  }
  std::int64_t delivered = 0;
  while (delivered < count) {
    std::int64_t start = position_ - windowStart_;
    if (start < 0 || start >= windowFilled_) {
      // A larger block only while it pays: the read follows on from the
      // last block, and that one served reads beyond its first half (or was
      // the smallest, which is worth a try). Records spaced just beyond any
      // block size, or pairs of headers far apart, would otherwise cost a
      // full block each.
      const bool following =
          windowFilled_ > 0 && start >= 0 && start < 2 * blockSize_;
      const bool paid =
          blockSize_ == kMinBlockSize || 2 * windowReach_ > blockSize_;
      // And reads that land far apart, each alone in the block before, are
      // read as asked: a page would only be copied for nothing.
      const bool alone = windowFilled_ > 0 && windowUses_ <= 1 &&
                         (start < 0 || start >= kMaxBlockSize / 2);
      blockSize_ = following && paid ? std::min(2 * blockSize_, kMaxBlockSize)
                                     : kMinBlockSize;
      const std::int64_t need = count - delivered;
      std::int64_t fetchAt = position_;
      std::int64_t want = alone ? std::min(need, blockSize_) : blockSize_;
      // Bytes inside the stretch that expect() announced (a track): the
      // block takes the stretch from its start, so that its headers and its
      // data, read in any order, are one fetch.
      const std::int64_t stretch = std::min(expected_, kMaxBlockSize);
      if (stretch > 0 && position_ >= expectedFrom_ &&
          position_ + need <= expectedFrom_ + stretch) {
        fetchAt = expectedFrom_;
        want = std::max(want, stretch);
        blockSize_ = want;
      }
      windowUses_ = 0;
      windowReach_ = 0;
      windowStart_ = fetchAt;
      std::string failure;
      windowFilled_ = readAt(windowStart_, block_.get(), want, &failure);
      start = position_ - fetchAt;
      if (!failure.empty() && windowFilled_ - start < need) {
        // The read-ahead met an error before the bytes asked for were in:
        // whether those bytes themselves fail, a read of just them says.
        windowFilled_ = 0;
        const std::int64_t n = readAt(position_, dest + delivered, need);
        delivered += n;
        position_ += n;
        break;
      }
      if (windowFilled_ <= start) break;
    }
    const std::int64_t n = std::min(count - delivered, windowFilled_ - start);
    ++windowUses_;
    windowReach_ = std::max(windowReach_, start + n);
    std::memcpy(dest + delivered, windowBytes_ + start,
                static_cast<std::size_t>(n));
    delivered += n;
    position_ += n;
  }
  return delivered;
}

}  // namespace d88
