// Sector images without per-sector headers: every sector of the geometry
// in order cylinder, head, sector number 1 ... S. Raw images are this
// alone; FDI and DIM put a header before it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/disk_data.h"
#include "disk/losses.h"

namespace d88 {

// C x H x S sectors of `bytes` bytes. `n88Track0`: the N88-BASIC 2HD
// layout, whose cylinder 0 head 0 holds 26 FM sectors of 128 bytes.
struct Geometry {
  std::int32_t cylinders = 0;
  std::int32_t heads = 0;
  std::int32_t sectors = 0;
  std::int32_t bytes = 0;
  bool n88Track0 = false;

  bool operator==(const Geometry&) const = default;
  // Bytes of the whole layout.
  std::int64_t size() const;
  // "80 x 2 x 8 x 512" (with ", track 0 FM 26 x 128" for N88's).
  std::string text() const;
};

// The most cylinders, heads and sectors a geometry may have; a sector is
// 128 << n bytes for n of 0 ... 7.
inline constexpr std::int32_t kMaxCylinders = 255;
inline constexpr std::int32_t kMaxHeads = 2;
inline constexpr std::int32_t kMaxSectors = 255;

// Whether the numbers make a geometry the converters take.
bool validGeometry(const Geometry& g);

// `text` as C,H,S,BYTES ("80,2,8,512"); nullopt for anything else or a
// geometry validGeometry refuses.
std::optional<Geometry> parseGeometry(std::string_view text);

// The geometries a raw image of `size` bytes may have, as FORMATS lists
// them; empty for a size of none.
std::vector<Geometry> geometriesOfSize(std::int64_t size);

// The geometry the boot sector's BPB (FAT12) gives a raw image of
// `image.size()` bytes, where the BPB is consistent and its sectors fill
// the image exactly; nullopt otherwise.
std::optional<Geometry> geometryOfBootSector(
    std::span<const std::uint8_t> image);

// The geometry a raw image of `image` is read with: the BPB's where it
// is consistent and fills the image, else the size's where there is one,
// else nullopt with `problem` saying why (no such size, two geometries and
// no BPB to decide).
std::optional<Geometry> rawGeometry(std::span<const std::uint8_t> image,
                                    std::string& problem);

// The geometry that holds most of `image`: its usual track (the most
// common record count and size), its cylinders and heads; the N88 2HD
// layout where track 0 is 26 FM sectors of 128 bytes beside 26 x 256 ones.
// nullopt for a disk without records.
std::optional<Geometry> geometryOfDisk(const DiskImage& image);

// The media byte a D88 image of geometry `g` carries: 0x20 for 2HD-class
// disks, 0x10 for 2DD, 0x00 for 2D.
std::uint8_t mediaOfGeometry(const Geometry& g);

// The disk `bytes` holds in geometry `g` (bytes.size() must be g.size()):
// every track present, every record MFM (N88's track 0 FM), numbered
// C = cylinder, H = head, R = 1 ... S, each record's count field S.
DiskImage readRawSectors(std::span<const std::uint8_t> bytes,
                         const Geometry& g);

// `image` laid out in geometry `g`, with what the layout cannot hold added
// to `losses`: a sector not on the disk is written as zeros, data longer
// or shorter than the sector cut or padded with zeros, every other record
// left out, and the marks, the name and the header bytes dropped; a media
// byte other than mediaOfGeometry(g) is lost too.
std::vector<std::uint8_t> writeRawSectors(const DiskImage& image,
                                          const Geometry& g, Losses& losses);

// The losses every container but D88 shares for `image`: the name and
// write protection, reserved record bytes, count fields that differ from
// their track. `holdsProtection`: the container keeps write protection.
void addHeaderLosses(const DiskImage& image, bool holdsProtection,
                     Losses& losses);

// The kinds of loss, as messages name them.
namespace loss {
inline constexpr std::string_view kDeletedMarks = "deleted data marks";
inline constexpr std::string_view kErrorStatuses = "error statuses";
inline constexpr std::string_view kSingleDensity = "single density (FM)";
inline constexpr std::string_view kDuplicateIds = "duplicate sector IDs";
inline constexpr std::string_view kIrregular =
    "sectors outside the geometry's track (count, numbers, sizes or IDs)";
inline constexpr std::string_view kOddLengths =
    "data lengths other than the sector size";
inline constexpr std::string_view kMissing =
    "missing sectors (written as zeros)";
inline constexpr std::string_view kTracksOutside =
    "tracks outside the geometry";
inline constexpr std::string_view kSeveralImages =
    "the other images of the file";
inline constexpr std::string_view kName = "the disk name";
inline constexpr std::string_view kProtection = "write protection";
inline constexpr std::string_view kReserved = "reserved record header bytes";
inline constexpr std::string_view kCounts =
    "sector-count fields that differ from their track";
inline constexpr std::string_view kMedia =
    "a media byte other than the geometry's";
inline constexpr std::string_view kMixedTracks =
    "tracks that mix sector sizes or densities";
}  // namespace loss

}  // namespace d88
