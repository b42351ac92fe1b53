#include "disk/d88_import.h"

#include <algorithm>
#include <memory>

#include "image/coding.h"

namespace d88 {
namespace {

// Older writers' tables end at 0x2A0 (160 entries); the first track then
// starts there, and entries 160-163 are bytes of its first record.
constexpr std::int32_t kShortTableSlots = 160;
constexpr std::int32_t kShortHeaderSize =
    kTrackTableOffset + 4 * kShortTableSlots;

std::int32_t tableSlots(const D88Reader& reader) {
  // Entries 160-163 may be record bytes themselves, so only the first 160
  // tell.
  std::int64_t smallest = -1;
  for (std::int32_t t = 0; t < kShortTableSlots; ++t) {
    if (!reader.trackPosition(t)) continue;
    const auto offset = static_cast<std::uint32_t>(reader.trackOffset(t));
    if (smallest < 0 || offset < smallest) smallest = offset;
  }
  return smallest == kShortHeaderSize ? kShortTableSlots : kTrackSlots;
}

std::string tooLarge() {
  return "it holds more than " + std::to_string(kMaxConvertedRecords) +
         " sector records or " + std::to_string(kMaxConvertedBytes) +
         " bytes of data, too large to convert";
}

struct ListedTrack {
  std::int32_t track = 0;
  std::int64_t start = 0;
  std::vector<SectorHeader> headers;
};

}  // namespace

D88Import importD88Image(D88Reader& reader, std::int32_t index,
                         ImportBudget& budget) {
  D88Import result;
  if (index < 0 || index >= reader.imageCount()) {
    result.problem = "it has no image " + std::to_string(index);
    return result;
  }
  const ReadResult<bool> loaded = reader.loadImage(index);
  if (!loaded.value || loaded.failed()) {
    if (loaded.failed()) {
      result.readFailure = loaded.failure;
    } else {
      result.problem = "its image " + std::to_string(index) + " cannot be read";
    }
    return result;
  }
  DiskImage image;
  std::array<std::uint8_t, kTrackTableOffset> header{};
  const std::int64_t base = reader.imageBase();
  const ReadResult<std::int64_t> got =
      reader.readBytes(base, header.data(), kTrackTableOffset);
  if (got.failed()) {
    result.readFailure = got.failure;
    return result;
  }
  std::copy_n(header.begin() + kNameOffset, kNameSize, image.name.begin());
  std::copy_n(header.begin() + kNameOffset + kNameSize, kUnnamedHeaderSize,
              image.unnamed.begin());
  image.writeProtection = header[kWriteProtectOffset];
  image.media = header[kMediaOffset];

  // The headers first, so that a crafted table is refused before any data
  // are held: tracks that share their records count once each time.
  const std::int32_t slots = tableSlots(reader);
  std::vector<ListedTrack> listed;
  std::int64_t records = 0, bytes = 0;
  const std::int64_t fileSize = reader.fileSize();
  // Room for one track's headers, made once for every track: 256, or all
  // a track may hold once one fills that.
  constexpr std::int32_t kFirstListing = 256;
  std::vector<SectorHeader> room(kFirstListing);
  for (std::int32_t t = 0; t < slots; ++t) {
    const std::optional<std::int64_t> start = reader.trackPosition(t);
    if (!start) continue;
    ListedTrack track{t, *start, {}};
    ReadResult<std::int32_t> count =
        reader.readTrackHeaders(t, room.data(), kFirstListing);
    if (!count.failed() && count.value == kFirstListing) {
      room.resize(kMaxTrackRecords);
      count = reader.readTrackHeaders(t, room.data(), kMaxTrackRecords);
    }
    if (count.failed()) {
      result.readFailure = count.failure;
      return result;
    }
    track.headers.assign(room.begin(), room.begin() + std::max(count.value, 0));
    records += count.value;
    for (const SectorHeader& h : track.headers) bytes += h.dataLength;
    if (records > budget.records || bytes > budget.bytes) {
      result.problem = tooLarge();
      return result;
    }
    listed.push_back(std::move(track));
  }
  budget.records -= records;
  budget.bytes -= bytes;

  for (const ListedTrack& listedTrack : listed) {
    const auto t = static_cast<std::size_t>(listedTrack.track);
    DiskTrack& track = image.trackAt(t);
    // The records lie back to back: the track is read in one piece.
    std::int64_t length = 0;
    for (const SectorHeader& h : listedTrack.headers) {
      length += kSectorHeaderSize + h.dataLength;
    }
    // Only what the read does not deliver is cleared: the rest is written
    // over.
    const std::unique_ptr<std::uint8_t[]> trackBytes(
        new std::uint8_t[static_cast<std::size_t>(length)]);
    const ReadResult<std::int64_t> read =
        reader.readBytes(listedTrack.start, trackBytes.get(), length);
    if (read.failed()) {
      result.readFailure = read.failure;
      return result;
    }
    const std::int64_t delivered =
        std::clamp<std::int64_t>(read.value, 0, length);
    std::fill(trackBytes.get() + delivered, trackBytes.get() + length,
              std::uint8_t{0});
    std::int64_t at = 0;
    track.records.reserve(listedTrack.headers.size());
    for (const SectorHeader& h : listedTrack.headers) {
      DiskRecord record;
      record.id = h.id;
      record.sectorCount = static_cast<std::uint16_t>(h.sectorCount);
      record.density = h.density;
      record.deleted = h.deleted;
      record.status = h.status;
      // The listing read every header whole.
      const std::uint8_t* recordBytes = trackBytes.get() + at;
      std::copy_n(recordBytes + kStatusOffset + 1, kRecordReservedSize,
                  record.reserved.begin());
      const std::int64_t dataAt = at + kSectorHeaderSize;
      const std::int64_t held =
          std::clamp<std::int64_t>(delivered - dataAt, 0, h.dataLength);
      record.data.assign(recordBytes + kSectorHeaderSize,
                         recordBytes + kSectorHeaderSize + held);
      if (held < h.dataLength) {
        result.cut.push_back(recordPlace(t, record) +
                             ": the file ends inside its data (" +
                             std::to_string(held) + " of " +
                             std::to_string(h.dataLength) + " bytes)");
      }
      track.records.push_back(std::move(record));
      at = dataAt + h.dataLength;
    }
    const std::int64_t position = listedTrack.start + at;
    // The walk ends by the count the records give; one that stopped before
    // it met the end of the file.
    const std::size_t held = listedTrack.headers.size();
    if (held == 0) {
      result.cut.push_back(trackPlace(t) +
                           ": the file ends before its first record");
    } else if (const std::int32_t expected =
                   listedTrack.headers.back().sectorCount;
               position + kSectorHeaderSize > fileSize && fileSize >= 0 &&
               expected > static_cast<std::int32_t>(held)) {
      result.cut.push_back(trackPlace(t) + ": the file ends after " +
                           std::to_string(held) + " of its " +
                           std::to_string(expected) + " records");
    }
  }
  result.image = std::move(image);
  return result;
}

}  // namespace d88
