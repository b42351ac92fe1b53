// The standard streams and the terminal behind them.
#pragma once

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

// True if text written to standard output is shown as UTF-8: on POSIX
// systems the locale's character set; on Windows always (the programs'
// arguments and messages are UTF-8, and a console is written UTF-16).
bool terminalIsUtf8();

// True if standard error is a terminal that shows UTF-8: on POSIX systems
// a terminal under a UTF-8 locale; on Windows a console, to which standard
// error's text goes as UTF-16 (platform/standard_output sees to it).
bool standardErrorTakesUtf8();

}  // namespace d88
