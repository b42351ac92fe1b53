// Drives the file-system readers, the reading of every file, --trim and
// the host names over arbitrary sectors: the input's first byte picks a
// geometry, the rest is a raw disk of it, wrapped in a D88 image.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_dir.h"
#include "testing/hostile_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  d88::fuzzing::failIf(d88::testing::checkFileSystems(std::span(data, size)));
  return 0;
}
