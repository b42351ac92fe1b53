// Changes to a disk's own file system: files put (added or replaced),
// removed, folders made, and blank formatted disks. The writers change
// sectors only by overwriting their data in place, so a disk keeps every
// record, ID, mark and size it had.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_system.h"
#include "fs/sector_device.h"

namespace d88::fs {

// A disk whose sectors can be overwritten in place.
class WritableSectorDevice : public SectorDevice {
 public:
  // Replaces the data of the first record of track index `track` whose ID
  // is `key` with `bytes`, which must be exactly as long as that record's
  // data. False, and nothing changed, when there is no such record or the
  // lengths differ.
  virtual bool write(std::int32_t track, const SectorKey& key,
                     std::span<const std::uint8_t> bytes) = 0;
};

// A host file's modification time, for the systems that record one.
struct FileTime {
  std::int32_t year = 1980;  // 1980 ... 2107 where FAT12 records it
  std::int32_t month = 1;
  std::int32_t day = 1;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
};

// A file to be put onto a disk.
struct NewFile {
  // The name as `ls` shows it ("GAME.BAS"); on FAT12 "DIR/NAME.EXT" puts it
  // into a folder that exists.
  std::string name;
  std::vector<std::uint8_t> bytes;
  // The system's attribute words, comma separated ("binary", "read-only",
  // ...); empty: those the system's own software would give the name.
  std::string attributes;
  // The host file's time, where the system records one.
  std::optional<FileTime> modified;
};

// What a change came to. When `ok` is false, `reason` says in plain words
// why it cannot be made (the rule a name breaks, how much is needed and
// how much is free, a full directory, ...) and the device is unchanged:
// a writer checks everything before its first write.
struct WriteOutcome {
  bool ok = false;
  std::string reason;
};

// Each takes the file system as the matching reader read it from `device`
// (a caller refuses to write one in which `check` finds problems), and
// dispatches on its kind.
//
// put: each file is added, or replaces the file of that name whatever its
// new size; files are put in the order given.
WriteOutcome putFiles(WritableSectorDevice& device,
                      const FileSystem& fileSystem,
                      std::span<const NewFile> files);
// rm: the files of these names (as `ls` shows them) are deleted.
WriteOutcome removeFiles(WritableSectorDevice& device,
                         const FileSystem& fileSystem,
                         std::span<const std::string> names);
// mkdir: empty folders of these names ("DIR", "DIR/SUB"); FAT12 only.
WriteOutcome makeFolders(WritableSectorDevice& device,
                         const FileSystem& fileSystem,
                         std::span<const std::string> names);

// The tracks of a blank disk of a medium: every track index 0 ...
// 2 x cylinders - 1 present, R 1 ... `sectors` of size code `sizeCode`
// in that order, double density, their data all `fill`.
struct DiskShape {
  std::uint8_t media = 0x00;  // the D88 header's media byte
  std::int32_t cylinders = 40;
  std::int32_t sectors = 16;
  std::int32_t sizeCode = 1;
  std::uint8_t fill = 0xE5;
};

// A formatted blank disk of file system `kind` ("fat12", "n88", "hu",
// "cpm") on `media` ("2d", "2dd", "2hd", "2hc", "1.44m"): the shape its
// tracks take, or nullopt with `reason` for a pair the system does not
// have.
std::optional<DiskShape> formatShape(std::string_view kind,
                                     std::string_view media,
                                     std::string& reason);
// Writes the empty file system onto a blank disk of formatShape(kind,
// media): system area, empty directory and FAT, the volume label `label`
// where the system has one (empty: none). `missing` receives, in plain
// words, what a disk formatted by the system's own software would also
// hold and this one does not (boot code, ...).
WriteOutcome formatFileSystem(WritableSectorDevice& device,
                              std::string_view kind, std::string_view media,
                              std::string_view label,
                              std::vector<std::string>& missing);

// The writers of each system, as the functions above call them.
WriteOutcome putFat12(WritableSectorDevice&, const FileSystem&,
                      std::span<const NewFile>);
WriteOutcome removeFat12(WritableSectorDevice&, const FileSystem&,
                         std::span<const std::string>);
WriteOutcome makeFat12Folders(WritableSectorDevice&, const FileSystem&,
                              std::span<const std::string>);
std::optional<DiskShape> fat12Shape(std::string_view media,
                                    std::string& reason);
WriteOutcome formatFat12(WritableSectorDevice&, std::string_view media,
                         std::string_view label,
                         std::vector<std::string>& missing);

WriteOutcome putN88(WritableSectorDevice&, const FileSystem&,
                    std::span<const NewFile>);
WriteOutcome removeN88(WritableSectorDevice&, const FileSystem&,
                       std::span<const std::string>);
std::optional<DiskShape> n88Shape(std::string_view media, std::string& reason);
WriteOutcome formatN88(WritableSectorDevice&, std::string_view media,
                       std::string_view label,
                       std::vector<std::string>& missing);

WriteOutcome putHu(WritableSectorDevice&, const FileSystem&,
                   std::span<const NewFile>);
WriteOutcome removeHu(WritableSectorDevice&, const FileSystem&,
                      std::span<const std::string>);
std::optional<DiskShape> huShape(std::string_view media, std::string& reason);
WriteOutcome formatHu(WritableSectorDevice&, std::string_view media,
                      std::string_view label,
                      std::vector<std::string>& missing);

WriteOutcome putCpm(WritableSectorDevice&, const FileSystem&,
                    std::span<const NewFile>);
WriteOutcome removeCpm(WritableSectorDevice&, const FileSystem&,
                       std::span<const std::string>);
std::optional<DiskShape> cpmShape(std::string_view media, std::string& reason);
WriteOutcome formatCpm(WritableSectorDevice&, std::string_view media,
                       std::string_view label,
                       std::vector<std::string>& missing);

}  // namespace d88::fs
