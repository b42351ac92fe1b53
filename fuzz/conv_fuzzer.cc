// Drives every container's reader over arbitrary bytes, writes what they
// read as every container, and holds a D88 image's import to its export.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "conv/formats.h"
#include "disk/d88_export.h"
#include "disk/d88_import.h"
#include "fuzz/fuzz_dir.h"
#include "platform/memory_source.h"

namespace {

// Writing is linear in the records, and HFE's in the tracks (each a
// rotation of cells); a disk of more is only read.
constexpr std::size_t kMostRecordsWritten = 1024;
constexpr std::size_t kMostTracksEncoded = 8;

constexpr d88::Container kContainers[] = {
    d88::Container::kD88, d88::Container::kRaw, d88::Container::kHfe,
    d88::Container::kFdi, d88::Container::kDim, d88::Container::kImd};

void writeEveryContainer(const d88::DiskImage& image) {
  if (image.recordCount() > kMostRecordsWritten) return;
  for (const d88::Container c : kContainers) {
    // Only HFE is skipped for a disk with many tracks; the other containers are still written.
    if (c == d88::Container::kHfe && image.usedTracks() > kMostTracksEncoded) {
      continue;
    }
    // The time stamp is a constant, so it does not vary from one run to the next on the same
    // input.
    const d88::ContainerWrite written = d88::writeContainer(
        c, std::span(&image, 1), std::nullopt, "01/01/2000 00:00:00");
    // Equal emptiness means both are empty or both are filled, and either breaks the promise of
    // bytes or a problem. IMD is exempt, so it may return both or neither.
    d88::fuzzing::failIf(written.problem.empty() == written.bytes.empty() &&
                                 c != d88::Container::kImd
                             ? std::string("a write gave neither bytes nor a "
                                           "problem, or both: ") +
                                   d88::containerName(c)
                             : std::string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const d88::Container c : kContainers) {
    // D88 goes through D88Reader below instead, where one input may hold several images.
    if (c == d88::Container::kD88) continue;
    const d88::ContainerRead read = d88::readContainer(c, bytes, std::nullopt);
    // Here equality is the fault: true on both sides is a disk with a problem, false on both is
    // neither.
    d88::fuzzing::failIf(read.image.has_value() == !read.problem.empty()
                             ? std::string("a read gave a disk and a problem, "
                                           "or neither: ") +
                                   d88::containerName(c)
                             : std::string());
    if (read.image) writeEveryContainer(*read.image);
  }
  d88::D88Reader reader;
  reader.openSource(std::make_unique<d88::MemorySource>(bytes));
  // One budget serves all images of the input, so it is declared outside the loop.
  d88::ImportBudget budget;
  for (std::int32_t i = 0; i < reader.imageCount(); ++i) {
    const d88::D88Import imported = d88::importD88Image(reader, i, budget);
    if (!imported.image) continue;
    writeEveryContainer(*imported.image);
    // What is exported without a loss imports as the same disk.
    d88::Losses losses;
    d88::addD88Losses(*imported.image, losses);
    // The round trip is promised only for lossless exports; a disk with losses has had its writes
    // checked and stops here.
    if (!losses.empty()) continue;
    const auto exported = d88::exportD88(std::span(&*imported.image, 1));
    if (!exported) continue;
    d88::D88Reader again;
    again.openSource(std::make_unique<d88::MemorySource>(std::span(*exported)));
    // A fresh budget, so what the first imports used up cannot affect this one.
    d88::ImportBudget more;
    const d88::D88Import back = d88::importD88Image(again, 0, more);
    // Empty present tracks are written as absent ones.
    d88::DiskImage expected = *imported.image;
    // Absent tracks in the middle keep their place and only trailing ones are dropped: A, empty,
    // B, empty becomes A, absent, B. `got` is trimmed likewise, so the number of trailing absent
    // tracks does not matter.
    for (auto& track : expected.tracks) {
      if (track && track->records.empty()) track.reset();
    }
    while (!expected.tracks.empty() && !expected.tracks.back()) {
      expected.tracks.pop_back();
    }
    // A failed import counts as a blank disk, which the comparison below reports unless the
    // expected disk is equally blank.
    d88::DiskImage got = back.image.value_or(d88::DiskImage{});
    while (!got.tracks.empty() && !got.tracks.back()) got.tracks.pop_back();
    // A disk with more tracks than kTrackSlots, even after trimming, is not held to the
    // comparison.
    d88::fuzzing::failIf(
        expected.tracks.size() <= d88::kTrackSlots && !(got == expected)
            ? "an exported image did not import as the disk exported"
            : "");
  }
  return 0;
}
