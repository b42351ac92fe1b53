/*
 * Applies a patch to one image of a disk file, all or nothing. The patch comes as a file, as text
 * or as ready sectors, and a whole-file patch is first turned into sectors by comparing the two
 * sides. plan() finds each sector by track, ID and occurrence, tests its present data against the
 * patch's old and new hashes, and leaves the writes in patches_ and the tallies in counts_. The
 * copy is then made from patches_, and report() reads the tallies, so both need a plan that
 * succeeded. The writes point into the patch's data, which must live until the copy is made.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/image_file.h"
#include "tool/command_line.h"
#include "tool/disk_compare.h"
#include "tool/patch/patch_path.h"
#include "tool/put/put_runs.h"
#include "tool/whole_file.h"

namespace d88::putting {

// Reads and checks a sector patch before the image is opened, so a bad one is refused early. A
// whole-file patch can only be turned into sectors with the image open, and its reader `text`
// stays open until then.
int PatchRun::run(const char* patchPath, std::int32_t image,
                  const char* imagePath, const char* outputPath) {
  const std::string patchName = shownInput(patchPath, console_);
  const std::string imageName = shownInput(imagePath, console_);
  const std::string outputName = shownPath(outputPath, console_);
  // The patch, read whole (a pipe too: the file source copies one).
  D88Reader text;
  const ReadResult<bool> patchOpened = openInput(text, patchPath);
  if (!patchOpened.value) {
    return fail("cannot open " + patchName + ": " + patchOpened.failure,
                StatusCode::kIo, patchOpened.failure, patchName);
  }
  const std::int64_t size = text.fileSize();
  if (patchOpened.failed()) {
    return fail("cannot read " + patchName + ": " + patchOpened.failure,
                StatusCode::kIo, patchOpened.failure, patchName);
  }
  // A negative size gets the same refusal as one above the limit.
  if (size < 0 || size > ImageFile::kMaxCopySize) {
    return fail(patchName + " is too large for a patch");
  }
  // Taken now, because `text` may be closed by the time OUTPUT is compared with the patch.
  const FileIdentity patchIdentity = text.fileIdentity();
  // An IPS or BPS patch of the image's file is applied as the sector patch
  // d88diff makes of it, once the image is open.
  // A name that says it is a sector patch is read as one.
  const bool namedSectorPatch = lowerExtension(patchPath) == "d88patch";
  const FilePatchKind wholeFile = namedSectorPatch
                                      ? FilePatchKind::kNone
                                      : wholeFilePatchKind(text, patchPath);
  ParsedPatch patch;
  if (wholeFile == FilePatchKind::kNone) {
    const WholeFile whole = readWholeFile(
        text, static_cast<std::uint64_t>(ImageFile::kMaxCopySize));
    if (whole.tooLarge) return fail(patchName + " is too large for a patch");
    if (!whole.ok()) {
      return fail("cannot read " + patchName + ": " + whole.failure,
                  StatusCode::kIo, whole.failure, patchName);
    }
    text.close();
    patch = parseSectorPatch(std::string_view(
        reinterpret_cast<const char*>(whole.bytes.data()), whole.bytes.size()));
    if (!usable(patch, patchName)) return kExitFailure;
  }
  D88Reader reader;
  const ReadResult<bool> opened = openInput(reader, imagePath);
  if (!opened.value) {
    return fail("cannot open " + imageName + ": " + opened.failure,
                StatusCode::kIo, opened.failure, imageName);
  }
  if (opened.failed()) {
    return fail("cannot read " + imageName + ": " + opened.failure,
                StatusCode::kIo, opened.failure, imageName);
  }
  const FileIdentity output = identifyFile(outputPath);
  if (output.sameAs(reader.fileIdentity())) {
    return fail(inputImageRefusal(outputName), StatusCode::kIo,
                std::string(kInputImageWords), outputName);
  }
  // Writing the new image there would destroy the patch.
  if (output.sameAs(patchIdentity)) {
    const std::string words = "it is the patch " + patchName +
                              " (write the new image to another file)";
    return fail("cannot write " + outputName + ": " + words, StatusCode::kIo,
                words, outputName);
  }
  if (wholeFile != FilePatchKind::kNone) {
    // The image is one side and the whole-file patch the other. The sectors in which they differ
    // become the patch, so plan() and its checks serve every kind of patch.
    const DiskSide a{&reader, imageName, imagePath, image};
    const DiskSide b{&text, patchName, patchPath, image, true};
    const ResolvedSides resolved = resolveSides(a, b);
    if (!resolved.problem.empty()) {
      return fail(resolved.problem, resolved.code, resolved.reason);
    }
    const MadePatch made = makeSectorPatch(a, b, resolved.compared);
    // Places the sector patch cannot express are told as notes; they do not stop the run by
    // themselves.
    for (const std::string& place : made.unpatched) {
      err_ << "d88put: " << unpatchedNote(place) << "\n";
    }
    if (!made.problem.empty()) {
      return fail(made.problem, made.code, made.reason);
    }
    // Refused here instead of writing an unchanged copy. A sector patch whose sectors are all
    // patched already does pass plan(), and report() says so.
    if (made.same) {
      return fail(patchName + " changes no sector of " + imageName +
                  " (is it patched already?)");
    }
    patch.sectors = made.sectors;
    if (!usable(patch, patchName)) return kExitFailure;
  }
  if (!plan(patch, image, reader, imageName) ||
      !writeVerified(reader, imageName, outputPath, outputName)) {
    return kExitFailure;
  }
  report();
  return kExitSuccess;
}

// Writes the copy, reads it back and commits it last, so a failure before the commit leaves a file
// already at `outputPath` as it was. Needs the patches_ of a successful plan().
bool PatchRun::writeVerified(D88Reader& reader, const std::string& imageName,
                             const std::string& outputPath,
                             const std::string& outputName) {
  PatchedCopy copy;
  ReplacementFile file(outputPath);
  // Set by the callback, so that a reported failure counts whatever write() returns.
  bool failed = false;
  if (!copy.write(reader, patches_, file,
                  [&](bool reading, const std::string& why) {
                    if (reading) {
                      fail("cannot read " + imageName + ": " + why,
                           StatusCode::kIo, why, imageName);
                    } else {
                      fail("cannot write " + outputName + ": " + why,
                           StatusCode::kIo, why, outputName);
                    }
                    failed = true;
                  }) ||
      failed) {
    return false;
  }
  D88Reader back;
  if (!copy.readsBack(back, file.temporaryPath())) {
    file.discard();
    return refuse("cannot write " + outputName +
                      ": the new image did not read back as patched, so it "
                      "was not kept",
                  StatusCode::kIo,
                  "the new image did not read back as patched, so it was not "
                  "kept",
                  outputName);
  }
  // Closed before the commit, since Windows can refuse to rename a file that is still open.
  back.close();
  if (const Result<bool> committed = file.commit(); !committed.value) {
    return refuse("cannot write " + outputName + ": " + committed.failure,
                  StatusCode::kIo, committed.failure, outputName);
  }
  return true;
}

// Works in stages: list the headers and records, match and test each sector of the patch, then
// look for sectors that share bytes. Sectors that do not fit are collected and refused together at
// the end, while a read failure returns at once. On success patches_ holds just the sectors that
// change, sorted by position, and may be empty.
bool PatchRun::plan(const ParsedPatch& patch, std::int32_t image,
                    D88Reader& reader, const std::string& imageName) {
  // Images count from 0: a file with two images takes 0 and 1 and refuses 2.
  if (image < 0 || image >= reader.imageCount()) {
    return refuse(imageName + " has no image " + std::to_string(image) +
                      " (it has " + std::to_string(reader.imageCount()) + ")",
                  StatusCode::kNotFound);
  }
  auto unreadable = [&](const std::string& why) {
    return refuse("cannot read " + imageName + ": " + why, StatusCode::kIo, why,
                  imageName);
  };
  // The sectors are counted by the files of d88cut's plan.
  const FileLayout& layout = cutLayout();
  // Maps the position of a sector's data to the number of its file in the layout; used below to
  // pick the tally.
  ReadResult<SectorFiles> ofFiles = layout.sectorFiles(reader, image);
  if (ofFiles.failed()) return unreadable(ofFiles.failure);
  const SectorFiles files = std::move(ofFiles.value);

  // Every header of the file, which no patch may write over: the images'
  // own and their records'. Another image counts only where it is one: its
  // size field ends within the file and its tracks hold records (a size
  // field that is too small puts a next "image" inside this one, whose
  // "headers" are this image's data). Listing every track once also finds
  // each patched sector without a walk of its own.
  std::vector<std::pair<std::int64_t, std::int64_t>> headers;  // [from, to)
  std::vector<std::vector<ListedRecord>> tracks(kTrackSlots);
  // One budget for all images of the file together, not one for each.
  std::int64_t recordsLeft = kCompareRecordBudget;
  for (std::int32_t i = 0; i < reader.imageCount(); ++i) {
    const ReadResult<bool> selected = reader.loadImage(i);
    if (selected.failed()) return unreadable(selected.failure);
    if (!selected.value) continue;
    // Remembers where this image's headers begin in the list, so they can be dropped again if it
    // turns out to be no image.
    const std::size_t before = headers.size();
    bool holdsRecords = false;
    // In a table of 160 entries, the last four are bytes of a record.
    const std::int32_t slots =
        hasShortTrackTable(reader) ? kShortTrackTableSlots : kTrackSlots;
    for (std::int32_t t = 0; t < slots; ++t) {
      // Asks for at most one record more than the budget has left, which is enough to show that it
      // is exceeded. With 5 left the limit is 6; if 6 come back, recordsLeft becomes -1 and the
      // patch is refused.
      ReadResult<std::vector<ListedRecord>> listed =
          listTrackRecords(reader, t,
                           static_cast<std::int32_t>(std::min<std::int64_t>(
                               recordsLeft + 1, kMaxTrackRecords)));
      if (listed.failed()) return unreadable(listed.failure);
      recordsLeft -= static_cast<std::int64_t>(listed.value.size());
      if (recordsLeft < 0) {
        return refuse("cannot patch " + imageName + ": it holds more than " +
                          std::to_string(kCompareRecordBudget) +
                          " records, more than d88put checks a patch against",
                      StatusCode::kTooLarge);
      }
      holdsRecords = holdsRecords || !listed.value.empty();
      for (const ListedRecord& r : listed.value) {
        // A record's header lies directly before its data.
        headers.emplace_back(r.dataPosition - kSectorHeaderSize,
                             r.dataPosition);
      }
      // Kept for the image to patch alone, and moved out only after the loop above has read the
      // list.
      if (i == image) {
        tracks[static_cast<std::size_t>(t)] = std::move(listed.value);
      }
    }
    const std::int64_t base = reader.imageOffset(i);
    // As an unsigned number, a size with its top bit set counts as huge (-1 as 4294967295) and
    // fails the test against the file's end; the sum is made in 64 bits and does not wrap.
    const auto size = static_cast<std::uint32_t>(reader.imageSize());
    const bool anImage = holdsRecords && size >= kHeaderSize &&
                         base + std::int64_t{size} <= reader.fileSize();
    // The image to patch counts whatever its size field says. For another one that fails the test,
    // the record headers added above are taken out again.
    if (i == image || anImage) {
      headers.emplace_back(base, base + kHeaderSize);
    } else {
      headers.resize(before);
    }
  }
  // The loop may have left the reader on another image.
  if (const ReadResult<bool> selected = reader.loadImage(image);
      selected.failed()) {
    return unreadable(selected.failure);
  }
  std::sort(headers.begin(), headers.end());
  // The first header that [from, to) reaches into, or null.
  auto headerIn =
      [&](std::int64_t from,
          std::int64_t to) -> const std::pair<std::int64_t, std::int64_t>* {
    // No header is longer than an image's.
    auto h =
        std::lower_bound(headers.begin(), headers.end(),
                         std::pair{from - kHeaderSize,
                                   std::numeric_limits<std::int64_t>::min()});
    // For data from 5000 to 5256, a header from 4990 to 5006 is a hit, while one that ends at
    // exactly 5000 only touches the data and is passed over.
    for (; h != headers.end() && h->first < to; ++h) {
      if (h->second > from) return &*h;
    }
    return nullptr;
  };
  // The records of each listed track by their place.
  std::vector<std::unordered_map<std::uint64_t, std::size_t>> byPlace(
      kTrackSlots);

  // Each sector found by its place and checked against both hashes.
  patches_.clear();
  layout_ = &layout;
  // One tally for each file of the layout and a last one for sectors of no file. In each pair the
  // first number counts the sectors that fit, the second those that change.
  counts_.assign(layout.fileCount() + 1, {});
  std::vector<std::string> problems;
  std::int64_t problemCount = 0;
  // Counts every problem but keeps the text of the first kNamedPatchProblems, which bounds the
  // output for a patch made for another disk.
  auto problem = [&](std::string text) {
    if (problemCount++ < kNamedPatchProblems)
      problems.push_back(std::move(text));
  };
  // Holds any data length that fits in 16 bits (at most 65535). The overlap search below relies on
  // the same bound.
  std::vector<std::uint8_t> now(0x10000);
  // Every sector the patch fits, changing or patched already, and where
  // each came from: one patched already is undone by a write to the same
  // bytes as well.
  std::vector<Patch> placed;
  std::vector<const PatchSector*> sources;
  for (const PatchSector& s : patch.sectors) {
    const std::string place = patchPlaceText(s.track, s.id, s.occurrence);
    // Used as an index, so plan() relies on tracks from 0 to kTrackSlots - 1.
    const auto t = static_cast<std::size_t>(s.track);
    std::unordered_map<std::uint64_t, std::size_t>& index = byPlace[t];
    // Built when the patch first names the track; tracks it never names cost nothing.
    if (index.empty() && !tracks[t].empty()) {
      index.reserve(tracks[t].size());
      for (std::size_t k = 0; k < tracks[t].size(); ++k) {
        const ListedRecord& r = tracks[t][k];
        // The ID key fills the upper 32 bits and the occurrence the lower: key 5 with occurrence 1
        // gives 0x500000001. The cast to 32 bits keeps the occurrence out of the upper half.
        index.emplace(std::uint64_t{idKey(r.header.id)} << 32 |
                          static_cast<std::uint32_t>(r.occurrence),
                      k);
      }
    }
    const auto at = index.find(std::uint64_t{idKey(s.id)} << 32 |
                               static_cast<std::uint32_t>(s.occurrence));
    if (at == index.end()) {
      problem(place + " is not on the disk");
      continue;
    }
    const ListedRecord& found = tracks[t][at->second];
    const auto length = static_cast<std::size_t>(found.header.dataLength);
    // The header with its length is never rewritten, so the new data must have exactly the old
    // length.
    if (length != s.data.size()) {
      problem(place + " holds " + std::to_string(length) +
              " bytes on the disk; the patch has " +
              std::to_string(s.data.size()));
      continue;
    }
    // A sector the file holds only in part is one of another length: its
    // missing bytes are nothing a patch can have been made against.
    if (found.held < found.header.dataLength) {
      problem(place + " holds only " + std::to_string(found.held) + " of its " +
              std::to_string(length) + " bytes: the file ends inside it");
      continue;
    }
    const ReadResult<std::int64_t> read = reader.readBytes(
        found.dataPosition, now.data(), static_cast<std::int64_t>(length));
    if (read.failed()) return unreadable(read.failure);
    const std::int64_t got = read.value;
    const Sha256 digest =
        sha256(std::span(now.data(), static_cast<std::size_t>(got)));
    const auto file = files.find(found.dataPosition);
    auto& count =
        counts_[file == files.end() ? layout.fileCount() : file->second];
    // Points at the patch's bytes without copying them.
    Patch p;
    p.position = found.dataPosition;
    p.bytes = s.data.data();
    p.length = static_cast<std::int64_t>(length);
    // Tested before the old hash, so a patch can be applied to a disk that has part of it already.
    // Such a sector is counted and joins the overlap check, but nothing is written for it.
    if (static_cast<std::size_t>(got) == length && digest == s.newHash) {
      ++count.first;  // patched already
      placed.push_back(p);
      sources.push_back(&s);
      continue;
    }
    if (static_cast<std::size_t>(got) != length || digest != s.oldHash) {
      problem(place +
              " differs from both the data the patch replaces "
              "and the data it brings");
      continue;
    }
    const std::int64_t to =
        found.dataPosition + static_cast<std::int64_t>(length);
    // Asked only for sectors that will change, since the others write nothing that could damage a
    // header.
    if (const auto* h = headerIn(found.dataPosition, to); h != nullptr) {
      problem(place + ": its data lie over a header of " + imageName +
              " (at byte " + std::to_string(h->first) +
              "), which a patch never changes");
      continue;
    }
    ++count.first;
    ++count.second;
    patches_.push_back(p);
    placed.push_back(p);
    sources.push_back(&s);
  }
  // Two places whose data are the same bytes of the file (tracks that share
  // records): one write would undo the other where they bring other bytes.
  std::vector<std::size_t> order(placed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return placed[x].position < placed[y].position;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    // The patch before this one that reaches furthest is the one that may
    // overlap it: lengths differ, so look back while they may reach.
    const Patch& b = placed[order[k]];
    for (std::size_t j = k; j-- > 0;) {
      const Patch& a = placed[order[j]];
      // Positions fall as j goes down, so once a patch starts 0x10000 bytes or more before b,
      // neither it nor an earlier one can reach b. One that merely ends too soon is skipped, since
      // a longer one may lie before it.
      if (a.position + 0x10000 <= b.position) break;
      const std::int64_t from = b.position;
      const std::int64_t to =
          std::min(a.position + a.length, b.position + b.length);
      if (to <= from) continue;
      // With a at 1000 for 1024 bytes and b at 1800 for 512, the shared part runs from 1800 to
      // 2024: b's first 224 bytes against a's from offset 800. Equal bytes do no harm.
      if (std::equal(b.bytes, b.bytes + (to - from),
                     a.bytes + (from - a.position))) {
        continue;
      }
      // The lower index comes first, so the message names the two in the order of the patch, not
      // of the file.
      const PatchSector& first = *sources[std::min(order[j], order[k])];
      const PatchSector& second = *sources[std::max(order[j], order[k])];
      problem(patchPlaceText(first.track, first.id, first.occurrence) +
              " and " +
              patchPlaceText(second.track, second.id, second.occurrence) +
              " are the same bytes of " + imageName +
              " (their tracks share records), and the patch brings "
              "different data for them");
    }
  }
  if (problemCount > 0) {
    for (const std::string& text : problems) {
      err_ << "d88put: " << text << '\n';
    }
    // Were kNamedPatchProblems 10, a patch with 13 problems would name 10 and end with "3 more
    // places".
    if (problemCount > static_cast<std::int64_t>(problems.size())) {
      err_ << "d88put: ... and "
           << (problemCount - static_cast<std::int64_t>(problems.size()))
           << " more places that do not fit\n";
    }
    return refuse("nothing was written: the patch does not fit " + imageName);
  }
  std::sort(
      patches_.begin(), patches_.end(),
      [](const Patch& a, const Patch& b) { return a.position < b.position; });
  return true;
}

// Needs layout_ and counts_ as plan() left them. A tally of 5 that fit and 3 that change reads "3
// of 5 sectors changed (the rest patched already)"; files the patch does not touch get no line.
void PatchRun::report() {
  for (std::size_t f = 0; f < counts_.size(); ++f) {
    const auto [named, changed] = counts_[f];
    if (named == 0) continue;
    out_ << "putting ... "
         << (f < layout_->fileCount() ? layout_->fileName(f)
                                      : std::string("sectors of no file"))
         << ": ";
    if (changed == 0) {
      out_ << "no sector changed (patched already)\n";
    } else {
      out_ << changed << " of " << named
           << (named == 1 ? " sector changed" : " sectors changed");
      if (changed < named) out_ << " (the rest patched already)";
      out_ << '\n';
    }
  }
}

// The parsed patch is a temporary that lives until the call returns, long enough for the copy;
// patches_ must not be used after that.
std::optional<std::vector<std::uint8_t>> PatchRun::runInMemory(
    D88Reader& reader, std::string_view shownImage, std::string_view text,
    std::string_view shownPatch, std::int32_t image) {
  return runSectorsInMemory(reader, shownImage, parseSectorPatch(text),
                            shownPatch, image);
}

// For a caller who has the image open. The check of the output comes first, and the chain stops at
// the first step that fails, so nothing is written unless the patch is usable and fits.
bool PatchRun::runSectorsToFile(D88Reader& reader, std::string_view shownImage,
                                const ParsedPatch& patch,
                                std::string_view shownPatch, std::int32_t image,
                                const std::string& outputPath,
                                std::string_view shownOutput) {
  const std::string imageName(shownImage);
  const std::string outputName(shownOutput);
  if (identifyFile(outputPath.c_str()).sameAs(reader.fileIdentity())) {
    return refuse(inputImageRefusal(outputName), StatusCode::kIo,
                  std::string(kInputImageWords), outputName);
  }
  if (!usable(patch, std::string(shownPatch)) ||
      !plan(patch, image, reader, imageName) ||
      !writeVerified(reader, imageName, outputPath, outputName)) {
    return false;
  }
  report();
  return true;
}

std::optional<std::vector<std::uint8_t>> PatchRun::runSectorsInMemory(
    D88Reader& reader, std::string_view shownImage, const ParsedPatch& patch,
    std::string_view shownPatch, std::int32_t image) {
  const std::string imageName(shownImage);
  if (!usable(patch, std::string(shownPatch)) ||
      !plan(patch, image, reader, imageName)) {
    return std::nullopt;
  }
  // A read failure is reported by the callback and leaves `copy` empty; the tallies are printed
  // only when there is a copy to return.
  auto copy = patchedInMemory(reader, patches_, [&](const std::string& why) {
    fail("cannot read " + imageName + ": " + why, StatusCode::kIo, why,
         imageName);
  });
  if (copy) report();
  return copy;
}

}  // namespace d88::putting
