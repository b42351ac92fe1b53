#include "tool/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace d88 {
namespace {

// How often to try another temporary name when one is taken.
constexpr int kNameAttempts = 32;

std::string systemReason(int error) { return std::strerror(error); }

// A name beside `path` that no other run is likely to choose.
std::string temporaryName(const std::string& path) {
  static std::minstd_rand generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = path + ".tmp-";
  for (int i = 0; i < 8; ++i) {
    name += kDigits[generator() % (sizeof kDigits - 1)];
  }
  return name;
}

}  // namespace

bool replaceFile(const std::string& path, std::span<const std::uint8_t> data,
                 std::string& error) {
  std::string tempPath;
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < kNameAttempts && file == nullptr; ++attempt) {
    tempPath = temporaryName(path);
    // "x": create a new file, fail if the name exists (links included).
    file = std::fopen(tempPath.c_str(), "wbx");
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) {
    error = systemReason(errno);
    return false;
  }

  const std::size_t written = std::fwrite(data.data(), 1, data.size(), file);
  int failure = written == data.size() ? 0 : errno;
  if (std::fclose(file) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(tempPath.c_str(), path.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    std::remove(tempPath.c_str());
    error = systemReason(failure);
    return false;
  }
  return true;
}

}  // namespace d88
