// d88put: the files d88cut writes, put back into a copy of the disk image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/d88_reader.h"
#include "platform/output.h"
#include "tool/patch/sector_patch.h"
#include "tool/status.h"
#include "tool/terminal.h"

namespace d88 {

// Runs d88put: `args` is the argument vector (args[0] the invocation name,
// then IMAGE and OUTPUT, or --help or --version). Takes each of the ten
// files of the plan that is in the current folder and writes OUTPUT, a copy
// of IMAGE in which the data of exactly the sectors d88cut reads for each
// file hold that file's bytes. OUTPUT is written whole or not at all, and
// only after every check passed and the written file read back as it
// should. Progress goes to `out`, warnings and errors to `err`; paths are
// shown for a UTF-8 terminal when `console.utf8` says so. Returns
// kExitSuccess when OUTPUT was written, kExitFailure otherwise.
int runD88Put(std::span<const char* const> args, Output& out, Output& err,
              const Console& console = {});

// A file to put, by the name d88cut gives it.
// Each run below takes a `status`, where given, that says how it ended: the
// kind of the first failure said on `err` (and for kIo the system's words
// and the file that met it), or kOk.

struct PutInput {
  std::string name;
  std::span<const std::uint8_t> bytes;
};

// d88put's put-back with the image open in `reader` (`shownImage` names it
// in messages) and the files given instead of read from the current
// folder: the same checks and the same lines on `out` and `err`, the copy
// made in memory and read back as d88cut reads it. A name that is none of
// the ten is refused. The new image, or nullopt when d88put would write
// nothing.
std::optional<std::vector<std::uint8_t>> putFiles(
    D88Reader& reader, std::string_view shownImage,
    std::span<const PutInput> files, Output& out, Output& err,
    Status* status = nullptr);

// What a put of `files` would change, as putFiles plans it, without
// copying the image or printing a line: for each file taken, in plan
// order, the sectors its region covers, how many of them change, and the
// warnings d88put would give (without "d88put: warning: "). nullopt, with
// d88put's messages on `err`, where putFiles would refuse.
struct PutChange {
  std::string name;
  std::int32_t sectors = 0;
  std::int32_t changed = 0;
  std::vector<std::string> warnings;
};
std::optional<std::vector<PutChange>> planPut(D88Reader& reader,
                                              std::string_view shownImage,
                                              std::span<const PutInput> files,
                                              Output& err,
                                              Status* status = nullptr);

// d88put --patch in memory: the sector patch `patch` (the text d88diff
// --patch makes; `shownPatch` names it) applied to image `image` of the
// file open in `reader`, all or nothing, with d88put's checks and lines.
std::optional<std::vector<std::uint8_t>> patchImage(
    D88Reader& reader, std::string_view shownImage, std::string_view patch,
    std::string_view shownPatch, std::int32_t image, Output& out, Output& err,
    Status* status = nullptr);

// putFiles with the new image written to the file `outputPath` (shown as
// `shownOutput`) as d88put writes OUTPUT: a temporary file beside it, read
// back as the files put into it, then renamed over it (a file there keeps
// its mode). Refused, writing nothing, when `outputPath` is the file open
// in `reader`. True when the file was written.
bool putFilesToFile(D88Reader& reader, std::string_view shownImage,
                    std::span<const PutInput> files,
                    const std::string& outputPath, std::string_view shownOutput,
                    Output& out, Output& err, Status* status = nullptr);

// patchImage with the patch given as its sectors (what parseSectorPatch
// reads, or sectors named by a caller): the same checks and lines, the
// copy made in memory.
std::optional<std::vector<std::uint8_t>> patchImageSectors(
    D88Reader& reader, std::string_view shownImage, const ParsedPatch& patch,
    std::string_view shownPatch, std::int32_t image, Output& out, Output& err,
    Status* status = nullptr);

// patchImageSectors with the new image written to `outputPath` as
// d88put --patch writes OUTPUT (read back, then renamed over it); refused
// when `outputPath` is the file open in `reader`. True when written.
bool patchImageSectorsToFile(D88Reader& reader, std::string_view shownImage,
                             const ParsedPatch& patch,
                             std::string_view shownPatch, std::int32_t image,
                             const std::string& outputPath,
                             std::string_view shownOutput, Output& out,
                             Output& err, Status* status = nullptr);

}  // namespace d88
