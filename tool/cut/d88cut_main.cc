/*
 * Prepares the process streams, runs the cut with a new reader on standard output and error, and
 * passes the resulting status through finishOutput before returning it.
 */
#include <span>

#include "image/d88_reader.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/replace_file.h"
#include "platform/standard_output.h"
#include "tool/cut/run.h"

namespace {

int run(std::span<const char* const> args) {
  d88::prepareStandardStreams();
  d88::prepareForWritingFiles();
  d88::Console console;
  // These are functions, not answers: the run calls them when it has text to show.
  console.utf8 = d88::terminalIsUtf8;
  console.errIsUtf8Terminal = d88::standardErrorTakesUtf8;
  d88::D88Reader reader;
  const int status = d88::runD88Cut(reader, args, d88::StandardOutput::out(),
                                    d88::StandardOutput::err(), console);
  return d88::finishOutput("d88cut", status);
}

}  // namespace

D88_PROGRAM_ENTRY("d88cut", run)
