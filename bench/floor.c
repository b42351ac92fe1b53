/* The least a run of d88cut could do on the sample image, in C: open it,
 * read the bytes the cut needs (the plan's tracks, at the places the sample
 * keeps them) in one read each, print the same progress lines, and write
 * ten files of the sizes d88cut writes. The benchmark compares d88cut with
 * it and with an empty program. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* The sample: a 688-byte header, then 16 records of 16 + 256 bytes per
 * track, tracks in order. */
#define TRACK_START(t) (688L + (long)(t)*16 * 272)

int main(int argc, char** argv) {
  static char low[3 * 16 * 272], high[4 * 16 * 272];
  static const struct {
    const char* name;
    long size;
  } outputs[] = {{"PROG", 12032},  {"DRIVER", 3584}, {"MUS00", 256},
                 {"MUS01", 256},   {"MUS02", 256},   {"MUS03", 256},
                 {"MUS04", 256},   {"MUS05", 256},   {"MUS06", 256},
                 {"MUS07", 5120}};
  if (argc != 2) return 1;
  int in = open(argv[1], O_RDONLY);
  if (in < 0 || pread(in, low, sizeof low, TRACK_START(1)) != sizeof low ||
      pread(in, high, sizeof high, TRACK_START(75)) != sizeof high) {
    return 1;
  }
  close(in);
  for (unsigned i = 0; i < sizeof outputs / sizeof outputs[0]; ++i) {
    printf("cutting ... %s\n", outputs[i].name);
    int out = open(outputs[i].name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const char* from = i == 0 ? low : high;
    if (out < 0 || write(out, from, (size_t)outputs[i].size) !=
                       outputs[i].size || close(out) != 0) {
      return 1;
    }
  }
  return 0;
}
