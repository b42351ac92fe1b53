/*
 * Builds the record list of a track from the headers the reader returns, and tells a short track
 * table by its lowest used offset. The headers carry no file positions, so each one is summed from
 * the track's start and the lengths of the records before it.
 */
#include "tool/track_listing.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace d88 {

ReadResult<std::vector<ListedRecord>> listTrackRecords(D88Reader& reader,
                                                       std::int32_t track,
                                                       std::int32_t capacity) {
  ReadResult<std::vector<ListedRecord>> result;
  std::vector<ListedRecord>& records = result.value;
  const std::optional<std::int64_t> start = reader.trackPosition(track);
  capacity = std::clamp(capacity, 0, kMaxTrackRecords);
  if (!start || capacity == 0) return result;
  // Most tracks hold a few records: room for 256 first, for all the
  // capacity only when those are filled.
  std::vector<SectorHeader> headers(
      static_cast<std::size_t>(std::min(capacity, 256)));
  ReadResult<std::int32_t> listed = reader.readTrackHeaders(
      track, headers.data(), static_cast<std::int32_t>(headers.size()));
  // A full buffer may mean more records follow, so the track is read again from its first record,
  // replacing this result and its failure.
  if (!listed.failed() &&
      listed.value == static_cast<std::int32_t>(headers.size()) &&
      capacity > listed.value) {
    headers.resize(static_cast<std::size_t>(capacity));
    listed = reader.readTrackHeaders(track, headers.data(), capacity);
  }
  const std::int32_t count = listed.value;
  result.failure = std::move(listed.failure);
  records.reserve(static_cast<std::size_t>(std::max(count, 0)));
  std::unordered_map<std::uint32_t, std::int32_t> seen;
  std::int64_t position = *start;
  const std::int64_t fileSize = reader.fileSize();
  for (std::int32_t k = 0; k < count; ++k) {
    const SectorHeader& h = headers[static_cast<std::size_t>(k)];
    ListedRecord record;
    record.header = h;
    record.occurrence = ++seen[idKey(h.id)];
    record.dataPosition = position + kSectorHeaderSize;
    record.held = h.dataLength;
    // With 100 bytes left for a 256-byte record, held is 100; past the end the difference is
    // negative and held is 0. A negative fileSize is unknown and cuts nothing.
    if (fileSize >= 0 && fileSize - record.dataPosition < h.dataLength) {
      record.held = static_cast<std::int32_t>(
          std::max<std::int64_t>(fileSize - record.dataPosition, 0));
    }
    position = record.dataPosition + h.dataLength;
    records.push_back(record);
  }
  return result;
}

bool hasShortTrackTable(const D88Reader& reader) {
  constexpr std::uint32_t kShortTableEnd =
      kTrackTableOffset + 4 * kShortTrackTableSlots;
  std::uint32_t first = 0;
  for (std::int32_t t = 0; t < kShortTrackTableSlots; ++t) {
    const auto offset = static_cast<std::uint32_t>(reader.trackOffset(t));
    // Zero entries are skipped, or they would win the minimum. Tracks need not lie in table order,
    // hence the scan; with none, first stays 0 and the answer is false.
    if (offset != 0 && (first == 0 || offset < first)) first = offset;
  }
  return first == kShortTableEnd;
}

}  // namespace d88
