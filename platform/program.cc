#include "platform/program.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstdio>
#else
#include <unistd.h>
#endif

namespace d88 {

namespace {

void writeError(const char* text) {
#ifdef _WIN32
  std::fputs(text, stderr);
#else
  // Straight to the descriptor: nothing is buffered that an abort would
  // lose, and the run binds no stdio stream for it.
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t wrote = ::write(2, text, left);
    if (wrote <= 0) return;
    text += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
#endif
}

#ifndef _WIN32
// "terminate called", and what the exception in flight says, if there is
// one.
[[maybe_unused]] void writeTerminateMessage() {
  writeError("terminate called");
  if (const std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      writeError(" after an exception: ");
      writeError(e.what());
    } catch (...) {
      writeError(" after an exception");
    }
  }
  writeError("\n");
}
#endif

int runReportingMemory(const char* program,
                       int (*body)(std::span<const char* const>),
                       std::span<const char* const> args) {
  try {
    return body(args);
  } catch (const std::bad_alloc&) {
    writeError(program);
    writeError(": out of memory\n");
    return 1;
  }
}

}  // namespace

#ifdef _WIN32
int runWithArguments(int argc, wchar_t** argv, const char* program,
                     int (*body)(std::span<const char* const>)) {
  std::vector<std::string> utf8;
  for (int i = 0; i < argc; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0,
                                           nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(std::max(length, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), length, nullptr,
                        nullptr);
    arg.pop_back();  // the terminating zero
    utf8.push_back(std::move(arg));
  }
  std::vector<const char*> args;
  for (const std::string& a : utf8) args.push_back(a.c_str());
  return runReportingMemory(program, body, args);
}
#else
int runWithArguments(int argc, char** argv, const char* program,
                     int (*body)(std::span<const char* const>)) {
  return runReportingMemory(
      program, body,
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
#endif

}  // namespace d88

#if defined(__GLIBCXX__) && !defined(_WIN32)
// What an exception that nothing catches, or a noexcept function that
// throws, ends with. The C++ runtime's own handler names the exception's
// type through its demangler, which brings stdio and a dozen C library
// functions into every program, all bound at each start; this one says
// what the exception says and aborts as that one does.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  d88::writeTerminateMessage();
  std::abort();
}
}  // namespace __gnu_cxx
#endif
