#include "testing/crafted_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "testing/d88_builder.h"

namespace d88::testing {
namespace {

// The layout's numbers, spelled out: a header of 0x2B0 bytes with the image
// size at 0x1C and the track table at 0x20; records of a 16-byte header
// (ID, sector count at 4, data length at 14) and their data.
constexpr std::int64_t kHeader = 0x2B0;
constexpr std::int64_t kRecordHeader = 16;
constexpr int kPlanTracks[] = {1, 2, 3, 75, 76, 77, 78};

// Writes pieces of a file at any position; what is never written reads as
// zeros and takes no space.
class SparseFile {
 public:
  explicit SparseFile(const std::filesystem::path& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 0644)) {
    ok_ = fd_ >= 0;
  }
  ~SparseFile() {
    if (fd_ >= 0) close(fd_);
  }
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;

  void put(std::int64_t at, const std::uint8_t* bytes, std::size_t size) {
    if (ok_ && pwrite(fd_, bytes, size, at) != static_cast<ssize_t>(size)) {
      ok_ = false;
    }
  }
  void put(std::int64_t at, const std::vector<std::uint8_t>& bytes) {
    put(at, bytes.data(), bytes.size());
  }
  // Ends the file at `size` bytes; true if every write succeeded.
  bool finish(std::int64_t size) {
    return ok_ && ftruncate(fd_, size) == 0 &&
           close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_;
  bool ok_;
};

void putLe(std::uint8_t* at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    at[i] = static_cast<std::uint8_t>(value >> 8 * i);
}

std::array<std::uint8_t, kHeader> header(std::uint32_t imageSize) {
  std::array<std::uint8_t, kHeader> h{};
  putLe(&h[0x1C], imageSize, 4);
  return h;
}

void setTrack(std::array<std::uint8_t, kHeader>& h, int track,
              std::uint32_t offset) {
  putLe(&h[0x20 + 4 * static_cast<std::size_t>(track)], offset, 4);
}

std::array<std::uint8_t, kRecordHeader> record(int c, int h, int r,
                                               std::uint16_t count,
                                               std::uint16_t length) {
  std::array<std::uint8_t, kRecordHeader> b{};
  b[0] = static_cast<std::uint8_t>(c);
  b[1] = static_cast<std::uint8_t>(h);
  b[2] = static_cast<std::uint8_t>(r);
  b[3] = 1;
  putLe(&b[4], count, 2);
  putLe(&b[14], length, 2);
  return b;
}

// Puts the 16 labelled sectors of `track` at `at`, each with sector count
// `count`; returns the position after them.
std::int64_t putRegularTrack(SparseFile& file, std::int64_t at, int track,
                             std::uint16_t count) {
  for (int r = 1; r <= 16; ++r) {
    const auto h = record(track / 2, track % 2, r, count, 256);
    file.put(at, h.data(), h.size());
    file.put(at + kRecordHeader, labelledData(track, track / 2, track % 2, r));
    at += kRecordHeader + 256;
  }
  return at;
}

// Records that match nothing: C 0xEE is on no track of the plan.
constexpr int kNowhere = 0xEE;

bool writeLongChain(const std::filesystem::path& path, bool allTracks) {
  constexpr std::int64_t kStart = 32 * 1024 - 8;  // straddles 32 KiB
  constexpr std::int64_t kSpacing = 64 * 1024;
  constexpr int kJunk = 65423;
  SparseFile file(path);
  auto h = header(0x7FFFFFFF);
  if (allTracks) {
    for (int t = 0; t < 164; ++t) setTrack(h, t, kStart);
  } else {
    for (int t : kPlanTracks) setTrack(h, t, kStart);
  }
  file.put(0, h.data(), h.size());
  for (int j = 0; j < kJunk; ++j) {
    const auto r = record(kNowhere, 0, 1, 0xFFFF, kSpacing - kRecordHeader);
    file.put(kStart + j * kSpacing, r.data(), r.size());
  }
  std::int64_t at = kStart + kJunk * kSpacing;
  for (int t : kPlanTracks) at = putRegularTrack(file, at, t, 0xFFFF);
  return file.finish(at);
}

// A chain of `records` records that match nothing, in pairs 64 KiB apart:
// the first of a pair holds no data, so the second's header follows it.
// Returns the position after the chain.
std::int64_t putPairChain(SparseFile& file, std::int64_t start,
                          std::int64_t records) {
  constexpr std::int64_t kSpacing = 64 * 1024;
  const auto first = record(kNowhere, 0, 1, 0xFFFF, 0);
  const auto second =
      record(kNowhere, 0, 1, 0xFFFF, kSpacing - 2 * kRecordHeader);
  for (std::int64_t j = 0; j + 1 < records; j += 2) {
    const std::int64_t at = start + j / 2 * kSpacing;
    file.put(at, first.data(), first.size());
    file.put(at + kRecordHeader, second.data(), second.size());
  }
  std::int64_t end = start + records / 2 * kSpacing;
  if (records % 2 != 0) {
    file.put(end, first.data(), first.size());
    end += kRecordHeader;
  }
  return end;
}

bool writePairChain(const std::filesystem::path& path) {
  constexpr std::int64_t kStart = 4096;
  constexpr int kJunk = 65423;
  SparseFile file(path);
  auto h = header(0x7FFFFFFF);
  for (int t : kPlanTracks) setTrack(h, t, kStart);
  file.put(0, h.data(), h.size());
  std::int64_t at = putPairChain(file, kStart, kJunk);
  for (int t : kPlanTracks) at = putRegularTrack(file, at, t, 0xFFFF);
  return file.finish(at);
}

// Tracks 0 ... tracks - 1 start at the first records of successive pairs of
// one chain, so that each walks its own 65,535 records of it.
bool writePairChains(const std::filesystem::path& path, int tracks) {
  constexpr std::int64_t kStart = 4096;
  SparseFile file(path);
  auto h = header(0x7FFFFFFF);
  for (int t = 0; t < tracks; ++t) {
    setTrack(h, t, static_cast<std::uint32_t>(kStart + t * 64 * 1024));
  }
  file.put(0, h.data(), h.size());
  return file.finish(putPairChain(file, kStart, 65535 + 2 * tracks));
}

// All 164 tracks start at successive records of one chain of records 64 KiB
// apart, so that each walks its own 65,535 records of it.
bool writeManyChains(const std::filesystem::path& path) {
  constexpr std::int64_t kStart = 4096;
  constexpr std::int64_t kSpacing = 64 * 1024;
  constexpr std::int64_t kRecords = 65535 + 164;
  SparseFile file(path);
  auto h = header(0x7FFFFFFF);
  for (int t = 0; t < 164; ++t) {
    setTrack(h, t, static_cast<std::uint32_t>(kStart + t * kSpacing));
  }
  file.put(0, h.data(), h.size());
  const auto r = record(kNowhere, 0, 1, 0xFFFF, kSpacing - kRecordHeader);
  for (std::int64_t j = 0; j < kRecords; ++j) {
    file.put(kStart + j * kSpacing, r.data(), r.size());
  }
  return file.finish(kStart + kRecords * kSpacing);
}

bool writeZeroTail(const std::filesystem::path& path) {
  constexpr std::uint32_t kImage = 16 * 1024;
  SparseFile file(path);
  for (std::uint32_t k = 0; k < 64; ++k) {
    auto h = header(kImage);
    for (int t = 0; t < 164; ++t) setTrack(h, t, kHeader);
    file.put(std::int64_t{k} * kImage, h.data(), h.size());
  }
  return file.finish(64 * std::int64_t{kImage});
}

bool writeImagesOnChain(const std::filesystem::path& path) {
  constexpr std::int64_t kImage = 32 << 20;
  constexpr std::int64_t kSpacing = 64 * 1024;
  constexpr std::int64_t kFirst = 1024;
  SparseFile file(path);
  for (std::int64_t k = 0; k < 64; ++k) {
    auto h = header(static_cast<std::uint32_t>(kImage));
    for (int t = 0; t < 164; ++t) setTrack(h, t, kFirst);
    file.put(k * kImage, h.data(), h.size());
  }
  const std::int64_t records = 64 * kImage / kSpacing;
  for (std::int64_t j = 0; j < records; ++j) {
    const auto r = record(kNowhere, 0, 1, 0xFFFF, kSpacing - kRecordHeader);
    file.put(kFirst + j * kSpacing, r.data(), r.size());
  }
  return file.finish(kFirst + records * kSpacing);
}

// Seven chains, one for each plan track, whose records interleave: chain k's
// record j lies at (7 j + k) steps of 9,363 bytes, so that each chain steps
// 65,541 bytes, just past the largest read block, 65,423 times before the
// 16 sectors of its track.
bool writeSevenChains(const std::filesystem::path& path) {
  constexpr std::int64_t kStart = 4096;
  constexpr std::int64_t kStep = 9363;
  constexpr int kChains = 7;
  constexpr int kJunk = 65423;
  constexpr std::int64_t kChainStep = kChains * kStep;
  SparseFile file(path);
  auto h = header(0x7FFFFFFF);
  for (int k = 0; k < kChains; ++k) {
    setTrack(h, kPlanTracks[k], static_cast<std::uint32_t>(kStart + k * kStep));
  }
  file.put(0, h.data(), h.size());
  const auto junk =
      record(kNowhere, 0, 1, 0xFFFF,
             static_cast<std::uint16_t>(kChainStep - kRecordHeader));
  std::int64_t end = 0;
  for (int k = 0; k < kChains; ++k) {
    for (int j = 0; j < kJunk; ++j) {
      file.put(kStart + (std::int64_t{j} * kChains + k) * kStep, junk.data(),
               junk.size());
    }
    const std::int64_t at =
        kStart + (std::int64_t{kJunk} * kChains + k) * kStep;
    end = putRegularTrack(file, at, kPlanTracks[k], 0xFFFF);
  }
  return file.finish(end);
}

// `images` images on one dense chain of empty records: each image's header
// lies in the data of a record of the chain, and its 164 tracks start at
// records `step` apart in its own part of it, so that every track's walk is
// a different one, 65,535 records long (a tail of that many records ends
// the chain).
bool writeDenseChains(const std::filesystem::path& path, int images, int step) {
  constexpr std::int64_t kTail = 65535;
  const std::int64_t partRecords = std::int64_t{164} * step;
  // From one header to the next: the header, its part, the next holder.
  const std::int64_t partBytes =
      kHeader + partRecords * kRecordHeader + kRecordHeader;
  SparseFile file(path);
  const auto empty = record(kNowhere, 0, 1, 0xFFFF, 0);
  const auto holder =
      record(kNowhere, 0, 1, 0xFFFF, static_cast<std::uint16_t>(kHeader));
  std::int64_t at = 0;
  for (int k = 0; k < images; ++k) {
    // Image 0 starts the file; each later header is the data of a record.
    if (k > 0) {
      file.put(at, holder.data(), holder.size());
      at += kRecordHeader;
    }
    const std::int64_t base = at;
    auto h = header(static_cast<std::uint32_t>(partBytes));
    for (int t = 0; t < 164; ++t) {
      const std::int64_t start =
          base + kHeader + std::int64_t{t} * step * kRecordHeader;
      setTrack(h, t, static_cast<std::uint32_t>(start - base));
    }
    file.put(base, h.data(), h.size());
    at = base + kHeader;
    std::vector<std::uint8_t> records;
    for (std::int64_t j = 0; j < partRecords; ++j) {
      records.insert(records.end(), empty.begin(), empty.end());
    }
    file.put(at, records);
    at += static_cast<std::int64_t>(records.size());
  }
  std::vector<std::uint8_t> tail;
  for (std::int64_t j = 0; j < kTail; ++j) {
    tail.insert(tail.end(), empty.begin(), empty.end());
  }
  file.put(at, tail);
  return file.finish(at + static_cast<std::int64_t>(tail.size()));
}

bool writeLargeTracks(const std::filesystem::path& path) {
  constexpr int kJunk = 60000;
  constexpr std::uint16_t kCount = kJunk + 16;
  SparseFile file(path);
  auto h = header(0);
  std::int64_t at = kHeader;
  for (int t : kPlanTracks) {
    setTrack(h, t, static_cast<std::uint32_t>(at));
    for (int j = 0; j < kJunk; ++j) {
      const auto r = record(kNowhere, 0, 1, kCount, 4096);
      file.put(at, r.data(), r.size());
      at += kRecordHeader + 4096;
    }
    at = putRegularTrack(file, at, t, kCount);
  }
  putLe(&h[0x1C], static_cast<std::uint32_t>(at), 4);
  file.put(0, h.data(), h.size());
  return file.finish(at);
}

// `images` images of `tracks` tracks, each of `perTrack` records that carry
// every mark a record can (single density, a deleted data mark, a data CRC
// error) and match nothing: the most a report, its JSON and the picture
// say about one record, as many times as a file of reasonable size holds.
bool writeMarked(const std::filesystem::path& path, int images, int tracks,
                 int perTrack) {
  constexpr std::uint16_t kData = 16;
  const std::int64_t trackBytes =
      std::int64_t{perTrack} * (kRecordHeader + kData);
  const std::int64_t imageBytes = kHeader + tracks * trackBytes;
  SparseFile file(path);
  auto r = record(kNowhere, 0, 1, static_cast<std::uint16_t>(perTrack), kData);
  r[6] = 0x40;  // single density
  r[7] = 0x10;  // deleted data
  r[8] = 0xB0;  // data CRC error
  std::vector<std::uint8_t> track;
  for (int j = 0; j < perTrack; ++j) {
    r[2] = static_cast<std::uint8_t>(j + 1);
    track.insert(track.end(), r.begin(), r.end());
    track.insert(track.end(), kData, std::uint8_t{0xE5});
  }
  for (int k = 0; k < images; ++k) {
    const std::int64_t base = k * imageBytes;
    auto h = header(static_cast<std::uint32_t>(imageBytes));
    for (int t = 0; t < tracks; ++t) {
      const std::int64_t at = kHeader + t * trackBytes;
      setTrack(h, t, static_cast<std::uint32_t>(at));
      file.put(base + at, track);
    }
    file.put(base, h.data(), h.size());
  }
  return file.finish(images * imageBytes);
}

// One track of 65,535 marked records of no data: a chain of 1 MiB.
bool writeMarkedChain(const std::filesystem::path& path) {
  constexpr int kRecords = 65535;
  SparseFile file(path);
  auto h =
      header(static_cast<std::uint32_t>(kHeader + kRecords * kRecordHeader));
  setTrack(h, 0, kHeader);
  file.put(0, h.data(), h.size());
  auto r = record(kNowhere, 0, 1, kRecords, 0);
  r[6] = 0x40;
  r[7] = 0x10;
  r[8] = 0xB0;
  std::vector<std::uint8_t> chain;
  chain.reserve(std::size_t{kRecords} * kRecordHeader);
  for (int j = 0; j < kRecords; ++j) {
    r[2] = static_cast<std::uint8_t>(j);
    chain.insert(chain.end(), r.begin(), r.end());
  }
  file.put(kHeader, chain);
  return file.finish(kHeader + kRecords * kRecordHeader);
}

}  // namespace

const std::vector<CraftedImage>& craftedImages() {
  static const std::vector<CraftedImage> images = {
      {"long-chain",
       "4.3 GB sparse, the plan tracks start one chain of 65,535 records", true,
       [](const std::filesystem::path& p) { return writeLongChain(p, false); },
       600u << 20},
      {"long-chain-all", "the same, with all 164 tracks at the chain", true,
       [](const std::filesystem::path& p) { return writeLongChain(p, true); },
       600u << 20},
      {"zero-tail", "1 MiB, 64 images whose tracks start in zeros", false,
       writeZeroTail, 1u << 20},
      {"images-on-chain",
       "2 GiB sparse, 64 images, each on its own part of one chain", false,
       writeImagesOnChain, 200u << 20},
      {"seven-chains",
       "4.3 GB sparse, a chain for each plan track, interleaved, each stepping "
       "just past the largest read block",
       true, writeSevenChains, std::uintmax_t{1900} << 20},
      {"dense-chains",
       "9.6 MB, 20 images whose 3,280 tracks each walk 65,535 records of one "
       "dense chain",
       false,
       [](const std::filesystem::path& p) {
         return writeDenseChains(p, 20, 163);
       },
       10u << 20},
      {"small-chains",
       "1.4 MB, the same with 64 images whose tracks start 2 records apart",
       false,
       [](const std::filesystem::path& p) {
         return writeDenseChains(p, 64, 2);
       },
       2u << 20},
      {"large-tracks",
       "1.7 GB, 60,000 records of 4 KiB before each plan track's sectors", true,
       writeLargeTracks, std::uintmax_t{1800} << 20},
      {"pair-chain",
       "2.1 GB sparse, the plan tracks start one chain of 65,423 records in "
       "pairs 64 KiB apart",
       true, writePairChain, 600u << 20},
      {"forty-pair-chains",
       "2.1 GB sparse, 40 tracks each walking its own 65,535 records of one "
       "chain of pairs",
       false,
       [](const std::filesystem::path& p) { return writePairChains(p, 40); },
       600u << 20},
      {"many-chains",
       "4.3 GB sparse, 164 tracks each walking its own 65,535 records of one "
       "chain",
       false, writeManyChains, 600u << 20},
      {"marked-images",
       "2.7 MB, 64 images of 164 tracks of 8 records, each with every mark",
       false,
       [](const std::filesystem::path& p) {
         return writeMarked(p, 64, 164, 8);
       },
       3u << 20},
      {"marked-images-32", "11 MB, the same with 32 records a track", false,
       [](const std::filesystem::path& p) {
         return writeMarked(p, 64, 164, 32);
       },
       12u << 20},
      {"marked-tracks", "336 KB, 164 tracks of 64 records with every mark",
       false,
       [](const std::filesystem::path& p) {
         return writeMarked(p, 1, 164, 64);
       },
       1u << 20},
      {"marked-chain", "1 MiB, one track of 65,535 records with every mark",
       false, writeMarkedChain, 2u << 20},
  };
  return images;
}

}  // namespace d88::testing
