/*
 * Turns a d88put command line, or a direct call from other code, into one run of PutRun (files
 * into an image) or PatchRun (a patch onto an image). The entry points above runD88Put take an
 * open reader and names ready to show, and hand back a result in memory or write it to a path.
 * runD88Put parses and checks the arguments itself, then gives the run plain paths. Each call
 * builds its own run object, so no state passes from one call to the next through this code.
 */
#include "tool/put/put.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tool/command_line.h"
#include "tool/put/put_runs.h"

namespace d88 {
namespace {

// Goes to `err` alone when the number of operands is wrong, and to `out` ahead of kHelp for
// --help.
constexpr std::string_view kUsage =
    "Usage: d88put IMAGE OUTPUT\n"
    "       d88put --patch PATCH [--image N] IMAGE OUTPUT\n";
// The range 0 to 63 is written out here, while the error for a bad --image works it out from
// kMaxImages, so a change of that constant needs an edit here too.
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

}  // namespace

using putting::PatchRun;
using putting::PutRun;

// The copy is the return value and `status` an optional extra: a caller that passes null still
// learns from an empty optional that there is no copy.
std::optional<std::vector<std::uint8_t>> putFiles(
    D88Reader& reader, std::string_view shownImage,
    std::span<const PutInput> files, Output& out, Output& err, Status* status) {
  PutRun run(out, err, Console{});
  auto copy = run.runInMemory(reader, shownImage, files);
  // Read only after the run has finished, since the status belongs to the run object, which is
  // gone when this function returns.
  if (status != nullptr) *status = run.status();
  return copy;
}

std::optional<std::vector<PutChange>> planPut(D88Reader& reader,
                                              std::string_view shownImage,
                                              std::span<const PutInput> files,
                                              Output& err, Status* status) {
  // Declared before `run`, which is given it, so that it is destroyed after `run`.
  StringOutput out;  // a plan prints no lines
  PutRun run(out, err, Console{});
  auto changes = run.planInMemory(reader, shownImage, files);
  if (status != nullptr) *status = run.status();
  return changes;
}

// Takes the patch as raw bytes; patchImageSectors below takes one that is parsed already.
std::optional<std::vector<std::uint8_t>> patchImage(
    D88Reader& reader, std::string_view shownImage, std::string_view patch,
    std::string_view shownPatch, std::int32_t image, Output& out, Output& err,
    Status* status) {
  PatchRun run(out, err, Console{});
  auto copy = run.runInMemory(reader, shownImage, patch, shownPatch, image);
  if (status != nullptr) *status = run.status();
  return copy;
}

bool putFilesToFile(D88Reader& reader, std::string_view shownImage,
                    std::span<const PutInput> files,
                    const std::string& outputPath, std::string_view shownOutput,
                    Output& out, Output& err, Status* status) {
  PutRun run(out, err, Console{});
  const bool written =
      run.runToFile(reader, shownImage, files, outputPath, shownOutput);
  if (status != nullptr) *status = run.status();
  return written;
}

std::optional<std::vector<std::uint8_t>> patchImageSectors(
    D88Reader& reader, std::string_view shownImage, const ParsedPatch& patch,
    std::string_view shownPatch, std::int32_t image, Output& out, Output& err,
    Status* status) {
  PatchRun run(out, err, Console{});
  auto copy =
      run.runSectorsInMemory(reader, shownImage, patch, shownPatch, image);
  if (status != nullptr) *status = run.status();
  return copy;
}

bool patchImageSectorsToFile(D88Reader& reader, std::string_view shownImage,
                             const ParsedPatch& patch,
                             std::string_view shownPatch, std::int32_t image,
                             const std::string& outputPath,
                             std::string_view shownOutput, Output& out,
                             Output& err, Status* status) {
  PatchRun run(out, err, Console{});
  const bool written = run.runSectorsToFile(
      reader, shownImage, patch, shownPatch, image, outputPath, shownOutput);
  if (status != nullptr) *status = run.status();
  return written;
}

int runD88Put(std::span<const char* const> args, Output& out, Output& err,
              const Console& console) {
  const char* patchPath = nullptr;
  // -1 means that --image was not given, which keeps a plain run apart from an explicit --image 0.
  std::int32_t image = -1;
  const CommandLine line = readCommandLine(
      args, [&](std::string_view a, const char* value, std::string& problem) {
        if (a == "--patch") {
          if (value == nullptr) {
            problem = "--patch names a patch file";
            return OptionUse::kProblem;
          }
          // A later --patch replaces an earlier one, and --image below does the same.
          patchPath = value;
          return OptionUse::kUsedWithValue;
        }
        if (a == "--image") {
          // A missing value is null, so empty text stands in for it.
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
  // Errors in the options come before help and version: an unknown option reported together with
  // --help still ends in failure.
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
  // Help and version are answered before the operands are counted, so they need no IMAGE or
  // OUTPUT; with both given, help wins.
  if (help) {
    out << kUsage << kHelp;
    return kExitSuccess;
  }
  if (version) {
    out << "d88put " << D88CUT_VERSION << "\n";
    return kExitSuccess;
  }
  // Everything below indexes paths[0] and paths[1], so this check must stay ahead of it.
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
  // Standard input is a single stream, so it cannot supply two separate files.
  if (patchPath != nullptr && isStandardInput(patchPath) &&
      isStandardInput(paths[0])) {
    err << "d88put: only one of PATCH and IMAGE can be the standard input\n";
    return kExitFailure;
  }
  if (patchPath != nullptr) {
    PatchRun run(out, err, console);
    // The -1 of an absent --image becomes image 0, while a given number such as 5 stays 5.
    return run.run(patchPath, std::max(image, 0), paths[0], paths[1]);
  }
  // Tests for 0 as well as higher numbers, so --image 0 without --patch is refused too, though it
  // names the image that would be used.
  if (image >= 0) {
    err << "d88put: --image goes with --patch: the files are put into image "
           "0, the one d88cut cuts (see d88put --help)\n";
    return kExitFailure;
  }
  PutRun run(out, err, console);
  return run.run(paths[0], paths[1]);
}

}  // namespace d88
