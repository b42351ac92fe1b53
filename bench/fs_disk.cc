// Writes the disks d88fs is timed on, each with many files and one large one:
//   fs_disk fat RAW OUT.d88   a raw FAT12 2HD image (1232 sectors of 1024
//                             bytes, as mformat and mcopy leave it) as D88
//   fs_disk n88 OUT.d88       an N88-BASIC 2D disk: 100 files of one
//                             cluster (1 to 8 sectors) and one of 50 clusters
//   fs_disk hu OUT.d88        a Hu-BASIC 2D disk: 60 files of one cluster
//                             (100 to 4,096 bytes) and one of 60,000 bytes
//   fs_disk put2hd OUT.d88    a disk for d88put as large as a 2HD disk: 77
//                             cylinders of two sides, each track 32 labelled
//                             sectors of 256 bytes (R1-32; 1,261,568 bytes
//                             of sectors, as 1232 of 1024), so that d88cut's
//                             regions (R1-16) are found on it
// The N88-BASIC and Hu-BASIC disks are laid out here at the offsets their
// formats give (a raw 2D disk: 80 track sides of 16 sectors of 256 bytes).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/memory_sector_device.h"

namespace {

using Raw = std::vector<std::uint8_t>;

constexpr std::size_t k2DBytes = 327680;

// Bytes that tell each sector apart.
Raw patterned(std::size_t size) {
  Raw raw(size);
  for (std::size_t i = 0; i < size; ++i) {
    raw[i] = static_cast<std::uint8_t>((i >> 8) * 13 ^ (i * 7));
  }
  return raw;
}

void name(Raw& raw, std::size_t at, const char* text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    raw[at + i] =
        static_cast<std::uint8_t>(i < std::strlen(text) ? text[i] : ' ');
  }
}

// N88-BASIC 2D: cluster c is track side c / 2, sectors 1-8 (even c) or 9-16;
// the system area is cylinder 18 head 1 (clusters 74 and 75): the directory
// in R1-12, the ID sector in R13, three FAT copies in R14-16.
Raw n88Disk() {
  Raw raw = patterned(k2DBytes);
  constexpr std::size_t system = 37 * 4096;
  std::fill(raw.begin() + system, raw.begin() + system + 4096, 0xFF);
  auto fat = [&](std::size_t cluster, std::uint8_t value) {
    for (std::size_t copy = 13; copy < 16; ++copy) {
      raw[system + copy * 256 + cluster] = value;
    }
  };
  fat(74, 0xFE);
  fat(75, 0xFE);
  std::size_t next = 0;
  auto take = [&] {
    if (next == 74) next = 76;
    return next++;
  };
  auto entry = [&](std::size_t index, const char* name6, const char* ext,
                   std::size_t first) {
    const std::size_t at = system + index * 16;
    name(raw, at, name6, 6);
    name(raw, at + 6, ext, 3);
    raw[at + 9] = 0x01;  // machine language
    raw[at + 10] = static_cast<std::uint8_t>(first);
  };
  for (std::size_t i = 0; i < 100; ++i) {
    char base[8];
    std::snprintf(base, sizeof base, "F%05zu", i);
    const std::size_t c = take();
    entry(i, base, "BIN", c);
    fat(c, static_cast<std::uint8_t>(0xC1 + i % 8));
  }
  std::size_t c = take();
  entry(100, "LARGE", "DAT", c);
  for (int k = 1; k < 50; ++k) {
    const std::size_t n = take();
    fat(c, static_cast<std::uint8_t>(n));
    c = n;
  }
  fat(c, 0xC8);
  return raw;
}

// Hu-BASIC 2D: cluster c is track side c (16 records); the FAT in record 14,
// the directory in records 16-31, the boot entry in record 0.
Raw huDisk() {
  Raw raw = patterned(k2DBytes);
  constexpr std::size_t fat = 14 * 256;
  constexpr std::size_t directory = 16 * 256;
  std::fill(raw.begin() + fat, raw.begin() + fat + 256, 0x00);
  std::fill(raw.begin() + directory, raw.begin() + 32 * 256, 0xFF);
  raw[fat + 0] = 0x01;
  raw[fat + 1] = 0x8F;
  auto entry = [&](std::size_t at, std::uint8_t attribute, const char* base,
                   const char* ext, std::size_t size, std::size_t first) {
    raw[at] = attribute;
    name(raw, at + 1, base, 13);
    name(raw, at + 0x0E, ext, 3);
    raw[at + 0x11] = 0x20;
    raw[at + 0x12] = static_cast<std::uint8_t>(size);
    raw[at + 0x13] = static_cast<std::uint8_t>(size >> 8);
    std::fill(raw.begin() + static_cast<std::ptrdiff_t>(at + 0x14),
              raw.begin() + static_cast<std::ptrdiff_t>(at + 0x20), 0x00);
    raw[at + 0x1E] = static_cast<std::uint8_t>(first);
  };
  auto last = [](std::size_t bytes) {
    return static_cast<std::uint8_t>(0x80 + ((bytes + 255) / 256 - 1));
  };
  std::size_t next = 2;
  for (std::size_t i = 0; i < 60; ++i) {
    char base[16];
    std::snprintf(base, sizeof base, "FILE%04zu", i);
    const std::size_t size = 100 + (i * 1777) % 3997;
    entry(directory + i * 32, 0x01, base, "BIN", size, next);
    raw[fat + next] = last(size);
    ++next;
  }
  constexpr std::size_t large = 60000;
  entry(directory + 60 * 32, 0x01, "LARGE", "DAT", large, next);
  for (std::size_t left = large; left > 0;) {
    const std::size_t here = left < 4096 ? left : 4096;
    left -= here;
    raw[fat + next] =
        left == 0 ? last(here) : static_cast<std::uint8_t>(next + 1);
    ++next;
  }
  std::fill(raw.begin(), raw.begin() + 32, 0x00);
  entry(0, 0x01, "IPL", "Sys", 512, 1);
  return raw;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc >= 2 ? argv[1] : "";
  if (!((kind == "fat" && argc == 4) ||
        ((kind == "n88" || kind == "hu" || kind == "put2hd") && argc == 3))) {
    std::fprintf(stderr,
                 "usage: fs_disk fat RAW OUT.d88 | fs_disk n88|hu|put2hd "
                 "OUT.d88\n");
    return 2;
  }
  std::vector<std::uint8_t> d88;
  if (kind == "fat") {
    std::ifstream in(argv[2], std::ios::binary);
    const Raw raw((std::istreambuf_iterator<char>(in)),
                  std::istreambuf_iterator<char>());
    if (raw.size() != 1232 * 1024) {
      std::fprintf(stderr, "fs_disk: %s is not 1232 sectors of 1024 bytes\n",
                   argv[2]);
      return 1;
    }
    d88::testing::ImageBuilder b;
    b.media(0x20);
    d88 = d88::testing::addRawTracks(b, raw, 2, 8, 3).build();
  } else if (kind == "put2hd") {
    d88::testing::ImageBuilder b;
    b.media(0x20);
    for (int t = 0; t < 154; ++t)
      b.track(t, d88::testing::regularTrack(t, 1, 32));
    d88 = b.build();
  } else {
    d88 = d88::testing::d88FromRaw(kind == "n88" ? n88Disk() : huDisk(), 80, 16,
                                   1, 0x00);
  }
  d88::testing::writeFile(argv[argc - 1], d88);
  return 0;
}
