// Placeholder: writing CP/M disks is not built yet.
#include "fs/file_writer.h"

namespace d88::fs {
namespace {
WriteOutcome notYet() { return {false, "d88fs does not write CP/M disks yet"}; }
}  // namespace

WriteOutcome putCpm(WritableSectorDevice&, const FileSystem&,
                    std::span<const NewFile>) {
  return notYet();
}
WriteOutcome removeCpm(WritableSectorDevice&, const FileSystem&,
                       std::span<const std::string>) {
  return notYet();
}
std::optional<DiskShape> cpmShape(std::string_view, std::string& reason) {
  reason = notYet().reason;
  return std::nullopt;
}
WriteOutcome formatCpm(WritableSectorDevice&, std::string_view,
                       std::string_view, std::vector<std::string>&) {
  return notYet();
}

}  // namespace d88::fs
