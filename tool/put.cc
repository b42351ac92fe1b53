#include "tool/put.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/d88_reader.h"
#include "platform/image_file.h"
#include "platform/replace_file.h"
#include "tool/cut_plan.h"
#include "tool/name_display.h"
#include "tool/region_read.h"
#include "tool/run.h"
#include "tool/sector_marks.h"

namespace d88 {
namespace {

constexpr std::string_view kUsage = "Usage: d88put IMAGE OUTPUT\n";
constexpr std::string_view kHelp =
    "Puts the files d88cut writes (PROG, DRIVER, MUS00 ... MUS07), as far as\n"
    "they are in the current folder, back into a copy of the D88 file IMAGE,\n"
    "and writes the copy to OUTPUT. Each file's bytes go into exactly the\n"
    "sectors d88cut cuts it from; every other byte stays as it was. IMAGE is\n"
    "never changed, and OUTPUT is written whole or not at all.\n"
    "\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "  --          ends the options: what follows is IMAGE and OUTPUT\n"
    "\n"
    "Exit status: 0 when OUTPUT was written, 1 otherwise.\n";

// The image is copied in pieces of this size.
constexpr std::int64_t kCopyPiece = std::int64_t{1} << 20;

// A buffer whose bytes are written before they are read: not zeroed.
std::unique_ptr<std::uint8_t[]> uninitialisedBytes(std::int64_t size) {
  return std::unique_ptr<std::uint8_t[]>(
      new std::uint8_t[static_cast<std::size_t>(size)]);
}

// One file of the plan that is in the current folder.
struct PutFile {
  const CutTarget* target = nullptr;
  std::vector<std::uint8_t> bytes;  // exactly the region's length
  std::int32_t sectors = 0;         // sectors its region covers
  std::int32_t changed = 0;         // of them, sectors whose bytes differ
  std::vector<std::string> warnings;
};

// One sector's data that a file puts at a position of the image file.
struct Patch {
  std::int64_t position = 0;
  const std::uint8_t* bytes = nullptr;  // kSectorBytes of them
  const PutFile* file = nullptr;
  SectorAddress at;
};

// Writes `patches` that fall into the piece of the image file at
// `position` over `piece`. `patches` is sorted by position.
void applyPatches(const std::vector<Patch>& patches, std::int64_t position,
                  std::span<std::uint8_t> piece) {
  const std::int64_t end = position + static_cast<std::int64_t>(piece.size());
  for (const Patch& p : patches) {
    if (p.position >= end) break;
    const std::int64_t from = std::max(p.position, position);
    const std::int64_t to = std::min(p.position + kSectorBytes, end);
    if (from >= to) continue;
    std::copy(p.bytes + (from - p.position), p.bytes + (to - p.position),
              piece.begin() + (from - position));
  }
}

// `path` as messages show it. Whether the terminal takes UTF-8 is asked only
// for a path that has bytes outside ASCII (asking costs the locale's
// start-up).
std::string shownPath(std::string_view path, const Console& console) {
  const bool ascii = std::none_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80;
  });
  return displayPath(path, !ascii && console.utf8 != nullptr && console.utf8());
}

class PutRun {
 public:
  PutRun(Output& out, Output& err, const Console& console)
      : out_(out), err_(err), console_(console) {}

  int run(const char* imagePath, const char* outputPath);

 private:
  void problem(const std::string& text) {
    err_ << "d88put: " << text << '\n';
    failed_ = true;
  }
  void readProblem(const std::string& reason) {
    problem("cannot read " + image_ + ": " + reason);
  }
  // Reads the files of the plan that are in the current folder.
  void takeFiles(const FileIdentity& output);
  // Finds where each file's sectors lie and notes what they hold now.
  void planPatches();
  // Refuses bytes of the disk that two sectors put, differently.
  void checkOverlaps();
  // Writes the copy into `file`; false (reported) on any failure.
  bool writeCopy(ReplacementFile& file);
  // Reads the written copy back: every byte as planned, every file's
  // region read as d88cut reads it.
  bool verifyCopy(const std::string& path);

  Output& out_;
  Output& err_;
  const Console& console_;
  bool failed_ = false;
  std::string image_;   // IMAGE, as messages show it
  std::string output_;  // OUTPUT, as messages show it
  D88Reader reader_;
  std::vector<CutTarget> plan_ = extractionPlan();
  std::vector<PutFile> files_;
  std::vector<Patch> patches_;
  // The piece writeCopy() copies through; and when the image was one
  // piece, the bytes of the whole copy as written, still in it.
  std::unique_ptr<std::uint8_t[]> piece_;
  std::int64_t wholeCopy_ = -1;  // their count, or -1
};

void PutRun::takeFiles(const FileIdentity& output) {
  for (const CutTarget& target : plan_) {
    const FileIdentity identity = identifyFile(target.name.c_str());
    // Not there: nothing to put. A name that is there but leads nowhere
    // (a link to a missing file) is an edited file that cannot be read.
    if (!identity.known && !nameIsTaken(target.name.c_str())) continue;
    if (identity.sameAs(output)) {
      problem("cannot write " + output_ + ": it is " + target.name +
              ", one of the files to put");
      continue;
    }
    // A pipe would wait for a writer for good, a device could give
    // anything: an edited file is a file.
    if (const std::string kind = specialFileKind(target.name.c_str());
        !kind.empty()) {
      problem("cannot read " + target.name + ": it is " + kind +
              ", not a regular file");
      continue;
    }
    ImageFile file;
    if (!file.open(target.name.c_str())) {
      problem("cannot read " + target.name + ": " + file.error());
      continue;
    }
    PutFile put;
    put.target = &target;
    const auto length = static_cast<std::size_t>(target.region.length);
    // One byte more tells a file of the right size from a longer one.
    put.bytes.resize(length + 1);
    const std::int64_t got =
        file.read(put.bytes.data(), static_cast<std::int64_t>(length + 1));
    if (!file.error().empty()) {
      problem("cannot read " + target.name + ": " + file.error());
      continue;
    }
    if (got != static_cast<std::int64_t>(length)) {
      const std::string size =
          got > static_cast<std::int64_t>(length)
              ? (file.size() >= 0 ? std::to_string(file.size()) + " bytes"
                                  : "longer")
              : std::to_string(got) + " bytes";
      problem(target.name + " is " + size + "; it must be " +
              std::to_string(length) + " bytes, the length of its region");
      continue;
    }
    put.bytes.resize(length);
    files_.push_back(std::move(put));
  }
}

void PutRun::planPatches() {
  std::array<std::uint8_t, kSectorBytes> old{};
  for (PutFile& file : files_) {
    reader_.clearReadError();
    bool readFailed = false;
    forEachRegionSector(
        reader_, file.target->region,
        [&](const SectorAddress& at, const std::optional<SectorPlace>& place,
            std::int32_t offset) {
          std::int64_t got = 0;
          if (place) {
            const std::int64_t want =
                std::min<std::int64_t>(place->header.dataLength, kSectorBytes);
            got = reader_.readBytes(place->dataPosition, old.data(), want);
          }
          if (!reader_.readError().empty()) {
            readFailed = true;
            return false;
          }
          auto where = [&] {
            return file.target->name + ": sector " + sectorText(at);
          };
          if (!place) {
            problem(where() + " is not on the disk");
            return false;
          }
          if (got < kSectorBytes) {
            problem(where() + " holds only " + std::to_string(got) + " of " +
                    std::to_string(kSectorBytes) + " bytes on the disk");
            return false;
          }
          const std::uint8_t* bytes =
              file.bytes.data() + static_cast<std::size_t>(offset);
          patches_.push_back({place->dataPosition, bytes, &file, at});
          ++file.sectors;
          if (!std::equal(old.begin(), old.end(), bytes)) {
            ++file.changed;
            if (recordedWithError(place->header)) {
              file.warnings.push_back(file.target->name + ": " +
                                      sectorText(at) + " was recorded with " +
                                      markPhrase(place->header) +
                                      " on the original disk; its new data "
                                      "will still read with that "
                                      "mark");
            }
          }
          return true;
        });
    if (readFailed) {
      readProblem(reader_.readError());
      return;  // nothing more can be trusted
    }
  }
}

void PutRun::checkOverlaps() {
  std::stable_sort(
      patches_.begin(), patches_.end(),
      [](const Patch& a, const Patch& b) { return a.position < b.position; });
  // One report for each pair of files (or a file and itself).
  std::vector<std::pair<const PutFile*, const PutFile*>> reported;
  for (std::size_t j = 0; j < patches_.size(); ++j) {
    const Patch& b = patches_[j];
    for (std::size_t i = j; i-- > 0;) {
      const Patch& a = patches_[i];
      if (a.position + kSectorBytes <= b.position) break;
      // a starts at or before b and reaches into it: the shared bytes are
      // b's first ones.
      const std::int64_t shift = b.position - a.position;
      const std::int64_t shared = kSectorBytes - shift;
      if (std::equal(b.bytes, b.bytes + shared, a.bytes + shift)) continue;
      const std::pair<const PutFile*, const PutFile*> pair =
          std::minmax(a.file, b.file);
      if (std::find(reported.begin(), reported.end(), pair) != reported.end()) {
        continue;
      }
      reported.push_back(pair);
      const std::string places =
          " (" + sectorText(a.at) + " and " + sectorText(b.at) + ")";
      // Files are named in plan order, which is the order of files_.
      const PutFile& first = *pair.first;
      const PutFile& second = *pair.second;
      if (a.file == b.file) {
        problem(a.file->target->name +
                " puts different bytes into the same place of the disk"
                " twice: two of its sectors share their data on this disk" +
                places);
      } else {
        problem(first.target->name + " and " + second.target->name +
                " put different bytes into the same place of the disk:"
                " their sectors share their data on this disk" +
                places);
      }
    }
  }
}

bool PutRun::writeCopy(ReplacementFile& file) {
  std::string error;
  if (!file.create(error)) {
    problem("cannot write " + output_ + ": " + error);
    return false;
  }
  piece_ = uninitialisedBytes(kCopyPiece);
  const auto& piece = piece_;
  reader_.clearReadError();
  for (std::int64_t position = 0;; position += kCopyPiece) {
    const std::int64_t got =
        reader_.readBytes(position, piece.get(), kCopyPiece);
    if (!reader_.readError().empty()) {
      readProblem(reader_.readError());
      file.discard();
      return false;
    }
    const auto bytes = std::span(piece.get(), static_cast<std::size_t>(got));
    applyPatches(patches_, position, bytes);
    if (!file.write(bytes, error)) {
      problem("cannot write " + output_ + ": " + error);
      return false;
    }
    if (got < kCopyPiece) {
      if (position == 0) wholeCopy_ = got;
      break;
    }
  }
  if (!file.finishWriting(error)) {
    problem("cannot write " + output_ + ": " + error);
    return false;
  }
  return true;
}

bool PutRun::verifyCopy(const std::string& path) {
  D88Reader copy;
  if (!copy.open(path.c_str())) return false;
  // The copy is read back in small pieces, each compared with the bytes it
  // should hold.
  constexpr std::int64_t kBackPiece = 64 * 1024;
  const auto actual = uninitialisedBytes(kBackPiece);
  auto readsBackAs = [&](std::int64_t position,
                         std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const std::int64_t want = std::min<std::int64_t>(
          kBackPiece, static_cast<std::int64_t>(bytes.size() - done));
      const std::int64_t got = copy.readBytes(
          position + static_cast<std::int64_t>(done), actual.get(), want);
      if (got != want ||
          !std::equal(actual.get(), actual.get() + got, bytes.data() + done)) {
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  std::int64_t copied = 0;  // the bytes the copy must hold
  if (wholeCopy_ >= 0) {
    // The whole copy as written is still in the piece.
    copied = wholeCopy_;
    if (!readsBackAs(
            0, std::span(piece_.get(), static_cast<std::size_t>(copied)))) {
      return false;
    }
  } else {
    // Piece by piece: the image again, patched, against the copy.
    const auto& expected = piece_;
    reader_.clearReadError();
    for (;; copied += kCopyPiece) {
      const std::int64_t want =
          reader_.readBytes(copied, expected.get(), kCopyPiece);
      if (!reader_.readError().empty()) return false;
      const auto bytes =
          std::span(expected.get(), static_cast<std::size_t>(want));
      applyPatches(patches_, copied, bytes);
      if (!readsBackAs(copied, bytes)) return false;
      if (want < kCopyPiece) {
        copied += want;
        break;
      }
    }
  }
  // And nothing after the end.
  std::uint8_t past = 0;
  if (copy.readBytes(copied, &past, 1) != 0 || !copy.readError().empty()) {
    return false;
  }
  // And what d88cut will cut from it, through the same search: each file
  // put as it is, each other region as it was (a sector's data that holds
  // another record's header could otherwise move what d88cut finds).
  prepareForPlan(copy);
  std::int64_t largest = 0;
  for (const CutTarget& target : plan_) {
    largest = std::max<std::int64_t>(
        largest, std::int64_t{target.region.skip} + target.region.length);
  }
  const auto before = uninitialisedBytes(largest);
  const auto after = uninitialisedBytes(largest);
  for (const CutTarget& target : plan_) {
    const auto length = static_cast<std::ptrdiff_t>(target.region.length);
    const RegionRead now = readRegion(copy, target.region, after.get());
    const auto put =
        std::find_if(files_.begin(), files_.end(),
                     [&](const PutFile& f) { return f.target == &target; });
    if (put != files_.end()) {
      if (now.outcome != RegionRead::Outcome::kComplete ||
          !std::equal(put->bytes.begin(), put->bytes.end(), after.get())) {
        return false;
      }
      continue;
    }
    const RegionRead was = readRegion(reader_, target.region, before.get());
    if (now.outcome != was.outcome ||
        !std::equal(before.get(), before.get() + length, after.get())) {
      return false;
    }
  }
  return true;
}

int PutRun::run(const char* imagePath, const char* outputPath) {
  image_ = shownPath(imagePath, console_);
  output_ = shownPath(outputPath, console_);
  if (!reader_.open(imagePath)) {
    problem("cannot open " + image_ + ": " + reader_.readError());
    return kExitFailure;
  }
  if (!reader_.readError().empty()) {  // a pipe too large to hold
    readProblem(reader_.readError());
    return kExitFailure;
  }
  const FileIdentity output = identifyFile(outputPath);
  if (output.sameAs(reader_.fileIdentity())) {
    problem("cannot write " + output_ +
            ": it is the input image (write to another file, then move it"
            " over the image if that is what you want)");
    return kExitFailure;
  }
  prepareForPlan(reader_);
  if (!reader_.readError().empty()) {
    readProblem(reader_.readError());
    return kExitFailure;
  }

  takeFiles(output);
  if (files_.empty() && !failed_) {
    problem(
        "nothing to put: none of PROG, DRIVER, MUS00 ... MUS07 is in the "
        "current folder");
  }
  if (failed_) return kExitFailure;
  planPatches();
  if (failed_) return kExitFailure;
  checkOverlaps();
  if (failed_) return kExitFailure;

  ReplacementFile file(outputPath);
  if (!writeCopy(file)) return kExitFailure;
  if (!verifyCopy(file.temporaryPath())) {
    file.discard();
    problem("cannot write " + output_ +
            ": the new image did not read back as the files put into it, so"
            " it was not kept");
    return kExitFailure;
  }
  std::string error;
  if (!file.commit(error)) {
    problem("cannot write " + output_ + ": " + error);
    return kExitFailure;
  }

  for (const PutFile& put : files_) {
    out_ << "putting ... " << put.target->name << ": ";
    if (put.changed == 0) {
      out_ << "no sector changed (the disk holds these bytes already)\n";
    } else {
      out_ << put.changed << " of " << put.sectors
           << (put.sectors == 1 ? " sector" : " sectors") << " changed\n";
    }
    for (const std::string& warning : put.warnings) {
      err_ << "d88put: warning: " << warning << '\n';
    }
  }
  return kExitSuccess;
}

}  // namespace

int runD88Put(std::span<const char* const> args, Output& out, Output& err,
              const Console& console) {
  std::vector<const char*> paths;
  bool endOfOptions = false;
  bool help = false, version = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i] == nullptr ? "" : args[i];
    if (!endOfOptions && a == "--") {
      endOfOptions = true;
    } else if (!endOfOptions && (a == "-h" || a == "--help")) {
      help = true;
    } else if (!endOfOptions && a == "--version") {
      version = true;
    } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
      err << "d88put: unknown option '" << shownPath(a, console)
          << "' (see d88put --help)\n";
      return kExitFailure;
    } else {
      paths.push_back(args[i] == nullptr ? "" : args[i]);
    }
  }
  if (help) {
    out << kUsage << kHelp;
    return kExitSuccess;
  }
  if (version) {
    out << "d88put " << D88CUT_VERSION << "\n";
    return kExitSuccess;
  }
  if (paths.size() != 2) {
    err << kUsage;
    return kExitFailure;
  }
  PutRun run(out, err, console);
  return run.run(paths[0], paths[1]);
}

}  // namespace d88
