#include "tool/patch/file_patch.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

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

// BPS ends in three CRC-32s, little-endian: of the source, of the target
// and of the patch before this last one.
constexpr std::size_t kBpsFooterSize = 12;
// "BPS1", the three numbers of its header (a byte each at least), the
// CRC-32s.
constexpr std::size_t kBpsMinimumSize = 4 + 3 + kBpsFooterSize;

// What a BPS patch says of itself before its actions.
struct BpsHeader {
  std::uint64_t sourceSize = 0;
  std::uint64_t targetSize = 0;
  std::size_t actionsAt = 0;  // past the metadata
  std::string problem;        // why it is not a sound BPS patch, or ""
};

BpsHeader readBpsHeader(std::span<const std::uint8_t> patch) {
  BpsHeader header;
  if (!startsWith(patch, "BPS1")) {
    header.problem = "not a BPS patch";
    return header;
  }
  if (patch.size() < kBpsMinimumSize) {
    header.problem = "the BPS patch is cut short";
    return header;
  }
  if (crc32(patch.first(patch.size() - 4)) != le32(patch, patch.size() - 4)) {
    header.problem = "the BPS patch is damaged (its own CRC-32 does not match)";
    return header;
  }
  const std::size_t end = patch.size() - kBpsFooterSize;
  std::size_t at = 4;
  const auto sourceSize = bpsNumber(patch, at, end);
  const auto targetSize = bpsNumber(patch, at, end);
  const auto metadata = bpsNumber(patch, at, end);
  if (!sourceSize || !targetSize || !metadata || *metadata > end - at) {
    header.problem = "the BPS patch is damaged (its header)";
    return header;
  }
  header.sourceSize = *sourceSize;
  header.targetSize = *targetSize;
  header.actionsAt = at + static_cast<std::size_t>(*metadata);
  return header;
}

// One record of an IPS patch: `size` bytes at `offset`, the patch's
// `data`, or, for a run (empty `data`), `fill` repeated.
struct IpsRecord {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::span<const std::uint8_t> data;
  std::uint8_t fill = 0;
};

// A record reaches at most 0xFFFFFF + 0xFFFF: IPS cannot make a file too
// large to patch in memory.
static_assert(0xFFFFFF + 0xFFFF <= kMaxPatchedSize);

std::size_t be24(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::size_t{bytes[at]} << 16 | std::size_t{bytes[at + 1]} << 8 |
         bytes[at + 2];
}

std::size_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::size_t{bytes[at]} << 8 | bytes[at + 1];
}

// Walks the records of the IPS patch `patch`, giving each to `record`, and
// sets `truncation` to the length after its "EOF", if one follows. Returns
// why the patch is not sound, or "" (the records before a fault are given
// all the same).
template <typename OnRecord>
std::string walkIps(std::span<const std::uint8_t> patch,
                    std::optional<std::size_t>& truncation, OnRecord&& record) {
  if (!startsWith(patch, "PATCH")) return "not an IPS patch";
  std::size_t at = 5;
  auto need = [&](std::size_t n) { return patch.size() - at >= n; };
  for (;;) {
    if (!need(3)) return "the IPS patch is cut short (no \"EOF\")";
    if (patch[at] == 'E' && patch[at + 1] == 'O' && patch[at + 2] == 'F') {
      const std::size_t after = patch.size() - at - 3;
      if (after == 0) return "";
      if (after == 3) {
        truncation = be24(patch, at + 3);
        return "";
      }
      if (after < 3) {
        return "the IPS patch ends in " + std::to_string(after) +
               (after == 1 ? " byte" : " bytes") +
               " after its \"EOF\", where only a 3-byte length may follow";
      }
      // A record at 0x454F46 reads as "EOF" (writers start it one byte
      // earlier): one that was not moved is refused, not taken for the end.
      return "the IPS patch goes on after its \"EOF\", which a record at "
             "offset 0x454F46 cannot be told from";
    }
    if (!need(5)) return "the IPS patch is cut short in a record";
    IpsRecord r;
    r.offset = be24(patch, at);
    r.size = be16(patch, at + 3);
    at += 5;
    if (r.size == 0) {  // a run of one byte
      if (!need(3)) return "the IPS patch is cut short in a run";
      r.size = be16(patch, at);
      r.fill = patch[at + 2];
      at += 3;
    } else {
      if (!need(r.size)) return "the IPS patch is cut short in a record";
      r.data = patch.subspan(at, r.size);
      at += r.size;
    }
    record(r);
  }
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

std::string filePatchProblem(std::span<const std::uint8_t> patch) {
  switch (filePatchKind(patch)) {
    case FilePatchKind::kIps: {
      std::optional<std::size_t> truncation;
      return walkIps(patch, truncation, [](const IpsRecord&) {});
    }
    case FilePatchKind::kBps:
      return readBpsHeader(patch).problem;
    case FilePatchKind::kNone:
      break;
  }
  return "not an IPS or BPS patch";
}

PatchedFile applyIps(std::span<const std::uint8_t> source,
                     std::span<const std::uint8_t> patch) {
  return applyIps(std::vector<std::uint8_t>(source.begin(), source.end()),
                  patch);
}

PatchedFile applyIps(std::vector<std::uint8_t>&& source,
                     std::span<const std::uint8_t> patch) {
  // The whole patch is walked before the file is touched, so that a
  // damaged one grows nothing.
  std::optional<std::size_t> truncation;
  if (std::string problem = walkIps(patch, truncation, [](const IpsRecord&) {});
      !problem.empty()) {
    return refused(std::move(problem));
  }
  PatchedFile result;
  std::vector<std::uint8_t>& out = result.bytes;
  out = std::move(source);
  walkIps(patch, truncation, [&](const IpsRecord& record) {
    if (record.size == 0) return;  // an empty run writes nothing
    const std::size_t end = record.offset + record.size;
    if (out.size() < end) out.resize(end, 0);
    const auto at = out.begin() + static_cast<std::ptrdiff_t>(record.offset);
    if (record.data.empty()) {
      std::fill_n(at, record.size, record.fill);
    } else {
      std::copy(record.data.begin(), record.data.end(), at);
    }
  });
  // A length beyond the file does not grow it: IPS writes it only for a
  // file made shorter, and a longer one would be made by records.
  if (truncation && *truncation < out.size()) out.resize(*truncation);
  return result;
}

PatchedFile applyBps(std::span<const std::uint8_t> source,
                     std::span<const std::uint8_t> patch) {
  const BpsHeader header = readBpsHeader(patch);
  if (!header.problem.empty()) return refused(header.problem);
  const std::size_t end = patch.size() - kBpsFooterSize;
  std::size_t at = header.actionsAt;
  if (header.sourceSize != source.size() || crc32(source) != le32(patch, end)) {
    return refused(
        "the BPS patch was made against another file (its size or "
        "CRC-32 is not this image's)");
  }
  if (header.targetSize > kMaxPatchedSize) {
    return refused("the BPS patch makes a file too large to patch in memory");
  }
  PatchedFile result;
  std::vector<std::uint8_t>& out = result.bytes;
  const auto target = static_cast<std::size_t>(header.targetSize);
  // The size the patch names is only its claim until the actions make it
  // (a damaged patch of a few bytes may name 1 GiB): no more is reserved
  // than the source and the patch hold together, and the rest grows as it
  // is written.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
      target, std::uint64_t{source.size()} + patch.size())));
  std::int64_t sourceAt = 0, targetAt = 0;
  auto damaged = [] {
    return refused(
        "the BPS patch is damaged (an action reaches outside "
        "the files)");
  };
  while (at < end) {
    const auto action = bpsNumber(patch, at, end);
    if (!action) return damaged();
    const std::uint64_t length = (*action >> 2) + 1;
    if (length > target - out.size()) return damaged();
    const auto n = static_cast<std::size_t>(length);
    // Past what the source and the patch hold, the patch makes its file by
    // copies: room for all of it at once, rather than a larger copy of a
    // large vector at each doubling.
    if (n > out.capacity() - out.size()) out.reserve(target);
    switch (*action & 3) {
      case 0:  // SourceRead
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
        from += (*m & 1) ? -step : step;
        if ((*action & 3) == 2) {
          if (from < 0 ||
              static_cast<std::uint64_t>(from) + n > source.size()) {
            return damaged();
          }
          out.insert(out.end(), source.begin() + from,
                     source.begin() + from + static_cast<std::ptrdiff_t>(n));
        } else {
          // The copy may read what it is writing: in steps of what is
          // written already, each from bytes before the end.
          if (from < 0 || static_cast<std::uint64_t>(from) >= out.size()) {
            return damaged();
          }
          auto next = static_cast<std::size_t>(from);
          for (std::size_t left = n; left > 0;) {
            const std::size_t written = out.size();
            const std::size_t piece = std::min(left, written - next);
            out.resize(written + piece);
            std::copy_n(out.data() + next, piece, out.data() + written);
            next += piece;
            left -= piece;
          }
        }
        from += static_cast<std::int64_t>(n);
        break;
      }
    }
  }
  if (out.size() != target || crc32(out) != le32(patch, end + 4)) {
    return refused(
        "the BPS patch did not make the file it names (its size "
        "or CRC-32 differs)");
  }
  return result;
}

}  // namespace d88
