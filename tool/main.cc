#include <iostream>
#include <span>

#include "image/d88_reader.h"
#include "tool/platform.h"
#include "tool/run.h"

namespace {

// One reader for the whole process; the image is closed when it is
// destroyed at exit.
d88::D88Reader gReader;

}  // namespace

int main(int argc, char** argv) {
  d88::useBinaryStdio();
  return d88::runD88Cut(
      gReader,
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)),
      std::cout, std::cerr);
}
