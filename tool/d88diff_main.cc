#include <span>

#include "platform/console.h"
#include "platform/standard_output.h"
#include "platform/program.h"
#include "tool/diff.h"

namespace {

int run(std::span<const char* const> args) {
  d88::prepareStandardStreams();
  d88::failWritesToClosedPipes();
  d88::Console console;
#ifdef _WIN32
  console.utf8 = [] { return true; };  // arguments and messages are UTF-8
#else
  console.utf8 = d88::terminalIsUtf8;
#endif
  const int status = d88::runD88Diff(args, d88::StandardOutput::out(),
                                     d88::StandardOutput::err(), console);
  // A report that could not be written is trouble, as diff(1) has it.
  return d88::finishOutput("d88diff", d88::kDiffSame) != d88::kDiffSame
             ? d88::kDiffTrouble
             : status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return d88::runWithArguments(argc, argv, "d88diff", run);
}
#else
int main(int argc, char** argv) {
  return d88::runWithArguments(argc, argv, "d88diff", run);
}
#endif
