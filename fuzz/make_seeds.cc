// Writes the fuzzers' seed corpus: small images from the image builder that
// reach the interesting paths (complete plan, several images, odd layouts).
//   make_fuzz_seeds OUTDIR
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/fat_disk.h"

namespace {

using d88::testing::ImageBuilder;
using d88::testing::regularTrack;
using d88::testing::Sector;
using Bytes = std::vector<std::uint8_t>;

Bytes twice(const Bytes& image) {
  Bytes out = image;
  d88::testing::append(out, image);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
    return 1;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  std::vector<Sector> shuffled = regularTrack(77);
  std::swap(shuffled[0], shuffled[15]);
  std::vector<Sector> odd = regularTrack(1, 1, 6);
  odd[1].data.resize(128);
  odd[2].count = 0;
  odd[3].n = 2;
  odd[3].data.resize(512);
  odd[4].count = 2;
  odd[5].dataLength = 0xFFFF;

  const std::vector<std::pair<std::string, Bytes>> seeds = {
      {"plan-tracks", ImageBuilder::planTracks().name("SEED").build()},
      {"two-images", twice(ImageBuilder::planTracks().build())},
      {"bare-header", ImageBuilder().build()},
      {"size-zero", ImageBuilder().imageSize(0).build()},
      {"shuffled-track",
       ImageBuilder::planTracks().track(77, shuffled).build()},
      {"odd-records", ImageBuilder().track(1, odd).build()},
      {"negative-offsets", ImageBuilder::planTracks()
                               .trackOffset(2, 0xFFFFFFF0u)
                               .imageSize(0x80000000u)
                               .build()},
      {"truncated",
       [] {
         Bytes b = ImageBuilder::planTracks().build();
         b.resize(b.size() / 2);
         return b;
       }()},
  };
  for (const auto& [name, bytes] : seeds) {
    d88::testing::writeFile(dir / (name + ".d88"), bytes);
  }
  // The file-system fuzzer's: a geometry byte (0: 2HD), then a raw FAT12
  // disk.
  Bytes fat = {0};
  d88::testing::append(fat, d88::testing::smallDisk());
  d88::testing::writeFile(dir / "fat12-2hd.raw", fat);
  return 0;
}
