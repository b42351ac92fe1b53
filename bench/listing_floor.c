/* The least d88info's listing of a file could cost where its record headers
 * lie far apart: every image (each header read once, the next image where
 * the size field says, as long as the file and 2^31 allow, at most 64), and
 * every track entry of each: 0 is absent, past the image size ignored, a
 * start met before the same records; any other track is listed from its
 * start with one 16-byte pread per header and nothing kept, until the
 * record its sector count calls the last, the file's end or 65,535
 * records, and at most BUDGET records in all (d88info's budget). It prints
 * how many headers it read. The benchmark times it beside d88info on the
 * crafted images.
 *   listing_floor IMAGE */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#define BUDGET (1L << 20)

static unsigned long le(const unsigned char* p, int n) {
  unsigned long v = 0;
  while (n-- > 0) v = v << 8 | p[n];
  return v;
}

int main(int argc, char** argv) {
  unsigned char header[688];
  if (argc != 2) return 1;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  long base = 0, reads = 0;
  for (int image = 0; image < 64 && reads < BUDGET; ++image) {
    if (pread(fd, header, sizeof header, (off_t)base) != sizeof header) break;
    const unsigned long size = le(header + 0x1C, 4);
    long starts[164];
    int listed = 0;
    for (int t = 0; t < 164 && reads < BUDGET; ++t) {
      const unsigned long entry = le(header + 0x20 + 4 * t, 4);
      if (entry == 0 || entry > size || entry >= 0x80000000UL) continue;
      long at = base + (long)entry;
      int same = 0;
      for (int k = 0; k < listed; ++k) same |= starts[k] == at;
      if (same) continue;
      starts[listed++] = at;
      for (long i = 0; i < 65535 && reads < BUDGET; ++i) {
        unsigned char rec[16];
        ++reads;
        if (pread(fd, rec, sizeof rec, (off_t)at) != sizeof rec) break;
        if (i + 1 == (long)le(rec + 4, 2)) break;
        at += 16 + (long)le(rec + 14, 2);
      }
    }
    /* A size of 0 makes every later image this one again. */
    if (size == 0) break;
    base += (long)size;
    if (base > 0x7FFFFFFFL) break;
  }
  printf("%ld headers read\n", reads);
  return close(fd) != 0;
}
