// The files a disk's own file system holds, as every reader of one lists
// them: names, sizes, the sectors each file uses, and what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/sector_device.h"

namespace d88::fs {

// One sector a file uses, in the file's order.
struct FileSector {
  std::int32_t track = 0;
  SectorKey key;
};

struct FileEntry {
  // As shown: the disk's name and extension joined by a dot, trailing
  // spaces dropped, Shift-JIS as UTF-8, subfolders joined with '/'.
  std::string name;
  // The disk's own name bytes (name and extension as stored).
  std::vector<std::uint8_t> rawName;
  std::int64_t size = 0;
  // True where the file system records a byte length; false where it
  // records whole sectors (the size is then that many sectors' bytes).
  bool sizeExact = false;
  // "text", "basic", "binary", "directory", "system", ...
  std::string kind;
  // Attribute words ("read-only", "hidden", ...), in the disk's order.
  std::vector<std::string> attributes;
  bool deleted = false;
  bool directory = false;
  std::vector<FileSector> sectors;
  // What is wrong with this file, in plain words.
  std::vector<std::string> problems;
  // Where the file system has folders: the entry's own name as shown
  // (without its folders) and the index in FileSystem::files of the folder
  // that holds it, -1 for the root. Empty and -1 where it has none: `name`
  // is then the whole of it.
  std::string leafName;
  std::int32_t parent = -1;
  // What the reader decided about this file that is no fault (a writer's
  // known habit accepted, what is left of a deleted file), in plain words.
  std::vector<std::string> notes;
};

struct Geometry {
  std::int32_t cylinders = 0;
  std::int32_t heads = 0;
  std::int32_t sectorsPerTrack = 0;
  std::int32_t sectorBytes = 0;
  std::int32_t clusterSectors = 0;
};

struct FileSystem {
  std::string kind;          // "fat12", "n88", "hu", "cpm"
  std::string name;          // "Hu-BASIC 2D", "MS-DOS FAT12 2HD", ...
  std::string recognisedBy;  // how it was told: "BPB", "FAT[0] media byte"...
  Geometry geometry;
  std::vector<FileEntry> files;  // deleted ones too, marked
  std::int64_t freeBytes = 0;
  // What is wrong with the file system as a whole (FAT copies that
  // differ, clusters marked used that no file holds, ...).
  std::vector<std::string> problems;
  // What the reader decided from the disk that is no fault (which of two
  // layouts the disk shows), in plain words.
  std::vector<std::string> notes;
};

// What one reader made of a disk. `recognised` false: not this file system
// (`reason` says why, for the line that says none was found).
struct ReadAttempt {
  bool recognised = false;
  FileSystem fileSystem;
  std::string reason;
};

ReadAttempt readFat12(SectorDevice& device);
ReadAttempt readN88(SectorDevice& device);
ReadAttempt readHu(SectorDevice& device);
ReadAttempt readCpm(SectorDevice& device);
// As readCpm, for a disk known to hold CP/M (one d88fs formatted, or whose
// last file was removed): an empty directory, all 0xE5 as a blank disk is,
// reads as a CP/M file system with no files.
ReadAttempt readKnownCpm(SectorDevice& device);

// A file's bytes as `get` writes them: `bytes` as far as its sectors read,
// and what was done (`notes`: a chain broken, a size not trusted, ...).
struct FileContent {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> notes;
};
FileContent readFileContent(SectorDevice& device, const FileSystem& fileSystem,
                            const FileEntry& file);

}  // namespace d88::fs
