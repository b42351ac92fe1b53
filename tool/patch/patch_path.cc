/*
 * Turns the second side of a comparison into an open disk image, then turns the differences
 * between two images into the sectors of a patch. resolveSides runs first: it decides what B is
 * and, for an IPS or BPS patch, reopens B's reader on A's file patched in memory. makeSectorPatch
 * then compares the images through the same two readers and reads each changed sector from both.
 * The readers are the state the two steps share, so they must stay open in between, and the
 * `compared` text of the first step names B in the second. Failures come back as `problem` and
 * `code`.
 */
#include "tool/patch/patch_path.h"

#include <algorithm>
#include <memory>
#include <span>
#include <tuple>
#include <utility>

#include "platform/memory_source.h"
#include "tool/command_line.h"
#include "tool/disk_compare.h"
#include "tool/image_check.h"
#include "tool/name_display.h"
#include "tool/patch/sha256.h"
#include "tool/whole_file.h"

namespace d88 {
namespace {

// The most places whose marks differ that a patch's comment names, and the
// most places a refused patch names.
constexpr std::int64_t kNamedUnpatched = 20000;
constexpr std::int64_t kNamedRefusals = 5;

std::string notADisk(const std::string& shown, const std::string& why) {
  return "cannot compare: " + shown + " is not a D88 disk image: " + why;
}

// The whole file of `reader` to patch, or nullopt with `error` and its
// `code`.
std::optional<std::vector<std::uint8_t>> wholeFile(D88Reader& reader,
                                                   std::string& error,
                                                   StatusCode& code) {
  // The limit for a patched result also applies to the files read in. `error` and `code` are
  // written only on failure, so a caller can pass its result's own fields.
  WholeFile whole = readWholeFile(reader, kMaxPatchedSize);
  if (whole.ok()) return std::move(whole.bytes);
  error = whole.tooLarge ? "too large to patch in memory" : whole.failure;
  code = whole.tooLarge ? StatusCode::kTooLarge : StatusCode::kIo;
  return std::nullopt;
}

}  // namespace

FilePatchKind wholeFilePatchKind(D88Reader& b, std::string_view path) {
  // The extension settles it before any byte is read, so a file named .ips that holds something
  // else is still taken as IPS and left for applyIps to refuse.
  const std::string extension = lowerExtension(path);
  if (extension == "ips") return FilePatchKind::kIps;
  if (extension == "bps") return FilePatchKind::kBps;
  // Five bytes hold "PATCH", the longer of the two openings.
  std::uint8_t magic[5] = {};
  const std::int64_t magicBytes = b.readBytes(0, magic, sizeof magic).value;
  // A negative count is raised to 0; cast to size_t as it is, it would make a span far beyond
  // `magic`.
  const FilePatchKind kind = filePatchKind(std::span(
      magic, static_cast<std::size_t>(std::max<std::int64_t>(magicBytes, 0))));
  // The whole file is read only when it both starts like a patch and opens as a disk; the other
  // cases are settled here.
  if (kind == FilePatchKind::kNone || !notADiskImage(b).empty()) return kind;
  std::string unread;
  StatusCode code = StatusCode::kOk;
  const auto whole = wholeFile(b, unread, code);
  // A file that cannot be read whole, or is too large to, counts as a disk here, and the reason is
  // dropped.
  return whole && filePatchProblem(*whole).empty() ? kind
                                                   : FilePatchKind::kNone;
}

ResolvedSides resolveSides(const DiskSide& sideA, const DiskSide& sideB) {
  D88Reader& a = *sideA.reader;
  D88Reader& b = *sideB.reader;
  ResolvedSides resolved;
  resolved.compared = sideB.shown;
  if (const std::string why = notADiskImage(a); !why.empty()) {
    resolved.problem = notADisk(sideA.shown, why);
    resolved.code = StatusCode::kNotADisk;
    return resolved;
  }
  // B as a whole-file patch of A: A patched in memory is compared.
  resolved.kind = wholeFilePatchKind(b, sideB.path);
  if (resolved.kind == FilePatchKind::kNone && sideB.patchOnly) {
    resolved.problem =
        sideB.shown + " is a D88 disk image, not an IPS or BPS patch";
    resolved.code = StatusCode::kUnsupported;
    return resolved;
  }
  if (resolved.kind == FilePatchKind::kNone) {
    if (const std::string why = notADiskImage(b); !why.empty()) {
      resolved.problem = notADisk(sideB.shown, why);
      resolved.code = StatusCode::kNotADisk;
      return resolved;
    }
  } else {
    std::string why;
    auto source = wholeFile(a, why, resolved.code);
    if (!source) {
      resolved.problem = "cannot read " + sideA.shown + ": " + why;
      resolved.reason = why;
      return resolved;
    }
    const auto patch = wholeFile(b, why, resolved.code);
    if (!patch) {
      resolved.problem = "cannot read " + sideB.shown + ": " + why;
      resolved.reason = why;
      return resolved;
    }
    // The patch is already in memory, so the reader can be let go. If the patch is then refused,
    // `b` stays closed, and callers must not read from it after a `problem`.
    b.close();
    // The source is held once: IPS patches it in place.
    PatchedFile patched = resolved.kind == FilePatchKind::kIps
                              ? applyIps(std::move(*source), *patch)
                              : applyBps(*source, *patch);
    // applyBps only reads the source, so its bytes are still held here. Freeing them now avoids
    // keeping A's file beside the patched one for the rest of the comparison.
    source.reset();
    if (!patched.error.empty()) {
      resolved.problem = sideB.shown + ": " + patched.error;
      resolved.code = StatusCode::kCorrupt;
      return resolved;
    }
    b.openSource(std::make_unique<MemorySource>(std::move(patched.bytes)));
    resolved.compared = sideA.shown + " patched by " + sideB.shown;
    // A patch can apply cleanly and still not leave a disk image, so the result is checked like
    // any other B.
    if (const std::string notDisk = notADiskImage(b); !notDisk.empty()) {
      resolved.problem = notADisk(resolved.compared, notDisk);
      resolved.code = StatusCode::kNotADisk;
      return resolved;
    }
  }
  // Done last because B's image count is known only once its reader is open on what is really
  // compared; a patch may change it. Numbers start at 0, so a file with 2 images has 0 and 1.
  for (const auto& [reader, image, shown] :
       {std::tuple<D88Reader*, std::int32_t, const std::string*>{
            &a, sideA.image, &sideA.shown},
        {&b, sideB.image, &resolved.compared}}) {
    if (image < 0 || image >= reader->imageCount()) {
      resolved.problem = *shown + " has no image " + std::to_string(image) +
                         " (it has " + std::to_string(reader->imageCount()) +
                         ")";
      resolved.code = StatusCode::kNotFound;
      return resolved;
    }
  }
  return resolved;
}

MadePatch makeSectorPatch(const DiskSide& sideA, const DiskSide& sideB,
                          const std::string& compared, const FileLayout* own) {
  D88Reader& a = *sideA.reader;
  D88Reader& b = *sideB.reader;
  // A changed sector as the comparison reports it: where its data lie in each file, not the data
  // themselves. Those are read after the comparison, once it is known that a patch can be made.
  struct Place {
    std::int32_t track = 0;
    SectorId id;
    std::int32_t occurrence = 1;
    std::int64_t aData = 0, bData = 0;
    std::int32_t length = 0;
  };
  std::vector<Place> places;
  std::vector<std::string> refusals;
  std::int64_t refused = 0, marksDiffering = 0;
  MadePatch made;
  // A patch carries whole sectors' data only.
  const DifferenceSink sink = [&](const SectorDifference& d) {
    // True when both files hold all the data the sector's header promises. A sector cut short on
    // either side falls through to the refusals below.
    const bool whole = d.heldA == d.a.dataLength && d.heldB == d.b.dataLength;
    if (d.kind == SectorDifference::Kind::kMarks) {
      // Counted even when no longer named, so the total is right for the "and ... more" line;
      // `refused` works the same way.
      if (marksDiffering++ < kNamedUnpatched) {
        made.unpatched.push_back(differenceText(d));
      }
    } else if (d.kind == SectorDifference::Kind::kData && whole) {
      places.push_back(
          {d.track, d.id, d.occurrence, d.aData, d.bData, d.heldA});
    } else if (refused++ < kNamedRefusals) {
      refusals.push_back(differenceText(d));
    }
  };
  const DiskComparison c =
      compareDisks(a, sideA.image, b, sideB.image, 0, sink, cutLayout(), own);
  // The comparison did not finish, so the places noted so far are dropped as incomplete. Trouble
  // tied to a file becomes kIo and names that side; other trouble keeps kTooLarge.
  if (!c.trouble.empty()) {
    made.unpatched.clear();
    made.code = StatusCode::kTooLarge;
    if (c.troubleFile != 0) {
      made.problem = "cannot read " +
                     (c.troubleFile == 'A' ? sideA.shown : compared) + ": ";
      made.code = StatusCode::kIo;
      made.reason = c.trouble;
    }
    made.problem += c.trouble;
    return made;
  }
  made.same = c.sectorsDiffering == 0;
  for (std::size_t f = 0; f < c.ownFilesChanging.size(); ++f) {
    // `own` may be null and is used only for a flag that is set, so compareDisks must set none
    // when it was given no layout.
    if (!c.ownFilesChanging[f]) continue;
    if (!made.ownFilesChanging.empty()) made.ownFilesChanging += ", ";
    made.ownFilesChanging += displayPath(own->fileName(f), true);
  }
  // One such sector is enough to refuse the whole patch. With 7 of them, 5 are listed and the last
  // line says "... and 2 more".
  if (refused > 0) {
    made.unpatched.clear();
    made.problem =
        "cannot make a patch: a patch carries sectors' data only, and " +
        std::to_string(refused) +
        (refused == 1 ? " sector is" : " sectors are") +
        " added, removed or of another length:";
    made.code = StatusCode::kUnsupported;
    for (const std::string& r : refusals) made.problem += "\n  " + r;
    if (refused > static_cast<std::int64_t>(refusals.size())) {
      made.problem +=
          "\n  ... and " +
          std::to_string(refused - static_cast<std::int64_t>(refusals.size())) +
          " more";
    }
    return made;
  }
  if (marksDiffering > static_cast<std::int64_t>(made.unpatched.size())) {
    // Worked out before the line is added, as that line would count as a place: 20003 differing
    // with 20000 named gives 3.
    const std::int64_t more =
        marksDiffering - static_cast<std::int64_t>(made.unpatched.size());
    made.unpatched.push_back("and " + std::to_string(more) + " more " +
                             (more == 1 ? "sector" : "sectors") +
                             " whose marks differ");
  }
  made.sectors.reserve(places.size());
  // One buffer serves every sector's old data, which are needed only for the hash. Lengths are not
  // checked against it, so it must hold the longest sector; D88 stores a data size in 16 bits, at
  // most 65535.
  std::vector<std::uint8_t> oldData(0x10000);
  for (const Place& p : places) {
    PatchSector s;
    s.track = p.track;
    s.id = p.id;
    s.occurrence = p.occurrence;
    const auto length = static_cast<std::size_t>(p.length);
    s.data.resize(length);
    const ReadResult<std::int64_t> was =
        a.readBytes(p.aData, oldData.data(), p.length);
    const ReadResult<std::int64_t> now =
        b.readBytes(p.bData, s.data.data(), p.length);
    // A short read counts as a failure too, since the hash would otherwise cover bytes left from
    // the sector before. When both sides fail, A is the one named.
    if (was.failed() || now.failed() || was.value != p.length ||
        now.value != p.length) {
      const bool inA = was.failed() || was.value != p.length;
      const ReadResult<std::int64_t>& bad = inA ? was : now;
      made.reason = bad.failed() ? bad.failure : "it ends early";
      made.problem =
          "cannot read " + (inA ? sideA.shown : compared) + ": " + made.reason;
      made.code = StatusCode::kIo;
      // Sectors already gathered are dropped, so a failed call never hands back part of a patch.
      made.sectors.clear();
      return made;
    }
    // Cut to this sector's length, because the buffer is larger and still holds older bytes behind
    // it.
    s.oldHash = sha256(std::span(oldData.data(), length));
    s.newHash = sha256(s.data);
    made.sectors.push_back(std::move(s));
  }
  return made;
}

std::string unpatchedNote(const std::string& place) {
  return "note: " + place + ": marks are not part of a patch";
}

}  // namespace d88
