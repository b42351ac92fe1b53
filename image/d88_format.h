// Layout of a D88 file as the reader interprets it.
//
// A file is a run of disk images stored back to back; image i + 1 starts
// where image i's size field says image i ends.
//
// Image header (kHeaderSize bytes, little-endian fields):
//   0x00  16 bytes   disk name, zero-padded
//   0x10  10 bytes   not interpreted
//   0x1A   1 byte    write protection: 0x00 none, 0x10 protected
//   0x1B   1 byte    media byte
//   0x1C   4 bytes   image size, header included
//   0x20 164 x 4     track table: offset of each track's first sector record,
//                    from the start of the image; 0 = track absent
//
// A track is a run of sector records with no gap and no terminator.
// Sector record: a kSectorHeaderSize-byte header, then the sector's data.
//   0   C, H, R, N   the sector's ID bytes
//   4   2 bytes      sector count of the track
//   6   1 byte       density: 0x00 double (MFM), 0x40 single (FM)
//   7   1 byte       deleted-data mark: 0x00 normal, 0x10 deleted
//   8   1 byte       the controller's status when the disk was read
//   9   5 bytes      not interpreted
//   14  2 bytes      data length: bytes of data after this header
// Bytes 6-8 and 0x1A are reported (d88info, warnings) and change no read.
#pragma once

#include <cstdint>

namespace d88 {

inline constexpr int kMaxImages = 64;
inline constexpr int kTrackSlots = 164;

inline constexpr int kNameOffset = 0x00;
inline constexpr int kNameSize = 16;
inline constexpr int kWriteProtectOffset = 0x1A;
inline constexpr int kMediaOffset = 0x1B;
inline constexpr int kImageSizeOffset = 0x1C;
inline constexpr int kTrackTableOffset = 0x20;
inline constexpr int kHeaderSize = kTrackTableOffset + kTrackSlots * 4;
static_assert(kHeaderSize == 0x2B0, "the track table ends the header");

// The largest size code whose sector size, 128 << n, fits a signed 32-bit
// byte count.
inline constexpr std::int32_t kMaxSizeCode = 23;

inline constexpr int kSectorHeaderSize = 16;
inline constexpr int kSectorIdOffset = 0;
inline constexpr int kSectorCountOffset = 4;
inline constexpr int kDensityOffset = 6;
inline constexpr int kDeletedOffset = 7;
inline constexpr int kStatusOffset = 8;
inline constexpr int kDataLengthOffset = 14;

// Every record of a track carries the track's sector count in 16 bits, so no
// track can be longer than this many records.
inline constexpr int kMaxTrackRecords = 0xFFFF;

// The four ID bytes of a sector record, in the order they are stored.
// The cylinder and head that track index `track` (0 or more) stands for
// on a disk of two heads, as d88cut's plan and the reports take it: track
// t is cylinder t / 2, head t % 2.
constexpr std::int32_t cylinderOfTrack(std::int32_t track) { return track / 2; }
constexpr std::int32_t headOfTrack(std::int32_t track) { return track % 2; }

struct SectorId {
  std::uint8_t c = 0;  // cylinder
  std::uint8_t h = 0;  // head
  std::uint8_t r = 0;  // sector number
  std::uint8_t n = 0;  // size code: the sector holds 128 << n bytes
};
inline constexpr int kSectorIdSize = 4;

// The four ID bytes as one number, C first: equal IDs, equal keys, and
// keys in the order of (C, H, R, N).
constexpr std::uint32_t idKey(const SectorId& id) {
  return std::uint32_t{id.c} << 24 | std::uint32_t{id.h} << 16 |
         std::uint32_t{id.r} << 8 | id.n;
}

// Values of the reported bytes.
inline constexpr std::uint8_t kSingleDensity = 0x40;
inline constexpr std::uint8_t kDeletedData = 0x10;
inline constexpr std::uint8_t kStatusNormal = 0x00;
inline constexpr std::uint8_t kStatusDeletedDataRead = 0x10;
inline constexpr std::uint8_t kStatusIdCrcError = 0xA0;
inline constexpr std::uint8_t kStatusDataCrcError = 0xB0;
inline constexpr std::uint8_t kStatusNoAddressMark = 0xE0;
inline constexpr std::uint8_t kStatusNoDataMark = 0xF0;
inline constexpr std::uint8_t kWriteProtected = 0x10;

// What a sector record's header says: its ID and the track's sector count,
// which the reads use, the bytes that are only reported, and the length of
// the data that follows.
struct SectorHeader {
  SectorId id;
  std::int32_t sectorCount = 0;
  std::uint8_t density = 0;
  std::uint8_t deleted = 0;
  std::uint8_t status = 0;
  std::int32_t dataLength = 0;
};

}  // namespace d88
