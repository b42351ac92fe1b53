/*
 * Reads the file system of one disk image into a list of file names and a parallel list of the
 * sectors of each. find fills both lists once; sectorFiles then looks those sectors up by ID on an
 * image the caller chooses, and maps each data position found to the index of its file.
 */
#include "tool/fs_layout.h"

#include "fs/d88_sector_device.h"
#include "fs/file_content.h"

namespace d88 {

std::unique_ptr<FsLayout> FsLayout::find(D88Reader& reader, std::int32_t image,
                                         std::string& failure) {
  const ReadResult<bool> selected = reader.loadImage(image);
  if (selected.failed()) failure = selected.failure;
  if (!selected.value) return nullptr;
  fs::D88SectorDevice device(reader);
  const fs::ReadAttempt found = fs::findFileSystem(device);
  // A failure from selecting the image, or one already in the caller's string, is kept. A layout
  // can therefore come back with a failure set.
  if (failure.empty()) failure = device.firstFailure();
  if (!found.recognised) return nullptr;
  auto layout = std::make_unique<FsLayout>();
  layout->systemName_ = found.fileSystem.name;
  for (const fs::FileEntry& file : found.fileSystem.files) {
    if (file.deleted || file.directory) continue;
    layout->names_.push_back(file.name);
    layout->sectors_.push_back(file.sectors);
  }
  return layout;
}

ReadResult<SectorFiles> FsLayout::sectorFiles(D88Reader& reader,
                                              std::int32_t image) const {
  ReadResult<SectorFiles> result;
  const ReadResult<bool> selected = reader.loadImage(image);
  result.failure = selected.failure;
  if (!selected.value) return result;
  for (std::size_t f = 0; f < sectors_.size(); ++f) {
    for (const fs::FileSector& s : sectors_[f]) {
      const ReadResult<std::optional<SectorPlace>> located =
          reader.locateSector({s.track, s.key.c, s.key.h, s.key.r, s.key.n});
      // The first failed lookup is the one reported; the remaining sectors are still looked up, so
      // the map may be partial.
      if (located.failed() && !result.failed()) {
        result.failure = located.failure;
      }
      // A sector two files claim (a cross-link) is named for the first.
      if (located.value) result.value.emplace(located.value->dataPosition, f);
    }
  }
  return result;
}

}  // namespace d88
