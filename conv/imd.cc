#include <algorithm>
#include <cstring>

#include "conv/codecs.h"

namespace d88 {
namespace {

// IMD: "IMD v.vv: dd/mm/yyyy hh:mm:ss", a comment, 0x1A; then per track
//   mode (0-2 FM at 500/300/250 kbps, 3-5 MFM), cylinder, head (bit 7: a
//   cylinder map follows, bit 6: a head map), sector count, size code
//   (128 << code), the sector numbers, the maps, then one record per
//   sector: 0x00 no data; 0x01 data; 0x02 one byte for the whole sector;
//   0x03/0x04 the same, deleted; 0x05/0x06 with a data error;
//   0x07/0x08 deleted and with an error.
constexpr char kImdSignature[] = "IMD ";
constexpr std::size_t kImdSignatureSize = 4;
constexpr std::uint8_t kImdEndOfComment = 0x1A;
constexpr std::uint8_t kImdCylinderMap = 0x80;
constexpr std::uint8_t kImdHeadMap = 0x40;
constexpr std::uint8_t kImdMaxSizeCode = 6;
constexpr std::uint8_t kImdModes = 6;
constexpr std::uint8_t kImdFm500 = 0, kImdFm250 = 2, kImdMfm500 = 3,
                       kImdMfm250 = 5;
constexpr std::uint8_t kImdNoData = 0x00, kImdData = 0x01, kImdDeleted = 0x03,
                       kImdError = 0x05, kImdDeletedError = 0x07,
                       kImdLastType = 0x08;
constexpr char kImdVersion[] = "IMD 1.18: ";

// The media byte an IMD file reads as: 2HD where a track is at 500 kbps,
// else 2DD where a record lies past track index 84, else 2D.
std::uint8_t imdMedia(bool highRate, std::size_t usedTracks) {
  return highRate ? 0x20 : usedTracks > 84 ? 0x10 : 0x00;
}

}  // namespace

bool looksLikeImd(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kImdSignatureSize &&
         std::memcmp(bytes.data(), kImdSignature, kImdSignatureSize) == 0;
}

ContainerRead readImd(std::span<const std::uint8_t> bytes) {
  ContainerRead read;
  if (!looksLikeImd(bytes)) {
    read.problem = "it does not start as an IMD file (\"IMD \")";
    return read;
  }
  const auto end = std::find(bytes.begin(), bytes.end(), kImdEndOfComment);
  if (end == bytes.end()) {
    read.problem = "its IMD comment never ends (no 0x1A)";
    return read;
  }
  const auto lineEnd = std::find_if(bytes.begin(), end, [](std::uint8_t b) {
    return b == '\r' || b == '\n' || b < 0x20 || b > 0x7E;
  });
  std::string line(bytes.begin(), lineEnd);
  std::size_t at = static_cast<std::size_t>(end - bytes.begin()) + 1;
  DiskImage image;
  bool highRate = false;
  std::size_t tracks = 0;
  auto fail = [&](const std::string& why) {
    read.problem = "its IMD track at byte " + std::to_string(at) + " " + why;
    return read;
  };
  while (at < bytes.size()) {
    if (bytes.size() - at < 5) return fail("is cut short");
    const std::uint8_t mode = bytes[at], cylinder = bytes[at + 1],
                       head = bytes[at + 2], count = bytes[at + 3],
                       code = bytes[at + 4];
    if (mode >= kImdModes) return fail("has an unknown mode");
    if ((head & 0x3F) > 1) return fail("has a head other than 0 or 1");
    if (code > kImdMaxSizeCode) {
      return fail("has a size code IMD does not define here");
    }
    const bool cylinderMap = (head & kImdCylinderMap) != 0;
    const bool headMap = (head & kImdHeadMap) != 0;
    const std::size_t maps =
        count * (1 + (cylinderMap ? 1u : 0u) + (headMap ? 1u : 0u));
    if (bytes.size() - at - 5 < maps) return fail("is cut short");
    const std::uint8_t* numbers = bytes.data() + at + 5;
    const std::uint8_t* cylinders = numbers + count;
    const std::uint8_t* heads = cylinders + (cylinderMap ? count : 0);
    const std::size_t t = 2 * std::size_t{cylinder} + (head & 1);
    if (image.findTrack(t) != nullptr) return fail("repeats an earlier track");
    const std::size_t trackAt = at;
    at += 5 + maps;
    DiskTrack& track = image.trackAt(t);
    const auto size = static_cast<std::size_t>(sectorBytes(code));
    for (std::size_t k = 0; k < count; ++k) {
      if (at >= bytes.size()) {
        at = trackAt;
        return fail("is cut short");
      }
      const std::uint8_t type = bytes[at++];
      if (type > kImdLastType) {
        at = trackAt;
        return fail("has an unknown record type");
      }
      DiskRecord r;
      r.id = {cylinderMap ? cylinders[k] : cylinder,
              headMap ? heads[k] : static_cast<std::uint8_t>(head & 1),
              numbers[k], code};
      r.sectorCount = count;
      r.density = mode <= kImdFm250 ? kSingleDensity : 0;
      if (type == kImdNoData) {
        r.status = kStatusNoDataMark;
      } else {
        const bool compressed = type % 2 == 0;
        const std::size_t stored = compressed ? 1 : size;
        if (bytes.size() - at < stored) {
          at = trackAt;
          return fail("is cut short");
        }
        if (compressed) {
          r.data.assign(size, bytes[at]);
        } else {
          r.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        }
        at += stored;
        const std::uint8_t kind = static_cast<std::uint8_t>((type - 1) / 2);
        if (kind == 1 || kind == 3) {
          r.deleted = kDeletedData;
          r.status = kStatusDeletedDataRead;
        }
        if (kind >= 2) r.status = kStatusDataCrcError;
      }
      track.records.push_back(std::move(r));
    }
    highRate = highRate || mode == kImdFm500 || mode == kImdMfm500;
    ++tracks;
  }
  image.media = imdMedia(highRate, image.usedTracks());
  read.recognised = line + ", " + std::to_string(tracks) + " tracks";
  read.image = std::move(image);
  return read;
}

ContainerWrite writeImd(const DiskImage& image, const std::string& when) {
  ContainerWrite write;
  addHeaderLosses(image, false, write.losses);
  std::vector<std::uint8_t>& out = write.bytes;
  const std::string line = kImdVersion + when + "\r\n";
  out.assign(line.begin(), line.end());
  out.push_back(kImdEndOfComment);
  const bool highRate = image.media == 0x20;
  // For the media byte the file reads as.
  bool anyTrack = false;
  std::size_t usedTracks = 0;
  for (std::size_t t = 0; t < image.tracks.size(); ++t) {
    const DiskTrack* track = image.findTrack(t);
    if (track == nullptr) continue;
    if (t / 2 > 0xFF) {
      if (!track->records.empty()) {
        write.losses.add(loss::kTracksOutside, trackPlace(t));
      }
      continue;
    }
    // One size and one density per track: the first record's, among those
    // IMD holds.
    std::vector<const DiskRecord*> kept;
    const DiskRecord* model = nullptr;
    for (const DiskRecord& r : track->records) {
      if (model == nullptr && r.id.n <= kImdMaxSizeCode) model = &r;
    }
    for (const DiskRecord& r : track->records) {
      if (r.id.n > kImdMaxSizeCode) {
        write.losses.add(loss::kIrregular, recordPlace(t, r));
      } else if (model == nullptr || r.id.n != model->id.n ||
                 singleDensity(r) != singleDensity(*model)) {
        write.losses.add(loss::kMixedTracks, recordPlace(t, r));
      } else if (kept.size() < 0xFF) {
        kept.push_back(&r);
      } else {
        write.losses.add(loss::kIrregular, recordPlace(t, r));
      }
    }
    const bool fm = model != nullptr && singleDensity(*model);
    const std::uint8_t code = model != nullptr ? model->id.n : 0;
    const auto c = static_cast<std::uint8_t>(t / 2);
    const auto h = static_cast<std::uint8_t>(t % 2);
    const bool cylinderMap = std::any_of(kept.begin(), kept.end(),
                                         [&](auto* r) { return r->id.c != c; });
    const bool headMap = std::any_of(kept.begin(), kept.end(),
                                     [&](auto* r) { return r->id.h != h; });
    anyTrack = true;
    if (!kept.empty()) usedTracks = t + 1;
    out.push_back(fm ? (highRate ? kImdFm500 : kImdFm250)
                     : (highRate ? kImdMfm500 : kImdMfm250));
    out.push_back(c);
    out.push_back(static_cast<std::uint8_t>(
        h | (cylinderMap ? kImdCylinderMap : 0) | (headMap ? kImdHeadMap : 0)));
    out.push_back(static_cast<std::uint8_t>(kept.size()));
    out.push_back(code);
    for (const DiskRecord* r : kept) out.push_back(r->id.r);
    if (cylinderMap) {
      for (const DiskRecord* r : kept) out.push_back(r->id.c);
    }
    if (headMap) {
      for (const DiskRecord* r : kept) out.push_back(r->id.h);
    }
    const auto size = static_cast<std::size_t>(sectorBytes(code));
    for (const DiskRecord* r : kept) {
      // Named only for a loss: most records lose nothing.
      const auto place = [&] { return recordPlace(t, *r); };
      if (r->status == kStatusNoDataMark) {
        if (!r->data.empty()) write.losses.add(loss::kOddLengths, place());
        out.push_back(kImdNoData);
        continue;
      }
      if (r->data.size() != size) write.losses.add(loss::kOddLengths, place());
      const bool error = r->status == kStatusDataCrcError;
      if (errorStatus(*r) && !error) {
        write.losses.add(loss::kErrorStatuses, place());
      }
      std::vector<std::uint8_t> data = r->data;
      data.resize(size);
      const bool deleted = deletedMark(*r);
      std::uint8_t type = deleted && error ? kImdDeletedError
                          : error          ? kImdError
                          : deleted        ? kImdDeleted
                                           : kImdData;
      if (std::all_of(data.begin(), data.end(),
                      [&](std::uint8_t b) { return b == data.front(); })) {
        out.push_back(static_cast<std::uint8_t>(type + 1));
        out.push_back(data.front());
      } else {
        out.push_back(type);
        out.insert(out.end(), data.begin(), data.end());
      }
    }
  }
  const std::uint8_t media = imdMedia(highRate && anyTrack, usedTracks);
  if (image.media != media) {
    write.losses.add(loss::kMedia, hexByte(image.media) +
                                       " (IMD's rate and cylinders give " +
                                       hexByte(media) + ")");
  }
  return write;
}

}  // namespace d88
