#include "disk/d88_export.h"

#include <algorithm>
#include <limits>

namespace d88 {
namespace {

constexpr std::size_t kMaxDataLength = 0xFFFF;

void putLe16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void putLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  putLe16(out, at, v & 0xFFFF);
  putLe16(out, at + 2, v >> 16);
}

// A reader lists a track's records until one whose count field says it is
// the last (a count of 0 says nothing), or 65,535 of them; a track whose
// fields would not end the listing at its last record (a file cut short
// inside it) would run on into what follows, so its fields are written as
// the track's count.
bool countsEndTrack(const DiskTrack& track) {
  const std::size_t count =
      std::min<std::size_t>(track.records.size(), kMaxTrackRecords);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t field = track.records[i].sectorCount;
    if (i + 1 == field || i + 1 == kMaxTrackRecords) {
      return i + 1 == count;
    }
  }
  return false;
}

std::size_t writtenTracks(const DiskImage& image) {
  return std::min<std::size_t>(image.tracks.size(), kTrackSlots);
}

}  // namespace

void addD88Losses(const DiskImage& image, Losses& losses) {
  for (std::size_t t = 0; t < image.tracks.size(); ++t) {
    const DiskTrack* track = image.findTrack(t);
    if (track == nullptr) continue;
    if (t >= kTrackSlots) {
      if (!track->records.empty()) {
        losses.add("tracks past the 164 of a D88 track table", trackPlace(t));
      }
      continue;
    }
    if (track->records.size() > kMaxTrackRecords) {
      losses.add("records past the 65,535 a D88 track holds", trackPlace(t));
    }
    if (!track->records.empty() && !countsEndTrack(*track)) {
      losses.add(
          "sector-count fields that do not end their track (written as its "
          "count of records)",
          trackPlace(t));
    }
    for (const DiskRecord& record : track->records) {
      if (record.data.size() > kMaxDataLength) {
        losses.add("data past the 65,535 bytes a D88 record holds",
                   recordPlace(t, record));
      }
    }
  }
}

std::optional<std::vector<std::uint8_t>> exportD88(
    std::span<const DiskImage> images) {
  std::uint64_t total = 0;
  for (const DiskImage& image : images) {
    total += kHeaderSize;
    for (std::size_t t = 0; t < writtenTracks(image); ++t) {
      const DiskTrack* track = image.findTrack(t);
      if (track == nullptr) continue;
      const std::size_t count =
          std::min<std::size_t>(track->records.size(), kMaxTrackRecords);
      for (std::size_t k = 0; k < count; ++k) {
        total += kSectorHeaderSize +
                 std::min(track->records[k].data.size(), kMaxDataLength);
      }
    }
  }
  // Every image's size field, and each offset within it, is 32 bits.
  if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(total));
  for (const DiskImage& image : images) {
    const std::size_t base = out.size();
    out.resize(base + kHeaderSize);
    std::copy(image.name.begin(), image.name.end(),
              out.begin() + static_cast<std::ptrdiff_t>(base + kNameOffset));
    std::copy(image.unnamed.begin(), image.unnamed.end(),
              out.begin() +
                  static_cast<std::ptrdiff_t>(base + kNameOffset + kNameSize));
    out[base + kWriteProtectOffset] = image.writeProtection;
    out[base + kMediaOffset] = image.media;
    for (std::size_t t = 0; t < writtenTracks(image); ++t) {
      const DiskTrack* track = image.findTrack(t);
      if (track == nullptr || track->records.empty()) continue;
      putLe32(out, base + kTrackTableOffset + 4 * t,
              static_cast<std::uint32_t>(out.size() - base));
      const std::size_t count =
          std::min<std::size_t>(track->records.size(), kMaxTrackRecords);
      const bool ownCounts = countsEndTrack(*track);
      for (std::size_t k = 0; k < count; ++k) {
        const DiskRecord& record = track->records[k];
        const std::size_t at = out.size();
        const std::size_t length = std::min(record.data.size(), kMaxDataLength);
        out.resize(at + kSectorHeaderSize);
        out[at + kSectorIdOffset] = record.id.c;
        out[at + kSectorIdOffset + 1] = record.id.h;
        out[at + kSectorIdOffset + 2] = record.id.r;
        out[at + kSectorIdOffset + 3] = record.id.n;
        putLe16(
            out, at + kSectorCountOffset,
            ownCounts ? record.sectorCount : static_cast<std::uint32_t>(count));
        out[at + kDensityOffset] = record.density;
        out[at + kDeletedOffset] = record.deleted;
        out[at + kStatusOffset] = record.status;
        std::copy(
            record.reserved.begin(), record.reserved.end(),
            out.begin() + static_cast<std::ptrdiff_t>(at + kStatusOffset + 1));
        putLe16(out, at + kDataLengthOffset,
                static_cast<std::uint32_t>(length));
        out.insert(out.end(), record.data.begin(),
                   record.data.begin() + static_cast<std::ptrdiff_t>(length));
      }
    }
    putLe32(out, base + kImageSizeOffset,
            static_cast<std::uint32_t>(out.size() - base));
  }
  return out;
}

}  // namespace d88
