/* The least a run of d88fs get could do, in C: read the image whole, find
 * each sector by its ID from its track's start (image 0), tell the file
 * system by the few bytes that tell it on these disks, and write each file
 * to a temporary file renamed into place under DIR, with a line each.
 * FAT12: take the BPB as it is, walk the root folder and its subfolders
 * (folders made), follow each file's chain through the first FAT.
 * N88-BASIC 2D (its FAT marks clusters 74 and 75 as the system's): the
 * directory on cylinder 18 head 1, each file's whole sectors by the first
 * FAT copy. Hu-BASIC 2D otherwise: the boot program from record 1, the
 * directory in records 16-31, each file's bytes by the FAT in record 14.
 * Names are taken as ASCII; it checks only that sectors are there. The
 * benchmark compares d88fs get with it, and d88fs ls with d88info.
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

/* The data of the sector C H R N of track index t (at least `bytes` of
 * it), or NULL. */
static const unsigned char* find(unsigned t, unsigned c, unsigned h, unsigned r,
                                 unsigned n, unsigned bytes) {
  if (size < 688 || t >= 164) return NULL;
  unsigned long at = le(img + 0x20 + 4 * t, 4);
  if (at == 0 || at > le(img + 0x1C, 4)) return NULL;
  for (unsigned long i = 0; at + 16 <= (unsigned long)size; ++i) {
    const unsigned char* rec = img + at;
    unsigned long count = le(rec + 4, 2);
    if (count == 0) return NULL;
    if (rec[0] == c && rec[1] == h && rec[2] == r && rec[3] == n) {
      return le(rec + 14, 2) >= bytes && at + 16 + bytes <= (unsigned long)size
                 ? rec + 16
                 : NULL;
    }
    at += 16 + le(rec + 14, 2);
    if (i + 1 == count) return NULL;
  }
  return NULL;
}

/* The data of logical sector `lsn` of the FAT12 disk, or NULL. */
static const unsigned char* sector(unsigned lsn) {
  unsigned c = lsn / (spt * heads), h = lsn / spt % heads, r = lsn % spt + 1;
  unsigned n = 0;
  while ((128u << n) < bps) ++n;
  return find(2 * c + h, c, h, r, n, bps);
}

/* Record k of a 2D disk of 16 sectors of 256 bytes a track side. */
static const unsigned char* record(unsigned k) {
  unsigned t = k / 16;
  return find(t, t / 2, t % 2, k % 16 + 1, 1, 256);
}

/* `name` (width bytes, space padded), a dot and `ext` (3), joined. */
static void joinName(char* out, const unsigned char* name, int width,
                     const unsigned char* ext) {
  int k = 0, end = width;
  while (end > 0 && name[end - 1] == ' ') --end;
  for (int i = 0; i < end; ++i) out[k++] = (char)name[i];
  end = 3;
  while (end > 0 && ext[end - 1] == ' ') --end;
  if (end > 0) out[k++] = '.';
  for (int i = 0; i < end; ++i) out[k++] = (char)ext[i];
  out[k] = 0;
}

static int openTemp(const char* dir, const char* name, char* path, char* temp) {
  snprintf(path, 4096, "%s/%s", dir, name);
  snprintf(temp, 4200, "%s.tmp-floor", path);
  printf("writing %s\n", name);
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) exit(1);
  return fd;
}

/* A file's bytes are gathered and written in pieces of up to 64 KiB. */
static unsigned char pending[65536];
static unsigned long pendingBytes;

static void flush(int fd) {
  if (pendingBytes > 0 &&
      write(fd, pending, pendingBytes) != (ssize_t)pendingBytes)
    exit(1);
  pendingBytes = 0;
}

static void closeTemp(int fd, const char* path, const char* temp) {
  flush(fd);
  if (close(fd) != 0 || rename(temp, path) != 0) exit(1);
}

static void put(int fd, const unsigned char* data, unsigned long n) {
  if (data == NULL) exit(1);
  if (pendingBytes + n > sizeof pending) flush(fd);
  memcpy(pending + pendingBytes, data, n);
  pendingBytes += n;
}

/* N88-BASIC 2D: cluster c is track index c / 2, sectors 1-8 or 9-16. */
static void n88(const char* dir) {
  const unsigned char* table = find(37, 18, 1, 14, 1, 256);
  if (table == NULL) exit(1);
  for (unsigned s = 1; s <= 12; ++s) {
    const unsigned char* d = find(37, 18, 1, s, 1, 256);
    if (d == NULL) exit(1);
    for (unsigned e = 0; e < 16; ++e, d += 16) {
      if (d[0] == 0xFF || d[0] == 0x00) continue;
      char name[16], path[4096], temp[4200];
      joinName(name, d, 6, d + 6);
      int fd = openTemp(dir, name, path, temp);
      unsigned c = d[10];
      for (unsigned steps = 0; c < 160 && steps < 160; ++steps) {
        unsigned v = table[c], used = v >= 0xC1 && v <= 0xC8 ? v - 0xC0 : 8;
        for (unsigned i = 0; i < used; ++i)
          put(fd, find(c / 2, c / 4, c / 2 % 2, c % 2 * 8 + 1 + i, 1, 256),
              256);
        if (v >= 0xA0) break;
        c = v;
      }
      closeTemp(fd, path, temp);
    }
  }
}

/* Hu-BASIC 2D: cluster c is track index c, records 16c to 16c + 15. */
static void hu(const char* dir) {
  const unsigned char* table = record(14);
  const unsigned char* boot = record(0);
  if (table == NULL || boot == NULL) exit(1);
  char name[24], path[4096], temp[4200];
  if (boot[0] == 0x01 && memcmp(boot + 0x0E, "Sys", 3) == 0) {
    joinName(name, boot + 1, 13, boot + 0x0E);
    int fd = openTemp(dir, name, path, temp);
    unsigned long left = le(boot + 0x12, 2);
    for (unsigned k = boot[0x1E]; left > 0; ++k) {
      unsigned long n = left < 256 ? left : 256;
      put(fd, record(k), n);
      left -= n;
    }
    closeTemp(fd, path, temp);
  }
  for (unsigned s = 16; s < 32; ++s) {
    const unsigned char* d = record(s);
    if (d == NULL) exit(1);
    for (unsigned e = 0; e < 8; ++e, d += 32) {
      if (d[0] == 0xFF) return;
      if (d[0] == 0x00) continue;
      joinName(name, d + 1, 13, d + 0x0E);
      int fd = openTemp(dir, name, path, temp);
      unsigned long left = le(d + 0x12, 2);
      unsigned c = d[0x1E];
      for (unsigned steps = 0; left > 0 && c < 80 && steps < 80; ++steps) {
        unsigned v = table[c], used = v >= 0x80 ? v - 0x7F : 16;
        for (unsigned i = 0; i < used && left > 0; ++i) {
          unsigned long n = left < 256 ? left : 256;
          put(fd, record(c * 16 + i), n);
          left -= n;
        }
        if (v >= 0x80) break;
        c = v;
      }
      closeTemp(fd, path, temp);
    }
  }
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
        unsigned long n = left < bps ? left : bps;
        put(fd, data, n);
        left -= n;
      }
    }
    closeTemp(fd, path, temp);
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
  const unsigned char* systemFat = find(37, 18, 1, 14, 1, 256);
  if (systemFat != NULL && systemFat[74] == 0xFE && systemFat[75] == 0xFE) {
    n88(argv[2]);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  const unsigned char* first = find(0, 0, 0, 1, 1, 256);
  if (first != NULL && first[0] == 0x01 &&
      memcmp(first + 0x0E, "Sys", 3) == 0) {
    hu(argv[2]);
    return fflush(stdout) == 0 ? 0 : 1;
  }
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
