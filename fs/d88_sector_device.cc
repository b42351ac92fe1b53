#include "fs/d88_sector_device.h"

#include <vector>

#include "image/d88_format.h"

namespace d88::fs {
namespace {

bool isByte(std::int32_t value) { return value >= 0 && value <= 0xFF; }

}  // namespace

std::int32_t D88SectorDevice::trackCount() const { return kTrackSlots; }

std::vector<SectorKey> D88SectorDevice::trackIds(std::int32_t track) {
  std::vector<SectorKey> keys;
  if (track < 0 || track >= kTrackSlots) return keys;
  for (const auto& [listedTrack, listedKeys] : listed_) {
    if (listedTrack == track) return listedKeys;
  }
  // A track holds at most kMaxTrackRecords records, but the readers ask
  // for the tracks of real disks, which hold a few dozen: room for all of
  // them, zeroed on every call, cost a program most of its run. A track
  // that fills the first room is listed again into the whole.
  constexpr std::size_t kFirstRecords = 256;
  std::vector<std::uint8_t> ids(kFirstRecords * kSectorIdSize);
  ReadResult<std::int32_t> listed = reader_.fetchTrackIds(
      track, ids.data(), static_cast<std::int32_t>(ids.size()));
  if (listed.failure.empty() &&
      listed.value == static_cast<std::int32_t>(ids.size())) {
    ids.resize(std::size_t{kMaxTrackRecords} * kSectorIdSize);
    listed = reader_.fetchTrackIds(track, ids.data(),
                                   static_cast<std::int32_t>(ids.size()));
  }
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

}  // namespace d88::fs
