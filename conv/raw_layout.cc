#include "conv/raw_layout.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "image/coding.h"

namespace d88 {
namespace {

// N88-BASIC 2HD: cylinder 0 head 0 is FM, 26 sectors of 128 bytes.
constexpr std::int32_t kN88Track0Sectors = 26;
constexpr std::int32_t kN88Track0Bytes = 128;

// Boot sector fields (FAT12 BPB), little-endian.
constexpr std::size_t kBpbBytesPerSector = 0x0B;
constexpr std::size_t kBpbSectorsPerCluster = 0x0D;
constexpr std::size_t kBpbReserved = 0x0E;
constexpr std::size_t kBpbFats = 0x10;
constexpr std::size_t kBpbRootEntries = 0x11;
constexpr std::size_t kBpbTotalSectors = 0x13;
constexpr std::size_t kBpbMedia = 0x15;
constexpr std::size_t kBpbSectorsPerTrack = 0x18;
constexpr std::size_t kBpbHeads = 0x1A;
constexpr std::size_t kBpbEnd = 0x1C;

constexpr std::uint8_t kMedia2D = 0x00;
constexpr std::uint8_t kMedia2DD = 0x10;
constexpr std::uint8_t kMedia2HD = 0x20;

// The sectors of one track of the layout.
struct TrackShape {
  std::int32_t sectors = 0;
  std::int32_t bytes = 0;
  bool fm = false;
};

TrackShape shapeOf(const Geometry& g, std::int32_t c, std::int32_t h) {
  if (g.n88Track0 && c == 0 && h == 0) {
    return {kN88Track0Sectors, kN88Track0Bytes, true};
  }
  return {g.sectors, g.bytes, false};
}

bool isZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::int64_t Geometry::size() const {
  std::int64_t total = std::int64_t{cylinders} * heads * sectors * bytes;
  if (n88Track0) {
    total += std::int64_t{kN88Track0Sectors} * kN88Track0Bytes -
             std::int64_t{sectors} * bytes;
  }
  return total;
}

std::string Geometry::text() const {
  std::string t = std::to_string(cylinders) + " x " + std::to_string(heads) +
                  " x " + std::to_string(sectors) + " x " +
                  std::to_string(bytes);
  if (n88Track0) t += " (cylinder 0 head 0: FM 26 x 128)";
  return t;
}

bool validGeometry(const Geometry& g) {
  return g.cylinders >= 1 && g.cylinders <= kMaxCylinders && g.heads >= 1 &&
         g.heads <= kMaxHeads && g.sectors >= 1 && g.sectors <= kMaxSectors &&
         sizeCodeOf(g.bytes).has_value();
}

std::optional<Geometry> parseGeometry(std::string_view text) {
  std::int32_t values[4] = {};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    const auto [next, ec] = std::from_chars(at, end, values[i]);
    if (ec != std::errc() || next == at) return std::nullopt;
    at = next;
    if (i < 3) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  const Geometry g{values[0], values[1], values[2], values[3], false};
  if (!validGeometry(g)) return std::nullopt;
  return g;
}

std::vector<Geometry> geometriesOfSize(std::int64_t size) {
  static const Geometry kKnown[] = {
      {77, 2, 8, 1024, false}, {80, 2, 15, 512, false}, {80, 2, 18, 512, false},
      {80, 2, 9, 1024, false}, {80, 2, 9, 512, false},  {80, 2, 8, 512, false},
      {80, 2, 16, 256, false}, {40, 2, 16, 256, false}, {40, 2, 8, 512, false},
      {80, 1, 8, 512, false},  {77, 2, 26, 256, true},
  };
  std::vector<Geometry> found;
  for (const Geometry& g : kKnown) {
    if (g.size() == size) found.push_back(g);
  }
  return found;
}

std::optional<Geometry> geometryOfBootSector(
    std::span<const std::uint8_t> image) {
  if (image.size() < kBpbEnd) return std::nullopt;
  const std::uint8_t* b = image.data();
  const std::int32_t bytes = readLe16(b + kBpbBytesPerSector);
  const std::int32_t perCluster = b[kBpbSectorsPerCluster];
  const std::int32_t reserved = readLe16(b + kBpbReserved);
  const std::int32_t fats = b[kBpbFats];
  const std::int32_t rootEntries = readLe16(b + kBpbRootEntries);
  const std::int32_t total = readLe16(b + kBpbTotalSectors);
  const std::int32_t media = b[kBpbMedia];
  const std::int32_t perTrack = readLe16(b + kBpbSectorsPerTrack);
  const std::int32_t heads = readLe16(b + kBpbHeads);
  const bool powerOfTwo =
      perCluster > 0 && (perCluster & (perCluster - 1)) == 0;
  if (!sizeCodeOf(bytes) || !powerOfTwo || reserved < 1 || fats < 1 ||
      fats > 2 || rootEntries < 1 || media < 0xF0 || perTrack < 1 ||
      perTrack > kMaxSectors || heads < 1 || heads > kMaxHeads || total < 1 ||
      std::int64_t{total} * bytes != static_cast<std::int64_t>(image.size()) ||
      total % (perTrack * heads) != 0) {
    return std::nullopt;
  }
  const Geometry g{total / (perTrack * heads), heads, perTrack, bytes, false};
  if (!validGeometry(g)) return std::nullopt;
  return g;
}

std::optional<Geometry> rawGeometry(std::span<const std::uint8_t> image,
                                    std::string& problem) {
  const auto size = static_cast<std::int64_t>(image.size());
  const std::vector<Geometry> bySize = geometriesOfSize(size);
  if (const std::optional<Geometry> boot = geometryOfBootSector(image)) {
    return boot;
  }
  if (bySize.size() == 1) return bySize.front();
  if (bySize.empty()) {
    problem = std::to_string(size) +
              " bytes is the size of no raw disk image known here: give the "
              "geometry with --geometry C,H,S,BYTES";
    return std::nullopt;
  }
  problem = "a raw image of " + std::to_string(size) + " bytes may be ";
  for (std::size_t i = 0; i < bySize.size(); ++i) {
    if (i > 0) problem += i + 1 == bySize.size() ? " or " : ", ";
    problem += bySize[i].text();
  }
  problem +=
      ", and its boot sector does not say which: give the geometry with "
      "--geometry C,H,S,BYTES";
  return std::nullopt;
}

std::optional<Geometry> geometryOfDisk(const DiskImage& image) {
  // (records, size code) -> tracks of that shape, first index of it.
  std::map<std::pair<std::size_t, std::uint8_t>, std::pair<int, std::size_t>>
      shapes;
  bool twoSided = false;
  for (std::size_t t = 0; t < image.tracks.size(); ++t) {
    const DiskTrack* track = image.findTrack(t);
    if (track == nullptr || track->records.empty()) continue;
    twoSided = twoSided || t % 2 == 1;
    auto& shape = shapes[{track->records.size(), track->records.front().id.n}];
    if (shape.first++ == 0) shape.second = t;
  }
  if (shapes.empty()) return std::nullopt;
  const auto usual = std::max_element(
      shapes.begin(), shapes.end(), [](const auto& a, const auto& b) {
        return a.second.first != b.second.first
                   ? a.second.first < b.second.first
                   : a.second.second > b.second.second;
      });
  Geometry g;
  g.cylinders = static_cast<std::int32_t>((image.usedTracks() - 1) / 2 + 1);
  g.heads = twoSided ? 2 : 1;
  g.sectors = static_cast<std::int32_t>(
      std::min<std::size_t>(usual->first.first, kMaxSectors));
  g.bytes = sectorBytes(usual->first.second);
  const DiskTrack* first = image.findTrack(0);
  g.n88Track0 =
      g.sectors == kN88Track0Sectors && g.bytes == 256 && g.heads == 2 &&
      first != nullptr && first->records.size() == kN88Track0Sectors &&
      std::all_of(
          first->records.begin(), first->records.end(),
          [](const DiskRecord& r) { return r.id.n == 0 && singleDensity(r); });
  if (!validGeometry(g)) return std::nullopt;
  return g;
}

std::uint8_t mediaOfGeometry(const Geometry& g) {
  if (g.n88Track0 || std::int64_t{g.sectors} * g.bytes >= 15 * 512) {
    return kMedia2HD;
  }
  return g.cylinders > 42 ? kMedia2DD : kMedia2D;
}

DiskImage readRawSectors(std::span<const std::uint8_t> bytes,
                         const Geometry& g) {
  DiskImage image;
  image.media = mediaOfGeometry(g);
  std::size_t at = 0;
  for (std::int32_t c = 0; c < g.cylinders; ++c) {
    for (std::int32_t h = 0; h < g.heads; ++h) {
      const TrackShape shape = shapeOf(g, c, h);
      DiskTrack& track = image.trackAt(static_cast<std::size_t>(2 * c + h));
      for (std::int32_t r = 1; r <= shape.sectors; ++r) {
        DiskRecord record;
        record.id = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                     static_cast<std::uint8_t>(r),
                     sizeCodeOf(shape.bytes).value_or(0)};
        record.sectorCount = static_cast<std::uint16_t>(shape.sectors);
        record.density = shape.fm ? kSingleDensity : 0;
        const std::size_t length = static_cast<std::size_t>(shape.bytes);
        const std::size_t held =
            at < bytes.size() ? std::min(length, bytes.size() - at) : 0;
        record.data.assign(
            bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + held));
        record.data.resize(length);
        at += length;
        track.records.push_back(std::move(record));
      }
    }
  }
  return image;
}

std::vector<std::uint8_t> writeRawSectors(const DiskImage& image,
                                          const Geometry& g, Losses& losses) {
  // What reads back is the geometry's media byte.
  if (image.media != mediaOfGeometry(g)) {
    losses.add(loss::kMedia, hexByte(image.media) + " (the geometry's is " +
                                 hexByte(mediaOfGeometry(g)) + ")");
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(g.size()));
  for (std::int32_t c = 0; c < g.cylinders; ++c) {
    for (std::int32_t h = 0; h < g.heads; ++h) {
      const TrackShape shape = shapeOf(g, c, h);
      const auto t = static_cast<std::size_t>(2 * c + h);
      const std::uint8_t n = sizeCodeOf(shape.bytes).value_or(0);
      const DiskTrack* track = image.findTrack(t);
      const std::vector<DiskRecord> none;
      const std::vector<DiskRecord>& records =
          track != nullptr ? track->records : none;
      std::vector<bool> used(records.size(), false);
      for (std::int32_t r = 1; r <= shape.sectors; ++r) {
        const auto found = std::find_if(
            records.begin(), records.end(),
            [&](const DiskRecord& d) { return d.id.r == r && d.id.n == n; });
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(shape.bytes));
        if (found == records.end()) {
          losses.add(loss::kMissing, trackPlace(t) + " R" + std::to_string(r));
          continue;
        }
        used[static_cast<std::size_t>(found - records.begin())] = true;
        const DiskRecord& d = *found;
        // Named only for a loss: most records lose nothing.
        const auto place = [&] { return recordPlace(t, d); };
        std::copy_n(
            d.data.begin(),
            std::min(d.data.size(), static_cast<std::size_t>(shape.bytes)),
            out.begin() + static_cast<std::ptrdiff_t>(at));
        if (d.data.size() != static_cast<std::size_t>(shape.bytes)) {
          losses.add(loss::kOddLengths, place());
        }
        if (d.id.c != c || d.id.h != h) losses.add(loss::kIrregular, place());
        if (deletedMark(d)) losses.add(loss::kDeletedMarks, place());
        if (errorStatus(d)) losses.add(loss::kErrorStatuses, place());
        if (singleDensity(d) != shape.fm) {
          losses.add(shape.fm ? loss::kIrregular : loss::kSingleDensity,
                     place());
        }
      }
      // (R, N) pairs met so far: a record of a pair met before is a
      // duplicate.
      const bool allUsed =
          std::all_of(used.begin(), used.end(), [](bool u) { return u; });
      std::vector<bool> seen(allUsed ? 0 : 1 << 16, false);
      for (std::size_t k = 0; k < records.size() && !allUsed; ++k) {
        const DiskRecord& d = records[k];
        const std::size_t key = std::size_t{d.id.r} << 8 | d.id.n;
        const bool duplicate = seen[key];
        seen[key] = true;
        if (used[k]) continue;
        losses.add(duplicate ? loss::kDuplicateIds : loss::kIrregular,
                   recordPlace(t, d));
      }
    }
  }
  for (std::size_t t = 0; t < image.tracks.size(); ++t) {
    const DiskTrack* track = image.findTrack(t);
    if (track == nullptr || track->records.empty()) continue;
    const auto c = static_cast<std::int32_t>(t / 2);
    const auto h = static_cast<std::int32_t>(t % 2);
    if (c >= g.cylinders || h >= g.heads) {
      losses.add(loss::kTracksOutside, trackPlace(t));
    }
  }
  return out;
}

void addHeaderLosses(const DiskImage& image, bool holdsProtection,
                     Losses& losses) {
  if (!isZero(image.name)) losses.add(loss::kName, "the image header");
  if (image.writeProtection != 0 && !holdsProtection) {
    losses.add(loss::kProtection, "the image header");
  }
  for (std::size_t t = 0; t < image.tracks.size(); ++t) {
    const DiskTrack* track = image.findTrack(t);
    if (track == nullptr) continue;
    for (const DiskRecord& d : track->records) {
      if (!isZero(d.reserved)) losses.add(loss::kReserved, recordPlace(t, d));
      if (d.sectorCount != track->records.size()) {
        losses.add(loss::kCounts, recordPlace(t, d));
      }
    }
  }
}

}  // namespace d88
