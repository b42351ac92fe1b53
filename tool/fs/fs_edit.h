// Changes to the file system of one image of a D88 file, made in memory:
// the program, the page and the module all make them here, so all three
// give the same answers. Nothing here touches a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_writer.h"
#include "tool/status.h"

namespace d88 {

struct FsEdit {
  enum class Action { kPut, kRemove, kMakeFolders };
  Action action = Action::kPut;
  std::vector<fs::NewFile> files;  // kPut
  std::vector<std::string> names;  // kRemove, kMakeFolders
  // The file system the caller says the disk holds ("cpm", ...), for a
  // disk that cannot tell: an empty CP/M directory is all 0xE5, as a blank
  // disk is. Empty: whatever is found. A disk found to hold another is
  // refused.
  std::string kind;
};

// The D88 file with the change made, or why it was refused. Only data
// bytes of the file system's sectors differ from the input: every other
// byte of the file (other images, headers, marks, layout) is the same.
struct FsEditResult {
  Status status;
  std::vector<std::uint8_t> bytes;  // the whole new file, when ok
  // What the new file's image reads as, when ok.
  std::string fileSystemName;
  std::int64_t freeBytes = 0;
  // When refused because `check` finds the disk damaged: its problems.
  std::vector<std::string> problems;
};

// Makes `edit` on image `imageIndex` of the D88 file `file`. Refused
// (nothing made): no such image (kNotFound), no file system d88fs reads
// (kNotADisk), a damaged one (kCorrupt, with `problems`), a name, a size
// or a folder the file system cannot take (kUsage, kTooLarge for a full
// disk or directory, saying how much is needed and free), a system d88fs
// does not write, or an N88-BASIC disk whose cluster order is not
// confirmed (kUnsupported).
FsEditResult editFileSystem(std::span<const std::uint8_t> file,
                            std::int32_t imageIndex, const FsEdit& edit);

// A blank formatted D88 file of file system `kind` on `media` (as
// fs::formatShape takes them), with volume label `label` where the system
// has one. `missing` (on FsFormatResult) says what a disk formatted by the
// system's own software would also hold.
struct FsFormatResult {
  Status status;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> missing;
  // What the blank disk reads as, when ok.
  std::string fileSystemName;
  std::int64_t freeBytes = 0;
};
FsFormatResult formatImage(std::string_view kind, std::string_view media,
                           std::string_view label);

}  // namespace d88
