// The standard streams and the terminal behind them.
#pragma once

#include <cstdio>
#include <string_view>

namespace d88 {

// Makes the standard streams safe to use: on Windows, standard output and
// standard error pass bytes through unchanged (no "\n" to "\r\n"); on
// POSIX systems a standard stream that was closed is opened on /dev/null in
// a direction that fails every write, so that no file the program opens
// takes its place. Call first thing in main.
void prepareStandardStreams();

// A reader of the standard output that goes away (`| head`) then fails the
// writes to it (EPIPE), which the program reports, instead of killing it
// with SIGPIPE before it can say so. Nothing to do on Windows.
void failWritesToClosedPipes();

#ifdef _WIN32
// Writes `utf8` to `stream` (stdout or stderr): as UTF-16 to a console,
// whatever its code page; as the UTF-8 bytes to a file or a pipe.
void writeText(std::FILE* stream, std::string_view utf8);
#else
// True if text written to standard output is shown as UTF-8: the locale's
// character set.
bool terminalIsUtf8();
#endif

// True if standard error is a terminal that shows UTF-8: on POSIX systems
// a terminal under a UTF-8 locale; on Windows a console, to which std::cerr
// then writes its UTF-8 text as UTF-16 (prepareStandardStreams sees to it).
bool standardErrorTakesUtf8();

}  // namespace d88
