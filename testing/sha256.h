// SHA-256 for the tests' own records of what the programs wrote, kept apart
// from the product's so that a fault in one cannot hide in the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace d88::testing {

// Hashes bytes fed in any number of pieces.
class Sha256 {
 public:
  Sha256();
  // Feeds `size` more bytes.
  void update(const void* bytes, std::size_t size);
  // The digest of everything fed, as 64 lower-case hex digits. The object
  // must not be fed or finished again afterwards.
  std::string finishHex();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t filled_ = 0;
  std::uint64_t total_ = 0;
};

// The digest of `bytes`, in hex.
std::string sha256Hex(std::string_view bytes);

}  // namespace d88::testing
