// What d88info finds in a D88 file, gathered once and then printed as text
// (info_text.h) or JSON (info_json.h), so that the two always say the
// same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/d88_format.h"
#include "image/d88_reader.h"
#include "tool/cut_plan.h"
#include "tool/hex_text.h"
#include "tool/info/track_summary.h"
#include "tool/region_read.h"

namespace d88::info {

// What the command line asks for.
struct Options {
  bool allTracks = false;
  bool json = false;
  bool svg = false;
  bool digest = false;                // --digest
  std::optional<std::int32_t> image;  // --image N
  std::vector<const char*> paths;
};

struct TrackFacts {
  enum class State {
    kListed,     // records read; summary (and records, for JSON) filled in
    kSame,       // starts where an earlier track of the image does
    kIgnored,    // the entry is past the image size: d88cut ignores it
    kPastEnd,    // the entry is within the image, its records past the file
    kReadError,  // the system reported a read error
    kNotListed,  // the report's size limit was reached
    kInRecord,   // entries 160-163 of a 160-entry table: record bytes
  };
  std::int32_t track = 0;
  std::uint32_t tableOffset = 0;
  State state = State::kListed;
  std::int32_t sameAs = -1;
  TrackSummary summary;
  std::int32_t recordCount = 0;  // records the listing found
  // JSON only: the records the JSON lists (maybe the first ones only).
  std::vector<SectorHeader> jsonRecords;
  // What the quirks need of a listed track.
  bool duplicateIds = false;
  bool countsDisagree = false;  // a record's count is not recordCount
  std::int32_t countField = 0;  // the first record's
};

// Something real D88 files carry that is not as the format means it, with
// what d88cut makes of it.
struct Quirk {
  std::string code;   // stable, for scripts: "table-160"
  std::string words;  // what it is, and what d88cut does with it
};

// The disk's own file system, where one of those d88fs reads is found.
struct FileSystemFacts {
  std::string kind;  // "fat12", "n88", "hu", "cpm"
  std::string name;  // "Hu-BASIC 2D"
  std::string recognisedBy;
  std::int64_t files = 0;    // not deleted, folders aside
  std::int64_t folders = 0;  // not deleted
  std::int64_t freeBytes = 0;
  std::int64_t problems = 0;  // of the file system and its files
};

struct ImageFacts {
  std::int32_t index = 0;
  std::int64_t offset = 0;
  std::int32_t size = 0;  // the field as the reader holds it (signed)
  std::int32_t media = 0;
  std::int32_t writeProtection = 0;
  std::string rawName;
  // An image at the offset of an earlier one (a size field of 0 makes 64 of
  // them) has that one's header: its index, and no tracks of its own.
  std::int32_t sameAs = -1;
  std::vector<TrackFacts> tracks;  // present tracks only
  std::vector<std::int32_t> absent;
  std::vector<Quirk> quirks;
  std::optional<FileSystemFacts> fileSystem;
  // With --digest: the content digest in hex, or why there is none.
  std::string digest;
  std::string digestNotMade;
};

struct PlanFacts {
  CutTarget target;
  RegionRead read;
};

struct FileFacts {
  std::string rawPath;  // as given
  std::string path;     // as the terminal shows it
  std::int64_t size = -1;
  std::int32_t imageCount = 0;
  std::vector<ImageFacts> images;
  bool hasPlan = false;  // image 0 could be selected
  std::vector<PlanFacts> plan;
  std::string readError;  // the first met, if any
};

// Reads everything the report says of the file open in `reader`, named
// `path` (shown as a terminal that takes UTF-8, or not, shows it), within
// the report's bounds. `openFailure` is the read error the open met, if any.
// `records` is room for a track's records, made as large as the longest
// track once and kept for the next file.
FileFacts gather(D88Reader& reader, const char* path, const Options& options,
                 bool utf8, const std::string& openFailure,
                 std::vector<SectorHeader>& records);

}  // namespace d88::info
