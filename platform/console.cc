#include "platform/console.h"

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
      dup2(opened, fd);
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
  static const bool utf8 = [] {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  }();
  return utf8;
}

#endif

}  // namespace d88
