// The containers d88conv reads and writes: their names, the extensions
// that name them, telling them by their content, and one entry point to
// read and one to write any of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conv/codecs.h"
#include "disk/disk_data.h"

namespace d88 {

// D88 stands for D77 and D68 too: one layout under three extensions.
enum class Container { kD88, kRaw, kHfe, kFdi, kDim, kImd };

// "d88", "raw", "hfe", "fdi", "dim", "imd".
const char* containerName(Container c);
// Whether the container holds several images (only D88's layout does).
inline bool holdsSeveralImages(Container c) { return c == Container::kD88; }

// The container `name` names (any case): a container's name, or one of
// the extensions containerOfExtension knows; nullopt for anything else.
std::optional<Container> containerNamed(std::string_view name);

// The container a lower-cased extension names: d88, d77, d68, 88d; hfe;
// fdi; dim; imd; and the raw images' 2d, 2dd, 2hd, hdm, xdf, img, ima,
// raw, hd4, hd5, dd6, dd9, ddb, hdb.
std::optional<Container> containerOfExtension(std::string_view extension);

// What the first bytes and the size of a file say it is: HFE, IMD or DIM
// by their signatures, D88 by a header whose size and track table fit
// the file, FDI by a header whose sizes and geometry do; then raw for the
// size of a raw image, D88 for one cut short (looksLikeCutD88), and raw
// for anything else.
// `head` is the file's start (up to 4096 bytes), `size` its size.
Container detectContainer(std::span<const std::uint8_t> head,
                          std::int64_t size);

// Whether `head` starts as a D88 image of a file of `size` bytes: a size
// field of at least 0x2A0 and at most the file, and every track entry 0,
// at or past that size, or inside the image after its header.
bool looksLikeD88(std::span<const std::uint8_t> head, std::int64_t size);

// Whether `head` starts as a D88 image whose file may have been cut
// short: a size field of at least 0x2A0 (whatever the file holds) and a
// first track that starts right after a header of 0x2A0 or 0x2B0 bytes.
bool looksLikeCutD88(std::span<const std::uint8_t> head);

// Reads `bytes` as container `c` (not kD88, which is read through
// D88Reader); `geometry` is for raw images.
ContainerRead readContainer(Container c, std::span<const std::uint8_t> bytes,
                            const std::optional<Geometry>& geometry);

// Writes `images` as container `c`: every image for kD88, the first one
// (there must be one) for the others. `geometry` is for the sector
// layouts (raw, FDI, DIM); `when` is IMD's date line.
ContainerWrite writeContainer(Container c, std::span<const DiskImage> images,
                              const std::optional<Geometry>& geometry,
                              const std::string& when);

}  // namespace d88
