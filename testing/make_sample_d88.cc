// Writes the project's sample disk image: one double-sided 2D disk of 40
// cylinders, 16 sectors of 256 bytes on every track, each sector filled with
// a label of its own address ("T077 C38 H1 R07\n", repeated).
#include <cstdio>

#include "testing/d88_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.d88\n",
                 argc > 0 ? argv[0] : "make_sample_d88");
    return 1;
  }
  constexpr std::uint8_t kMedia2D = 0x00;
  const std::vector<std::uint8_t> image =
      d88::testing::ImageBuilder::regularDisk(40)
          .name("D88CUT SAMPLE")
          .media(kMedia2D)
          .build();
  if (!d88::testing::saveFile(argv[1], image)) {
    std::fprintf(stderr, "make_sample_d88: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
