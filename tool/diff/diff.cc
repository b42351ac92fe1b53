/*
 * Compares two D88 disk images sector by sector and writes the outcome as text, JSON, an SVG
 * picture or a sector patch. The work narrows in three steps: runD88Diff parses the arguments and
 * opens the files, diffOpenedImages turns a failed opening into a message, and diffImages
 * compares, so a caller with open files can enter at either of the later two. There the sides are
 * resolved first, since B may be a patch. Patch mode then returns by a path of its own, while the
 * other modes share one compareDisks result, which points into file layouts that must live until
 * the output is written.
 */
#include "tool/diff/diff.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "tool/command_line.h"
#include "tool/cut_plan.h"
#include "tool/disk_compare.h"
#include "tool/disk_picture.h"
#include "tool/fs_layout.h"
#include "tool/image_check.h"
#include "tool/json_text.h"
#include "tool/name_display.h"
#include "tool/patch/file_patch.h"
#include "tool/patch/patch_path.h"
#include "tool/patch/sector_patch.h"
#include "tool/sector_marks.h"

namespace d88 {
namespace {

constexpr std::string_view kUsage =
    "Usage: d88diff [--json | --svg | --patch | -q] [--image-a N] [--image-b "
    "M] A B\n";
// The range 0 to 63 is spelled out here, while parse builds its message from kMaxImages: change
// them together.
constexpr std::string_view kHelp =
    "Compares image N of the D88 file A (0 if not given) with image M of B\n"
    "as disks: sectors are matched per track by their ID (C, H, R, N) and by\n"
    "which record of that ID they are, never by where they lie in the file.\n"
    "Differences of names, write protection, layout and record order are\n"
    "notes; sectors whose data, length or marks differ, or that only one\n"
    "image holds, are differences, each with the file d88cut cuts it into.\n"
    "B may also be an IPS or BPS patch made against A's file. A or B may be\n"
    "-, the standard input.\n"
    "\n"
    "  -q, --brief   only the report's last line: the sectors are the same,\n"
    "                or how many differ and the files that change\n"
    "  --json        the differences as one JSON object\n"
    "  --svg         A's disk as d88info draws it, differing sectors outlined\n"
    "  --patch       a sector patch (d88patch(5)) that turns A's sectors into\n"
    "                B's, on standard output; d88put --patch applies it\n"
    "  --image-a N   the image of A to compare (0 to 63)\n"
    "  --image-b M   the image of B to compare (0 to 63)\n"
    "  -h, --help    show this help and exit\n"
    "  --version     show the version and exit\n"
    "  --            ends the options\n"
    "\n"
    "Exit status: 0 when the sectors are the same, 1 when they differ, 2 on\n"
    "trouble.\n";

// The most differences listed in text and in JSON; the rest are counted.
constexpr std::size_t kListedDifferences = 20000;

// The paths are the argument vector's own pointers, not copies, so `args` must outlive this.
struct Options {
  DiffMode mode = DiffMode::kText;
  std::int32_t imageA = 0, imageB = 0;
  std::vector<const char*> paths;
  bool help = false, version = false;
};

// Parses the command line; the usage problem, or empty.
// The options' words are shown as paths are: a command line may hold
// anything.
std::string parse(std::span<const char* const> args, Options& options,
                  const Console& console) {
  // Counts mode options as they appear, not distinct modes: "--json --json" or "-q --brief" gives
  // 2 and is refused below like a real conflict.
  int modes = 0;
  const CommandLine line = readCommandLine(
      args, [&](std::string_view a, const char* value, std::string& problem) {
        if (a == "--json" || a == "--svg" || a == "--patch" || a == "-q" ||
            a == "--brief") {
          ++modes;
          options.mode = a == "--json"    ? DiffMode::kJson
                         : a == "--svg"   ? DiffMode::kSvg
                         : a == "--patch" ? DiffMode::kPatch
                                          : DiffMode::kBrief;
          return OptionUse::kUsed;
        }
        if (a == "--image-a" || a == "--image-b") {
          // A null value becomes empty text here, so imageNumber is not handed a null pointer.
          const auto n = imageNumber(value == nullptr ? "" : value);
          if (!n) {
            problem = std::string(a) + " takes an image number from 0 to " +
                      std::to_string(kMaxImages - 1);
            return OptionUse::kProblem;
          }
          (a == "--image-a" ? options.imageA : options.imageB) = *n;
          return OptionUse::kUsedWithValue;
        }
        return OptionUse::kUnknown;
      });
  options.help = line.help;
  options.version = line.version;
  options.paths = line.operands;
  // Bad options are reported even beside --help or --version. Those two in turn skip the checks
  // after them, so "d88diff --help" needs neither A nor B.
  if (!line.unknownOption.empty()) {
    return "unknown option '" + shownPath(line.unknownOption, console) + "'";
  }
  if (!line.problem.empty()) return line.problem;
  if (options.help || options.version) return {};
  if (modes > 1) return "--json, --svg, --patch and -q exclude each other";
  if (options.paths.size() != 2) return "two images to compare, A and B";
  // Standard input can be read through only once, so it cannot supply both disks.
  if (isStandardInput(options.paths[0]) && isStandardInput(options.paths[1])) {
    return "only one of A and B can be the standard input";
  }
  return {};
}

// The names of the files of `layout` that change, separated by `between`.
std::string filesText(const FileLayout* layout,
                      const std::vector<bool>& changing,
                      std::string_view between) {
  // `changing` is indexed by file number, as fileName is. The layout is touched only for a file
  // that is set: {false, true, true} gives the names of files 1 and 2 with `between` once, and no
  // set file gives empty text.
  std::string files;
  for (std::size_t f = 0; f < changing.size(); ++f) {
    if (!changing[f]) continue;
    if (!files.empty()) files += between;
    files += displayPath(layout->fileName(f), true);
  }
  return files;
}

std::string filesText(const DiskComparison& c) {
  return filesText(c.layout, c.filesChanging, ", ");
}

// "; the disk's files that change: GAME.BAS", where the disk's own file
// system is known and some of its files change.
std::string ownFilesText(const DiskComparison& c) {
  if (c.ownLayout == nullptr) return {};
  const std::string files = filesText(c.ownLayout, c.ownFilesChanging, ", ");
  return files.empty() ? std::string()
                       : "; the disk's files that change: " + files;
}

// The report's lines before its last: the files, notes and differences.
void printDetails(const DiskComparison& c, const std::string& a,
                  std::int32_t imageA, const std::string& b,
                  std::int32_t imageB, Output& out) {
  out << "A: " << a << ", image " << imageA << "\n";
  out << "B: " << b << ", image " << imageB << "\n";
  for (const std::string& note : c.notes) out << "note: " << note << "\n";
  for (const SectorDifference& d : c.differences) {
    out << differenceText(d) << "\n";
  }
  // The list is capped but differenceCount is not. With 20006 differences and 20000 kept, the line
  // says 6 more. The cast keeps the comparison and the subtraction signed.
  const auto listed = static_cast<std::int64_t>(c.differences.size());
  if (c.differenceCount > listed) {
    out << "... " << (c.differenceCount - listed)
        << " more differences not listed\n";
  }
}

// The brief and the full report share the last line, which rests on counts and file flags alone,
// so it is right even when no differences were kept.
void printText(const DiskComparison& c, const std::string& a,
               std::int32_t imageA, const std::string& b, std::int32_t imageB,
               bool brief, Output& out) {
  if (!brief) printDetails(c, a, imageA, b, imageB, out);
  // Sectors are counted here, not differences: one sector can have two, such as other data and
  // another mark. Notes do not count either.
  if (c.sectorsDiffering == 0) {
    out << "the sectors are the same\n";
    return;
  }
  const std::string files = filesText(c);
  out << c.sectorsDiffering
      << (c.sectorsDiffering == 1 ? " sector differs; " : " sectors differ; ")
      << (files.empty() ? "no file of the ten changes"
                        : "the files that change: " + files)
      << ownFilesText(c) << "\n";
}
// Gives the header's marks as a JSON array of words, "[]" when there are none.
std::string marksJson(const SectorHeader& h) {
  // The length is a difference of its own, not a mark.
  SectorHeader marks = h;
  // Sets the length the ID itself promises, so markList finds nothing odd about it: N 1 gives 128
  // << 1 = 256. The cap at 8, which gives 32768, keeps a large N from shifting past the width of
  // the integer.
  marks.dataLength = std::int32_t{128} << std::min<int>(h.id.n, 8);
  std::string out = "[";
  for (const std::string& word : markList(marks)) {
    // A size above 1 means that a word already follows the opening bracket.
    if (out.size() > 1) out += ',';
    out += jsonString(word);
  }
  return out + "]";
}

// Writes the object piece by piece, so the commas and brackets must balance across the whole
// function. jsonPath supplies whole members, \"path\" among them, and therefore stands without a
// key.
void printJson(const DiskComparison& c, std::string_view a, std::int32_t imageA,
               std::string_view b, std::int32_t imageB, Output& out) {
  out << "{\"a\":{" << jsonPath(a) << ",\"image\":" << imageA << "},\"b\":{"
      << jsonPath(b) << ",\"image\":" << imageB << "},\"notes\":[";
  for (std::size_t i = 0; i < c.notes.size(); ++i) {
    // Notes are made valid UTF-8 before quoting, as JSON text has to be.
    out << (i > 0 ? "," : "") << jsonString(validUtf8(c.notes[i]));
  }
  out << "],\"differences\":[";
  const std::size_t shown = c.differences.size();
  for (std::size_t i = 0; i < shown; ++i) {
    const SectorDifference& d = c.differences[i];
    out << (i > 0 ? ",\n" : "\n") << "{\"track\":" << d.track
        << ",\"c\":" << int{d.id.c} << ",\"h\":" << int{d.id.h}
        << ",\"r\":" << int{d.id.r} << ",\"n\":" << int{d.id.n}
        << ",\"occurrence\":" << d.occurrence << ",\"kind\":\""
        << differenceKindName(d.kind) << "\",\"file\":"
        << (d.file < 0 ? std::string("null") : jsonString(fileText(d)));
    // Three cases are told apart: no "diskFile" member when the disk's file system is not known,
    // null when the sector belongs to none of its files, and otherwise the file's name.
    if (d.ownLayout != nullptr) {
      out << ",\"diskFile\":"
          << (d.ownFile < 0 ? std::string("null")
                            : jsonString(d.ownLayout->fileName(
                                  static_cast<std::size_t>(d.ownFile))));
    }
    // A side's length and marks are written only if that side holds the sector. The length is what
    // the file really holds: a 256-byte sector cut off after 100 bytes is given as 100.
    const bool inA = d.kind != SectorDifference::Kind::kOnlyInB;
    const bool inB = d.kind != SectorDifference::Kind::kOnlyInA;
    if (inA) {
      out << ",\"lengthA\":" << d.heldA << ",\"marksA\":" << marksJson(d.a);
    }
    if (inB) {
      out << ",\"lengthB\":" << d.heldB << ",\"marksB\":" << marksJson(d.b);
    }
    if (d.kind == SectorDifference::Kind::kData) {
      out << ",\"bytes\":" << d.bytesDiffering
          << ",\"firstOffset\":" << d.firstDiffering;
    }
    out << "}";
  }
  out << "],\"notListed\":"
      << (c.differenceCount - static_cast<std::int64_t>(shown))
      << ",\"sectorsDiffering\":" << c.sectorsDiffering
      << ",\"filesChanging\":[";
  // Writes the quoted names of the changing files. It serves both d88cut's files and the disk's
  // own, and the caller writes the brackets.
  auto names = [&out](const FileLayout* layout,
                      const std::vector<bool>& changing) {
    bool first = true;
    for (std::size_t f = 0; f < changing.size(); ++f) {
      if (!changing[f]) continue;
      out << (first ? "" : ",") << jsonString(layout->fileName(f));
      first = false;
    }
  };
  names(c.layout, c.filesChanging);
  out << "]";
  // Only where the disk's own file system is known: a comparison of disks
  // without one reads as it did.
  if (c.ownLayout != nullptr) {
    out << ",\"diskFilesChanging\":[";
    names(c.ownLayout, c.ownFilesChanging);
    out << "]";
  }
  out << "}\n";
}

}  // namespace

int runD88Diff(std::span<const char* const> args, Output& out, Output& err,
               const Console& console) {
  Options options;
  if (const std::string problem = parse(args, options, console);
      !problem.empty()) {
    err << "d88diff: " << problem << " (see d88diff --help)\n";
    return kDiffTrouble;
  }
  if (options.help) {
    out << kUsage << kHelp;
    return kDiffSame;
  }
  if (options.version) {
    out << "d88diff " << D88CUT_VERSION << "\n";
    return kDiffSame;
  }
  // The shown forms are for messages and the text report; the raw paths go along as well, for
  // opening and for JSON.
  const std::string shownA = shownInput(options.paths[0], console);
  const std::string shownB = shownInput(options.paths[1], console);
  // Both readers live here because the sides passed on hold only pointers to them.
  D88Reader a;
  const ReadResult<bool> openedA = openInput(a, options.paths[0]);
  D88Reader b;
  // B is not opened once A has failed. Its blank result is never reported, because
  // diffOpenedImages looks at A first and returns.
  const ReadResult<bool> openedB = openedA.value && !openedA.failed()
                                       ? openInput(b, options.paths[1])
                                       : ReadResult<bool>{};
  return diffOpenedImages(
      options.mode, {&a, shownA, options.paths[0], options.imageA}, openedA,
      {&b, shownB, options.paths[1], options.imageB}, openedB, out, err);
}

int diffOpenedImages(DiffMode mode, const DiffSide& a,
                     const ReadResult<bool>& openedA, const DiffSide& b,
                     const ReadResult<bool>& openedB, Output& out,
                     Output& err) {
  // A pipe too large to hold opens, but cannot be read: it is said as a
  // file that cannot be opened.
  for (const auto& [side, opened] : {std::pair{&a, &openedA}, {&b, &openedB}}) {
    // Either sign counts as not opened: a false value, or a recorded failure beside a true one.
    if (!opened->value || opened->failed()) {
      err << "d88diff: cannot open " << side->shown << ": " << opened->failure
          << "\n";
      return kDiffTrouble;
    }
  }
  return diffImages(mode, a, b, out, err);
}

// `ending` is assigned only on the paths that return kDiffTrouble.
int diffImages(DiffMode mode, const DiffSide& sideA, const DiffSide& sideB,
               Output& out, Output& err, Status* ending) {
  D88Reader& a = *sideA.reader;
  D88Reader& b = *sideB.reader;
  Status ignored;
  // Without a caller's status the endings go to a local one, so the paths below can assign without
  // testing for null.
  Status& ended = ending != nullptr ? *ending : ignored;
  const std::string& shownA = sideA.shown;
  // Must come before the comparison, as B may be a patch of A's file. `compared` is then the name
  // to show for B, such as "game.d88 patched by fix.ips".
  const ResolvedSides resolved = resolveSides(sideA, sideB);
  if (!resolved.problem.empty()) {
    err << "d88diff: " << resolved.problem << "\n";
    ended = {resolved.code, resolved.problem, resolved.reason, {}};
    return kDiffTrouble;
  }
  const std::string& compared = resolved.compared;
  // The disk's own file system, where A holds one: its files are named
  // beside d88cut's. A read error that hides it is met again below.
  std::string unread;
  // Owned here and lent out as a plain pointer. The comparison and its differences keep that
  // pointer, so it must not be released before printing ends.
  const std::unique_ptr<FsLayout> own = FsLayout::find(a, sideA.image, unread);
  if (mode == DiffMode::kPatch) {
    const MadePatch made = makeSectorPatch(sideA, sideB, compared, own.get());
    // Places the patch leaves out are told on `err` even when making it then fails; on success
    // they are repeated in the patch's comment.
    for (const std::string& place : made.unpatched) {
      err << "d88diff: " << unpatchedNote(place) << "\n";
    }
    if (!made.problem.empty()) {
      err << "d88diff: " << made.problem << "\n";
      ended = {made.code, made.problem, made.reason, {}};
      return kDiffTrouble;
    }
    std::string comment = "made by d88diff " D88CUT_VERSION " from " + shownA +
                          " (image " + std::to_string(sideA.image) + ") to " +
                          compared + " (image " + std::to_string(sideB.image) +
                          ")";
    if (!made.ownFilesChanging.empty()) {
      comment += "\nthe disk's files that change: " + made.ownFilesChanging;
    }
    for (const std::string& place : made.unpatched) {
      comment += "\nnot in the patch: " + place;
    }
    // Names may hold control bytes, which become '?'; newlines stay, as they separate the
    // comment's lines. The unsigned cast matters where char is signed: a UTF-8 byte such as 0xE3
    // would be negative and be replaced too.
    for (char& ch : comment) {
      if (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') ch = '?';
    }
    out << writeSectorPatch(made.sectors, comment);
    return made.same ? kDiffSame : kDiffDiffers;
  }

  // What each mode keeps of the differences: the listed ones, or the
  // positions to outline.
  std::set<std::int64_t> outlined;
  // Zero keeps no differences, enough for the brief line and the picture, which need only counts
  // or positions.
  std::size_t kept = 0;
  DifferenceSink sink;
  switch (mode) {
    case DiffMode::kText:
    case DiffMode::kJson:
      kept = kListedDifferences;
      break;
    case DiffMode::kBrief:
    case DiffMode::kPatch:
      break;
    case DiffMode::kSvg:
      sink = [&](const SectorDifference& d) {
        // A negative position means A has no such data, so there is nothing to outline in A's
        // picture. The set merges repeated differences of one sector.
        if (d.aData >= 0) outlined.insert(d.aData);
      };
      break;
  }
  const DiskComparison c = compareDisks(a, sideA.image, b, sideB.image, kept,
                                        sink, cutLayout(), own.get());
  // Trouble with no file to blame is kTooLarge and is said as it stands. When a file is named, 'A'
  // or otherwise B, the code becomes kIo and the words begin with that file's name.
  if (!c.trouble.empty()) {
    std::string words;
    ended.code = StatusCode::kTooLarge;
    if (c.troubleFile != 0) {
      words =
          "cannot read " + (c.troubleFile == 'A' ? shownA : compared) + ": ";
      ended.code = StatusCode::kIo;
      ended.reason = c.trouble;
    }
    words += c.trouble;
    ended.message = words;
    err << "d88diff: " << words << "\n";
    return kDiffTrouble;
  }
  const int status = c.sectorsDiffering == 0 ? kDiffSame : kDiffDiffers;
  switch (mode) {
    // kPatch has already returned above and is listed only to make the switch complete.
    case DiffMode::kText:
    case DiffMode::kBrief:
    case DiffMode::kPatch:
      printText(c, shownA, sideA.image, compared, sideB.image,
                mode == DiffMode::kBrief, out);
      return status;
    case DiffMode::kJson:
      // JSON carries B's raw path, not its shown form, except when B is a patch: then the
      // description of the patched file stands in its place.
      printJson(c, sideA.path, sideA.image,
                resolved.kind == FilePatchKind::kNone
                    ? std::string_view(sideB.path)
                    : std::string_view(compared),
                sideB.image, out);
      return status;
    case DiffMode::kSvg: {
      // Drawing has to follow compareDisks, whose sink fills `outlined`.
      const ReadResult<std::string> drawn =
          drawDisk(a, sideA.image, sideA.path, outlined);
      // Whatever was drawn is written before the failure is checked, so `out` can hold part of a
      // picture when the status is kDiffTrouble.
      out << drawn.value;
      if (drawn.failed()) {
        err << "d88diff: cannot read " << shownA << ": " << drawn.failure
            << "\n";
        ended = {StatusCode::kIo,
                 "cannot read " + shownA + ": " + drawn.failure, drawn.failure,
                 shownA};
        return kDiffTrouble;
      }
      return status;
    }
  }
  return status;
}

}  // namespace d88
