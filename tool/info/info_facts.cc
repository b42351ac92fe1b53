#include "tool/info/info_facts.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <unordered_map>

#include "fs/d88_sector_device.h"
#include "fs/file_content.h"
#include "tool/content_digest.h"
#include "tool/info/info_json.h"
#include "tool/name_display.h"
#include "tool/sector_marks.h"
#include "tool/track_listing.h"

namespace d88::info {
namespace {

// Beyond this much text about tracks in one file, d88info stops listing
// them: a crafted file of 64 images of 164 tracks each could otherwise fill
// megabytes.
constexpr std::size_t kTrackReportLimit = 768 * 1024;
// What a line of the report that is not a track's summary may take at most,
// counted against that limit: every line counts.
constexpr std::size_t kPlainLineBytes = 100;
constexpr std::size_t kImageLineBytes = 250;
// The most sector headers one file's JSON lists (about 110 bytes each), and
// the most bytes their objects may take (records with every mark take 170),
// so that the JSON of any file stays under 8 MiB with its tracks' own
// members; a track met at either limit lists only part of its records,
// tracks after it none.
constexpr std::size_t kJsonRecordLimit = 50000;
constexpr std::size_t kJsonRecordBytes = std::size_t{6} << 20;
// The most records the listings of one file may read, text or JSON: tracks
// of 65,535 records that start at different places of shared chains would
// otherwise cost minutes (and reading this many headers one by one, far
// apart, takes half a second). Tracks after it are not listed.
constexpr std::size_t kListingRecordBudget = std::size_t{1} << 20;

void noteError(FileFacts& facts, const std::string& failure) {
  if (facts.readError.empty()) facts.readError = failure;
}

// The records the first read of a track has room for: more than any
// regular track holds.
constexpr std::size_t kFirstTrackRoom = 256;

// What the listings of one file have used of their limits so far.
struct ListingBudget {
  std::size_t textBytes = 0;
  std::size_t jsonRecords = 0;
  std::size_t jsonRecordBytes = 0;
  bool jsonFull = false;  // the next record would pass kJsonRecordBytes
  std::size_t recordsRead = 0;
};

void gatherTracks(D88Reader& reader, const Options& options, FileFacts& facts,
                  ImageFacts& image, ListingBudget& used,
                  std::vector<SectorHeader>& buffer) {
  // Tracks that share a start share their records; two images never do,
  // since each track lies inside its image.
  std::unordered_map<std::int64_t, std::int32_t> seen;
  const bool shortTable = hasShortTrackTable(reader);
  for (std::int32_t t = 0; t < kTrackSlots; ++t) {
    const std::int32_t offset = reader.trackOffset(t);
    if (offset == 0) {
      image.absent.push_back(t);
      continue;
    }
    TrackFacts track;
    track.track = t;
    track.tableOffset = static_cast<std::uint32_t>(offset);
    const std::optional<std::int64_t> position = reader.trackPosition(t);
    const bool overLimit =
        used.recordsRead >= kListingRecordBudget ||
        (options.json ? used.jsonRecords >= kJsonRecordLimit || used.jsonFull
                      : used.textBytes > kTrackReportLimit);
    if (shortTable && t >= kShortTrackTableSlots) {
      track.state = TrackFacts::State::kInRecord;
    } else if (overLimit) {
      track.state = TrackFacts::State::kNotListed;
    } else if (!position) {
      track.state = TrackFacts::State::kIgnored;
    } else if (const auto earlier = seen.find(*position);
               earlier != seen.end()) {
      track.state = TrackFacts::State::kSame;
      track.sameAs = earlier->second;
    } else {
      ReadResult<std::int32_t> listed = reader.readTrackHeaders(
          t, buffer.data(), static_cast<std::int32_t>(buffer.size()));
      // The buffer holds a few hundred records until a track fills it;
      // then it takes room for the longest track, and the track is read
      // again.
      if (!listed.failed() &&
          listed.value == static_cast<std::int32_t>(buffer.size()) &&
          buffer.size() < kMaxTrackRecords) {
        buffer.resize(kMaxTrackRecords);
        listed = reader.readTrackHeaders(
            t, buffer.data(), static_cast<std::int32_t>(buffer.size()));
      }
      const std::int32_t count = listed.value;
      const auto records =
          std::span(buffer).first(static_cast<std::size_t>(count));
      used.recordsRead += records.size();
      if (listed.failed()) {
        track.state = TrackFacts::State::kReadError;
        noteError(facts, listed.failure);
      } else if (count == 0) {
        track.state = TrackFacts::State::kPastEnd;
      } else {
        seen.emplace(*position, t);
        track.summary = summariseTrack(t, records);
        track.recordCount = count;
        track.countField = records.front().sectorCount;
        for (const SectorHeader& r : records) {
          if (r.sectorCount != count) track.countsDisagree = true;
        }
        track.duplicateIds = track.summary.duplicateIds > 0;
        used.textBytes +=
            track.summary.ids.size() + track.summary.problems.size();
        if (options.json) {
          std::size_t kept = 0;
          for (const SectorHeader& r : records) {
            if (used.jsonRecords == kJsonRecordLimit) break;
            const std::size_t bytes = jsonRecordBytes(r, kept == 0);
            if (used.jsonRecordBytes + bytes > kJsonRecordBytes) {
              used.jsonFull = true;
              break;
            }
            used.jsonRecordBytes += bytes;
            ++used.jsonRecords;
            ++kept;
          }
          track.jsonRecords.assign(
              records.begin(),
              records.begin() + static_cast<std::ptrdiff_t>(kept));
        }
      }
    }
    if (track.state != TrackFacts::State::kListed) {
      used.textBytes += kPlainLineBytes;
    }
    image.tracks.push_back(std::move(track));
  }
}

}  // namespace

namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The quirks of one image, each with what d88cut does about it.
std::vector<Quirk> findQuirks(const FileFacts& file, const ImageFacts& image,
                              bool lastImage) {
  std::vector<Quirk> quirks;
  auto add = [&quirks](const char* code, std::string words) {
    quirks.push_back({code, std::move(words)});
  };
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
  if (image.size == 0) {
    add("size-zero",
        "the image-size field is 0, so every track lies past the image; "
        "d88cut ignores them all, and looks for the next image at the same "
        "place");
  } else if (file.size >= 0 && image.size > 0 &&
             image.offset + image.size > file.size) {
    add("size-past-end",
        "the image-size field (" + std::to_string(size) + ") runs " +
            std::to_string(image.offset + image.size - file.size) +
            " bytes past the end of the file; d88cut reads what the file "
            "holds and takes the rest of a region as missing");
  } else if (lastImage && file.size >= 0 && image.size > 0 &&
             image.offset + image.size < file.size) {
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
    if (t.state == TrackFacts::State::kInRecord) continue;
    if (image.size > 0 && t.tableOffset == size) {
      ++atEnd;
      continue;
    }
    if (image.size >= 0 && t.tableOffset > size) {
      ++pastSize;
      continue;
    }
    if (t.tableOffset < previous && backwards < 0) backwards = t.track;
    previous = t.tableOffset;
    if (t.state == TrackFacts::State::kSame) ++shared;
    if (t.state != TrackFacts::State::kListed) continue;
    // 16 records stored big-endian read as 0x1000: a low byte of 0 and a
    // high byte that counts records.
    const bool swapped = (t.countField & 0xFF) == 0 && t.countField >> 8 >= 1 &&
                         t.countField >> 8 <= 64;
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
      cylinders = cylinderOfTrack(t.track) + 1;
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

// The file system of the selected image, as d88fs would read it.
std::optional<FileSystemFacts> findFileSystemFacts(D88Reader& reader,
                                                   FileFacts& facts) {
  fs::D88SectorDevice device(reader);
  const fs::ReadAttempt found = fs::findFileSystem(device);
  noteError(facts, device.firstFailure());
  if (!found.recognised) return std::nullopt;
  const fs::FileSystem& system = found.fileSystem;
  FileSystemFacts out;
  out.kind = system.kind;
  out.name = system.name;
  out.recognisedBy = system.recognisedBy;
  out.freeBytes = system.freeBytes;
  out.problems = static_cast<std::int64_t>(system.problems.size());
  for (const fs::FileEntry& file : system.files) {
    if (file.deleted) continue;
    ++(file.directory ? out.folders : out.files);
    out.problems += static_cast<std::int64_t>(file.problems.size());
  }
  return out;
}

}  // namespace

FileFacts gather(D88Reader& reader, const char* path, const Options& options,
                 bool utf8, const std::string& openFailure,
                 std::vector<SectorHeader>& records) {
  FileFacts facts;
  facts.rawPath = path;
  facts.path = displayPath(path, utf8);
  facts.size = reader.fileSize();
  facts.imageCount = reader.imageCount();
  noteError(facts, openFailure);
  ListingBudget used;
  // Room for the records of most tracks, grown for a longer one, kept for
  // all the files of a run.
  if (records.size() < kFirstTrackRoom) records.resize(kFirstTrackRoom);
  for (std::int32_t i = 0; i < facts.imageCount; ++i) {
    noteError(facts, reader.loadImage(i).failure);
    ImageFacts image;
    image.index = i;
    image.offset = reader.imageOffset(i);
    image.size = reader.imageSize();
    image.media = reader.mediaType();
    image.writeProtection = reader.writeProtection();
    image.rawName = reader.diskName();
    used.textBytes += kImageLineBytes;
    for (const ImageFacts& earlier : facts.images) {
      if (earlier.offset == image.offset) {
        image.sameAs = earlier.sameAs >= 0 ? earlier.sameAs : earlier.index;
        break;
      }
    }
    if (image.sameAs < 0) {
      gatherTracks(reader, options, facts, image, used, records);
      image.quirks = findQuirks(facts, image, i + 1 == facts.imageCount);
      image.fileSystem = findFileSystemFacts(reader, facts);
      if (options.digest) {
        const ReadResult<ContentDigest> digest = contentDigest(reader, i);
        noteError(facts, digest.failure);
        if (digest.value.digest) {
          image.digest = hexDigest(*digest.value.digest);
        } else {
          image.digestNotMade =
              digest.failed() ? "a read error" : digest.value.notMade;
        }
      }
    }
    facts.images.push_back(std::move(image));
  }
  const ReadResult<bool> prepared = prepareForPlan(reader);
  facts.hasPlan = prepared.value;
  noteError(facts, prepared.failure);
  if (facts.hasPlan) {
    // readRegion fills every byte of a region it reads, so the buffer
    // needs no clearing first.
    const std::unique_ptr<std::uint8_t[]> region(
        new std::uint8_t[kTransferBufferSize]);
    for (const CutTarget& target : extractionPlan()) {
      PlanFacts p{target, readRegion(reader, target.region, region.get())};
      noteError(facts, p.read.failure);
      facts.plan.push_back(std::move(p));
    }
  }
  return facts;
}

// ---------------------------------------------------------------------------
// Text.

}  // namespace d88::info
