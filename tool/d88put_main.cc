#include <cstdio>
#include <iostream>
#include <new>
#include <span>
#include <sstream>

#include "tool/platform.h"
#include "tool/put.h"

namespace {

int runBody(std::span<const char* const> args) {
  d88::prepareStandardStreams();
  d88::prepareForWritingFiles();
#ifdef _WIN32
  // Paths are UTF-8, written as UTF-16 to a console.
  std::ostringstream out, err;
  const int status = d88::runD88Put(args, out, err, true);
  d88::writeText(stdout, out.str());
  d88::writeText(stderr, err.str());
#else
  const int status =
      d88::runD88Put(args, std::cout, std::cerr, d88::terminalIsUtf8());
#endif
  return d88::finishStandardOutput(std::cout, "d88put", status);
}

// Whatever could not be had, the run ends with a message and a status, not
// with std::terminate (a temporary file is removed as the stack unwinds).
int run(std::span<const char* const> args) {
  try {
    return runBody(args);
  } catch (const std::bad_alloc&) {
    std::fputs("d88put: out of memory\n", stderr);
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
