// What the BASIC file systems' writers share: the sectors a change touches,
// read once and written back whole only once every check has passed; names
// turned into the disk's bytes under a system's rules; attribute words; and
// byte counts as messages give them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fs/file_writer.h"
#include "fs/sector_device.h"

namespace d88::fs {

// The sectors one change reads and rewrites. Nothing reaches the device
// before commit().
class SectorEdits {
 public:
  explicit SectorEdits(WritableSectorDevice& device) : device_(device) {}
  SectorEdits(const SectorEdits&) = delete;
  SectorEdits& operator=(const SectorEdits&) = delete;

  // The whole data of the first record of `track` with ID `key`, to be
  // changed in place (its first `bytes` at least). nullptr, with `problem`
  // in plain words, when the sector is missing, holds fewer than `bytes`,
  // or read with a failure, an error status or a deleted-data mark: a
  // sector that a write could not leave clean. The pointer stays valid for
  // the life of this object.
  std::vector<std::uint8_t>* edit(std::int32_t track, const SectorKey& key,
                                  std::size_t bytes, std::string& problem);

  // Writes every sector whose data now differs from what was read, in the
  // order they were first edited. False, with `problem`, when the device
  // refuses one (those before it are written).
  bool commit(std::string& problem);

 private:
  struct Edited {
    std::int32_t track = 0;
    SectorKey key;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> now;
    std::string problem;  // empty: usable
  };
  using Place = std::tuple<std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int32_t>;

  WritableSectorDevice& device_;
  std::deque<Edited> edited_;  // a deque keeps the data where it is
  std::map<Place, std::size_t> index_;
};

// How a system's names are made of a name and an extension.
struct NameRules {
  const char* system;  // "N88-BASIC", in messages
  std::size_t nameBytes;
  std::size_t extensionBytes;
  bool upperCaseOnly;
};

// A name as the disk stores it: each part padded with spaces to its width.
struct DiskName {
  std::vector<std::uint8_t> name;
  std::vector<std::uint8_t> extension;
};

// `shown` ("GAME.BAS", as `ls` shows names) as the disk's bytes, or nullopt
// with `problem` naming the rule it breaks: at most one dot, between a
// name of 1 ... nameBytes characters and an extension of at most
// extensionBytes; printable ASCII or half-width katakana only; no space at
// either end of a part; no lower case where the system has none. The bytes
// shown back are always exactly `shown`.
std::optional<DiskName> diskName(std::string_view shown, const NameRules& rules,
                                 std::string& problem);

// The comma-separated words of an attribute list, trimmed of spaces, the
// empty ones dropped.
std::vector<std::string> attributeList(std::string_view attributes);

// 40960 as "40,960".
std::string withCommas(std::int64_t value);

}  // namespace d88::fs
