// Cuts arbitrary file contents, edits the files and puts them back, in a
// scratch folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "fuzz/fuzz_dir.h"
#include "testing/hostile_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const bool entered = [] {
    std::filesystem::current_path(d88::fuzzing::scratchDir());
    return true;
  }();
  (void)entered;
  d88::fuzzing::failIf(d88::testing::checkPutRun(std::span(data, size)));
  return 0;
}
