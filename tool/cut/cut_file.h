// Cutting one region of the selected image into one file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "image/d88_reader.h"
#include "platform/output.h"
#include "tool/cut_plan.h"
#include "tool/cut_warnings.h"
#include "tool/region_read.h"

namespace d88 {

enum class CutOutcome {
  kWritten,        // the whole region was read and written
  kPartial,        // written at full length, but the region ended early
  kNotFound,       // the first sector could not be read; nothing touched
  kReadError,      // reading met a read error; nothing touched or printed,
                   // the reason is the result's failure
  kInvalidRegion,  // skip + length does not fit the buffer; nothing touched
  kWriteFailed,    // read, but the file could not be written; an existing
                   // file of that name was left as it was
};

// Reads `target`'s region from the reader's selected image and writes its
// `length` bytes after `skip` to the file `target.name`, replacing any file
// of that name, but never the image file being read. A region that ends
// early is still written at full length, with zeros where the disk gave
// nothing, and a warning on `err`; so is a region that read sectors the
// disk recorded with an error or a deleted mark. Prints "cutting ... NAME" on
// `out` before the file is written and reports a failed write on `err`. Nothing
// is printed or touched for a region whose first sector cannot be read or whose
// read met a read error.

// One file of the plan, cut in memory.
struct CutPiece {
  const CutTarget* target = nullptr;
  RegionRead::Outcome outcome = RegionRead::Outcome::kMissing;
  // The `length` bytes d88cut writes; empty where it writes nothing (a
  // missing region, a read error).
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> warnings;  // as cutWarnings gives them
  std::string readError;              // for kReadError, the system's reason
};

// What d88cut cuts from the selected image of `reader` (readied with
// prepareForPlan), kept in memory instead of written: every file of the
// plan in its order, each as cutFile would write it or not.
std::vector<CutPiece> cutInMemory(D88Reader& reader);

// Where a cut file goes: `keep(target, bytes, err)` stores the file's
// `length` bytes and says whether it could, reporting why not on `err`.
// d88cut's writes each as a file (writeCutFile); the page keeps them.
using KeepCutFile = std::function<bool(
    const CutTarget& target, std::span<const std::uint8_t> bytes, Output& err)>;

// Writes `bytes` to the file `target.name`, replacing any file of that
// name but never the image open in `reader`; reports a failure on `err`.
bool writeCutFile(const D88Reader& reader, const CutTarget& target,
                  std::span<const std::uint8_t> bytes, Output& err);
// writeCutFile as a KeepCutFile: d88cut's way of keeping its files.
KeepCutFile cutFileWriter(const D88Reader& reader);

ReadResult<CutOutcome> cutFile(D88Reader& reader, const CutTarget& target,
                               Output& out, Output& err);
// cutFile with the file kept by `keep` instead of written.
ReadResult<CutOutcome> cutFile(D88Reader& reader, const CutTarget& target,
                               Output& out, Output& err,
                               const KeepCutFile& keep);

}  // namespace d88
