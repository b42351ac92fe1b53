// The disk model as the bytes of a D88 file: for each image a 0x2B0-byte
// header with the full track table, then its tracks in index order, each
// record with the header fields the model holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "disk/disk_data.h"
#include "disk/losses.h"

namespace d88 {

// What a D88 file cannot hold of `image` (its index `imageIndex` for the
// places): tracks at index 164 or above, more than 65,535 records on a
// track, data of more than 65,535 bytes (such parts are left out), and
// sector-count fields that would not end the track at its last record (a
// file cut short inside it), which are written as the track's count.
void addD88Losses(const DiskImage& image, Losses& losses);

// The bytes of a D88 file holding `images` back to back; nullopt where the
// file would pass 4 GiB, which its size fields cannot hold. A present
// track without records is written as an absent one.
std::optional<std::vector<std::uint8_t>> exportD88(
    std::span<const DiskImage> images);

}  // namespace d88
