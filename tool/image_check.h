// Telling a file that holds a D88 disk image from one that does not (a
// text, random bytes, a patch of another format), before it is compared or
// patched as a disk.
#pragma once

#include <cstdint>
#include <string>

#include "image/d88_reader.h"

namespace d88 {

// Why the file open in `reader` is no D88 disk image, or empty when it
// reads as one: shorter than the header a D88 image starts with, or a first
// image whose header gives it a size the file cannot have (more than the
// file, less than the header) while no track of it holds a sector record.
// An image whose tracks hold records is a disk whatever its header says.
// Selects image 0. A read error while looking counts as a disk: the read
// that follows reports it.
std::string notADiskImage(D88Reader& reader);

// `n` as "1 byte" or "12,345 bytes".
std::string byteCount(std::int64_t n);

}  // namespace d88
