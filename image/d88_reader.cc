#include "image/d88_reader.h"

#include <algorithm>
#include <limits>
#include <new>
#include <unordered_map>

#include "image/coding.h"
#include "image/kept_headers.h"

namespace d88 {
namespace {

// Bounds on what is kept of the walks (about 24 bytes per walked record,
// and 8 more in the index of a long walk; 48 per kept header, the table
// being at most half full), so that no image can make the reader hold more
// than some 45 MiB. When one is reached, everything of that kind is
// dropped.
constexpr std::size_t kMaxWalkedRecords = std::size_t{1} << 20;
constexpr std::size_t kMaxKeptHeaders = std::size_t{1} << 18;
// Records reserved for a walk at its start, at most: what a track of
// regular sectors holds, without reallocating as it grows.
constexpr std::int32_t kReservedWalkRecords = 64;
// Walks at least this long are searched through an index of their IDs: a
// crafted chain of tens of thousands of records is otherwise scanned whole
// by every search for a sector it does not hold early.
constexpr std::size_t kIndexedWalkRecords = 256;
// How far from its first slot an ID may lie in the index.
constexpr std::size_t kMaxIdProbes = 64;

std::uint32_t idKey(std::int32_t c, std::int32_t h, std::int32_t r,
                    std::int32_t n) {
  return static_cast<std::uint32_t>(c & 0xFF) |
         static_cast<std::uint32_t>(h & 0xFF) << 8 |
         static_cast<std::uint32_t>(r & 0xFF) << 16 |
         static_cast<std::uint32_t>(n & 0xFF) << 24;
}

std::size_t idSlot(std::uint32_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B1u) >> 8) & mask;
}

}  // namespace

// One record met by a track walk: its header and where its data lies.
struct D88Reader::WalkedRecord {
  std::int64_t dataPosition = 0;
  SectorHeader header;
};

// The records that a search for a sector walks from one file position, in
// order, up to where every search there ends.
struct D88Reader::TrackWalk {
  enum class Ending {
    kFileEnds,     // the next header cannot be read whole
    kZeroCount,    // the last record has sector count 0
    kLastByCount,  // the last record's index is its sector count - 1
    kLimit,        // kMaxTrackRecords records, none of which ended it
  };
  std::vector<WalkedRecord> records;
  Ending ending = Ending::kFileEnds;
  // No two records share a sector number, so no two share an ID and the
  // record a search finds anywhere is the first with its ID.
  bool distinctNumbers = false;
  // Where the last search ended, plus one: a run reads the records of a
  // track in order, and the next search looks there first.
  mutable std::size_t next = 0;
  // For a long walk, made at its first search: the first record with
  // each ID, as an open-addressing table of record indexes plus one (0:
  // empty), a power of two of them and at most half full. Empty when the
  // walk is searched by a scan.
  mutable std::vector<std::uint32_t> firstOfId;
  mutable bool indexTried = false;
};

struct D88Reader::Kept {
  // Headers are kept only when they lay outside the file's block and a
  // walk has fetched them before (so each header of a sparse chain is
  // fetched about twice, however many walks pass it, and the headers of a
  // chain that one walk passes are not kept at all); walks are kept whole.
  KeptHeaders headers{kMaxKeptHeaders};
  std::unordered_map<std::int64_t, TrackWalk> walks;
  std::size_t walkedRecords = 0;
  TrackWalk uncachedWalk;
  // The walk of track index lastWalkTrack of the selected image, from the
  // last search; null when there is none or it may be out of date.
  const TrackWalk* lastWalk = nullptr;
  std::int32_t lastWalkTrack = -1;
  // The sector numbers of the walk being made, a bit each.
  std::array<std::uint64_t, 4> walkNumbers{};
};

D88Reader::D88Reader() : kept_(std::make_unique<Kept>()) {}

D88Reader::~D88Reader() = default;

const FileIdentity D88Reader::kNoIdentity;

ReadResult<bool> D88Reader::openFile(const char* path) {
  if (path == nullptr) {
    close();
    return {true, {}};
  }
  return openSource(openFileSource(path));
}

ReadResult<bool> D88Reader::openSource(std::unique_ptr<ImageSource> source) {
  close();
  dropWalks();
  // What the source met on opening is the open's failure.
  file_ = std::move(source);
  if (!isOpen()) return answer(false);
  kept_->headers.startFile(file_->size());
  // An input too large to copy opens empty, with the reason.
  if (!file_->error().empty()) return answer(true);

  // The running offset is kept in 64 bits and the scan stops at the first
  // image whose size field would move it outside 0 ... 2^31 - 1.
  std::int64_t offset = 0;
  std::array<std::uint8_t, kHeaderSize> header;
  while (imageCount_ < kMaxImages) {
    imageOffsets_[static_cast<std::size_t>(imageCount_)] =
        static_cast<std::int32_t>(offset);
    // A header past the end of a file of known size cannot be read whole;
    // not trying keeps the block that holds the first one.
    if (imageCount_ > 0 && file_->size() >= 0 &&
        offset + kHeaderSize > file_->size()) {
      break;
    }
    file_->seek(offset);
    if (file_->read(header.data(), kHeaderSize) != kHeaderSize) {
      // A path that opens but cannot be read from its start (a folder, a
      // failing disk) is no image file at all.
      if (imageCount_ == 0 && !file_->error().empty()) {
        file_->close();
        return answer(false);
      }
      break;
    }
    ++imageCount_;
    offset += readLe32(header.data() + kImageSizeOffset);
    if (offset < 0 || offset > std::numeric_limits<std::int32_t>::max()) break;
  }
  // A read error past the first image ends the scan, and is its failure.
  return answer(true);
}

void D88Reader::close() {
  if (file_ != nullptr) file_->close();
  dropWalks();
  imageCount_ = 0;
  mediaType_ = -1;
  writeProtection_ = -1;
}

std::int32_t D88Reader::imageOffset(std::int32_t index) const {
  if (index < 0 || index >= kMaxImages) return 0;
  return imageOffsets_[static_cast<std::size_t>(index)];
}

ReadResult<bool> D88Reader::loadImage(std::int32_t index) {
  if (!isOpen()) return {false, {}};
  beginReading();
  kept_->lastWalk = nullptr;
  imageBase_ = -1;
  mediaType_ = -1;
  writeProtection_ = -1;
  imageSize_ = 0;
  diskName_.fill('\0');
  if (index < 0 || index >= imageCount_) return {false, {}};

  const std::int32_t base = imageOffsets_[static_cast<std::size_t>(index)];
  std::array<std::uint8_t, kHeaderSize> header;
  file_->seek(base);
  // The scan read this header whole; it can only come up short if the file
  // changed since.
  if (file_->read(header.data(), kHeaderSize) != kHeaderSize) {
    return answer(false);
  }

  imageBase_ = base;
  for (std::size_t t = 0; t < trackOffsets_.size(); ++t) {
    trackOffsets_[t] = readLe32(header.data() + kTrackTableOffset + 4 * t);
  }
  mediaType_ = header[kMediaOffset];
  writeProtection_ = header[kWriteProtectOffset];
  imageSize_ = readLe32(header.data() + kImageSizeOffset);
  for (std::size_t i = 0; i < kNameSize && header[kNameOffset + i] != 0; ++i) {
    diskName_[i] = static_cast<char>(header[kNameOffset + i]);
  }
  return {true, {}};
}

void D88Reader::setSectorRange(std::int32_t first, std::int32_t last) {
  range_ = {first, last};
}

std::int32_t D88Reader::trackOffset(std::int32_t track) const {
  if (track < 0 || track >= kTrackSlots) return 0;
  return trackOffsets_[static_cast<std::size_t>(track)];
}

std::optional<std::int64_t> D88Reader::trackPosition(std::int32_t track) const {
  if (!isOpen()) return std::nullopt;
  if (track < 0 || track >= kTrackSlots) return std::nullopt;
  const std::int32_t offset = trackOffsets_[static_cast<std::size_t>(track)];
  if (offset == 0) return std::nullopt;
  if (offset > imageSize_) return std::nullopt;
  // An entry of 2^31 or more reads as negative and passes the comparison
  // above, but it points before the image: it is no track. (For image 0 it
  // points before the start of the file, where nothing can be read anyway.)
  if (offset < 0) return std::nullopt;
  return std::int64_t{imageBase_} + offset;
}

bool D88Reader::seekTrack(std::int32_t track) {
  const std::optional<std::int64_t> position = trackPosition(track);
  if (!position) return false;
  file_->seek(*position);
  // In the usual layout the next track follows: its start is the end of
  // this one's records, which the walk will read.
  const auto slot = static_cast<std::size_t>(track);
  if (slot + 1 < trackOffsets_.size() &&
      trackOffsets_[slot + 1] > trackOffsets_[slot]) {
    file_->expect(std::int64_t{trackOffsets_[slot + 1]} - trackOffsets_[slot]);
  }
  return true;
}

namespace {

void decodeHeader(const std::uint8_t* bytes, SectorHeader& header) {
  header.id = SectorId{bytes[kSectorIdOffset], bytes[kSectorIdOffset + 1],
                       bytes[kSectorIdOffset + 2], bytes[kSectorIdOffset + 3]};
  header.sectorCount = readLe16(bytes + kSectorCountOffset);
  header.density = bytes[kDensityOffset];
  header.deleted = bytes[kDeletedOffset];
  header.status = bytes[kStatusOffset];
  header.dataLength = readLe16(bytes + kDataLengthOffset);
}

}  // namespace

inline bool D88Reader::readRecordHeader(SectorHeader& header) {
  // A track walk reads header after header; decoding them where they lie
  // saves a copy for each.
  if (const std::uint8_t* bytes = file_->peek(kSectorHeaderSize)) {
    decodeHeader(bytes, header);
    file_->skip(kSectorHeaderSize);
    return true;
  }
  return fetchRecordHeader(header);
}

bool D88Reader::fetchRecordHeader(SectorHeader& header) {
  const std::int64_t position = file_->position();
  if (const SectorHeader* kept = kept_->headers.find(position)) {
    header = *kept;
    file_->skip(kSectorHeaderSize);
    return true;
  }
  std::array<std::uint8_t, kSectorHeaderSize> copy;
  if (file_->read(copy.data(), kSectorHeaderSize) != kSectorHeaderSize) {
    return false;
  }
  decodeHeader(copy.data(), header);
  kept_->headers.offer(position, header);
  return true;
}

void D88Reader::beginWalk(TrackWalk& walk) {
  walk.records.clear();
  walk.ending = TrackWalk::Ending::kFileEnds;
  walk.distinctNumbers = true;
  walk.next = 0;
  walk.firstOfId.clear();
  walk.indexTried = false;
  kept_->walkNumbers = {};
  kept_->lastWalk = nullptr;
}

inline bool D88Reader::addToWalk(TrackWalk& walk, const SectorHeader* header) {
  if (header == nullptr) {
    walk.ending = TrackWalk::Ending::kFileEnds;
    return true;
  }
  const auto i = static_cast<std::int32_t>(walk.records.size());
  if (i == 0) {
    // The first record tells how many the track holds.
    walk.records.reserve(static_cast<std::size_t>(
        std::clamp(header->sectorCount, 1, kReservedWalkRecords)));
  }
  std::uint64_t& word = kept_->walkNumbers[header->id.r / 64];
  const std::uint64_t bit = std::uint64_t{1} << (header->id.r % 64);
  walk.distinctNumbers &= (word & bit) == 0;
  word |= bit;
  walk.records.push_back({file_->position(), *header});
  // Each record says how many the track holds; the walk trusts the one it
  // has just read. Past kMaxTrackRecords no record can end it any more, so
  // the walk stops there instead of running to the end of a huge file.
  if (header->sectorCount != 0 && i != header->sectorCount - 1 &&
      i != kMaxTrackRecords - 1) {
    return false;
  }
  walk.ending = header->sectorCount == 0       ? TrackWalk::Ending::kZeroCount
                : i == header->sectorCount - 1 ? TrackWalk::Ending::kLastByCount
                                               : TrackWalk::Ending::kLimit;
  return true;
}

const D88Reader::TrackWalk& D88Reader::walkFromHere() {
  const std::int64_t start = file_->position();
  if (const auto kept = kept_->walks.find(start); kept != kept_->walks.end()) {
    return kept->second;
  }
  TrackWalk& walk = kept_->uncachedWalk;
  beginWalk(walk);
  SectorHeader header;
  for (;;) {
    const bool read = readRecordHeader(header);
    if (addToWalk(walk, read ? &header : nullptr)) break;
    file_->skip(header.dataLength);
  }
  return keepWalk(start);
}

const D88Reader::TrackWalk& D88Reader::keepWalk(std::int64_t start) {
  TrackWalk& walk = kept_->uncachedWalk;
  // A walk cut short by a read error is not what the track holds.
  if (!file_->error().empty()) return walk;
  if (kept_->walkedRecords + walk.records.size() > kMaxWalkedRecords) {
    kept_->walks.clear();
    kept_->walkedRecords = 0;
  }
  try {
    const std::size_t records = walk.records.size();
    const TrackWalk& kept =
        kept_->walks.insert_or_assign(start, std::move(walk)).first->second;
    kept_->walkedRecords += records;
    return kept;
  } catch (const std::bad_alloc&) {
    // Keeping walks is only a saving: without the memory for it, the walk
    // is used once and what was kept is let go.
    kept_->walks.clear();
    kept_->headers.clear();
    kept_->walkedRecords = 0;
    return walk;
  }
}

void D88Reader::dropWalks() {
  kept_->headers.clear();
  kept_->walks.clear();
  kept_->walkedRecords = 0;
  kept_->uncachedWalk = {};
  kept_->lastWalk = nullptr;
}

inline const D88Reader::WalkedRecord* D88Reader::findRecord(std::int32_t track,
                                                            std::int32_t c,
                                                            std::int32_t h,
                                                            std::int32_t r,
                                                            std::int32_t n) {
  // A run of sectors asks for the same track many times in a row.
  if (kept_->lastWalk == nullptr || kept_->lastWalkTrack != track) {
    if (!seekTrack(track)) return nullptr;
    const TrackWalk& made = walkFromHere();
    // Only a kept walk is used again: one that met a read error is not.
    kept_->lastWalk = file_->error().empty() ? &made : nullptr;
    kept_->lastWalkTrack = track;
    if (kept_->lastWalk == nullptr) return findInWalk(made, c, h, r, n);
  }
  return findInWalk(*kept_->lastWalk, c, h, r, n);
}

const D88Reader::WalkedRecord* D88Reader::findInWalk(const TrackWalk& walk,
                                                     std::int32_t c,
                                                     std::int32_t h,
                                                     std::int32_t r,
                                                     std::int32_t n) const {
  auto matches = [&](const SectorHeader& header) {
    return header.id.c == c && header.id.h == h && header.id.r == r &&
           header.id.n == n;
  };
  // A record with sector count 0 can only be the walk's last, so with
  // distinct sector numbers a match anywhere before it is the first.
  if (walk.distinctNumbers && walk.next < walk.records.size()) {
    const WalkedRecord& record = walk.records[walk.next];
    if (record.header.sectorCount != 0 && matches(record.header)) {
      ++walk.next;
      return &record;
    }
  }
  if (walk.records.size() >= kIndexedWalkRecords) {
    if (!walk.indexTried) indexWalk(walk);
    if (!walk.firstOfId.empty()) {
      // The key keeps the low byte of each value; matches() checks them
      // whole. Every ID lies within kMaxIdProbes of its first slot.
      const std::uint32_t key = idKey(c, h, r, n);
      const std::size_t mask = walk.firstOfId.size() - 1;
      std::size_t i = idSlot(key, mask);
      for (std::size_t probe = 0; probe < kMaxIdProbes;
           ++probe, i = (i + 1) & mask) {
        const std::uint32_t entry = walk.firstOfId[i];
        if (entry == 0) break;
        const WalkedRecord& record = walk.records[entry - 1];
        if (matches(record.header)) {
          walk.next = entry;
          return &record;
        }
      }
      return nullptr;
    }
  }
  // The first record with the ID, unless a record with sector count 0 comes
  // first: that ends the walk, and is never matched itself.
  for (std::size_t i = 0; i < walk.records.size(); ++i) {
    const SectorHeader& header = walk.records[i].header;
    if (header.sectorCount == 0) return nullptr;
    if (matches(header)) {
      walk.next = i + 1;
      return &walk.records[i];
    }
  }
  return nullptr;
}

void D88Reader::indexWalk(const TrackWalk& walk) {
  walk.indexTried = true;
  std::size_t slots = 1;
  while (slots < 2 * walk.records.size()) slots *= 2;
  try {
    walk.firstOfId.assign(slots, 0);
  } catch (const std::bad_alloc&) {
    walk.firstOfId.clear();  // the scan finds the same records
    return;
  }
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < walk.records.size(); ++i) {
    const SectorHeader& header = walk.records[i].header;
    // A record with sector count 0 is the walk's last, and never matched.
    if (header.sectorCount == 0) break;
    const std::uint32_t key =
        idKey(header.id.c, header.id.h, header.id.r, header.id.n);
    std::size_t j = idSlot(key, mask);
    std::size_t probe = 0;
    for (; probe < kMaxIdProbes; ++probe, j = (j + 1) & mask) {
      std::uint32_t& entry = walk.firstOfId[j];
      if (entry == 0) {
        entry = static_cast<std::uint32_t>(i + 1);
        break;
      }
      const SectorId& held = walk.records[entry - 1].header.id;
      // Only the first record with an ID is ever found.
      if (idKey(held.c, held.h, held.r, held.n) == key) break;
    }
    if (probe == kMaxIdProbes) {
      // IDs chosen to crowd one stretch of the table: the scan answers
      // instead, at the cost it had before there was an index.
      walk.firstOfId.clear();
      return;
    }
  }
}

ReadResult<std::int32_t> D88Reader::fetchSector(const SectorAddress& at,
                                                std::uint8_t* dest,
                                                std::int32_t maxLength) {
  beginReading();
  const WalkedRecord* record = findRecord(at.track, at.c, at.h, at.r, at.n);
  if (record == nullptr) return answer(std::int32_t{0});
  const std::int32_t length = std::min(record->header.dataLength, maxLength);
  if (length <= 0) return answer(std::int32_t{0});
  file_->seek(record->dataPosition);
  return answer(static_cast<std::int32_t>(file_->read(dest, length)));
}

ReadResult<std::optional<SectorPlace>> D88Reader::locateSector(
    const SectorAddress& at) {
  RunSector sector;
  sector.at = at;
  locateRunSector(sector);
  return {std::move(sector.place), std::move(sector.failure)};
}

void D88Reader::locateRunSector(RunSector& sector) {
  beginReading();
  const SectorAddress& at = sector.at;
  const WalkedRecord* record = findRecord(at.track, at.c, at.h, at.r, at.n);
  if (record != nullptr) {
    sector.place = SectorPlace{record->dataPosition, record->header};
  } else {
    sector.place.reset();
  }
  if (file_ != nullptr && !file_->error().empty()) {
    sector.failure = file_->error();
  } else if (!sector.failure.empty()) {
    sector.failure.clear();
  }
}

ReadResult<std::int32_t> D88Reader::fetchRun(const SectorAddress& start,
                                             SectorRange range,
                                             std::uint8_t* dest,
                                             std::int32_t length) {
  ReadResult<std::int32_t> result;
  forEachRunSector(start, range, length, [&](const RunSector& sector) {
    if (sector.failed() && !result.failed()) result.failure = sector.failure;
    if (!sector.place) return false;
    const std::int32_t chunk =
        std::min(std::int32_t{128} << start.n, length - sector.offset);
    // A sector shorter than its chunk ends the run, and counts for
    // nothing, although its bytes are in `dest`.
    const std::int32_t wanted =
        std::min(sector.place->header.dataLength, chunk);
    ReadResult<std::int64_t> got{0, {}};
    if (wanted > 0) {
      got = readBytes(sector.place->dataPosition, dest + sector.offset, wanted);
    }
    if (got.failed() && !result.failed())
      result.failure = std::move(got.failure);
    if (got.value < chunk) return false;
    result.value += chunk;
    return true;
  });
  return result;
}

template <typename Put>
std::int32_t D88Reader::listTrack(std::int32_t track, std::int32_t capacity,
                                  Put put) {
  beginReading();
  if (!seekTrack(track)) return 0;
  const std::int64_t start = file_->position();
  std::int32_t listed = 0;

  // The listing walks as a search for a sector does, but a sector count of
  // 0 does not end it, nor does kMaxTrackRecords; the capacity does. So it
  // starts with the kept walk, if there is one, and goes on from its end
  // where the listing goes further.
  std::int32_t i = 0;
  TrackWalk* building = nullptr;
  if (const auto kept = kept_->walks.find(start); kept != kept_->walks.end()) {
    const TrackWalk& walk = kept->second;
    for (const WalkedRecord& record : walk.records) {
      if (listed == capacity) return listed;
      put(record.header);
      ++listed;
      ++i;
    }
    if (walk.ending == TrackWalk::Ending::kFileEnds ||
        walk.ending == TrackWalk::Ending::kLastByCount) {
      return listed;
    }
    const WalkedRecord& last = walk.records.back();
    file_->seek(last.dataPosition + last.header.dataLength);
  } else {
    // Otherwise the listing makes the search's walk on its way, and keeps
    // it if it gets that far.
    building = &kept_->uncachedWalk;
    beginWalk(*building);
  }

  SectorHeader record;
  for (; listed < capacity; ++i) {
    const bool read = readRecordHeader(record);
    if (building != nullptr && addToWalk(*building, read ? &record : nullptr)) {
      keepWalk(start);
      building = nullptr;
    }
    if (!read) break;
    put(record);
    ++listed;
    file_->skip(record.dataLength);
    if (i == record.sectorCount - 1) break;
  }
  return listed;
}

ReadResult<std::int32_t> D88Reader::fetchTrackIds(std::int32_t track,
                                                  std::uint8_t* dest,
                                                  std::int32_t capacity) {
  std::uint8_t* at = dest;
  const std::int32_t listed =
      listTrack(track, std::max(capacity, 0) / kSectorIdSize,
                [&at](const SectorHeader& header) {
                  *at++ = header.id.c;
                  *at++ = header.id.h;
                  *at++ = header.id.r;
                  *at++ = header.id.n;
                });
  return answer(listed * kSectorIdSize);
}

ReadResult<std::int32_t> D88Reader::readTrackHeaders(std::int32_t track,
                                                     SectorHeader* dest,
                                                     std::int32_t capacity) {
  SectorHeader* at = dest;
  const std::int32_t listed =
      listTrack(track, std::max(capacity, 0),
                [&at](const SectorHeader& header) { *at++ = header; });
  return answer(listed);
}

}  // namespace d88
