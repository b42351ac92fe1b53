/*
 * Loads an open file into one buffer, handing back either all its bytes or none and the reason.
 */
#include "tool/whole_file.h"

namespace d88 {

WholeFile readWholeFile(D88Reader& reader, std::uint64_t limit) {
  WholeFile whole;
  const std::int64_t size = reader.fileSize();
  // Tested before the resize, so an oversized file allocates nothing.
  if (size < 0 || static_cast<std::uint64_t>(size) > limit) {
    whole.tooLarge = true;
    return whole;
  }
  whole.bytes.resize(static_cast<std::size_t>(size));
  const ReadResult<std::int64_t> got =
      reader.readBytes(0, whole.bytes.data(), size);
  if (got.failed() || got.value != size) {
    whole.failure = got.failed() ? got.failure : "it ends early";
    whole.bytes.clear();
  }
  return whole;
}

}  // namespace d88
