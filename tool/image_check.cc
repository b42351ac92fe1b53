/*
 * Looks through the first image's tracks for a sector record and, only when none turns up, judges
 * the file by the size its header gives.
 */
#include "tool/image_check.h"

#include "tool/track_listing.h"

namespace d88 {

std::string byteCount(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  // Commas go in from the right, so an insertion does not shift the places still to come: 1234567
  // gets one at 4, then at 1, giving 1,234,567. Stopping at 0 keeps 123 free of a leading comma.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0;
       at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return (n < 0 ? "-" : "") + digits + (n == 1 ? " byte" : " bytes");
}

std::string notADiskImage(D88Reader& reader) {
  if (reader.imageCount() == 0) {
    return "it is shorter than the " + byteCount(kHeaderSize) +
           " of the header a D88 image starts with";
  }
  const ReadResult<bool> selected = reader.loadImage(0);
  if (selected.failed() || !selected.value) return {};
  for (std::int32_t t = 0; t < kTrackSlots; ++t) {
    const ReadResult<std::vector<ListedRecord>> listed =
        listTrackRecords(reader, t, 1);
    if (listed.failed() || !listed.value.empty()) return {};
  }
  // Taken as unsigned, a size with the top bit set is huge and not negative: 0x80000000 counts as
  // 2,147,483,648 bytes.
  const auto size = static_cast<std::uint32_t>(reader.imageSize());
  if (static_cast<std::int64_t>(size) > reader.fileSize()) {
    return "its header gives the disk a size of " + byteCount(size) +
           ", more than the file's " + byteCount(reader.fileSize()) +
           ", and no entry of its track table leads to a sector record";
  }
  if (size < static_cast<std::uint32_t>(kHeaderSize)) {
    return "its header gives the disk a size of " + byteCount(size) +
           ", less than the header itself, and no track holds a sector record";
  }
  return {};
}

}  // namespace d88
