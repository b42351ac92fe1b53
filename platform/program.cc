#include "platform/program.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#endif

namespace d88 {

namespace {

int runReportingMemory(const char* program,
                       int (*body)(std::span<const char* const>),
                       std::span<const char* const> args) {
  try {
    return body(args);
  } catch (const std::bad_alloc&) {
    std::fputs(program, stderr);
    std::fputs(": out of memory\n", stderr);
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
