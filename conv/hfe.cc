#include <algorithm>
#include <cstring>

#include "conv/codecs.h"
#include "image/coding.h"

namespace d88 {
namespace {

// HFE version 1 header, block 0 (the rest of the block 0xFF):
//   0x00 "HXCPICFE"   0x08 revision 0   0x09 tracks (cylinders)
//   0x0A sides   0x0B encoding   0x0C bit rate, kbit/s (2)   0x0E rpm (2)
//   0x10 interface mode   0x11 unused   0x12 block of the track list (2)
//   0x14 0xFF writable   0x15 0xFF single step
//   0x16-0x19 track 0's alternative encodings (0xFF none)
// Track list: per cylinder its first block (2) and its length in bytes,
// both sides together (2). Track data: 512-byte blocks, 256 bytes of side
// 0 then 256 of side 1; each byte's cells least significant bit first.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kHalfBlock = 256;
constexpr char kHfeSignature[] = "HXCPICFE";
constexpr std::size_t kHfeSignatureSize = 8;
// The signature of version 3, whose tracks hold opcodes among the cells.
constexpr char kHfe3Signature[] = "HXCHFEV3";
constexpr std::size_t kHfeRevision = 0x08;
constexpr std::size_t kHfeTracks = 0x09;
constexpr std::size_t kHfeSides = 0x0A;
constexpr std::size_t kHfeEncoding = 0x0B;
constexpr std::size_t kHfeBitRate = 0x0C;
constexpr std::size_t kHfeRpm = 0x0E;
constexpr std::size_t kHfeInterface = 0x10;
constexpr std::size_t kHfeUnused = 0x11;
constexpr std::size_t kHfeTrackList = 0x12;
constexpr std::size_t kHfeWritable = 0x14;
constexpr std::size_t kHfeSingleStep = 0x15;
constexpr std::size_t kHfeFieldsEnd = 0x1A;
constexpr std::uint8_t kEncodingMfm = 0x00;
constexpr std::uint8_t kEncodingFm = 0x02;
constexpr std::uint8_t kInterfaceShugart = 0x07;

// Marks and gaps as a controller formats a track.
constexpr std::uint8_t kIdMark = 0xFE;
constexpr std::uint8_t kDataMark = 0xFB;
constexpr std::uint8_t kDeletedMark = 0xF8;
constexpr std::uint8_t kIndexMark = 0xFC;
constexpr std::uint16_t kMfmSyncA1 = 0x4489;  // A1 with a clock bit missing
constexpr std::uint16_t kMfmSyncC2 = 0x5224;  // C2 with a clock bit missing
constexpr std::uint8_t kFmMarkClock = 0xC7;
constexpr std::uint8_t kFmIndexClock = 0xD7;

struct Gaps {
  std::uint8_t filler;
  int gap4a, presync, gap1, gap2, maxGap3;
};
constexpr Gaps kMfmGaps = {0x4E, 80, 12, 50, 22, 84};
constexpr Gaps kFmGaps = {0xFF, 40, 6, 26, 11, 27};

std::uint16_t crc16(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021
                                                           : crc << 1);
    }
  }
  return crc;
}
constexpr std::uint16_t kCrcStart = 0xFFFF;
const std::uint8_t kThreeA1[] = {0xA1, 0xA1, 0xA1};

// The cells of one side, packed as HFE stores them.
class CellWriter {
 public:
  CellWriter(bool fm, std::size_t bytes) : fm_(fm), out_(bytes, 0) {}
  void cell(bool on) {
    if (bit_ < out_.size() * 8) {
      if (on) out_[bit_ / 8] |= static_cast<std::uint8_t>(1u << (bit_ % 8));
      ++bit_;
    }
  }
  void pattern(std::uint16_t cells, bool lastData) {
    for (int i = 15; i >= 0; --i) cell(((cells >> i) & 1) != 0);
    last_ = lastData;
  }
  void byte(std::uint8_t data, std::uint8_t fmClock = 0xFF) {
    for (int i = 7; i >= 0; --i) {
      const bool d = ((data >> i) & 1) != 0;
      cell(fm_ ? ((fmClock >> i) & 1) != 0 : !last_ && !d);
      cell(d);
      last_ = d;
    }
  }
  void bytes(std::span<const std::uint8_t> data) {
    for (const std::uint8_t b : data) byte(b);
  }
  void repeat(std::uint8_t data, int count) {
    for (int i = 0; i < count; ++i) byte(data);
  }
  // The mark and its sync; the CRC that follows starts from what it returns.
  std::uint16_t mark(std::uint8_t value) {
    if (fm_) {
      byte(value, value == kIndexMark ? kFmIndexClock : kFmMarkClock);
      return crc16(kCrcStart, std::span<const std::uint8_t>(&value, 1));
    }
    if (value == kIndexMark) {
      for (int i = 0; i < 3; ++i) pattern(kMfmSyncC2, false);
      byte(value);
      return kCrcStart;
    }
    for (int i = 0; i < 3; ++i) pattern(kMfmSyncA1, true);
    byte(value);
    return crc16(crc16(kCrcStart, kThreeA1),
                 std::span<const std::uint8_t>(&value, 1));
  }
  void fill(std::uint8_t filler) {
    while (bit_ < out_.size() * 8) byte(filler);
  }
  std::vector<std::uint8_t>& out() { return out_; }

 private:
  bool fm_;
  std::vector<std::uint8_t> out_;
  std::size_t bit_ = 0;
  bool last_ = false;
};

// The bytes a record's fields take on the track, gap 3 aside.
std::int64_t recordBytes(const Gaps& g, bool fm, std::size_t data) {
  const int sync = fm ? 1 : 4;
  return g.presync + sync + 4 + 2 + g.gap2 + g.presync + sync +
         static_cast<std::int64_t>(data) + 2;
}

struct Rate {
  int bitRate;  // kbit/s of data
  int rpm;
  std::size_t sideBytes() const {
    return static_cast<std::size_t>(bitRate) * 1000 * 2 / 8 * 60 /
           static_cast<std::size_t>(rpm);
  }
};

// A record as the track holds it: written, or left out with a loss.
bool encodable(const DiskRecord& r) {
  return r.id.n <= 7 && r.status != kStatusNoAddressMark;
}

void encodeTrack(CellWriter& cells, const Gaps& g, bool fm,
                 const std::vector<const DiskRecord*>& records,
                 std::size_t capacity) {
  std::int64_t used = g.gap4a + g.presync + (fm ? 1 : 4) + g.gap1;
  for (const DiskRecord* r : records) {
    used += recordBytes(g, fm, static_cast<std::size_t>(sectorBytes(r->id.n)));
  }
  const std::int64_t spare = static_cast<std::int64_t>(capacity) - used;
  const int gap3 = records.empty()
                       ? 0
                       : static_cast<int>(std::clamp<std::int64_t>(
                             spare / static_cast<std::int64_t>(records.size()),
                             1, g.maxGap3));
  cells.repeat(g.filler, g.gap4a);
  cells.repeat(0x00, g.presync);
  cells.mark(kIndexMark);
  cells.repeat(g.filler, g.gap1);
  for (const DiskRecord* r : records) {
    cells.repeat(0x00, g.presync);
    std::uint16_t crc = cells.mark(kIdMark);
    const std::uint8_t id[4] = {r->id.c, r->id.h, r->id.r, r->id.n};
    cells.bytes(id);
    crc = crc16(crc, id);
    if (r->status == kStatusIdCrcError) crc ^= 0xFFFF;
    cells.byte(static_cast<std::uint8_t>(crc >> 8));
    cells.byte(static_cast<std::uint8_t>(crc));
    cells.repeat(g.filler, g.gap2);
    if (r->status != kStatusNoDataMark) {
      cells.repeat(0x00, g.presync);
      crc = cells.mark(deletedMark(*r) ? kDeletedMark : kDataMark);
      std::vector<std::uint8_t> data = r->data;
      data.resize(static_cast<std::size_t>(sectorBytes(r->id.n)));
      cells.bytes(data);
      crc = crc16(crc, data);
      if (r->status == kStatusDataCrcError) crc ^= 0xFFFF;
      cells.byte(static_cast<std::uint8_t>(crc >> 8));
      cells.byte(static_cast<std::uint8_t>(crc));
    }
    cells.repeat(g.filler, gap3);
  }
  cells.fill(g.filler);
}

// The cells of one side, unpacked, and the bytes they decode to.
class CellReader {
 public:
  CellReader(std::vector<bool> cells, bool fm)
      : cells_(std::move(cells)), fm_(fm) {}
  std::size_t size() const { return cells_.size(); }
  // The data byte whose 16 cells start at `at`; nullopt past the end.
  std::optional<std::uint8_t> byteAt(std::size_t at) const {
    if (at + 16 > cells_.size()) return std::nullopt;
    std::uint8_t v = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      v = static_cast<std::uint8_t>(v << 1 | (cells_[at + 2 * k + 1] ? 1 : 0));
    }
    return v;
  }
  std::uint8_t clockAt(std::size_t at) const {
    std::uint8_t v = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      v = static_cast<std::uint8_t>(v << 1 | (cells_[at + 2 * k] ? 1 : 0));
    }
    return v;
  }
  bool patternAt(std::size_t at, std::uint16_t pattern) const {
    if (at + 16 > cells_.size()) return false;
    for (std::size_t k = 0; k < 16; ++k) {
      if (cells_[at + k] != (((pattern >> (15 - k)) & 1) != 0)) return false;
    }
    return true;
  }
  // The next mark at or after `from`: where its value's cells start (just
  // after the sync, for MFM) and the value; nullopt when none is left.
  std::optional<std::pair<std::size_t, std::uint8_t>> nextMark(
      std::size_t from) const {
    for (std::size_t p = from; p + 16 <= cells_.size(); ++p) {
      if (fm_) {
        if (clockAt(p) != kFmMarkClock) continue;
        const std::uint8_t v = *byteAt(p);
        if (v == kIdMark || v == kDataMark || v == kDeletedMark) {
          return std::pair{p, v};
        }
      } else if (patternAt(p, kMfmSyncA1) && patternAt(p + 16, kMfmSyncA1) &&
                 patternAt(p + 32, kMfmSyncA1)) {
        const std::optional<std::uint8_t> v = byteAt(p + 48);
        if (!v) return std::nullopt;
        return std::pair{p + 48, *v};
      }
    }
    return std::nullopt;
  }
  // `count` bytes from `at`; false past the end.
  bool bytes(std::size_t at, std::size_t count,
             std::vector<std::uint8_t>& out) const {
    out.clear();
    for (std::size_t k = 0; k < count; ++k) {
      const std::optional<std::uint8_t> v = byteAt(at + 16 * k);
      if (!v) return false;
      out.push_back(*v);
    }
    return true;
  }
  std::uint16_t crcStart(std::uint8_t mark) const {
    const std::uint16_t start = fm_ ? kCrcStart : crc16(kCrcStart, kThreeA1);
    return crc16(start, std::span<const std::uint8_t>(&mark, 1));
  }

 private:
  std::vector<bool> cells_;
  bool fm_;
};

std::vector<DiskRecord> decodeSide(const CellReader& cells, bool fm) {
  std::vector<DiskRecord> records;
  std::optional<DiskRecord> pending;
  std::size_t pendingEnd = 0;
  // A data mark belongs to the ID before it when it follows within this
  // many bytes (gap 2 and the sync are some 40).
  constexpr std::size_t kIdToData = 100;
  std::size_t at = 0;
  std::vector<std::uint8_t> field;
  while (const auto mark = cells.nextMark(at)) {
    const std::size_t fieldAt = mark->first + 16;
    if (mark->second == kIdMark) {
      if (pending) {
        pending->status = kStatusNoDataMark;
        records.push_back(std::move(*pending));
        pending.reset();
      }
      if (!cells.bytes(fieldAt, 6, field)) break;
      DiskRecord r;
      r.id = {field[0], field[1], field[2], field[3]};
      r.density = fm ? kSingleDensity : 0;
      const std::uint16_t crc =
          crc16(cells.crcStart(kIdMark), std::span(field.data(), 4));
      if (crc != (field[4] << 8 | field[5])) r.status = kStatusIdCrcError;
      pending = std::move(r);
      pendingEnd = fieldAt + 16 * 6;
      at = pendingEnd;
      continue;
    }
    // A data mark: the record of the ID before it, if it is near.
    if (!pending || mark->first > pendingEnd + 16 * kIdToData ||
        pending->id.n > 7) {
      at = mark->first + 16;
      continue;
    }
    const auto length = static_cast<std::size_t>(sectorBytes(pending->id.n));
    if (!cells.bytes(fieldAt, length + 2, field)) break;
    DiskRecord r = std::move(*pending);
    pending.reset();
    r.data.assign(field.begin(), field.end() - 2);
    const std::uint16_t crc = crc16(cells.crcStart(mark->second), r.data);
    const bool dataError = crc != (field[length] << 8 | field[length + 1]);
    if (mark->second == kDeletedMark) {
      r.deleted = kDeletedData;
      if (r.status == kStatusNormal) r.status = kStatusDeletedDataRead;
    }
    if (dataError && r.status != kStatusIdCrcError) {
      r.status = kStatusDataCrcError;
    }
    records.push_back(std::move(r));
    at = fieldAt + 16 * (length + 2);
  }
  if (pending) {
    pending->status = kStatusNoDataMark;
    records.push_back(std::move(*pending));
  }
  return records;
}

}  // namespace

bool looksLikeHfe(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kHfeSignatureSize &&
         (std::memcmp(bytes.data(), kHfeSignature, kHfeSignatureSize) == 0 ||
          std::memcmp(bytes.data(), kHfe3Signature, kHfeSignatureSize) == 0);
}

ContainerRead readHfe(std::span<const std::uint8_t> bytes) {
  ContainerRead read;
  if (!looksLikeHfe(bytes) || bytes.size() < kBlock) {
    read.problem = "it has no HFE header";
    return read;
  }
  if (std::memcmp(bytes.data(), kHfe3Signature, kHfeSignatureSize) == 0) {
    read.problem = "it is HFE version 3; only version 1 is read";
    return read;
  }
  if (bytes[kHfeRevision] != 0) {
    read.problem = "it is HFE revision " + std::to_string(bytes[kHfeRevision]) +
                   "; only revision 0 (version 1) is read";
    return read;
  }
  const std::size_t cylinders = bytes[kHfeTracks];
  const std::size_t sides = bytes[kHfeSides];
  const std::uint8_t encoding = bytes[kHfeEncoding];
  const auto bitRate = readLe16(bytes.data() + kHfeBitRate);
  const auto rpm = readLe16(bytes.data() + kHfeRpm);
  const auto listAt =
      static_cast<std::size_t>(readLe16(bytes.data() + kHfeTrackList)) * kBlock;
  if (cylinders == 0 || sides < 1 || sides > 2 ||
      (encoding != kEncodingMfm && encoding != kEncodingFm) ||
      listAt < kBlock || listAt + cylinders * 4 > bytes.size()) {
    read.problem =
        "its HFE header gives no track list, sides or encoding read here";
    return read;
  }
  const bool fm = encoding == kEncodingFm;
  DiskImage image;
  image.writeProtection = bytes[kHfeWritable] == 0xFF ? 0 : kWriteProtected;
  for (std::size_t c = 0; c < cylinders; ++c) {
    const std::uint8_t* entry = bytes.data() + listAt + 4 * c;
    const auto first = static_cast<std::size_t>(readLe16(entry)) * kBlock;
    const auto length = static_cast<std::size_t>(readLe16(entry + 2));
    const std::size_t blocks = (length + kBlock - 1) / kBlock;
    if (first < kBlock || first + blocks * kBlock > bytes.size()) {
      read.problem = "its HFE track list puts cylinder " + std::to_string(c) +
                     " outside the file";
      return read;
    }
    for (std::size_t s = 0; s < sides; ++s) {
      std::vector<bool> cells;
      cells.reserve(length / 2 * 8);
      for (std::size_t k = 0; k < length / 2; ++k) {
        const std::uint8_t b = bytes[first + (k / kHalfBlock) * kBlock +
                                     s * kHalfBlock + k % kHalfBlock];
        for (int i = 0; i < 8; ++i) cells.push_back(((b >> i) & 1) != 0);
      }
      std::vector<DiskRecord> records =
          decodeSide(CellReader(std::move(cells), fm), fm);
      if (records.empty()) continue;
      const std::size_t t = 2 * c + s;
      for (DiskRecord& r : records) {
        r.sectorCount = static_cast<std::uint16_t>(records.size());
      }
      image.trackAt(t).records = std::move(records);
    }
  }
  image.media = bitRate >= 500 || (fm && bitRate >= 250) ? 0x20
                : cylinders > 42                         ? 0x10
                                                         : 0x00;
  read.recognised = "HFE version 1, " + std::string(fm ? "FM" : "MFM") + ", " +
                    std::to_string(bitRate) + " kbit/s, " +
                    std::to_string(rpm) + " rpm, " + std::to_string(cylinders) +
                    " cylinders, " + std::to_string(sides) +
                    (sides == 1 ? " side" : " sides");
  read.image = std::move(image);
  return read;
}

ContainerWrite writeHfe(const DiskImage& image) {
  ContainerWrite write;
  addHeaderLosses(image, true, write.losses);
  const std::size_t used = image.usedTracks();
  if (used == 0) {
    write.problem = "the disk holds no sector to encode";
    return write;
  }
  // One encoding for the disk: FM where every record is FM.
  bool anyMfm = false;
  bool twoSided = false;
  for (std::size_t t = 0; t < used; ++t) {
    const DiskTrack* track = image.findTrack(t);
    if (track == nullptr) continue;
    twoSided = twoSided || (t % 2 == 1 && !track->records.empty());
    for (const DiskRecord& r : track->records) anyMfm |= !singleDensity(r);
  }
  const bool fm = !anyMfm;
  const Gaps& gaps = fm ? kFmGaps : kMfmGaps;
  const std::size_t cylinders = (used - 1) / 2 + 1;
  if (cylinders > 255) {
    write.problem = "HFE holds at most 255 cylinders";
    return write;
  }
  const std::size_t sides = twoSided ? 2 : 1;

  std::vector<std::vector<const DiskRecord*>> tracks(cylinders * 2);
  std::int64_t longest = 0;
  for (std::size_t t = 0; t < used; ++t) {
    const DiskTrack* track = image.findTrack(t);
    if (track == nullptr) continue;
    std::int64_t bytes = gaps.gap4a + gaps.presync + (fm ? 1 : 4) + gaps.gap1;
    for (const DiskRecord& r : track->records) {
      // Named only for a loss: most records lose nothing.
      const auto place = [&] { return recordPlace(t, r); };
      if (!encodable(r)) {
        write.losses.add(r.id.n > 7 ? loss::kIrregular : loss::kErrorStatuses,
                         place());
        continue;
      }
      if (singleDensity(r) != fm)
        write.losses.add(loss::kSingleDensity, place());
      if (r.status == kStatusNoDataMark
              ? !r.data.empty()
              : r.data.size() !=
                    static_cast<std::size_t>(sectorBytes(r.id.n))) {
        write.losses.add(loss::kOddLengths, place());
      }
      if (r.status != kStatusNormal && r.status != kStatusDeletedDataRead &&
          r.status != kStatusIdCrcError && r.status != kStatusDataCrcError &&
          r.status != kStatusNoDataMark) {
        write.losses.add(loss::kErrorStatuses, place());
      }
      tracks[t].push_back(&r);
      bytes +=
          recordBytes(gaps, fm, static_cast<std::size_t>(sectorBytes(r.id.n))) +
          1;
    }
    longest = std::max(longest, bytes);
  }
  // The disk's rate: double density at 300 rpm where every track fits it,
  // else high density at 360 rpm, else at 300.
  const Rate rates[] = {
      {fm ? 125 : 250, 300}, {fm ? 250 : 500, 360}, {fm ? 250 : 500, 300}};
  const bool highDensity = image.media == 0x20;
  const Rate* rate = nullptr;
  for (const Rate& r : rates) {
    if (highDensity && &r == &rates[0]) continue;
    if (static_cast<std::int64_t>(r.sideBytes() / 2) >= longest) {
      rate = &r;
      break;
    }
  }
  if (rate == nullptr) {
    write.problem = "a track holds more than one rotation of a disk can (" +
                    std::to_string(longest) + " bytes of fields and gaps)";
    return write;
  }
  const std::size_t sideBytes = rate->sideBytes();
  const std::size_t trackBlocks = (sideBytes + kHalfBlock - 1) / kHalfBlock;
  const std::size_t listBlocks = (cylinders * 4 + kBlock - 1) / kBlock;
  const std::size_t firstTrackBlock = 1 + listBlocks;

  std::vector<std::uint8_t>& out = write.bytes;
  out.assign((firstTrackBlock + cylinders * trackBlocks) * kBlock, 0xFF);
  std::copy_n(kHfeSignature, kHfeSignatureSize, out.begin());
  out[kHfeRevision] = 0;
  out[kHfeTracks] = static_cast<std::uint8_t>(cylinders);
  out[kHfeSides] = static_cast<std::uint8_t>(sides);
  out[kHfeEncoding] = fm ? kEncodingFm : kEncodingMfm;
  putLe(out, kHfeBitRate, static_cast<std::uint64_t>(rate->bitRate), 2);
  putLe(out, kHfeRpm, static_cast<std::uint64_t>(rate->rpm), 2);
  out[kHfeInterface] = kInterfaceShugart;
  out[kHfeUnused] = 0x01;
  putLe(out, kHfeTrackList, 1, 2);
  out[kHfeWritable] = image.writeProtection != 0 ? 0x00 : 0xFF;
  out[kHfeSingleStep] = 0xFF;
  static_assert(kHfeFieldsEnd == 0x1A, "0x16-0x19 stay 0xFF: no alternatives");
  for (std::size_t c = 0; c < cylinders; ++c) {
    const std::size_t first = firstTrackBlock + c * trackBlocks;
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(kBlock + 4 * c), 4,
                0);
    putLe(out, kBlock + 4 * c, first, 2);
    putLe(out, kBlock + 4 * c + 2, sideBytes * 2, 2);
    for (std::size_t s = 0; s < 2; ++s) {
      CellWriter cells(fm, sideBytes);
      encodeTrack(
          cells, gaps, fm,
          s < sides ? tracks[2 * c + s] : std::vector<const DiskRecord*>{},
          sideBytes / 2);
      const std::vector<std::uint8_t>& side = cells.out();
      for (std::size_t k = 0; k < sideBytes; ++k) {
        out[(first + k / kHalfBlock) * kBlock + s * kHalfBlock +
            k % kHalfBlock] = side[k];
      }
    }
  }
  return write;
}

}  // namespace d88
