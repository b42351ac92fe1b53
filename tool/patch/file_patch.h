// The whole-file patches in use for D88 images today, IPS and BPS, applied
// in memory, so that d88diff can turn one into a sector patch that fits
// every dump of the disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace d88 {

enum class FilePatchKind { kNone, kIps, kBps };

// Which whole-file patch `bytes` start like: "PATCH" (IPS) or "BPS1".
FilePatchKind filePatchKind(std::span<const std::uint8_t> bytes);

// Why `patch` is not a sound IPS or BPS patch, in the words applyIps and
// applyBps refuse it with; "" when it is one. Needs no source, so it tells a
// patch from a disk that happens to start like one: an IPS patch's records
// must lead to its "EOF" with 0 or 3 bytes after it; a BPS patch must be long
// enough for its header and CRC-32s, with its own CRC-32 (its last 4 bytes)
// right and a header that fits. A patch it passes may still be refused by
// applyIps or applyBps for the source it is given.
std::string filePatchProblem(std::span<const std::uint8_t> patch);

struct PatchedFile {
  std::vector<std::uint8_t> bytes;
  std::string error;  // why the patch was refused; empty when it applied
};

// The most bytes a patched file may have: the patches are applied in
// memory.
inline constexpr std::uint64_t kMaxPatchedSize = std::uint64_t{1} << 30;

// `source` patched by the IPS patch `patch`. Refused (and nothing patched):
// a patch that is not IPS, ends before its "EOF" (cut short), or has other
// than 0 or 3 bytes after it (which is also how a record at offset 0x454F46,
// whose offset reads "EOF", shows). A 3-byte length after "EOF" shortens the
// result to it; a longer one leaves it as the records made it.
PatchedFile applyIps(std::span<const std::uint8_t> source,
                     std::span<const std::uint8_t> patch);

// The same, patching `source` in place: it is moved into the result, so no
// copy is made (it is taken even when the patch is refused).
PatchedFile applyIps(std::vector<std::uint8_t>&& source,
                     std::span<const std::uint8_t> patch);

// `source` patched by the BPS patch `patch`. Refused: a patch that is not
// BPS or is cut short or damaged (its own CRC-32), made against another
// file (the source's size or CRC-32), or whose result is not the target it
// names (size, CRC-32). The patch's own CRC-32 and the source's are checked
// before anything is made, and no more is reserved for the target than the
// source and the patch together hold, whatever size the patch names.
PatchedFile applyBps(std::span<const std::uint8_t> source,
                     std::span<const std::uint8_t> patch);

// The CRC-32 of zip and zlib (polynomial 0xEDB88320).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace d88
