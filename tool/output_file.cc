/*
 * Replaces a file only once its new contents are proved to be on disk. writeVerifiedFile takes a
 * ReplacementFile through create, write and finishWriting, has readsBackAs compare the temporary
 * file with the bytes, and commits last.
 */
#include "tool/output_file.h"

#include <algorithm>
#include <memory>

#include "image/d88_reader.h"
#include "platform/replace_file.h"

namespace d88 {

bool readsBackAs(const std::string& path, std::span<const std::uint8_t> bytes) {
  D88Reader back;
  // Comparing sizes first rejects a longer file that merely starts with the bytes; empty input
  // then passes without a read.
  if (!back.open(path.c_str()) ||
      back.fileSize() != static_cast<std::int64_t>(bytes.size())) {
    return false;
  }
  constexpr std::int64_t kPiece = 64 * 1024;
  // Each piece is compared only as far as it was read.
  const std::unique_ptr<std::uint8_t[]> piece(
      new std::uint8_t[static_cast<std::size_t>(kPiece)]);
  const auto size = static_cast<std::int64_t>(bytes.size());
  for (std::int64_t at = 0; at < size; at += kPiece) {
    // The last piece may be short: 100000 bytes are read as 65536 and 34464.
    const std::int64_t count = std::min(kPiece, size - at);
    const ReadResult<std::int64_t> got = back.readBytes(at, piece.get(), count);
    if (got.failed() || got.value != count ||
        !std::equal(piece.get(), piece.get() + count,
                    bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
      return false;
    }
  }
  return true;
}

Result<bool> writeVerifiedFile(const std::string& path,
                               std::span<const std::uint8_t> bytes) {
  ReplacementFile file(path);
  // Each step runs only if the one before succeeded, so `step` keeps the first failure's words.
  Result<bool> step = file.create();
  if (step.value) step = file.write(bytes);
  if (step.value) step = file.finishWriting();
  if (!step.value) {
    file.discard();
    return step;
  }
  // What the disk now holds is what was meant, or it is not kept.
  if (!readsBackAs(file.temporaryPath(), bytes)) {
    file.discard();
    return {false,
            "the file written did not read back as the bytes meant for it, so "
            "it was not kept"};
  }
  return file.commit();
}

}  // namespace d88
