// Writes one of the crafted images (testing/crafted_images.h) as a sparse
// file, for the benchmark: make_crafted_d88 NAME OUT.d88. Without arguments
// it lists the names.
#include <cstdio>
#include <cstring>

#include "testing/crafted_images.h"

int main(int argc, char** argv) {
  const auto& images = d88::testing::craftedImages();
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_crafted_d88 NAME OUT.d88\nnames:\n");
    for (const auto& image : images) {
      std::fprintf(stderr, "  %-16s %s\n", image.name, image.description);
    }
    return 1;
  }
  for (const auto& image : images) {
    if (std::strcmp(image.name, argv[1]) != 0) continue;
    if (!image.write(argv[2])) {
      std::fprintf(stderr, "make_crafted_d88: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "make_crafted_d88: no image named %s\n", argv[1]);
  return 1;
}
