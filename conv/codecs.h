// The containers other than D88: each one's reader (its bytes into the
// disk model, with what was recognised) and writer (one disk image into
// its bytes, with the list of what the container cannot hold).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "conv/raw_layout.h"
#include "disk/disk_data.h"
#include "disk/losses.h"

namespace d88 {

// A container read: the disk (when `problem` is empty) and what the reader
// recognised, for the user ("FDI: 77 x 2 x 8 x 1024, drive type 0x90").
struct ContainerRead {
  std::optional<DiskImage> image;
  std::string recognised;
  std::string problem;  // why the bytes are not such a container
};

// A container written: its bytes (when `problem` is empty) and what it
// lost of the disk; `problem` when it cannot hold the disk at all.
struct ContainerWrite {
  std::vector<std::uint8_t> bytes;
  Losses losses;
  std::string problem;
};

// Raw sector images: read in `geometry`, or the one rawGeometry finds;
// written in `geometry`, or the one geometryOfDisk finds.
ContainerRead readRaw(std::span<const std::uint8_t> bytes,
                      const std::optional<Geometry>& geometry);
ContainerWrite writeRaw(const DiskImage& image,
                        const std::optional<Geometry>& geometry);

// FDI: a header (drive type, header and data sizes, the geometry), then a
// raw image of one sector size.
bool looksLikeFdi(std::span<const std::uint8_t> bytes);
ContainerRead readFdi(std::span<const std::uint8_t> bytes);
ContainerWrite writeFdi(const DiskImage& image,
                        const std::optional<Geometry>& geometry);

// DIM: a 256-byte header (media type, present tracks, "DIFC HEADER"),
// then the tracks of one of the X68000's geometries.
bool looksLikeDim(std::span<const std::uint8_t> bytes);
ContainerRead readDim(std::span<const std::uint8_t> bytes);
ContainerWrite writeDim(const DiskImage& image,
                        const std::optional<Geometry>& geometry);

// IMD: a text line, a comment, then each track with its mode, sector
// numbers and sector records. `when` is the text of the date and time the
// first line carries ("dd/mm/yyyy hh:mm:ss").
bool looksLikeImd(std::span<const std::uint8_t> bytes);
ContainerRead readImd(std::span<const std::uint8_t> bytes);
ContainerWrite writeImd(const DiskImage& image, const std::string& when);

// HFE version 1: every track as the cells a floppy controller reads, MFM
// or FM, with address and data marks and CRCs; read back by decoding the
// cells.
bool looksLikeHfe(std::span<const std::uint8_t> bytes);
ContainerRead readHfe(std::span<const std::uint8_t> bytes);
ContainerWrite writeHfe(const DiskImage& image);

// Writes `value` in `count` bytes little-endian at `out[at]`.
void putLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value,
           int count);

}  // namespace d88
