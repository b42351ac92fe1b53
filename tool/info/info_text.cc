/*
 * Turns the facts gathered about one file into the text report, written piece by piece to one
 * Output. printText drives it: a line for the file, then a block per image with its tracks, file
 * system, digest and quirks, and last the cut plan. Images that repeat an earlier header get one
 * shared line and no block. The small helpers return strings, often empty, that are appended to a
 * line already begun, so the order of the writes is the layout of the report.
 */
#include "tool/info/info_text.h"

#include <string>
#include <vector>

#include "tool/name_display.h"
#include "tool/sector_marks.h"

namespace d88::info {
namespace {

std::string addressText(const SectorAddress& a) {
  return sectorText(a) + " N" + std::to_string(a.n);
}

// "0, 5-7, 80-163"
std::string rangesText(const std::vector<std::int32_t>& tracks) {
  std::string out;
  // Each pass takes the longest stretch of consecutive numbers from i to j. For 0, 5, 6, 7 the
  // first pass gives "0" and the second "5-7". The numbers must be ascending for the ranges to be
  // the shortest.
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

std::string imageSizeNote(const FileFacts& file, const ImageFacts& image) {
  if (image.size < 0) {
    // readLe32 gives 2^31 and more as negative, and so does every
    // comparison the reader makes with it; the scan adds it as it is.
    const std::int64_t next = image.offset + image.size;
    // With offset 3000000000 and size -2147483648, next is 852516352, so the text names that
    // offset. With offset 1000 next is below zero and no offset is given. The size is widened
    // before it is negated because the lowest 32-bit value has no positive counterpart in 32 bits.
    return " (2^31 or more, which counts as negative: no track of it is "
           "read, and " +
           (next < 0
                ? std::string("no image is looked for after it")
                : "the next image is looked for " +
                      std::to_string(-std::int64_t{image.size}) +
                      " bytes before it, at offset " + std::to_string(next)) +
           ")";
  }
  // The first note that fits wins: an image smaller than its header is not also reported as
  // running past the end.
  if (image.size < kHeaderSize) return " (smaller than its header)";
  // A negative file size turns this check off, as it makes printText leave out the byte count.
  if (file.size >= 0 && image.offset + image.size > file.size) {
    return " (runs " + std::to_string(image.offset + image.size - file.size) +
           " bytes past the end of the file)";
  }
  return "";
}

void printTracks(const ImageFacts& image, const Options& options, Output& out) {
  // A run of foldable tracks of one shape waiting to be printed as one line.
  std::vector<std::int32_t> run;
  // Means something only while run is not empty; every track in run has this shape.
  std::string runShape;
  // Has to run before any other track line and once after the loop, or folded tracks would come
  // out of order or be lost. On an empty run it does nothing. The longer form can leave out C and
  // H because summariseTrack makes a track foldable only when all its records carry the C and H of
  // its position.
  auto flush = [&] {
    if (run.empty()) return;
    const std::int32_t t = run.front();
    if (run.size() == 1) {
      out << "  track " << t << ": C" << cylinderOfTrack(t) << " H"
          << headOfTrack(t) << " " << runShape << "\n";
    } else {
      out << "  tracks " << t << "-" << run.back() << ": " << runShape
          << ", C/H by position\n";
    }
    run.clear();
  };
  for (const TrackFacts& track : image.tracks) {
    const std::int32_t t = track.track;
    if (track.state == TrackFacts::State::kListed && track.summary.foldable &&
        !options.allTracks) {
      // A gap in the numbers ends a run as a new shape does: tracks 0, 1 and 3 of one shape print
      // as "tracks 0-1" and "track 3".
      if (!run.empty() &&
          (track.summary.shape != runShape || run.back() != t - 1)) {
        flush();
      }
      // Set after the flush, which still prints the old shape.
      runShape = track.summary.shape;
      run.push_back(t);
      continue;
    }
    flush();
    // One such entry stands for all tracks from t on, so the loop ends here and the switch below
    // does not meet this state.
    if (track.state == TrackFacts::State::kNotListed) {
      out << "  tracks " << t
          << "-163 not listed: the report has reached its size limit\n";
      break;
    }
    out << "  track " << t << ": ";
    switch (track.state) {
      case TrackFacts::State::kListed:
        // The problems text is empty or starts with its own "; ", so no separator is added.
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
      case TrackFacts::State::kNotListed:
        break;
    }
  }
  flush();
  if (!image.absent.empty()) {
    out << "  absent: " << rangesText(image.absent) << "\n";
  }
}

// "; 1 sector with a data CRC error (T1 C0 H1 R5)"
std::string marksText(const RegionRead& read) {
  // The result is empty or begins with "; ", so printPlan can append it to a finished phrase.
  if (read.marked.empty()) return "";
  const RegionRead::MarkedSector& first = read.marked.front();
  const std::string where = " (" + sectorText(first.at) + ")";
  if (read.marked.size() == 1) {
    return "; 1 sector with " + markPhrase(first.header) + where;
  }
  return "; " + std::to_string(read.marked.size()) +
         " sectors with marks, the first with " + markPhrase(first.header) +
         where;
}

void printPlan(const FileFacts& facts, Output& out) {
  out << "cut plan for image 0:\n";
  if (!facts.hasPlan) {
    out << "  no disk image in the file: d88cut writes nothing\n";
    return;
  }
  for (const PlanFacts& p : facts.plan) {
    const Region& r = p.target.region;
    std::string name = p.target.name;
    // Pads short names and cuts longer ones to 8 characters, which keeps the column straight.
    name.resize(8, ' ');
    out << "  " << name;
    switch (p.read.outcome) {
      case RegionRead::Outcome::kReadError:
        out << "unreadable: read error, d88cut writes nothing\n";
        // This goes on to the next region, skipping the marks and line end after the switch, as
        // this row has already ended its line. The cases that break still need both.
        continue;
      case RegionRead::Outcome::kMissing:
        out << "missing: first sector " << addressText(r.start)
            << " not found\n";
        continue;
      case RegionRead::Outcome::kPartial:
        out << "partial: " << p.read.fromDisk << " of " << r.length
            << " bytes from the disk, sector " << addressText(p.read.stop);
        // Negative means the sector was not found; zero or more is the number of bytes a short one
        // gave.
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

}  // namespace

void printText(const FileFacts& facts, const Options& options, bool utf8,
               Output& out) {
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
      // Both the header referred to and the index must carry on: images 1, 2 and 3 that repeat
      // image 0 become "images 1-3".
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
      // The reference still points to the first image of the run, so the offset is that one's.
      out << ": the same header as image " << image.sameAs << ", at offset "
          << image.offset << "\n";
      // The loop's own increment then moves to the image after the run.
      i = last;
      continue;
    }
    // The size is shown unsigned, as stored, while imageSizeNote works on the signed value.
    out << "image " << image.index << ": offset " << image.offset << ", size "
        << static_cast<std::uint32_t>(image.size) << imageSizeNote(facts, image)
        << ", media " << hexByte(image.media) << " (" << mediaName(image.media)
        << "), write protection " << hexByte(image.writeProtection) << " ("
        << writeProtectionName(image.writeProtection) << "), name \""
        << displayName(image.rawName, utf8) << "\"\n";
    printTracks(image, options, out);
    if (image.fileSystem) {
      const FileSystemFacts& fs = *image.fileSystem;
      out << "  file system: " << fs.name << ", " << fs.files
          << (fs.files == 1 ? " file" : " files");
      if (fs.folders > 0) {
        out << ", " << fs.folders << (fs.folders == 1 ? " folder" : " folders");
      }
      if (fs.problems > 0) {
        out << ", " << fs.problems
            << (fs.problems == 1 ? " problem" : " problems")
            << " (see d88fs check)";
      }
      out << "\n";
    }
    if (options.digest) {
      // An empty digest means none was made, and the reason is printed in its place.
      out << "  content digest: "
          << (image.digest.empty() ? "none (" + image.digestNotMade + ")"
                                   : image.digest)
          << "\n";
    }
    if (!image.quirks.empty()) {
      out << "  quirks:\n";
      for (const Quirk& q : image.quirks) {
        out << "    " << q.code << ": " << q.words << "\n";
      }
    }
  }
  // Called even when there are no images; the plan then says so itself.
  printPlan(facts, out);
}

// ---------------------------------------------------------------------------
// JSON: one array, an object per file; the manual page gives the schema.

// `text`, which must be valid UTF-8, as a JSON string: every control
// character (C0, DEL and C1) as a \u escape, so that none reaches a
// terminal that shows the JSON, and distinct texts stay distinct.

}  // namespace d88::info
