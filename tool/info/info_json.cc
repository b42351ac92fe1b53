#include "tool/info/info_json.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tool/cut_warnings.h"
#include "tool/name_display.h"
#include "tool/sector_marks.h"

namespace d88::info {

namespace {

std::string jsonAddress(const SectorAddress& a) {
  return "{\"track\":" + std::to_string(a.track) +
         ",\"c\":" + std::to_string(a.c) + ",\"h\":" + std::to_string(a.h) +
         ",\"r\":" + std::to_string(a.r) + ",\"n\":" + std::to_string(a.n) +
         "}";
}

// Appends the marks of a header as a JSON array of their words.
void appendJsonMarks(std::string& out, const SectorHeader& h) {
  // Needs its own branch, since the code below writes the opening quote before any word and would
  // give [""] for no marks.
  if (!isMarked(h)) {
    out += "[]";
    return;
  }
  out += "[\"";
  // The separator closes one string and opens the next, so words a and b come out as ["a","b"].
  // The words are not escaped here.
  appendMarkWords(out, h, "\",\"");
  out += "\"]";
}

// The decimal digits of 0 ... 999, three bytes each (unused ones 0), and
// how many of them the number takes: most fields of a header are below
// 1,000, and a record's object is mostly them.
struct SmallNumbers {
  char digits[1000][3] = {};
  std::uint8_t sizes[1000] = {};
  constexpr SmallNumbers() {
    for (int v = 0; v < 1000; ++v) {
      const int size = v < 10 ? 1 : v < 100 ? 2 : 3;
      sizes[v] = static_cast<std::uint8_t>(size);
      int rest = v;
      for (int i = size - 1; i >= 0; --i) {
        digits[v][i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
      }
    }
  }
};
constexpr SmallNumbers kSmallNumbers;

// Writes `value` in decimal at `at`, which has room for 12 bytes more;
// returns the end.
char* putNumber(char* at, std::int32_t value) {
  if (value >= 0 && value < 1000) {
    std::memcpy(at, kSmallNumbers.digits[value], 3);
    return at + kSmallNumbers.sizes[value];
  }
  return std::to_chars(at, at + 12, value).ptr;
}

// Writes a string literal without its terminating zero; returns the end.
template <std::size_t N>
char* putText(char* at, const char (&text)[N]) {
  std::memcpy(at, text, N - 1);
  return at + (N - 1);
}

// Writes the members of a header's object before its marks, "c":... to
// "length":...; `at` has room for 192 bytes. Returns the end.
char* putHeaderNumbers(char* at, const SectorHeader& h) {
  char* p = putText(at, "\"c\":");
  p = putNumber(p, h.id.c);
  p = putText(p, ",\"h\":");
  p = putNumber(p, h.id.h);
  p = putText(p, ",\"r\":");
  p = putNumber(p, h.id.r);
  p = putText(p, ",\"n\":");
  p = putNumber(p, h.id.n);
  p = putText(p, ",\"count\":");
  p = putNumber(p, h.sectorCount);
  p = putText(p, ",\"density\":");
  p = putNumber(p, h.density);
  p = putText(p, ",\"deleted\":");
  p = putNumber(p, h.deleted);
  p = putText(p, ",\"status\":");
  p = putNumber(p, h.status);
  p = putText(p, ",\"length\":");
  return putNumber(p, h.dataLength);
}

// Appends the members of a header's JSON object: "c":...,"marks":[...].
// Every record of a listing passes here: the numbers are written into one
// buffer and appended at once.
void appendHeader(std::string& out, const SectorHeader& h) {
  char text[192];  // more than the members before the marks can take
  char* p = putHeaderNumbers(text, h);
  if (!isMarked(h)) {
    p = putText(p, ",\"marks\":[]");
    out.append(text, static_cast<std::size_t>(p - text));
    return;
  }
  p = putText(p, ",\"marks\":");
  out.append(text, static_cast<std::size_t>(p - text));
  appendJsonMarks(out, h);
}

// The decimal digits of `value`.
std::size_t numberSize(std::int32_t value) {
  if (value >= 0 && value < 1000) return kSmallNumbers.sizes[value];
  char digits[12];
  return static_cast<std::size_t>(
      std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

// The bytes of an unmarked record's object but its numbers: what
// putHeaderNumbers writes around them, the braces and the empty marks.
constexpr std::size_t kUnmarkedRecordText =
    sizeof(
        "{\"c\":,\"h\":,\"r\":,\"n\":,\"count\":,\"density\":,\"deleted\":,"
        "\"status\":,\"length\":,\"marks\":[]}") -
    1;

// Writes the records' objects of a track's "records" list, comma
// separated, a few kilobytes at a time.
void writeJsonRecords(Output& out, const std::vector<SectorHeader>& records) {
  char text[8192];
  std::size_t used = 0;
  bool first = true;
  for (const SectorHeader& h : records) {
    if (sizeof text - used < 256) {
      out.write(std::string_view(text, used));
      used = 0;
    }
    if (isMarked(h)) {
      out.write(std::string_view(text, used));
      used = 0;
      std::string list = first ? "" : ",";
      list += '{';
      appendHeader(list, h);
      list += '}';
      out.write(list);
    } else {
      char* p = text + used;
      if (!first) *p++ = ',';
      *p++ = '{';
      p = putHeaderNumbers(p, h);
      p = putText(p, ",\"marks\":[]}");
      used = static_cast<std::size_t>(p - text);
    }
    first = false;
  }
  out.write(std::string_view(text, used));
}

// Members only, no braces, so that printJson can put a marked sector's "track" in the same object
// ahead of them.
std::string jsonHeader(const SectorHeader& h) {
  std::string out;
  appendHeader(out, h);
  return out;
}

// These words are output that scripts match on, and printJson writes them between quotes without
// escaping.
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

}  // namespace

// The returned size includes the comma, which gatherTracks counts against its byte limit. When a
// record would pass that limit, it cuts the list back to its earlier length, so this must only
// ever add at the end.
std::size_t appendJsonRecord(std::string& list, const SectorHeader& header) {
  const std::size_t before = list.size();
  if (!list.empty()) list += ',';
  list += '{';
  appendHeader(list, header);
  list += '}';
  return list.size() - before;
}

std::size_t jsonRecordBytes(const SectorHeader& h, bool first) {
  if (isMarked(h)) {
    std::string list = first ? "" : "{}";
    return appendJsonRecord(list, h);
  }
  return (first ? 0 : 1) + kUnmarkedRecordText + numberSize(h.id.c) +
         numberSize(h.id.h) + numberSize(h.id.r) + numberSize(h.id.n) +
         numberSize(h.sectorCount) + numberSize(h.density) +
         numberSize(h.deleted) + numberSize(h.status) +
         numberSize(h.dataLength);
}

void printJson(const FileFacts& facts, Output& out) {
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
        << ",\"name\":" << jsonString(decodedName(image.rawName))
        << ",\"nameBytes\":" << jsonHex(image.rawName);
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
        out << ",\"recordCount\":" << t.recordCount << ",\"records\":[";
        writeJsonRecords(out, t.jsonRecords);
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
    out << "]";
    if (!image.digest.empty()) {
      out << ",\"contentDigest\":\"" << image.digest << "\"";
    } else if (!image.digestNotMade.empty()) {
      out << ",\"contentDigest\":null";
    }
    // Only where one is found: the JSON of a disk without one is as it was.
    if (image.fileSystem) {
      const FileSystemFacts& fs = *image.fileSystem;
      out << ",\"fileSystem\":{\"kind\":" << jsonString(fs.kind)
          << ",\"name\":" << jsonString(fs.name)
          << ",\"recognisedBy\":" << jsonString(fs.recognisedBy)
          << ",\"files\":" << fs.files << ",\"folders\":" << fs.folders
          << ",\"freeBytes\":" << fs.freeBytes
          << ",\"problems\":" << fs.problems << "}";
    }
    out << "}";
  }
  out << "],\n\"plan\":";
  if (!facts.hasPlan) {
    out << "null}";
    return;
  }
  out << "[";
  for (std::size_t i = 0; i < facts.plan.size(); ++i) {
    const PlanFacts& p = facts.plan[i];
    // Where a partial region stopped, and the first sector of a missing one.
    const bool stopped = p.read.outcome == RegionRead::Outcome::kPartial ||
                         p.read.outcome == RegionRead::Outcome::kMissing;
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
      out << (m ? "," : "") << "{\"track\":" << s.at.track << ","
          << jsonHeader(s.header) << "}";
    }
    out << "],\"warnings\":[";
    // Those of a file d88cut writes: a complete or partial region.
    if (p.read.outcome == RegionRead::Outcome::kComplete ||
        p.read.outcome == RegionRead::Outcome::kPartial) {
      const std::vector<std::string> warnings = cutWarnings(p.target, p.read);
      for (std::size_t w = 0; w < warnings.size(); ++w) {
        out << (w ? "," : "") << jsonString(warnings[w]);
      }
    }
    out << "]}";
  }
  out << "]}";
}

// ---------------------------------------------------------------------------

// Parses the command line; on a usage error returns the message.

}  // namespace d88::info
