// What the FAT12 reader and writer share: the format's offsets and marks,
// and the numbers a disk is laid out by, from its boot sector's BPB or, on
// a disk whose boot sector holds none, from its geometry.
//
// Boot sector (the first logical sector), little-endian fields:
//   0x0B  2  bytes per sector      0x0D  1  sectors per cluster
//   0x0E  2  reserved sectors      0x10  1  FAT copies
//   0x11  2  root folder entries   0x13  2  total sectors (0: see 0x20)
//   0x15  1  media descriptor      0x16  2  sectors per FAT
//   0x18  2  sectors per track     0x1A  2  heads
//   0x1C  4  hidden sectors        0x20  4  total sectors, where 0x13 is 0
// Folder entry, 32 bytes:
//   0x00  8  name (0x00 end, 0xE5 deleted, 0x05 a real 0xE5)
//   0x08  3  extension              0x0B  1  attributes
//   0x16  2  time                   0x18  2  date
//   0x1A  2  first cluster          0x1C  4  size in bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fs/sector_device.h"

namespace d88::fs::fat12 {

constexpr int kBytesPerSectorOffset = 0x0B;
constexpr int kClusterSectorsOffset = 0x0D;
constexpr int kReservedOffset = 0x0E;
constexpr int kFatCountOffset = 0x10;
constexpr int kRootEntriesOffset = 0x11;
constexpr int kTotalSectorsOffset = 0x13;
constexpr int kMediaOffset = 0x15;
constexpr int kFatSectorsOffset = 0x16;
constexpr int kTrackSectorsOffset = 0x18;
constexpr int kHeadsOffset = 0x1A;
constexpr int kHiddenOffset = 0x1C;
constexpr int kLargeTotalOffset = 0x20;
constexpr int kBpbEnd = 0x24;

constexpr int kEntrySize = 32;
constexpr int kNameSize = 8;
constexpr int kExtensionSize = 3;
constexpr int kAttributeOffset = 0x0B;
constexpr int kTimeOffset = 0x16;
constexpr int kDateOffset = 0x18;
constexpr int kFirstClusterOffset = 0x1A;
constexpr int kSizeOffset = 0x1C;

constexpr std::uint8_t kEndOfFolder = 0x00;
constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kStandsForE5 = 0x05;

constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kFolder = 0x10;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint8_t kLongNamePart = 0x0F;  // read-only|hidden|system|label

constexpr std::int32_t kFirstCluster = 2;
constexpr std::uint16_t kFree = 0x000;
constexpr std::uint16_t kBad = 0xFF7;
constexpr std::uint16_t kEndOfChainFrom = 0xFF8;
// FAT12 holds at most this many clusters (more make it FAT16).
constexpr std::int32_t kMaxClusters = 4084;
// Folders nest at most this many levels below the root: the reader lists
// a deeper one without entering it, and the writer makes none.
constexpr int kMaxFolderDepth = 32;

// The numbers the rest of a disk is laid out by.
struct Layout {
  std::int32_t sectorBytes = 0;
  std::int32_t sizeCode = 0;
  std::int32_t clusterSectors = 0;
  std::int32_t reserved = 0;
  std::int32_t fatCount = 0;
  std::int32_t rootEntries = 0;
  std::int32_t totalSectors = 0;
  std::uint8_t media = 0;
  std::int32_t fatSectors = 0;
  std::int32_t trackSectors = 0;
  std::int32_t heads = 0;
  // Derived.
  std::int32_t rootStart = 0;
  std::int32_t rootSectors = 0;
  std::int32_t dataStart = 0;
  std::int32_t clusterCount = 0;
  std::int32_t maxCluster() const { return clusterCount + 1; }
  std::int64_t clusterBytes() const {
    return std::int64_t{clusterSectors} * sectorBytes;
  }
};

// The disks FAT12 was written on, with the values their formatters wrote:
// what a disk whose boot sector holds no BPB is read by, and what a blank
// one is formatted with.
struct KnownGeometry {
  const char* name;
  std::int32_t cylinders, heads, trackSectors, sectorBytes;
  std::uint8_t media;
  std::int32_t clusterSectors, reserved, fatCount, fatSectors, rootEntries;
};
inline constexpr KnownGeometry kGeometries[] = {
    {"2HD 1232 KiB", 77, 2, 8, 1024, 0xFE, 1, 1, 2, 2, 192},
    {"2HC 1.2 MB", 80, 2, 15, 512, 0xF9, 1, 1, 2, 7, 224},
    {"2DD 640 KB", 80, 2, 8, 512, 0xFB, 2, 1, 2, 2, 112},
    {"2DD 720 KB", 80, 2, 9, 512, 0xF9, 2, 1, 2, 3, 112},
    {"1.44 MB", 80, 2, 18, 512, 0xF0, 1, 1, 2, 9, 224},
};

// The layout of a known geometry's values, derived.
Layout layoutOf(const KnownGeometry& geometry);

// Fills in the derived numbers; the reason the values cannot be a FAT12
// disk's, if they cannot.
std::optional<std::string> derive(Layout& layout);

// How a disk was found to be laid out. `found` false: not FAT12, `reason`
// saying why. `bootStatus` is the boot sector's controller status.
struct FoundLayout {
  bool found = false;
  Layout layout;
  std::string recognisedBy;
  std::string reason;
  std::uint8_t bootStatus = 0;
};
FoundLayout findLayout(SectorDevice& device);

// Where logical sector `lsn` is: track index and ID.
struct Logical {
  std::int32_t track = 0;
  SectorKey key;
};
Logical place(const Layout& layout, std::int32_t lsn);

}  // namespace d88::fs::fat12
