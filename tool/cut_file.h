// Cutting one region of the selected image into one file.
#pragma once

#include <cstdint>
#include <ostream>

#include "image/d88_reader.h"
#include "tool/cut_plan.h"

namespace d88 {

enum class CutOutcome {
  kWritten,        // the whole region was read and written
  kPartial,        // written at full length, but the region ended early
  kNotFound,       // the first sector could not be read; nothing touched
  kInvalidRegion,  // skip + length does not fit the buffer; nothing touched
  kWriteFailed,    // read, but the file could not be written; an existing
                   // file of that name was left as it was
};

// Zeroes the first skip + length bytes of `buffer`, which must hold that
// many, and reads the region into them. Returns the bytes counted as read
// (whole sectors only): skip + length when the region is complete, less when
// it ends early, 0 when its first sector cannot be read.
std::int32_t readRegion(D88Reader& reader, const Region& region,
                        std::uint8_t* buffer);

// Reads `target`'s region from the reader's selected image and writes its
// `length` bytes after `skip` to the file `target.name`, replacing any file
// of that name. A region that ends early is still written at full length,
// with zeros where the disk gave nothing, and a warning on `err`. Prints
// "cutting ... NAME" on `out` before the file is written and reports a
// failed write on `err`. Nothing is printed or touched for a region whose
// first sector cannot be read.
CutOutcome cutFile(D88Reader& reader, const CutTarget& target,
                   std::ostream& out, std::ostream& err);

}  // namespace d88
