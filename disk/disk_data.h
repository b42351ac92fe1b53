// A disk held in memory as plain data: the images of a file, their tracks
// by index and the records of each track in record order, every byte of a
// D88 record kept. The converters read every container into this and write
// every container from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/d88_format.h"

namespace d88 {

// Bytes of a D88 image header that no field names (0x10-0x19).
inline constexpr int kUnnamedHeaderSize = 10;
// Bytes of a sector record's header that no field names (9-13).
inline constexpr int kRecordReservedSize = 5;

// One sector record as the disk holds it.
struct DiskRecord {
  SectorId id;
  std::uint16_t sectorCount = 0;  // the record's own sector-count field
  std::uint8_t density = 0;       // 0x00 MFM, 0x40 FM (0x01 read as MFM)
  std::uint8_t deleted = 0;       // 0x10: a deleted data mark
  std::uint8_t status = 0;        // the controller's status
  std::array<std::uint8_t, kRecordReservedSize> reserved{};
  std::vector<std::uint8_t> data;  // any length, 0 included

  // Every field equal.
  bool operator==(const DiskRecord& other) const {
    return idKey(id) == idKey(other.id) && sectorCount == other.sectorCount &&
           density == other.density && deleted == other.deleted &&
           status == other.status && reserved == other.reserved &&
           data == other.data;
  }
};

// The records of one track, in the order the track holds them.
struct DiskTrack {
  std::vector<DiskRecord> records;
  bool operator==(const DiskTrack&) const = default;
};

// One disk: its header fields and its tracks by index (2 x cylinder +
// head). An absent track (nullopt) is not the same as a present track that
// holds no record.
struct DiskImage {
  std::array<std::uint8_t, kNameSize> name{};
  std::array<std::uint8_t, kUnnamedHeaderSize> unnamed{};
  std::uint8_t writeProtection = 0;
  std::uint8_t media = 0;
  std::vector<std::optional<DiskTrack>> tracks;

  bool operator==(const DiskImage&) const = default;

  // Track index `index`, made present (and the list grown) when it is not.
  DiskTrack& trackAt(std::size_t index);
  // Track index `index`, or null where it is absent.
  const DiskTrack* findTrack(std::size_t index) const;
  // One more than the highest index of a track that holds a record; 0 for
  // a disk without records.
  std::size_t usedTracks() const;
  // Records of every track together.
  std::size_t recordCount() const;
};

// The images of one file, in file order.
struct DiskData {
  std::vector<DiskImage> images;
  bool operator==(const DiskData&) const = default;
};

// Bytes of a sector of size code `n`, 128 << n; 0 for a code above 7,
// which no controller formats.
constexpr std::int32_t sectorBytes(std::uint8_t n) {
  return n <= 7 ? 128 << n : 0;
}

// The size code of a sector of `bytes` bytes; nullopt where `bytes` is not
// 128 << n for n of 0 ... 7.
std::optional<std::uint8_t> sizeCodeOf(std::int64_t bytes);

// What the record's marks say.
inline bool singleDensity(const DiskRecord& r) {
  return r.density == kSingleDensity;
}
inline bool deletedMark(const DiskRecord& r) {
  return r.deleted == kDeletedData || r.status == kStatusDeletedDataRead;
}
// A status other than normal and "deleted mark seen".
inline bool errorStatus(const DiskRecord& r) {
  return r.status != kStatusNormal && r.status != kStatusDeletedDataRead;
}

// How messages name a place: "track 3 (C1 H1)", and a record of it
// "track 3 C1 H1 R5 N1" (its own ID, which may differ from the track's).
std::string trackPlace(std::size_t track);
std::string recordPlace(std::size_t track, const DiskRecord& record);

// `value` (0 ... 255) as "0x1F".
std::string hexByte(unsigned value);

}  // namespace d88
