/*
 * Converts between FDI files and DiskImage. One parser, fdiHeader, checks the header against the
 * whole file and serves both recognition and reading, so a file that is recognised also has a
 * header the reader accepts. The sectors themselves are handled by the raw sector functions, with
 * the geometry taken from the header. Writing puts a fixed 4096-byte header before the same kind
 * of raw data.
 */
#include <algorithm>

#include "conv/codecs.h"
#include "image/coding.h"

namespace d88 {
namespace {

// FDI header, little-endian 32-bit fields:
//   0x00 zero   0x04 drive type   0x08 header size   0x0C data size
//   0x10 bytes per sector   0x14 sectors per track   0x18 heads
//   0x1C cylinders; zeros to the header's end, where the data start.
constexpr std::size_t kFdiDriveType = 0x04;
constexpr std::size_t kFdiHeaderSize = 0x08;
constexpr std::size_t kFdiDataSize = 0x0C;
constexpr std::size_t kFdiSectorBytes = 0x10;
constexpr std::size_t kFdiSectors = 0x14;
constexpr std::size_t kFdiHeads = 0x18;
constexpr std::size_t kFdiCylinders = 0x1C;
// The end of the last field, and so the least header length accepted.
constexpr std::size_t kFdiFields = 0x20;
// Used for writing only; reading takes the length from the header itself.
constexpr std::uint32_t kFdiUsualHeader = 4096;

constexpr std::uint32_t kDrive2HD = 0x90;  // 1.2 MB-class 2HD
constexpr std::uint32_t kDrive144 = 0x30;  // 1.44 MB
constexpr std::uint32_t kDrive2DD = 0x10;  // 640 / 720 KB

// Does no bounds check: the caller must know that four bytes exist at the offset. The unsigned
// result keeps a field with its top bit set large, so that it fails the range checks instead of
// turning negative.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(readLe32(b.data() + at));
}

// Filled by fdiHeader and handed out only once its checks have passed; header is then also the
// offset of the data.
struct FdiHeader {
  std::uint32_t drive = 0, header = 0, data = 0;
  Geometry geometry;
};

// Returns nothing and sets problem at the first check that fails. The span must be the whole file,
// because its length is compared with the sizes in the header.
std::optional<FdiHeader> fdiHeader(std::span<const std::uint8_t> bytes,
                                   std::string& problem) {
  // This length covers each field read below, the last of which ends at 0x20.
  if (bytes.size() < kFdiFields || le32(bytes, 0) != 0) {
    problem = "it does not start as an FDI header";
    return std::nullopt;
  }
  FdiHeader h;
  h.drive = le32(bytes, kFdiDriveType);
  h.header = le32(bytes, kFdiHeaderSize);
  h.data = le32(bytes, kFdiDataSize);
  // Listed in Geometry's order, which is the reverse of the order in the file. The limit of 0xFFFF
  // keeps the casts to signed numbers from going negative; a zero passes it and is left to
  // validGeometry.
  const std::uint32_t fields[4] = {
      le32(bytes, kFdiCylinders), le32(bytes, kFdiHeads),
      le32(bytes, kFdiSectors), le32(bytes, kFdiSectorBytes)};
  if (std::any_of(std::begin(fields), std::end(fields),
                  [](std::uint32_t v) { return v > 0xFFFF; })) {
    problem = "its FDI header gives no geometry";
    return std::nullopt;
  }
  h.geometry = {static_cast<std::int32_t>(fields[0]),
                static_cast<std::int32_t>(fields[1]),
                static_cast<std::int32_t>(fields[2]),
                static_cast<std::int32_t>(fields[3]), false};
  if (!validGeometry(h.geometry)) {
    problem = "its FDI header gives no geometry";
    return std::nullopt;
  }
  // Three sizes must agree: 77 x 2 x 8 x 1024 is 1261568 bytes of data, and with a 4096-byte
  // header the file must be 1265664. The sum is made in 64 bits, so large fields cannot wrap round
  // to a match.
  if (h.header < kFdiFields ||
      std::uint64_t{h.header} + h.data != bytes.size() ||
      h.geometry.size() != h.data) {
    problem = "its FDI header's sizes (header " + std::to_string(h.header) +
              ", data " + std::to_string(h.data) + ", " + h.geometry.text() +
              ") do not match the file's " + std::to_string(bytes.size()) +
              " bytes";
    return std::nullopt;
  }
  return h;
}

}  // namespace

bool looksLikeFdi(std::span<const std::uint8_t> bytes) {
  std::string problem;
  return fdiHeader(bytes, problem).has_value();
}

ContainerRead readFdi(std::span<const std::uint8_t> bytes) {
  ContainerRead read;
  const std::optional<FdiHeader> h = fdiHeader(bytes, read.problem);
  if (!h) return read;
  // The header length was checked against the file's size, so the subspan stays in range.
  read.image = readRawSectors(bytes.subspan(h->header), h->geometry);
  // The drive type is only reported; it has no say in the geometry.
  read.recognised =
      "FDI, " + h->geometry.text() + ", drive type " +
      (h->drive > 0xFF ? std::to_string(h->drive) : hexByte(h->drive));
  return read;
}

ContainerWrite writeFdi(const DiskImage& image,
                        const std::optional<Geometry>& geometry) {
  ContainerWrite write;
  std::optional<Geometry> g = geometry ? geometry : geometryOfDisk(image);
  if (!g) {
    write.problem = "the disk holds no sector to lay out";
    return write;
  }
  // One sector size for the whole disk: N88's FM track 0 is lost.
  g->n88Track0 = false;
  addHeaderLosses(image, false, write.losses);
  const std::vector<std::uint8_t> data =
      writeRawSectors(image, *g, write.losses);
  const std::int64_t perTrack = std::int64_t{g->sectors} * g->bytes;
  // Chosen by bytes per track: 18 x 512 gives 0x30, 8 x 1024 (8192, at least 7680) gives 0x90, and
  // 9 x 512 (4608) gives 0x10.
  const std::uint32_t drive = perTrack == 18 * 512   ? kDrive144
                              : perTrack >= 15 * 512 ? kDrive2HD
                                                     : kDrive2DD;
  // The zeroed header must exist before the fields are put in place, and the data are appended
  // last so that they start at the offset written in the header.
  write.bytes.assign(kFdiUsualHeader, 0);
  putLe(write.bytes, kFdiDriveType, drive, 4);
  putLe(write.bytes, kFdiHeaderSize, kFdiUsualHeader, 4);
  putLe(write.bytes, kFdiDataSize, data.size(), 4);
  putLe(write.bytes, kFdiSectorBytes, static_cast<std::uint32_t>(g->bytes), 4);
  putLe(write.bytes, kFdiSectors, static_cast<std::uint32_t>(g->sectors), 4);
  putLe(write.bytes, kFdiHeads, static_cast<std::uint32_t>(g->heads), 4);
  putLe(write.bytes, kFdiCylinders, static_cast<std::uint32_t>(g->cylinders),
        4);
  write.bytes.insert(write.bytes.end(), data.begin(), data.end());
  return write;
}

}  // namespace d88
