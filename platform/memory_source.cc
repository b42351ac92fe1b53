/*
 * Serves an image from bytes in memory, either owned or only viewed. Each constructor hands
 * openInMemory the bytes, the length that may be read directly and the full size; fetch copies out
 * a range, cut at the end of the data. A MemorySource can also have a stretch that fails.
 */
#include "platform/memory_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace d88 {

MemorySource::MemorySource(std::span<const std::uint8_t> bytes)
    : MemorySource(bytes, Failure{}) {}

MemorySource::MemorySource(std::vector<std::uint8_t>&& bytes)
    : bytes_(std::move(bytes)) {
  start();
}

MemorySource::MemorySource(std::span<const std::uint8_t> bytes, Failure failure)
    : bytes_(bytes.begin(), bytes.end()), failure_(std::move(failure)) {
  start();
}

void MemorySource::start() {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  const bool failing = failure_.from >= 0 && failure_.to > failure_.from;
  // An empty or negative stretch goes back to -1, -1, which no offset in fetch can overlap.
  if (!failing) failure_ = {};
  // Served from memory up to the failing stretch; from there on every read
  // is a fetch, which fails where it should.
  openInMemory(bytes_.data(), failing ? std::min(failure_.from, size) : size,
               size);
}

ImageSource::Fetched MemorySource::fetch(std::int64_t offset,
                                         std::uint8_t* dest,
                                         std::int64_t count) {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  if (offset < 0 || offset >= size || count <= 0) return {};
  std::int64_t end = std::min(size, offset + count);
  const bool fails = failure_.to > offset && failure_.from < end;
  // Keeps the bytes before the stretch. With 100 bytes and a failure over [40, 50), 20 bytes asked
  // at 30 give 10 and the reason; a read at 45 gives none, and one at 50 succeeds.
  if (fails) end = std::max(offset, failure_.from);
  std::memcpy(dest, bytes_.data() + static_cast<std::size_t>(offset),
              static_cast<std::size_t>(end - offset));
  return {end - offset, fails ? failure_.reason : std::string()};
}

MemoryView::MemoryView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  openInMemory(bytes_.data(), size, size);
}

ImageSource::Fetched MemoryView::fetch(std::int64_t offset, std::uint8_t* dest,
                                       std::int64_t count) {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  if (offset < 0 || offset >= size || count <= 0) return {};
  const std::int64_t end = std::min(size, offset + count);
  std::memcpy(dest, bytes_.data() + static_cast<std::size_t>(offset),
              static_cast<std::size_t>(end - offset));
  return {end - offset, std::string()};
}

}  // namespace d88
