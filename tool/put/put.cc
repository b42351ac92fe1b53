#include "tool/put/put.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/d88_reader.h"
#include "platform/image_file.h"
#include "platform/memory_source.h"
#include "platform/replace_file.h"
#include "tool/command_line.h"
#include "tool/cut_plan.h"
#include "tool/diff/diff.h"
#include "tool/diff/disk_diff.h"
#include "tool/name_display.h"
#include "tool/patch/file_patch.h"
#include "tool/patch/sector_patch.h"
#include "tool/put/xxh64.h"
#include "tool/region_read.h"
#include "tool/sector_marks.h"

namespace d88 {
namespace {

constexpr std::string_view kUsage =
    "Usage: d88put IMAGE OUTPUT\n"
    "       d88put --patch PATCH [--image N] IMAGE OUTPUT\n";
constexpr std::string_view kHelp =
    "Puts the files d88cut writes (PROG, DRIVER, MUS00 ... MUS07), as far as\n"
    "they are in the current folder, back into a copy of the D88 file IMAGE,\n"
    "and writes the copy to OUTPUT. Each file's bytes go into exactly the\n"
    "sectors d88cut cuts it from; every other byte stays as it was. IMAGE is\n"
    "never changed, and OUTPUT is written whole or not at all.\n"
    "\n"
    "With --patch, applies the sector patch PATCH (as d88diff --patch makes\n"
    "it, or as it makes one of an IPS or BPS patch of IMAGE's file) to image\n"
    "N of IMAGE (0 if not given) instead: each sector is found\n"
    "by its place on the disk and must hold the data the patch replaces, or\n"
    "the data it brings (patched already); otherwise nothing is written.\n"
    "IMAGE or PATCH may be -, the standard input.\n"
    "\n"
    "  --patch PATCH  apply the patch PATCH (a sector patch, IPS or BPS)\n"
    "  --image N      with --patch: the image to patch (0 to 63)\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "  --          ends the options: what follows is IMAGE and OUTPUT\n"
    "\n"
    "Exit status: 0 when OUTPUT was written, 1 otherwise.\n";

// The most places a refused patch names; the rest are counted.
constexpr std::int64_t kNamedPatchProblems = 20;

// The image is copied in pieces of this size.
constexpr std::int64_t kCopyPiece = std::int64_t{1} << 20;

// A buffer whose bytes are written before they are read: not zeroed.
std::unique_ptr<std::uint8_t[]> uninitialisedBytes(std::int64_t size) {
  return std::unique_ptr<std::uint8_t[]>(
      new std::uint8_t[static_cast<std::size_t>(size)]);
}

// One file of the plan to put: read from the current folder, or given.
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
  const std::uint8_t* bytes = nullptr;  // `length` of them
  const PutFile* file = nullptr;
  SectorAddress at;
  std::int64_t length = kSectorBytes;
  bool changes = true;  // its bytes differ from the disk's
};

// Writes `patches` that fall into the piece of the image file at
// `position` over `piece`. `patches` is sorted by position.
void applyPatches(const std::vector<Patch>& patches, std::int64_t position,
                  std::span<std::uint8_t> piece) {
  const std::int64_t end = position + static_cast<std::int64_t>(piece.size());
  for (const Patch& p : patches) {
    if (p.position >= end) break;
    const std::int64_t from = std::max(p.position, position);
    const std::int64_t to = std::min(p.position + p.length, end);
    if (from >= to) continue;
    std::copy(p.bytes + (from - p.position), p.bytes + (to - p.position),
              piece.begin() + (from - position));
  }
}

// A stretch of the image file that the copy takes in one step: a hole of
// the source that no patch falls into (it reads as zeros and stays a hole
// in the copy), or up to kCopyPiece bytes to read, patch and write.
struct Stretch {
  std::int64_t end = 0;
  bool hole = false;
};

Stretch stretchAt(D88Reader& source, const std::vector<Patch>& patches,
                  std::int64_t position) {
  const ImageSource::Extent data = source.dataFrom(position);
  // The first patch that ends after `position` (they do not overlap, so
  // their ends are in order too) and changes the bytes there: one that puts
  // the bytes the disk holds already puts no data into a hole.
  auto patch = std::partition_point(
      patches.begin(), patches.end(),
      [position](const Patch& p) { return p.position + p.length <= position; });
  while (patch != patches.end() && !patch->changes) ++patch;
  std::int64_t holeEnd = data.start;
  if (patch != patches.end()) {
    holeEnd = std::min(holeEnd, std::max(patch->position, position));
  }
  if (holeEnd > position) return {holeEnd, true};
  // Inside a hole, a patch is written alone and the hole goes on after it.
  const std::int64_t end =
      data.start > position
          ? std::min(data.start, patch->position + patch->length)
          : data.end;
  return {end - position > kCopyPiece ? position + kCopyPiece : end, false};
}

// Writes a copy of the file open in a reader with patches applied, and
// reads it back.
class PatchedCopy {
 public:
  // Writes the copy into `file` (created here); on failure, calls
  // `problem(true, reason)` for a read error in the source or
  // `problem(false, reason)` for a failure to write, and returns false.
  template <typename Problem>
  bool write(D88Reader& source, const std::vector<Patch>& patches,
             ReplacementFile& file, Problem problem);
  // True if the file at `path` holds exactly the bytes write() wrote: the
  // source's bytes with the patches applied, and nothing after them. Opens
  // it into `copy`. The image is not read again: what was written is in
  // the piece still (an image of one piece), or known by its stretches'
  // hashes.
  bool readsBack(D88Reader& copy, const std::string& path);

 private:
  // A stretch write() wrote: a hole, or data with their hash.
  struct Written {
    std::int64_t position = 0;
    std::int64_t length = 0;
    bool hole = false;
    std::uint64_t hash = 0;
  };
  // The piece write() copies through; and when the image was one piece,
  // the bytes of the whole copy as written, still in it.
  std::unique_ptr<std::uint8_t[]> piece_;
  std::int64_t wholeCopy_ = -1;  // their count, or -1
  std::vector<Written> written_;
};

template <typename Problem>
bool PatchedCopy::write(D88Reader& source, const std::vector<Patch>& patches,
                        ReplacementFile& file, Problem problem) {
  // A failure to write, reported.
  auto wrote = [&](const Result<bool>& done) {
    if (!done.value) problem(false, done.failure);
    return done.value;
  };
  if (!wrote(file.create())) return false;
  piece_ = uninitialisedBytes(kCopyPiece);
  written_.clear();
  const auto& piece = piece_;
  // A file that tells its size ends there (no read past it to find out).
  const std::int64_t size = source.fileSize();
  bool onePiece = true;  // everything so far came from one read at 0
  // The hash of the first stretch, while it may be the whole image, is
  // taken only once another follows: a copy of one piece is checked
  // against the piece itself.
  bool hashPending = false;
  auto takePendingHash = [&] {
    if (!hashPending) return;
    hashPending = false;
    written_.back().hash = xxh64(std::span(
        piece.get(), static_cast<std::size_t>(written_.back().length)));
  };
  std::int64_t position = 0;
  for (;;) {
    takePendingHash();  // before the piece is read into again
    const Stretch stretch = stretchAt(source, patches, position);
    if (stretch.hole) {
      if (!wrote(file.skip(stretch.end - position))) return false;
      written_.push_back({position, stretch.end - position, true, 0});
      onePiece = false;
      position = stretch.end;
      continue;
    }
    const std::int64_t want = stretch.end - position;
    const ReadResult<std::int64_t> read =
        source.readBytes(position, piece.get(), want);
    if (read.failed()) {
      problem(true, read.failure);
      file.discard();
      return false;
    }
    const std::int64_t got = read.value;
    const auto bytes = std::span(piece.get(), static_cast<std::size_t>(got));
    applyPatches(patches, position, bytes);
    if (!wrote(file.write(bytes))) return false;
    written_.push_back({position, got, false, 0});
    if (position == 0 && got < kCopyPiece) {
      hashPending = true;
    } else {
      written_.back().hash = xxh64(bytes);
    }
    onePiece = onePiece && position == 0 && got < kCopyPiece;
    position += got;
    if (got < want || position == size) break;
  }
  // The image was one piece, read whole: the copy is still in it.
  if (onePiece) {
    wholeCopy_ = position;
  } else {
    takePendingHash();
  }
  return wrote(file.finishWriting());
}

// True if `copy` reads as zeros from `from` to `to`; only the stretches
// where it holds data are read, through `buffer` of `size` bytes.
bool readsBackAsZeros(D88Reader& copy, std::int64_t from, std::int64_t to,
                      std::uint8_t* buffer, std::int64_t size) {
  while (from < to) {
    const ImageSource::Extent data = copy.dataFrom(from);
    if (data.start >= to) break;
    from = data.start;
    const std::int64_t end = std::min(data.end, to);
    while (from < end) {
      const std::int64_t want = std::min(size, end - from);
      const ReadResult<std::int64_t> got = copy.readBytes(from, buffer, want);
      if (got.failed() || got.value != want ||
          std::any_of(buffer, buffer + want,
                      [](std::uint8_t b) { return b != 0; })) {
        return false;
      }
      from += want;
    }
  }
  return true;
}

bool PatchedCopy::readsBack(D88Reader& copy, const std::string& path) {
  if (!copy.open(path.c_str())) return false;
  // The copy is read back in small pieces.
  constexpr std::int64_t kBackPiece = 64 * 1024;
  const auto actual = uninitialisedBytes(kBackPiece);
  // Calls `take(bytes)` for each piece of the copy's `length` bytes from
  // `position` on; false if they cannot all be read.
  auto readPieces = [&](std::int64_t position, std::int64_t length, auto take) {
    for (std::int64_t done = 0; done < length;) {
      const std::int64_t want = std::min(kBackPiece, length - done);
      const ReadResult<std::int64_t> read =
          copy.readBytes(position + done, actual.get(), want);
      if (read.failed() || read.value != want) return false;
      take(std::span<const std::uint8_t>(actual.get(),
                                         static_cast<std::size_t>(want)));
      done += want;
    }
    return true;
  };
  std::int64_t copied = 0;  // the bytes the copy must hold
  if (wholeCopy_ >= 0) {
    // The whole copy as written is still in the piece.
    copied = wholeCopy_;
    const std::uint8_t* expected = piece_.get();
    bool same = true;
    if (!readPieces(0, copied,
                    [&](std::span<const std::uint8_t> bytes) {
                      same = same &&
                             std::equal(bytes.begin(), bytes.end(), expected);
                      expected += bytes.size();
                    }) ||
        !same) {
      return false;
    }
  } else {
    // Stretch by stretch, as write() went: each data stretch against its
    // hash, each hole as zeros (read only where the copy holds data there).
    for (const Written& w : written_) {
      if (w.hole) {
        if (!readsBackAsZeros(copy, w.position, w.position + w.length,
                              actual.get(), kBackPiece)) {
          return false;
        }
      } else {
        Xxh64 hash;
        if (!readPieces(w.position, w.length,
                        [&](std::span<const std::uint8_t> bytes) {
                          hash.add(bytes);
                        }) ||
            hash.digest() != w.hash) {
          return false;
        }
      }
      copied = w.position + w.length;
    }
  }
  // And nothing after the end.
  std::uint8_t past = 0;
  const ReadResult<std::int64_t> after = copy.readBytes(copied, &past, 1);
  return after.value == 0 && !after.failed();
}

// The file open in `source`, whole, with `patches` applied; nullopt after
// `problem(reason)` when it cannot be read or is too large to hold.
template <typename Problem>
std::optional<std::vector<std::uint8_t>> patchedInMemory(
    D88Reader& source, const std::vector<Patch>& patches, Problem problem) {
  const std::int64_t size = source.fileSize();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxPatchedSize) {
    problem("too large to copy in memory (use d88put on files)");
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  const ReadResult<std::int64_t> got = source.readBytes(0, bytes.data(), size);
  if (got.failed() || got.value != size) {
    problem(got.failed() ? got.failure : "it ends early");
    return std::nullopt;
  }
  applyPatches(patches, 0, bytes);
  return bytes;
}

// The words for an OUTPUT that is the image being read.
std::string inputImageRefusal(std::string_view shownOutput) {
  return "cannot write " + std::string(shownOutput) +
         ": it is the input image (write to another file, then move it over "
         "the image if that is what you want)";
}

class PutRun {
 public:
  PutRun(Output& out, Output& err, const Console& console)
      : out_(out), err_(err), console_(console) {}

  int run(const char* imagePath, const char* outputPath);
  // The same with the image open in `reader`, the files given, and the
  // copy made in memory.
  std::optional<std::vector<std::uint8_t>> runInMemory(
      D88Reader& reader, std::string_view shownImage,
      std::span<const PutInput> files);
  // Only the plan of runInMemory: what would change, nothing copied.
  std::optional<std::vector<PutChange>> planInMemory(
      D88Reader& reader, std::string_view shownImage,
      std::span<const PutInput> files);
  // runInMemory with the copy written to `outputPath` as run() writes it.
  bool runToFile(D88Reader& reader, std::string_view shownImage,
                 std::span<const PutInput> files, const std::string& outputPath,
                 std::string_view shownOutput);

 private:
  // Takes the files given, and plans them; false (reported) when d88put
  // would write nothing.
  bool takeAndPlan(D88Reader& reader, std::string_view shownImage,
                   std::span<const PutInput> files);
  void problem(const std::string& text) {
    err_ << "d88put: " << text << '\n';
    failed_ = true;
  }
  void readProblem(const std::string& reason) {
    problem("cannot read " + image_ + ": " + reason);
  }
  // Reads the files of the plan that are in the current folder.
  void takeFiles(const FileIdentity& output);
  // Takes `bytes` as the file of `target`, if it has the region's length.
  void takeFile(const CutTarget& target, std::vector<std::uint8_t> bytes,
                std::int64_t fileSize);
  // Plans the patches of the files taken, and refuses what cannot be put;
  // false (reported) when nothing can be written.
  bool plan();
  // The lines of a put that was kept: what changed, and the warnings.
  void report();
  // Reads `copy` back as d88cut reads it: each file put as it is, each
  // other region as it was.
  bool cutsAsPlanned(D88Reader& copy);
  // Finds where each file's sectors lie and notes what they hold now.
  void planPatches();
  // Refuses bytes of the disk that two sectors put, differently.
  void checkOverlaps();
  // Writes the copy into `file`; false (reported) on any failure.
  bool writeCopy(ReplacementFile& file);
  // Reads the written copy back: every byte as planned, every file's
  // region read as d88cut reads it.
  bool verifyCopy(const std::string& path);
  // Writes the copy to a temporary file beside `outputPath`, reads it back
  // and renames it over `outputPath`; false (reported) on any failure.
  bool writeVerified(const std::string& outputPath);

  Output& out_;
  Output& err_;
  const Console& console_;
  bool failed_ = false;
  std::string image_;   // IMAGE, as messages show it
  std::string output_;  // OUTPUT, as messages show it
  D88Reader ownReader_;
  D88Reader* reader_ = &ownReader_;
  std::vector<CutTarget> plan_ = extractionPlan();
  std::vector<PutFile> files_;
  std::vector<Patch> patches_;
  PatchedCopy copy_;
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
    const auto length = static_cast<std::size_t>(target.region.length);
    // One byte more tells a file of the right size from a longer one.
    std::vector<std::uint8_t> bytes(length + 1);
    const std::int64_t got =
        file.read(bytes.data(), static_cast<std::int64_t>(length + 1));
    if (!file.error().empty()) {
      problem("cannot read " + target.name + ": " + file.error());
      continue;
    }
    bytes.resize(static_cast<std::size_t>(got));
    takeFile(target, std::move(bytes), file.size());
  }
}

void PutRun::takeFile(const CutTarget& target, std::vector<std::uint8_t> bytes,
                      std::int64_t fileSize) {
  const auto length = static_cast<std::size_t>(target.region.length);
  if (bytes.size() != length) {
    const std::string size =
        bytes.size() > length
            ? (fileSize >= 0 ? std::to_string(fileSize) + " bytes" : "longer")
            : std::to_string(bytes.size()) + " bytes";
    problem(target.name + " is " + size + "; it must be " +
            std::to_string(length) + " bytes, the length of its region");
    return;
  }
  PutFile put;
  put.target = &target;
  put.bytes = std::move(bytes);
  files_.push_back(std::move(put));
}

void PutRun::planPatches() {
  std::array<std::uint8_t, kSectorBytes> old{};
  for (PutFile& file : files_) {
    std::string readFailure;
    forEachRegionSector(
        *reader_, file.target->region, [&](const RunSector& sector) {
          const SectorAddress& at = sector.at;
          const std::optional<SectorPlace>& place = sector.place;
          const std::int32_t offset = sector.offset;
          ReadResult<std::int64_t> got{0, sector.failure};
          if (place && !got.failed()) {
            const std::int64_t want =
                std::min<std::int64_t>(place->header.dataLength, kSectorBytes);
            got = reader_->readBytes(place->dataPosition, old.data(), want);
          }
          if (got.failed()) {
            readFailure = got.failure;
            return false;
          }
          auto where = [&] {
            return file.target->name + ": sector " + sectorText(at);
          };
          if (!place) {
            problem(where() + " is not on the disk");
            return false;
          }
          if (got.value < kSectorBytes) {
            problem(where() + " holds only " + std::to_string(got.value) +
                    " of " + std::to_string(kSectorBytes) +
                    " bytes on the disk");
            return false;
          }
          const std::uint8_t* bytes =
              file.bytes.data() + static_cast<std::size_t>(offset);
          const bool changes = !std::equal(old.begin(), old.end(), bytes);
          patches_.push_back(
              {place->dataPosition, bytes, &file, at, kSectorBytes, changes});
          ++file.sectors;
          if (changes) {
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
    if (!readFailure.empty()) {
      readProblem(readFailure);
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
  return copy_.write(*reader_, patches_, file,
                     [this](bool reading, const std::string& why) {
                       if (reading) {
                         readProblem(why);
                       } else {
                         problem("cannot write " + output_ + ": " + why);
                       }
                     });
}

bool PutRun::verifyCopy(const std::string& path) {
  D88Reader copy;
  if (!copy_.readsBack(copy, path)) return false;
  return cutsAsPlanned(copy);
}

bool PutRun::cutsAsPlanned(D88Reader& copy) {
  // What d88cut will cut from the copy, through the same search: each file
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
    const RegionRead was = readRegion(*reader_, target.region, before.get());
    if (now.outcome != was.outcome ||
        !std::equal(before.get(), before.get() + length, after.get())) {
      return false;
    }
  }
  return true;
}

int PutRun::run(const char* imagePath, const char* outputPath) {
  image_ = shownInput(imagePath, console_);
  output_ = shownPath(outputPath, console_);
  const ReadResult<bool> opened = openInput(*reader_, imagePath);
  if (!opened.value) {
    problem("cannot open " + image_ + ": " + opened.failure);
    return kExitFailure;
  }
  if (opened.failed()) {  // a pipe too large to hold
    readProblem(opened.failure);
    return kExitFailure;
  }
  const FileIdentity output = identifyFile(outputPath);
  if (output.sameAs(reader_->fileIdentity())) {
    problem(inputImageRefusal(output_));
    return kExitFailure;
  }
  if (const ReadResult<bool> prepared = prepareForPlan(*reader_);
      prepared.failed()) {
    readProblem(prepared.failure);
    return kExitFailure;
  }

  takeFiles(output);
  if (files_.empty() && !failed_) {
    problem(
        "nothing to put: none of PROG, DRIVER, MUS00 ... MUS07 is in the "
        "current folder");
  }
  if (failed_ || !plan()) return kExitFailure;

  if (!writeVerified(outputPath)) return kExitFailure;
  report();
  return kExitSuccess;
}

bool PutRun::writeVerified(const std::string& outputPath) {
  ReplacementFile file(outputPath);
  if (!writeCopy(file)) return false;
  if (!verifyCopy(file.temporaryPath())) {
    file.discard();
    problem("cannot write " + output_ +
            ": the new image did not read back as the files put into it, so"
            " it was not kept");
    return false;
  }
  if (const Result<bool> committed = file.commit(); !committed.value) {
    problem("cannot write " + output_ + ": " + committed.failure);
    return false;
  }
  return true;
}

bool PutRun::plan() {
  planPatches();
  if (failed_) return false;
  checkOverlaps();
  return !failed_;
}

void PutRun::report() {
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
}

bool PutRun::takeAndPlan(D88Reader& reader, std::string_view shownImage,
                         std::span<const PutInput> files) {
  reader_ = &reader;
  image_ = shownImage;
  output_ = "the new image";
  if (const ReadResult<bool> prepared = prepareForPlan(reader);
      prepared.failed()) {
    readProblem(prepared.failure);
    return false;
  }
  for (const PutInput& file : files) {
    if (std::none_of(plan_.begin(), plan_.end(),
                     [&](const CutTarget& t) { return t.name == file.name; })) {
      problem("cannot put " + file.name +
              ": it is none of PROG, DRIVER, MUS00 ... MUS07");
    }
  }
  for (const CutTarget& target : plan_) {
    for (const PutInput& file : files) {
      if (file.name != target.name) continue;
      takeFile(target, {file.bytes.begin(), file.bytes.end()},
               static_cast<std::int64_t>(file.bytes.size()));
      break;  // a name given twice: the first
    }
  }
  if (files_.empty() && !failed_) {
    problem("nothing to put: none of PROG, DRIVER, MUS00 ... MUS07 is given");
  }
  return !failed_ && plan();
}

std::optional<std::vector<PutChange>> PutRun::planInMemory(
    D88Reader& reader, std::string_view shownImage,
    std::span<const PutInput> files) {
  if (!takeAndPlan(reader, shownImage, files)) return std::nullopt;
  std::vector<PutChange> changes;
  for (const PutFile& file : files_) {
    changes.push_back(
        {file.target->name, file.sectors, file.changed, file.warnings});
  }
  return changes;
}

std::optional<std::vector<std::uint8_t>> PutRun::runInMemory(
    D88Reader& reader, std::string_view shownImage,
    std::span<const PutInput> files) {
  if (!takeAndPlan(reader, shownImage, files)) return std::nullopt;
  auto copy = patchedInMemory(
      reader, patches_, [this](const std::string& why) { readProblem(why); });
  if (!copy) return std::nullopt;
  D88Reader back;
  back.openSource(
      std::make_unique<MemorySource>(std::span<const std::uint8_t>(*copy)));
  if (!cutsAsPlanned(back)) {
    problem("the new image did not read back as the files put into it");
    return std::nullopt;
  }
  report();
  return copy;
}

bool PutRun::runToFile(D88Reader& reader, std::string_view shownImage,
                       std::span<const PutInput> files,
                       const std::string& outputPath,
                       std::string_view shownOutput) {
  if (identifyFile(outputPath.c_str()).sameAs(reader.fileIdentity())) {
    image_ = shownImage;
    output_ = shownOutput;
    problem(inputImageRefusal(shownOutput));
    return false;
  }
  if (!takeAndPlan(reader, shownImage, files)) return false;
  output_ = shownOutput;
  if (!writeVerified(outputPath)) return false;
  report();
  return true;
}

// d88put --patch: a sector patch applied to a copy of one image of the
// file, all or nothing.
class PatchRun {
 public:
  PatchRun(Output& out, Output& err, const Console& console)
      : out_(out), err_(err), console_(console) {}

  int run(const char* patchPath, std::int32_t image, const char* imagePath,
          const char* outputPath);
  // The same with the image open in `reader`, the patch's text given, and
  // the copy made in memory.
  std::optional<std::vector<std::uint8_t>> runInMemory(
      D88Reader& reader, std::string_view shownImage, std::string_view patch,
      std::string_view shownPatch, std::int32_t image);
  // The same with the patch's sectors given.
  std::optional<std::vector<std::uint8_t>> runSectorsInMemory(
      D88Reader& reader, std::string_view shownImage, const ParsedPatch& patch,
      std::string_view shownPatch, std::int32_t image);
  // runSectorsInMemory with the copy written to `outputPath` as run()
  // writes it.
  bool runSectorsToFile(D88Reader& reader, std::string_view shownImage,
                        const ParsedPatch& patch, std::string_view shownPatch,
                        std::int32_t image, const std::string& outputPath,
                        std::string_view shownOutput);

 private:
  // Writes the patched copy of `reader` to a temporary file beside
  // `outputPath`, reads it back and renames it over `outputPath`; false
  // (reported) on any failure.
  bool writeVerified(D88Reader& reader, const std::string& imageName,
                     const std::string& outputPath,
                     const std::string& outputName);
  // Finds each sector of `patch` in image `image` of `reader` and checks
  // it; false (reported) when the patch does not fit.
  bool plan(const ParsedPatch& patch, std::int32_t image, D88Reader& reader,
            const std::string& imageName);
  // The lines of a patch that was applied.
  void report();
  int fail(const std::string& text) {
    err_ << "d88put: " << text << '\n';
    return kExitFailure;
  }
  bool refuse(const std::string& text) {
    fail(text);
    return false;
  }
  // False (reported) for a patch that cannot be applied anywhere.
  bool usable(const ParsedPatch& patch, const std::string& patchName) {
    if (!patch.error.empty()) return refuse(patchName + ": " + patch.error);
    if (patch.sectors.empty()) {
      return refuse(patchName + ": the patch changes no sector");
    }
    return true;
  }

  Output& out_;
  Output& err_;
  const Console& console_;
  std::vector<Patch> patches_;
  // Per file of the plan, and last for sectors of no file: sectors the
  // patch names, and of them those it changes.
  std::vector<std::pair<int, int>> counts_;
};

int PatchRun::run(const char* patchPath, std::int32_t image,
                  const char* imagePath, const char* outputPath) {
  const std::string patchName = shownInput(patchPath, console_);
  const std::string imageName = shownInput(imagePath, console_);
  const std::string outputName = shownPath(outputPath, console_);
  // The patch, read whole (a pipe too: the file source copies one).
  D88Reader text;
  const ReadResult<bool> patchOpened = openInput(text, patchPath);
  if (!patchOpened.value) {
    return fail("cannot open " + patchName + ": " + patchOpened.failure);
  }
  const std::int64_t size = text.fileSize();
  if (patchOpened.failed()) {
    return fail("cannot read " + patchName + ": " + patchOpened.failure);
  }
  if (size < 0 || size > ImageFile::kMaxCopySize) {
    return fail(patchName + " is too large for a patch");
  }
  const FileIdentity patchIdentity = text.fileIdentity();
  // An IPS or BPS patch of the image's file is applied as the sector patch
  // d88diff makes of it, once the image is open.
  // A name that says it is a sector patch is read as one.
  const bool namedSectorPatch = lowerExtension(patchPath) == "d88patch";
  const FilePatchKind wholeFile = namedSectorPatch
                                      ? FilePatchKind::kNone
                                      : wholeFilePatchKind(text, patchPath);
  ParsedPatch patch;
  if (wholeFile == FilePatchKind::kNone) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const ReadResult<std::int64_t> got =
        text.readBytes(0, reinterpret_cast<std::uint8_t*>(bytes.data()), size);
    if (got.failed() || got.value != size) {
      return fail("cannot read " + patchName + ": " +
                  (got.failed() ? got.failure : "it ends early"));
    }
    text.close();
    patch = parseSectorPatch(bytes);
    if (!usable(patch, patchName)) return kExitFailure;
  }
  D88Reader reader;
  const ReadResult<bool> opened = openInput(reader, imagePath);
  if (!opened.value) {
    return fail("cannot open " + imageName + ": " + opened.failure);
  }
  if (opened.failed()) {
    return fail("cannot read " + imageName + ": " + opened.failure);
  }
  const FileIdentity output = identifyFile(outputPath);
  if (output.sameAs(reader.fileIdentity())) {
    return fail(inputImageRefusal(outputName));
  }
  if (output.sameAs(patchIdentity)) {
    return fail("cannot write " + outputName + ": it is the patch " +
                patchName + " (write the new image to another file)");
  }
  if (wholeFile != FilePatchKind::kNone) {
    StringOutput sectors, why;
    const int made =
        diffImages(DiffMode::kPatch, {&reader, imageName, imagePath, image},
                   {&text, patchName, patchPath, image, true}, sectors, why);
    // d88diff's lines, as d88put's.
    std::string_view lines = why.str();
    constexpr std::string_view kDiffPrefix = "d88diff: ";
    while (!lines.empty()) {
      const std::size_t end = lines.find('\n');
      std::string_view line = lines.substr(0, end);
      if (line.substr(0, kDiffPrefix.size()) == kDiffPrefix) {
        line.remove_prefix(kDiffPrefix.size());
        err_ << "d88put: ";
      }
      err_ << line << '\n';
      lines.remove_prefix(end == std::string_view::npos ? lines.size()
                                                        : end + 1);
    }
    if (made == kDiffTrouble) return kExitFailure;
    if (made == kDiffSame) {
      return fail(patchName + " changes no sector of " + imageName +
                  " (is it patched already?)");
    }
    patch = parseSectorPatch(sectors.str());
    if (!usable(patch, patchName)) return kExitFailure;
  }
  if (!plan(patch, image, reader, imageName) ||
      !writeVerified(reader, imageName, outputPath, outputName)) {
    return kExitFailure;
  }
  report();
  return kExitSuccess;
}

bool PatchRun::writeVerified(D88Reader& reader, const std::string& imageName,
                             const std::string& outputPath,
                             const std::string& outputName) {
  PatchedCopy copy;
  ReplacementFile file(outputPath);
  bool failed = false;
  if (!copy.write(reader, patches_, file,
                  [&](bool reading, const std::string& why) {
                    fail(reading ? "cannot read " + imageName + ": " + why
                                 : "cannot write " + outputName + ": " + why);
                    failed = true;
                  }) ||
      failed) {
    return false;
  }
  D88Reader back;
  if (!copy.readsBack(back, file.temporaryPath())) {
    file.discard();
    return refuse("cannot write " + outputName +
                  ": the new image did not read back as patched, so it was "
                  "not kept");
  }
  back.close();
  if (const Result<bool> committed = file.commit(); !committed.value) {
    return refuse("cannot write " + outputName + ": " + committed.failure);
  }
  return true;
}

bool PatchRun::plan(const ParsedPatch& patch, std::int32_t image,
                    D88Reader& reader, const std::string& imageName) {
  if (image < 0 || image >= reader.imageCount()) {
    return refuse(imageName + " has no image " + std::to_string(image) +
                  " (it has " + std::to_string(reader.imageCount()) + ")");
  }
  auto unreadable = [&](const std::string& why) {
    return refuse("cannot read " + imageName + ": " + why);
  };
  std::map<std::int64_t, std::size_t> files;
  if (image == 0) {
    const ReadResult<bool> selected = reader.loadImage(0);
    if (selected.failed()) return unreadable(selected.failure);
    if (selected.value) {
      ReadResult<std::map<std::int64_t, std::size_t>> found =
          planFilesByPosition(reader);
      if (found.failed()) return unreadable(found.failure);
      files = std::move(found.value);
    }
  }

  // Every header of the file, which no patch may write over: the images'
  // own and their records'. Another image counts only where it is one: its
  // size field ends within the file and its tracks hold records (a size
  // field that is too small puts a next "image" inside this one, whose
  // "headers" are this image's data). Listing every track once also finds
  // each patched sector without a walk of its own.
  std::vector<std::pair<std::int64_t, std::int64_t>> headers;  // [from, to)
  std::vector<std::vector<ListedRecord>> tracks(kTrackSlots);
  std::int64_t recordsLeft = kCompareRecordBudget;
  for (std::int32_t i = 0; i < reader.imageCount(); ++i) {
    const ReadResult<bool> selected = reader.loadImage(i);
    if (selected.failed()) return unreadable(selected.failure);
    if (!selected.value) continue;
    const std::size_t before = headers.size();
    bool holdsRecords = false;
    // In a table of 160 entries, the last four are bytes of a record.
    const std::int32_t slots =
        hasShortTrackTable(reader) ? kShortTrackTableSlots : kTrackSlots;
    for (std::int32_t t = 0; t < slots; ++t) {
      ReadResult<std::vector<ListedRecord>> listed =
          listTrackRecords(reader, t,
                           static_cast<std::int32_t>(std::min<std::int64_t>(
                               recordsLeft + 1, kMaxTrackRecords)));
      if (listed.failed()) return unreadable(listed.failure);
      recordsLeft -= static_cast<std::int64_t>(listed.value.size());
      if (recordsLeft < 0) {
        return refuse("cannot patch " + imageName + ": it holds more than " +
                      std::to_string(kCompareRecordBudget) +
                      " records, more than d88put checks a patch against");
      }
      holdsRecords = holdsRecords || !listed.value.empty();
      for (const ListedRecord& r : listed.value) {
        headers.emplace_back(r.dataPosition - kSectorHeaderSize,
                             r.dataPosition);
      }
      if (i == image) {
        tracks[static_cast<std::size_t>(t)] = std::move(listed.value);
      }
    }
    const std::int64_t base = reader.imageOffset(i);
    const auto size = static_cast<std::uint32_t>(reader.imageSize());
    const bool anImage = holdsRecords && size >= kHeaderSize &&
                         base + std::int64_t{size} <= reader.fileSize();
    if (i == image || anImage) {
      headers.emplace_back(base, base + kHeaderSize);
    } else {
      headers.resize(before);
    }
  }
  if (const ReadResult<bool> selected = reader.loadImage(image);
      selected.failed()) {
    return unreadable(selected.failure);
  }
  std::sort(headers.begin(), headers.end());
  // The first header that [from, to) reaches into, or null.
  auto headerIn =
      [&](std::int64_t from,
          std::int64_t to) -> const std::pair<std::int64_t, std::int64_t>* {
    // No header is longer than an image's.
    auto h =
        std::lower_bound(headers.begin(), headers.end(),
                         std::pair{from - kHeaderSize,
                                   std::numeric_limits<std::int64_t>::min()});
    for (; h != headers.end() && h->first < to; ++h) {
      if (h->second > from) return &*h;
    }
    return nullptr;
  };
  // The records of each listed track by their place.
  std::vector<std::unordered_map<std::uint64_t, std::size_t>> byPlace(
      kTrackSlots);

  // Each sector found by its place and checked against both hashes.
  const std::vector<CutTarget>& plan = extractionPlan();
  patches_.clear();
  counts_.assign(plan.size() + 1, {});
  std::vector<std::string> problems;
  std::int64_t problemCount = 0;
  auto problem = [&](std::string text) {
    if (problemCount++ < kNamedPatchProblems)
      problems.push_back(std::move(text));
  };
  std::vector<std::uint8_t> now(0x10000);
  // Every sector the patch fits, changing or patched already, and where
  // each came from: one patched already is undone by a write to the same
  // bytes as well.
  std::vector<Patch> placed;
  std::vector<const PatchSector*> sources;
  for (const PatchSector& s : patch.sectors) {
    const std::string place = patchPlaceText(s.track, s.id, s.occurrence);
    const auto t = static_cast<std::size_t>(s.track);
    std::unordered_map<std::uint64_t, std::size_t>& index = byPlace[t];
    if (index.empty() && !tracks[t].empty()) {
      index.reserve(tracks[t].size());
      for (std::size_t k = 0; k < tracks[t].size(); ++k) {
        const ListedRecord& r = tracks[t][k];
        index.emplace(std::uint64_t{idKey(r.header.id)} << 32 |
                          static_cast<std::uint32_t>(r.occurrence),
                      k);
      }
    }
    const auto at = index.find(std::uint64_t{idKey(s.id)} << 32 |
                               static_cast<std::uint32_t>(s.occurrence));
    if (at == index.end()) {
      problem(place + " is not on the disk");
      continue;
    }
    const ListedRecord& found = tracks[t][at->second];
    const auto length = static_cast<std::size_t>(found.header.dataLength);
    if (length != s.data.size()) {
      problem(place + " holds " + std::to_string(length) +
              " bytes on the disk; the patch has " +
              std::to_string(s.data.size()));
      continue;
    }
    // A sector the file holds only in part is one of another length: its
    // missing bytes are nothing a patch can have been made against.
    if (found.held < found.header.dataLength) {
      problem(place + " holds only " + std::to_string(found.held) + " of its " +
              std::to_string(length) + " bytes: the file ends inside it");
      continue;
    }
    const ReadResult<std::int64_t> read = reader.readBytes(
        found.dataPosition, now.data(), static_cast<std::int64_t>(length));
    if (read.failed()) return unreadable(read.failure);
    const std::int64_t got = read.value;
    const Sha256 digest =
        sha256(std::span(now.data(), static_cast<std::size_t>(got)));
    const auto file = files.find(found.dataPosition);
    auto& count = counts_[file == files.end() ? plan.size() : file->second];
    Patch p;
    p.position = found.dataPosition;
    p.bytes = s.data.data();
    p.length = static_cast<std::int64_t>(length);
    if (static_cast<std::size_t>(got) == length && digest == s.newHash) {
      ++count.first;  // patched already
      placed.push_back(p);
      sources.push_back(&s);
      continue;
    }
    if (static_cast<std::size_t>(got) != length || digest != s.oldHash) {
      problem(place +
              " differs from both the data the patch replaces "
              "and the data it brings");
      continue;
    }
    const std::int64_t to =
        found.dataPosition + static_cast<std::int64_t>(length);
    if (const auto* h = headerIn(found.dataPosition, to); h != nullptr) {
      problem(place + ": its data lie over a header of " + imageName +
              " (at byte " + std::to_string(h->first) +
              "), which a patch never changes");
      continue;
    }
    ++count.first;
    ++count.second;
    patches_.push_back(p);
    placed.push_back(p);
    sources.push_back(&s);
  }
  // Two places whose data are the same bytes of the file (tracks that share
  // records): one write would undo the other where they bring other bytes.
  std::vector<std::size_t> order(placed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return placed[x].position < placed[y].position;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    // The patch before this one that reaches furthest is the one that may
    // overlap it: lengths differ, so look back while they may reach.
    const Patch& b = placed[order[k]];
    for (std::size_t j = k; j-- > 0;) {
      const Patch& a = placed[order[j]];
      if (a.position + 0x10000 <= b.position) break;
      const std::int64_t from = b.position;
      const std::int64_t to =
          std::min(a.position + a.length, b.position + b.length);
      if (to <= from) continue;
      if (std::equal(b.bytes, b.bytes + (to - from),
                     a.bytes + (from - a.position))) {
        continue;
      }
      const PatchSector& first = *sources[std::min(order[j], order[k])];
      const PatchSector& second = *sources[std::max(order[j], order[k])];
      problem(patchPlaceText(first.track, first.id, first.occurrence) +
              " and " +
              patchPlaceText(second.track, second.id, second.occurrence) +
              " are the same bytes of " + imageName +
              " (their tracks share records), and the patch brings "
              "different data for them");
    }
  }
  if (problemCount > 0) {
    for (const std::string& text : problems) {
      err_ << "d88put: " << text << '\n';
    }
    if (problemCount > static_cast<std::int64_t>(problems.size())) {
      err_ << "d88put: ... and "
           << (problemCount - static_cast<std::int64_t>(problems.size()))
           << " more places that do not fit\n";
    }
    return refuse("nothing was written: the patch does not fit " + imageName);
  }
  std::sort(
      patches_.begin(), patches_.end(),
      [](const Patch& a, const Patch& b) { return a.position < b.position; });
  return true;
}

void PatchRun::report() {
  const std::vector<CutTarget>& plan = extractionPlan();
  for (std::size_t f = 0; f < counts_.size(); ++f) {
    const auto [named, changed] = counts_[f];
    if (named == 0) continue;
    out_ << "putting ... "
         << (f < plan.size() ? plan[f].name : std::string("sectors of no file"))
         << ": ";
    if (changed == 0) {
      out_ << "no sector changed (patched already)\n";
    } else {
      out_ << changed << " of " << named
           << (named == 1 ? " sector changed" : " sectors changed");
      if (changed < named) out_ << " (the rest patched already)";
      out_ << '\n';
    }
  }
}

std::optional<std::vector<std::uint8_t>> PatchRun::runInMemory(
    D88Reader& reader, std::string_view shownImage, std::string_view text,
    std::string_view shownPatch, std::int32_t image) {
  return runSectorsInMemory(reader, shownImage, parseSectorPatch(text),
                            shownPatch, image);
}

bool PatchRun::runSectorsToFile(D88Reader& reader, std::string_view shownImage,
                                const ParsedPatch& patch,
                                std::string_view shownPatch, std::int32_t image,
                                const std::string& outputPath,
                                std::string_view shownOutput) {
  const std::string imageName(shownImage);
  const std::string outputName(shownOutput);
  if (identifyFile(outputPath.c_str()).sameAs(reader.fileIdentity())) {
    return refuse(inputImageRefusal(outputName));
  }
  if (!usable(patch, std::string(shownPatch)) ||
      !plan(patch, image, reader, imageName) ||
      !writeVerified(reader, imageName, outputPath, outputName)) {
    return false;
  }
  report();
  return true;
}

std::optional<std::vector<std::uint8_t>> PatchRun::runSectorsInMemory(
    D88Reader& reader, std::string_view shownImage, const ParsedPatch& patch,
    std::string_view shownPatch, std::int32_t image) {
  const std::string imageName(shownImage);
  if (!usable(patch, std::string(shownPatch)) ||
      !plan(patch, image, reader, imageName)) {
    return std::nullopt;
  }
  auto copy = patchedInMemory(reader, patches_, [&](const std::string& why) {
    fail("cannot read " + imageName + ": " + why);
  });
  if (copy) report();
  return copy;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> putFiles(
    D88Reader& reader, std::string_view shownImage,
    std::span<const PutInput> files, Output& out, Output& err) {
  PutRun run(out, err, Console{});
  return run.runInMemory(reader, shownImage, files);
}

std::optional<std::vector<PutChange>> planPut(D88Reader& reader,
                                              std::string_view shownImage,
                                              std::span<const PutInput> files,
                                              Output& err) {
  StringOutput out;  // a plan prints no lines
  PutRun run(out, err, Console{});
  return run.planInMemory(reader, shownImage, files);
}

std::optional<std::vector<std::uint8_t>> patchImage(
    D88Reader& reader, std::string_view shownImage, std::string_view patch,
    std::string_view shownPatch, std::int32_t image, Output& out, Output& err) {
  PatchRun run(out, err, Console{});
  return run.runInMemory(reader, shownImage, patch, shownPatch, image);
}

bool putFilesToFile(D88Reader& reader, std::string_view shownImage,
                    std::span<const PutInput> files,
                    const std::string& outputPath, std::string_view shownOutput,
                    Output& out, Output& err) {
  PutRun run(out, err, Console{});
  return run.runToFile(reader, shownImage, files, outputPath, shownOutput);
}

std::optional<std::vector<std::uint8_t>> patchImageSectors(
    D88Reader& reader, std::string_view shownImage, const ParsedPatch& patch,
    std::string_view shownPatch, std::int32_t image, Output& out, Output& err) {
  PatchRun run(out, err, Console{});
  return run.runSectorsInMemory(reader, shownImage, patch, shownPatch, image);
}

bool patchImageSectorsToFile(D88Reader& reader, std::string_view shownImage,
                             const ParsedPatch& patch,
                             std::string_view shownPatch, std::int32_t image,
                             const std::string& outputPath,
                             std::string_view shownOutput, Output& out,
                             Output& err) {
  PatchRun run(out, err, Console{});
  return run.runSectorsToFile(reader, shownImage, patch, shownPatch, image,
                              outputPath, shownOutput);
}

int runD88Put(std::span<const char* const> args, Output& out, Output& err,
              const Console& console) {
  const char* patchPath = nullptr;
  std::int32_t image = -1;
  const CommandLine line = readCommandLine(
      args, [&](std::string_view a, const char* value, std::string& problem) {
        if (a == "--patch") {
          if (value == nullptr) {
            problem = "--patch names a patch file";
            return OptionUse::kProblem;
          }
          patchPath = value;
          return OptionUse::kUsedWithValue;
        }
        if (a == "--image") {
          const auto n = imageNumber(value == nullptr ? "" : value);
          if (!n) {
            problem = "--image takes an image number from 0 to " +
                      std::to_string(kMaxImages - 1);
            return OptionUse::kProblem;
          }
          image = *n;
          return OptionUse::kUsedWithValue;
        }
        return OptionUse::kUnknown;
      });
  if (!line.unknownOption.empty()) {
    err << "d88put: unknown option '" << shownPath(line.unknownOption, console)
        << "' (see d88put --help)\n";
    return kExitFailure;
  }
  if (!line.problem.empty()) {
    err << "d88put: " << line.problem << " (see d88put --help)\n";
    return kExitFailure;
  }
  const bool help = line.help, version = line.version;
  const std::vector<const char*>& paths = line.operands;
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
  if (isStandardInput(paths[1])) {
    err << "d88put: cannot write the new image to standard output: it is "
           "read back before it is kept, so OUTPUT is a file (./- for one of "
           "that name)\n";
    return kExitFailure;
  }
  if (patchPath != nullptr && isStandardInput(patchPath) &&
      isStandardInput(paths[0])) {
    err << "d88put: only one of PATCH and IMAGE can be the standard input\n";
    return kExitFailure;
  }
  if (patchPath != nullptr) {
    PatchRun run(out, err, console);
    return run.run(patchPath, std::max(image, 0), paths[0], paths[1]);
  }
  if (image >= 0) {
    err << "d88put: --image goes with --patch: the files are put into image "
           "0, the one d88cut cuts (see d88put --help)\n";
    return kExitFailure;
  }
  PutRun run(out, err, console);
  return run.run(paths[0], paths[1]);
}

}  // namespace d88
