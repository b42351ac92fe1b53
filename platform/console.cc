#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#else
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#endif

namespace d88 {

#ifdef _WIN32

namespace {

bool isConsole(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

void prepareStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool standardErrorTakesUtf8() { return isConsole(STD_ERROR_HANDLE); }

void failWritesToClosedPipes() {}

bool terminalIsUtf8() { return true; }

#else

void prepareStandardStreams() {
  // A closed standard stream would be taken by the next file opened, and
  // text meant for the console would land in it. Open it on /dev/null in a
  // direction that fails every write, so a closed standard output is still
  // reported as one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened =
        fd == 0 ? open("/dev/null", O_WRONLY) : open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      // (The numbers below `fd` are open by now, so the system gave `fd`
      // itself; should it not have, the lowest free number from `fd` on is
      // `fd`, free as it is.)
      const int moved = fcntl(opened, F_DUPFD, fd);
      if (moved >= 0 && moved != fd) close(moved);
      close(opened);
    }
  }
}

void failWritesToClosedPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

bool standardErrorTakesUtf8() { return isatty(2) == 1 && terminalIsUtf8(); }

bool terminalIsUtf8() {
  // Asked once a run. Two threads that ask first both find the same answer,
  // so a plain flag will do, and the run needs no once-only machinery.
  static std::atomic<int> known{0};  // 0 not yet asked, 1 no, 2 yes
  int answer = known.load(std::memory_order_relaxed);
  if (answer == 0) {
    const char* codeset = std::setlocale(LC_CTYPE, "") != nullptr
                              ? nl_langinfo(CODESET)
                              : nullptr;
    answer = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0 ? 2 : 1;
    known.store(answer, std::memory_order_relaxed);
  }
  return answer == 2;
}

#endif

}  // namespace d88
