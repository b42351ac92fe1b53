/*
 * Runs d88info as a program: standard streams and closed-pipe handling are set up before the
 * report is written, and finishOutput settles the returned status.
 */
#include <span>

#include "platform/console.h"
#include "platform/program.h"
#include "platform/standard_output.h"
#include "tool/info/info.h"

namespace {

int run(std::span<const char* const> args) {
  d88::prepareStandardStreams();
  d88::failWritesToClosedPipes();
  const int status =
      d88::runD88Info(args, d88::StandardOutput::out(),
                      d88::StandardOutput::err(), d88::terminalIsUtf8());
  return d88::finishOutput("d88info", status);
}

}  // namespace

D88_PROGRAM_ENTRY("d88info", run)
