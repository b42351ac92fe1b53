/*
 * Looks up, makes and counts tracks in the disk model and words the places that messages name. A
 * slot past the list's end and an empty optional both count as an absent track, so lookups leave
 * the list unchanged and trackAt alone grows it.
 */
#include "disk/disk_data.h"

namespace d88 {

DiskTrack& DiskImage::trackAt(std::size_t index) {
  // Growing the list can move the tracks, so a reference or pointer from an earlier call may no
  // longer hold.
  if (tracks.size() <= index) tracks.resize(index + 1);
  if (!tracks[index]) tracks[index].emplace();
  return *tracks[index];
}

const DiskTrack* DiskImage::findTrack(std::size_t index) const {
  if (index >= tracks.size() || !tracks[index]) return nullptr;
  return &*tracks[index];
}

std::size_t DiskImage::usedTracks() const {
  for (std::size_t t = tracks.size(); t > 0; --t) {
    if (tracks[t - 1] && !tracks[t - 1]->records.empty()) return t;
  }
  return 0;
}

std::size_t DiskImage::recordCount() const {
  std::size_t count = 0;
  for (const auto& track : tracks) {
    if (track) count += track->records.size();
  }
  return count;
}

std::optional<std::uint8_t> sizeCodeOf(std::int64_t bytes) {
  // sectorBytes gives 0 above code 7, so 0 bytes finds no code; 1024 finds 3.
  for (std::uint8_t n = 0; n <= 7; ++n) {
    if (sectorBytes(n) == bytes) return n;
  }
  return std::nullopt;
}

std::string trackPlace(std::size_t track) {
  return "track " + std::to_string(track) + " (C" + std::to_string(track / 2) +
         " H" + std::to_string(track % 2) + ")";
}

std::string recordPlace(std::size_t track, const DiskRecord& record) {
  return "track " + std::to_string(track) + " C" + std::to_string(record.id.c) +
         " H" + std::to_string(record.id.h) + " R" +
         std::to_string(record.id.r) + " N" + std::to_string(record.id.n);
}

std::string hexByte(unsigned value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

}  // namespace d88
