// The file a program writes as its OUTPUT: never the image it reads, and
// written whole or not at all, read back before it takes the name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace d88 {

// Why an OUTPUT that is the image being read is not written.
inline constexpr std::string_view kInputImageWords =
    "it is the input image (write to another file, then move it over the "
    "image if that is what you want)";

// The words for an OUTPUT that is the image being read.
inline std::string inputImageRefusal(std::string_view shownOutput) {
  return "cannot write " + std::string(shownOutput) + ": " +
         std::string(kInputImageWords);
}

// Whether the file at `path` holds exactly `bytes` and nothing after
// them, read back a piece at a time; false when it cannot be read.
bool readsBackAs(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes `bytes` to `path` through a ReplacementFile (platform/
// replace_file.h): a temporary file beside it, read back as `bytes`, then
// renamed over it; a signal in between removes the temporary file. False,
// with the system's words (or that it did not read back), and `path` as it
// was, on any failure.
Result<bool> writeVerifiedFile(const std::string& path,
                               std::span<const std::uint8_t> bytes);

}  // namespace d88
