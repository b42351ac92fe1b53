// What an operation of the system's gave: its value, and the system's words
// for the failure that cut it short. Reads and writes answer with it alike.
#pragma once

#include <string>

namespace d88 {

// `failure` is empty when nothing failed: for a read, a short value is then
// all there is to read.
template <typename T>
struct Result {
  T value{};
  std::string failure;
  bool failed() const { return !failure.empty(); }
};

}  // namespace d88
