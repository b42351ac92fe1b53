/* The least a walk of the cut's tracks could cost on a file whose record
 * headers lie far apart: image 0, tracks 1, 2, 3 and 75 to 78, each walked
 * from its start as d88cut walks it (until a sector count of 0, the record
 * a count calls the last, the file's end or 65,535 records), with one
 * 16-byte pread per header and nothing kept. It prints the headers it read.
 * The benchmark times it beside d88cut on the crafted images.
 *   walk_floor IMAGE */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static unsigned long le(const unsigned char* p, int n) {
  unsigned long v = 0;
  while (n-- > 0) v = v << 8 | p[n];
  return v;
}

int main(int argc, char** argv) {
  static const int tracks[] = {1, 2, 3, 75, 76, 77, 78};
  unsigned char header[688];
  if (argc != 2) return 1;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || pread(fd, header, sizeof header, 0) != sizeof header) return 1;
  unsigned long size = le(header + 0x1C, 4), reads = 0;
  for (unsigned k = 0; k < sizeof tracks / sizeof tracks[0]; ++k) {
    unsigned long at = le(header + 0x20 + 4 * tracks[k], 4);
    if (at == 0 || at > size) continue;
    for (unsigned long i = 0; i < 65535; ++i) {
      unsigned char rec[16];
      ++reads;
      if (pread(fd, rec, sizeof rec, (off_t)at) != sizeof rec) break;
      unsigned long count = le(rec + 4, 2);
      if (count == 0 || i + 1 == count) break;
      at += 16 + le(rec + 14, 2);
    }
  }
  printf("%lu headers read\n", reads);
  return close(fd) != 0;
}
