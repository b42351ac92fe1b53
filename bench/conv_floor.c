/* The least a conversion between a D88 file and a raw sector image could
 * do, in C, for a geometry given as C,H,S,BYTES (one image, every track
 * alike):
 *   to-raw: read the D88 file whole, walk each track's records from its
 *   offset in the track table, one 16-byte header after another, and put
 *   the data of the first record of each sector number (of the geometry's
 *   size code) in its place, cylinder 0 head 0, cylinder 0 head 1, ...;
 *   a sector not found stays zero.
 *   to-d88: read the raw image whole (it must be the geometry's size) and
 *   lay out the D88 file: its 0x2B0-byte header (media 2D, 2DD or 2HD by
 *   the geometry), a track table, and for each sector a header (its ID,
 *   the track's count, MFM, no marks) before its data.
 * Either writes the result to a temporary file beside OUT (an existing
 * OUT's mode kept), reads it back whole and compares it, and renames it
 * over OUT. The benchmark compares d88conv with it, after checking that
 * both write the same bytes.
 *   conv_floor to-raw|to-d88 IN OUT C,H,S,BYTES */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kHeader = 0x2B0, kTracks = 164, kRecordHeader = 16 };

static unsigned long le(const unsigned char* p, int n) {
  unsigned long v = 0;
  while (n-- > 0) v = v << 8 | p[n];
  return v;
}

static void put_le(unsigned char* p, unsigned long v, int n) {
  for (int i = 0; i < n; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

/* The whole file at `path` in a new buffer, its size in `*size`; NULL
 * when it cannot be read. */
static unsigned char* read_whole(const char* path, long* size) {
  int in = open(path, O_RDONLY);
  struct stat st;
  if (in < 0) return NULL;
  if (fstat(in, &st) != 0 || st.st_size < 0 || st.st_size > (1L << 30)) {
    close(in);
    return NULL;
  }
  unsigned char* bytes = malloc((size_t)st.st_size + 1);
  if (bytes == NULL ||
      pread(in, bytes, (size_t)st.st_size, 0) != (ssize_t)st.st_size) {
    free(bytes);
    close(in);
    return NULL;
  }
  close(in);
  *size = (long)st.st_size;
  return bytes;
}

/* `bytes` written to a temporary file beside `path`, read back and
 * compared, and renamed over `path`; 0 on success. */
static int replace(const char* path, const unsigned char* bytes, long size) {
  char temp[4096];
  if (snprintf(temp, sizeof temp, "%s.tmp-floor", path) >= (int)sizeof temp)
    return 1;
  struct stat old;
  int keep = stat(path, &old) == 0 && S_ISREG(old.st_mode);
  int out = open(temp, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (out < 0) return 1;
  unsigned char* back = malloc((size_t)size + 1);
  int ok = back != NULL && (!keep || fchmod(out, old.st_mode & 07777) == 0) &&
           write(out, bytes, (size_t)size) == size &&
           pread(out, back, (size_t)size + 1, 0) == size &&
           memcmp(back, bytes, (size_t)size) == 0;
  free(back);
  if (close(out) != 0) ok = 0;
  if (!ok || rename(temp, path) != 0) {
    unlink(temp);
    return 1;
  }
  return 0;
}

/* D88 to raw: the sectors of `g` found in `img`'s tracks. */
static unsigned char* to_raw(const unsigned char* img, long size,
                             const long g[4], int n, long* out_size) {
  long track_bytes = g[2] * g[3];
  *out_size = g[0] * g[1] * track_bytes;
  if (size < kHeader) return NULL;
  unsigned char* raw = calloc((size_t)*out_size + 1, 1);
  if (raw == NULL) return NULL;
  unsigned long end = le(img + 0x1C, 4);
  if (end > (unsigned long)size) end = (unsigned long)size;
  unsigned char found[256];
  for (long t = 0; t < g[0] * g[1]; ++t) {
    long d88_track = g[1] == 2 ? t : 2 * t; /* one head: head 0's tracks */
    if (d88_track >= kTracks) break;
    unsigned long at = le(img + 0x20 + 4 * d88_track, 4);
    if (at == 0 || at >= end) continue;
    unsigned char* place = raw + t * track_bytes;
    memset(found, 0, sizeof found);
    /* A track's records lie back to back; the last is the one whose
     * count field is its number (a count of 0 tells nothing). */
    for (unsigned long i = 0; i < 0xFFFF && at + kRecordHeader <= end; ++i) {
      const unsigned char* rec = img + at;
      unsigned long count = le(rec + 4, 2), length = le(rec + 14, 2);
      unsigned r = rec[2];
      if (rec[3] == n && r >= 1 && r <= g[2] && !found[r]) {
        unsigned long held = end - (at + kRecordHeader);
        if (held > length) held = length;
        if (held > (unsigned long)g[3]) held = (unsigned long)g[3];
        memcpy(place + (r - 1) * g[3], rec + kRecordHeader, held);
        found[r] = 1;
      }
      at += kRecordHeader + length;
      if (i + 1 == count) break;
    }
  }
  return raw;
}

/* Raw to D88: every sector of `g` from `raw`, in a D88 image. */
static unsigned char* to_d88(const unsigned char* raw, long size,
                             const long g[4], int n, long* out_size) {
  long tracks = g[0] * g[1];
  if (size != tracks * g[2] * g[3] || 2 * g[0] > kTracks) return NULL;
  *out_size = kHeader + tracks * g[2] * (kRecordHeader + g[3]);
  unsigned char* img = calloc((size_t)*out_size + 1, 1);
  if (img == NULL) return NULL;
  img[0x1B] = g[2] * g[3] >= 15 * 512 ? 0x20 : g[0] > 42 ? 0x10 : 0x00;
  put_le(img + 0x1C, (unsigned long)*out_size, 4);
  long at = kHeader;
  const unsigned char* data = raw;
  for (long c = 0; c < g[0]; ++c) {
    for (long h = 0; h < g[1]; ++h) {
      put_le(img + 0x20 + 4 * (2 * c + h), (unsigned long)at, 4);
      for (long r = 1; r <= g[2]; ++r) {
        unsigned char* rec = img + at;
        rec[0] = (unsigned char)c;
        rec[1] = (unsigned char)h;
        rec[2] = (unsigned char)r;
        rec[3] = (unsigned char)n;
        put_le(rec + 4, (unsigned long)g[2], 2);
        put_le(rec + 14, (unsigned long)g[3], 2);
        memcpy(rec + kRecordHeader, data, (size_t)g[3]);
        data += g[3];
        at += kRecordHeader + g[3];
      }
    }
  }
  return img;
}

int main(int argc, char** argv) {
  long g[4];
  char tail;
  if (argc != 5 ||
      (strcmp(argv[1], "to-raw") != 0 && strcmp(argv[1], "to-d88") != 0) ||
      sscanf(argv[4], "%ld,%ld,%ld,%ld%c", &g[0], &g[1], &g[2], &g[3], &tail) !=
          4) {
    fprintf(stderr, "usage: conv_floor to-raw|to-d88 IN OUT C,H,S,BYTES\n");
    return 2;
  }
  int n = 0;
  while (n < 7 && (128L << n) != g[3]) ++n;
  if ((128L << n) != g[3] || g[0] < 1 || g[0] > 255 || g[1] < 1 || g[1] > 2 ||
      g[2] < 1 || g[2] > 255) {
    fprintf(stderr, "conv_floor: no such geometry\n");
    return 2;
  }
  long size = 0, out_size = 0;
  unsigned char* in = read_whole(argv[2], &size);
  if (in == NULL) return 1;
  unsigned char* out = argv[1][3] == 'r' ? to_raw(in, size, g, n, &out_size)
                                         : to_d88(in, size, g, n, &out_size);
  if (out == NULL || replace(argv[3], out, out_size) != 0) return 1;
  printf("converted %s to %s (%ld bytes)\n", argv[2], argv[3], out_size);
  free(out);
  free(in);
  return 0;
}
