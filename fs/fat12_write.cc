// Placeholder: writing MS-DOS FAT12 disks is not built yet.
#include "fs/file_writer.h"

namespace d88::fs {
namespace {
WriteOutcome notYet() {
  return {false, "d88fs does not write MS-DOS FAT12 disks yet"};
}
}  // namespace

WriteOutcome putFat12(WritableSectorDevice&, const FileSystem&,
                      std::span<const NewFile>) {
  return notYet();
}
WriteOutcome removeFat12(WritableSectorDevice&, const FileSystem&,
                         std::span<const std::string>) {
  return notYet();
}

WriteOutcome makeFat12Folders(WritableSectorDevice&, const FileSystem&,
                              std::span<const std::string>) {
  return notYet();
}
std::optional<DiskShape> fat12Shape(std::string_view, std::string& reason) {
  reason = notYet().reason;
  return std::nullopt;
}
WriteOutcome formatFat12(WritableSectorDevice&, std::string_view,
                         std::string_view, std::vector<std::string>&) {
  return notYet();
}

}  // namespace d88::fs
