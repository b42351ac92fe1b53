/*
 * Keeps a disk as one list of records per track index and serves reads and writes by searching
 * those lists. fromD88() fills them from an image, add() and track() by hand, and read() and
 * write() share the lookup in find(). Where two records of a track have the same ID, the lookup
 * takes the first, so trackIds() lists the second but read() cannot reach it. d88FromRaw() goes
 * the other way, from plain bytes to an image, and sectorBytes() collects data through read(),
 * which adds to calls().
 */
#include "testing/memory_sector_device.h"

#include <memory>
#include <utility>

#include "image/d88_format.h"
#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "testing/d88_builder.h"

namespace d88::testing {

std::optional<MemorySectorDevice> MemorySectorDevice::fromD88(
    std::span<const std::uint8_t> image) {
  D88Reader reader;
  if (!reader.openSource(std::make_unique<MemorySource>(image)).value ||
      !reader.selectImage(0)) {
    return std::nullopt;
  }
  MemorySectorDevice device(reader.mediaType());
  std::vector<SectorHeader> headers(kMaxTrackRecords);
  for (std::int32_t t = 0; t < kTrackSlots; ++t) {
    const std::int32_t count =
        reader
            .readTrackHeaders(t, headers.data(),
                              static_cast<std::int32_t>(headers.size()))
            .value;
    const auto position = reader.trackPosition(t);
    // A slot without a position adds nothing; if a later slot has one, track() fills the gap with
    // an empty list, so the indexes stay those of the image.
    if (!position) continue;
    // Walk the records in file order: a header, then its data.
    std::int64_t at = *position;
    for (std::int32_t i = 0; i < count; ++i) {
      const SectorHeader& h = headers[static_cast<std::size_t>(i)];
      Record record;
      record.key = {h.id.c, h.id.h, h.id.r, h.id.n};
      record.read.found = true;
      record.read.deleted = h.deleted != 0;
      record.read.status = h.status;
      record.read.singleDensity = h.density == 0x40;
      record.read.data.resize(static_cast<std::size_t>(h.dataLength));
      const std::int64_t got =
          reader
              .readBytes(at + kSectorHeaderSize, record.read.data.data(),
                         h.dataLength)
              .value;
      // Keeps just the bytes that were read, so a record cut off by the image's end holds less
      // data than its header says.
      record.read.data.resize(static_cast<std::size_t>(got));
      // Steps by the header's length, not by `got`: a short read does not move the next header.
      at += kSectorHeaderSize + h.dataLength;
      device.add(t, std::move(record));
    }
    // Makes the list even if no record was added, so the track still counts in trackCount().
    device.track(t);
  }
  return device;
}

void MemorySectorDevice::add(std::int32_t track, Record record) {
  this->track(track).push_back(std::move(record));
}

// Asking for track 5 of an empty device makes lists 0 to 5. Growing may move the lists, so a
// reference from an earlier call must not be used afterwards. `track` must not be negative.
std::vector<MemorySectorDevice::Record>& MemorySectorDevice::track(
    std::int32_t track) {
  if (tracks_.size() <= static_cast<std::size_t>(track)) {
    tracks_.resize(static_cast<std::size_t>(track) + 1);
  }
  return tracks_[static_cast<std::size_t>(track)];
}

MemorySectorDevice::Record* MemorySectorDevice::find(std::int32_t track,
                                                     const fs::SectorKey& key) {
  // Unlike track(), a lookup must not create lists, or reading would change trackCount().
  if (track < 0 || static_cast<std::size_t>(track) >= tracks_.size())
    return nullptr;
  for (Record& record : tracks_[static_cast<std::size_t>(track)]) {
    if (record.key.c == key.c && record.key.h == key.h &&
        record.key.r == key.r && record.key.n == key.n) {
      return &record;
    }
  }
  return nullptr;
}

std::vector<fs::SectorKey> MemorySectorDevice::trackIds(std::int32_t track) {
  ++calls_;
  std::vector<fs::SectorKey> ids;
  if (track < 0 || static_cast<std::size_t>(track) >= tracks_.size())
    return ids;
  for (const Record& record : tracks_[static_cast<std::size_t>(track)]) {
    ids.push_back(record.key);
  }
  return ids;
}

fs::SectorRead MemorySectorDevice::read(std::int32_t track,
                                        const fs::SectorKey& key) {
  ++calls_;
  const Record* record = find(track, key);
  return record ? record->read : fs::SectorRead{};
}

bool MemorySectorDevice::write(std::int32_t track, const fs::SectorKey& key,
                               std::span<const std::uint8_t> bytes) {
  Record* record = find(track, key);
  // A record keeps its length: 128 bytes written to a 256-byte record are refused and change
  // nothing.
  if (record == nullptr || record->read.data.size() != bytes.size()) {
    return false;
  }
  record->read.data.assign(bytes.begin(), bytes.end());
  return true;
}

std::vector<std::uint8_t> d88FromRaw(std::span<const std::uint8_t> raw,
                                     int tracks, int sectorsPerTrack, int n,
                                     std::uint8_t media,
                                     std::span<const int> order) {
  const std::size_t sectorBytes = static_cast<std::size_t>(128) << n;
  ImageBuilder builder;
  builder.media(media);
  for (int t = 0; t < tracks; ++t) {
    std::vector<Sector> sectors;
    for (int i = 0; i < sectorsPerTrack; ++i) {
      const int r = order.empty() ? i + 1 : order[static_cast<std::size_t>(i)];
      // The place follows from R, not from the position in `order`: with 16 sectors of 256 bytes,
      // track 2 and R 3 give (2 * 16 + 2) * 256 = 8704.
      const std::size_t at = (static_cast<std::size_t>(t) *
                                  static_cast<std::size_t>(sectorsPerTrack) +
                              static_cast<std::size_t>(r - 1)) *
                             sectorBytes;
      if (at + sectorBytes > raw.size()) break;
      sectors.push_back(sector(
          t / 2, t % 2, r, n,
          std::vector<std::uint8_t>(
              raw.begin() + static_cast<std::ptrdiff_t>(at),
              raw.begin() + static_cast<std::ptrdiff_t>(at + sectorBytes))));
    }
    if (!sectors.empty()) builder.track(t, std::move(sectors));
  }
  return builder.build();
}

std::vector<std::uint8_t> sectorBytes(
    MemorySectorDevice& device, const std::vector<fs::FileSector>& sectors,
    std::int64_t size) {
  std::vector<std::uint8_t> out;
  for (const fs::FileSector& s : sectors) {
    const fs::SectorRead read = device.read(s.track, s.key);
    if (!read.found) break;
    out.insert(out.end(), read.data.begin(), read.data.end());
  }
  // A negative `size` means no cut; two 256-byte sectors with `size` 300 give 300 bytes.
  if (size >= 0 && out.size() > static_cast<std::size_t>(size)) {
    out.resize(static_cast<std::size_t>(size));
  }
  return out;
}

}  // namespace d88::testing
