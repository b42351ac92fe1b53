/*
 * Runs d88info: either main hands its arguments to run, which readies the streams before anything
 * is printed, has runD88Info write the report, and lets finishStandardOutput settle the exit
 * status last.
 */
#include <iostream>
#include <span>
#include <sstream>

#include "platform/console.h"
#include "platform/standard_output.h"
#include "platform/iostreams.h"
#include "platform/program.h"
#include "tool/info.h"

namespace {

int run(std::span<const char* const> args) {
  d88::prepareStandardStreams();
  d88::failWritesToClosedPipes();
  d88::prepareIostreams();
#ifdef _WIN32
  // The report is UTF-8, written as UTF-16 to a console.
  std::ostringstream out, err;
  // Both texts are collected whole, so the report goes out before the messages.
  const int status = d88::runD88Info(args, out, err, true);
  d88::writeText(stdout, out.str());
  d88::writeText(stderr, err.str());
#else
  const int status =
      d88::runD88Info(args, std::cout, std::cerr, d88::terminalIsUtf8());
#endif
  return d88::finishStandardOutput(std::cout, "d88info", status);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return d88::runWithArguments(argc, argv, "d88info", run);
}
#else
int main(int argc, char** argv) {
  return d88::runWithArguments(argc, argv, "d88info", run);
}
#endif
