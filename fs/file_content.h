// What `get` does with a file's bytes beyond reading them: the end mark
// --trim cuts at, and the one file system a disk is read with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_system.h"

namespace d88::fs {

// Cuts `bytes`, the whole sectors of `file`, at the end mark the file's
// kind defines: the first 0x1A of a "text" file, the zero link that ends
// the chain of lines of a "basic" (tokenised) program. A file whose length
// the disk records exactly, or of another kind, is left whole. Returns what
// was done, naming the rule ("cut at the first 0x1A, the end mark of a
// text file"), or empty when no rule applies.
std::string trimAtEndMark(const FileEntry& file,
                          std::vector<std::uint8_t>& bytes);

// The file system d88fs reads `device` with: the first of FAT12, N88-BASIC,
// Hu-BASIC and CP/M that recognises it. Where none does, `recognised` is
// false and `reason` the plain words for it ("the disk boots its own
// format", "its first sector is blank", ...).
ReadAttempt findFileSystem(SectorDevice& device);

}  // namespace d88::fs
