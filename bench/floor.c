/* The least a correct run of d88cut could do, in C: read the header and
 * each track the plan needs (one pread each, at most 64 KiB, which holds a
 * track of 16 sectors), find every sector by its ID from its track's start
 * (image 0, sectors 1 to 16 of 256 bytes, head 0 to 1, then the next
 * cylinder), print the same progress lines, and write each of the ten
 * files to a temporary file that is renamed into place. The benchmark
 * checks that its files are d88cut's before it times the two.
 *   floor IMAGE */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define TRACK_BYTES 65536

static unsigned long le(const unsigned char* p, int n) {
  unsigned long v = 0;
  while (n-- > 0) v = v << 8 | p[n];
  return v;
}

static int in;
static unsigned char header[688];
static unsigned char tracks[164][TRACK_BYTES];
static long filled[164]; /* bytes read of each track; -1 not yet read */

/* The data of sector (c, h, r, 1) on track t, or NULL. */
static const unsigned char* find(int t, int c, int h, int r) {
  unsigned long at = le(header + 0x20 + 4 * t, 4);
  if (at == 0 || at > le(header + 0x1C, 4)) return NULL;
  if (filled[t] < 0) filled[t] = pread(in, tracks[t], TRACK_BYTES, (off_t)at);
  const unsigned char* track = tracks[t];
  for (long pos = 0, i = 0; pos + 16 <= filled[t]; ++i) {
    const unsigned char* rec = track + pos;
    long count = (long)le(rec + 4, 2), length = (long)le(rec + 14, 2);
    if (count == 0) return NULL;
    if (rec[0] == c && rec[1] == h && rec[2] == r && rec[3] == 1) {
      return length >= 256 && pos + 16 + 256 <= filled[t] ? rec + 16 : NULL;
    }
    pos += 16 + length;
    if (i + 1 == count) return NULL;
  }
  return NULL;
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
  if (argc != 2) return 1;
  in = open(argv[1], O_RDONLY);
  if (in < 0 || pread(in, header, sizeof header, 0) != sizeof header) return 1;
  for (int t = 0; t < 164; ++t) filled[t] = -1;
  for (unsigned i = 0; i < sizeof files / sizeof files[0]; ++i) {
    int t = files[i].track, r = files[i].r;
    for (int s = 0; s < files[i].sectors; ++s) {
      const unsigned char* sector = find(t, t / 2, t % 2, r);
      if (sector == NULL) return 1; /* the sample has every sector */
      memcpy(data + 256 * s, sector, 256);
      if (r == 16) {
        r = 1;
        ++t;
      } else {
        ++r;
      }
    }
    printf("cutting ... %s\n", files[i].name);
    char temp[64];
    snprintf(temp, sizeof temp, "%s.tmp-floor", files[i].name);
    const long size = 256L * files[i].sectors;
    int out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 || write(out, data, (size_t)size) != size || close(out) != 0 ||
        rename(temp, files[i].name) != 0) {
      unlink(temp);
      return 1;
    }
  }
  close(in);
  return fflush(stdout) == 0 ? 0 : 1;
}
