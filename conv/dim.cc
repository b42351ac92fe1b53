/*
 * Converts between DIM disk images and DiskImage. Reading settles a geometry first, from the media
 * byte or else from the data's size, then works out which disk track each stretch of data belongs
 * to, and only then cuts the stretches into records. Writing goes the other way and takes only
 * geometries whose sectors match the media table. Both refuse by filling in the result's problem
 * text and returning before any image or bytes are set.
 */
#include <algorithm>
#include <cstring>

#include "conv/codecs.h"

namespace d88 {
namespace {

// DIM header, 256 bytes:
//   0x00 media type   0x01-0xA0 one byte per track, non-zero when present
//   0xAB "DIFC HEADER  "   the rest zero.
constexpr std::size_t kDimHeaderSize = 256;
constexpr std::size_t kDimMedia = 0x00;
constexpr std::size_t kDimTracks = 0x01;
constexpr std::size_t kDimTrackSlots = 160;
constexpr std::size_t kDimSignature = 0xAB;
constexpr char kDimText[] = "DIFC HEADER  ";
// The closing NUL is left off, so 13 bytes are compared and written.
constexpr std::size_t kDimTextSize = sizeof kDimText - 1;

// Ties a media byte to a track layout. Sectors and bytes are what both directions match on; the
// cylinder count here limits neither of them.
struct DimMedia {
  std::uint8_t type;
  Geometry geometry;
};
// The X68000's geometries by media type (0x03, 2HDE, is left out: its
// layout was not found described).
constexpr DimMedia kDimMediaTypes[] = {
    {0x00, {77, 2, 8, 1024, false}},
    {0x01, {80, 2, 9, 1024, false}},
    {0x02, {80, 2, 15, 512, false}},
    {0x09, {80, 2, 18, 512, false}},
};

// Widened to 64 bits before the multiplication, so the product cannot overflow.
std::int64_t trackBytes(const Geometry& g) {
  return std::int64_t{g.sectors} * g.bytes;
}

}  // namespace

bool looksLikeDim(std::span<const std::uint8_t> bytes) {
  // The size is tested first: the comparison ends at 0xB8, well inside a full header.
  return bytes.size() >= kDimHeaderSize &&
         std::memcmp(bytes.data() + kDimSignature, kDimText, kDimTextSize) == 0;
}

ContainerRead readDim(std::span<const std::uint8_t> bytes) {
  ContainerRead read;
  if (!looksLikeDim(bytes)) {
    read.problem = "it has no DIM header (\"DIFC HEADER\" at 0xAB)";
    return read;
  }
  const std::uint8_t type = bytes[kDimMedia];
  // Cannot wrap below zero, since looksLikeDim has already required a whole header.
  const std::size_t data = bytes.size() - kDimHeaderSize;
  std::vector<std::size_t> flagged;
  for (std::size_t t = 0; t < kDimTrackSlots; ++t) {
    if (bytes[kDimTracks + t] != 0) flagged.push_back(t);
  }
  // The media byte's geometry, held against the size: one writer gave 2HS
  // disks the 2HC byte.
  const DimMedia* chosen = nullptr;
  std::string note;
  for (const DimMedia& m : kDimMediaTypes) {
    // The media byte counts only if the data are a whole number of its tracks: 0x00 with 1261568
    // bytes fits, as 154 x 8192.
    if (m.type == type &&
        data % static_cast<std::size_t>(trackBytes(m.geometry)) == 0) {
      chosen = &m;
    }
  }
  if (chosen == nullptr) {
    // Falls back to the size: the first entry whose track count equals the flags, or is all 160,
    // wins. With media byte 0x02, 154 flags and 1419264 bytes, 7680 does not divide the data, but
    // 9216 gives 154, so 0x01 is taken. Entries 0x01 and 0x09 both have 9216-byte tracks, so table
    // order decides between them.
    for (const DimMedia& m : kDimMediaTypes) {
      const auto tb = static_cast<std::size_t>(trackBytes(m.geometry));
      if (data % tb == 0 &&
          (data / tb == flagged.size() || data / tb == kDimTrackSlots)) {
        chosen = &m;
        note = " (the media byte " + hexByte(type) +
               " does not fit the size; read as " + hexByte(m.type) + ")";
        break;
      }
    }
  }
  if (chosen == nullptr) {
    read.problem = "its DIM media type " + hexByte(type) + " and its size of " +
                   std::to_string(bytes.size()) +
                   " bytes name no geometry known here";
    return read;
  }
  const Geometry& g = chosen->geometry;
  const auto tb = static_cast<std::size_t>(trackBytes(g));
  const std::size_t inData = data / tb;
  // Either every track up to the last is in the data, or only the flagged
  // ones are.
  std::vector<std::size_t> order;
  // With tracks 0, 1 and 4 flagged, three tracks of data mean that the third stretch is track 4.
  // Five tracks of data mean that stretches 0 to 4 are tracks 0 to 4, and 2 and 3 are skipped
  // below. In both cases order has inData entries, which keeps the copying within the file.
  if (inData == flagged.size()) {
    order = flagged;
  } else if (inData <= kDimTrackSlots &&
             std::all_of(flagged.begin(), flagged.end(),
                         [&](std::size_t t) { return t < inData; })) {
    for (std::size_t t = 0; t < inData; ++t) order.push_back(t);
  } else {
    read.problem = "its DIM track flags (" + std::to_string(flagged.size()) +
                   " tracks) do not match its data (" + std::to_string(inData) +
                   " tracks)";
    return read;
  }
  DiskImage image;
  image.media = mediaOfGeometry(g);
  const std::uint8_t n = sizeCodeOf(g.bytes).value_or(0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t t = order[k];
    if (bytes[kDimTracks + t] == 0) continue;  // in the data, not present
    DiskTrack& track = image.trackAt(t);
    // The position follows k, the place in the data, while the record's cylinder and head follow
    // t, the track on the disk.
    const std::size_t at = kDimHeaderSize + k * tb;
    for (std::int32_t r = 1; r <= g.sectors; ++r) {
      DiskRecord record;
      record.id = {static_cast<std::uint8_t>(t / 2),
                   static_cast<std::uint8_t>(t % 2),
                   static_cast<std::uint8_t>(r), n};
      record.sectorCount = static_cast<std::uint16_t>(g.sectors);
      // Sector numbers start at 1, offsets at 0: with 8 x 1024, k = 1 and r = 3 give 256 + 8192 +
      // 2048 = 10496.
      const std::size_t from = at + static_cast<std::size_t>((r - 1) * g.bytes);
      record.data.assign(
          bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(
                              from + static_cast<std::size_t>(g.bytes)));
      track.records.push_back(std::move(record));
    }
  }
  read.recognised = "DIM, media type " + hexByte(type) + ", " + g.text() +
                    ", " + std::to_string(flagged.size()) + " tracks" + note;
  read.image = std::move(image);
  return read;
}

ContainerWrite writeDim(const DiskImage& image,
                        const std::optional<Geometry>& geometry) {
  ContainerWrite write;
  std::optional<Geometry> g = geometry ? geometry : geometryOfDisk(image);
  const DimMedia* media = nullptr;
  for (const DimMedia& m : kDimMediaTypes) {
    // Cylinders are only capped, at 80, because two heads then fill the 160 flag slots exactly. An
    // empty g matches nothing, so g holds a value past the check below.
    if (g && m.geometry.sectors == g->sectors && m.geometry.bytes == g->bytes &&
        g->heads == 2 && g->cylinders <= 80) {
      media = &m;
    }
  }
  if (media == nullptr) {
    write.problem =
        "DIM holds 8 x 1024, 9 x 1024, 15 x 512 and 18 x 512 tracks on two "
        "heads, not " +
        (g ? g->text() : std::string("a disk without sectors"));
    return write;
  }
  // The match above does not look at this flag, so it is cleared before the sectors are laid out.
  g->n88Track0 = false;
  addHeaderLosses(image, false, write.losses);
  const std::vector<std::uint8_t> data =
      writeRawSectors(image, *g, write.losses);
  write.bytes.assign(kDimHeaderSize, 0);
  write.bytes[kDimMedia] = media->type;
  const auto tracks = static_cast<std::size_t>(g->cylinders * g->heads);
  // Each track of the geometry is flagged, whether or not the image holds it; 77 cylinders give
  // 154 flags.
  for (std::size_t t = 0; t < tracks && t < kDimTrackSlots; ++t) {
    write.bytes[kDimTracks + t] = 1;
  }
  std::copy_n(kDimText, kDimTextSize, write.bytes.begin() + kDimSignature);
  write.bytes.insert(write.bytes.end(), data.begin(), data.end());
  return write;
}

}  // namespace d88
