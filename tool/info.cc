#include "tool/info.h"

#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "image/d88_format.h"
#include "image/d88_reader.h"
#include "tool/cut_file.h"
#include "tool/cut_plan.h"
#include "tool/name_display.h"

namespace d88 {
namespace {

constexpr std::string_view kUsage = "Usage: d88info [--tracks] IMAGE\n";
constexpr std::string_view kHelp =
    "Shows the disk images in a D88 file, the sector IDs of their tracks,\n"
    "and what d88cut would cut from the first image. Writes no file.\n"
    "\n"
    "  --tracks    list every track; by default runs of regular tracks\n"
    "              are summarised in one line\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when the file was shown, 1 when it cannot be opened,\n"
    "2 for a wrong command line.\n";

struct Options {
  bool allTracks = false;
  const char* path = nullptr;
};

std::string mediaName(std::int32_t media) {
  switch (media) {
    case 0x00:
      return "2D";
    case 0x10:
      return "2DD";
    case 0x20:
      return "2HD";
    case 0x30:
      return "1D";
    case 0x40:
      return "1DD";
    default:
      return "unknown";
  }
}

std::string hexByte(std::int32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

// The parts, printed one after another. (Numbers of one byte need a + to
// print as numbers.)
template <typename... Parts>
std::string text(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

std::string addressText(const SectorAddress& a) {
  return text("T", a.track, " C", a.c, " H", a.h, " R", a.r, " N", a.n);
}

std::string idText(const SectorId& id) {
  return text("C", +id.c, "/H", +id.h, "/R", +id.r, "/N", +id.n);
}

// "0, 5-7, 80-163"
std::string rangesText(const std::vector<std::int32_t>& tracks) {
  std::string out;
  for (std::size_t i = 0; i < tracks.size();) {
    std::size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1] == tracks[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(tracks[i]);
    if (j > i) out += text("-", tracks[j]);
    i = j + 1;
  }
  return out;
}

// What one track's listing says, in a few words.
struct TrackSummary {
  std::string ids;       // "C38 H1 R1-16 N1", or the list in record order
  std::string shape;     // ids without C/H when they match the position
  std::string problems;  // "; duplicate R5; ..." or empty
  bool regular = false;  // C/H as positioned, R ascending, no problems
};

TrackSummary summarise(std::int32_t track, const std::vector<SectorId>& ids) {
  TrackSummary s;
  const std::int32_t c = track / 2, h = track % 2;
  bool commonChn = true, ascending = true, positioned = true;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    commonChn = commonChn && ids[i].c == ids[0].c && ids[i].h == ids[0].h &&
                ids[i].n == ids[0].n;
    ascending = ascending && (i == 0 || ids[i].r == ids[i - 1].r + 1);
    positioned = positioned && ids[i].c == c && ids[i].h == h;
  }

  std::set<std::string> seen, duplicates;
  for (const SectorId& id : ids) {
    const std::string key = commonChn ? text("R", +id.r) : idText(id);
    if (!seen.insert(key).second) duplicates.insert(key);
  }

  if (commonChn) {
    const SectorId& first = ids.front();
    std::string rs;
    if (ascending) {
      rs = text("R", +first.r);
      if (ids.size() > 1) rs += text("-", +ids.back().r);
      s.shape = text(rs, " N", +first.n);
    } else {
      rs = "R";
      for (std::size_t i = 0; i < ids.size(); ++i) {
        rs += text(i ? "," : "", +ids[i].r);
      }
      s.shape = text("N", +first.n, " ", rs);
    }
    s.ids = text("C", +first.c, " H", +first.h, " ", s.shape);
  } else {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      s.ids += text(i ? " " : "", idText(ids[i]));
    }
    s.shape = s.ids;
  }

  for (const std::string& d : duplicates) s.problems += "; duplicate " + d;
  if (!positioned) {
    s.problems +=
        text("; C/H differ from the track's position (C", c, " H", h, ")");
  }
  s.regular = commonChn && ascending && positioned && s.problems.empty();
  return s;
}

// Prints the tracks of the selected image; returns the first read error met,
// if any.
std::string printTracks(D88Reader& reader, const Options& options,
                        std::ostream& out) {
  std::string readError;
  std::vector<std::uint8_t> buffer(kMaxTrackRecords * kSectorIdSize);
  std::vector<std::int32_t> absent;
  // A run of regular tracks of one shape waiting to be printed as one line.
  std::vector<std::int32_t> run;
  std::string runShape;
  auto flush = [&] {
    if (run.empty()) return;
    if (run.size() == 1) {
      const std::int32_t t = run.front();
      out << "  track " << t << ": C" << t / 2 << " H" << t % 2 << " "
          << runShape << "\n";
    } else {
      out << "  tracks " << run.front() << "-" << run.back() << ": " << runShape
          << ", C/H by position\n";
    }
    run.clear();
  };

  for (std::int32_t t = 0; t < kTrackSlots; ++t) {
    if (reader.trackOffset(t) == 0) {
      absent.push_back(t);
      flush();
      continue;
    }
    const std::int32_t bytes = reader.readTrackIds(
        t, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (!reader.readError().empty()) {
      flush();
      out << "  track " << t << ": read error\n";
      if (readError.empty()) readError = reader.readError();
      reader.clearReadError();
      continue;
    }
    if (bytes == 0) {
      flush();
      out << "  track " << t << ": table offset " << reader.trackOffset(t)
          << " is past the image size or the end of the file\n";
      continue;
    }
    std::vector<SectorId> ids;
    for (std::int32_t i = 0; i < bytes; i += kSectorIdSize) {
      const auto at = static_cast<std::size_t>(i);
      ids.push_back(
          {buffer[at], buffer[at + 1], buffer[at + 2], buffer[at + 3]});
    }
    const TrackSummary s = summarise(t, ids);
    if (s.regular && !options.allTracks) {
      if (!run.empty() && (s.shape != runShape || run.back() != t - 1)) flush();
      runShape = s.shape;
      run.push_back(t);
      continue;
    }
    flush();
    out << "  track " << t << ": " << s.ids << s.problems << "\n";
  }
  flush();
  if (!absent.empty()) out << "  absent: " << rangesText(absent) << "\n";
  return readError;
}

// Prints the plan for image 0; returns the first read error met, if any.
std::string printPlan(D88Reader& reader, std::ostream& out) {
  out << "cut plan for image 0:\n";
  if (!reader.selectImage(0)) {
    out << "  no disk image in the file: d88cut writes nothing\n";
    return reader.readError();
  }
  std::string readError = reader.readError();
  reader.setSectorRange(kFirstSector, kLastSector);
  std::vector<std::uint8_t> buffer(kTransferBufferSize);
  for (const CutTarget& target : extractionPlan()) {
    const Region& r = target.region;
    const RegionRead read = readRegion(reader, r, buffer.data());
    std::string name = target.name;
    name.resize(8, ' ');
    out << "  " << name;
    switch (read.outcome) {
      case RegionRead::Outcome::kReadError:
        out << "unreadable: read error, d88cut writes nothing\n";
        break;
      case RegionRead::Outcome::kMissing:
        out << "missing: first sector " << addressText(r.start)
            << " not found\n";
        break;
      case RegionRead::Outcome::kPartial:
        out << "partial: " << read.fromDisk << " of " << r.length
            << " bytes from the disk, sector " << addressText(read.stop)
            << " missing or short\n";
        break;
      case RegionRead::Outcome::kComplete:
        out << "complete: " << r.length << " bytes\n";
        break;
    }
    if (readError.empty()) readError = reader.readError();
  }
  return readError;
}

// Parses the command line; on a usage error returns the message.
std::optional<std::string> parse(std::span<const char* const> args,
                                 Options& options, bool& help, bool& version) {
  bool endOfOptions = false;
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
    } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
      return "unknown option '" + std::string(a) + "'";
    } else if (options.path != nullptr) {
      return "only one IMAGE may be given";
    } else {
      options.path = args[i];
    }
  }
  if (!help && !version && options.path == nullptr) return "no IMAGE given";
  return std::nullopt;
}

}  // namespace

int runD88Info(std::span<const char* const> args, std::ostream& out,
               std::ostream& err, bool utf8) {
  Options options;
  bool help = false, version = false;
  if (const auto problem = parse(args, options, help, version)) {
    err << "d88info: " << *problem << " (see d88info --help)\n";
    return kInfoExitUsage;
  }
  if (help) {
    out << kUsage << kHelp;
    return kInfoExitSuccess;
  }
  if (version) {
    out << "d88info " << D88CUT_VERSION << "\n";
    return kInfoExitSuccess;
  }

  D88Reader reader;
  const std::string path = displayPath(options.path, utf8);
  if (!reader.open(options.path)) {
    err << "d88info: cannot open " << path << ": " << reader.readError()
        << "\n";
    return kInfoExitFailure;
  }
  const std::int64_t fileSize = reader.fileSize();
  const bool sizeKnown = fileSize >= 0;
  // The first read error met anywhere; reported once, at the end.
  std::string readError = reader.readError();

  const std::int32_t count = reader.imageCount();
  out << path << ": ";
  if (sizeKnown) out << fileSize << " bytes, ";
  out << count << (count == 1 ? " image" : " images");
  if (count == kMaxImages) out << " (the most that are looked for)";
  out << "\n";

  for (std::int32_t i = 0; i < count; ++i) {
    reader.selectImage(i);
    const std::int64_t offset = reader.imageOffset(i);
    const std::int64_t size = reader.imageSize();
    out << "image " << i << ": offset " << offset << ", size "
        << static_cast<std::uint32_t>(reader.imageSize());
    if (size < kHeaderSize) {
      out << " (smaller than its header)";
    } else if (sizeKnown && offset + size > fileSize) {
      out << " (runs " << offset + size - fileSize
          << " bytes past the end of the file)";
    }
    out << ", media " << hexByte(reader.mediaType()) << " ("
        << mediaName(reader.mediaType()) << "), name \""
        << displayName(reader.diskName(), utf8) << "\"\n";
    if (readError.empty()) readError = reader.readError();
    reader.clearReadError();
    const std::string tracksError = printTracks(reader, options, out);
    if (readError.empty()) readError = tracksError;
  }
  const std::string planError = printPlan(reader, out);
  if (readError.empty()) readError = planError;
  if (!readError.empty()) {
    err << "d88info: cannot read " << path << ": " << readError << "\n";
    return kInfoExitFailure;
  }
  return kInfoExitSuccess;
}

}  // namespace d88
