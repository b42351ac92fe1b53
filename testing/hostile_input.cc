#include "testing/hostile_input.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fs/d88_sector_device.h"
#include "fs/file_content.h"
#include "fs/file_system.h"
#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "testing/d88_builder.h"
#include "tool/cut/run.h"
#include "tool/cut_plan.h"
#include "tool/fs/fs_edit.h"
#include "tool/fs/host_names.h"
#include "tool/put/put.h"

namespace d88::testing {
namespace {

constexpr const char* kInputName = "in.d88";

std::string countError(const char* call, std::int32_t got, std::int32_t asked) {
  return std::string(call) + " returned " + std::to_string(got) + " for " +
         std::to_string(asked) + " bytes";
}

// Listing, single sectors and runs on one track of the selected image.
std::string checkTrack(D88Reader& reader, std::int32_t track) {
  constexpr std::int32_t kIdCapacity = 64 * kSectorIdSize;
  std::vector<std::uint8_t> ids(kIdCapacity);
  const std::int32_t listed =
      reader.readTrackIds(track, ids.data(), kIdCapacity);
  if (listed < 0 || listed > kIdCapacity || listed % kSectorIdSize != 0) {
    return countError("readTrackIds", listed, kIdCapacity);
  }
  std::vector<std::uint8_t> odd(6);
  const std::int32_t few = reader.readTrackIds(track, odd.data(), 6);
  if (few != std::min(listed, 4)) return countError("readTrackIds", few, 6);

  for (std::int32_t i = 0; i < listed && i < 16 * kSectorIdSize;
       i += kSectorIdSize) {
    const int c = ids[static_cast<std::size_t>(i)];
    const int h = ids[static_cast<std::size_t>(i) + 1];
    const int r = ids[static_cast<std::size_t>(i) + 2];
    const int n = ids[static_cast<std::size_t>(i) + 3];
    for (const std::int32_t maxLength : {1, 256, 128 << std::min(n, 9)}) {
      std::vector<std::uint8_t> sector(static_cast<std::size_t>(maxLength));
      const std::int32_t got =
          reader.readSector(track, c, h, r, n, sector.data(), maxLength);
      if (got < 0 || got > maxLength) {
        return countError("readSector", got, maxLength);
      }
    }
    // A run from every listed sector, long enough to cross a few tracks.
    for (const std::int32_t length : {300, 12032}) {
      std::vector<std::uint8_t> run(static_cast<std::size_t>(length));
      const std::int32_t got =
          reader.readSectors(track, c, h, r, n, run.data(), length);
      if (got < 0 || got > length) {
        return countError("readSectors", got, length);
      }
    }
  }
  return "";
}

}  // namespace

namespace {

// checkReader's work on a reader opened on `image`; with `failing`, reads
// of some stretch fail, and what depends on the bytes read there is not
// compared.
std::string checkReaderOn(std::span<const std::uint8_t> image,
                          std::unique_ptr<ImageSource> source, bool failing) {
  D88Reader reader;
  if (const ReadResult<bool> opened = reader.openSource(std::move(source));
      !opened.value) {
    return failing && opened.failed() ? "" : "open failed";
  }
  const std::int32_t count = reader.imageCount();
  if (count < 0 || count > kMaxImages) {
    return "image count " + std::to_string(count);
  }
  // The sector range comes from bytes the reader does not interpret, so
  // the fuzzer can steer it.
  if (image.size() > 0x11) {
    reader.setSectorRange(image[0x10] % 20, image[0x11] % 40);
  }
  for (std::int32_t i = 0; i < count; ++i) {
    if (const ReadResult<bool> selected = reader.loadImage(i);
        !selected.value) {
      if (failing && selected.failed()) continue;
      return "selectImage failed for a found image";
    }
    if (std::string(reader.diskName()).size() > 16) return "name too long";
    // The header fields, against the bytes where the format puts them
    // (0x1B media, 0x1C size), read here without the reader's constants.
    const auto base = static_cast<std::size_t>(reader.imageOffset(i));
    if (reader.mediaType() != image[base + 0x1B]) {
      return "media byte " + std::to_string(reader.mediaType()) +
             " where the header holds " + std::to_string(image[base + 0x1B]);
    }
    std::uint32_t size = 0;
    for (std::size_t k = 4; k-- > 0;) size = size << 8 | image[base + 0x1C + k];
    if (static_cast<std::uint32_t>(reader.imageSize()) != size) {
      return "image size " + std::to_string(reader.imageSize());
    }
    // The first images get the full treatment; a file of 64 copies of one
    // image would otherwise repeat the same work 64 times.
    if (i >= 3) continue;
    for (std::int32_t t = -1; t <= kTrackSlots; ++t) {
      // With reads failing, no walk that meets the failure is kept, so each
      // search walks again: the tracks at the edges and those of the plan
      // are enough to see the error paths, and keep a case fast.
      if (failing && t > 3 && (t < 75 || t > 78) && t < kTrackSlots - 1) {
        continue;
      }
      const std::string problem = checkTrack(reader, t);
      if (!problem.empty()) {
        return problem + " on track " + std::to_string(t) + " of image " +
               std::to_string(i);
      }
    }
  }
  if (reader.selectImage(count)) return "selectImage past the last image";
  return "";
}

}  // namespace

std::string checkReader(std::span<const std::uint8_t> image) {
  std::string problem =
      checkReaderOn(image, std::make_unique<MemorySource>(image), false);
  if (!problem.empty()) return problem;
  // Again with a stretch that fails to read, placed by the image's bytes.
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t b : image) hash = (hash ^ b) * 16777619u;
  MemorySource::Failure failure;
  failure.from = static_cast<std::int64_t>(hash % (image.size() + 1));
  failure.to = failure.from + 1 + static_cast<std::int64_t>(hash >> 20) % 4096;
  problem = checkReaderOn(image, std::make_unique<MemorySource>(image, failure),
                          true);
  return problem.empty() ? ""
                         : problem + " (with reads failing from " +
                               std::to_string(failure.from) + ")";
}

std::string checkCutRun(std::span<const std::uint8_t> image) {
  namespace fs = std::filesystem;
  if (!saveFile(kInputName, image)) return "cannot write the input";

  std::map<std::string, std::int32_t> lengths;
  for (const CutTarget& target : extractionPlan()) {
    lengths[target.name] = target.region.length;
  }

  D88Reader reader;
  StringOutput out, err;
  const char* const args[] = {"d88cut", kInputName};
  const int status = runD88Cut(reader, args, out, err);

  std::string problem;
  if (status != kExitSuccess) {
    problem = "exit status " + std::to_string(status) + ": " + err.str();
  }
  std::string expectedOut;
  for (const CutTarget& target : extractionPlan()) {
    if (fs::exists(target.name)) {
      expectedOut += "cutting ... " + target.name + "\n";
    }
  }
  if (problem.empty() && out.str() != expectedOut) {
    problem = "progress lines \"" + out.str() + "\" for files \"" +
              expectedOut + "\"";
  }
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(".")) {
    entries.push_back(entry.path());
  }
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (name == kInputName) continue;
    const auto it = lengths.find(name);
    if (problem.empty()) {
      if (it == lengths.end()) {
        problem = "unexpected file " + name;
      } else if (fs::file_size(entry) !=
                 static_cast<std::uintmax_t>(it->second)) {
        problem =
            name + " has " + std::to_string(fs::file_size(entry)) + " bytes";
      }
    }
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
  fs::remove(kInputName);
  return problem;
}

namespace {

// Every entry of the current folder, by name, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> folderContents() {
  std::map<std::string, std::vector<std::uint8_t>> contents;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    contents[name] =
        entry.is_regular_file()
            ? readFile(entry.path()).value_or(std::vector<std::uint8_t>{})
            : std::vector<std::uint8_t>{};
  }
  return contents;
}

void emptyFolder() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

std::string checkPutRun(std::span<const std::uint8_t> image) {
  if (!saveFile(kInputName, image)) return "cannot write the input";
  {
    D88Reader reader;
    StringOutput out, err;
    const char* const args[] = {"d88cut", kInputName};
    runD88Cut(reader, args, out, err);
  }
  // Edits that depend on the image: a byte of some files flipped, others
  // left as cut.
  std::uint32_t seed = 2166136261u;
  for (const std::uint8_t byte :
       image.first(std::min<std::size_t>(image.size(), 4096))) {
    seed = (seed ^ byte) * 16777619u;
  }
  for (const CutTarget& target : extractionPlan()) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) % 2 == 0) continue;
    auto bytes = readFile(target.name);
    if (!bytes || bytes->empty()) continue;
    (*bytes)[(seed >> 8) % bytes->size()] ^= 0xA5;
    if (!saveFile(target.name, *bytes)) return "cannot edit " + target.name;
  }
  const auto before = folderContents();

  StringOutput out, err;
  const char* const args[] = {"d88put", kInputName, "out.d88"};
  const int status = runD88Put(args, out, err);
  auto after = folderContents();

  std::string problem;
  const auto written = after.find("out.d88");
  if (status != kExitSuccess && status != kExitFailure) {
    problem = "exit status " + std::to_string(status);
  } else if (status == kExitFailure && written != after.end()) {
    problem = "out.d88 written by a run that failed: " + err.str();
  } else if (status == kExitFailure && err.str().empty()) {
    problem = "a run that failed said nothing";
  } else if (status == kExitSuccess && written == after.end()) {
    problem = "no out.d88 from a run that succeeded";
  } else if (status == kExitSuccess && written->second.size() != image.size()) {
    problem = "out.d88 has " + std::to_string(written->second.size()) +
              " bytes, the image " + std::to_string(image.size());
  }
  if (written != after.end()) after.erase(written);
  if (problem.empty() && after != before) {
    problem = "d88put changed the folder beyond out.d88";
  }
  if (problem.empty() && status == kExitSuccess) {
    // What d88cut cuts from the new image is what was put.
    std::filesystem::create_directory("again");
    std::filesystem::copy_file("out.d88", "again/out.d88");
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path("again");
    {
      D88Reader reader;
      StringOutput cutOut, cutErr;
      const char* const cutArgs[] = {"d88cut", "out.d88"};
      runD88Cut(reader, cutArgs, cutOut, cutErr);
    }
    std::filesystem::current_path(here);
    for (const CutTarget& target : extractionPlan()) {
      const auto put = before.find(target.name);
      if (put == before.end()) continue;
      if (readFile("again/" + target.name) != put->second) {
        problem = target.name + " does not cut back as it was put";
        break;
      }
    }
  }
  emptyFolder();
  return problem;
}

namespace {

struct RawGeometry {
  int heads, trackSectors, sizeCode;
};
// The FAT12 geometries, and the 2D disk of 256-byte sectors the BASIC
// file systems use.
constexpr RawGeometry kGeometries[] = {{2, 8, 3}, {2, 15, 2}, {2, 8, 2},
                                       {2, 9, 2}, {2, 18, 2}, {2, 16, 1}};

}  // namespace

namespace {

// What a put, a replace, a remove and a folder made come to on `image`,
// whose file system reads as `fs`: refused, or a file of the same size
// whose edit read back (editFileSystem checks that itself).
std::string checkEdits(const std::vector<std::uint8_t>& image,
                       const d88::fs::FileSystem& fs) {
  std::vector<d88::FsEdit> edits(4);
  d88::fs::NewFile added;
  added.name = "NEW.BIN";
  added.bytes.assign(3000, 0x5A);
  edits[0].files.push_back(added);
  edits[2].action = d88::FsEdit::Action::kMakeFolders;
  edits[2].names = {"NEWDIR"};
  for (const d88::fs::FileEntry& f : fs.files) {
    if (f.deleted || f.directory) continue;
    d88::fs::NewFile replaced;
    replaced.name = f.name;
    replaced.bytes.assign(static_cast<std::size_t>(f.size % 5000) + 1, 0xA5);
    edits[1].files.push_back(replaced);
    edits[3].action = d88::FsEdit::Action::kRemove;
    edits[3].names = {f.name};
    break;
  }
  for (const d88::FsEdit& edit : edits) {
    if (edit.files.empty() && edit.names.empty()) continue;
    const d88::FsEditResult r = d88::editFileSystem(image, 0, edit);
    if (r.status.ok() == r.bytes.empty()) return "an edit's bytes and status";
    if (r.status.ok() && r.bytes.size() != image.size()) {
      return "an edit changed the file's size";
    }
    if (!r.status.ok() && r.status.code == d88::StatusCode::kCorrupt &&
        r.problems.empty()) {
      return "an edit did not read back: " + r.status.message;
    }
  }
  return {};
}

}  // namespace

std::string checkFileSystems(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  const RawGeometry& g = kGeometries[data[0] % std::size(kGeometries)];
  ImageBuilder builder;
  const std::vector<std::uint8_t> image =
      addRawTracks(builder, data.subspan(1), g.heads, g.trackSectors,
                   g.sizeCode)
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
  return checkEdits(image, fs);
}

}  // namespace d88::testing
