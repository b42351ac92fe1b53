#include "tool/cut_file.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "tool/platform.h"
#include "tool/sector_marks.h"

namespace d88 {
namespace {

// Every cut reads into this one area from its start.
std::array<std::uint8_t, kTransferBufferSize> transferBuffer;

}  // namespace

RegionRead readRegion(D88Reader& reader, const Region& region,
                      std::uint8_t* buffer) {
  const std::int32_t total = region.skip + region.length;
  reader.clearReadError();
  const SectorAddress& at = region.start;
  const std::int32_t read =
      reader.readSectors(at.track, at.c, at.h, at.r, at.n, buffer, total);

  RegionRead result;
  // readSectors counts whole sectors of 128 << n bytes, so the sector that
  // stopped the run is that many on. Every sector on the way was read.
  result.stop = at;
  const bool sizeCodeFits = at.n >= 0 && at.n <= kMaxSizeCode;
  if (sizeCodeFits && read > 0) {
    for (std::int32_t i = 0; i < read / (std::int32_t{128} << at.n); ++i) {
      result.stop = reader.nextSector(result.stop);
    }
  }
  // A sector that stopped the run by being short still gave its bytes (the
  // run copied them): they are the disk's, and count as such.
  std::int32_t tail = 0;
  if (sizeCodeFits && read < total && reader.readError().empty()) {
    const SectorAddress& s = result.stop;
    const std::int32_t chunk =
        std::min(std::int32_t{128} << at.n, total - read);
    tail = reader.readSector(s.track, s.c, s.h, s.r, s.n, buffer + read, chunk);
    if (reader.findSector(s.track, s.c, s.h, s.r, s.n)) result.stopBytes = tail;
  }

  // Bytes the disk did not deliver must not be those of an earlier cut.
  std::fill(buffer + std::clamp(read + tail, std::int32_t{0}, total),
            buffer + total, std::uint8_t{0});
  result.fromDisk =
      std::clamp(read + tail - region.skip, std::int32_t{0}, region.length);
  if (!reader.readError().empty()) {
    result.outcome = RegionRead::Outcome::kReadError;
    return result;
  }
  if (read + tail == 0) {
    result.outcome = RegionRead::Outcome::kMissing;
  } else if (read < total) {
    result.outcome = RegionRead::Outcome::kPartial;
  } else {
    result.outcome = RegionRead::Outcome::kComplete;
  }
  auto note = [&](const SectorAddress& sector) {
    const std::optional<SectorHeader> header =
        reader.findSector(sector.track, sector.c, sector.h, sector.r, sector.n);
    if (header && isMarked(*header)) result.marked.push_back({sector, *header});
  };
  if (result.outcome != RegionRead::Outcome::kMissing) {
    SectorAddress sector = at;
    for (std::int32_t i = 0; i < read / (std::int32_t{128} << at.n); ++i) {
      note(sector);
      sector = reader.nextSector(sector);
    }
    if (result.outcome == RegionRead::Outcome::kPartial) note(result.stop);
  }
  return result;
}

std::string sectorText(const SectorAddress& at) {
  return "T" + std::to_string(at.track) + " C" + std::to_string(at.c) + " H" +
         std::to_string(at.h) + " R" + std::to_string(at.r);
}

CutOutcome cutFile(D88Reader& reader, const CutTarget& target,
                   std::ostream& out, std::ostream& err) {
  const Region& region = target.region;
  if (!fitsTransferBuffer(region)) return CutOutcome::kInvalidRegion;
  const RegionRead read = readRegion(reader, region, transferBuffer.data());
  switch (read.outcome) {
    case RegionRead::Outcome::kReadError:
      return CutOutcome::kReadError;
    case RegionRead::Outcome::kMissing:
      return CutOutcome::kNotFound;
    case RegionRead::Outcome::kComplete:
    case RegionRead::Outcome::kPartial:
      break;
  }

  out << "cutting ... " << target.name << '\n';
  std::string error;
  const auto bytes = std::span(transferBuffer)
                         .subspan(static_cast<std::size_t>(region.skip),
                                  static_cast<std::size_t>(region.length));
  // Replacing the image would destroy what is being cut from it.
  if (identifyFile(target.name.c_str()).sameAs(reader.fileIdentity())) {
    err << "d88cut: cannot write " << target.name
        << ": it is the input image\n";
    return CutOutcome::kWriteFailed;
  }
  if (!replaceFile(target.name, bytes, error)) {
    err << "d88cut: cannot write " << target.name << ": " << error << '\n';
    return CutOutcome::kWriteFailed;
  }
  if (read.outcome == RegionRead::Outcome::kPartial) {
    err << "d88cut: warning: " << target.name << ": only " << read.fromDisk
        << " of " << region.length << " bytes were read from the disk\n";
  }
  // A dump that says its data is bad is not cut in silence; nor is data the
  // disk marked as deleted, which is no error and is said as what it is.
  std::vector<const RegionRead::MarkedSector*> withError, deleted;
  for (const RegionRead::MarkedSector& m : read.marked) {
    if (hasErrorStatus(m.header)) withError.push_back(&m);
    if (hasDeletedMark(m.header)) deleted.push_back(&m);
  }
  if (!withError.empty()) {
    const bool one = withError.size() == 1;
    err << "d88cut: warning: " << target.name << ": " << withError.size()
        << (one ? " sector was" : " sectors were")
        << " recorded with an error on the original disk ("
        << (one ? "" : "the first: ") << sectorText(withError.front()->at)
        << ": " << markWords(withError.front()->header) << ")\n";
  }
  if (!deleted.empty()) {
    const bool one = deleted.size() == 1;
    err << "d88cut: warning: " << target.name << ": " << deleted.size()
        << (one ? " sector has a deleted-data mark"
                : " sectors have deleted-data marks")
        << " on the original disk (" << (one ? "" : "the first: ")
        << sectorText(deleted.front()->at) << ")\n";
  }
  return read.outcome == RegionRead::Outcome::kPartial ? CutOutcome::kPartial
                                                       : CutOutcome::kWritten;
}

}  // namespace d88
