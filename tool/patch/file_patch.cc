/*
 * Recognises whole-file patches by their first bytes and builds the patched file in a new buffer,
 * leaving the source as it was. Both formats are read by moving a position through the patch, with
 * a check of what is left before each read. IPS overwrites stretches of a copy of the source,
 * whereas BPS builds its target from the first byte to the last. BPS also carries CRC-32s of the
 * source, the target and the patch, so the patch and the source are checked before any action runs
 * and the target at the end.
 */
#include "tool/patch/file_patch.h"

#include <algorithm>
#include <array>
#include <optional>

namespace d88 {
namespace {

std::array<std::uint32_t, 256> crcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // The CRC takes the low bit first, so each step shifts right. An entry is what one byte value
    // becomes after its eight steps, which lets crc32 handle a whole byte with one lookup.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// The result's bytes stay empty, so a refusal hands out no half-patched data.
PatchedFile refused(std::string why) {
  PatchedFile result;
  result.error = std::move(why);
  return result;
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin(),
                    [](char c, std::uint8_t b) {
                      return static_cast<std::uint8_t>(c) == b;
                    });
}

// The caller must make sure that four bytes exist at `at`. Each byte is widened to 32 unsigned
// bits first, since shifting a promoted int by 24 could reach its sign bit.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// BPS's variable-length number at `at`, which it moves past; nullopt if
// the patch ends inside it or it passes 2^62.
std::optional<std::uint64_t> bpsNumber(std::span<const std::uint8_t> bytes,
                                       std::size_t& at, std::size_t end) {
  std::uint64_t value = 0, shift = 1;
  for (int i = 0; i < 9; ++i) {
    if (at >= end) return std::nullopt;
    const std::uint8_t b = bytes[at++];
    value += (b & 0x7Fu) * shift;
    if (b & 0x80) return value;
    shift <<= 7;
    // Adding the new shift makes longer numbers start where shorter ones stop, so no value has two
    // spellings. FF is 127, and 00 80 is 128: the first byte gives 0, this line adds 128, and the
    // last byte adds nothing.
    value += shift;
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  static const std::array<std::uint32_t, 256> table = crcTable();
  // The register starts inverted and is inverted again at the end, so the CRC-32 of no bytes is 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

FilePatchKind filePatchKind(std::span<const std::uint8_t> bytes) {
  if (startsWith(bytes, "PATCH")) return FilePatchKind::kIps;
  if (startsWith(bytes, "BPS1")) return FilePatchKind::kBps;
  return FilePatchKind::kNone;
}

PatchedFile applyIps(std::span<const std::uint8_t> source,
                     std::span<const std::uint8_t> patch) {
  if (!startsWith(patch, "PATCH")) return refused("not an IPS patch");
  PatchedFile result;
  result.bytes.assign(source.begin(), source.end());
  std::vector<std::uint8_t>& out = result.bytes;
  std::size_t at = 5;
  // `at` moves only over bytes already checked, so it never passes patch.size() and the
  // subtraction cannot wrap.
  auto need = [&](std::size_t n) { return patch.size() - at >= n; };
  for (;;) {
    if (!need(3)) return refused("the IPS patch is cut short (no \"EOF\")");
    // The end mark is tested before the three bytes are taken as an offset, so 0x454F46 always
    // reads as the end.
    if (patch[at] == 'E' && patch[at + 1] == 'O' && patch[at + 2] == 'F') {
      at += 3;
      if (need(3)) {  // the length to truncate the result to
        const std::size_t length = std::size_t{patch[at]} << 16 |
                                   std::size_t{patch[at + 1]} << 8 |
                                   patch[at + 2];
        // The length can only shorten the result; a larger one is ignored.
        if (length < out.size()) out.resize(length);
      }
      return result;
    }
    if (!need(5)) return refused("the IPS patch is cut short in a record");
    const std::size_t offset = std::size_t{patch[at]} << 16 |
                               std::size_t{patch[at + 1]} << 8 | patch[at + 2];
    std::size_t size = std::size_t{patch[at + 3]} << 8 | patch[at + 4];
    at += 5;
    std::optional<std::uint8_t> fill;
    // A size of 0 marks a run, with its real length and fill byte following. The record 00 01 00
    // 00 00 00 10 FF writes sixteen FF bytes from offset 0x100.
    if (size == 0) {  // a run of one byte
      if (!need(3)) return refused("the IPS patch is cut short in a run");
      size = std::size_t{patch[at]} << 8 | patch[at + 1];
      fill = patch[at + 2];
      at += 3;
    } else if (!need(size)) {
      return refused("the IPS patch is cut short in a record");
    }
    // A record may start beyond the current end, and the gap is then filled with zeros. Three-byte
    // offsets and two-byte sizes keep this growth below 17 MiB.
    if (out.size() < offset + size) out.resize(offset + size, 0);
    if (fill) {
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(offset), size,
                  *fill);
    } else {
      std::copy_n(patch.begin() + static_cast<std::ptrdiff_t>(at), size,
                  out.begin() + static_cast<std::ptrdiff_t>(offset));
      at += size;
    }
  }
}

PatchedFile applyBps(std::span<const std::uint8_t> source,
                     std::span<const std::uint8_t> patch) {
  if (!startsWith(patch, "BPS1")) return refused("not a BPS patch");
  // The least a patch can hold is the four-byte mark, three header numbers of one byte each and
  // three CRC-32s.
  if (patch.size() < 4 + 3 + 12) return refused("the BPS patch is cut short");
  // Actions must stop here. The last twelve bytes are the CRC-32s of the source, the target and
  // the patch, in that order.
  const std::size_t end = patch.size() - 12;
  if (crc32(patch.first(patch.size() - 4)) != le32(patch, patch.size() - 4)) {
    return refused("the BPS patch is damaged (its own CRC-32 does not match)");
  }
  std::size_t at = 4;
  const auto sourceSize = bpsNumber(patch, at, end);
  const auto targetSize = bpsNumber(patch, at, end);
  const auto metadata = bpsNumber(patch, at, end);
  if (!sourceSize || !targetSize || !metadata || *metadata > end - at) {
    return refused("the BPS patch is damaged (its header)");
  }
  at += static_cast<std::size_t>(*metadata);
  if (*sourceSize != source.size() ||
      crc32(source) != le32(patch, patch.size() - 12)) {
    return refused(
        "the BPS patch was made against another file (its size or "
        "CRC-32 is not this image's)");
  }
  // This must come before the reserve below, which would otherwise ask for whatever size the patch
  // states.
  if (*targetSize > kMaxPatchedSize) {
    return refused("the BPS patch makes a file too large to patch in memory");
  }
  PatchedFile result;
  std::vector<std::uint8_t>& out = result.bytes;
  const auto target = static_cast<std::size_t>(*targetSize);
  out.reserve(target);
  // Both positions live across actions, because each copy gives its start as a step from where the
  // last copy of its kind ended.
  std::int64_t sourceAt = 0, targetAt = 0;
  auto damaged = [] {
    return refused(
        "the BPS patch is damaged (an action reaches outside "
        "the files)");
  };
  while (at < end) {
    const auto action = bpsNumber(patch, at, end);
    if (!action) return damaged();
    // The low two bits choose the action and the rest is the length less one. The number 13 is
    // action 1 with 13 >> 2 = 3, so 4 bytes.
    const std::uint64_t length = (*action >> 2) + 1;
    // The output never exceeds the target, so the subtraction cannot wrap, and this one check
    // bounds what all four actions append.
    if (length > target - out.size()) return damaged();
    const auto n = static_cast<std::size_t>(length);
    switch (*action & 3) {
      case 0:  // SourceRead
        // This action has no offset of its own: it copies from the source at the position the
        // output has reached.
        if (out.size() + n > source.size()) return damaged();
        out.insert(
            out.end(), source.begin() + static_cast<std::ptrdiff_t>(out.size()),
            source.begin() + static_cast<std::ptrdiff_t>(out.size() + n));
        break;
      case 1:  // TargetRead
        if (n > end - at) return damaged();
        out.insert(out.end(), patch.begin() + static_cast<std::ptrdiff_t>(at),
                   patch.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        break;
      case 2:    // SourceCopy
      case 3: {  // TargetCopy
        const auto m = bpsNumber(patch, at, end);
        if (!m) return damaged();
        const auto step = static_cast<std::int64_t>(*m >> 1);
        std::int64_t& from = (*action & 3) == 2 ? sourceAt : targetAt;
        // The lowest bit is the sign, so 7 means three back and 6 three forward.
        from += (*m & 1) ? -step : step;
        if ((*action & 3) == 2) {
          if (from < 0 ||
              static_cast<std::uint64_t>(from) + n > source.size()) {
            return damaged();
          }
          out.insert(out.end(), source.begin() + from,
                     source.begin() + from + static_cast<std::ptrdiff_t>(n));
        } else {
          // Byte by byte: the copy may read what it is writing.
          if (from < 0 || static_cast<std::uint64_t>(from) >= out.size()) {
            return damaged();
          }
          // Only the start needs checking, since the output grows by one byte for each byte read.
          // Starting at the last byte, AB, with n = 4 appends AB four times.
          for (std::size_t i = 0; i < n; ++i) {
            out.push_back(out[static_cast<std::size_t>(from) + i]);
          }
        }
        from += static_cast<std::int64_t>(n);
        break;
      }
    }
  }
  // The actions may run out before the target is full, so the size is compared as well as the
  // CRC-32.
  if (out.size() != target || crc32(out) != le32(patch, patch.size() - 8)) {
    return refused(
        "the BPS patch did not make the file it names (its size "
        "or CRC-32 differs)");
  }
  return result;
}

}  // namespace d88
