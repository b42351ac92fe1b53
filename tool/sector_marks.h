// What a sector header says about the sector beyond its ID, in words: the
// controller's status when the disk was read, a deleted-data mark, single
// density, a data length other than its size code's. Such marks change no
// read; they are reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/d88_format.h"

namespace d88 {

// True if the disk was recorded with an error or a deleted mark in this
// sector (a non-zero status or deleted mark): its data may not be what the
// disk held, and d88cut warns about it.
inline bool recordedWithError(const SectorHeader& header) {
  return header.status != kStatusNormal || header.deleted != 0;
}

// True if the data length is other than the size code's 128 << N.
inline bool lengthDiffers(const SectorHeader& header) {
  // From size code 10 on, a full sector is longer than any data length.
  return header.id.n >= 10 ||
         header.dataLength != (std::int32_t{128} << std::int32_t{header.id.n});
}

// True if the header carries any mark: a non-zero status, a deleted mark,
// a density other than double, or a data length other than 128 << N.
// (Asked of every sector read: inline.)
inline bool isMarked(const SectorHeader& header) {
  return recordedWithError(header) || header.density != 0 ||
         lengthDiffers(header);
}

// True if the controller reported an error reading the sector: a status
// other than normal and other than "deleted data read".
bool hasErrorStatus(const SectorHeader& header);

// True if the sector's data was marked as deleted: a deleted mark, or the
// status "deleted data read".
bool hasDeletedMark(const SectorHeader& header);

// The marks as words, joined by ", ": "data CRC error", "deleted data",
// "single density", "data length 128"; a value without a name in hex
// ("status 0x55"). Empty for a header without marks.
std::string markWords(const SectorHeader& header);

// Appends the words of markWords joined by `separator` to `out`, and
// returns how many there were: the JSON writes its lists so, without a
// string for each word (the words need no escaping in JSON or XML).
std::size_t appendMarkWords(std::string& out, const SectorHeader& header,
                            std::string_view separator);

// The same marks one by one, as markWords names them (d88info's and
// d88diff's JSON lists).
std::vector<std::string> markList(const SectorHeader& header);

// The marks as the picture's codes, joined by spaces: "crc-error",
// "id-crc-error", "no-address-mark", "no-data-mark", "status-55",
// "deleted" (a deleted mark or status, once), "single-density",
// "density-40", "odd-length". Empty for a header without marks.
std::string markCodes(const SectorHeader& header);

// The usual meaning of a media byte: "2D", "2DD", "2HD", "1D", "1DD", or
// "unknown".
std::string mediaName(std::int32_t media);

// The meaning of a write-protection byte: "none" (0x00), "protected"
// (0x10), or "unknown".
std::string writeProtectionName(std::int32_t value);

// The marks as a phrase to follow "with": "a data CRC error",
// "deleted data and single density".
std::string markPhrase(const SectorHeader& header);

}  // namespace d88
