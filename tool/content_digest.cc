#include "tool/content_digest.h"

#include <algorithm>
#include <array>
#include <vector>

#include "tool/disk_compare.h"
#include "tool/track_listing.h"

namespace d88 {
namespace {

void putLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

ReadResult<ContentDigest> contentDigest(D88Reader& reader, std::int32_t image) {
  ReadResult<ContentDigest> result;
  const ReadResult<bool> selected = reader.loadImage(image);
  result.failure = selected.failure;
  if (!selected.value || selected.failed()) return result;
  // The tracks and records d88diff compares: a 160-entry table's last
  // entries are bytes of a record, no tracks.
  const std::int32_t tracks =
      hasShortTrackTable(reader) ? kShortTrackTableSlots : kTrackSlots;
  Sha256Hasher hasher;
  std::vector<std::uint8_t> fields;
  std::vector<std::uint8_t> data;
  std::int64_t records = 0, bytes = 0;
  for (std::int32_t t = 0; t < tracks; ++t) {
    ReadResult<std::vector<ListedRecord>> listed = listTrackRecords(reader, t);
    if (listed.failed()) {
      result.failure = listed.failure;
      return result;
    }
    std::vector<ListedRecord>& inTrack = listed.value;
    records += static_cast<std::int64_t>(inTrack.size());
    for (const ListedRecord& r : inTrack) bytes += r.held;
    if (records > kCompareRecordBudget || bytes > kDigestDataBudget) {
      result.value.notMade = "more than " +
                             std::to_string(kDigestDataBudget >> 20) +
                             " MiB of data or " +
                             std::to_string(kCompareRecordBudget) + " records";
      return result;
    }
    // By ID, then by which record of that ID: the order of the records on
    // the track is the dump's, not the disk's.
    std::stable_sort(inTrack.begin(), inTrack.end(),
                     [](const ListedRecord& x, const ListedRecord& y) {
                       const std::uint32_t kx = idKey(x.header.id);
                       const std::uint32_t ky = idKey(y.header.id);
                       return kx != ky ? kx < ky : x.occurrence < y.occurrence;
                     });
    for (const ListedRecord& r : inTrack) {
      // Every field of fixed width, so that no two disks feed the same
      // bytes.
      fields.clear();
      putLe(fields, static_cast<std::uint32_t>(t), 2);
      fields.insert(fields.end(), {r.header.id.c, r.header.id.h, r.header.id.r,
                                   r.header.id.n});
      putLe(fields, static_cast<std::uint32_t>(r.occurrence), 4);
      fields.insert(fields.end(),
                    {r.header.density, r.header.deleted, r.header.status});
      putLe(fields, static_cast<std::uint32_t>(r.held), 4);
      hasher.update(fields);
      data.resize(static_cast<std::size_t>(r.held));
      const ReadResult<std::int64_t> got =
          reader.readBytes(r.dataPosition, data.data(), r.held);
      if (got.failed() || got.value != r.held) {
        result.failure = got.failed() ? got.failure : "it ends early";
        return result;
      }
      hasher.update(data);
    }
  }
  result.value.digest = hasher.finish();
  return result;
}

}  // namespace d88
