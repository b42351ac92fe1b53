/*
 * Shows what D88 disk images hold, as text, JSON or one SVG picture. The command line is parsed
 * first; each file is then opened with its own reader and examined completely into one set of
 * facts before any of it is printed, so both printers work from the same findings and never touch
 * the reader. The reader works on one selected image at a time, so the gathering step selects an
 * image before asking for its fields and tracks, and goes back to image 0 for the cut plan. A read
 * error is moved from the reader into the facts after each step, which lets the rest of the file
 * still be shown. The SVG path skips the facts and hands the reader straight to the drawing code.
 */
#include "tool/info.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/d88_format.h"
#include "image/d88_reader.h"
#include "tool/cut_plan.h"
#include "tool/disk_picture.h"
#include "tool/name_display.h"
#include "tool/region_read.h"
#include "tool/sector_marks.h"
#include "tool/track_summary.h"

namespace d88 {
namespace {

constexpr std::string_view kUsage =
    "Usage: d88info [--tracks] [--json] IMAGE...\n"
    "       d88info --svg [--image N] IMAGE\n";
constexpr std::string_view kHelp =
    "Shows the disk images in D88 files, the sector IDs of their tracks,\n"
    "the sectors the disk recorded with marks (errors, deleted data, single\n"
    "density, odd lengths), and what d88cut would cut from the first image.\n"
    "Writes no file.\n"
    "\n"
    "  --tracks    list every track; by default runs of regular tracks\n"
    "              are summarised in one line\n"
    "  --json      the same facts as one JSON array, an element per IMAGE\n"
    "  --svg       a picture of the disk instead, as one SVG document: every\n"
    "              sector, coloured by the file d88cut cuts it into\n"
    "  --image N   with --svg, draw image N of the file (default 0)\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when every file was shown, 1 when one cannot be opened\n"
    "or read or the report cannot be written, 2 for a wrong command line.\n";

// Beyond this much text about tracks in one file, d88info stops listing
// them: a crafted file of 64 images of 164 tracks each could otherwise fill
// megabytes.
constexpr std::size_t kTrackReportLimit = 768 * 1024;
// What a line of the report that is not a track's summary may take at most,
// counted against that limit: every line counts.
constexpr std::size_t kPlainLineBytes = 100;
// Charged for each image before its tracks are looked at, including an image that merely repeats
// an earlier header: 64 images use 16,000 of the 786,432 bytes that way.
constexpr std::size_t kImageLineBytes = 250;
// The most sector headers one file's JSON lists (about 110 bytes each), so
// that the JSON stays within a few MiB; a track met beyond lists only part
// of its records, tracks after it none.
constexpr std::size_t kJsonRecordLimit = 50000;
// The most records the listings of one file may read, text or JSON: tracks
// of 65,535 records that start at different places of shared chains would
// otherwise cost minutes. Tracks after it are not listed.
constexpr std::size_t kListingRecordBudget = std::size_t{1} << 21;

// Filled by parse(), which also refuses the combinations that do not go together, so later code
// need not check them again.
struct Options {
  // Looked at by printTracks alone; the JSON comes out the same with or without it.
  bool allTracks = false;
  bool json = false;
  bool svg = false;
  // Empty when not given, so that parse() can tell "--image 0" from no --image and refuse the
  // former without --svg.
  std::optional<std::int32_t> image;  // --image N
  // Pointers into the caller's arguments, not copies: the arguments must outlive the options.
  std::vector<const char*> paths;
};

// ---------------------------------------------------------------------------
// What d88info finds in a file, gathered once and then printed as text or
// JSON, so that the two always say the same.

struct TrackFacts {
  // gatherTracks() gives each nonzero table entry exactly one of these. The summary, the counts
  // and the flags below mean something for kListed alone; in any other state they keep their
  // defaults.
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
  // Unsigned, unlike the reader's value, so that an entry of 2^31 or more is shown as it stands in
  // the table.
  std::uint32_t tableOffset = 0;
  State state = State::kListed;
  // Set for kSame alone. It names a kListed track of the same image, never another kSame one,
  // because only listed tracks are remembered as places to refer to.
  std::int32_t sameAs = -1;
  TrackSummary summary;
  // Counts the whole walk even when the JSON limit cuts `records` short, so it may be larger than
  // the number of records kept.
  std::int32_t recordCount = 0;       // records the listing found
  std::vector<SectorHeader> records;  // JSON only; maybe the first ones only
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

// The reader's fields for one image, copied while that image was selected; selecting the next one
// does not disturb them.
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
};

// One file of the cut plan with the result of reading its region. The region's bytes themselves
// are not kept.
struct PlanFacts {
  CutTarget target;
  RegionRead read;
};

struct FileFacts {
  std::string rawPath;  // as given
  std::string path;     // as the terminal shows it
  // Negative when the size is not known: the text then leaves it out, the JSON says null, and the
  // checks against the end of the file are skipped.
  std::int64_t size = -1;
  std::int32_t imageCount = 0;
  std::vector<ImageFacts> images;
  bool hasPlan = false;  // image 0 could be selected
  std::vector<PlanFacts> plan;
  std::string readError;  // the first met, if any
};

// Moves the reader's error into the facts, where the first one stays. Clearing the reader matters
// as much as keeping the text: gatherTracks() takes a non-empty error after a read as that track's
// own, so an old one left standing would turn every later track it reads into a read error.
void noteError(FileFacts& facts, D88Reader& reader) {
  if (facts.readError.empty()) facts.readError = reader.readError();
  reader.clearReadError();
}

// A 160-entry track table ends here, where the first track then starts.
constexpr std::uint32_t kShortTableSlots = 160;
// With the table at 0x20, 160 entries of 4 bytes take 0x280 bytes, so the end is at 0x2A0.
constexpr std::uint32_t kShortTableEnd =
    kTrackTableOffset + 4 * kShortTableSlots;

// Packs each ID into one number, C in the highest byte, so that C1 H0 R5 N1 becomes 0x01000501,
// and sorts the numbers so that equal IDs stand side by side. Sorting a copy keeps the records in
// disk order, and avoids comparing each pair on a track that may hold 65,535 records.
bool hasDuplicateIds(std::span<const SectorHeader> records) {
  std::vector<std::uint32_t> ids;
  ids.reserve(records.size());
  for (const SectorHeader& r : records) {
    ids.push_back(std::uint32_t{r.id.c} << 24 | std::uint32_t{r.id.h} << 16 |
                  std::uint32_t{r.id.r} << 8 | r.id.n);
  }
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

// What the listings of one file have used of their limits so far.
struct ListingBudget {
  // Counted for JSON too, but compared with its limit for text alone; jsonRecords in turn stays 0
  // for text. recordsRead limits both.
  std::size_t textBytes = 0;
  std::size_t jsonRecords = 0;
  std::size_t recordsRead = 0;
};

// Sorts the 164 table entries of the selected image into absent tracks and tracks with a state,
// reading the record headers of those that need it. The caller must have selected `image` in the
// reader. `used` carries over from one image to the next, and `buffer` is scratch space whose size
// is the most records one track can give.
void gatherTracks(D88Reader& reader, const Options& options, FileFacts& facts,
                  ImageFacts& image, ListingBudget& used,
                  std::vector<SectorHeader>& buffer) {
  // Tracks that share a start share their records; two images never do,
  // since each track lies inside its image.
  std::unordered_map<std::int64_t, std::int32_t> seen;
  // A table of 160 entries, as some tools write: the first track starts
  // where entry 160 would, so entries 160-163 are its first record's bytes.
  std::uint32_t first = 0;
  // Finds the lowest nonzero start among entries 0-159. Entries 160-163 are left out because
  // whether they are entries at all is what this decides. If no entry is set, `first` stays 0 and
  // the table does not count as short.
  for (std::int32_t t = 0; t < static_cast<std::int32_t>(kShortTableSlots);
       ++t) {
    // Compared unsigned: as a signed number an entry of 2^31 or more would be negative and pass
    // for the lowest start.
    const auto offset = static_cast<std::uint32_t>(reader.trackOffset(t));
    if (offset != 0 && (first == 0 || offset < first)) first = offset;
  }
  const bool shortTable = first == kShortTableEnd;
  for (std::int32_t t = 0; t < kTrackSlots; ++t) {
    const std::int32_t offset = reader.trackOffset(t);
    // An entry of 0 means that the track does not exist. It goes into the list of absent tracks,
    // which costs nothing against the limits.
    if (offset == 0) {
      image.absent.push_back(t);
      continue;
    }
    TrackFacts track;
    track.track = t;
    track.tableOffset = static_cast<std::uint32_t>(offset);
    const std::optional<std::int64_t> position = reader.trackPosition(t);
    // Tested before the track is read, so the track that crosses a limit is still read to its end.
    // The counters never go down, so once a limit is reached no later track of this file is read,
    // in this image or the next ones.
    const bool overLimit = used.recordsRead >= kListingRecordBudget ||
                           (options.json ? used.jsonRecords >= kJsonRecordLimit
                                         : used.textBytes > kTrackReportLimit);
    // The order of these tests decides the state. Record bytes must not be followed as if they
    // were offsets, so they come first; a reached limit comes before anything that would read; and
    // a position must exist before it can be looked up among the earlier ones.
    if (shortTable && static_cast<std::uint32_t>(t) >= kShortTableSlots) {
      track.state = TrackFacts::State::kInRecord;
    } else if (overLimit) {
      track.state = TrackFacts::State::kNotListed;
    } else if (!position) {
      track.state = TrackFacts::State::kIgnored;
    } else if (const auto earlier = seen.find(*position);
               earlier != seen.end()) {
      track.state = TrackFacts::State::kSame;
      // The position is looked up, not the table offset, and the number stored there is that of
      // the first track listed at this place: if tracks 2, 4 and 6 share a start, both 4 and 6
      // refer to 2.
      track.sameAs = earlier->second;
    } else {
      const std::int32_t count = reader.readTrackHeaders(
          t, buffer.data(), static_cast<std::int32_t>(buffer.size()));
      const auto records =
          std::span(buffer).first(static_cast<std::size_t>(count));
      // Counted before the outcome is known, so records from a walk that ended in an error use up
      // the budget as well.
      used.recordsRead += records.size();
      // The error is tested before the count: a failed read may give no record, and would
      // otherwise be shown as a track past the end of the file. Records read before the error are
      // dropped.
      if (!reader.readError().empty()) {
        track.state = TrackFacts::State::kReadError;
        noteError(facts, reader);
      } else if (count == 0) {
        track.state = TrackFacts::State::kPastEnd;
      } else {
        // Remembered only now that there are records to refer to. A second track at a place
        // without records is therefore tried again and gets its own state.
        seen.emplace(*position, t);
        track.summary = summariseTrack(t, records);
        track.recordCount = count;
        track.countField = records.front().sectorCount;
        // Each record carries the count of its track, so all of them are compared with the number
        // found: 16 records that each say 16 agree, and a single one that says 17 sets the flag.
        for (const SectorHeader& r : records) {
          if (r.sectorCount != count) track.countsDisagree = true;
        }
        track.duplicateIds = hasDuplicateIds(records);
        used.textBytes +=
            track.summary.ids.size() + track.summary.problems.size();
        if (options.json) {
          // The subtraction cannot wrap, because a track is not read once jsonRecords has reached
          // the limit. With 49,990 records listed, a track of 16 keeps its first 10, and the
          // tracks after it are not listed.
          const std::size_t room =
              std::min(records.size(), kJsonRecordLimit - used.jsonRecords);
          const auto listed = records.first(room);
          track.records.assign(listed.begin(), listed.end());
          used.jsonRecords += room;
        }
      }
    }
    // States without a summary still print a line each. Without this charge an image of 164
    // ignored entries would be free; with it, it uses 16,400 bytes of the limit.
    if (track.state != TrackFacts::State::kListed) {
      used.textBytes += kPlainLineBytes;
    }
    image.tracks.push_back(std::move(track));
  }
}

std::string hexByte(std::int32_t value) {
  char text[16];
  // Two digits at least, more if the value needs them; the buffer has room for the eight digits of
  // a negative value.
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

// The singular is for exactly 1, so 0 takes the plural. Callers pass whole phrases, since the verb
// changes with the noun: "1 track stores", "3 tracks store".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The quirks of one image, each with what d88cut does about it.
std::vector<Quirk> findQuirks(const FileFacts& file, const ImageFacts& image,
                              bool lastImage) {
  // The order of the checks below is the order in which both reports show the quirks. Each kind is
  // added at most once per image, with a count and the first track where several tracks may have
  // it.
  std::vector<Quirk> quirks;
  auto add = [&quirks](const char* code, std::string words) {
    quirks.push_back({code, std::move(words)});
  };
  // Unsigned like tableOffset, so that the two can be compared; whether the field is negative is
  // asked of image.size itself.
  const auto size = static_cast<std::uint32_t>(image.size);
  const auto& tracks = image.tracks;

  if (std::any_of(tracks.begin(), tracks.end(), [](const TrackFacts& t) {
        return t.state == TrackFacts::State::kInRecord;
      })) {
    add("table-160",
        "a track table of 160 entries: the first track starts at 0x2A0, so "
        "entries 160-163 are the bytes of its first record; d88cut reads "
        "them as entries all the same, and cuts from tracks 1-78 only");
  }
  // The three size quirks exclude one another. With a size of 0, each real table entry also lies
  // past the size, so the loop below counts those under "entry-past-size" as well.
  if (image.size == 0) {
    add("size-zero",
        "the image-size field is 0, so every track lies past the image; "
        "d88cut ignores them all, and looks for the next image at the same "
        "place");
  } else if (file.size >= 0 && image.size > 0 &&
             image.offset + image.size > file.size) {
    // The offset has 64 bits, so the sum does not overflow. For an image at offset 0 with a size
    // field of 350,000 in a file of 348,000 bytes, the text says 2,000 bytes. Negative fields are
    // left to imageSizeNote().
    add("size-past-end",
        "the image-size field (" + std::to_string(size) + ") runs " +
            std::to_string(image.offset + image.size - file.size) +
            " bytes past the end of the file; d88cut reads what the file "
            "holds and takes the rest of a region as missing");
  } else if (lastImage && file.size >= 0 && image.size > 0 &&
             image.offset + image.size < file.size) {
    // Reported for the last image alone, since the bytes after an earlier image belong to the next
    // one.
    add("size-short",
        "the file goes on for " +
            std::to_string(file.size - image.offset - image.size) +
            " bytes after this, its last image; d88cut reads none of them");
  }

  std::size_t atEnd = 0, pastSize = 0, shared = 0, disagree = 0, bigEndian = 0,
              duplicates = 0;
  std::int32_t backwards = -1, firstDisagree = -1, firstBigEndian = -1,
               firstDuplicate = -1;
  std::uint32_t previous = 0;
  for (const TrackFacts& t : tracks) {
    // These four are bytes of a record: counted as entries they would show up as going backwards
    // or past the size.
    if (t.state == TrackFacts::State::kInRecord) continue;
    // Entries at the end or past it leave the loop before `previous` is set. An unused track
    // written as the image's end between two real ones would otherwise make the second look as if
    // it went backwards.
    if (image.size > 0 && t.tableOffset == size) {
      ++atEnd;
      continue;
    }
    if (image.size >= 0 && t.tableOffset > size) {
      ++pastSize;
      continue;
    }
    // Equal starts do not count as backwards; they are the shared tracks below. Only the first
    // step back is named: with starts 688, 5000, 3000 and 4000 on tracks 0 to 3 that is track 2,
    // and track 3 is then compared with 3000.
    if (t.tableOffset < previous && backwards < 0) backwards = t.track;
    previous = t.tableOffset;
    if (t.state == TrackFacts::State::kSame) ++shared;
    // A kSame track was counted as shared just above and goes no further, as its records were
    // already judged with the track it repeats.
    if (t.state != TrackFacts::State::kListed) continue;
    // 16 records stored big-endian read as 0x1000: a low byte of 0 and a
    // high byte that counts records.
    const bool swapped = (t.countField & 0xFF) == 0 && t.countField >> 8 >= 1 &&
                         t.countField >> 8 <= 64;
    // A field of 0x1000 on a track of 16 records disagrees with the count too. Testing for the
    // swap first reports such a track under the more exact of the two quirks and not under both.
    if (swapped) {
      if (bigEndian++ == 0) firstBigEndian = t.track;
    } else if (t.countsDisagree) {
      if (disagree++ == 0) firstDisagree = t.track;
    }
    if (t.duplicateIds && duplicates++ == 0) firstDuplicate = t.track;
  }
  if (atEnd > 0) {
    add("entry-at-end",
        plural(atEnd, "table entry points", "table entries point") +
            " at the image's end, as tools write unused tracks; d88cut finds "
            "no record there");
  }
  if (pastSize > 0) {
    add("entry-past-size",
        plural(pastSize, "table entry points", "table entries point") +
            " past the image size; d88cut ignores those tracks");
  }
  if (backwards >= 0) {
    add("entries-backwards",
        "the table's entries go backwards (track " + std::to_string(backwards) +
            " starts before the track listed before it); d88cut follows "
            "each entry as written");
  }
  if (shared > 0) {
    add("shared-records",
        plural(shared, "track starts", "tracks start") +
            " at the records of an earlier track; d88cut reads the same "
            "records for both");
  }
  // Cylinders found: up to the last track that holds records.
  std::int32_t cylinders = 0;
  for (const TrackFacts& t : tracks) {
    if (t.state == TrackFacts::State::kListed ||
        t.state == TrackFacts::State::kSame) {
      // Two sides make a cylinder, and tracks come in rising order, so the last assignment holds
      // the highest. Track 79 gives 40 and track 83 gives 42; track 84 gives 43, the first value
      // that the 2D check below reports.
      cylinders = t.track / 2 + 1;
    }
  }
  const bool knownMedia = image.media == 0x00 || image.media == 0x10 ||
                          image.media == 0x20 || image.media == 0x30 ||
                          image.media == 0x40;
  if (!knownMedia) {
    add("media-unknown", "the media byte " + hexByte(image.media) +
                             " is none of 2D, 2DD, 2HD, 1D and 1DD; d88cut "
                             "does not look at it");
  } else if (image.media == 0x00 && cylinders > 42) {
    // A 2D disk has 40 cylinders (a few more at most); 80 are a 2DD's.
    add("media-cylinders",
        "the media byte says " + mediaName(image.media) +
            " but the table has " + std::to_string(cylinders) +
            " cylinders; d88cut does not look at it, and reads the tracks "
            "by the table");
  }
  if (image.writeProtection != 0x00 && image.writeProtection != 0x10) {
    add("write-protection-unknown",
        "the write-protection byte " + hexByte(image.writeProtection) +
            " is neither 0x00 nor 0x10; d88cut does not look at it");
  }
  if (bigEndian > 0) {
    add("sector-count-big-endian",
        plural(bigEndian, "track stores", "tracks store") +
            " the sector count big-endian (0x1000 for 16; the first: track " +
            std::to_string(firstBigEndian) +
            "); d88cut reads it little-endian, as the format has it, so its "
            "walk goes on past the track's records");
  }
  if (disagree > 0) {
    add("sector-count-mismatch",
        "on " + plural(disagree, "track", "tracks") +
            " the sector-count field disagrees with the records found (the "
            "first: track " +
            std::to_string(firstDisagree) +
            "); d88cut ends each walk by the field of the record it has just "
            "read");
  }
  if (duplicates > 0) {
    add("duplicate-ids", plural(duplicates, "track holds", "tracks hold") +
                             " the same ID twice (the first: track " +
                             std::to_string(firstDuplicate) +
                             "); d88cut reads the first record of an ID");
  }
  return quirks;
}

// Collects everything about one opened file: all its images first, then the cut plan of image 0.
// Read errors do not stop it; running out of memory does, and is caught in runD88Info().
FileFacts gather(D88Reader& reader, const char* path, const Options& options,
                 bool utf8) {
  FileFacts facts;
  facts.rawPath = path;
  facts.path = displayPath(path, utf8);
  facts.size = reader.fileSize();
  facts.imageCount = reader.imageCount();
  noteError(facts, reader);
  ListingBudget used;
  // Allocated once and used for each track of each image; gatherTracks() copies out what it keeps.
  std::vector<SectorHeader> buffer(kMaxTrackRecords);
  for (std::int32_t i = 0; i < facts.imageCount; ++i) {
    // Must come before the calls below: except for the offset they take no image number, and
    // answer for the selected image.
    reader.selectImage(i);
    noteError(facts, reader);
    ImageFacts image;
    image.index = i;
    image.offset = reader.imageOffset(i);
    image.size = reader.imageSize();
    image.media = reader.mediaType();
    image.writeProtection = reader.writeProtection();
    image.rawName = reader.diskName();
    used.textBytes += kImageLineBytes;
    // The search starts at the front and stops at the first match, so all images at one offset
    // name the same first image. printText() relies on that to fold a run of them into one line.
    for (const ImageFacts& earlier : facts.images) {
      if (earlier.offset == image.offset) {
        image.sameAs = earlier.sameAs >= 0 ? earlier.sameAs : earlier.index;
        break;
      }
    }
    // A repeated header would give the same tracks and quirks again, so it is neither read nor
    // charged for them.
    if (image.sameAs < 0) {
      gatherTracks(reader, options, facts, image, used, buffer);
      // Needs the track states, so it has to follow gatherTracks().
      image.quirks = findQuirks(facts, image, i + 1 == facts.imageCount);
    }
    facts.images.push_back(std::move(image));
  }
  // The loop has left the last image selected, and the plan is about the first. False here means
  // that there is no image to cut from, which both printers report in place of a plan.
  facts.hasPlan = reader.selectImage(0);
  noteError(facts, reader);
  if (facts.hasPlan) {
    reader.setSectorRange(kFirstSector, kLastSector);
    std::vector<std::uint8_t> region(kTransferBufferSize);
    for (const CutTarget& target : extractionPlan()) {
      // Each target overwrites the same buffer. What the reports need is how far the read got and
      // which sectors carried marks, and that is in the result.
      PlanFacts p{target, readRegion(reader, target.region, region.data())};
      noteError(facts, reader);
      facts.plan.push_back(std::move(p));
    }
  }
  return facts;
}

// ---------------------------------------------------------------------------
// Text.

std::string addressText(const SectorAddress& a) {
  return sectorText(a) + " N" + std::to_string(a.n);
}

// "0, 5-7, 80-163"
std::string rangesText(const std::vector<std::int32_t>& tracks) {
  // Expects rising track numbers, as gatherTracks() adds them. From 0, 5, 6, 7 the first pass
  // finds no neighbour and writes "0"; the second moves j from 5 to 7, writes ", 5-7" and goes on
  // after it. An empty list gives an empty text.
  std::string out;
  for (std::size_t i = 0; i < tracks.size();) {
    std::size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1] == tracks[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(tracks[i]);
    if (j > i) {
      out += '-';
      out += std::to_string(tracks[j]);
    }
    i = j + 1;
  }
  return out;
}

// Gives one note at most, the first that applies, or an empty text for a size with nothing to say
// about it.
std::string imageSizeNote(const FileFacts& file, const ImageFacts& image) {
  if (image.size < 0) {
    // readLe32 gives 2^31 and more as negative, and so does every
    // comparison the reader makes with it; the scan adds it as it is.
    const std::int64_t next = image.offset + image.size;
    // A field of 0xFFFFFFF0 counts as -16: with the image at offset 1000 the next is looked for at
    // 984, and with the image at offset 0 the place would be -16, so the search ends. The size is
    // widened before its sign is turned because -2^31 has no positive 32-bit counterpart.
    return " (2^31 or more, which counts as negative: no track of it is "
           "read, and " +
           (next < 0
                ? std::string("no image is looked for after it")
                : "the next image is looked for " +
                      std::to_string(-std::int64_t{image.size}) +
                      " bytes before it, at offset " + std::to_string(next)) +
           ")";
  }
  if (image.size < kHeaderSize) return " (smaller than its header)";
  if (file.size >= 0 && image.offset + image.size > file.size) {
    return " (runs " + std::to_string(image.offset + image.size - file.size) +
           " bytes past the end of the file)";
  }
  return "";
}

void printTracks(const ImageFacts& image, const Options& options,
                 std::ostream& out) {
  // A run of regular tracks of one shape waiting to be printed as one line.
  std::vector<std::int32_t> run;
  // The shape shared by all tracks in `run`; it has no meaning while the run is empty.
  std::string runShape;
  // Prints the waiting run and empties it; on an empty run it does nothing, so it can be called
  // before any other line. A single track gets its C and H worked out from its number: track 5 is
  // C2 H1.
  auto flush = [&] {
    if (run.empty()) return;
    const std::int32_t t = run.front();
    if (run.size() == 1) {
      out << "  track " << t << ": C" << t / 2 << " H" << t % 2 << " "
          << runShape << "\n";
    } else {
      out << "  tracks " << t << "-" << run.back() << ": " << runShape
          << ", C/H by position\n";
    }
    run.clear();
  };
  for (const TrackFacts& track : image.tracks) {
    const std::int32_t t = track.track;
    if (track.state == TrackFacts::State::kListed && track.summary.regular &&
        !options.allTracks) {
      // A run goes on only with the same shape and the very next track number. If tracks 0-3 and
      // 5-9 are alike and 4 is absent, two lines come out, so the range never covers a track that
      // is not there.
      if (!run.empty() &&
          (track.summary.shape != runShape || run.back() != t - 1)) {
        flush();
      }
      runShape = track.summary.shape;
      run.push_back(t);
      continue;
    }
    // The waiting run holds lower track numbers, so it must be printed before this track's own
    // line to keep the list in order.
    flush();
    if (track.state == TrackFacts::State::kNotListed) {
      out << "  tracks " << t
          << "-163 not listed: the report has reached its size limit\n";
      // Nothing further can be listed in this file, so one line stands for the rest up to the last
      // slot. The absent tracks below are still printed.
      break;
    }
    out << "  track " << t << ": ";
    switch (track.state) {
      case TrackFacts::State::kListed:
        out << track.summary.ids << track.summary.problems << "\n";
        break;
      case TrackFacts::State::kSame:
        out << "the same records as track " << track.sameAs << "\n";
        break;
      case TrackFacts::State::kIgnored:
        out << "table offset " << track.tableOffset
            << " is past the image size: the track is ignored\n";
        break;
      case TrackFacts::State::kPastEnd:
        out << "table offset " << track.tableOffset
            << " is past the end of the file\n";
        break;
      case TrackFacts::State::kReadError:
        out << "read error\n";
        break;
      case TrackFacts::State::kInRecord:
        out << "entry " << track.tableOffset
            << " is bytes of the first record (a table of 160 entries)\n";
        break;
      // Already printed above the switch; the case keeps the list of states complete.
      case TrackFacts::State::kNotListed:
        break;
    }
  }
  // A run that reaches the last track has no later track to end it.
  flush();
  if (!image.absent.empty()) {
    out << "  absent: " << rangesText(image.absent) << "\n";
  }
}

// "; 1 sector with a data CRC error (T1 C0 H1 R5)"
std::string marksText(const RegionRead& read) {
  if (read.marked.empty()) return "";
  const RegionRead::MarkedSector& first = read.marked.front();
  const std::string where = " (" + sectorText(first.at) + ")";
  if (read.marked.size() == 1) {
    return "; 1 sector with " + markPhrase(first.header) + where;
  }
  // Only the first marked sector is described, which keeps the plan at one line per file however
  // many sectors carry marks.
  return "; " + std::to_string(read.marked.size()) +
         " sectors with marks, the first with " + markPhrase(first.header) +
         where;
}

void printPlan(const FileFacts& facts, std::ostream& out) {
  out << "cut plan for image 0:\n";
  if (!facts.hasPlan) {
    out << "  no disk image in the file: d88cut writes nothing\n";
    return;
  }
  for (const PlanFacts& p : facts.plan) {
    const Region& r = p.target.region;
    std::string name = p.target.name;
    // Pads the name so that the outcomes line up; a name longer than 8 characters would be cut
    // here.
    name.resize(8, ' ');
    out << "  " << name;
    // The two outcomes that deliver nothing end their own line and continue with the next target.
    // The other two leave the line open, and the marks and the line break are added after the
    // switch.
    switch (p.read.outcome) {
      case RegionRead::Outcome::kReadError:
        out << "unreadable: read error, d88cut writes nothing\n";
        continue;
      case RegionRead::Outcome::kMissing:
        out << "missing: first sector " << addressText(r.start)
            << " not found\n";
        continue;
      case RegionRead::Outcome::kPartial:
        out << "partial: " << p.read.fromDisk << " of " << r.length
            << " bytes from the disk, sector " << addressText(p.read.stop);
        // A negative stopBytes means that the sector was not found; otherwise it is the number of
        // bytes of a sector that was found but too short.
        if (p.read.stopBytes < 0) {
          out << " missing";
        } else {
          out << " short (" << p.read.stopBytes << " bytes)";
        }
        break;
      case RegionRead::Outcome::kComplete:
        out << "complete: " << r.length << " bytes";
        break;
    }
    out << marksText(p.read) << "\n";
  }
}

void printText(const FileFacts& facts, const Options& options, bool utf8,
               std::ostream& out) {
  out << facts.path << ": ";
  if (facts.size >= 0) out << facts.size << " bytes, ";
  out << facts.imageCount << (facts.imageCount == 1 ? " image" : " images");
  if (facts.imageCount == kMaxImages) out << " (the most that are looked for)";
  out << "\n";
  for (std::size_t i = 0; i < facts.images.size(); ++i) {
    const ImageFacts& image = facts.images[i];
    if (image.sameAs >= 0) {
      // A run of images that all repeat one header, in one line.
      std::size_t last = i;
      // A size field of 0 that yields 64 images at one offset prints image 0 in full and then the
      // single line "images 1-63".
      while (last + 1 < facts.images.size() &&
             facts.images[last + 1].sameAs == image.sameAs &&
             facts.images[last + 1].index == facts.images[last].index + 1) {
        ++last;
      }
      if (last == i) {
        out << "image " << image.index;
      } else {
        out << "images " << image.index << "-" << facts.images[last].index;
      }
      out << ": the same header as image " << image.sameAs << ", at offset "
          << image.offset << "\n";
      // Continues at the last image of the run; the loop's own step then moves past it.
      i = last;
      continue;
    }
    out << "image " << image.index << ": offset " << image.offset << ", size "
        << static_cast<std::uint32_t>(image.size) << imageSizeNote(facts, image)
        << ", media " << hexByte(image.media) << " (" << mediaName(image.media)
        << "), write protection " << hexByte(image.writeProtection) << " ("
        << writeProtectionName(image.writeProtection) << "), name \""
        << displayName(image.rawName, utf8) << "\"\n";
    printTracks(image, options, out);
    if (!image.quirks.empty()) {
      out << "  quirks:\n";
      for (const Quirk& q : image.quirks) {
        out << "    " << q.code << ": " << q.words << "\n";
      }
    }
  }
  printPlan(facts, out);
}

// ---------------------------------------------------------------------------
// JSON: one array, an object per file; the manual page gives the schema.

// `text`, which must be valid UTF-8, as a JSON string: every control
// character (C0, DEL and C1) as a \u escape, so that none reaches a
// terminal that shows the JSON, and distinct texts stay distinct.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  // Four digits are enough because the codes passed in go no higher than 0x9F, and the six
  // characters with their terminator fit the buffer.
  auto escape = [&out](unsigned code) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      escape(b);
    } else if (b == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape(static_cast<unsigned char>(text[++i]));  // U+0080 ... U+009F
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string jsonHex(std::string_view bytes) {
  std::string out = "\"";
  for (const char ch : bytes) {
    char two[4];
    // Without the cast, a byte such as 0xE9 could be extended to a negative number where char is
    // signed, and its hex would begin with the digits of the extension.
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(ch));
    out += two;
  }
  return out + "\"";
}

// A path as JSON: the path itself (valid UTF-8 aside), and its bytes in hex,
// which tell apart even paths that are not UTF-8.
std::string jsonPath(std::string_view path) {
  // Two members without braces, so that the caller can place them first in a larger object.
  return "\"path\":" + jsonString(validUtf8(path)) +
         ",\"pathBytes\":" + jsonHex(path);
}

std::string jsonAddress(const SectorAddress& a) {
  return "{\"track\":" + std::to_string(a.track) +
         ",\"c\":" + std::to_string(a.c) + ",\"h\":" + std::to_string(a.h) +
         ",\"r\":" + std::to_string(a.r) + ",\"n\":" + std::to_string(a.n) +
         "}";
}

// The marks of a header as a JSON array of their words.
std::string jsonMarks(const SectorHeader& h) {
  // Cuts the words apart at ", ", so no single mark may contain that pair. "a, b" gives "a" up to
  // position 1 and goes on at 3; the last word ends at the end of the text, which puts `at` past
  // it and stops the loop. No marks give an empty array.
  std::string out = "[";
  const std::string words = markWords(h);
  for (std::size_t at = 0; at < words.size();) {
    std::size_t end = words.find(", ", at);
    if (end == std::string::npos) end = words.size();
    if (out.size() > 1) out += ',';
    out += jsonString(std::string_view(words).substr(at, end - at));
    at = end + 2;
  }
  return out + "]";
}

// Members without braces: printJson() puts a track number before them for marked sectors and uses
// them alone within a track's record list.
std::string jsonHeader(const SectorHeader& h) {
  return "\"c\":" + std::to_string(h.id.c) +
         ",\"h\":" + std::to_string(h.id.h) +
         ",\"r\":" + std::to_string(h.id.r) +
         ",\"n\":" + std::to_string(h.id.n) +
         ",\"count\":" + std::to_string(h.sectorCount) +
         ",\"density\":" + std::to_string(h.density) +
         ",\"deleted\":" + std::to_string(h.deleted) +
         ",\"status\":" + std::to_string(h.status) +
         ",\"length\":" + std::to_string(h.dataLength) +
         ",\"marks\":" + jsonMarks(h);
}

// These words are part of the JSON, so changing one changes what scripts see. Each state has its
// own case, and the empty text at the end is for a value outside the enum.
const char* stateName(TrackFacts::State state) {
  switch (state) {
    case TrackFacts::State::kListed:
      return "listed";
    case TrackFacts::State::kSame:
      return "same";
    case TrackFacts::State::kIgnored:
      return "ignored";
    case TrackFacts::State::kPastEnd:
      return "pastEnd";
    case TrackFacts::State::kReadError:
      return "readError";
    case TrackFacts::State::kNotListed:
      return "notListed";
    case TrackFacts::State::kInRecord:
      return "inRecord";
  }
  return "";
}

const char* outcomeName(RegionRead::Outcome outcome) {
  switch (outcome) {
    case RegionRead::Outcome::kComplete:
      return "complete";
    case RegionRead::Outcome::kPartial:
      return "partial";
    case RegionRead::Outcome::kMissing:
      return "missing";
    case RegionRead::Outcome::kReadError:
      return "readError";
  }
  return "";
}

// JSON is UTF-8 whatever the terminal takes: names are always decoded.
void printJson(const FileFacts& facts, std::ostream& out) {
  out << "{" << jsonPath(facts.rawPath)
      << ",\"size\":" << (facts.size >= 0 ? std::to_string(facts.size) : "null")
      << ",\"imageCount\":" << facts.imageCount << ",\"readError\":"
      << (facts.readError.empty() ? "null" : jsonString(facts.readError))
      << ",\"images\":[";
  for (std::size_t i = 0; i < facts.images.size(); ++i) {
    const ImageFacts& image = facts.images[i];
    out << (i ? "," : "") << "\n {\"index\":" << image.index
        << ",\"offset\":" << image.offset
        << ",\"size\":" << static_cast<std::uint32_t>(image.size)
        << ",\"media\":" << image.media
        << ",\"mediaName\":" << jsonString(mediaName(image.media))
        << ",\"writeProtection\":" << image.writeProtection
        << ",\"writeProtected\":"
        << (image.writeProtection == kWriteProtected ? "true" : "false")
        << ",\"name\":" << jsonString(displayName(image.rawName, true))
        << ",\"nameBytes\":" << jsonHex(image.rawName);
    // Present on repeated images alone. Their tracks, absent and quirks arrays are still written,
    // but empty.
    if (image.sameAs >= 0) out << ",\"sameAs\":" << image.sameAs;
    out << ",\"tracks\":[";
    for (std::size_t k = 0; k < image.tracks.size(); ++k) {
      const TrackFacts& t = image.tracks[k];
      out << (k ? "," : "") << "\n  {\"track\":" << t.track
          << ",\"tableOffset\":" << t.tableOffset << ",\"state\":\""
          << stateName(t.state) << "\"";
      if (t.state == TrackFacts::State::kSame) {
        out << ",\"sameAs\":" << t.sameAs;
      }
      if (t.state == TrackFacts::State::kListed) {
        // A reader of the JSON can tell a list cut short by the record limit from a whole one:
        // recordCount is then larger than the length of the array.
        out << ",\"recordCount\":" << t.recordCount << ",\"records\":[";
        for (std::size_t r = 0; r < t.records.size(); ++r) {
          out << (r ? "," : "") << "{" << jsonHeader(t.records[r]) << "}";
        }
        out << "]";
      }
      out << "}";
    }
    out << "],\"absent\":[";
    for (std::size_t k = 0; k < image.absent.size(); ++k) {
      out << (k ? "," : "") << image.absent[k];
    }
    out << "],\"quirks\":[";
    for (std::size_t k = 0; k < image.quirks.size(); ++k) {
      out << (k ? "," : "") << "{\"code\":" << jsonString(image.quirks[k].code)
          << ",\"words\":" << jsonString(image.quirks[k].words) << "}";
    }
    out << "]}";
  }
  out << "],\n\"plan\":";
  // null says that there was no image to plan for, which an empty array would not make clear.
  if (!facts.hasPlan) {
    out << "null}";
    return;
  }
  out << "[";
  for (std::size_t i = 0; i < facts.plan.size(); ++i) {
    const PlanFacts& p = facts.plan[i];
    // The stop address means something only for a partial read, so it is null otherwise. stopBytes
    // is also null for a partial read whose next sector was missing and not merely short.
    const bool stopped = p.read.outcome == RegionRead::Outcome::kPartial;
    out << (i ? "," : "") << "\n {\"name\":" << jsonString(p.target.name)
        << ",\"start\":" << jsonAddress(p.target.region.start)
        << ",\"length\":" << p.target.region.length << ",\"outcome\":\""
        << outcomeName(p.read.outcome) << "\",\"fromDisk\":" << p.read.fromDisk
        << ",\"stop\":" << (stopped ? jsonAddress(p.read.stop) : "null")
        << ",\"stopBytes\":"
        << (stopped && p.read.stopBytes >= 0 ? std::to_string(p.read.stopBytes)
                                             : "null")
        << ",\"marked\":[";
    for (std::size_t m = 0; m < p.read.marked.size(); ++m) {
      const RegionRead::MarkedSector& s = p.read.marked[m];
      // The track comes from the address, since a sector's header holds only the C, H, R and N of
      // its ID.
      out << (m ? "," : "") << "{\"track\":" << s.at.track << ","
          << jsonHeader(s.header) << "}";
    }
    out << "]}";
  }
  out << "]}";
}

// ---------------------------------------------------------------------------

// Parses the command line; on a usage error returns the message.
std::optional<std::string> parse(std::span<const char* const> args,
                                 Options& options, bool& help, bool& version) {
  // Set by "--", after which each argument is a path even if it begins with a dash.
  bool endOfOptions = false;
  // Starts after the program's name; an empty argument list simply leads to the message about a
  // missing IMAGE.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i] == nullptr ? "" : args[i];
    if (!endOfOptions && a == "--") {
      endOfOptions = true;
    } else if (!endOfOptions && (a == "-h" || a == "--help")) {
      help = true;
    } else if (!endOfOptions && a == "--version") {
      version = true;
    } else if (!endOfOptions && a == "--tracks") {
      options.allTracks = true;
    } else if (!endOfOptions && a == "--json") {
      options.json = true;
    } else if (!endOfOptions && a == "--svg") {
      options.svg = true;
    } else if (!endOfOptions && a == "--image") {
      const std::string_view n =
          i + 1 < args.size() && args[i + 1] != nullptr ? args[i + 1] : "";
      std::int32_t value = 0;
      // The tests run in this order so that stoi sees one or two digits and nothing else, and
      // therefore cannot throw. "07" gives 7, "163" is refused for its length, and a missing value
      // arrives here as an empty text with the same message.
      if (n.empty() || n.size() > 2 ||
          !std::all_of(n.begin(), n.end(),
                       [](char ch) { return ch >= '0' && ch <= '9'; }) ||
          (value = std::stoi(std::string(n))) >= kMaxImages) {
        return "--image takes an image number from 0 to " +
               std::to_string(kMaxImages - 1);
      }
      options.image = value;
      // Steps over the number, which would otherwise be taken as a path.
      ++i;
    } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
      return "unknown option '" + std::string(a) + "'";
    } else {
      // A lone "-" also lands here as a path, because an option needs at least one character after
      // its dash.
      options.paths.push_back(args[i]);
    }
  }
  // Help and version excuse a missing IMAGE and nothing else: an unknown option or a conflict
  // below is still an error when --help is given.
  if (!help && !version && options.paths.empty()) return "no IMAGE given";
  if (options.svg && (options.json || options.allTracks)) {
    return "--svg goes with neither --json nor --tracks";
  }
  if (options.svg && options.paths.size() > 1) {
    return "--svg draws one IMAGE";
  }
  if (options.image && !options.svg) return "--image goes with --svg";
  return std::nullopt;
}

// d88info --svg: the picture of one image of one file.
int drawOne(const Options& options, std::ostream& out, std::ostream& err,
            bool utf8) {
  const char* path = options.paths.front();
  // parse() has made sure that there is exactly one path and that a given image number is below
  // kMaxImages; whether the file has that image is checked once it is open.
  const std::int32_t image = options.image.value_or(0);
  D88Reader reader;
  // The reader is declared outside this block because its error is asked for after the drawing.
  // Both opening and drawing may run out of memory, and both then end in the same message.
  try {
    if (!reader.open(path)) {
      err << "d88info: cannot open " << displayPath(path, utf8) << ": "
          << reader.readError() << "\n";
      return kInfoExitFailure;
    }
    if (image >= reader.imageCount()) {
      err << "d88info: " << displayPath(path, utf8) << " has no image " << image
          << " (it has " << reader.imageCount() << ")\n";
      return kInfoExitFailure;
    }
    out << drawDisk(reader, image, path);
  } catch (const std::bad_alloc&) {
    err << "d88info: cannot draw " << displayPath(path, utf8)
        << ": out of memory\n";
    return kInfoExitFailure;
  }
  // Errors met while drawing are looked at once the picture has gone out, so a picture may be
  // followed by a message and exit status 1.
  if (!reader.readError().empty()) {
    err << "d88info: cannot read " << displayPath(path, utf8) << ": "
        << reader.readError() << "\n";
    return kInfoExitFailure;
  }
  return kInfoExitSuccess;
}

}  // namespace

int runD88Info(std::span<const char* const> args, std::ostream& out,
               std::ostream& err, bool utf8) {
  Options options;
  bool help = false, version = false;
  // Nothing has been written to `out` at this point, so a wrong command line leaves the report
  // empty.
  if (const auto problem = parse(args, options, help, version)) {
    err << "d88info: " << *problem << " (see d88info --help)\n";
    return kInfoExitUsage;
  }
  // Comes before --version and --svg, so help wins when several are given.
  if (help) {
    out << kUsage << kHelp;
    return kInfoExitSuccess;
  }
  if (version) {
    out << "d88info " << D88CUT_VERSION << "\n";
    return kInfoExitSuccess;
  }

  if (options.svg) return drawOne(options, out, err, utf8);

  // A failure sticks: later files are still shown, but do not set the status back to success.
  int status = kInfoExitSuccess;
  // Says whether a separator is due. In text a file that failed leaves it set, as nothing went to
  // `out`, so the first file shown gets no blank line before it.
  bool first = true;
  if (options.json) out << "[";
  for (const char* path : options.paths) {
    // A new reader for each file, so no selected image or error carries over to the next.
    D88Reader reader;
    // Stays empty unless gathering finishes. Because printing starts only afterwards, running out
    // of memory while gathering cannot leave half a JSON object in the report.
    std::optional<FileFacts> facts;
    std::string failed, reason;  // "cannot open", and the system's words
    try {
      if (reader.open(path)) {
        facts = gather(reader, path, options, utf8);
      } else {
        failed = "cannot open ";
        reason = reader.readError();
      }
    } catch (const std::bad_alloc&) {
      // This file needs more than there is; the next may not.
      failed = "cannot show ";
      reason = "out of memory";
    }
    if (!facts) {
      err << "d88info: " << failed << displayPath(path, utf8) << ": " << reason
          << "\n";
      // A failed file still gets its element, with the error in place of the facts, so the array
      // keeps one element per IMAGE in the order given.
      if (options.json) {
        out << (first ? "" : ",\n") << "{" << jsonPath(path)
            << ",\"error\":" << jsonString(reason) << "}";
        first = false;
      }
      status = kInfoExitFailure;
      continue;
    }
    if (options.json) {
      out << (first ? "" : ",\n");
      printJson(*facts, out);
    } else {
      if (!first) out << "\n";
      printText(*facts, options, utf8, out);
    }
    first = false;
    // A file with a read error was opened and shown as far as it went; the message and the status
    // come on top of its report.
    if (!facts->readError.empty()) {
      err << "d88info: cannot read " << facts->path << ": " << facts->readError
          << "\n";
      status = kInfoExitFailure;
    }
  }
  // Written even when each file failed, so the output is a complete array in that case too.
  if (options.json) out << "]\n";
  return status;
}

}  // namespace d88
