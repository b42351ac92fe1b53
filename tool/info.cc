#include "tool/info.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/d88_format.h"
#include "image/d88_reader.h"
#include "tool/cut_file.h"
#include "tool/cut_plan.h"
#include "tool/name_display.h"
#include "tool/track_summary.h"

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

std::string addressText(const SectorAddress& a) {
  return "T" + std::to_string(a.track) + " C" + std::to_string(a.c) + " H" +
         std::to_string(a.h) + " R" + std::to_string(a.r) + " N" +
         std::to_string(a.n);
}

// "0, 5-7, 80-163"
std::string rangesText(const std::vector<std::int32_t>& tracks) {
  std::string out;
  for (std::size_t i = 0; i < tracks.size();) {
    std::size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1] == tracks[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(tracks[i]);
    if (j > i) out += "-" + std::to_string(tracks[j]);
    i = j + 1;
  }
  return out;
}

// Beyond this much text about tracks, d88info stops listing them: a crafted
// file of 64 images of 164 tracks each could otherwise fill megabytes.
constexpr std::size_t kTrackReportLimit = 768 * 1024;

// What the track listing has seen so far.
struct TrackReport {
  // Where each track of the image being listed started in the file, so
  // that tracks sharing records are walked and described once. (Tracks of
  // two images never share: each lies inside its image.)
  std::unordered_map<std::int64_t, std::int32_t> seen;  // position -> track
  std::size_t written = 0;  // bytes of track lines printed, all images
  std::vector<std::uint8_t> buffer =
      std::vector<std::uint8_t>(kMaxTrackRecords * kSectorIdSize);
};

// Prints the tracks of the selected image; returns the first read error
// met, if any.
std::string printTracks(D88Reader& reader, const Options& options,
                        TrackReport& report, std::ostream& out) {
  report.seen.clear();
  std::string readError;
  std::vector<std::int32_t> absent;
  // A run of regular tracks of one shape waiting to be printed as one line.
  std::vector<std::int32_t> run;
  std::string runShape;
  auto print = [&](const std::string& line) {
    out << line;
    report.written += line.size();
  };
  auto flush = [&] {
    if (run.empty()) return;
    const std::int32_t t = run.front();
    if (run.size() == 1) {
      print("  track " + std::to_string(t) + ": C" + std::to_string(t / 2) +
            " H" + std::to_string(t % 2) + " " + runShape + "\n");
    } else {
      print("  tracks " + std::to_string(t) + "-" + std::to_string(run.back()) +
            ": " + runShape + ", C/H by position\n");
    }
    run.clear();
  };

  for (std::int32_t t = 0; t < kTrackSlots; ++t) {
    const std::int32_t offset = reader.trackOffset(t);
    if (offset == 0) {
      absent.push_back(t);
      flush();
      continue;
    }
    if (report.written > kTrackReportLimit) {
      flush();
      print("  tracks " + std::to_string(t) +
            "-163 not listed: the report has reached its size limit\n");
      break;
    }
    const std::string label = "  track " + std::to_string(t) + ": ";
    const std::optional<std::int64_t> position = reader.trackPosition(t);
    if (position) {
      if (const auto earlier = report.seen.find(*position);
          earlier != report.seen.end()) {
        flush();
        print(label + "the same records as track " +
              std::to_string(earlier->second) + "\n");
        continue;
      }
    }
    const std::int32_t bytes =
        reader.readTrackIds(t, report.buffer.data(),
                            static_cast<std::int32_t>(report.buffer.size()));
    if (!reader.readError().empty()) {
      flush();
      print(label + "read error\n");
      if (readError.empty()) readError = reader.readError();
      reader.clearReadError();
      continue;
    }
    if (bytes == 0) {
      flush();
      print(label + "table offset " +
            std::to_string(static_cast<std::uint32_t>(offset)) +
            (position ? " is past the end of the file\n"
                      : " is past the image size: the track is ignored\n"));
      continue;
    }
    if (position) report.seen.emplace(*position, t);
    std::vector<SectorId> ids;
    ids.reserve(static_cast<std::size_t>(bytes / kSectorIdSize));
    for (std::int32_t i = 0; i < bytes; i += kSectorIdSize) {
      const auto at = static_cast<std::size_t>(i);
      const std::vector<std::uint8_t>& b = report.buffer;
      ids.push_back({b[at], b[at + 1], b[at + 2], b[at + 3]});
    }
    const TrackSummary s = summariseTrack(t, ids);
    if (s.regular && !options.allTracks) {
      if (!run.empty() && (s.shape != runShape || run.back() != t - 1)) flush();
      runShape = s.shape;
      run.push_back(t);
      continue;
    }
    flush();
    print(label + s.ids + s.problems + "\n");
  }
  flush();
  if (!absent.empty()) print("  absent: " + rangesText(absent) + "\n");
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

  TrackReport report;
  for (std::int32_t i = 0; i < count; ++i) {
    reader.selectImage(i);
    const std::int64_t offset = reader.imageOffset(i);
    const std::int64_t size = reader.imageSize();
    out << "image " << i << ": offset " << offset << ", size "
        << static_cast<std::uint32_t>(reader.imageSize());
    if (size < 0) {
      // readLe32 gives 2^31 and more as negative, and so does every
      // comparison the reader makes with it.
      out << " (2^31 or more: no track of it is read, and no image is "
             "looked for after it)";
    } else if (size < kHeaderSize) {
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
    const std::string tracksError = printTracks(reader, options, report, out);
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
