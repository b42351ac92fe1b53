#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tool/put/put_runs.h"
#include "tool/put/xxh64.h"

namespace d88::putting {

// Writes `patches` that fall into the piece of the image file at
// `position` over `piece`. `patches` is sorted by position.
void applyPatches(const std::vector<Patch>& patches, std::int64_t position,
                  std::span<std::uint8_t> piece) {
  const std::int64_t end = position + static_cast<std::int64_t>(piece.size());
  for (const Patch& p : patches) {
    if (p.position >= end) break;
    const std::int64_t from = std::max(p.position, position);
    const std::int64_t to = std::min(p.position + p.length, end);
    if (from >= to) continue;
    std::copy(p.bytes + (from - p.position), p.bytes + (to - p.position),
              piece.begin() + (from - position));
  }
}

namespace {

// A stretch of the image file that the copy takes in one step: a hole of
// the source that no patch falls into (it reads as zeros and stays a hole
// in the copy), or up to kCopyPiece bytes to read, patch and write.
struct Stretch {
  std::int64_t end = 0;
  bool hole = false;
};

Stretch stretchAt(D88Reader& source, const std::vector<Patch>& patches,
                  std::int64_t position) {
  const ImageSource::Extent data = source.dataFrom(position);
  // The first patch that ends after `position` (they do not overlap, so
  // their ends are in order too) and changes the bytes there: one that puts
  // the bytes the disk holds already puts no data into a hole.
  auto patch = std::partition_point(
      patches.begin(), patches.end(),
      [position](const Patch& p) { return p.position + p.length <= position; });
  while (patch != patches.end() && !patch->changes) ++patch;
  std::int64_t holeEnd = data.start;
  if (patch != patches.end()) {
    holeEnd = std::min(holeEnd, std::max(patch->position, position));
  }
  if (holeEnd > position) return {holeEnd, true};
  // Inside a hole, a patch is written alone and the hole goes on after it.
  const std::int64_t end =
      data.start > position
          ? std::min(data.start, patch->position + patch->length)
          : data.end;
  return {end - position > kCopyPiece ? position + kCopyPiece : end, false};
}

}  // namespace

bool PatchedCopy::write(
    D88Reader& source, const std::vector<Patch>& patches, ReplacementFile& file,
    const std::function<void(bool, const std::string&)>& problem) {
  // A failure to write, reported.
  auto wrote = [&](const Result<bool>& done) {
    if (!done.value) problem(false, done.failure);
    return done.value;
  };
  if (!wrote(file.create())) return false;
  piece_ = uninitialisedBytes(kCopyPiece);
  written_.clear();
  const auto& piece = piece_;
  // A file that tells its size ends there (no read past it to find out).
  const std::int64_t size = source.fileSize();
  bool onePiece = true;  // everything so far came from one read at 0
  // The hash of the first stretch, while it may be the whole image, is
  // taken only once another follows: a copy of one piece is checked
  // against the piece itself.
  bool hashPending = false;
  auto takePendingHash = [&] {
    if (!hashPending) return;
    hashPending = false;
    written_.back().hash = xxh64(std::span(
        piece.get(), static_cast<std::size_t>(written_.back().length)));
  };
  std::int64_t position = 0;
  for (;;) {
    takePendingHash();  // before the piece is read into again
    const Stretch stretch = stretchAt(source, patches, position);
    if (stretch.hole) {
      if (!wrote(file.skip(stretch.end - position))) return false;
      written_.push_back({position, stretch.end - position, true, 0});
      onePiece = false;
      position = stretch.end;
      continue;
    }
    const std::int64_t want = stretch.end - position;
    const ReadResult<std::int64_t> read =
        source.readBytes(position, piece.get(), want);
    if (read.failed()) {
      problem(true, read.failure);
      file.discard();
      return false;
    }
    const std::int64_t got = read.value;
    const auto bytes = std::span(piece.get(), static_cast<std::size_t>(got));
    applyPatches(patches, position, bytes);
    if (!wrote(file.write(bytes))) return false;
    written_.push_back({position, got, false, 0});
    if (position == 0 && got < kCopyPiece) {
      hashPending = true;
    } else {
      written_.back().hash = xxh64(bytes);
    }
    onePiece = onePiece && position == 0 && got < kCopyPiece;
    position += got;
    if (got < want || position == size) break;
  }
  // The image was one piece, read whole: the copy is still in it.
  if (onePiece) {
    wholeCopy_ = position;
  } else {
    takePendingHash();
  }
  return wrote(file.finishWriting());
}

namespace {

// True if `copy` reads as zeros from `from` to `to`; only the stretches
// where it holds data are read, through `buffer` of `size` bytes.
bool readsBackAsZeros(D88Reader& copy, std::int64_t from, std::int64_t to,
                      std::uint8_t* buffer, std::int64_t size) {
  while (from < to) {
    const ImageSource::Extent data = copy.dataFrom(from);
    if (data.start >= to) break;
    from = data.start;
    const std::int64_t end = std::min(data.end, to);
    while (from < end) {
      const std::int64_t want = std::min(size, end - from);
      const ReadResult<std::int64_t> got = copy.readBytes(from, buffer, want);
      if (got.failed() || got.value != want ||
          std::any_of(buffer, buffer + want,
                      [](std::uint8_t b) { return b != 0; })) {
        return false;
      }
      from += want;
    }
  }
  return true;
}

}  // namespace

bool PatchedCopy::readsBack(D88Reader& copy, const std::string& path) {
  if (!copy.open(path.c_str())) return false;
  // The copy is read back in small pieces.
  constexpr std::int64_t kBackPiece = 64 * 1024;
  const auto actual = uninitialisedBytes(kBackPiece);
  // Calls `take(bytes)` for each piece of the copy's `length` bytes from
  // `position` on; false if they cannot all be read.
  auto readPieces = [&](std::int64_t position, std::int64_t length, auto take) {
    for (std::int64_t done = 0; done < length;) {
      const std::int64_t want = std::min(kBackPiece, length - done);
      const ReadResult<std::int64_t> read =
          copy.readBytes(position + done, actual.get(), want);
      if (read.failed() || read.value != want) return false;
      take(std::span<const std::uint8_t>(actual.get(),
                                         static_cast<std::size_t>(want)));
      done += want;
    }
    return true;
  };
  std::int64_t copied = 0;  // the bytes the copy must hold
  if (wholeCopy_ >= 0) {
    // The whole copy as written is still in the piece.
    copied = wholeCopy_;
    const std::uint8_t* expected = piece_.get();
    bool same = true;
    if (!readPieces(0, copied,
                    [&](std::span<const std::uint8_t> bytes) {
                      same = same &&
                             std::equal(bytes.begin(), bytes.end(), expected);
                      expected += bytes.size();
                    }) ||
        !same) {
      return false;
    }
  } else {
    // Stretch by stretch, as write() went: each data stretch against its
    // hash, each hole as zeros (read only where the copy holds data there).
    for (const Written& w : written_) {
      if (w.hole) {
        if (!readsBackAsZeros(copy, w.position, w.position + w.length,
                              actual.get(), kBackPiece)) {
          return false;
        }
      } else {
        Xxh64 hash;
        if (!readPieces(w.position, w.length,
                        [&](std::span<const std::uint8_t> bytes) {
                          hash.add(bytes);
                        }) ||
            hash.digest() != w.hash) {
          return false;
        }
      }
      copied = w.position + w.length;
    }
  }
  // And nothing after the end.
  std::uint8_t past = 0;
  const ReadResult<std::int64_t> after = copy.readBytes(copied, &past, 1);
  return after.value == 0 && !after.failed();
}

}  // namespace d88::putting
