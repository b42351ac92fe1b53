// Comparing two disk images as disks: sectors matched per track index by
// their ID and by which record of that ID they are, never by where they
// lie in the file. d88diff prints what this finds, makes sector patches
// from it, and d88put finds a patch's sectors by the same listing.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "image/d88_reader.h"
#include "tool/cut_layout.h"
#include "tool/file_layout.h"
#include "tool/track_listing.h"

namespace d88 {

struct SectorDifference {
  enum class Kind { kData, kLength, kMarks, kOnlyInA, kOnlyInB };
  Kind kind = Kind::kData;
  std::int32_t track = 0;
  SectorId id;
  std::int32_t occurrence = 1;
  SectorHeader a, b;  // the headers, where the sector is there
  std::int64_t aData = -1, bData = -1;  // data positions, or -1
  // The bytes of the data each file holds: the header's length, or fewer
  // where the file ends inside the sector (a sector of that length).
  std::int32_t heldA = 0, heldB = 0;
  std::int32_t bytesDiffering = 0;   // kData
  std::int32_t firstDiffering = -1;  // kData: offset into the data
  // The file of the comparison's layout the sector belongs to, or -1.
  std::int32_t file = -1;
  const FileLayout* layout = nullptr;
  // The same for the disk's own file system, where the comparison was
  // given one.
  std::int32_t ownFile = -1;
  const FileLayout* ownLayout = nullptr;
};

// What comparing two images found.
struct DiskComparison {
  // Differences of the headers and the layout that do not make the
  // sectors differ: names, write protection, record order, ...
  std::vector<std::string> notes;
  // The differences, per track in track order, then in A's record order
  // (the sectors only in B after the track's others), as far as the caller
  // asked to keep them. A sector whose marks and data both differ has an
  // entry for each.
  std::vector<SectorDifference> differences;
  std::int64_t differenceCount = 0;   // every entry, kept or not
  std::int64_t sectorsDiffering = 0;  // sectors with any difference
  // The layout the files are named by, and per file of it whether its
  // bytes change (marks alone do not).
  const FileLayout* layout = nullptr;
  std::vector<bool> filesChanging;
  // The same for the disk's own file system, where one was given.
  const FileLayout* ownLayout = nullptr;
  std::vector<bool> ownFilesChanging;
  // Why the images could not be compared (a read error, too many records),
  // or empty; for a read error, which file met it ('A' or 'B', else 0).
  std::string trouble;
  char troubleFile = 0;
};

// Called with each difference as it is found, kept or not.
using DifferenceSink = std::function<void(const SectorDifference&)>;

// The most records listed, and the most data bytes read, of each image: a
// crafted file of more is not compared (`trouble` says so). A real disk
// holds a few thousand records and a few MiB.
inline constexpr std::int64_t kCompareRecordBudget = std::int64_t{1} << 21;
inline constexpr std::int64_t kCompareDataBudget = std::int64_t{256} << 20;

// Compares image `imageA` of the file open in `a` with image `imageB` of
// the file open in `b` (both must exist). Keeps the first `kept`
// differences in the result and hands every one to `sink` (if set), so
// that a caller that shows a few holds no more. Each difference names the
// file of `layout` (d88cut's ten by default) its sector is in, and that of
// `own` (the disk's own file system) where one is given. Leaves those
// images selected.
DiskComparison compareDisks(
    D88Reader& a, std::int32_t imageA, D88Reader& b, std::int32_t imageB,
    std::size_t kept = std::numeric_limits<std::size_t>::max(),
    const DifferenceSink& sink = {}, const FileLayout& layout = cutLayout(),
    const FileLayout* own = nullptr);

// "data", "length", "marks", "onlyInA", "onlyInB".
const char* differenceKindName(SectorDifference::Kind kind);

// The file of its layout a differing sector belongs to, or "no file".
std::string fileText(const SectorDifference& d);
// A difference as d88diff lists it: "T1 C0 H1 R3 N1: 2 of 256 bytes
// differ, the first at 17 (PROG)".
std::string differenceText(const SectorDifference& d);

}  // namespace d88
