// Files as layouts: a layout names files, each made of sectors of the
// disk, and tells which of its files each sector's data go into. d88cut's
// ten regions are one layout; a disk's own file system is another. The
// programs count, name and colour what they find by a layout's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "image/d88_reader.h"

namespace d88 {

// Sectors by where their data lie in the file, each with its file's index.
using SectorFiles = std::map<std::int64_t, std::size_t>;

class FileLayout {
 public:
  virtual ~FileLayout() = default;
  virtual std::size_t fileCount() const = 0;
  virtual const std::string& fileName(std::size_t file) const = 0;
  // The files of image `image` of the file open in `reader`: which file
  // each sector's data go into. The first read error met is the
  // failure. May leave another image selected: the caller selects the one
  // it reads next.
  virtual ReadResult<SectorFiles> sectorFiles(D88Reader& reader,
                                              std::int32_t image) const = 0;
};

}  // namespace d88
