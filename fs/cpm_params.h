// The X1 turbo's CP/M 2D disk as its reader and writer share it: 40
// cylinders x 2 heads x 16 sectors of 256 bytes, 4 system tracks, then 2 KiB
// blocks of 128-byte records found by sector number (R 1 ... 16 of each
// track in turn, whatever order the records lie in around the track), a
// directory of 64 entries in block 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/file_system.h"

namespace d88::fs::cpm {

constexpr std::int32_t kSectorBytes = 256;
constexpr std::int32_t kSizeCode = 1;
constexpr std::int32_t kCylinders = 40;
constexpr std::int32_t kSectorsPerTrack = 16;
constexpr std::int32_t kTracks = 80;  // 40 cylinders x 2 heads
constexpr std::int32_t kSystemTracks = 4;
constexpr std::int32_t kBlockBytes = 2048;
constexpr std::int32_t kBlockSectors = kBlockBytes / kSectorBytes;
constexpr std::int32_t kRecordBytes = 128;
constexpr std::int32_t kBlockRecords = kBlockBytes / kRecordBytes;
constexpr std::int32_t kBlocks =
    (kTracks - kSystemTracks) * kSectorsPerTrack / kBlockSectors;  // 152
constexpr std::int32_t kDirectoryBlocks = 1;
constexpr std::int32_t kDirectoryEntries = 64;
constexpr std::uint8_t kMedia2D = 0x00;

// Directory entry, 32 bytes: user 0, name 1-8, extension 9-11 (bit 7 of
// each: attributes), extent low 12, S1 13, extent high 14, record count
// 15, block numbers 16-31 (one byte each: the disk has fewer than 256).
constexpr std::size_t kEntryBytes = 32;
constexpr std::size_t kNameAt = 1;
constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kExtensionAt = 9;
constexpr std::size_t kExtensionBytes = 3;
constexpr std::size_t kExtentLowAt = 12;
constexpr std::size_t kS1At = 13;
constexpr std::size_t kExtentHighAt = 14;
constexpr std::size_t kRecordCountAt = 15;
constexpr std::size_t kBlocksAt = 16;
constexpr std::size_t kBlockSlots = 16;
constexpr std::uint8_t kFreeUser = 0xE5;
constexpr std::uint8_t kLastUser = 15;
constexpr std::uint8_t kMaxExtentLow = 31;
constexpr std::uint8_t kMaxExtentHigh = 63;
constexpr std::uint8_t kMaxRecords = 128;
// Logical extents of 16 KiB (128 records); an entry's 16 blocks of 2 KiB
// hold two of them.
constexpr std::int32_t kExtentRecords = 128;
constexpr std::int32_t kExtentsPerEntry = static_cast<std::int32_t>(
    kBlockSlots * kBlockBytes / (kExtentRecords * kRecordBytes));
constexpr std::int32_t kEntryRecords = kExtentsPerEntry * kExtentRecords;
// Bit 7 of a name byte: f1'-f4' on the name, read-only, system and archive
// on the extension's three.
constexpr std::uint8_t kAttributeBit = 0x80;
// What CP/M leaves in a free directory entry and in the rest of a last
// record (the end mark of a text file).
constexpr std::uint8_t kFill = 0xE5;
constexpr std::uint8_t kRecordPad = 0x1A;

static_assert(kBlocks == 152 && kBlocks < 256);
static_assert(kDirectoryEntries * kEntryBytes ==
              kDirectoryBlocks * kBlockBytes);
static_assert(kExtentsPerEntry == 2);

// Sector `index` of the data area (block b's are 8b ... 8b + 7): track 4
// on, R 1 ... 16 of each track in turn.
inline FileSector dataSector(std::int32_t index) {
  const std::int32_t track = kSystemTracks + index / kSectorsPerTrack;
  return {track,
          {track / 2, track % 2, index % kSectorsPerTrack + 1, kSizeCode}};
}

}  // namespace d88::fs::cpm
