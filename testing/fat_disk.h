// A small FAT12 disk laid out byte by byte at the format's literal offsets,
// and the helpers that change one field of it, for the tests of the reader
// and of d88fs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "testing/d88_builder.h"

namespace d88::testing {

using Raw = std::vector<std::uint8_t>;

inline void put(Raw& raw, std::size_t at,
                std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(),
            raw.begin() + static_cast<std::ptrdiff_t>(at));
}
inline void putText(Raw& raw, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(),
            raw.begin() + static_cast<std::ptrdiff_t>(at));
}
inline void putLe16(Raw& raw, std::size_t at, std::uint32_t v) {
  put(raw, at,
      {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
inline void putLe32(Raw& raw, std::size_t at, std::uint32_t v) {
  putLe16(raw, at, v & 0xFFFF);
  putLe16(raw, at + 2, v >> 16);
}
// A folder entry at `at`: the 11 name bytes, attributes at 0x0B, the
// first cluster at 0x1A and the size at 0x1C.
inline void putEntry(Raw& raw, std::size_t at, std::string_view name11,
                     std::uint8_t attributes, std::uint32_t cluster,
                     std::uint32_t size) {
  putText(raw, at, name11);
  raw[at + 0x0B] = attributes;
  putLe16(raw, at + 0x1A, cluster);
  putLe32(raw, at + 0x1C, size);
}

// Both FAT copies, at 0x400 and 0xC00, get `bytes` from byte `at` on.
inline void putFat(Raw& raw, std::size_t at,
                   std::initializer_list<std::uint8_t> bytes) {
  put(raw, 0x400 + at, bytes);
  put(raw, 0xC00 + at, bytes);
}

constexpr std::size_t kRoot = 0x1400;
// Cluster k's 1024 bytes.
constexpr std::size_t cluster(std::size_t k) {
  return 0x2C00 + (k - 2) * 0x400;
}

// The first four tracks of a 2HD disk of 1024-byte sectors as its
// formatter lays them out: the boot sector with its BPB (1024 bytes, 1
// sector a cluster, 1 reserved, 2 FATs of 2 sectors, 192 root entries,
// 1232 sectors, media 0xFE, 8 sectors a track, 2 heads), the FATs at 0x400
// and 0xC00, the root folder at 0x1400, cluster 2 at 0x2C00. It holds
// HELLO.TXT (cluster 2, 5 bytes), TWO.BIN (3 and 4, 1500 bytes), the folder
// SUB (5) with INNER.TXT (6, 3 bytes), and a deleted ONE.TXT (7, 4 bytes).
inline Raw smallDisk() {
  Raw raw(4 * 8 * 1024, 0);
  put(raw, 0, {0xEB, 0x3C, 0x90});
  putText(raw, 3, "TESTDISK");
  put(raw, 0x0B,
      {0x00, 0x04, 0x01, 0x01, 0x00, 0x02, 0xC0, 0x00, 0xD0, 0x04, 0xFE, 0x02,
       0x00, 0x08, 0x00, 0x02, 0x00});
  // FAT entries 0-7: FFE FFF FFF 004 FFF FFF FFF 000.
  putFat(
      raw, 0,
      {0xFE, 0xFF, 0xFF, 0xFF, 0x4F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00});
  putEntry(raw, kRoot, "HELLO   TXT", 0x20, 2, 5);
  putEntry(raw, kRoot + 32, "TWO     BIN", 0x21, 3, 1500);
  putEntry(raw, kRoot + 64, "SUB        ", 0x10, 5, 0);
  putEntry(raw, kRoot + 96, "\xE5ONE    TXT", 0x20, 7, 4);
  putText(raw, cluster(2), "HELLO");
  for (std::size_t i = 0; i < 1500; ++i) {
    raw[cluster(3) + i] = static_cast<std::uint8_t>(i % 251);
  }
  putEntry(raw, cluster(5), ".          ", 0x10, 5, 0);
  putEntry(raw, cluster(5) + 32, "..         ", 0x10, 0, 0);
  putEntry(raw, cluster(5) + 64, "INNER   TXT", 0x20, 6, 3);
  putText(raw, cluster(6), "abc");
  putText(raw, cluster(7), "GONE");
  return raw;
}

// The raw disk as a D88 image of media 0x20 (2HD): 8 sectors of 1024
// bytes a track, 2 heads.
inline std::vector<std::uint8_t> fatImage(const Raw& raw) {
  ImageBuilder b;
  b.media(0x20);
  return addRawTracks(b, raw, 2, 8, 3).build();
}

}  // namespace d88::testing
