// A file open in a reader, read whole into memory: for the jobs that need
// all of it at once (a patch's text, IPS and BPS, copies made in memory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/d88_reader.h"

namespace d88 {

struct WholeFile {
  std::vector<std::uint8_t> bytes;
  // More than the limit, or a size the system does not tell: nothing read.
  bool tooLarge = false;
  // A read error, or "it ends early" for a file shorter than its size;
  // empty when it was read whole.
  std::string failure;
  bool ok() const { return !tooLarge && failure.empty(); }
};

// The file open in `reader`, at most `limit` bytes of it.
WholeFile readWholeFile(D88Reader& reader, std::uint64_t limit);

}  // namespace d88
