// An image held in memory: tests and fuzzers read their images this way,
// with no file per case, and can make a stretch of it fail as a failing
// disk would, the same on every platform.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/source.h"

namespace d88 {

class MemorySource : public ImageSource {
 public:
  // A read error: every read that asks for a byte in [from, to) delivers
  // the bytes before it and fails with `reason`.
  struct Failure {
    std::int64_t from = -1;
    std::int64_t to = -1;
    std::string reason = "Input/output error";
  };

  explicit MemorySource(std::span<const std::uint8_t> bytes);
  // Takes the bytes over instead of copying them.
  explicit MemorySource(std::vector<std::uint8_t>&& bytes);
  MemorySource(std::span<const std::uint8_t> bytes, Failure failure);

 protected:
  Fetched fetch(std::int64_t offset, std::uint8_t* dest,
                std::int64_t count) override;

 private:
  void start();

  std::vector<std::uint8_t> bytes_;
  Failure failure_;
};

// Bytes in memory read where they lie, without a copy of their own: the
// caller keeps them alive and unchanged for as long as the source is open.
class MemoryView : public ImageSource {
 public:
  explicit MemoryView(std::span<const std::uint8_t> bytes);

 protected:
  Fetched fetch(std::int64_t offset, std::uint8_t* dest,
                std::int64_t count) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace d88
