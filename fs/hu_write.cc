// Placeholder: writing Hu-BASIC disks is not built yet.
#include "fs/file_writer.h"

namespace d88::fs {
namespace {
WriteOutcome notYet() {
  return {false, "d88fs does not write Hu-BASIC disks yet"};
}
}  // namespace

WriteOutcome putHu(WritableSectorDevice&, const FileSystem&,
                   std::span<const NewFile>) {
  return notYet();
}
WriteOutcome removeHu(WritableSectorDevice&, const FileSystem&,
                      std::span<const std::string>) {
  return notYet();
}
std::optional<DiskShape> huShape(std::string_view, std::string& reason) {
  reason = notYet().reason;
  return std::nullopt;
}
WriteOutcome formatHu(WritableSectorDevice&, std::string_view, std::string_view,
                      std::vector<std::string>&) {
  return notYet();
}

}  // namespace d88::fs
