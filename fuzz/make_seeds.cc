// Writes the fuzzers' seed corpus: small images from the image builder that
// reach the interesting paths (complete plan, several images, odd layouts).
//   make_fuzz_seeds OUTDIR
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conv/formats.h"
#include "disk/d88_import.h"
#include "platform/memory_source.h"
#include "testing/d88_builder.h"
#include "testing/fat_disk.h"

namespace {

using d88::testing::ImageBuilder;
using d88::testing::regularTrack;
using d88::testing::Sector;
using Bytes = std::vector<std::uint8_t>;

// A seed for fs_basic_fuzzer: its four control bytes (a 2D disk, no
// faults), then the four tracks it lays first, one file on each file
// system: the N88-BASIC system track (C18 H1), Hu-BASIC's tracks 0 and 1,
// and the CP/M directory's track 4.
Bytes fileSystemsSeed() {
  Bytes seed{0, 0, 0, 0};
  Bytes n88(4096, 0xFF);
  const char* hello = "HELLO BAS";
  for (std::size_t i = 0; i < 9; ++i)
    n88[i] = static_cast<std::uint8_t>(hello[i]);
  n88[9] = 0x80;
  n88[10] = 5;
  for (const std::size_t fat : {0xD00u, 0xE00u, 0xF00u}) {
    n88[fat + 5] = 6;
    n88[fat + 6] = 0xC3;
    n88[fat + 74] = n88[fat + 75] = 0xFE;
  }
  Bytes huBoot(4096, 0x00);
  huBoot[0xE00] = 0x01;
  huBoot[0xE01] = 0x8F;
  huBoot[0xE05] = 9;
  huBoot[0xE09] = 0x83;
  Bytes huDirectory(4096, 0xFF);
  const char* game = "GAME         BIN";  // name 13, extension 3
  huDirectory[0] = 0x01;
  for (std::size_t i = 0; i < 16; ++i) {
    huDirectory[1 + i] = static_cast<std::uint8_t>(game[i]);
  }
  huDirectory[0x11] = 0x20;
  huDirectory[0x12] = 5000 & 0xFF;
  huDirectory[0x13] = 5000 >> 8;
  huDirectory[0x1D] = 0;
  huDirectory[0x1E] = 5;
  huDirectory[0x1F] = 0;
  Bytes cpm(4096, 0xE5);
  const char* com = "HELLO   COM";
  cpm[0] = 0;
  for (std::size_t i = 0; i < 11; ++i)
    cpm[1 + i] = static_cast<std::uint8_t>(com[i]);
  cpm[12] = cpm[13] = cpm[14] = 0;
  cpm[15] = 3;
  for (std::size_t i = 16; i < 32; ++i) cpm[i] = 0;
  cpm[16] = 1;
  for (const Bytes* part : {&n88, &huBoot, &huDirectory, &cpm}) {
    d88::testing::append(seed, *part);
  }
  return seed;
}

// The disk of the D88 image `d88`, for the other containers' seeds.
d88::DiskImage diskOf(const Bytes& d88) {
  d88::D88Reader reader;
  reader.openSource(std::make_unique<d88::MemorySource>(std::span(d88)));
  d88::ImportBudget budget;
  return d88::importD88Image(reader, 0, budget)
      .image.value_or(d88::DiskImage{});
}

// The second copy starts right where the first ends, so a size field that covers exactly one image
// leads to it.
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
  d88::testing::writeFile(dir / "file-systems.bin", fileSystemsSeed());

  // The other containers d88conv reads, small enough for the fuzzers: a
  // 2D disk of two cylinders with marks, and two 2HD tracks for DIM.
  std::vector<Sector> marked = regularTrack(1);
  marked[0].deleted = 0x10;
  marked[1].status = 0xB0;
  marked[2].status = 0xF0;
  marked[2].data.clear();
  marked.push_back(marked[3]);
  ImageBuilder small;
  small.track(0, regularTrack(0)).track(1, marked);
  small.track(2, regularTrack(2)).track(3, regularTrack(3));
  const d88::DiskImage disk = diskOf(small.build());
  ImageBuilder twoHd;
  for (int t = 0; t < 2; ++t) {
    std::vector<Sector> track;
    for (int r = 1; r <= 8; ++r) {
      track.push_back(d88::testing::sector(0, t, r, 3, Bytes(1024, 0xE5)));
    }
    twoHd.track(t, track);
  }
  const d88::DiskImage hd = diskOf(twoHd.media(0x20).build());
  const d88::Geometry two2d{2, 2, 16, 256, false};
  const d88::Geometry one2hd{1, 2, 8, 1024, false};
  const struct {
    const char* name;
    d88::Container container;
    const d88::DiskImage* image;
    const d88::Geometry* geometry;
  } containers[] = {
      {"small.hfe", d88::Container::kHfe, &disk, nullptr},
      {"small.imd", d88::Container::kImd, &disk, nullptr},
      {"small.fdi", d88::Container::kFdi, &disk, &two2d},
      {"small.dim", d88::Container::kDim, &hd, &one2hd},
  };
  for (const auto& c : containers) {
    const d88::ContainerWrite written = d88::writeContainer(
        c.container, std::span(c.image, 1),
        c.geometry != nullptr ? std::optional(*c.geometry) : std::nullopt,
        "01/01/2000 00:00:00");
    d88::testing::writeFile(dir / c.name, written.bytes);
  }
  return 0;
}
