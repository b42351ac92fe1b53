// A library for LD_PRELOAD that makes the system fail in the ways a test
// asks for, so that the real programs can be run into read errors and
// signals without special hardware:
//
//   D88CUT_FAIL_READS=FROM-TO   pread on a regular file fails with EIO when
//                               it asks for any byte in [FROM, TO)
//   D88CUT_SIGNAL_ON_WRITE=SIG  the first write to a temporary output file
//                               (a name holding ".tmp-") writes half of its
//                               bytes, then raises signal SIG
//   D88CUT_SIGNAL_AT_FILE=N     with the above: not the first temporary
//                               file's first write, but the Nth's (from 1)
//   D88CUT_CORRUPT_WRITE_AT=N   a write to a temporary output file that
//                               covers its byte N writes that byte with its
//                               bits inverted, once
//
// Only calls that the programs make themselves go through here; the C
// library's own internal calls do not.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool failingRange(std::int64_t& from, std::int64_t& to) {
  const char* setting = std::getenv("D88CUT_FAIL_READS");
  long long a = 0, b = 0;
  if (setting == nullptr || std::sscanf(setting, "%lld-%lld", &a, &b) != 2) {
    return false;
  }
  from = a;
  to = b;
  return true;
}

bool readShouldFail(int fd, size_t count, off_t offset) {
  std::int64_t from = 0, to = 0;
  struct stat st;
  if (!failingRange(from, to) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  const std::int64_t end =
      static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(count);
  return count > 0 && offset < to && end > from;
}

ssize_t failingPread(const char* name, int fd, void* buf, size_t count,
                     off_t offset) {
  if (readShouldFail(fd, count, offset)) {
    errno = EIO;
    return -1;
  }
  static const PreadFunction real = next<PreadFunction>(name);
  return real(fd, buf, count, offset);
}

// The temporary files written so far, counted by name as they change.
int gTemporaryFiles = 0;
char gLastTemporary[4096];

bool isTemporaryOutput(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  if (std::strstr(target, ".tmp-") == nullptr) return false;
  if (std::strcmp(target, gLastTemporary) != 0) {
    ++gTemporaryFiles;
    std::memcpy(gLastTemporary, target, static_cast<std::size_t>(n) + 1);
  }
  return true;
}

// True when this write is the one the settings ask a signal for.
bool signalNow() {
  const char* at = std::getenv("D88CUT_SIGNAL_AT_FILE");
  return gTemporaryFiles == (at != nullptr ? std::atoi(at) : 1);
}

bool gSignalled = false;
bool gCorrupted = false;

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  return failingPread("pread", fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return failingPread("pread64", fd, buf, count, offset);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static const WriteFunction real = next<WriteFunction>("write");
  const char* setting = std::getenv("D88CUT_SIGNAL_ON_WRITE");
  if (setting != nullptr && !gSignalled && count > 1 && isTemporaryOutput(fd) &&
      signalNow()) {
    gSignalled = true;
    const ssize_t half = real(fd, buf, count / 2);
    std::raise(std::atoi(setting));
    return half;
  }
  const char* corrupt = std::getenv("D88CUT_CORRUPT_WRITE_AT");
  if (corrupt != nullptr && !gCorrupted && count > 0 && isTemporaryOutput(fd)) {
    const long long at = std::atoll(corrupt);
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here >= 0 && at >= here &&
        at < static_cast<long long>(here) + static_cast<long long>(count)) {
      gCorrupted = true;
      std::vector<unsigned char> bytes(
          static_cast<const unsigned char*>(buf),
          static_cast<const unsigned char*>(buf) + count);
      bytes[static_cast<std::size_t>(at - here)] ^= 0xFF;
      return real(fd, bytes.data(), count);
    }
  }
  return real(fd, buf, count);
}

}  // extern "C"
