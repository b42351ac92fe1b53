// Drives the N88-BASIC, Hu-BASIC and CP/M readers over arbitrary disks of
// 256-byte sectors: 2D, 2DD or 2HD by the input's first byte. The input's
// bytes after four control bytes fill the tracks the readers look at first
// (the N88-BASIC system track, then tracks 0, 1 and 4), then every other
// track, over again from the start where they run out; the control bytes
// leave sectors out or give them an error status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fs/file_system.h"
#include "fuzz/fuzz_dir.h"
#include "testing/memory_sector_device.h"

namespace {

struct Shape {
  std::int32_t media;
  std::int32_t tracks;
  std::int32_t sectors;
  std::int32_t systemTrack;  // N88-BASIC's, laid first
};
constexpr Shape kShapes[] = {
    {0x00, 80, 16, 37}, {0x10, 160, 16, 80}, {0x20, 154, 26, 0}};
constexpr std::size_t kSectorBytes = 256;
constexpr std::size_t kControlBytes = 4;

std::vector<std::int32_t> trackOrder(const Shape& shape) {
  std::vector<std::int32_t> order{shape.systemTrack};
  for (const std::int32_t t : {0, 1, 4}) {
    if (t != shape.systemTrack) order.push_back(t);
  }
  for (std::int32_t t = 0; t < shape.tracks; ++t) {
    if (t != shape.systemTrack && t != 0 && t != 1 && t != 4)
      order.push_back(t);
  }
  return order;
}

void check(const d88::fs::ReadAttempt& attempt, std::int32_t tracks) {
  if (!attempt.recognised) {
    d88::fuzzing::failIf(attempt.reason.empty() ? "a refusal gave no reason"
                                                : "");
    return;
  }
  for (const auto& file : attempt.fileSystem.files) {
    d88::fuzzing::failIf(file.size < 0 ? "a file of negative size" : "");
    for (const auto& s : file.sectors) {
      d88::fuzzing::failIf(s.track < 0 || s.track >= tracks
                               ? "a file's sector off the disk"
                               : "");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size <= kControlBytes) return 0;
  const std::span<const std::uint8_t> input(data, size);
  const Shape& shape = kShapes[input[0] % 3];
  // Every `gap`-th sector from `first` on goes missing (or, with bit 0 of
  // the fourth byte clear, reads with a data CRC error); none for gap 0.
  const std::size_t gap = input[1];
  const std::size_t first = input[2];
  const bool missing = (input[3] & 1) != 0;
  const auto body = input.subspan(kControlBytes);
  d88::testing::MemorySectorDevice device(shape.media);
  std::size_t at = 0;
  std::size_t index = 0;
  for (const std::int32_t t : trackOrder(shape)) {
    for (std::int32_t r = 1; r <= shape.sectors; ++r, ++index) {
      d88::testing::MemorySectorDevice::Record record;
      record.key = {t / 2, t % 2, r, 1};
      record.read.found = true;
      record.read.data.reserve(kSectorBytes);
      while (record.read.data.size() < kSectorBytes) {
        const std::size_t take =
            std::min(kSectorBytes - record.read.data.size(), body.size() - at);
        const auto from = body.subspan(at, take);
        record.read.data.insert(record.read.data.end(), from.begin(),
                                from.end());
        at = (at + take) % body.size();
      }
      if (gap != 0 && index >= first && (index - first) % gap == 0) {
        if (missing) continue;
        record.read.status = 0xB0;
      }
      device.add(t, std::move(record));
    }
  }
  check(d88::fs::readN88(device), shape.tracks);
  check(d88::fs::readHu(device), shape.tracks);
  check(d88::fs::readCpm(device), shape.tracks);
  return 0;
}
