// A scratch folder for one fuzzing process, on a RAM disk where there is one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace d88::fuzzing {

// Creates the folder once and returns its path; aborts if it cannot. It is
// removed when the process ends normally.
inline const std::filesystem::path& scratchDir() {
  static const testing::TempDir dir(
      std::filesystem::is_directory("/dev/shm")
          ? std::filesystem::path("/dev/shm")
          : std::filesystem::temp_directory_path());
  return dir.path();
}

// Reports a broken promise the way a sanitizer would: loudly, then abort.
inline void failIf(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "d88cut fuzz: %s\n", problem.c_str());
  std::abort();
}

}  // namespace d88::fuzzing
