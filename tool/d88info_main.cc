#include <cstdio>
#include <iostream>
#include <new>
#include <span>
#include <sstream>

#include "tool/info.h"
#include "tool/platform.h"

namespace {

int runBody(std::span<const char* const> args) {
  d88::prepareStandardStreams();
#ifdef _WIN32
  // The report is UTF-8, written as UTF-16 to a console.
  std::ostringstream out, err;
  const int status = d88::runD88Info(args, out, err, true);
  d88::writeText(stdout, out.str());
  d88::writeText(stderr, err.str());
#else
  const int status =
      d88::runD88Info(args, std::cout, std::cerr, d88::terminalIsUtf8());
#endif
  return d88::finishStandardOutput(std::cout, "d88info", status);
}

// Whatever could not be had, the run ends with a message and a status, not
// with std::terminate (a temporary file is removed as the stack unwinds).
int run(std::span<const char* const> args) {
  try {
    return runBody(args);
  } catch (const std::bad_alloc&) {
    std::fputs("d88info: out of memory\n", stderr);
    return 1;
  }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return d88::runWithArguments(argc, argv, run);
}
#else
int main(int argc, char** argv) {
  return d88::runWithArguments(argc, argv, run);
}
#endif
