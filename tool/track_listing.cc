#include "tool/track_listing.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "tool/cut_plan.h"
#include "tool/region_read.h"

namespace d88 {

std::vector<ListedRecord> listTrackRecords(D88Reader& reader,
                                           std::int32_t track,
                                           std::int32_t capacity) {
  std::vector<ListedRecord> records;
  const std::optional<std::int64_t> start = reader.trackPosition(track);
  capacity = std::clamp(capacity, 0, kMaxTrackRecords);
  if (!start || capacity == 0) return records;
  // Most tracks hold a few records: room for 256 first, for all the
  // capacity only when those are filled.
  std::vector<SectorHeader> headers(
      static_cast<std::size_t>(std::min(capacity, 256)));
  std::int32_t count = reader.readTrackHeaders(
      track, headers.data(), static_cast<std::int32_t>(headers.size()));
  if (count == static_cast<std::int32_t>(headers.size()) && capacity > count) {
    headers.resize(static_cast<std::size_t>(capacity));
    count = reader.readTrackHeaders(track, headers.data(), capacity);
  }
  records.reserve(static_cast<std::size_t>(std::max(count, 0)));
  std::unordered_map<std::uint32_t, std::int32_t> seen;
  std::int64_t position = *start;
  for (std::int32_t k = 0; k < count; ++k) {
    const SectorHeader& h = headers[static_cast<std::size_t>(k)];
    ListedRecord record;
    record.header = h;
    record.occurrence = ++seen[idKey(h.id)];
    record.dataPosition = position + kSectorHeaderSize;
    position = record.dataPosition + h.dataLength;
    records.push_back(record);
  }
  return records;
}

std::map<std::int64_t, std::size_t> planFilesByPosition(D88Reader& reader) {
  std::map<std::int64_t, std::size_t> files;
  reader.setSectorRange(kFirstSector, kLastSector);
  const std::vector<CutTarget>& plan = extractionPlan();
  for (std::size_t f = 0; f < plan.size(); ++f) {
    forEachRegionSector(
        reader, plan[f].region,
        [&](const SectorAddress&, const std::optional<SectorPlace>& place,
            std::int32_t) {
          if (!place) return false;
          files.emplace(place->dataPosition, f);
          return place->header.dataLength >= kSectorBytes;
        });
  }
  return files;
}

}  // namespace d88
