// A picture of one disk image as SVG: a disc per side, a ring per cylinder,
// every sector record in record order, coloured by the file d88cut cuts it
// into, with its marks.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "image/d88_reader.h"
#include "tool/sector_marks.h"  // markCodes, the picture's words for marks

namespace d88 {

// Draws image `image` of the file open in `reader` (which must exist: check
// imageCount) as one self-contained SVG document: no script, no external
// reference, every text escaped for XML. `path` is the file's name for the
// title, as given. The document stays under 2 MiB for any file: a track of
// more records than can be drawn one by one is drawn as one band, and after
// a bound on the records read the remaining tracks are drawn as not read.
// The plan's files are drawn for image 0 only, the one d88cut cuts.
// Leaves the reader with `image` selected. The failure says why the image's
// header could not be read (a read error); what cannot be read of its
// tracks and regions is drawn as such.
// Sectors whose data positions are in `outlined` are drawn with a thick
// outline (class "changed"): d88diff's picture of where two images differ.
ReadResult<std::string> drawDisk(D88Reader& reader, std::int32_t image,
                                 std::string_view path,
                                 const std::set<std::int64_t>& outlined = {});

// `value` as printf's "%.1f" writes it (the exact value rounded half to
// even), without printf's cost: a picture has tens of thousands.
std::string tenths(double value);

}  // namespace d88
