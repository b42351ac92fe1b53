/*
 * Tells which file of the extraction plan each sector of image 0 belongs to, keyed by the position
 * of the sector's data. A file is known by its index in the plan, which the count, the names and
 * the map share. Building the map selects image 0 in the caller's reader.
 */
#include "tool/cut_layout.h"

#include <string>
#include <vector>

#include "tool/cut_plan.h"
#include "tool/region_read.h"

namespace d88 {
namespace {

class CutLayout final : public FileLayout {
 public:
  std::size_t fileCount() const override { return extractionPlan().size(); }
  const std::string& fileName(std::size_t file) const override {
    return extractionPlan()[file].name;
  }
  ReadResult<SectorFiles> sectorFiles(D88Reader& reader,
                                      std::int32_t image) const override;
};

ReadResult<SectorFiles> CutLayout::sectorFiles(D88Reader& reader,
                                               std::int32_t image) const {
  ReadResult<SectorFiles> result;
  // d88cut cuts image 0 only: no other image holds its files.
  if (image != 0) return result;
  const ReadResult<bool> selected = reader.loadImage(0);
  result.failure = selected.failure;
  if (!selected.value) return result;
  SectorFiles& files = result.value;
  const std::vector<CutTarget>& plan = extractionPlan();
  // The search is d88cut's: the sectors its runs read.
  for (std::size_t f = 0; f < plan.size(); ++f) {
    forEachRegionSector(reader, plan[f].region, [&](const RunSector& sector) {
      // Only the first failure is kept; later regions are still walked, so a failed result can
      // hold entries too.
      if (sector.failed() && !result.failed()) {
        result.failure = sector.failure;
      }
      if (!sector.place) return false;
      files.emplace(sector.place->dataPosition, f);
      // A short sector is already entered above, but returns false: 128 bytes, say, against the
      // 256 required.
      return sector.place->header.dataLength >= kSectorBytes;
    });
  }
  return result;
}

const CutLayout gCutLayout;

}  // namespace

const FileLayout& cutLayout() { return gCutLayout; }

}  // namespace d88
