#include "fs/d88_sector_device.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "image/d88_format.h"
#include "platform/source.h"

namespace d88::fs {
namespace {

bool isByte(std::int32_t value) { return value >= 0 && value <= 0xFF; }

// The reader's view of bytes that a D88FileDevice owns and writes: served
// from them in place, so that what is read is what was last written.
class LiveBytesSource : public ImageSource {
 public:
  explicit LiveBytesSource(const std::vector<std::uint8_t>& bytes) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    openInMemory(bytes.data(), size, size);
  }

 protected:
  // Everything is in memory: nothing lies beyond it.
  Fetched fetch(std::int64_t, std::uint8_t*, std::int64_t) override {
    return {};
  }
};

}  // namespace

std::int32_t D88SectorDevice::trackCount() const { return kTrackSlots; }

std::vector<SectorKey> D88SectorDevice::trackIds(std::int32_t track) {
  std::vector<SectorKey> keys;
  if (track < 0 || track >= kTrackSlots) return keys;
  for (const auto& [listedTrack, listedKeys] : listed_) {
    if (listedTrack == track) return listedKeys;
  }
  // A track holds at most kMaxTrackRecords records, but no file system
  // the readers know lays more than a few dozen sectors on a track: the
  // first kDeviceTrackRecords are all a reader is shown (a crafted track of
  // tens of thousands listed whole, for every reader and image, was most
  // of a report's time).
  std::vector<std::uint8_t> ids(std::size_t{kDeviceTrackRecords} *
                                kSectorIdSize);
  ReadResult<std::int32_t> listed = reader_.fetchTrackIds(
      track, ids.data(), static_cast<std::int32_t>(ids.size()));
  keep(listed.failure);
  const std::int32_t bytes = listed.value;
  keys.reserve(static_cast<std::size_t>(bytes / kSectorIdSize));
  for (std::int32_t at = 0; at + kSectorIdSize <= bytes; at += kSectorIdSize) {
    const auto i = static_cast<std::size_t>(at);
    keys.push_back({ids[i], ids[i + 1], ids[i + 2], ids[i + 3]});
  }
  if (listed.failure.empty()) {
    if (listed_.size() == kListedTracks) listed_.erase(listed_.begin());
    listed_.emplace_back(track, keys);
  }
  return keys;
}

SectorRead D88SectorDevice::read(std::int32_t track, const SectorKey& key) {
  SectorRead result;
  if (track < 0 || track >= kTrackSlots || !isByte(key.c) || !isByte(key.h) ||
      !isByte(key.r) || !isByte(key.n)) {
    return result;
  }
  // A track of more records than a reader is shown holds no file system's
  // sectors: it is not searched (a crafted chain of thousands of records
  // was walked for each sector every reader looked for).
  if (trackIds(track).size() >= static_cast<std::size_t>(kDeviceTrackRecords)) {
    return result;
  }
  const ReadResult<std::optional<SectorPlace>> located =
      reader_.locateSector({track, key.c, key.h, key.r, key.n});
  result.failure = located.failure;
  if (!located.value) return result;
  const SectorPlace& place = *located.value;
  result.found = true;
  result.deleted = place.header.deleted == kDeletedData;
  result.status = place.header.status;
  result.singleDensity = place.header.density == kSingleDensity;
  if (place.header.dataLength > 0) {
    result.data.resize(static_cast<std::size_t>(place.header.dataLength));
    const ReadResult<std::int64_t> got = reader_.readBytes(
        place.dataPosition, result.data.data(), place.header.dataLength);
    result.data.resize(static_cast<std::size_t>(got.value));
    if (result.failure.empty()) result.failure = got.failure;
  }
  keep(result.failure);
  return result;
}

std::int32_t D88SectorDevice::mediaType() const { return reader_.mediaType(); }

D88FileDevice::D88FileDevice(std::vector<std::uint8_t> file)
    : bytes_(std::move(file)) {
  // The bytes are never resized while the reader reads them in place.
  reader_.openSource(std::make_unique<LiveBytesSource>(bytes_));
}

D88FileDevice::~D88FileDevice() = default;

bool D88FileDevice::select(std::int32_t index) {
  return index >= 0 && index < reader_.imageCount() &&
         reader_.loadImage(index).value;
}

std::vector<std::uint8_t> D88FileDevice::release() {
  reader_.close();
  return std::move(bytes_);
}

bool D88FileDevice::write(std::int32_t track, const SectorKey& key,
                          std::span<const std::uint8_t> bytes) {
  if (!reader_.isOpen() || track < 0 || track >= kTrackSlots ||
      !isByte(key.c) || !isByte(key.h) || !isByte(key.r) || !isByte(key.n)) {
    return false;
  }
  if (sectors_.trackIds(track).size() >=
      static_cast<std::size_t>(kDeviceTrackRecords)) {
    return false;
  }
  const ReadResult<std::optional<SectorPlace>> located =
      reader_.locateSector({track, key.c, key.h, key.r, key.n});
  if (!located.value) return false;
  const SectorPlace& place = *located.value;
  const std::int64_t length = place.header.dataLength;
  const auto size = static_cast<std::int64_t>(bytes_.size());
  if (length != static_cast<std::int64_t>(bytes.size()) ||
      place.dataPosition < 0 || place.dataPosition > size - length) {
    return false;
  }
  std::copy(bytes.begin(), bytes.end(),
            bytes_.begin() + static_cast<std::ptrdiff_t>(place.dataPosition));
  return true;
}

}  // namespace d88::fs
