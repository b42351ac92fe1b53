#include "tool/region_read.h"

#include <algorithm>

#include "tool/sector_marks.h"

namespace d88 {

RegionRead readRegion(D88Reader& reader, const Region& region,
                      std::uint8_t* buffer) {
  const std::int32_t total = region.skip + region.length;
  RegionRead result;
  // The bytes of the whole sectors read, then those of a short sector that
  // stopped the run: they are the disk's too, and count as such.
  std::int32_t read = 0;
  std::int32_t tail = 0;
  const std::int32_t size =
      region.start.n >= 0 && region.start.n <= kMaxSizeCode
          ? std::int32_t{128} << region.start.n
          : 0;
  // The data of each sector found, and the header whose marks are noted.
  result.stop = reader.forEachRunSector(
      region.start, {kFirstSector, kLastSector}, total,
      [&](const RunSector& sector) {
        if (sector.failed() && !result.failed())
          result.failure = sector.failure;
        if (!sector.place) return false;
        const SectorAddress& at = sector.at;
        const SectorPlace* place = &*sector.place;
        const std::int32_t offset = sector.offset;
        const std::int32_t chunk = std::min(size, total - offset);
        const std::int32_t length = std::min(place->header.dataLength, chunk);
        const ReadResult<std::int64_t> got =
            length > 0
                ? reader.readBytes(place->dataPosition, buffer + offset, length)
                : ReadResult<std::int64_t>{};
        if (got.failed() && !result.failed()) result.failure = got.failure;
        const auto copied = static_cast<std::int32_t>(got.value);
        if (copied < chunk) {
          if (!result.failed()) {
            tail = copied;
            result.stopBytes = copied;
            if (read + copied > 0 && isMarked(place->header)) {
              result.marked.push_back({at, place->header});
            }
          }
          return false;
        }
        if (isMarked(place->header))
          result.marked.push_back({at, place->header});
        read += chunk;
        return true;
      });

  // Bytes the disk did not deliver must not be those of an earlier cut.
  std::fill(buffer + read + tail, buffer + total, std::uint8_t{0});
  result.fromDisk =
      std::clamp(read + tail - region.skip, std::int32_t{0}, region.length);
  if (result.failed()) {
    result.outcome = RegionRead::Outcome::kReadError;
    result.marked.clear();
  } else if (read + tail == 0) {
    result.outcome = RegionRead::Outcome::kMissing;
  } else if (read < total) {
    result.outcome = RegionRead::Outcome::kPartial;
  } else {
    result.outcome = RegionRead::Outcome::kComplete;
  }
  return result;
}

}  // namespace d88
