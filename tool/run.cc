#include "tool/run.h"

#include <string_view>

#include "tool/cut_file.h"
#include "tool/cut_plan.h"

namespace d88 {
namespace {

constexpr const char* kDefaultProgramName = "d88cut";

// "ファイルをオープンできません.\n" ("cannot open the file"), in Shift_JIS,
// written as these bytes whatever the console's code page.
constexpr std::string_view kOpenFailureText =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93"
    "\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x2E\x0A";

}  // namespace

int runD88Cut(D88Reader& reader, std::span<const char* const> args,
              std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    const char* program =
        args.empty() || args[0] == nullptr ? kDefaultProgramName : args[0];
    err << "Usage: " << program << " [d88file]\n";
    return kExitFailure;
  }
  if (!reader.open(args[1])) {
    err << kOpenFailureText;
    return kExitFailure;
  }
  int status = kExitSuccess;
  // A read error is reported once, however many regions it spoils.
  bool readErrorReported = false;
  auto reportReadError = [&] {
    if (!readErrorReported) {
      err << "d88cut: cannot read " << args[1] << ": " << reader.readError()
          << '\n';
    }
    readErrorReported = true;
    status = kExitFailure;
  };

  // A failed selection leaves no track readable, so the plan then writes
  // nothing; there is nothing more to report unless the file failed to read.
  reader.selectImage(0);
  reader.setSectorRange(kFirstSector, kLastSector);
  if (!reader.readError().empty()) reportReadError();

  // Every target is tried, whatever became of the ones before it.
  for (const CutTarget& target : extractionPlan()) {
    switch (cutFile(reader, target, out, err)) {
      case CutOutcome::kReadError:
        reportReadError();
        break;
      case CutOutcome::kWriteFailed:
        status = kExitFailure;
        break;
      default:
        break;
    }
  }
  return status;
}

}  // namespace d88
