/*
 * Compares two disk images record by record and words the result. Each record is paired with its
 * counterpart in the same track by sector id and occurrence, then checked for marks, length and
 * bytes; every difference goes through one reporting path that counts it, keeps it up to a limit
 * and hands it to an optional sink. The positions of a record's data also lead to the file it
 * belongs to, in a given layout and optionally in the disk's own. Budgets on records and data
 * bound the work, and read failures are gathered per side and set as the trouble of the result.
 * The text functions later turn one reported difference into a line, using the layout pointers
 * stored in it.
 */
#include "tool/disk_compare.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "tool/cut_layout.h"
#include "tool/cut_plan.h"
#include "tool/name_display.h"
#include "tool/region_read.h"
#include "tool/sector_marks.h"
#include "tool/sector_names.h"

namespace d88 {
namespace {

// The id key fills the upper 32 bits and the occurrence the lower, so the second record with a
// repeated id gets a key of its own. An id key of 5 with occurrence 1 gives 0x0000000500000001.
// The unsigned cast keeps a negative occurrence from spreading its sign bits over the id.
std::uint64_t placeKey(const SectorId& id, std::int32_t occurrence) {
  return std::uint64_t{idKey(id)} << 32 |
         static_cast<std::uint32_t>(occurrence);
}

// Leaves the data length out, because compareDisks reports lengths as a difference of their own
// kind.
bool sameMarks(const SectorHeader& a, const SectorHeader& b) {
  return a.status == b.status && a.deleted == b.deleted &&
         a.density == b.density;
}

}  // namespace

const char* differenceKindName(SectorDifference::Kind kind) {
  switch (kind) {
    case SectorDifference::Kind::kData:
      return "data";
    case SectorDifference::Kind::kLength:
      return "length";
    case SectorDifference::Kind::kMarks:
      return "marks";
    case SectorDifference::Kind::kOnlyInA:
      return "onlyInA";
    case SectorDifference::Kind::kOnlyInB:
      return "onlyInB";
  }
  // Reached only by a value outside the enumerators; there is no default case in the switch.
  return "";
}

// Both readers are left with their image loaded. The result and each difference keep the addresses
// of the layouts, so these must outlive them. An exceeded budget or a failed data read ends the
// comparison early, and what was found until then is still returned, with the trouble set.
DiskComparison compareDisks(D88Reader& a, std::int32_t imageA, D88Reader& b,
                            std::int32_t imageB, std::size_t kept,
                            const DifferenceSink& sink,
                            const FileLayout& layout, const FileLayout* own) {
  DiskComparison result;
  auto report = [&](const SectorDifference& d) {
    ++result.differenceCount;
    // The count goes on past the limit: with kept at 2 and five differences, differenceCount is 5,
    // the list holds two and the sink sees all five.
    if (result.differences.size() < kept) result.differences.push_back(d);
    if (sink) sink(d);
  };
  result.layout = &layout;
  result.filesChanging.assign(layout.fileCount(), false);
  result.ownLayout = own;
  if (own != nullptr) result.ownFilesChanging.assign(own->fileCount(), false);
  // The first read error met in each file: the comparison of a file that
  // met one cannot be trusted.
  std::string failedA, failedB;
  auto met = [](std::string& first, const std::string& failure) {
    if (first.empty()) first = failure;
  };
  // A takes precedence when both sides failed, so the trouble names one file and carries that
  // file's own message.
  auto setFailedTrouble = [&] {
    result.troubleFile = failedA.empty() ? 'B' : 'A';
    result.trouble = failedA.empty() ? failedB : failedA;
  };
  SectorFiles filesA, filesB, ownA, ownB;
  auto layoutFiles = [&](const FileLayout& of, D88Reader& reader,
                         std::int32_t image, SectorFiles& files,
                         std::string& failed) {
    ReadResult<SectorFiles> found = of.sectorFiles(reader, image);
    met(failed, found.failure);
    files = std::move(found.value);
  };
  layoutFiles(layout, a, imageA, filesA, failedA);
  layoutFiles(layout, b, imageB, filesB, failedB);
  if (own != nullptr) {
    layoutFiles(*own, a, imageA, ownA, failedA);
    layoutFiles(*own, b, imageB, ownB, failedB);
  }
  // The calls that follow name no image and work on the one loaded. Loading comes after the layout
  // lookups because those were given the same readers.
  met(failedA, a.loadImage(imageA).failure);
  met(failedB, b.loadImage(imageB).failure);

  auto note = [&result](std::string text) {
    result.notes.push_back(std::move(text));
  };
  // Names are compared in their displayed form, so the note can't show two names that look the
  // same.
  const std::string nameA = displayName(a.diskName(), true);
  const std::string nameB = displayName(b.diskName(), true);
  if (nameA != nameB) {
    note("the disk names differ: \"" + nameA + "\" in A, \"" + nameB +
         "\" in B");
  }
  if (a.writeProtection() != b.writeProtection()) {
    note("write protection differs: " +
         writeProtectionName(a.writeProtection()) + " in A, " +
         writeProtectionName(b.writeProtection()) + " in B");
  }
  if (a.mediaType() != b.mediaType()) {
    note("the media bytes differ: " + mediaName(a.mediaType()) + " in A, " +
         mediaName(b.mediaType()) + " in B");
  }
  if (a.imageSize() != b.imageSize()) {
    // The unsigned cast prints a size field with its top bit set as a large number: -1 would
    // appear as 4294967295.
    note("the size fields differ: " +
         std::to_string(static_cast<std::uint32_t>(a.imageSize())) + " in A, " +
         std::to_string(static_cast<std::uint32_t>(b.imageSize())) + " in B");
  }
  if (a.imageCount() != b.imageCount() || imageA != imageB) {
    note("A is image " + std::to_string(imageA) + " of " +
         std::to_string(a.imageCount()) + ", B image " +
         std::to_string(imageB) + " of " + std::to_string(b.imageCount()));
  }
  if (a.fileSize() != b.fileSize()) {
    note("the files differ in size: " + std::to_string(a.fileSize()) +
         " bytes A, " + std::to_string(b.fileSize()) + " bytes B");
  }

  const bool shortA = hasShortTrackTable(a), shortB = hasShortTrackTable(b);
  if (shortA != shortB) {
    note(std::string(shortA ? "A" : "B") +
         " has a track table of 160 entries, " + (shortA ? "B" : "A") +
         " one of 164");
  }

  std::int64_t reordered = 0, moved = 0;
  // Each side has its own allowance of records, while the allowance of data bytes is shared by
  // both.
  std::int64_t recordsLeftA = kCompareRecordBudget;
  std::int64_t recordsLeftB = kCompareRecordBudget;
  std::int64_t dataLeft = kCompareDataBudget;
  // Data already compared, by the two positions and the length: tracks
  // that share their records are read once.
  struct Compared {
    std::int32_t count = 0, first = -1;
  };
  std::map<std::tuple<std::int64_t, std::int64_t, std::int32_t>, Compared>
      compared;
  constexpr std::size_t kKeptComparisons = std::size_t{1} << 16;
  // Holds the latest outcome once the map is full and takes no more entries.
  Compared lastCompared;
  // Returns a copy of the result as it stands, so differences already reported stay in it. The
  // notes on reordered and moved tracks are not yet added at that point.
  auto tooMany = [&result]() {
    result.trouble = "the images hold more than " +
                     std::to_string(kCompareRecordBudget) + " records or " +
                     std::to_string(kCompareDataBudget >> 20) +
                     " MiB of data, more than d88diff compares";
    return result;
  };
  // The buffers are reused for all sectors. Each read asks for as many bytes as the record holds,
  // so that number must not exceed 65536.
  std::vector<std::uint8_t> dataA(0x10000), dataB(0x10000);
  // Side A decides when both sides know the position; B is asked only if A has no file there. A
  // missing record is passed as position -1, and a result of -1 means no file.
  auto fileIn = [](const SectorFiles& inA, const SectorFiles& inB,
                   std::int64_t positionA, std::int64_t positionB) {
    if (const auto f = inA.find(positionA); f != inA.end()) {
      return static_cast<std::int32_t>(f->second);
    }
    if (const auto f = inB.find(positionB); f != inB.end()) {
      return static_cast<std::int32_t>(f->second);
    }
    return -1;
  };
  // The files of both layouts that a sector at these positions is in.
  auto placeInFiles = [&](SectorDifference& d, std::int64_t positionA,
                          std::int64_t positionB) {
    d.file = fileIn(filesA, filesB, positionA, positionB);
    if (own != nullptr) d.ownFile = fileIn(ownA, ownB, positionA, positionB);
  };
  auto fileChanges = [&](const SectorDifference& d) {
    if (d.file >= 0) {
      result.filesChanging[static_cast<std::size_t>(d.file)] = true;
    }
    if (d.ownFile >= 0) {
      result.ownFilesChanging[static_cast<std::size_t>(d.ownFile)] = true;
    }
  };
  for (std::int32_t t = 0; t < kTrackSlots; ++t) {
    // Slots past the end of a short table aren't listed at all and count as empty, so records the
    // other side has there come out as present in one file only.
    const bool beyondA = shortA && t >= kShortTrackTableSlots;
    const bool beyondB = shortB && t >= kShortTrackTableSlots;
    // One record more than the budget allows tells a listing that fits
    // from one that does not.
    auto capacity = [](std::int64_t left) {
      // With nothing left, the capacity is still 1: a single further record takes the balance to
      // -1 and ends the comparison, while an empty track leaves it at 0. Taking the minimum before
      // the cast keeps the value within 32 bits.
      return static_cast<std::int32_t>(
          std::min<std::int64_t>(left + 1, kMaxTrackRecords));
    };
    ReadResult<std::vector<ListedRecord>> listedA, listedB;
    if (!beyondA) listedA = listTrackRecords(a, t, capacity(recordsLeftA));
    if (!beyondB) listedB = listTrackRecords(b, t, capacity(recordsLeftB));
    met(failedA, listedA.failure);
    met(failedB, listedB.failure);
    const std::vector<ListedRecord>& inA = listedA.value;
    const std::vector<ListedRecord>& inB = listedB.value;
    recordsLeftA -= static_cast<std::int64_t>(inA.size());
    recordsLeftB -= static_cast<std::int64_t>(inB.size());
    if (recordsLeftA < 0 || recordsLeftB < 0) return tooMany();
    // A track empty on either side isn't counted as moved; its records, if there are some, are
    // reported as missing from the other side.
    if (a.trackOffset(t) != b.trackOffset(t) && !inA.empty() && !inB.empty()) {
      ++moved;
    }
    std::unordered_map<std::uint64_t, std::size_t> whereInB;
    whereInB.reserve(inB.size());
    for (std::size_t k = 0; k < inB.size(); ++k) {
      // On a repeated key emplace keeps the first index, so a later record with that key stays
      // unmatched and is reported as only in B.
      whereInB.emplace(placeKey(inB[k].header.id, inB[k].occurrence), k);
    }
    std::vector<bool> matched(inB.size(), false);
    bool inOrder = true;
    std::size_t lastMatch = 0;
    for (const ListedRecord& ra : inA) {
      SectorDifference d;
      d.layout = &layout;
      d.ownLayout = own;
      d.track = t;
      d.id = ra.header.id;
      d.occurrence = ra.occurrence;
      d.a = ra.header;
      d.aData = ra.dataPosition;
      d.heldA = ra.held;
      const auto found = whereInB.find(placeKey(ra.header.id, ra.occurrence));
      if (found == whereInB.end()) {
        d.kind = SectorDifference::Kind::kOnlyInA;
        placeInFiles(d, ra.dataPosition, -1);
        fileChanges(d);
        report(d);
        ++result.sectorsDiffering;
        continue;
      }
      const ListedRecord& rb = inB[found->second];
      matched[found->second] = true;
      // Matches must come at rising indexes of B. Indexes 0, 2, 1 break the order, while 0, 2, 3
      // don't: a record that only one side has doesn't make a track reordered.
      if (found->second < lastMatch) inOrder = false;
      lastMatch = found->second;
      d.b = rb.header;
      d.bData = rb.dataPosition;
      d.heldB = rb.held;
      placeInFiles(d, ra.dataPosition, rb.dataPosition);
      // Marks alone change no file's bytes; data and lengths do.
      bool marksDiffer = false, contentDiffers = false;
      if (!sameMarks(ra.header, rb.header)) {
        d.kind = SectorDifference::Kind::kMarks;
        // The same object may be reported again below with another kind. A sector whose marks and
        // data both differ adds two to differenceCount but one to sectorsDiffering.
        report(d);
        marksDiffer = true;
      }
      // A sector a file holds only in part is a sector of the length it
      // holds: never one whose missing bytes read as anything.
      if (ra.header.dataLength != rb.header.dataLength || ra.held != rb.held) {
        // The bytes aren't read in this case, so no count of differing bytes accompanies a length
        // difference.
        d.kind = SectorDifference::Kind::kLength;
        report(d);
        contentDiffers = true;
      } else {
        const std::int32_t length = ra.held;
        const auto key =
            std::make_tuple(ra.dataPosition, rb.dataPosition, length);
        auto known = compared.find(key);
        if (known == compared.end()) {
          // Both sides are charged: a 256-byte sector costs 512. Pairs found in the map cost
          // nothing, and a length of 0 yields a count of 0 and no difference.
          dataLeft -= 2 * std::int64_t{length};
          if (dataLeft < 0) return tooMany();
          const ReadResult<std::int64_t> readA =
              a.readBytes(ra.dataPosition, dataA.data(), length);
          const ReadResult<std::int64_t> readB =
              b.readBytes(rb.dataPosition, dataB.data(), length);
          met(failedA, readA.failure);
          met(failedB, readB.failure);
          if (readA.failed() || readB.failed()) {
            setFailedTrouble();
            return result;
          }
          const std::int64_t gotA = readA.value, gotB = readB.value;
          // Bytes a read did not deliver count as differing.
          const auto common = static_cast<std::ptrdiff_t>(std::min(gotA, gotB));
          Compared c;
          // If 256 bytes were asked for and B delivered 200, the count starts at 56 and the first
          // difference at 200. Should bytes 10 and 20 also differ, the steps below make that 58
          // and 10.
          c.count = static_cast<std::int32_t>(length - common);
          c.first = c.count > 0 ? static_cast<std::int32_t>(common) : -1;
          const auto mismatch = std::mismatch(
              dataA.begin(), dataA.begin() + common, dataB.begin());
          if (mismatch.first != dataA.begin() + common) {
            c.first = static_cast<std::int32_t>(mismatch.first - dataA.begin());
            for (auto i = mismatch.first; i != dataA.begin() + common; ++i) {
              c.count +=
                  *i != dataB[static_cast<std::size_t>(i - dataA.begin())];
            }
          }
          // Kept within a bound: a crafted file's budget of records would
          // otherwise keep a few hundred MiB here.
          if (compared.size() < kKeptComparisons) {
            known = compared.emplace(key, c).first;
          } else {
            lastCompared = c;
          }
        }
        // The map's end here means that the outcome was computed in this very pass and not stored,
        // so lastCompared belongs to this sector.
        const Compared& outcome =
            known == compared.end() ? lastCompared : known->second;
        const std::int32_t count = outcome.count;
        const std::int32_t first = outcome.first;
        if (count > 0) {
          d.kind = SectorDifference::Kind::kData;
          d.bytesDiffering = count;
          d.firstDiffering = first;
          report(d);
          contentDiffers = true;
        }
      }
      if (marksDiffer || contentDiffers) ++result.sectorsDiffering;
      if (contentDiffers) fileChanges(d);
    }
    if (!inOrder) ++reordered;
    // What no record of A claimed is reported after all of A's records of this track, in B's
    // order.
    for (std::size_t k = 0; k < inB.size(); ++k) {
      if (matched[k]) continue;
      SectorDifference d;
      d.layout = &layout;
      d.ownLayout = own;
      d.kind = SectorDifference::Kind::kOnlyInB;
      d.track = t;
      d.id = inB[k].header.id;
      d.occurrence = inB[k].occurrence;
      d.b = inB[k].header;
      d.bData = inB[k].dataPosition;
      d.heldB = inB[k].held;
      placeInFiles(d, -1, inB[k].dataPosition);
      fileChanges(d);
      report(d);
      ++result.sectorsDiffering;
    }
  }
  // Failures while finding layouts, loading or listing don't stop the loop; they surface here,
  // beside the differences found in spite of them.
  if (!failedA.empty() || !failedB.empty()) setFailedTrouble();
  if (reordered > 0) {
    note(std::to_string(reordered) +
         (reordered == 1 ? " track holds its" : " tracks hold their") +
         " records in another order");
  }
  if (moved > 0) {
    note(std::to_string(moved) + (moved == 1 ? " track lies" : " tracks lie") +
         " elsewhere in the file");
  }
  return result;
}

namespace {

std::string placeText(const SectorDifference& d) {
  return patchPlaceText(d.track, d.id, d.occurrence);
}

std::string marksOrNone(const SectorHeader& h) {
  SectorHeader marks = h;
  // The recorded length is replaced by the one the id implies, such as 1024 for an n of 3, so a
  // length alone can't alter the words. Capping n at 8 limits the shift to 32768.
  marks.dataLength = std::int32_t{128} << std::min<int>(h.id.n, 8);
  const std::string words = markWords(marks);
  return words.empty() ? "none" : words;
}

// Where a file ends inside the sector, which one: empty when both hold it.
std::string cutShortText(const SectorDifference& d) {
  // The kind is checked first because a record present on one side only leaves the other side's
  // header and held length unfilled.
  const bool cutA =
      d.kind != SectorDifference::Kind::kOnlyInB && d.heldA < d.a.dataLength;
  const bool cutB =
      d.kind != SectorDifference::Kind::kOnlyInA && d.heldB < d.b.dataLength;
  if (cutA && cutB) return " (both files end inside the sector)";
  if (cutA) return " (the file A ends inside the sector)";
  if (cutB) return " (the file B ends inside the sector)";
  return {};
}

}  // namespace

std::string fileText(const SectorDifference& d) {
  return d.file < 0 || d.layout == nullptr
             ? "no file"
             : d.layout->fileName(static_cast<std::size_t>(d.file));
}

// A data difference gives A's held length as the total, which stands for both sides since bytes
// are compared only when the held lengths are equal. Three differing bytes in a full 256-byte
// sector read as "3 of 256 bytes differ, the first at 10".
std::string differenceText(const SectorDifference& d) {
  std::string what;
  switch (d.kind) {
    case SectorDifference::Kind::kData:
      what = std::to_string(d.bytesDiffering) + " of " +
             std::to_string(d.heldA) + " bytes differ, the first at " +
             std::to_string(d.firstDiffering) + cutShortText(d);
      break;
    case SectorDifference::Kind::kLength:
      what = "data lengths differ: " + std::to_string(d.heldA) + " in A, " +
             std::to_string(d.heldB) + " in B" + cutShortText(d);
      break;
    case SectorDifference::Kind::kMarks:
      what = "marks differ: " + marksOrNone(d.a) + " in A, " +
             marksOrNone(d.b) + " in B";
      break;
    case SectorDifference::Kind::kOnlyInA:
      what = "only in A";
      break;
    case SectorDifference::Kind::kOnlyInB:
      what = "only in B";
      break;
  }
  std::string files = fileText(d);
  // ownFile is set only when an own layout was given, so a value of 0 or more implies that
  // ownLayout can be followed. Code that builds a difference by hand must keep the two together.
  if (d.ownFile >= 0) {
    // The disk's own names are its bytes: shown with their controls escaped.
    files +=
        ", disk file " +
        displayPath(d.ownLayout->fileName(static_cast<std::size_t>(d.ownFile)),
                    true);
  }
  return placeText(d) + ": " + what + " (" + files + ")";
}

}  // namespace d88
