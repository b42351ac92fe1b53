// Sector patches: the data of sectors, each named by where it lies on the
// disk (track, ID, which record of that ID) rather than by a file offset,
// with the SHA-256 of the data it replaces and of the data it brings, so
// that one patch fits every dump of a disk and is refused where it does
// not. The text format, "d88patch 1", is described in d88patch(5).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/d88_format.h"
#include "tool/patch/sha256.h"
#include "tool/sector_names.h"

namespace d88 {

// The first line of every sector patch of this version.
inline constexpr std::string_view kPatchFirstLine = "d88patch 1";

// One sector's new data and where it goes.
struct PatchSector {
  std::int32_t track = 0;       // track index, 0 ... kTrackSlots - 1
  SectorId id;                  // C, H, R, N
  std::int32_t occurrence = 1;  // 1 for the first record of that ID
  Sha256 oldHash{};             // of the data it replaces
  Sha256 newHash{};             // of `data`
  std::vector<std::uint8_t> data;
};

// The patch as text: the first line, `comment` as comment lines (each line
// of it after "# "; it must hold no control characters but line feeds),
// the sectors in the order given, and the end line.
std::string writeSectorPatch(const std::vector<PatchSector>& sectors,
                             std::string_view comment);

// What reading a patch found: its sectors, or why it is not one.
struct ParsedPatch {
  std::vector<PatchSector> sectors;
  std::string error;  // empty when the patch is sound
};

// Reads a patch. Refused, with the reason (and the line, where there is
// one) in `error`: an empty text, another format or version, a patch cut
// short (no end line, or one that counts other sectors), a field out of
// range, data whose SHA-256 is not the patch's new one, a place named
// twice, or anything after the end line but blank and comment lines.
ParsedPatch parseSectorPatch(std::string_view text);

}  // namespace d88
