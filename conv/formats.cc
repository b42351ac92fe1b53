/*
 * Chooses the container format of a disk file and passes the work to that format's reader or
 * writer. A format can be found from an extension or name, or from the file's first bytes and
 * total size. Detection runs from the formats with their own checks down to raw, which is the
 * answer when nothing else fits, so it never fails. D88 stands apart: it is written here through
 * exportD88, but reading it is refused.
 */
#include "conv/formats.h"

#include <algorithm>

#include "disk/d88_export.h"
#include "image/coding.h"
#include "image/d88_format.h"

namespace d88 {
namespace {

// The D88 header with a table of 160 tracks: 0x20 bytes and 160 x 4.
constexpr std::int64_t kShortD88Header = 0x2A0;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Each name returned is also a key in containerOfExtension's table, so containerNamed turns it
// back into the same container. The empty string is left for values outside the enum.
const char* containerName(Container c) {
  switch (c) {
    case Container::kD88:
      return "d88";
    case Container::kRaw:
      return "raw";
    case Container::kHfe:
      return "hfe";
    case Container::kFdi:
      return "fdi";
    case Container::kDim:
      return "dim";
    case Container::kImd:
      return "imd";
  }
  return "";
}

// Matches exactly: the extension must be in lower case and without its dot. Callers with text in
// mixed case go through containerNamed, where "D77" becomes "d77" and gives kD88.
std::optional<Container> containerOfExtension(std::string_view extension) {
  static constexpr std::pair<std::string_view, Container> kExtensions[] = {
      {"d88", Container::kD88}, {"d77", Container::kD88},
      {"d68", Container::kD88}, {"88d", Container::kD88},
      {"hfe", Container::kHfe}, {"fdi", Container::kFdi},
      {"dim", Container::kDim}, {"imd", Container::kImd},
      {"raw", Container::kRaw}, {"2d", Container::kRaw},
      {"2dd", Container::kRaw}, {"2hd", Container::kRaw},
      {"hdm", Container::kRaw}, {"xdf", Container::kRaw},
      {"img", Container::kRaw}, {"ima", Container::kRaw},
      {"hd4", Container::kRaw}, {"hd5", Container::kRaw},
      {"dd6", Container::kRaw}, {"dd9", Container::kRaw},
      {"ddb", Container::kRaw}, {"hdb", Container::kRaw},
  };
  for (const auto& [name, container] : kExtensions) {
    if (name == extension) return container;
  }
  return std::nullopt;
}

std::optional<Container> containerNamed(std::string_view name) {
  return containerOfExtension(lower(name));
}

// Needs a whole header in head, while size is that of the file. The image may be smaller than the
// file but not larger; a larger one is left to looksLikeCutD88.
bool looksLikeD88(std::span<const std::uint8_t> head, std::int64_t size) {
  if (head.size() < static_cast<std::size_t>(kHeaderSize)) return false;
  const auto imageSize =
      static_cast<std::uint32_t>(readLe32(head.data() + kImageSizeOffset));
  if (imageSize < kShortD88Header || imageSize > size) return false;
  for (int t = 0; t < kTrackSlots; ++t) {
    const auto offset = static_cast<std::uint32_t>(
        readLe32(head.data() + kTrackTableOffset + 4 * t));
    // Zero marks a missing track, and an offset past the image's end is passed over without
    // rejecting the file.
    if (offset == 0 || offset >= imageSize) continue;
    // A track here would lie inside the header or its table.
    if (offset < kShortD88Header) return false;
    // Entries 160-163 of an older writer's table are record bytes.
    if (t >= 160) break;
  }
  return true;
}

// Takes no file size, because a cut image claims more bytes than are there. What it goes by
// instead is the lowest track offset: entries 0, 0x2A0 and 0x13A0 give 0x2A0 and pass, while a
// table whose lowest entry is 0x400 fails.
bool looksLikeCutD88(std::span<const std::uint8_t> head) {
  if (head.size() < static_cast<std::size_t>(kHeaderSize)) return false;
  const auto imageSize =
      static_cast<std::uint32_t>(readLe32(head.data() + kImageSizeOffset));
  if (imageSize < kShortD88Header) return false;
  std::uint32_t smallest = 0;
  for (int t = 0; t < 160; ++t) {
    const auto offset = static_cast<std::uint32_t>(
        readLe32(head.data() + kTrackTableOffset + 4 * t));
    if (offset != 0 && offset < imageSize &&
        (smallest == 0 || offset < smallest)) {
      smallest = offset;
    }
  }
  // With no usable entry smallest is still 0, which equals neither length, so an empty table is
  // refused.
  return smallest == kShortD88Header || smallest == kHeaderSize;
}

// The order matters, as the first match wins. The head must be long enough for each check: under
// 256 bytes no DIM is found, and under kHeaderSize no D88.
Container detectContainer(std::span<const std::uint8_t> head,
                          std::int64_t size) {
  if (looksLikeHfe(head)) return Container::kHfe;
  if (looksLikeImd(head)) return Container::kImd;
  if (looksLikeDim(head)) return Container::kDim;
  if (looksLikeD88(head, size)) return Container::kD88;
  // FDI's check wants the whole file's size: a header of its own length.
  if (head.size() >= 0x20 && head[0] == 0 && head[1] == 0 && head[2] == 0 &&
      head[3] == 0) {
    const auto header = static_cast<std::uint32_t>(readLe32(head.data() + 8));
    const auto data = static_cast<std::uint32_t>(readLe32(head.data() + 12));
    // Lighter than fdiHeader, as the geometry is not checked, so readFdi may still refuse the
    // file. The 64-bit sum cannot wrap.
    if (header >= 0x20 && std::int64_t{header} + data == size) {
      return Container::kFdi;
    }
  }
  // A raw image's size, else a D88 image cut short: its first track right
  // after its header, its size more than the file holds.
  if (geometriesOfSize(size).empty() && looksLikeCutD88(head)) {
    return Container::kD88;
  }
  return Container::kRaw;
}

// Only raw files use the geometry given; the other readers are not passed it.
ContainerRead readContainer(Container c, std::span<const std::uint8_t> bytes,
                            const std::optional<Geometry>& geometry) {
  switch (c) {
    case Container::kRaw:
      return readRaw(bytes, geometry);
    case Container::kHfe:
      return readHfe(bytes);
    case Container::kFdi:
      return readFdi(bytes);
    case Container::kDim:
      return readDim(bytes);
    case Container::kImd:
      return readImd(bytes);
    case Container::kD88:
      break;
  }
  ContainerRead read;
  read.problem = "D88 files are read through the reader";
  return read;
}

// D88 takes all the images, the other formats just the first. The geometry reaches raw, FDI and
// DIM, and when reaches IMD alone.
ContainerWrite writeContainer(Container c, std::span<const DiskImage> images,
                              const std::optional<Geometry>& geometry,
                              const std::string& when) {
  ContainerWrite write;
  // Must come before the switch, since front() on an empty span is undefined.
  if (images.empty()) {
    write.problem = "there is no image to write";
    return write;
  }
  switch (c) {
    case Container::kD88: {
      // Losses are gathered before the export, so they are reported even if it fails.
      for (const DiskImage& image : images) addD88Losses(image, write.losses);
      std::optional<std::vector<std::uint8_t>> bytes = exportD88(images);
      if (!bytes) {
        write.problem = "the images pass the 4 GiB a D88 file holds";
      } else {
        write.bytes = std::move(*bytes);
      }
      return write;
    }
    case Container::kRaw:
      return writeRaw(images.front(), geometry);
    case Container::kHfe:
      return writeHfe(images.front());
    case Container::kFdi:
      return writeFdi(images.front(), geometry);
    case Container::kDim:
      return writeDim(images.front(), geometry);
    case Container::kImd:
      return writeImd(images.front(), when);
  }
  return write;
}

}  // namespace d88
