// Drives every reader operation over arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_dir.h"
#include "testing/hostile_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const std::string path =
      (d88::fuzzing::scratchDir() / "image.d88").string();
  d88::fuzzing::failIf(d88::testing::checkReader(std::span(data, size), path));
  return 0;
}
