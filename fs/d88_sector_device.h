// The sectors of one image of a D88 file, as the file-system readers ask
// for them. The only place where they meet D88Reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_writer.h"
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

// The bytes of a whole D88 file held in memory, one image of which is a
// disk whose sectors' data can be overwritten in place: a write changes
// the data bytes of one record and nothing else, so every header, mark,
// record, other image and byte of layout stays as it was.
class D88FileDevice : public WritableSectorDevice {
 public:
  // Takes the file's bytes over; select() chooses the image.
  explicit D88FileDevice(std::vector<std::uint8_t> file);
  ~D88FileDevice() override;
  D88FileDevice(const D88FileDevice&) = delete;
  D88FileDevice& operator=(const D88FileDevice&) = delete;

  // The images the file holds, 0 ... kMaxImages.
  std::int32_t imageCount() const { return reader_.imageCount(); }
  // Selects image `index`; false when the file has no such image.
  bool select(std::int32_t index);
  // The reader over the bytes (as they are now), with the image selected.
  D88Reader& reader() { return reader_; }
  // The file's bytes, with every write made so far.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Hands the bytes over; the device reads nothing after it.
  std::vector<std::uint8_t> release();

  std::int32_t trackCount() const override { return sectors_.trackCount(); }
  std::vector<SectorKey> trackIds(std::int32_t track) override {
    return sectors_.trackIds(track);
  }
  SectorRead read(std::int32_t track, const SectorKey& key) override {
    return sectors_.read(track, key);
  }
  std::int32_t mediaType() const override { return sectors_.mediaType(); }
  // Overwrites the data of the record read() reads for `key`: false, and
  // nothing changed, when there is none, `bytes` is not exactly as long
  // as its data, or its data do not lie whole in the file. Tracks of
  // kDeviceTrackRecords records or more are not written, as they are not
  // read.
  bool write(std::int32_t track, const SectorKey& key,
             std::span<const std::uint8_t> bytes) override;

 private:
  std::vector<std::uint8_t> bytes_;
  D88Reader reader_;
  D88SectorDevice sectors_{reader_};
};

}  // namespace d88::fs
