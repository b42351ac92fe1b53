#include <span>

#include "platform/console.h"
#include "platform/program.h"
#include "platform/standard_output.h"
#include "tool/diff/diff.h"

namespace {

int run(std::span<const char* const> args) {
  d88::prepareStandardStreams();
  d88::failWritesToClosedPipes();
  d88::Console console;
  console.utf8 = d88::terminalIsUtf8;
  const int status = d88::runD88Diff(args, d88::StandardOutput::out(),
                                     d88::StandardOutput::err(), console);
  // A report that could not be written is trouble, as diff(1) has it.
  return d88::finishOutput("d88diff", d88::kDiffSame) != d88::kDiffSame
             ? d88::kDiffTrouble
             : status;
}

}  // namespace

D88_PROGRAM_ENTRY("d88diff", run)
