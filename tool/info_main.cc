/*
 * Calls useBinaryStdio before runD88Info gets the streams, and exits with the latter's result.
 */
#include <iostream>
#include <span>

#include "tool/info.h"
#include "tool/platform.h"

int main(int argc, char** argv) {
  d88::useBinaryStdio();
  return d88::runD88Info(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)),
      std::cout, std::cerr, d88::terminalIsUtf8());
}
