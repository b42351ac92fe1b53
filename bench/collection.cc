// Writes a collection of D88 files of the kinds people keep, for the
// benchmark of d88info over many files in one run: 2D, 2DD and 2HD disks of
// regular tracks at their real sizes, disks whose sectors carry marks
// (deleted data, CRC errors, a track in single density), files of several
// images and a few of about 5 MB (four 2HD disks). Each file gets a disk
// name of its own; the mix is the same for the same count.
//   bench_collection COUNT DIR
// writes DIR/0000.d88 ... and prints how many bytes it wrote.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/d88_builder.h"

namespace {

using d88::testing::ImageBuilder;
using d88::testing::Sector;

struct Shape {
  std::uint8_t media;
  int cylinders;
  int sectors;  // per track
  int n;        // size code: 128 << n bytes
};

constexpr Shape k2D{0x00, 40, 16, 1};
constexpr Shape k2DD{0x10, 80, 16, 1};
constexpr Shape k2DD9{0x10, 80, 9, 2};
constexpr Shape k2HD{0x20, 77, 8, 3};

// A disk of `shape`, every track full; with `marks`, a few sectors of some
// tracks carry the marks that dumps of protected disks show.
ImageBuilder disk(const Shape& shape, bool marks) {
  ImageBuilder image;
  image.media(shape.media);
  const auto bytes = static_cast<std::size_t>(128) << shape.n;
  for (int t = 0; t < 2 * shape.cylinders; ++t) {
    const int c = t / 2, h = t % 2;
    std::vector<Sector> sectors;
    for (int r = 1; r <= shape.sectors; ++r) {
      Sector s = d88::testing::sector(
          c, h, r, shape.n, d88::testing::labelledData(t, c, h, r, bytes));
      if (marks && t % 7 == 4) {
        if (r == 3) s.deleted = 0x10;
        if (r == 5) s.status = 0xB0;  // a CRC error in the data
      }
      if (marks && t == 0) s.density = 0x40;  // single density
      sectors.push_back(std::move(s));
    }
    image.track(t, std::move(sectors));
  }
  return image;
}

std::vector<std::uint8_t> join(
    const std::vector<std::vector<std::uint8_t>>& v) {
  std::vector<std::uint8_t> out;
  for (const auto& part : v) d88::testing::append(out, part);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[1]) < 1) {
    std::fprintf(stderr, "usage: bench_collection COUNT DIR\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const std::filesystem::path dir = argv[2];
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);

  const std::vector<std::uint8_t> plain2D = disk(k2D, false).build();
  const std::vector<std::vector<std::uint8_t>> kinds = {
      plain2D,
      disk(k2DD, false).build(),
      disk(k2HD, false).build(),
      disk(k2DD9, false).build(),
      disk(k2D, true).build(),
      disk(k2DD, true).build(),
      join({plain2D, plain2D, plain2D}),  // three images
      join({disk(k2HD, false).build(), disk(k2HD, false).build(),
            disk(k2HD, true).build(), disk(k2HD, false).build()}),  // 5 MB
  };
  long long written = 0;
  for (int i = 0; i < count; ++i) {
    // One file in 400 of four 2HD disks, one in 40 of three images, one in
    // eight with marks, the rest plain disks of the four shapes.
    std::size_t kind = 0;
    if (i % 400 == 13) {
      kind = 7;
    } else if (i % 40 == 7) {
      kind = 6;
    } else if (i % 8 == 3) {
      kind = 4 + static_cast<std::size_t>(i / 8 % 2);
    } else {
      kind = static_cast<std::size_t>(i % 4);
    }
    std::vector<std::uint8_t> bytes = kinds[kind];
    char name[32];
    std::snprintf(name, sizeof name, "DISK %04d", i);
    for (std::size_t k = 0; k < 16 && name[k] != '\0'; ++k) {
      bytes[k] = static_cast<std::uint8_t>(name[k]);
    }
    std::snprintf(name, sizeof name, "%04d.d88", i);
    if (!d88::testing::saveFile(dir / name, bytes)) {
      std::fprintf(stderr, "bench_collection: cannot write %s\n", name);
      return 1;
    }
    written += static_cast<long long>(bytes.size());
  }
  std::printf("%d files, %lld bytes\n", count, written);
  return 0;
}
