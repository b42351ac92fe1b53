// A disk's own file system as a layout: its files (those not deleted,
// folders aside), each made of the sectors its file system gives it, so
// that d88diff can name the file of the disk a differing sector is in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "tool/file_layout.h"

namespace d88 {

class FsLayout final : public FileLayout {
 public:
  // The file system of image `image` of the file open in `reader`, or null
  // where it holds none that d88fs reads (or a read error kept one from
  // being found: `failure` says so). Leaves `image` selected.
  static std::unique_ptr<FsLayout> find(D88Reader& reader, std::int32_t image,
                                        std::string& failure);

  std::size_t fileCount() const override { return names_.size(); }
  const std::string& fileName(std::size_t file) const override {
    return names_[file];
  }
  // The sectors of the files, found by their IDs on image `image` of
  // `reader`: the same file system's files on another dump of the disk.
  ReadResult<SectorFiles> sectorFiles(D88Reader& reader,
                                      std::int32_t image) const override;
  const std::string& systemName() const { return systemName_; }

 private:
  std::string systemName_;
  std::vector<std::string> names_;
  std::vector<std::vector<fs::FileSector>> sectors_;
};

}  // namespace d88
