#include "tool/cut_file.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "tool/platform.h"

namespace d88 {
namespace {

// Every cut reads into this one area from its start.
std::array<std::uint8_t, kTransferBufferSize> transferBuffer;

}  // namespace

std::int32_t readRegion(D88Reader& reader, const Region& region,
                        std::uint8_t* buffer) {
  const std::int32_t total = region.skip + region.length;
  // Bytes the disk does not deliver must not be those of an earlier cut.
  std::fill(buffer, buffer + total, std::uint8_t{0});
  const SectorAddress& at = region.start;
  return reader.readSectors(at.track, at.c, at.h, at.r, at.n, buffer, total);
}

CutOutcome cutFile(D88Reader& reader, const CutTarget& target,
                   std::ostream& out, std::ostream& err) {
  const Region& region = target.region;
  if (!fitsTransferBuffer(region)) return CutOutcome::kInvalidRegion;
  const std::int32_t read = readRegion(reader, region, transferBuffer.data());
  if (read == 0) return CutOutcome::kNotFound;

  out << "cutting ... " << target.name << '\n';
  std::string error;
  const auto bytes = std::span(transferBuffer)
                         .subspan(static_cast<std::size_t>(region.skip),
                                  static_cast<std::size_t>(region.length));
  if (!replaceFile(target.name, bytes, error)) {
    err << "d88cut: cannot write " << target.name << ": " << error << '\n';
    return CutOutcome::kWriteFailed;
  }
  const std::int32_t fromDisk =
      std::clamp(read - region.skip, std::int32_t{0}, region.length);
  if (fromDisk < region.length) {
    err << "d88cut: warning: " << target.name << ": only " << fromDisk << " of "
        << region.length << " bytes were read from the disk\n";
    return CutOutcome::kPartial;
  }
  return CutOutcome::kWritten;
}

}  // namespace d88
