// Drives the N88-BASIC, Hu-BASIC and CP/M readers over arbitrary disks of
// 256-byte sectors: 2D, 2DD or 2HD by the input's first byte. The input's
// bytes after four control bytes fill the tracks the readers look at first
// (the N88-BASIC system track, then tracks 0, 1 and 4), then every other
// track, over again from the start where they run out; the control bytes
// leave sectors out or give them an error status. Where the CP/M reader
// takes the disk for CP/M, a file is put onto it and one removed: each
// change is refused with a reason, or reads back as made.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "fs/file_writer.h"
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

const d88::fs::FileEntry* liveNamed(const d88::fs::FileSystem& fs,
                                    const std::string& name) {
  for (const auto& file : fs.files) {
    if (!file.deleted && file.name == name) return &file;
  }
  return nullptr;
}

// A file of `size` bytes put onto the disk (a copy of it) reads back as
// those bytes and 0x1A to the end of its last record; the first live file
// removed is no longer listed.
void checkCpmWriter(d88::testing::MemorySectorDevice& disk, std::size_t size,
                    std::uint8_t seed) {
  const d88::fs::ReadAttempt before = d88::fs::readKnownCpm(disk);
  if (!before.recognised) return;
  d88::fs::NewFile file;
  file.name = "FUZZ.DAT";
  file.bytes.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    file.bytes[i] = static_cast<std::uint8_t>(i * seed);
  }
  d88::testing::MemorySectorDevice device = disk;
  const d88::fs::WriteOutcome put =
      d88::fs::putCpm(device, before.fileSystem, std::span(&file, 1));
  d88::fuzzing::failIf(
      !put.ok && put.reason.empty() ? "a refused put gave no reason" : "");
  if (put.ok) {
    const d88::fs::ReadAttempt after = d88::fs::readKnownCpm(device);
    d88::fuzzing::failIf(!after.recognised ? "a put disk no longer reads" : "");
    if (!after.recognised) return;
    const auto* found = liveNamed(after.fileSystem, file.name);
    d88::fuzzing::failIf(found == nullptr ? "a put file is not listed" : "");
    if (found == nullptr) return;
    auto want = file.bytes;
    want.resize((size + 127) / 128 * 128, 0x1A);
    d88::fuzzing::failIf(
        d88::fs::readFileContent(device, after.fileSystem, *found).bytes != want
            ? "a put file reads back otherwise"
            : "");
  }
  for (const auto& live : before.fileSystem.files) {
    if (live.deleted) continue;
    device = disk;
    const std::string names[] = {live.name};
    const d88::fs::WriteOutcome removed =
        d88::fs::removeCpm(device, before.fileSystem, names);
    d88::fuzzing::failIf(!removed.ok && removed.reason.empty()
                             ? "a refused removal gave no reason"
                             : "");
    if (removed.ok) {
      const d88::fs::ReadAttempt after = d88::fs::readKnownCpm(device);
      d88::fuzzing::failIf(!after.recognised ||
                                   liveNamed(after.fileSystem, live.name)
                               ? "a removed file is still listed"
                               : "");
    }
    break;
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
  checkCpmWriter(device, (gap * 256 + first) * 2, input[3]);
  return 0;
}
