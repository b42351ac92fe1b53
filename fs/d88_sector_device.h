// The sectors of one image of a D88 file, as the file-system readers ask
// for them. The only place where they meet D88Reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fs/sector_device.h"
#include "image/d88_reader.h"

namespace d88::fs {

// The most records of a track a reader is shown: more than any file
// system's tracks hold. A track of this many or more has no sector a
// reader can read.
inline constexpr std::int32_t kDeviceTrackRecords = 256;

// Reads the image that `reader` has selected (loadImage); the reader must
// outlive the device and keep that selection while the device is used.
class D88SectorDevice : public SectorDevice {
 public:
  explicit D88SectorDevice(D88Reader& reader) : reader_(reader) {}

  std::int32_t trackCount() const override;
  std::vector<SectorKey> trackIds(std::int32_t track) override;
  SectorRead read(std::int32_t track, const SectorKey& key) override;
  std::int32_t mediaType() const override;

  // The system's words for the first read error a read met, so that the
  // program can say the image could not be read; empty if none did.
  const std::string& firstFailure() const { return firstFailure_; }

 private:
  void keep(const std::string& failure) {
    if (firstFailure_.empty()) firstFailure_ = failure;
  }

  D88Reader& reader_;
  std::string firstFailure_;
  // The last few tracks listed whole (without a read error), newest last:
  // the readers that try a disk list the same system tracks in turn, and a
  // long track's walk is most of such a try.
  static constexpr std::size_t kListedTracks = 4;
  std::vector<std::pair<std::int32_t, std::vector<SectorKey>>> listed_;
};

}  // namespace d88::fs
