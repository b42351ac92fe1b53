// Cutting one region of the selected image into one file.
#pragma once

#include "image/d88_reader.h"
#include "platform/output.h"
#include "tool/cut_plan.h"
#include "tool/region_read.h"

namespace d88 {

enum class CutOutcome {
  kWritten,        // the whole region was read and written
  kPartial,        // written at full length, but the region ended early
  kNotFound,       // the first sector could not be read; nothing touched
  kReadError,      // reading met a read error; nothing touched or printed,
                   // the reason is the reader's readError()
  kInvalidRegion,  // skip + length does not fit the buffer; nothing touched
  kWriteFailed,    // read, but the file could not be written; an existing
                   // file of that name was left as it was
};

// Reads `target`'s region from the reader's selected image and writes its
// `length` bytes after `skip` to the file `target.name`, replacing any file
// of that name, but never the image file being read. A region that ends
// early is still written at full length, with zeros where the disk gave
// nothing, and a warning on `err`; so is a region that read sectors the
// disk recorded with an error or a deleted mark. Prints "cutting ... NAME" on
// `out` before the file is written and reports a failed write on `err`. Nothing
// is printed or touched for a region whose first sector cannot be read or whose
// read met a read error.
CutOutcome cutFile(D88Reader& reader, const CutTarget& target, Output& out,
                   Output& err);

}  // namespace d88
