// Placeholder: writing N88-BASIC disks is not built yet.
#include "fs/file_writer.h"

namespace d88::fs {
namespace {
WriteOutcome notYet() {
  return {false, "d88fs does not write N88-BASIC disks yet"};
}
}  // namespace

WriteOutcome putN88(WritableSectorDevice&, const FileSystem&,
                    std::span<const NewFile>) {
  return notYet();
}
WriteOutcome removeN88(WritableSectorDevice&, const FileSystem&,
                       std::span<const std::string>) {
  return notYet();
}
std::optional<DiskShape> n88Shape(std::string_view, std::string& reason) {
  reason = notYet().reason;
  return std::nullopt;
}
WriteOutcome formatN88(WritableSectorDevice&, std::string_view,
                       std::string_view, std::vector<std::string>&) {
  return notYet();
}

}  // namespace d88::fs
