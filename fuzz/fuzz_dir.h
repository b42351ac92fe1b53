// A scratch folder for one fuzzing process, on a RAM disk where there is one.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace d88::fuzzing {

// Creates the folder once and returns its path; aborts if it cannot.
inline const std::filesystem::path& scratchDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base)) {
      base = std::filesystem::temp_directory_path();
    }
    std::string pattern = (base / "d88cut-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Reports a broken promise the way a sanitizer would: loudly, then abort.
inline void failIf(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "d88cut fuzz: %s\n", problem.c_str());
  std::abort();
}

}  // namespace d88::fuzzing
