// How every program names a sector in its lines.
#pragma once

#include <cstdint>
#include <string>

#include "image/d88_reader.h"

namespace d88 {

// "T1 C0 H1 R3": a sector a run looked for.
std::string sectorText(const SectorAddress& at);

// "T77 C38 H1 R3 N1", and ", the 2nd of that ID" for a later record: a
// record as comparisons and patches name it.
std::string patchPlaceText(std::int32_t track, const SectorId& id,
                           std::int32_t occurrence);

}  // namespace d88
