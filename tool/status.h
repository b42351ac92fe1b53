// What a run or an operation ended with: the exit statuses of the programs,
// and the kinds of failure every caller (a program, the page, the module)
// tells apart by code rather than by the words of the message.
#pragma once

#include <string>

namespace d88 {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

enum class StatusCode {
  kOk,
  kUsage,        // a wrong command line or argument
  kNotFound,     // no such file, image or sector
  kNotADisk,     // a file that is no disk image of the kind asked for
  kCorrupt,      // a disk or patch whose bytes cannot be what they claim
  kIo,           // the system failed a read or a write
  kTooLarge,     // more than the operation holds
  kUnsupported,  // sound, but beyond what this version reads or writes
};

// A code and the message a person reads (without a program's name); for
// kIo, the system's words for the failure and the file it met (as the
// messages name it).
struct Status {
  StatusCode code = StatusCode::kOk;
  std::string message;
  std::string reason;
  std::string file;
  bool ok() const { return code == StatusCode::kOk; }
};

}  // namespace d88
