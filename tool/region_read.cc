#include "tool/region_read.h"

#include <algorithm>

#include "tool/sector_marks.h"

namespace d88 {

RegionRead readRegion(D88Reader& reader, const Region& region,
                      std::uint8_t* buffer) {
  const std::int32_t total = region.skip + region.length;
  reader.clearReadError();
  RegionRead result;
  result.stop = region.start;
  // The bytes of the whole sectors read, then those of a short sector that
  // stopped the run: they are the disk's too, and count as such.
  std::int32_t read = 0;
  std::int32_t tail = 0;
  // readSectors' run, one search per sector: the place found gives the data
  // and the header whose marks are noted.
  if (region.start.n >= 0 && region.start.n <= kMaxSizeCode) {
    const std::int32_t size = std::int32_t{128} << region.start.n;
    SectorAddress at = region.start;
    while (read < total) {
      const std::int32_t chunk = std::min(size, total - read);
      const std::optional<SectorPlace> place =
          reader.locateSector(at.track, at.c, at.h, at.r, at.n);
      std::int32_t copied = 0;
      if (place) {
        const std::int32_t length = std::min(place->header.dataLength, chunk);
        if (length > 0) {
          copied = static_cast<std::int32_t>(
              reader.readBytes(place->dataPosition, buffer + read, length));
        }
      }
      if (copied < chunk) {
        if (place && reader.readError().empty()) {
          tail = copied;
          result.stopBytes = copied;
          if (read + copied > 0 && isMarked(place->header)) {
            result.marked.push_back({at, place->header});
          }
        }
        break;
      }
      if (isMarked(place->header)) {
        result.marked.push_back({at, place->header});
      }
      read += chunk;
      // The stop of a run that ends inside a sector is that sector.
      if (chunk == size) at = reader.nextSector(at);
    }
    result.stop = at;
  }

  // Bytes the disk did not deliver must not be those of an earlier cut.
  std::fill(buffer + read + tail, buffer + total, std::uint8_t{0});
  result.fromDisk =
      std::clamp(read + tail - region.skip, std::int32_t{0}, region.length);
  if (!reader.readError().empty()) {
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

std::string sectorText(const SectorAddress& at) {
  return "T" + std::to_string(at.track) + " C" + std::to_string(at.c) + " H" +
         std::to_string(at.h) + " R" + std::to_string(at.r);
}

}  // namespace d88
