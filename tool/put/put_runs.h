// d88put's work inside its room: the files and sectors it puts, the copy
// it writes them into, and its two runs (files put back, a patch applied).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/d88_reader.h"
#include "platform/output.h"
#include "platform/replace_file.h"
#include "tool/cut_plan.h"
#include "tool/file_layout.h"
#include "tool/output_file.h"
#include "tool/patch/file_patch.h"
#include "tool/patch/sector_patch.h"
#include "tool/put/put.h"
#include "tool/whole_file.h"

namespace d88::putting {

// The most places a refused patch names; the rest are counted.
constexpr std::int64_t kNamedPatchProblems = 20;

// The image is copied in pieces of this size.
constexpr std::int64_t kCopyPiece = std::int64_t{1} << 20;

// A buffer whose bytes are written before they are read: not zeroed.
inline std::unique_ptr<std::uint8_t[]> uninitialisedBytes(std::int64_t size) {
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
                  std::span<std::uint8_t> piece);

// Writes a copy of the file open in a reader with patches applied, and
// reads it back.
class PatchedCopy {
 public:
  // Writes the copy into `file` (created here); on failure, calls
  // `problem(true, reason)` for a read error in the source or
  // `problem(false, reason)` for a failure to write, and returns false.
  bool write(D88Reader& source, const std::vector<Patch>& patches,
             ReplacementFile& file,
             const std::function<void(bool, const std::string&)>& problem);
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

// The file open in `source`, whole, with `patches` applied; nullopt after
// `problem(reason)` when it cannot be read or is too large to hold.
template <typename Problem>
std::optional<std::vector<std::uint8_t>> patchedInMemory(
    D88Reader& source, const std::vector<Patch>& patches, Problem problem) {
  WholeFile whole = readWholeFile(source, kMaxPatchedSize);
  if (!whole.ok()) {
    problem(whole.tooLarge ? "too large to copy in memory (use d88put on files)"
                           : whole.failure);
    return std::nullopt;
  }
  applyPatches(patches, 0, whole.bytes);
  return std::move(whole.bytes);
}

class PutRun {
 public:
  PutRun(Output& out, Output& err, const Console& console)
      : out_(out), err_(err), console_(console) {}
  // How the run ended: the first failure, or kOk.
  const Status& status() const { return status_; }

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
  // Says `text`; the first one is the run's status, of `code` (for kIo,
  // with the system's `reason` and the `file` that met it).
  void problem(const std::string& text, StatusCode code = StatusCode::kCorrupt,
               const std::string& reason = {}, const std::string& file = {}) {
    err_ << "d88put: " << text << '\n';
    if (!failed_) status_ = {code, text, reason, file};
    failed_ = true;
  }
  void readProblem(const std::string& reason) {
    problem("cannot read " + image_ + ": " + reason, StatusCode::kIo, reason,
            image_);
  }
  void writeProblem(const std::string& reason) {
    problem("cannot write " + output_ + ": " + reason, StatusCode::kIo, reason,
            output_);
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
  Status status_;
  std::string image_;   // IMAGE, as messages show it
  std::string output_;  // OUTPUT, as messages show it
  D88Reader ownReader_;
  D88Reader* reader_ = &ownReader_;
  std::vector<CutTarget> plan_ = extractionPlan();
  std::vector<PutFile> files_;
  std::vector<Patch> patches_;
  PatchedCopy copy_;
};

// d88put --patch: a sector patch applied to a copy of one image of the
// file, all or nothing.
class PatchRun {
 public:
  PatchRun(Output& out, Output& err, const Console& console)
      : out_(out), err_(err), console_(console) {}
  // How the run ended: the first failure, or kOk.
  const Status& status() const { return status_; }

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
  // Says `text`; the first one is the run's status (as PutRun's).
  int fail(const std::string& text, StatusCode code = StatusCode::kCorrupt,
           const std::string& reason = {}, const std::string& file = {}) {
    err_ << "d88put: " << text << '\n';
    if (status_.ok()) status_ = {code, text, reason, file};
    return kExitFailure;
  }
  bool refuse(const std::string& text, StatusCode code = StatusCode::kCorrupt,
              const std::string& reason = {}, const std::string& file = {}) {
    fail(text, code, reason, file);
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
  Status status_;
  std::vector<Patch> patches_;
  // Per file of the layout, and last for sectors of no file: sectors the
  // patch names, and of them those it changes.
  const FileLayout* layout_ = nullptr;
  std::vector<std::pair<int, int>> counts_;
};

}  // namespace d88::putting
