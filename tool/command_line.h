// What the programs' command lines share: the exit statuses of d88cut and
// d88put, the reading of options and operands, how the terminal shows
// text, image numbers, and paths as messages show them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/d88_reader.h"
#include "tool/status.h"
#include "tool/terminal.h"

namespace d88 {

// A command line read once through (args[0] is the program): "--" ends the
// options, "-h" and "--help" ask for help, "--version" for the version; an
// argument of two or more characters that starts with '-' is an option,
// offered to the program's own `take`; everything else is an operand.
struct CommandLine {
  std::vector<const char*> operands;  // never null: a null argument is ""
  bool help = false;
  bool version = false;
  // Where the reading stopped, if it did: an option no one knows, or what
  // `take` found wrong with one.
  std::string_view unknownOption;
  std::string problem;
};

// What a program's `take(name, value)` made of option `name`, `value` being
// the argument after it (null at the end): kUsed, kUsedWithValue (the
// value was its argument), kUnknown, or kProblem with `problem` set.
enum class OptionUse { kUsed, kUsedWithValue, kUnknown, kProblem };

template <typename Take>
CommandLine readCommandLine(std::span<const char* const> args, Take take) {
  CommandLine line;
  bool endOfOptions = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const char* arg = args[i] == nullptr ? "" : args[i];
    const std::string_view a = arg;
    if (endOfOptions || a.size() < 2 || a[0] != '-') {
      line.operands.push_back(arg);
    } else if (a == "--") {
      endOfOptions = true;
    } else if (a == "-h" || a == "--help") {
      line.help = true;
    } else if (a == "--version") {
      line.version = true;
    } else {
      const char* value = i + 1 < args.size() ? args[i + 1] : nullptr;
      switch (take(a, value, line.problem)) {
        case OptionUse::kUsed:
          break;
        case OptionUse::kUsedWithValue:
          ++i;
          break;
        case OptionUse::kUnknown:
          line.unknownOption = a;
          return line;
        case OptionUse::kProblem:
          return line;
      }
    }
  }
  return line;
}

// The image number `text` spells: one or two decimal digits naming an
// image below kMaxImages; nullopt for anything else.
std::optional<std::int32_t> imageNumber(std::string_view text);

// `path` as messages show it (control characters escaped). Whether the
// terminal takes UTF-8 is asked only for a path that has bytes outside
// ASCII (asking costs the locale's start-up).
std::string shownPath(std::string_view path, const Console& console);

// The extension of the last name in `path`, lower-cased ASCII, without its
// dot: "ips" for "dir/FIX.IPS"; empty when the name has none.
std::string lowerExtension(std::string_view path);

// "-" where a program reads a file names its standard input, as for cmp,
// diff and patch; a file of that name is "./-".
inline bool isStandardInput(std::string_view path) { return path == "-"; }

// An input's path as messages show it: "standard input" for "-", else as
// shownPath shows it.
std::string shownInput(std::string_view path, const Console& console);

// Opens the input `path` into `reader`: the file, or the standard input
// for "-" (read in place when it is a file, copied when it is a pipe).
ReadResult<bool> openInput(D88Reader& reader, const char* path);

}  // namespace d88
