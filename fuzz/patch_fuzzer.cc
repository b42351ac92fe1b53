// Arbitrary bytes as a sector patch (what it reads writes back as the same
// sectors), as IPS and BPS patches of a small file, and as an image
// compared with a regular disk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_dir.h"
#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "testing/d88_builder.h"
#include "tool/disk_compare.h"
#include "tool/patch/file_patch.h"
#include "tool/patch/sector_patch.h"

namespace {

// Order counts: the lists are compared index by index, so the same sectors in another order are
// not the same patch. The loop relies on the size check before it.
bool sameSectors(const std::vector<d88::PatchSector>& a,
                 const std::vector<d88::PatchSector>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].track != b[i].track || a[i].id.c != b[i].id.c ||
        a[i].id.h != b[i].id.h || a[i].id.r != b[i].id.r ||
        a[i].id.n != b[i].id.n || a[i].occurrence != b[i].occurrence ||
        a[i].oldHash != b[i].oldHash || a[i].newHash != b[i].newHash ||
        a[i].data != b[i].data) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const d88::ParsedPatch patch = d88::parseSectorPatch(text);
  // Most arbitrary bytes fail to parse, which is no failure here; only a patch that parsed is held
  // to the round trip.
  if (patch.error.empty()) {
    const d88::ParsedPatch again =
        d88::parseSectorPatch(d88::writeSectorPatch(patch.sectors, "again"));
    // The writer's own output has to parse, so an error in this second parse does count.
    d88::fuzzing::failIf(again.error);
    if (!sameSectors(patch.sectors, again.sectors)) {
      d88::fuzzing::failIf("a patch written back reads as other sectors");
    }
  }

  // Static, so built once for all inputs. The results are discarded: these calls only exercise the
  // two appliers.
  static const std::vector<std::uint8_t> small(1000, 0x41);
  (void)d88::applyIps(small, std::span(data, size));
  (void)d88::applyBps(small, std::span(data, size));

  static const std::vector<std::uint8_t> regular =
      d88::testing::ImageBuilder::planTracks().build();
  d88::D88Reader a, b;
  a.openSource(std::make_unique<d88::MemorySource>(std::span(regular)));
  b.openSource(std::make_unique<d88::MemorySource>(std::span(data, size)));
  // Input shorter than one 688-byte header gives no images and skips the loop. The cap bounds the
  // work: a size field of 0 makes the scan count the same header 64 times.
  for (std::int32_t image = 0; image < std::min(b.imageCount(), 2); ++image) {
    const d88::DiskComparison c = d88::compareDisks(a, 0, b, image);
    // Differing from the regular disk is expected; listing differences while counting none is the
    // contradiction.
    if (c.trouble.empty() && c.sectorsDiffering == 0 &&
        !c.differences.empty()) {
      d88::fuzzing::failIf("differences without a sector that differs");
    }
  }
  return 0;
}
