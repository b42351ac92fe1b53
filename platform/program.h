// The start of a program: its arguments, and what ends it early.
#pragma once

#include <span>

namespace d88 {

// Calls `body` with the argument vector of main (on Windows: of wmain, in
// UTF-16, turned into UTF-8) and returns what it returns. Memory that
// cannot be had ends the run with "PROGRAM: out of memory" and status 1,
// not with std::terminate (temporary files go as the stack unwinds).
#ifdef _WIN32
int runWithArguments(int argc, wchar_t** argv, const char* program,
                     int (*body)(std::span<const char* const>));
#else
int runWithArguments(int argc, char** argv, const char* program,
                     int (*body)(std::span<const char* const>));
#endif

}  // namespace d88

// Defines the program's entry point, main (wmain on Windows), as
// runWithArguments(argc, argv, PROGRAM, BODY).
#ifdef _WIN32
#define D88_PROGRAM_ENTRY(PROGRAM, BODY)                     \
  int wmain(int argc, wchar_t** argv) {                      \
    return d88::runWithArguments(argc, argv, PROGRAM, BODY); \
  }
#else
#define D88_PROGRAM_ENTRY(PROGRAM, BODY)                     \
  int main(int argc, char** argv) {                          \
    return d88::runWithArguments(argc, argv, PROGRAM, BODY); \
  }
#endif
