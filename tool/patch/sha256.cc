/*
 * Computes SHA-256 over bytes that may arrive in pieces. update compresses whole 64-byte blocks
 * straight from the caller's bytes and keeps the remainder, fewer than 64, in block_ for the next
 * call; finish pads that remainder and reads the digest out of the state. Padding changes the
 * state and nothing resets it, so a hasher serves one message.
 */
#include "tool/patch/sha256.h"

#include <algorithm>

#include "tool/hex_text.h"

namespace d88 {
namespace {

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must be from 1 to 31: for 0 the left shift would be by the full 32 bits, which is undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

void compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Shifts make the word big-endian on any machine: 61 62 63 80 gives 0x61626380.
    w[i] = std::uint32_t{block[4 * i]} << 24 |
           std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
  }
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 =
        rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 =
        rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::array<std::uint32_t, 8> v = state;
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
    const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const std::uint32_t t1 = v[7] + s1 + choice + kRound[i] + w[i];
    const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
    const std::uint32_t majority =
        (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const std::uint32_t t2 = s0 + majority;
    // The list is worked out from the old `v` before it is assigned, so the words move on
    // together.
    v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (std::size_t i = 0; i < 8; ++i) state[i] += v[i];
}

}  // namespace

Sha256Hasher::Sha256Hasher()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  std::size_t done = 0;
  // With 60 bytes held and 10 given, 4 complete the block and the other 6 are held at the end.
  if (held_ > 0) {
    const std::size_t take = std::min(bytes.size(), block_.size() - held_);
    std::copy_n(bytes.data(), take, block_.data() + held_);
    held_ += take;
    done = take;
    // Going on would set held_ to 0 below and lose the bytes just added.
    if (held_ < block_.size()) return;
    compress(state_, block_.data());
    held_ = 0;
  }
  for (; bytes.size() - done >= 64; done += 64) {
    compress(state_, bytes.data() + done);
  }
  held_ = bytes.size() - done;
  std::copy_n(bytes.data() + done, held_, block_.data());
}

Sha256 Sha256Hasher::finish() {
  // The rest, a one bit, zeros, and the length in bits, big-endian.
  std::array<std::uint8_t, 128> tail{};
  std::copy_n(block_.data(), held_, tail.data());
  tail[held_] = 0x80;
  // The 0x80 byte and 8 length bytes must fit behind the rest: 55 + 1 + 8 = 64 fills one block,
  // and 56 held bytes need a second.
  const std::size_t blocks = held_ < 56 ? 1 : 2;
  const std::uint64_t bits = std::uint64_t{total_} * 8;
  for (std::size_t i = 0; i < 8; ++i) {
    tail[blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    compress(state_, tail.data() + 64 * b);
  }
  Sha256 digest{};
  for (std::size_t i = 0; i < 32; ++i) {
    // Highest byte of each word first: byte 5 is word 1 shifted right by 16.
    digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
  }
  return digest;
}

Sha256 sha256(std::span<const std::uint8_t> bytes) {
  Sha256Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string hexDigest(const Sha256& digest) {
  std::string text;
  text.reserve(64);
  appendHex(text, digest);
  return text;
}

}  // namespace d88
