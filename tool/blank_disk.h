// Blank disks: a D88 image of a medium as a drive formats it, every track
// present with its sectors in order and filled with one byte, no file
// system on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace d88 {

// The shape of a blank disk. Track index t is cylinder t / 2, head t % 2;
// each track holds sectors R = 1 ... `sectors` of size code `sizeCode`
// (128 << sizeCode bytes) in that order, recorded as double density
// without marks, their data all `fill`.
struct BlankLayout {
  std::uint8_t media = 0x00;  // the header's media byte
  std::int32_t cylinders = 40;
  std::int32_t sectors = 16;
  std::uint8_t sizeCode = 1;
  std::uint8_t fill = 0xE5;
  bool writeProtected = false;
  std::vector<std::uint8_t> name;  // at most 16 bytes, none of them 0
};

// The usual layout of `media` ("2D": 40 cylinders of 16 sectors of 256
// bytes; "2DD": 80 of 16 of 256; "2HD": 77 of 8 of 1024), with the media
// byte D88 files give it; nullopt for another name.
std::optional<BlankLayout> blankLayoutOf(std::string_view media);

// The layout's image, or why it cannot be one.
struct BlankDisk {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty when `bytes` is the image
};

// Writes the blank image of `layout`. Refused, with the reason: a name of
// more than 16 bytes or with a 0 byte in it, no cylinders or more than the
// 82 a track table of 164 holds, no sectors or more than 255 (R is one
// byte), a size code whose sectors do not fit the 16 bits of a record's
// length (more than 8).
BlankDisk blankDisk(const BlankLayout& layout);

}  // namespace d88
