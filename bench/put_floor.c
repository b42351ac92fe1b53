/* The least a run of d88put could do, in C: read the image whole, find each
 * sector of the ten files by its ID from its track's start (image 0,
 * sectors 1 to 16 of 256 bytes), copy in the files that are there, write
 * the result to a temporary file, read that back whole and compare it with
 * what was written, and rename it over OUTPUT. It checks sizes and that
 * sectors are there; it writes the whole image, holes too. The benchmark
 * compares d88put with it.
 *   put_floor IMAGE OUTPUT */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long le(const unsigned char* p, int n) {
  unsigned long v = 0;
  while (n-- > 0) v = v << 8 | p[n];
  return v;
}

/* The data position of sector (c, h, r, 1) on track t, or -1. */
static long find(const unsigned char* img, long size, int t, int c, int h,
                 int r) {
  if (size < 688) return -1;
  unsigned long at = le(img + 0x20 + 4 * t, 4);
  if (at == 0 || at > le(img + 0x1C, 4)) return -1;
  for (unsigned long i = 0; at + 16 <= (unsigned long)size; ++i) {
    const unsigned char* rec = img + at;
    unsigned long count = le(rec + 4, 2);
    if (count == 0) return -1;
    if (rec[0] == c && rec[1] == h && rec[2] == r && rec[3] == 1) {
      return le(rec + 14, 2) >= 256 && at + 16 + 256 <= (unsigned long)size
                 ? (long)at + 16
                 : -1;
    }
    at += 16 + le(rec + 14, 2);
    if (i + 1 == count) return -1;
  }
  return -1;
}

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    int track, r, sectors;
  } files[] = {{"PROG", 1, 2, 47},   {"DRIVER", 77, 7, 14},
               {"MUS00", 76, 16, 1}, {"MUS01", 77, 1, 1},
               {"MUS02", 77, 2, 1},  {"MUS03", 77, 3, 1},
               {"MUS04", 77, 4, 1},  {"MUS05", 77, 5, 1},
               {"MUS06", 77, 6, 1},  {"MUS07", 75, 12, 20}};
  static unsigned char data[47 * 256];
  if (argc != 3) return 1;
  int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) return 1;
  long size = (long)st.st_size;
  unsigned char* img = malloc((size_t)size + 1);
  if (img == NULL || pread(in, img, (size_t)size, 0) != size) return 1;
  close(in);
  for (unsigned i = 0; i < sizeof files / sizeof files[0]; ++i) {
    int f = open(files[i].name, O_RDONLY);
    if (f < 0) continue;
    long want = files[i].sectors * 256L;
    if (read(f, data, sizeof data) != want) return 1;
    close(f);
    int t = files[i].track, r = files[i].r;
    for (int s = 0; s < files[i].sectors; ++s) {
      long at = find(img, size, t, t / 2, t % 2, r);
      if (at < 0) return 1;
      memcpy(img + at, data + 256L * s, 256);
      if (r == 16) {
        r = 1;
        ++t;
      } else {
        ++r;
      }
    }
    printf("putting ... %s\n", files[i].name);
  }
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.tmp-floor", argv[2]);
  int out = open(temp, O_RDWR | O_CREAT | O_EXCL, 0666);
  unsigned char* back = malloc((size_t)size + 1);
  if (out < 0 || back == NULL || write(out, img, (size_t)size) != size ||
      pread(out, back, (size_t)size + 1, 0) != size ||
      memcmp(back, img, (size_t)size) != 0 || close(out) != 0 ||
      rename(temp, argv[2]) != 0) {
    unlink(temp);
    return 1;
  }
  return 0;
}
