/*
 * Prepares the standard streams and the writing of files, then hands the arguments, both outputs
 * and the console to runD88Conv. finishOutput turns its status into the one returned.
 */
#include <span>

#include "platform/console.h"
#include "platform/program.h"
#include "platform/replace_file.h"
#include "platform/standard_output.h"
#include "tool/conv/conv.h"

namespace {

int run(std::span<const char* const> args) {
  d88::prepareStandardStreams();
  d88::prepareForWritingFiles();
  d88::Console console;
  console.utf8 = d88::terminalIsUtf8;
  const int status = d88::runD88Conv(args, d88::StandardOutput::out(),
                                     d88::StandardOutput::err(), console);
  return d88::finishOutput("d88conv", status);
}

}  // namespace

D88_PROGRAM_ENTRY("d88conv", run)
