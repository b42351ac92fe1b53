/*
 * Builds D88 disk images in memory and the sector contents that tests expect to read back from
 * them. An ImageBuilder gathers tracks and header overrides in its setters, and build() lays them
 * out as bytes without changing the builder. The regular tracks and the expected outputs both draw
 * on labelledData, so they agree by construction. The remaining functions cut raw bytes into
 * tracks and move byte vectors to and from disk.
 */
#include "testing/d88_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "image/d88_format.h"

namespace d88::testing {
namespace {

// Overwrites two bytes in place and never grows `out`, so the caller must have made room first.
// Bits above the low 16 are dropped, which putLe32 relies on for its lower half.
void putLe16(std::vector<std::uint8_t>& out, std::size_t at,
             std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::vector<std::uint8_t>& out, std::size_t at,
             std::uint32_t value) {
  putLe16(out, at, value);
  putLe16(out, at + 2, value >> 16);
}

}  // namespace

Sector sector(int c, int h, int r, int n, std::vector<std::uint8_t> data) {
  Sector s;
  s.c = static_cast<std::uint8_t>(c);
  s.h = static_cast<std::uint8_t>(h);
  s.r = static_cast<std::uint8_t>(r);
  s.n = static_cast<std::uint8_t>(n);
  s.data = std::move(data);
  return s;
}

// Repeats the label, newline included, until `size` bytes are filled, cutting the last copy where
// needed. Track 77, sector 1 gives "T077 C38 H1 R01" and a newline, 16 bytes, so 256 bytes hold 16
// copies.
std::vector<std::uint8_t> labelledData(int track, int c, int h, int r,
                                       std::size_t size) {
  char label[32];
  std::snprintf(label, sizeof label, "T%03d C%02d H%d R%02d\n", track, c, h, r);
  const std::string_view text(label);
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<std::uint8_t>(text[i % text.size()]);
  }
  return data;
}

// Both ends are inclusive, and `first` above `last` gives no bytes. The split into cylinder and
// head must match regularTrack's, or the labels differ.
std::vector<std::uint8_t> labelledRun(int track, int first, int last) {
  std::vector<std::uint8_t> out;
  for (int r = first; r <= last; ++r) {
    append(out, labelledData(track, track / 2, track % 2, r));
  }
  return out;
}

std::map<std::string, std::vector<std::uint8_t>> regularDiskOutputs() {
  std::map<std::string, std::vector<std::uint8_t>> out = {
      {"PROG", concat({labelledRun(1, 2, 16), labelledRun(2, 1, 16),
                       labelledRun(3, 1, 16)})},
      {"DRIVER", concat({labelledRun(77, 7, 16), labelledRun(78, 1, 4)})},
      {"MUS00", labelledRun(76, 16, 16)},
      {"MUS07", concat({labelledRun(75, 12, 16), labelledRun(76, 1, 15)})},
  };
  // Sectors 1 to 6 of track 77 hold one output each; DRIVER starts right after them, at sector 7.
  for (int k = 1; k <= 6; ++k) {
    out["MUS0" + std::to_string(k)] = labelledRun(77, k, k);
  }
  return out;
}

std::vector<Sector> regularTrack(int track, int first, int last) {
  std::vector<Sector> sectors;
  const int c = track / 2;
  const int h = track % 2;
  for (int r = first; r <= last; ++r) {
    sectors.push_back(sector(c, h, r, 1, labelledData(track, c, h, r)));
  }
  return sectors;
}

ImageBuilder& ImageBuilder::name(std::string_view name) {
  name_.assign(name.begin(), name.end());
  return *this;
}

ImageBuilder& ImageBuilder::media(std::uint8_t media) {
  media_ = media;
  return *this;
}

ImageBuilder& ImageBuilder::writeProtection(std::uint8_t value) {
  writeProtection_ = value;
  return *this;
}

ImageBuilder& ImageBuilder::imageSize(std::uint32_t size) {
  imageSize_ = size;
  return *this;
}

// Call order decides where the records lie. If a track is added twice, both sets of records are
// written and the table entry points at the later one.
ImageBuilder& ImageBuilder::track(int track, std::vector<Sector> sectors) {
  tracks_.emplace_back(track, std::move(sectors));
  return *this;
}

ImageBuilder& ImageBuilder::trackOffset(int track, std::uint32_t offset) {
  trackOffsets_.emplace_back(track, offset);
  return *this;
}

// Tracks that were never added keep a table entry of zero.
std::vector<std::uint8_t> ImageBuilder::build() const {
  std::vector<std::uint8_t> out(kHeaderSize, 0);
  for (std::size_t i = 0; i < name_.size() && i < kNameSize; ++i) {
    out[kNameOffset + i] = name_[i];
  }
  out[kMediaOffset] = media_;
  out[kWriteProtectOffset] = writeProtection_;
  for (const auto& [track, sectors] : tracks_) {
    // The size before the records are appended is the position of the track's first header.
    putLe32(out, kTrackTableOffset + 4 * static_cast<std::size_t>(track),
            static_cast<std::uint32_t>(out.size()));
    for (const Sector& s : sectors) {
      const std::size_t at = out.size();
      out.resize(at + kSectorHeaderSize, 0);
      out[at + kSectorIdOffset] = s.c;
      out[at + kSectorIdOffset + 1] = s.h;
      out[at + kSectorIdOffset + 2] = s.r;
      out[at + kSectorIdOffset + 3] = s.n;
      out[at + kDensityOffset] = s.density;
      out[at + kDeletedOffset] = s.deleted;
      out[at + kStatusOffset] = s.status;
      // Each record repeats the track's sector count; an override changes this field alone, not
      // how many records follow.
      putLe16(out, at + kSectorCountOffset,
              s.count.value_or(static_cast<std::uint16_t>(sectors.size())));
      // An override can make the stated length disagree with the data, which is still written
      // whole.
      putLe16(out, at + kDataLengthOffset,
              s.dataLength.value_or(static_cast<std::uint16_t>(s.data.size())));
      append(out, s.data);
    }
  }
  // Applied after the tracks so that an override wins over the real offset; the records stay where
  // they are.
  for (const auto& [track, offset] : trackOffsets_) {
    putLe32(out, kTrackTableOffset + 4 * static_cast<std::size_t>(track),
            offset);
  }
  // The real size is known only once all records are in place.
  putLe32(out, kImageSizeOffset,
          imageSize_.value_or(static_cast<std::uint32_t>(out.size())));
  return out;
}

ImageBuilder ImageBuilder::regularDisk(int cylinders) {
  ImageBuilder image;
  for (int t = 0; t < 2 * cylinders; ++t) image.track(t, regularTrack(t));
  return image;
}

// Holds just the tracks that regularDiskOutputs draws on, so the same outputs apply to this
// smaller image.
ImageBuilder ImageBuilder::planTracks() {
  ImageBuilder image;
  for (int t : {1, 2, 3, 75, 76, 77, 78}) image.track(t, regularTrack(t));
  return image;
}

void append(std::vector<std::uint8_t>& out,
            const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> concat(
    std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) append(out, part);
  return out;
}

bool saveFile(const std::filesystem::path& path,
              std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the result.
  file.close();
  return static_cast<bool>(file);
}

void writeFile(const std::filesystem::path& path,
               const std::vector<std::uint8_t>& bytes) {
  if (!saveFile(path, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::abort();
  }
}

std::optional<std::vector<std::uint8_t>> readFile(
    const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives nullopt, while an empty one gives an empty vector.
  if (!file) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>());
}

// Raw bytes run head by head within a cylinder. `heads` and `trackSectors` must be at least 1.
// With one head, tracks land on even numbers only.
ImageBuilder& addRawTracks(ImageBuilder& builder,
                           std::span<const std::uint8_t> raw, int heads,
                           int trackSectors, int sizeCode) {
  const std::size_t bytes = std::size_t{128} << sizeCode;
  const std::size_t trackBytes = bytes * static_cast<std::size_t>(trackSectors);
  for (std::size_t t = 0; t * trackBytes < raw.size(); ++t) {
    const int c = static_cast<int>(t) / heads, h = static_cast<int>(t) % heads;
    std::vector<Sector> sectors;
    for (int r = 1; r <= trackSectors; ++r) {
      const std::size_t from =
          t * trackBytes + static_cast<std::size_t>(r - 1) * bytes;
      if (from >= raw.size()) break;
      // The last sector may be short: 5,000 bytes in tracks of 16 sectors of 256 leave track 1
      // with three full sectors and one of 136 bytes.
      const std::size_t to = std::min(from + bytes, raw.size());
      sectors.push_back(
          sector(c, h, r, sizeCode,
                 {raw.begin() + static_cast<std::ptrdiff_t>(from),
                  raw.begin() + static_cast<std::ptrdiff_t>(to)}));
    }
    builder.track(2 * c + h, std::move(sectors));
  }
  return builder;
}

}  // namespace d88::testing
