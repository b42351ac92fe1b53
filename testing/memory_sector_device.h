// A disk held in memory as records by track, for the file-system readers'
// tests and fuzzer: made from a D88 image through the project's reader, or
// record by record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fs/file_system.h"
#include "fs/file_writer.h"
#include "fs/sector_device.h"

namespace d88::testing {

class MemorySectorDevice : public fs::WritableSectorDevice {
 public:
  struct Record {
    fs::SectorKey key;
    fs::SectorRead read;
  };

  explicit MemorySectorDevice(std::int32_t media = 0) : media_(media) {}

  // The records of image 0 of the D88 file `image`, read with D88Reader;
  // nullopt when it holds no image.
  static std::optional<MemorySectorDevice> fromD88(
      std::span<const std::uint8_t> image);

  // Appends a record to track index `track`.
  void add(std::int32_t track, Record record);
  // The records of track index `track` (created empty when absent).
  std::vector<Record>& track(std::int32_t track);
  // The first record of `track` with ID `key`; nullptr when none.
  Record* find(std::int32_t track, const fs::SectorKey& key);

  // How many times read() and trackIds() were called: the work a reader
  // did.
  std::int64_t calls() const { return calls_; }

  std::int32_t trackCount() const override {
    return static_cast<std::int32_t>(tracks_.size());
  }
  std::vector<fs::SectorKey> trackIds(std::int32_t track) override;
  fs::SectorRead read(std::int32_t track, const fs::SectorKey& key) override;
  std::int32_t mediaType() const override { return media_; }
  bool write(std::int32_t track, const fs::SectorKey& key,
             std::span<const std::uint8_t> bytes) override;

 private:
  std::int32_t media_;
  std::vector<std::vector<Record>> tracks_;
  std::int64_t calls_ = 0;
};

// A regular disk's sectors, back to back in track-index order (cylinder 0
// head 0, cylinder 0 head 1, ...), R 1 ... `sectorsPerTrack` of size code
// `n` on each track, as a D88 image written by the tests' builder.
// `order`, where given, is the order of the R numbers within each track
// (an interleave), else R order. Tracks past the bytes are left out.
std::vector<std::uint8_t> d88FromRaw(std::span<const std::uint8_t> raw,
                                     int tracks, int sectorsPerTrack, int n,
                                     std::uint8_t media,
                                     std::span<const int> order = {});

// The bytes a generic read of `sectors` gives: each sector's data in turn,
// cut to `size` bytes (fewer where a sector is missing or short).
std::vector<std::uint8_t> sectorBytes(
    MemorySectorDevice& device, const std::vector<fs::FileSector>& sectors,
    std::int64_t size);

}  // namespace d88::testing
