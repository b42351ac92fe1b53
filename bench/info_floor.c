/* The least d88info could do over a collection of files, in C: for each
 * file, every image (its header read once, the next image where the size
 * field says, as long as the file and 2^31 allow, at most 64) and every
 * track entry of each (0 absent, past the image size ignored, a start met
 * before not walked again), each track walked from its start until the
 * record its sector count calls the last, a sector count of 0, the file's
 * end or 65,535 records; the file read through one window of 256 KiB, so
 * that a file whose records lie back to back is read once. It prints a
 * line for each image and a line for each record header (track, C, H, R,
 * N, the sector count, density, deleted mark, status and data length).
 * The benchmark times it beside d88info on a collection of files.
 *   info_floor IMAGE... */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define WINDOW (256 * 1024)

static unsigned char window[WINDOW];
static long windowAt, windowFilled; /* file offset of window[0], bytes */
static char out[65536];
static size_t used;
static int writeFailed;

static void flushOut(void) {
  size_t done = 0;
  while (done < used && !writeFailed) {
    const ssize_t n = write(1, out + done, used - done);
    if (n <= 0)
      writeFailed = 1;
    else
      done += (size_t)n;
  }
  used = 0;
}

static void text(const char* s, size_t n) {
  if (used + n > sizeof out) flushOut();
  while (n > sizeof out) { /* a path longer than the buffer */
    memcpy(out, s, sizeof out);
    used = sizeof out;
    flushOut();
    s += sizeof out;
    n -= sizeof out;
  }
  memcpy(out + used, s, n);
  used += n;
}

static void number(unsigned long v, char after) {
  char digits[24];
  int i = sizeof digits;
  digits[--i] = after;
  do {
    digits[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0);
  text(digits + i, sizeof digits - (size_t)i);
}

static unsigned long le(const unsigned char* p, int n) {
  unsigned long v = 0;
  while (n-- > 0) v = v << 8 | p[n];
  return v;
}

/* The n bytes at `at` of file `fd`, through the window; NULL past the
 * file's end. */
static const unsigned char* bytesAt(int fd, long at, long n) {
  if (at < windowAt || at + n > windowAt + windowFilled) {
    const ssize_t got = pread(fd, window, WINDOW, (off_t)at);
    windowAt = at;
    windowFilled = got < 0 ? 0 : got;
    if (windowFilled < n) return NULL;
  }
  return window + (at - windowAt);
}

static void listFile(int fd) {
  long base = 0;
  windowAt = 0;
  windowFilled = 0;
  for (int image = 0; image < 64; ++image) {
    const unsigned char* h = bytesAt(fd, base, 688);
    if (h == NULL) break;
    unsigned char header[688];
    memcpy(header, h, sizeof header);
    const unsigned long size = le(header + 0x1C, 4);
    text("image ", 6);
    number((unsigned long)image, ' ');
    number((unsigned long)base, ' ');
    number(size, ' ');
    number(header[0x1B], ' ');
    number(header[0x1A], ' ');
    size_t nameLength = 0;
    while (nameLength < 16 && header[nameLength] != 0) ++nameLength;
    text((const char*)header, nameLength);
    text("\n", 1);
    long starts[164];
    int listed = 0;
    for (int t = 0; t < 164; ++t) {
      const unsigned long entry = le(header + 0x20 + 4 * t, 4);
      if (entry == 0 || entry > size || entry >= 0x80000000UL) continue;
      long at = base + (long)entry;
      int same = 0;
      for (int k = 0; k < listed; ++k) same |= starts[k] == at;
      if (same) continue;
      starts[listed++] = at;
      for (long i = 0; i < 65535; ++i) {
        const unsigned char* rec = bytesAt(fd, at, 16);
        if (rec == NULL) break;
        const unsigned long count = le(rec + 4, 2);
        number((unsigned long)t, ' ');
        for (int k = 0; k < 4; ++k) number(rec[k], ' ');
        number(count, ' ');
        number(rec[6], ' ');
        number(rec[7], ' ');
        number(rec[8], ' ');
        number(le(rec + 14, 2), '\n');
        if (count == 0 || i + 1 == (long)count) break;
        at += 16 + (long)le(rec + 14, 2);
      }
    }
    /* A size of 0 makes every later image this one again. */
    if (size == 0) break;
    base += (long)size;
    if (base > 0x7FFFFFFFL) break;
  }
}

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    if (fd < 0) {
      fprintf(stderr, "info_floor: cannot open %s\n", argv[i]);
      status = 1;
      continue;
    }
    text(argv[i], strlen(argv[i]));
    text("\n", 1);
    listFile(fd);
    if (close(fd) != 0) status = 1;
  }
  flushOut();
  return status || writeFailed;
}
