/* The least a run of d88fs get could do on a FAT12 disk, in C: read the
 * image whole, take the BPB as it is, find each sector by its ID from its
 * track's start (image 0), walk the root folder and its subfolders, follow
 * each file's chain through the first FAT, and write each file to a
 * temporary file renamed into place under DIR (folders made), with a line
 * each. It checks only that sectors are there. The benchmark compares
 * d88fs get with it, and d88fs ls with d88info.
 *   fs_floor IMAGE DIR */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const unsigned char* img;
static long size;
static unsigned bps, spc, reserved, fats, rootEntries, spf, spt, heads;
static unsigned firstData, maxCluster;
static const unsigned char* fat;

static unsigned long le(const unsigned char* p, int n) {
  unsigned long v = 0;
  while (n-- > 0) v = v << 8 | p[n];
  return v;
}

/* The data of logical sector `lsn`, or NULL. */
static const unsigned char* sector(unsigned lsn) {
  unsigned c = lsn / (spt * heads), h = lsn / spt % heads, r = lsn % spt + 1;
  unsigned t = 2 * c + h, n = 0;
  while ((128u << n) < bps) ++n;
  if (size < 688 || t >= 164) return NULL;
  unsigned long at = le(img + 0x20 + 4 * t, 4);
  if (at == 0 || at > le(img + 0x1C, 4)) return NULL;
  for (unsigned long i = 0; at + 16 <= (unsigned long)size; ++i) {
    const unsigned char* rec = img + at;
    unsigned long count = le(rec + 4, 2);
    if (count == 0) return NULL;
    if (rec[0] == c && rec[1] == h && rec[2] == r && rec[3] == n) {
      return le(rec + 14, 2) >= bps && at + 16 + bps <= (unsigned long)size
                 ? rec + 16
                 : NULL;
    }
    at += 16 + le(rec + 14, 2);
    if (i + 1 == count) return NULL;
  }
  return NULL;
}

static unsigned next(unsigned n) {
  unsigned w = (unsigned)le(fat + n * 3 / 2, 2);
  return (n % 2 ? w >> 4 : w) & 0xFFF;
}

static void folder(const unsigned* lsns, unsigned count, const char* dir,
                   const char* shown);

static void entries(const unsigned char* s, const char* dir, const char* shown,
                    int* ended) {
  for (unsigned e = 0; e < bps / 32 && !*ended; ++e) {
    const unsigned char* d = s + e * 32;
    if (d[0] == 0) {
      *ended = 1;
      return;
    }
    if (d[0] == 0xE5 || (d[11] & 0x0F) == 0x0F || (d[11] & 0x18) == 0x08 ||
        d[0] == '.')
      continue;
    char name[13];
    int k = 0;
    for (int i = 0; i < 8 && d[i] != ' '; ++i) name[k++] = (char)d[i];
    if (d[8] != ' ') {
      name[k++] = '.';
      for (int i = 8; i < 11 && d[i] != ' '; ++i) name[k++] = (char)d[i];
    }
    name[k] = 0;
    char path[4096], line[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    snprintf(line, sizeof line, "%s%s", shown, name);
    unsigned c = (unsigned)le(d + 0x1A, 2);
    if (d[11] & 0x10) {
      printf("making %s\n", line);
      mkdir(path, 0777);
      unsigned lsns[4096], count = 0;
      for (; c >= 2 && c <= maxCluster && count + spc <= 4096; c = next(c)) {
        for (unsigned i = 0; i < spc; ++i)
          lsns[count++] = firstData + (c - 2) * spc + i;
      }
      strcat(line, "/");
      folder(lsns, count, path, line);
      continue;
    }
    printf("writing %s\n", line);
    unsigned long left = le(d + 0x1C, 4);
    char temp[4200];
    snprintf(temp, sizeof temp, "%s.tmp-floor", path);
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) exit(1);
    for (; left > 0 && c >= 2 && c <= maxCluster; c = next(c)) {
      for (unsigned i = 0; i < spc && left > 0; ++i) {
        const unsigned char* data = sector(firstData + (c - 2) * spc + i);
        if (data == NULL) exit(1);
        unsigned long n = left < bps ? left : bps;
        if (write(fd, data, n) != (ssize_t)n) exit(1);
        left -= n;
      }
    }
    if (close(fd) != 0 || rename(temp, path) != 0) exit(1);
  }
}

static void folder(const unsigned* lsns, unsigned count, const char* dir,
                   const char* shown) {
  int ended = 0;
  for (unsigned i = 0; i < count && !ended; ++i) {
    const unsigned char* s = sector(lsns[i]);
    if (s != NULL) entries(s, dir, shown, &ended);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  size = st.st_size;
  unsigned char* bytes = malloc((size_t)size + 1);
  if (bytes == NULL || read(fd, bytes, (size_t)size) != size) return 1;
  close(fd);
  img = bytes;
  bps = 128;
  spt = 1;
  heads = 1;
  /* The boot sector: track 0's first record. */
  const unsigned char* boot = img + le(img + 0x20, 4) + 16;
  bps = (unsigned)le(boot + 0x0B, 2);
  spc = boot[0x0D];
  reserved = (unsigned)le(boot + 0x0E, 2);
  fats = boot[0x10];
  rootEntries = (unsigned)le(boot + 0x11, 2);
  spf = (unsigned)le(boot + 0x16, 2);
  spt = (unsigned)le(boot + 0x18, 2);
  heads = (unsigned)le(boot + 0x1A, 2);
  unsigned total = (unsigned)le(boot + 0x13, 2);
  unsigned rootSectors = (rootEntries * 32 + bps - 1) / bps;
  firstData = reserved + fats * spf + rootSectors;
  maxCluster = (total - firstData) / spc + 1;
  unsigned char* table = malloc((size_t)spf * bps);
  for (unsigned i = 0; i < spf; ++i) {
    const unsigned char* s = sector(reserved + i);
    if (s == NULL) return 1;
    memcpy(table + i * bps, s, bps);
  }
  fat = table;
  unsigned lsns[4096];
  for (unsigned i = 0; i < rootSectors && i < 4096; ++i)
    lsns[i] = reserved + fats * spf + i;
  folder(lsns, rootSectors, argv[2], "");
  return fflush(stdout) == 0 ? 0 : 1;
}
