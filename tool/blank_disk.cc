/*
 * Builds a formatted, empty D88 image in memory. blankLayoutOf() gives the shape of a usual
 * medium, which the caller may alter before blankDisk() checks it and lays it out. All checks come
 * before the first byte is written, and the size arithmetic and narrowing casts after them rely on
 * the limits they set. The image is the header with its track table, then tracks of equal length
 * without gaps.
 */
#include "tool/blank_disk.h"

#include <algorithm>

#include "image/d88_format.h"

namespace d88 {
namespace {

// The largest size code whose sectors' length fits a record's 16 bits.
constexpr std::uint8_t kLargestBlankSizeCode = 8;
// R is one byte, counted from 1.
constexpr std::int32_t kMostBlankSectors = 255;

// Low byte first: 0x1234 is stored as 34 12. `at + 1` must lie inside `bytes`, and higher bits of
// `value` are dropped.
void putLe16(std::vector<std::uint8_t>& bytes, std::size_t at,
             std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::vector<std::uint8_t>& bytes, std::size_t at,
             std::uint32_t value) {
  putLe16(bytes, at, value & 0xFFFF);
  putLe16(bytes, at + 2, value >> 16);
}

}  // namespace

std::optional<BlankLayout> blankLayoutOf(std::string_view media) {
  // The defaults already describe a 2D disk, so the other media set just what differs. Names must
  // match exactly, capitals included.
  BlankLayout layout;
  if (media == "2D") {
    layout.media = 0x00;
  } else if (media == "2DD") {
    layout.media = 0x10;
    layout.cylinders = 80;
  } else if (media == "2HD") {
    layout.media = 0x20;
    layout.cylinders = 77;
    layout.sectors = 8;
    layout.sizeCode = 3;
  } else {
    return std::nullopt;
  }
  return layout;
}

BlankDisk blankDisk(const BlankLayout& layout) {
  if (layout.name.size() > static_cast<std::size_t>(kNameSize)) {
    return {{},
            "the name is " + std::to_string(layout.name.size()) +
                " bytes; a D88 header holds " + std::to_string(kNameSize)};
  }
  if (std::find(layout.name.begin(), layout.name.end(), 0) !=
      layout.name.end()) {
    return {{}, "the name holds a 0 byte, which ends a D88 disk's name"};
  }
  constexpr std::int32_t kMostCylinders = kTrackSlots / 2;
  if (layout.cylinders < 1 || layout.cylinders > kMostCylinders) {
    return {{},
            "a disk has 1 to " + std::to_string(kMostCylinders) +
                " cylinders in a D88 image, not " +
                std::to_string(layout.cylinders)};
  }
  if (layout.sectors < 1 || layout.sectors > kMostBlankSectors) {
    return {{},
            "a track holds 1 to " + std::to_string(kMostBlankSectors) +
                " sectors numbered from 1, not " +
                std::to_string(layout.sectors)};
  }
  // Code 8 gives 128 << 8 = 32768 bytes, which fits 16 bits; code 9 would give 65536, which does
  // not.
  if (layout.sizeCode > kLargestBlankSizeCode) {
    return {{},
            "size code " + std::to_string(layout.sizeCode) +
                " makes sectors longer than a D88 record holds (0 to " +
                std::to_string(kLargestBlankSizeCode) + ")"};
  }
  const std::int64_t length = std::int64_t{128} << layout.sizeCode;
  const std::int64_t record = kSectorHeaderSize + length;
  const std::int64_t track = record * layout.sectors;
  const std::int32_t tracks = layout.cylinders * 2;
  // The default layout gives records of 16 + 256 = 272 bytes, tracks of 4352 and, with 80 tracks
  // after the 688-byte header, 348848 bytes.
  const std::int64_t size = kHeaderSize + track * tracks;  // < 2^31

  BlankDisk disk;
  std::vector<std::uint8_t>& bytes = disk.bytes;
  // The zeros also serve as the name's padding, the table entries of absent tracks and the record
  // fields not set below.
  bytes.assign(static_cast<std::size_t>(size), 0);
  std::copy(layout.name.begin(), layout.name.end(),
            bytes.begin() + kNameOffset);
  bytes[kWriteProtectOffset] = layout.writeProtected ? kWriteProtected : 0;
  bytes[kMediaOffset] = layout.media;
  putLe32(bytes, kImageSizeOffset, static_cast<std::uint32_t>(size));
  for (std::int32_t t = 0; t < tracks; ++t) {
    const std::int64_t start = kHeaderSize + track * t;
    // Offsets count from the image's start: in the default layout track 0 is at 688 and track 1 at
    // 5040.
    putLe32(bytes, static_cast<std::size_t>(kTrackTableOffset + 4 * t),
            static_cast<std::uint32_t>(start));
    for (std::int32_t s = 0; s < layout.sectors; ++s) {
      const auto at = static_cast<std::size_t>(start + record * s);
      bytes[at + kSectorIdOffset] =
          static_cast<std::uint8_t>(cylinderOfTrack(t));
      bytes[at + kSectorIdOffset + 1] =
          static_cast<std::uint8_t>(headOfTrack(t));
      // At most 255 by the check above, so R does not wrap to 0.
      bytes[at + kSectorIdOffset + 2] = static_cast<std::uint8_t>(s + 1);
      bytes[at + kSectorIdOffset + 3] = layout.sizeCode;
      // The track's sector count is repeated in each of its records.
      putLe16(bytes, at + kSectorCountOffset,
              static_cast<std::uint32_t>(layout.sectors));
      putLe16(bytes, at + kDataLengthOffset,
              static_cast<std::uint32_t>(length));
      std::fill_n(
          bytes.begin() + static_cast<std::ptrdiff_t>(at) + kSectorHeaderSize,
          length, layout.fill);
    }
  }
  return disk;
}

}  // namespace d88
