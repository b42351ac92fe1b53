// Writes the FAT12 disk d88fs is timed on: a whole 2HD disk of 1024-byte
// sectors (the BPB of testing/fat_disk.h) holding 64 files in its root
// folder and 32 in a subfolder, of 100 bytes to 16 KiB, about 800 KiB in all.
//   fs_disk OUT.d88
#include <cstdio>
#include <string>

#include "testing/d88_builder.h"
#include "testing/fat_disk.h"

namespace {

using d88::testing::Raw;

// FAT entry `n` (both copies) set to `value`: two entries in three bytes.
void setEntry(Raw& raw, std::size_t n, unsigned value) {
  for (const std::size_t fat : {std::size_t{0x400}, std::size_t{0xC00}}) {
    std::uint8_t* p = raw.data() + fat + n * 3 / 2;
    if (n % 2 == 0) {
      p[0] = static_cast<std::uint8_t>(value);
      p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | (value >> 8));
    } else {
      p[0] = static_cast<std::uint8_t>((p[0] & 0x0F) | (value & 0x0F) << 4);
      p[1] = static_cast<std::uint8_t>(value >> 4);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fs_disk OUT.d88\n");
    return 2;
  }
  Raw raw(1232 * 1024, 0);
  const Raw small = d88::testing::smallDisk();
  std::copy(small.begin(), small.begin() + 0x400, raw.begin());
  d88::testing::putFat(raw, 0, {0xFE, 0xFF, 0xFF});
  std::size_t next = 2;
  // A file of `size` bytes in clusters from `next` on, its entry at `at`.
  auto add = [&](std::size_t at, const std::string& name11, std::size_t size) {
    const std::size_t clusters = (size + 1023) / 1024;
    d88::testing::putEntry(raw, at, name11, 0x20,
                           static_cast<std::uint32_t>(next),
                           static_cast<std::uint32_t>(size));
    for (std::size_t k = 0; k < clusters; ++k) {
      setEntry(raw, next + k,
               k + 1 == clusters ? 0xFFF : static_cast<unsigned>(next + k + 1));
      for (std::size_t i = 0; i < 1024 && k * 1024 + i < size; ++i) {
        raw[d88::testing::cluster(next + k) + i] =
            static_cast<std::uint8_t>((next + k) * 7 + i);
      }
    }
    next += clusters;
  };
  const std::size_t sub = next++;
  setEntry(raw, sub, 0xFFF);
  d88::testing::putEntry(raw, d88::testing::kRoot, "SUB        ", 0x10,
                         static_cast<std::uint32_t>(sub), 0);
  for (std::size_t i = 0; i < 64; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "FILE%04zuBIN", i);
    add(d88::testing::kRoot + 32 * (i + 1), name, 100 + (i * 7919) % 16000);
  }
  for (std::size_t i = 0; i < 32; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "IN%06zuTXT", i);
    add(d88::testing::cluster(sub) + 32 * i, name, 100 + (i * 4099) % 16000);
  }
  d88::testing::ImageBuilder b;
  b.media(0x20);
  d88::testing::writeFile(argv[1],
                          d88::testing::addRawTracks(b, raw, 2, 8, 3).build());
  return 0;
}
