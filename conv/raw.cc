#include <algorithm>

#include "conv/codecs.h"

namespace d88 {

void putLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value,
           int count) {
  for (int i = 0; i < count; ++i) {
    out[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(value >> (8 * i));
  }
}

ContainerRead readRaw(std::span<const std::uint8_t> bytes,
                      const std::optional<Geometry>& geometry) {
  ContainerRead read;
  std::optional<Geometry> g = geometry;
  std::string how = " as given";
  if (!g) {
    g = rawGeometry(bytes, read.problem);
    if (!g) return read;
    const std::vector<Geometry> bySize =
        geometriesOfSize(static_cast<std::int64_t>(bytes.size()));
    if (geometryOfBootSector(bytes) != g) {
      how = " by its size";
    } else if (bySize.empty() ||
               std::find(bySize.begin(), bySize.end(), *g) != bySize.end()) {
      how = " by its boot sector";
    } else {
      how = " by its boot sector (its size alone says " +
            bySize.front().text() + ")";
    }
  }
  if (g->size() != static_cast<std::int64_t>(bytes.size())) {
    read.problem = "it holds " + std::to_string(bytes.size()) +
                   " bytes, not the " + std::to_string(g->size()) + " of " +
                   g->text();
    return read;
  }
  read.recognised = "raw sectors, " + g->text() + how;
  read.image = readRawSectors(bytes, *g);
  return read;
}

ContainerWrite writeRaw(const DiskImage& image,
                        const std::optional<Geometry>& geometry) {
  ContainerWrite write;
  const std::optional<Geometry> g = geometry ? geometry : geometryOfDisk(image);
  if (!g) {
    write.problem = "the disk holds no sector to lay out";
    return write;
  }
  addHeaderLosses(image, false, write.losses);
  write.bytes = writeRawSectors(image, *g, write.losses);
  return write;
}

}  // namespace d88
