/*
 * Picks, by a file system's kind string, the function that does the work, so a caller can put,
 * remove, make folders or format without knowing the system. Changes to an existing disk take the
 * kind from the FileSystem passed in; formatting takes it from the caller. An unmatched kind comes
 * back as a refusal with a reason, and the device is not touched.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "fs/file_writer.h"

namespace d88::fs {
namespace {

WriteOutcome refused(std::string reason) { return {false, std::move(reason)}; }

std::string unknownKind(std::string_view kind) {
  return "d88fs writes no file system of kind \"" + std::string(kind) + "\"";
}

// The names in the order given, each once: a name given twice is one file
// removed or one folder made.
std::vector<std::string> eachOnce(std::span<const std::string> names) {
  std::vector<std::string> once;
  for (const std::string& name : names) {
    if (std::find(once.begin(), once.end(), name) == once.end()) {
      once.push_back(name);
    }
  }
  return once;
}

}  // namespace

WriteOutcome putFiles(WritableSectorDevice& device,
                      const FileSystem& fileSystem,
                      std::span<const NewFile> files) {
  const std::string& kind = fileSystem.kind;
  // Files go on as given: two with the same name are not merged here, unlike the names in
  // removeFiles.
  if (kind == "fat12") return putFat12(device, fileSystem, files);
  if (kind == "n88") return putN88(device, fileSystem, files);
  if (kind == "hu") return putHu(device, fileSystem, files);
  if (kind == "cpm") return putCpm(device, fileSystem, files);
  return refused(unknownKind(kind));
}

WriteOutcome removeFiles(WritableSectorDevice& device,
                         const FileSystem& fileSystem,
                         std::span<const std::string> given) {
  // Held in a local so that the span handed on stays valid during the call; A, B, A goes on as A,
  // B.
  const std::vector<std::string> names = eachOnce(given);
  const std::string& kind = fileSystem.kind;
  if (kind == "fat12") return removeFat12(device, fileSystem, names);
  if (kind == "n88") return removeN88(device, fileSystem, names);
  if (kind == "hu") return removeHu(device, fileSystem, names);
  if (kind == "cpm") return removeCpm(device, fileSystem, names);
  return refused(unknownKind(kind));
}

WriteOutcome makeFolders(WritableSectorDevice& device,
                         const FileSystem& fileSystem,
                         std::span<const std::string> given) {
  // Whatever is not fat12, an unknown kind included, gets the refusal below, worded with the
  // system's name instead of its kind.
  if (fileSystem.kind == "fat12") {
    return makeFat12Folders(device, fileSystem, eachOnce(given));
  }
  return refused(fileSystem.name + " has no folders");
}

std::optional<DiskShape> formatShape(std::string_view kind,
                                     std::string_view media,
                                     std::string& reason) {
  if (kind == "fat12") return fat12Shape(media, reason);
  if (kind == "n88") return n88Shape(media, reason);
  if (kind == "hu") return huShape(media, reason);
  if (kind == "cpm") return cpmShape(media, reason);
  // Failure is nullopt together with `reason`, which the calls above are handed for the same use.
  reason = unknownKind(kind);
  return std::nullopt;
}

WriteOutcome formatFileSystem(WritableSectorDevice& device,
                              std::string_view kind, std::string_view media,
                              std::string_view label,
                              std::vector<std::string>& missing) {
  if (kind == "fat12") return formatFat12(device, media, label, missing);
  if (kind == "n88") return formatN88(device, media, label, missing);
  if (kind == "hu") return formatHu(device, media, label, missing);
  if (kind == "cpm") return formatCpm(device, media, label, missing);
  // `missing` stays as the caller passed it when the kind is unknown.
  return refused(unknownKind(kind));
}

}  // namespace d88::fs
