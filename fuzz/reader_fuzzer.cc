// Drives every reader operation over arbitrary file contents, read from
// memory, with and without a stretch that fails to read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_dir.h"
#include "testing/hostile_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  d88::fuzzing::failIf(d88::testing::checkReader(std::span(data, size)));
  return 0;
}
