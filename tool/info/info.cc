/*
 * Turns a command line, or a view picked by a caller, into a report on D88 files as text, JSON or
 * one SVG picture. runD88Info parses its arguments and showD88Info fills the options itself; both
 * end in runOptions, which settles which reader to use and whether it is already open. A picture
 * then goes to drawOne, while the other reports gather the facts of one file at a time and print
 * them before the next is opened. Reports go to out and messages to err, and a file that fails
 * turns the exit status to failure without stopping the rest.
 */
#include "tool/info/info.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/d88_reader.h"
#include "tool/command_line.h"
#include "tool/disk_picture.h"
#include "tool/info/info_facts.h"
#include "tool/info/info_json.h"
#include "tool/info/info_text.h"
#include "tool/json_text.h"
#include "tool/name_display.h"

namespace d88 {
namespace {

using info::FileFacts;
using info::Options;

constexpr std::string_view kUsage =
    "Usage: d88info [--tracks] [--json] [--digest] IMAGE...\n"
    "       d88info --svg [--image N] IMAGE\n";
constexpr std::string_view kHelp =
    "Shows the disk images in D88 files, the sector IDs of their tracks,\n"
    "the sectors the disk recorded with marks (errors, deleted data, single\n"
    "density, odd lengths), and what d88cut would cut from the first image.\n"
    "Writes no file.\n"
    "\n"
    "  --tracks    list every track; by default runs of regular tracks\n"
    "              are summarised in one line\n"
    "  --json      the same facts as one JSON array, an element per IMAGE\n"
    "  --digest    each image's content digest too: one SHA-256 for the\n"
    "              sectors and their marks, the same for two dumps of one\n"
    "              disk whatever their names, layout and record order\n"
    "  --svg       a picture of the disk instead, as one SVG document: every\n"
    "              sector, coloured by the file d88cut cuts it into\n"
    "  --image N   with --svg, draw image N of the file (default 0)\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when every file was shown, 1 when one cannot be opened\n"
    "or read or the report cannot be written, 2 for a wrong command line.\n";

// The options' words are shown as paths are (`utf8` as for them): a
// command line may hold anything.
std::optional<std::string> parse(std::span<const char* const> args,
                                 Options& options, bool& help, bool& version,
                                 bool utf8) {
  // The callback judges one option by itself; combinations are checked once the whole line is
  // read, so the order of the options does not matter to them.
  const CommandLine line = readCommandLine(
      args,
      [&options](std::string_view a, const char* value, std::string& problem) {
        if (a == "--tracks") {
          options.allTracks = true;
        } else if (a == "--json") {
          options.json = true;
        } else if (a == "--digest") {
          options.digest = true;
        } else if (a == "--svg") {
          options.svg = true;
        } else if (a == "--image") {
          // A null value is passed on as empty text, so imageNumber is not handed a null pointer.
          const auto n = imageNumber(value == nullptr ? "" : value);
          if (!n) {
            problem = "--image takes an image number from 0 to " +
                      std::to_string(kMaxImages - 1);
            return OptionUse::kProblem;
          }
          options.image = *n;
          return OptionUse::kUsedWithValue;
        } else {
          return OptionUse::kUnknown;
        }
        return OptionUse::kUsed;
      });
  help = line.help;
  version = line.version;
  options.paths = line.operands;
  if (!line.unknownOption.empty()) {
    return "unknown option '" + displayPath(line.unknownOption, utf8) + "'";
  }
  if (!line.problem.empty()) return line.problem;
  // Help and version excuse only a missing IMAGE; the checks on combinations below still apply.
  if (!help && !version && options.paths.empty()) return "no IMAGE given";
  if (options.svg && (options.json || options.allTracks)) {
    return "--svg goes with neither --json nor --tracks";
  }
  if (options.svg && options.digest) return "--svg goes without --digest";
  if (options.svg && options.paths.size() > 1) {
    return "--svg draws one IMAGE";
  }
  // options.image is empty unless the option was given, so --image 0 without --svg is refused too.
  if (options.image && !options.svg) return "--image goes with --svg";
  return std::nullopt;
}

// d88info --svg: the picture of one image of one file.
// Opens `path` in `reader`, unless the reader is the caller's, opened on
// it as `given` says.
ReadResult<bool> openFor(D88Reader& reader, const char* path,
                         const ReadResult<bool>* given) {
  if (given != nullptr) return *given;
  // runOptions may pass the same reader for path after path, so the previous file is closed first.
  reader.close();
  return reader.openFile(path);
}

// Returns the exit status for the picture. The failure text is declared outside the try so that a
// read error met while opening and one met while drawing share the message at the end.
int drawOne(const Options& options, Output& out, Output& err, bool utf8,
            D88Reader& reader, const ReadResult<bool>* given) {
  const char* path = options.paths.front();
  const std::int32_t image = options.image.value_or(0);
  std::string failure;
  try {
    const ReadResult<bool> opened = openFor(reader, path, given);
    if (!opened.value) {
      err << "d88info: cannot open " << displayPath(path, utf8) << ": "
          << opened.failure << "\n";
      return kInfoExitFailure;
    }
    failure = opened.failure;  // a pipe too large: no image to draw
    // Images count from 0: a file with 2 images has 0 and 1, so asking for 2 is refused here.
    if (failure.empty() && image >= reader.imageCount()) {
      err << "d88info: " << displayPath(path, utf8) << " has no image " << image
          << " (it has " << reader.imageCount() << ")\n";
      return kInfoExitFailure;
    }
    if (failure.empty()) {
      ReadResult<std::string> drawn = drawDisk(reader, image, path);
      // What was drawn is written even when drawing met a failure; the message and the failure
      // status follow it.
      out << drawn.value;
      failure = std::move(drawn.failure);
    }
  } catch (const std::bad_alloc&) {
    err << "d88info: cannot draw " << displayPath(path, utf8)
        << ": out of memory\n";
    return kInfoExitFailure;
  }
  if (!failure.empty()) {
    err << "d88info: cannot read " << displayPath(path, utf8) << ": " << failure
        << "\n";
    return kInfoExitFailure;
  }
  return kInfoExitSuccess;
}

// runD88Info once its command line is read; `opened`, when given, is what
// opening the shared reader gave.
int runOptions(const Options& options, Output& out, Output& err, bool utf8,
               D88Reader* sharedReader,
               const ReadResult<bool>* opened = nullptr);

}  // namespace

int runD88Info(std::span<const char* const> args, Output& out, Output& err,
               bool utf8, D88Reader* sharedReader) {
  Options options;
  bool help = false, version = false;
  // A problem is reported ahead of help or version, even when either was asked for.
  if (const auto problem = parse(args, options, help, version, utf8)) {
    err << "d88info: " << *problem << " (see d88info --help)\n";
    return kInfoExitUsage;
  }
  if (help) {
    out << kUsage << kHelp;
    return kInfoExitSuccess;
  }
  if (version) {
    out << "d88info " << D88CUT_VERSION << "\n";
    return kInfoExitSuccess;
  }

  return runOptions(options, out, err, utf8, sharedReader);
}

// Shows a file the caller has already tried to open. Given one path, a reader and an opening
// result, runOptions takes that result as it stands, so openFor does not open name, and a failed
// opening is reported like any other.
int showD88Info(D88Reader& reader, const ReadResult<bool>& opened,
                const char* name, InfoView view, std::int32_t image,
                Output& out, Output& err, bool utf8) {
  Options options;
  options.allTracks = view == InfoView::kTrackReport;
  options.json = view == InfoView::kJson;
  options.svg = view == InfoView::kPicture;
  if (options.svg) options.image = image;
  options.paths = {name};
  return runOptions(options, out, err, utf8, &reader, &opened);
}

namespace {

int runOptions(const Options& options, Output& out, Output& err, bool utf8,
               D88Reader* sharedReader, const ReadResult<bool>* opened) {
  // A reader of the caller's serves one path; more get one each. It is
  // taken as it is when open (or as `opened` says), opened when closed.
  D88Reader own;
  // With two or more paths the caller's reader is left untouched, and own is reopened for each
  // path.
  const bool shared = sharedReader != nullptr && options.paths.size() == 1;
  D88Reader& reader = shared ? *sharedReader : own;
  const ReadResult<bool> openAlready{true, {}};
  const ReadResult<bool>* given = nullptr;
  // An opening result from the caller wins over the reader's state, so a failed opening is passed
  // on and not tried again. While given stays null, openFor opens the path itself.
  if (shared && opened != nullptr) {
    given = opened;
  } else if (shared && reader.isOpen()) {
    given = &openAlready;
  }
  if (options.svg) return drawOne(options, out, err, utf8, reader, given);

  int status = kInfoExitSuccess;
  // True until something is written on out for a file; it decides whether a separator goes before
  // the next.
  bool first = true;
  std::vector<SectorHeader> records;  // each file's tracks, one at a time
  if (options.json) out << "[";
  for (const char* path : options.paths) {
    // Stays empty when the file cannot be opened or memory runs out, which is what the check after
    // the try looks for.
    std::optional<FileFacts> facts;
    std::string failed, reason;  // "cannot open", and the system's words
    try {
      const ReadResult<bool> open = openFor(reader, path, given);
      if (open.value) {
        facts =
            info::gather(reader, path, options, utf8, open.failure, records);
      } else {
        failed = "cannot open ";
        reason = open.failure;
      }
    } catch (const std::bad_alloc&) {
      // This file needs more than there is; the next may not.
      failed = "cannot show ";
      reason = "out of memory";
    }
    if (!facts) {
      err << "d88info: " << failed << displayPath(path, utf8) << ": " << reason
          << "\n";
      // In JSON a failed file still gets an element, so the array keeps one per path: if the first
      // of two fails, its error object comes first, then a comma and the second file's facts. In
      // text nothing goes to out and first is left as it was, so no blank line leads the report.
      if (options.json) {
        out << (first ? "" : ",\n") << "{" << jsonPath(path)
            << ",\"error\":" << jsonString(reason) << "}";
        first = false;
      }
      status = kInfoExitFailure;
      continue;
    }
    if (options.json) {
      out << (first ? "" : ",\n");
      info::printJson(*facts, out);
    } else {
      if (!first) out << "\n";
      info::printText(*facts, options, utf8, out);
    }
    first = false;
    // Here the facts have already been printed; the read error is reported after them and still
    // makes the run a failure.
    if (!facts->readError.empty()) {
      err << "d88info: cannot read " << facts->path << ": " << facts->readError
          << "\n";
      status = kInfoExitFailure;
    }
  }
  if (options.json) out << "]\n";
  return status;
}

}  // namespace

}  // namespace d88
