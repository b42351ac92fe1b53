#include "tool/cut/run.h"

#include <new>
#include <string_view>

#include "tool/cut/cut_file.h"
#include "tool/cut_plan.h"
#include "tool/name_display.h"

namespace d88 {
namespace {

constexpr const char* kDefaultProgramName = "d88cut";

// "ファイルをオープンできません.\n" ("cannot open the file"), in Shift_JIS,
// written as these bytes whatever the console's code page.
constexpr std::string_view kOpenFailureText =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";
// The same text in UTF-8, for a terminal that shows UTF-8.
constexpr std::string_view kOpenFailureTextUtf8 =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE3\x82\xAA"
    "\xE3\x83\xBC\xE3\x83\x97\xE3\x83\xB3\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE"
    "\xE3\x81\x9B\xE3\x82\x93\x2E\x0A";

constexpr std::string_view kHelp =
    "Cuts ten fixed regions out of the first disk image of the D88 file\n"
    "IMAGE and writes each to its own file in the current folder: PROG,\n"
    "DRIVER and MUS00 to MUS07. Each file is replaced whole or not at all.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "  -- IMAGE    cut IMAGE, even if it is named --help or --version\n"
    "\n"
    "Exit status: 0 when the image was read, 1 for a wrong command line, an\n"
    "image that cannot be opened or read, or a file that cannot be written.\n";

// d88cut's run from the open of the image on: `opened` is what opening
// `path` in `reader` gave; each file goes to `keep`.
int cutOpened(D88Reader& reader, const ReadResult<bool>& opened,
              const char* path, Output& out, Output& err,
              const Console& console, const KeepCutFile& keep);

}  // namespace

int runD88Cut(D88Reader& reader, std::span<const char* const> args, Output& out,
              Output& err, const Console& console) {
  const char* program =
      args.empty() || args[0] == nullptr ? kDefaultProgramName : args[0];
  const std::string_view first =
      args.size() >= 2 && args[1] != nullptr ? args[1] : "";
  if (args.size() == 2 && first == "--help") {
    out << "Usage: " << program << " [--] IMAGE\n" << kHelp;
    return kExitSuccess;
  }
  if (args.size() == 2 && first == "--version") {
    out << "d88cut " << D88CUT_VERSION << "\n";
    return kExitSuccess;
  }
  // "--" lets an image be named --help or --version.
  const bool endOfOptions = args.size() == 3 && first == "--";
  if ((args.size() != 2 && !endOfOptions) || args.back() == nullptr) {
    err << "Usage: " << program << " [d88file]\n";
    return kExitFailure;
  }
  const char* path = args.back();
  // A reader the caller opened is read as it is.
  ReadResult<bool> opened{true, {}};
  if (!reader.isOpen()) opened = reader.openFile(path);
  return cutOpened(reader, opened, path, out, err, console,
                   cutFileWriter(reader));
}

int runD88CutInMemory(D88Reader& reader, const ReadResult<bool>& opened,
                      const char* name, Output& out, Output& err,
                      const Console& console, std::vector<KeptFile>& files) {
  files.clear();
  return cutOpened(
      reader, opened, name, out, err, console,
      [&files](const CutTarget& target, std::span<const std::uint8_t> bytes,
               Output&) {
        files.push_back({target.name, {bytes.begin(), bytes.end()}});
        return true;
      });
}

namespace {

int cutOpened(D88Reader& reader, const ReadResult<bool>& opened,
              const char* path, Output& out, Output& err,
              const Console& console, const KeepCutFile& keep) {
  if (!opened.value) {
    const bool utf8Terminal =
        console.errIsUtf8Terminal != nullptr && console.errIsUtf8Terminal();
    err << (utf8Terminal ? kOpenFailureTextUtf8 : kOpenFailureText);
    return kExitFailure;
  }
  auto shownPath = [&] {
    return displayPath(path, console.utf8 != nullptr && console.utf8());
  };
  int status = kExitSuccess;
  // A read error is reported once, however many regions it spoils.
  bool readErrorReported = false;
  auto reportReadError = [&](const std::string& why) {
    if (!readErrorReported) {
      err << "d88cut: cannot read " << shownPath() << ": " << why << '\n';
    }
    readErrorReported = true;
    status = kExitFailure;
  };

  // A failed selection leaves no track readable, so the plan then writes
  // nothing.
  if (opened.failed()) reportReadError(opened.failure);  // a pipe too large
  const ReadResult<bool> selected = prepareForPlan(reader);
  if (selected.failed()) reportReadError(selected.failure);

  // Every target is tried, whatever became of the ones before it.
  bool anyFound = false;
  for (const CutTarget& target : extractionPlan()) {
    ReadResult<CutOutcome> outcome{CutOutcome::kWriteFailed, {}};
    try {
      outcome = cutFile(reader, target, out, err, keep);
    } catch (const std::bad_alloc&) {
      // The file was not written (a temporary one is gone with the
      // unwinding); the next region may need less.
      err << "d88cut: cannot cut " << target.name << ": out of memory\n";
    }
    if (outcome.value != CutOutcome::kNotFound) anyFound = true;
    switch (outcome.value) {
      case CutOutcome::kReadError:
        reportReadError(outcome.failure);
        break;
      case CutOutcome::kWriteFailed:
        status = kExitFailure;
        break;
      default:
        break;
    }
  }
  // Success with no file at all is said, so a silent run is never all the
  // answer there is.
  if (!anyFound && status == kExitSuccess) {
    err << "d88cut: nothing cut: "
        << (selected.value ? "none of the ten regions is on the disk in "
                           : "no D88 disk image in ")
        << shownPath() << "\n";
  }
  return status;
}

}  // namespace

}  // namespace d88
