/*
 * Cuts regions out of a disk image, either the whole extraction plan into memory or one target at
 * a time into a file. Both ways read skip + length bytes with readRegion and keep the length bytes
 * after skip. For files, cutFile passes those bytes to a KeepCutFile, by default one that calls
 * writeCutFile. All file cuts share one buffer, so they cannot overlap, and the bytes a
 * KeepCutFile is given last only until the next cut.
 */
#include "tool/cut/cut_file.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "platform/image_file.h"
#include "platform/replace_file.h"
#include "tool/sector_marks.h"

namespace d88 {
namespace {

// Every cut reads into this one area from its start.
std::array<std::uint8_t, kTransferBufferSize> transferBuffer;

}  // namespace

std::vector<CutPiece> cutInMemory(D88Reader& reader) {
  std::vector<CutPiece> pieces;
  for (const CutTarget& target : extractionPlan()) {
    CutPiece piece;
    piece.target = &target;
    const Region& region = target.region;
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(region.skip + region.length));
    const RegionRead read = readRegion(reader, region, buffer.data());
    piece.outcome = read.outcome;
    if (read.outcome == RegionRead::Outcome::kReadError) {
      piece.readError = read.failure;
    }
    if (read.outcome == RegionRead::Outcome::kComplete ||
        read.outcome == RegionRead::Outcome::kPartial) {
      // Drops the bytes before the region proper: with a skip of 16 and a length of 100, 116 bytes
      // were read and the last 100 stay.
      buffer.erase(buffer.begin(), buffer.begin() + region.skip);
      piece.bytes = std::move(buffer);
      piece.warnings = cutWarnings(target, read);
    }
    // A target that is missing or unreadable still gets its piece, with no bytes, so the pieces
    // match the plan in number and order.
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

bool writeCutFile(const D88Reader& reader, const CutTarget& target,
                  std::span<const std::uint8_t> bytes, Output& err) {
  // Replacing the image would destroy what is being cut from it.
  if (identifyFile(target.name.c_str()).sameAs(reader.fileIdentity())) {
    err << "d88cut: cannot write " << target.name
        << ": it is the input image\n";
    return false;
  }
  if (const Result<bool> replaced = replaceFile(target.name, bytes);
      !replaced.value) {
    err << "d88cut: cannot write " << target.name << ": " << replaced.failure
        << '\n';
    return false;
  }
  return true;
}

ReadResult<CutOutcome> cutFile(D88Reader& reader, const CutTarget& target,
                               Output& out, Output& err) {
  return cutFile(reader, target, out, err, cutFileWriter(reader));
}

// The returned function holds a reference to reader, which must outlive it.
KeepCutFile cutFileWriter(const D88Reader& reader) {
  return [&reader](const CutTarget& target, std::span<const std::uint8_t> bytes,
                   Output& err) {
    return writeCutFile(reader, target, bytes, err);
  };
}

ReadResult<CutOutcome> cutFile(D88Reader& reader, const CutTarget& target,
                               Output& out, Output& err,
                               const KeepCutFile& keep) {
  const Region& region = target.region;
  // Checked before reading, because readRegion writes straight into the fixed buffer.
  if (!fitsTransferBuffer(region)) return {CutOutcome::kInvalidRegion, {}};
  RegionRead read = readRegion(reader, region, transferBuffer.data());
  switch (read.outcome) {
    case RegionRead::Outcome::kReadError:
      return {CutOutcome::kReadError, std::move(read.failure)};
    case RegionRead::Outcome::kMissing:
      return {CutOutcome::kNotFound, {}};
    case RegionRead::Outcome::kComplete:
    case RegionRead::Outcome::kPartial:
      break;
  }

  // Printed before the bytes are kept, so the line appears even when the write then fails.
  out << "cutting ... " << target.name << '\n';
  const auto bytes = std::span<const std::uint8_t>(transferBuffer)
                         .subspan(static_cast<std::size_t>(region.skip),
                                  static_cast<std::size_t>(region.length));
  if (!keep(target, bytes, err)) return {CutOutcome::kWriteFailed, {}};
  // Most regions have nothing to warn of.
  if (read.outcome == RegionRead::Outcome::kPartial || !read.marked.empty()) {
    // Reached only once the bytes are kept, so a failed write gives no warnings about its content.
    for (const std::string& warning : cutWarnings(target, read)) {
      err << "d88cut: warning: " << warning << '\n';
    }
  }
  return {read.outcome == RegionRead::Outcome::kPartial ? CutOutcome::kPartial
                                                        : CutOutcome::kWritten,
          {}};
}

}  // namespace d88
