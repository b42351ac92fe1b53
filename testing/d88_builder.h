// Writes D88 images for tests and samples. Every field can be given any
// value, wrong ones included, so that a test builds exactly the image it
// needs. This is not part of the reader: it trusts nothing it is told.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace d88::testing {

// One sector record: header fields and the data stored after the header.
struct Sector {
  std::uint8_t c = 0, h = 0, r = 1, n = 1;
  // Sector count written into the header; the number of records of its
  // track when not set.
  std::optional<std::uint16_t> count;
  // Data length written into the header; data.size() when not set.
  std::optional<std::uint16_t> dataLength;
  // The bytes that are only reported: density, deleted mark, status.
  std::uint8_t density = 0, deleted = 0, status = 0;
  std::vector<std::uint8_t> data;
};

// A sector record with ID (c, h, r, n) holding `data`, its count and data
// length left to the builder.
Sector sector(int c, int h, int r, int n, std::vector<std::uint8_t> data);

// The data of a sector as the sample image fills it: a 16-byte label such as
// "T077 C38 H1 R07\n", repeated (and cut) to `size` bytes.
std::vector<std::uint8_t> labelledData(int track, int c, int h, int r,
                                       std::size_t size = 256);

// The labelled data of sectors `first` ... `last` of track index `track` of a
// regular disk, back to back: what a run over them reads.
std::vector<std::uint8_t> labelledRun(int track, int first, int last);

// What d88cut cuts from a regular disk (labelledRun over the plan's
// regions), by output name: PROG, DRIVER, MUS00 ... MUS07.
std::map<std::string, std::vector<std::uint8_t>> regularDiskOutputs();

// Sectors `first` ... `last` of track index `track`, C = track / 2,
// H = track % 2, size code 1, with labelled 256-byte data.
std::vector<Sector> regularTrack(int track, int first = 1, int last = 16);

// The tracks of a raw sector image (no header; cylinder 0 head 0, cylinder
// 0 head 1, cylinder 1 head 0, ...; sectors R = 1 ... `trackSectors` of
// 128 << `sizeCode` bytes each, C and H by position) added to `builder`.
// A sector the raw image ends inside holds what is left of it; the tracks
// after its end are absent.
class ImageBuilder;
ImageBuilder& addRawTracks(ImageBuilder& builder,
                           std::span<const std::uint8_t> raw, int heads,
                           int trackSectors, int sizeCode);

class ImageBuilder {
 public:
  // Header fields. The name is stored in the 16-byte name field, cut or
  // zero-padded to fit.
  ImageBuilder& name(std::string_view name);
  ImageBuilder& media(std::uint8_t media);
  ImageBuilder& writeProtection(std::uint8_t value);
  // Overrides the image size field; the image's real size when not set.
  ImageBuilder& imageSize(std::uint32_t size);

  // Appends a track's records after the ones added so far and points track
  // table entry `track` at them.
  ImageBuilder& track(int track, std::vector<Sector> sectors);
  // Overrides track table entry `track`, whatever track() put there.
  ImageBuilder& trackOffset(int track, std::uint32_t offset);

  // The image's bytes: header, then the tracks in the order they were added.
  std::vector<std::uint8_t> build() const;

  // A complete double-sided disk: every track index 0 ... 2 * cylinders - 1
  // holds sectors 1 ... 16 of 256 bytes, labelled with their address.
  static ImageBuilder regularDisk(int cylinders = 40);
  // Only the tracks d88cut's regions lie on (1-3 and 75-78), regular and
  // complete: the smallest image from which all ten outputs can be cut.
  static ImageBuilder planTracks();

 private:
  std::vector<std::uint8_t> name_;
  std::uint8_t media_ = 0;
  std::uint8_t writeProtection_ = 0;
  std::optional<std::uint32_t> imageSize_;
  std::vector<std::pair<int, std::vector<Sector>>> tracks_;
  std::vector<std::pair<int, std::uint32_t>> trackOffsets_;
};

// Appends `bytes` to `out`.
void append(std::vector<std::uint8_t>& out,
            const std::vector<std::uint8_t>& bytes);
// The parts, back to back.
std::vector<std::uint8_t> concat(
    std::initializer_list<std::vector<std::uint8_t>> parts);

// Writes `bytes` to `path`, replacing it; false if that fails.
bool saveFile(const std::filesystem::path& path,
              std::span<const std::uint8_t> bytes);
// Writes `bytes` to `path`, replacing it. Aborts the test run if it cannot.
void writeFile(const std::filesystem::path& path,
               const std::vector<std::uint8_t>& bytes);
// Reads a whole file; nullopt if it cannot be opened.
std::optional<std::vector<std::uint8_t>> readFile(
    const std::filesystem::path& path);

}  // namespace d88::testing
