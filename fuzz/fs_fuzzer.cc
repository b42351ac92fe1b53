// Drives the file-system readers, the reading of every file, --trim and
// the host names over arbitrary sectors: the input's first byte picks a
// geometry, the rest is a raw disk of it, wrapped in a D88 image.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fs/d88_sector_device.h"
#include "fs/file_content.h"
#include "fs/file_system.h"
#include "fuzz/fuzz_dir.h"
#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "testing/d88_builder.h"
#include "tool/fs/host_names.h"

namespace {

struct RawGeometry {
  int heads, trackSectors, sizeCode;
};
// The FAT12 geometries, and the 2D disk of 256-byte sectors the BASIC
// file systems use.
constexpr RawGeometry kGeometries[] = {{2, 8, 3}, {2, 15, 2}, {2, 8, 2},
                                       {2, 9, 2}, {2, 18, 2}, {2, 16, 1}};

std::string check(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  const RawGeometry& g = kGeometries[data[0] % std::size(kGeometries)];
  d88::testing::ImageBuilder builder;
  const std::vector<std::uint8_t> image =
      d88::testing::addRawTracks(builder, data.subspan(1), g.heads,
                                 g.trackSectors, g.sizeCode)
          .build();
  d88::D88Reader reader;
  if (!reader
           .openSource(std::make_unique<d88::MemorySource>(
               std::span<const std::uint8_t>(image)))
           .value ||
      !reader.selectImage(0)) {
    return {};
  }
  d88::fs::D88SectorDevice device(reader);
  const d88::fs::ReadAttempt read = d88::fs::findFileSystem(device);
  if (!read.recognised) return read.reason.empty() ? "no reason given" : "";
  const d88::fs::FileSystem& fs = read.fileSystem;
  // A file is never more bytes than the disk holds, however it is damaged.
  const std::size_t diskBytes = image.size();
  for (std::size_t i = 0; i < fs.files.size(); ++i) {
    const d88::fs::FileEntry& f = fs.files[i];
    if (f.parent >= static_cast<std::int32_t>(i)) {
      return "a file comes before its folder";
    }
    d88::fs::FileContent content = d88::fs::readFileContent(device, fs, f);
    if (content.bytes.size() > diskBytes) return "a file larger than the disk";
    d88::fs::trimAtEndMark(f, content.bytes);
  }
  // Host names: plain, and never two alike in one folder.
  std::set<std::string> seen;
  for (const d88::fs::HostName& n : d88::fs::hostNames(fs.files)) {
    if (n.path.empty()) continue;
    std::string folded = n.path;
    for (char& c : folded) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (!seen.insert(folded).second) return "two files of one host name";
    std::size_t at = 0;
    while (at <= n.path.size()) {
      const std::size_t end = std::min(n.path.find('/', at), n.path.size());
      const std::string part = n.path.substr(at, end - at);
      if (part.empty() || part == "." || part == ".." ||
          part.find('\\') != std::string::npos) {
        return "a host name that is not plain: " + n.path;
      }
      at = end + 1;
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  d88::fuzzing::failIf(check(std::span(data, size)));
  return 0;
}
