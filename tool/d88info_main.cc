#include <iostream>
#include <span>

#include "tool/info.h"
#include "tool/platform.h"

namespace {

int run(std::span<const char* const> args) {
  d88::prepareStandardStreams();
  const int status =
      d88::runD88Info(args, std::cout, std::cerr, d88::terminalIsUtf8());
  return d88::finishStandardOutput(std::cout, "d88info", status);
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
