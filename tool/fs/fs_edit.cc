#include "tool/fs/fs_edit.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fs/d88_sector_device.h"
#include "fs/file_content.h"
#include "fs/file_system.h"
#include "image/d88_format.h"
#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "tool/blank_disk.h"
#include "tool/fs/fs_report.h"

namespace d88 {
namespace {

// The most bytes a sector's padding adds to a file: its sectors are at
// most this long where the system keeps sizes in sectors.
constexpr std::size_t kMostPadding = 1024;

Status failed(StatusCode code, std::string message) {
  return {code, std::move(message), {}, {}};
}

// The kind of a writer's refusal, told by its words: the writers say why
// in plain words alone, and the callers tell a full disk from a bad name
// by code.
StatusCode refusalCode(const std::string& reason) {
  if (reason.find("does not write") != std::string::npos ||
      reason.find("not confirmed") != std::string::npos) {
    return StatusCode::kUnsupported;
  }
  if (reason.find(" free") != std::string::npos ||
      reason.find("room") != std::string::npos ||
      reason.find("full") != std::string::npos) {
    return StatusCode::kTooLarge;
  }
  return StatusCode::kUsage;
}

// The file system on `device`: the one found, or where none is and the
// caller says the disk holds CP/M, an empty CP/M directory.
fs::ReadAttempt readDisk(fs::SectorDevice& device, std::string_view kind) {
  fs::ReadAttempt found = fs::findFileSystem(device);
  if (!found.recognised && kind == "cpm") {
    fs::ReadAttempt known = fs::readKnownCpm(device);
    if (known.recognised) return known;
  }
  return found;
}

// What a reader finds on image `index` of the D88 file `bytes`, read
// afresh (no view kept from before a write).
struct FreshRead {
  bool ok = false;
  fs::FileSystem fileSystem;
  std::map<std::string, std::vector<std::uint8_t>> contents;  // live files
  // Live files whose size the system keeps in whole sectors or records:
  // they read back as what was put, then the padding of its last one.
  std::set<std::string> padded;
  std::string why;
};

// Reads the live files of `read.fileSystem`, as read from `device`.
void readContents(fs::SectorDevice& device, FreshRead& read) {
  for (const fs::FileEntry& file : read.fileSystem.files) {
    if (file.deleted || file.directory) continue;
    read.contents[file.name] =
        fs::readFileContent(device, read.fileSystem, file).bytes;
    if (!file.sizeExact) read.padded.insert(file.name);
  }
  read.ok = true;
}

FreshRead readAfresh(std::span<const std::uint8_t> bytes, std::int32_t index,
                     std::string_view kind) {
  FreshRead read;
  D88Reader reader;
  if (!reader.openSource(std::make_unique<MemoryView>(bytes)).value ||
      !reader.selectImage(index)) {
    read.why = "its image cannot be read";
    return read;
  }
  fs::D88SectorDevice device(reader);
  fs::ReadAttempt found = readDisk(device, kind);
  if (!found.recognised) {
    read.why = "no file system is found on it: " + found.reason;
    return read;
  }
  read.fileSystem = std::move(found.fileSystem);
  readContents(device, read);
  return read;
}

// True if every image of `after` has the header and the records of the
// same image of `before`: a write inside a record's data that another
// record's header or an image's header shared would move what the disk
// is.
bool sameRecords(std::span<const std::uint8_t> before,
                 std::span<const std::uint8_t> after) {
  D88Reader a;
  D88Reader b;
  if (!a.openSource(std::make_unique<MemoryView>(before)).value ||
      !b.openSource(std::make_unique<MemoryView>(after)).value ||
      a.imageCount() != b.imageCount()) {
    return false;
  }
  // Room for the records of a usual track; a track that fills it is
  // listed again into room for the most a track can hold.
  constexpr std::int32_t kUsualRecords = 256;
  std::vector<SectorHeader> was(kUsualRecords);
  std::vector<SectorHeader> now(kUsualRecords);
  auto same = [](const SectorHeader& x, const SectorHeader& y) {
    return idKey(x.id) == idKey(y.id) && x.sectorCount == y.sectorCount &&
           x.density == y.density && x.deleted == y.deleted &&
           x.status == y.status && x.dataLength == y.dataLength;
  };
  for (std::int32_t i = 0; i < a.imageCount(); ++i) {
    if (a.imageOffset(i) != b.imageOffset(i)) return false;
    if (a.selectImage(i) != b.selectImage(i)) return false;
    if (a.imageSize() != b.imageSize() || a.mediaType() != b.mediaType() ||
        a.writeProtection() != b.writeProtection() ||
        std::string(a.diskName()) != b.diskName()) {
      return false;
    }
    for (std::int32_t t = 0; t < kTrackSlots; ++t) {
      if (a.trackOffset(t) != b.trackOffset(t)) return false;
      auto room = static_cast<std::int32_t>(was.size());
      std::int32_t n = a.readTrackHeaders(t, was.data(), room).value;
      std::int32_t m = b.readTrackHeaders(t, now.data(), room).value;
      if (room < kMaxTrackRecords && (n == room || m == room)) {
        was.resize(kMaxTrackRecords);
        now.resize(kMaxTrackRecords);
        room = kMaxTrackRecords;
        n = a.readTrackHeaders(t, was.data(), room).value;
        m = b.readTrackHeaders(t, now.data(), room).value;
      }
      if (n != m) return false;
      for (std::int32_t k = 0; k < n; ++k) {
        const auto at = static_cast<std::size_t>(k);
        if (!same(was[at], now[at])) return false;
      }
    }
  }
  return true;
}

// What the edited disk must read as: each file put with its bytes, each
// file removed gone, each folder made there, every other live file as it
// was. Empty when it does; otherwise what differs.
std::string editReadsBack(const FreshRead& before, const FreshRead& after,
                          const FsEdit& edit) {
  if (!after.ok) return after.why;
  if (after.fileSystem.kind != before.fileSystem.kind) {
    return "it reads as " + after.fileSystem.name + " instead";
  }
  if (const std::vector<std::string> problems =
          fs::checkProblems(after.fileSystem);
      !problems.empty()) {
    return "check finds " + problems.front();
  }
  std::map<std::string, std::vector<std::uint8_t>> expected = before.contents;
  std::set<std::string> put;
  auto live = [&](const std::string& name, bool directory) {
    return std::any_of(
        after.fileSystem.files.begin(), after.fileSystem.files.end(),
        [&](const fs::FileEntry& f) {
          return !f.deleted && f.directory == directory && f.name == name;
        });
  };
  switch (edit.action) {
    case FsEdit::Action::kPut:
      for (const fs::NewFile& file : edit.files) {
        expected[file.name] = file.bytes;
        put.insert(file.name);
      }
      break;
    case FsEdit::Action::kRemove:
      for (const std::string& name : edit.names) {
        expected.erase(name);
        if (live(name, false)) return name + " is still there";
      }
      break;
    case FsEdit::Action::kMakeFolders:
      for (const std::string& name : edit.names) {
        if (!live(name, true)) return "the folder " + name + " is not there";
      }
      break;
  }
  for (const auto& [name, bytes] : expected) {
    const auto found = after.contents.find(name);
    if (found == after.contents.end()) return name + " is not there";
    // A file put where sizes are whole sectors or records reads back
    // with its last one's padding: less than a sector of bytes more.
    const std::vector<std::uint8_t>& read = found->second;
    const bool padding = put.contains(name) && after.padded.contains(name) &&
                         read.size() >= bytes.size() &&
                         read.size() - bytes.size() < kMostPadding &&
                         std::equal(bytes.begin(), bytes.end(), read.begin());
    if (read != bytes && !padding) {
      return name + " does not read back as put";
    }
  }
  for (const auto& [name, bytes] : after.contents) {
    if (!expected.contains(name)) return name + " appeared";
  }
  return {};
}

// The first name the edit puts or removes that more than one live entry
// of `fileSystem` has (two users' files on CP/M, a folder holding one name
// twice), with how many; empty when there is none.
std::pair<std::string, std::size_t> sharedName(const fs::FileSystem& fileSystem,
                                               const FsEdit& edit) {
  std::vector<std::string> names = edit.names;
  if (edit.action == FsEdit::Action::kPut) {
    for (const fs::NewFile& file : edit.files) names.push_back(file.name);
  }
  for (const std::string& name : names) {
    const auto count = static_cast<std::size_t>(std::count_if(
        fileSystem.files.begin(), fileSystem.files.end(),
        [&](const fs::FileEntry& f) { return !f.deleted && f.name == name; }));
    if (count > 1) return {name, count};
  }
  return {};
}

}  // namespace

FsEditResult editFileSystem(std::span<const std::uint8_t> file,
                            std::int32_t imageIndex, const FsEdit& edit) {
  FsEditResult result;
  fs::D88FileDevice device(std::vector<std::uint8_t>(file.begin(), file.end()));
  if (device.imageCount() == 0) {
    result.status = failed(StatusCode::kNotADisk, "it holds no disk image");
    return result;
  }
  if (!device.select(imageIndex)) {
    result.status =
        failed(StatusCode::kNotFound,
               "it has no image " + std::to_string(imageIndex) + " (it has " +
                   std::to_string(device.imageCount()) + ")");
    return result;
  }
  const fs::ReadAttempt found = readDisk(device, edit.kind);
  if (!found.recognised) {
    result.status = failed(StatusCode::kNotADisk,
                           "no file system that d88fs reads: " + found.reason);
    return result;
  }
  if (!edit.kind.empty() && found.fileSystem.kind != edit.kind) {
    result.status =
        failed(StatusCode::kUsage,
               "it holds " + found.fileSystem.name + ", not " + edit.kind);
    return result;
  }
  const fs::FileSystem& fileSystem = found.fileSystem;
  result.problems = fs::checkProblems(fileSystem);
  if (!result.problems.empty()) {
    const std::size_t n = result.problems.size();
    result.status = failed(
        StatusCode::kCorrupt,
        "its " + fileSystem.name + " file system is damaged (check finds " +
            std::to_string(n) + (n == 1 ? " problem" : " problems") +
            "), so it is not written");
    return result;
  }
  if (const auto [name, count] = sharedName(fileSystem, edit); count > 1) {
    result.status =
        failed(StatusCode::kUsage,
               std::to_string(count) + " files on the disk are named " + name +
                   ", and d88fs cannot tell which is meant");
    return result;
  }
  // What the disk holds before the change: the device reads the input's
  // bytes, as yet unwritten, as a fresh read of them would.
  FreshRead before;
  before.fileSystem = fileSystem;
  readContents(device, before);

  fs::WriteOutcome outcome;
  switch (edit.action) {
    case FsEdit::Action::kPut:
      outcome = fs::putFiles(device, fileSystem, edit.files);
      break;
    case FsEdit::Action::kRemove:
      outcome = fs::removeFiles(device, fileSystem, edit.names);
      break;
    case FsEdit::Action::kMakeFolders:
      outcome = fs::makeFolders(device, fileSystem, edit.names);
      break;
  }
  if (!outcome.ok) {
    result.status = failed(refusalCode(outcome.reason), outcome.reason);
    return result;
  }
  std::vector<std::uint8_t> bytes = device.release();
  const FreshRead after = readAfresh(bytes, imageIndex, found.fileSystem.kind);
  std::string wrong = editReadsBack(before, after, edit);
  if (wrong.empty() && !sameRecords(file, bytes)) {
    wrong = "a sector written holds a record's header";
  }
  if (!wrong.empty()) {
    result.status = failed(StatusCode::kCorrupt,
                           "the changed disk did not read back as it should (" +
                               wrong + "), so it was not kept");
    return result;
  }
  result.fileSystemName = after.fileSystem.name;
  result.freeBytes = after.fileSystem.freeBytes;
  result.bytes = std::move(bytes);
  return result;
}

FsFormatResult formatImage(std::string_view kind, std::string_view media,
                           std::string_view label) {
  FsFormatResult result;
  std::string reason;
  const std::optional<fs::DiskShape> shape =
      fs::formatShape(kind, media, reason);
  if (!shape) {
    result.status = failed(StatusCode::kUsage, reason);
    return result;
  }
  if (shape->sizeCode < 0 || shape->sizeCode > 8) {
    result.status =
        failed(StatusCode::kUnsupported, "sectors of size code " +
                                             std::to_string(shape->sizeCode) +
                                             " do not fit a D88 record");
    return result;
  }
  BlankLayout layout;
  layout.media = shape->media;
  layout.cylinders = shape->cylinders;
  layout.sectors = shape->sectors;
  layout.sizeCode = static_cast<std::uint8_t>(shape->sizeCode);
  layout.fill = shape->fill;
  BlankDisk blank = blankDisk(layout);
  if (!blank.error.empty()) {
    result.status = failed(StatusCode::kUnsupported, blank.error);
    return result;
  }
  fs::D88FileDevice device(std::move(blank.bytes));
  device.select(0);
  const fs::WriteOutcome outcome =
      fs::formatFileSystem(device, kind, media, label, result.missing);
  if (!outcome.ok) {
    result.missing.clear();
    result.status = failed(refusalCode(outcome.reason), outcome.reason);
    return result;
  }
  std::vector<std::uint8_t> bytes = device.release();
  // A formatted disk reads as that file system, empty and sound.
  const FreshRead after = readAfresh(bytes, 0, kind);
  std::string wrong;
  if (!after.ok) {
    wrong = after.why;
  } else if (after.fileSystem.kind != kind) {
    wrong = "it reads as " + after.fileSystem.name;
  } else if (const std::vector<std::string> problems =
                 fs::checkProblems(after.fileSystem);
             !problems.empty()) {
    wrong = "check finds " + problems.front();
  } else if (std::any_of(after.fileSystem.files.begin(),
                         after.fileSystem.files.end(),
                         [](const fs::FileEntry& f) { return !f.deleted; })) {
    wrong = "it holds files";
  } else if (after.fileSystem.freeBytes <= 0) {
    wrong = "it has no free space";
  }
  if (!wrong.empty()) {
    result.missing.clear();
    result.status = failed(StatusCode::kCorrupt,
                           "the formatted disk did not read back as an empty "
                           "file system (" +
                               wrong + ")");
    return result;
  }
  result.fileSystemName = after.fileSystem.name;
  result.freeBytes = after.fileSystem.freeBytes;
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace d88
