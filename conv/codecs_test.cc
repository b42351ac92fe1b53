// The containers against bytes laid out here from their descriptions (not
// from the writers' constants), and D88 -> container -> D88 round trips
// that d88diff's comparison calls the same disk.
#include "conv/codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "conv/formats.h"
#include "disk/d88_export.h"
#include "disk/d88_import.h"
#include "platform/memory_source.h"
#include "testing/d88_builder.h"
#include "tool/disk_compare.h"

namespace d88 {
namespace {

using testing::ImageBuilder;
using testing::Sector;
using testing::sector;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t le16At(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t le32At(const Bytes& b, std::size_t at) {
  return le16At(b, at) | le16At(b, at + 2) << 16;
}

DiskImage imported(const Bytes& d88) {
  D88Reader reader;
  reader.openSource(std::make_unique<MemorySource>(std::span(d88)));
  ImportBudget budget;
  D88Import result = importD88Image(reader, 0, budget);
  EXPECT_TRUE(result.image) << result.problem;
  return result.image.value_or(DiskImage{});
}

Bytes exported(const DiskImage& image) {
  const DiskImage images[] = {image};
  return exportD88(images).value_or(Bytes{});
}

// The differences d88diff finds between image 0 of two D88 files.
std::int64_t differences(const Bytes& a, const Bytes& b) {
  D88Reader ra, rb;
  ra.openSource(std::make_unique<MemorySource>(std::span(a)));
  rb.openSource(std::make_unique<MemorySource>(std::span(b)));
  const DiskComparison c = compareDisks(ra, 0, rb, 0);
  EXPECT_TRUE(c.trouble.empty()) << c.trouble;
  return c.differenceCount;
}

// A regular disk of `tracks` tracks of `sectors` x `bytes`, each sector's
// data its own label, with `edit` applied to each track's records.
Bytes regular(int tracks, int sectors, int bytes, std::uint8_t media,
              const std::function<void(int, std::vector<Sector>&)>& edit = {}) {
  ImageBuilder builder;
  builder.media(media);
  const auto n = static_cast<std::uint8_t>(bytes == 128   ? 0
                                           : bytes == 256 ? 1
                                           : bytes == 512 ? 2
                                                          : 3);
  for (int t = 0; t < tracks; ++t) {
    std::vector<Sector> records;
    for (int r = 1; r <= sectors; ++r) {
      records.push_back(
          sector(t / 2, t % 2, r, n,
                 testing::labelledData(t, t / 2, t % 2, r,
                                       static_cast<std::size_t>(bytes))));
    }
    if (edit) edit(t, records);
    builder.track(t, records);
  }
  return builder.build();
}

// N88-BASIC's 2HD: cylinder 0 head 0 FM 26 x 128, the rest MFM 26 x 256.
Bytes n88Disk() {
  return regular(154, 26, 256, 0x20, [](int t, std::vector<Sector>& records) {
    if (t != 0) return;
    for (Sector& s : records) {
      s.n = 0;
      s.density = 0x40;
      s.data.resize(128);
    }
  });
}

struct RoundTrip {
  const char* row;
  Container container;
  Bytes d88;
};

TEST(CodecsTest, RoundTripsGiveTheSameDisk) {
  const RoundTrip rows[] = {
      {"2D sample as raw", Container::kRaw, regular(80, 16, 256, 0x00)},
      {"2HD as raw", Container::kRaw, regular(154, 8, 1024, 0x20)},
      {"2D sample as FDI", Container::kFdi, regular(80, 16, 256, 0x00)},
      {"2HD as DIM", Container::kDim, regular(154, 8, 1024, 0x20)},
      {"2HC as DIM", Container::kDim, regular(160, 15, 512, 0x20)},
      {"2D sample as IMD", Container::kImd, regular(80, 16, 256, 0x00)},
      {"2D sample as HFE", Container::kHfe, regular(80, 16, 256, 0x00)},
      {"2HD as HFE", Container::kHfe, regular(154, 8, 1024, 0x20)},
      {"1.44 MB as HFE", Container::kHfe, regular(160, 18, 512, 0x20)},
      {"2D sample as D88", Container::kD88, regular(80, 16, 256, 0x00)},
      {"N88-BASIC 2HD as raw", Container::kRaw, n88Disk()},
      {"N88-BASIC 2HD as IMD", Container::kImd, n88Disk()},
  };
  for (const RoundTrip& row : rows) {
    const DiskImage image = imported(row.d88);
    const ContainerWrite written =
        writeContainer(row.container, std::span(&image, 1), std::nullopt,
                       "02/01/2027 10:00:00");
    ASSERT_TRUE(written.problem.empty()) << row.row << ": " << written.problem;
    EXPECT_TRUE(written.losses.empty())
        << row.row << ": " << describeLosses(written.losses).front();
    Bytes back;
    if (row.container == Container::kD88) {
      back = written.bytes;
    } else {
      EXPECT_EQ(
          detectContainer(
              std::span(written.bytes)
                  .first(std::min<std::size_t>(4096, written.bytes.size())),
              static_cast<std::int64_t>(written.bytes.size())),
          row.container)
          << row.row;
      // A raw image's size alone may not say its geometry.
      const ContainerRead read =
          readContainer(row.container, written.bytes,
                        row.container == Container::kRaw ? geometryOfDisk(image)
                                                         : std::nullopt);
      ASSERT_TRUE(read.image) << row.row << ": " << read.problem;
      back = exported(*read.image);
    }
    EXPECT_EQ(differences(row.d88, back), 0) << row.row;
  }
}

// Marks that HFE and IMD hold, on a 2D disk: deleted data, data CRC
// errors, a record with no data mark, duplicate IDs, IDs that are not the
// track's, numbers out of the usual run.
Bytes markedDisk() {
  return regular(80, 16, 256, 0x00, [](int t, std::vector<Sector>& records) {
    if (t == 0) {
      records[1].deleted = 0x10;
      records[1].status = 0x10;
      records[2].status = 0xB0;
      records[3].deleted = 0x10;
      records[3].status = 0xB0;
      records[4].status = 0xF0;
      records[4].data.clear();
    }
    if (t == 3) {  // a protection track: the same ID twice, foreign IDs
      records.push_back(sector(1, 1, 5, 1, Bytes(256, 0xE5)));
      records[0].c = 0x30;
      records[1].h = 0x00;
      records[2].r = 0xF7;
    }
  });
}

TEST(CodecsTest, HfeAndImdKeepTheMarksTheyHold) {
  const Bytes d88 = markedDisk();
  const DiskImage image = imported(d88);
  for (const Container c : {Container::kHfe, Container::kImd}) {
    const ContainerWrite written = writeContainer(
        c, std::span(&image, 1), std::nullopt, "02/01/2027 10:00:00");
    ASSERT_TRUE(written.problem.empty()) << containerName(c);
    EXPECT_TRUE(written.losses.empty())
        << containerName(c) << ": " << describeLosses(written.losses).front();
    const ContainerRead read = readContainer(c, written.bytes, std::nullopt);
    ASSERT_TRUE(read.image) << read.problem;
    EXPECT_EQ(differences(d88, exported(*read.image)), 0) << containerName(c);
  }
}

TEST(CodecsTest, HfeKeepsIdCrcErrorsAndAnFmDisk) {
  // An FM disk (16 x 128 on every track, double density's rate halved)
  // with an ID CRC error.
  Bytes d88 =
      regular(4, 16, 128, 0x00, [](int t, std::vector<Sector>& records) {
        for (Sector& s : records) s.density = 0x40;
        if (t == 1) records[7].status = 0xA0;
      });
  const DiskImage image = imported(d88);
  const ContainerWrite written = writeHfe(image);
  ASSERT_TRUE(written.problem.empty()) << written.problem;
  EXPECT_EQ(written.bytes[0x0B], 0x02);  // FM
  EXPECT_EQ(le16At(written.bytes, 0x0C), 125u);
  const ContainerRead read = readHfe(written.bytes);
  ASSERT_TRUE(read.image) << read.problem;
  EXPECT_EQ(differences(d88, exported(*read.image)), 0);
}

// The MFM cells of a byte after a 0 bit, as HFE stores them (least
// significant cell first): 0x4E is cells 1001001001010100, 0x00 is
// 1010101010101010, A1's sync 0100010010001001.
TEST(CodecsTest, HfeHeaderAndTrackCellsAsLaidOut) {
  const DiskImage image = imported(regular(80, 16, 256, 0x00));
  const ContainerWrite written = writeHfe(image);
  ASSERT_TRUE(written.problem.empty());
  const Bytes& b = written.bytes;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "HXCPICFE");
  EXPECT_EQ(b[0x08], 0);     // revision
  EXPECT_EQ(b[0x09], 40);    // cylinders
  EXPECT_EQ(b[0x0A], 2);     // sides
  EXPECT_EQ(b[0x0B], 0x00);  // IBM MFM
  EXPECT_EQ(le16At(b, 0x0C), 250u);
  EXPECT_EQ(le16At(b, 0x0E), 300u);
  EXPECT_EQ(b[0x10], 0x07);  // generic Shugart
  EXPECT_EQ(le16At(b, 0x12), 1u);
  EXPECT_EQ(b[0x14], 0xFF);  // writable
  EXPECT_EQ(b[0x15], 0xFF);
  for (std::size_t k = 0x16; k < 0x1A; ++k) EXPECT_EQ(b[k], 0xFF) << k;
  for (std::size_t k = 0x1A; k < 512; ++k) ASSERT_EQ(b[k], 0xFF) << k;
  // Track list: cylinder 0 at block 2, 12,500 bytes a side.
  EXPECT_EQ(le16At(b, 512), 2u);
  EXPECT_EQ(le16At(b, 514), 25000u);
  EXPECT_EQ(le16At(b, 516), 2u + 49u);  // 12,500 bytes: 49 half blocks
  ASSERT_EQ(b.size(), 1024u + 40u * 49u * 512u);
  const std::size_t side0 = 1024;
  // Gap 4a: 80 x 0x4E.
  for (std::size_t k = 0; k < 160; k += 2) {
    ASSERT_EQ(b[side0 + k], 0x49) << k;
    ASSERT_EQ(b[side0 + k + 1], 0x2A) << k;
  }
  // 12 x 0x00 after a 0 bit.
  for (std::size_t k = 160; k < 184; ++k) ASSERT_EQ(b[side0 + k], 0x55) << k;
  // The first sector's sync: 80 + 12 + 4 (index mark) + 50 + 12 bytes in,
  // 2 cell bytes each; it lies past the first 256 bytes of side 0, so in
  // the side's second half block.
  const std::size_t at = 2 * (80 + 12 + 4 + 50 + 12);
  const std::size_t stored = side0 + (at / 256) * 512 + at % 256;
  EXPECT_EQ(b[stored], 0x22);
  EXPECT_EQ(b[stored + 1], 0x91);
  // The ID field that follows the three syncs: the mark, C H R N and the
  // CRC, high byte first, decoded here from the data cells (every second
  // cell, least significant stored first).
  auto streamByte = [&](std::size_t k) {
    const std::size_t pos = side0 + (k / 256) * 512 + k % 256;
    const unsigned cells = b[pos] | static_cast<unsigned>(b[pos + 1]) << 8;
    unsigned v = 0;
    for (int i = 1; i < 16; i += 2) v = v << 1 | ((cells >> i) & 1);
    return static_cast<std::uint8_t>(v);
  };
  Bytes id;
  for (std::size_t k = 0; k < 7; ++k) id.push_back(streamByte(at + 6 + 2 * k));
  EXPECT_EQ(Bytes(id.begin(), id.begin() + 5), (Bytes{0xFE, 0, 0, 1, 1}));
  // CRC-16-CCITT (0x1021, from 0xFFFF) over A1 A1 A1 and the field.
  unsigned crc = 0xFFFF;
  for (const unsigned byte : {0xA1u, 0xA1u, 0xA1u, 0xFEu, 0u, 0u, 1u, 1u}) {
    crc ^= byte << 8;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    crc &= 0xFFFF;
  }
  EXPECT_EQ(id[5], crc >> 8);
  EXPECT_EQ(id[6], crc & 0xFF);
  // Side 1 starts 256 bytes into the block, with the same gap.
  EXPECT_EQ(b[side0 + 256], 0x49);
  EXPECT_EQ(b[side0 + 257], 0x2A);
}

TEST(CodecsTest, FdiHeaderAsLaidOut) {
  const DiskImage image = imported(regular(154, 8, 1024, 0x20));
  const ContainerWrite written = writeFdi(image, std::nullopt);
  ASSERT_TRUE(written.problem.empty());
  const Bytes& b = written.bytes;
  ASSERT_EQ(b.size(), 4096u + 1261568u);
  EXPECT_EQ(le32At(b, 0x00), 0u);
  EXPECT_EQ(le32At(b, 0x04), 0x90u);
  EXPECT_EQ(le32At(b, 0x08), 4096u);
  EXPECT_EQ(le32At(b, 0x0C), 1261568u);
  EXPECT_EQ(le32At(b, 0x10), 1024u);
  EXPECT_EQ(le32At(b, 0x14), 8u);
  EXPECT_EQ(le32At(b, 0x18), 2u);
  EXPECT_EQ(le32At(b, 0x1C), 77u);
  for (std::size_t k = 0x20; k < 4096; ++k) ASSERT_EQ(b[k], 0) << k;
  // The data start at the header's end, C0 H0 R1 first, C0 H1 R1 after
  // the track.
  EXPECT_EQ(Bytes(b.begin() + 4096, b.begin() + 4096 + 16),
            Bytes(testing::labelledData(0, 0, 0, 1, 16)));
  EXPECT_EQ(Bytes(b.begin() + 4096 + 8192, b.begin() + 4096 + 8192 + 16),
            Bytes(testing::labelledData(1, 0, 1, 1, 16)));

  // An FDI laid out here: a header of 512 bytes, 2 x 1 x 2 x 256.
  Bytes fdi(512, 0);
  const std::uint32_t fields[] = {0, 0x10, 512, 2 * 2 * 256, 256, 2, 1, 2};
  for (std::size_t k = 0; k < 8; ++k) {
    for (std::size_t i = 0; i < 4; ++i) {
      fdi[4 * k + i] = static_cast<std::uint8_t>(fields[k] >> (8 * i));
    }
  }
  for (int s = 0; s < 4; ++s)
    fdi.insert(fdi.end(), 256, static_cast<std::uint8_t>(s));
  const ContainerRead read = readFdi(fdi);
  ASSERT_TRUE(read.image) << read.problem;
  EXPECT_EQ(read.recognised, "FDI, 2 x 1 x 2 x 256, drive type 0x10");
  // Cylinder 1 is track index 2 on one head.
  const DiskTrack* c1 = read.image->findTrack(2);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->records.at(1).data, Bytes(256, 3));
  EXPECT_EQ(c1->records.at(1).id.c, 1);
  fdi[0x0D] = 0x05;  // a data size other than the file's
  EXPECT_FALSE(readFdi(fdi).image);
}

TEST(CodecsTest, DimHeaderAsLaidOut) {
  const DiskImage image = imported(regular(154, 8, 1024, 0x20));
  const ContainerWrite written = writeDim(image, std::nullopt);
  ASSERT_TRUE(written.problem.empty()) << written.problem;
  const Bytes& b = written.bytes;
  ASSERT_EQ(b.size(), 256u + 1261568u);
  EXPECT_EQ(b[0x00], 0x00);  // 2HD
  for (std::size_t t = 0; t < 160; ++t) {
    EXPECT_EQ(b[1 + t], t < 154 ? 1 : 0) << "track " << t;
  }
  EXPECT_EQ(std::string(b.begin() + 0xAB, b.begin() + 0xAB + 13),
            "DIFC HEADER  ");
  for (std::size_t k = 0xAB + 13; k < 256; ++k) ASSERT_EQ(b[k], 0) << k;

  // The header of a 2HC disk, laid out here, with tracks 0 and 2 present
  // and left in the data only where present (two tracks of data).
  Bytes dim(256, 0);
  dim[0] = 0x02;
  dim[1] = 1;
  dim[3] = 1;
  std::memcpy(dim.data() + 0xAB, "DIFC HEADER  ", 13);
  dim.insert(dim.end(), 15 * 512, 0xAA);
  dim.insert(dim.end(), 15 * 512, 0xBB);
  const ContainerRead read = readDim(dim);
  ASSERT_TRUE(read.image) << read.problem;
  ASSERT_NE(read.image->findTrack(2), nullptr);
  EXPECT_EQ(read.image->findTrack(1), nullptr);
  EXPECT_EQ(read.image->findTrack(2)->records.at(14).data, Bytes(512, 0xBB));
}

TEST(CodecsTest, ImdAsLaidOut) {
  const DiskImage image = imported(markedDisk());
  const ContainerWrite written = writeImd(image, "02/01/2027 10:00:00");
  const Bytes& b = written.bytes;
  const std::string line = "IMD 1.18: 02/01/2027 10:00:00\r\n";
  ASSERT_GT(b.size(), line.size() + 6);
  EXPECT_EQ(std::string(b.begin(),
                        b.begin() + static_cast<std::ptrdiff_t>(line.size())),
            line);
  std::size_t at = line.size();
  EXPECT_EQ(b[at++], 0x1A);
  // Track 0: MFM at 250 kbps (mode 5), cylinder 0, head 0, 16 sectors of
  // size code 1, numbered 1 ... 16.
  EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(at + 5)),
            (Bytes{5, 0, 0, 16, 1}));
  at += 5;
  for (int r = 1; r <= 16; ++r) EXPECT_EQ(b[at++], r);
  // Records: data, deleted, data error, deleted with an error, no data.
  EXPECT_EQ(b[at], 0x01);
  at += 257;
  EXPECT_EQ(b[at], 0x03);
  at += 257;
  EXPECT_EQ(b[at], 0x05);
  at += 257;
  EXPECT_EQ(b[at], 0x07);
  at += 257;
  EXPECT_EQ(b[at], 0x00);

  // An IMD laid out here: one FM track at 300 kbps with a cylinder and a
  // head map, a compressed sector and a deleted one with an error.
  const std::string head = "IMD 1.18: 01/01/2000 00:00:00\r\ncomment\x1A";
  Bytes imd(head.begin(), head.end());
  const Bytes track = {1,    2,   0xC1, 2, 0,  // mode, C, head + maps, 2 x 128
                       7,    9,                // sector numbers
                       40,   41,               // cylinder map
                       0,    0,                // head map
                       0x02, 0xE5};            // compressed: 128 x 0xE5
  imd.insert(imd.end(), track.begin(), track.end());
  imd.push_back(0x07);
  imd.insert(imd.end(), 128, 0x42);
  const ContainerRead read = readImd(imd);
  ASSERT_TRUE(read.image) << read.problem;
  const DiskTrack* t = read.image->findTrack(5);  // cylinder 2, head 1
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->records.size(), 2u);
  EXPECT_EQ(t->records[0].id.c, 40);
  EXPECT_EQ(t->records[0].id.h, 0);
  EXPECT_EQ(t->records[0].id.r, 7);
  EXPECT_EQ(t->records[0].density, 0x40);
  EXPECT_EQ(t->records[0].data, Bytes(128, 0xE5));
  EXPECT_EQ(t->records[1].deleted, 0x10);
  EXPECT_EQ(t->records[1].status, 0xB0);
  imd.pop_back();  // cut inside the last record
  EXPECT_FALSE(readImd(imd).image);
}

// An IMD laid out here byte by byte, and the D88 it stands for: sector
// numbers out of order, IDs from a cylinder and a head map, every kind of
// data record, and an FM track.
struct ImdFixture {
  Bytes imd;
  Bytes d88;
};

Bytes counting(std::size_t size, std::uint8_t from, std::uint8_t step) {
  Bytes b(size);
  for (std::size_t k = 0; k < size; ++k) {
    b[k] = static_cast<std::uint8_t>(from + step * k);
  }
  return b;
}

ImdFixture imdFixture() {
  const std::string line = "IMD 1.18: 01/01/2000 00:00:00\r\n";
  ImdFixture f;
  f.imd.assign(line.begin(), line.end());
  const auto put = [&](std::initializer_list<std::uint8_t> bytes) {
    f.imd.insert(f.imd.end(), bytes);
  };
  const auto putData = [&](const Bytes& data) {
    f.imd.insert(f.imd.end(), data.begin(), data.end());
  };
  const std::string comment = "two sides\r\n";
  f.imd.insert(f.imd.end(), comment.begin(), comment.end());
  put({0x1A});
  // Cylinder 0 head 0: MFM at 250 kbps, 4 x 256, numbered 1 3 2 4.
  put({0x05, 0x00, 0x00, 0x04, 0x01, 0x01, 0x03, 0x02, 0x04});
  put({0x01});
  putData(counting(256, 0, 1));
  put({0x02, 0xE5});
  put({0x03});
  putData(counting(256, 0xFF, 0xFF));
  put({0x04, 0x00});
  // Cylinder 0 head 1 with both maps: 3 x 256, R 0x10 ... 0x12, C 5 5 6,
  // H 0 1 0; a data error, one compressed, one without data.
  put({0x05, 0x00, 0xC1, 0x03, 0x01, 0x10, 0x11, 0x12, 0x05, 0x05, 0x06, 0x00,
       0x01, 0x00});
  put({0x05});
  putData(counting(256, 3, 7));
  put({0x06, 0x4E});
  put({0x00});
  // Cylinder 1 head 0: FM at 250 kbps, 2 x 128, deleted with an error.
  put({0x02, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02});
  put({0x07});
  putData(counting(128, 1, 1));
  put({0x08, 0x55});

  const auto marked = [](Sector s, std::uint8_t deleted, std::uint8_t status,
                         std::uint8_t density = 0) {
    s.deleted = deleted;
    s.status = status;
    s.density = density;
    return s;
  };
  ImageBuilder builder;
  builder.track(
      0, {sector(0, 0, 1, 1, counting(256, 0, 1)),
          sector(0, 0, 3, 1, Bytes(256, 0xE5)),
          marked(sector(0, 0, 2, 1, counting(256, 0xFF, 0xFF)), 0x10, 0x10),
          marked(sector(0, 0, 4, 1, Bytes(256, 0)), 0x10, 0x10)});
  builder.track(1, {marked(sector(5, 0, 0x10, 1, counting(256, 3, 7)), 0, 0xB0),
                    marked(sector(5, 1, 0x11, 1, Bytes(256, 0x4E)), 0, 0xB0),
                    marked(sector(6, 0, 0x12, 1, {}), 0, 0xF0)});
  builder.track(
      2, {marked(sector(1, 0, 1, 0, counting(128, 1, 1)), 0x10, 0xB0, 0x40),
          marked(sector(1, 0, 2, 0, Bytes(128, 0x55)), 0x10, 0xB0, 0x40)});
  f.d88 = builder.build();
  return f;
}

TEST(CodecsTest, ImdReadByteForByte) {
  const ImdFixture f = imdFixture();
  const ContainerRead read = readImd(f.imd);
  ASSERT_TRUE(read.image) << read.problem;
  EXPECT_EQ(read.recognised, "IMD 1.18: 01/01/2000 00:00:00, 3 tracks");
  EXPECT_EQ(*read.image, imported(f.d88));
  EXPECT_EQ(exported(*read.image), f.d88);

  // The mode byte gives each track's density and, with the cylinders,
  // the disk's media byte: 2HD at 500 kbps, 2DD past cylinder 41.
  struct ModeRow {
    std::uint8_t mode, cylinder;
    std::uint8_t density, media;
  };
  const ModeRow rows[] = {
      {0, 0, 0x40, 0x20},  {1, 0, 0x40, 0x00},  {2, 0, 0x40, 0x00},
      {3, 0, 0x00, 0x20},  {4, 0, 0x00, 0x00},  {5, 0, 0x00, 0x00},
      {5, 41, 0x00, 0x00}, {5, 42, 0x00, 0x10}, {3, 79, 0x00, 0x20},
  };
  for (const ModeRow& row : rows) {
    const std::string head = "IMD 1.18: 01/01/2000 00:00:00\r\n\x1A";
    Bytes imd(head.begin(), head.end());
    imd.insert(imd.end(),
               {row.mode, row.cylinder, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00});
    const ContainerRead one = readImd(imd);
    ASSERT_TRUE(one.image) << one.problem;
    const DiskTrack* t = one.image->findTrack(2 * std::size_t{row.cylinder});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->records.size(), 1u);
    EXPECT_EQ(t->records[0].density, row.density) << int{row.mode};
    EXPECT_EQ(one.image->media, row.media)
        << int{row.mode} << " " << int{row.cylinder};
  }
}

TEST(CodecsTest, ImdWrittenByteForByte) {
  // The fixture's D88 written again is the fixture's IMD but for the date
  // and the comment.
  const ImdFixture f = imdFixture();
  const DiskImage image = imported(f.d88);
  const ContainerWrite written = writeImd(image, "31/12/2026 23:59:58");
  ASSERT_TRUE(written.problem.empty()) << written.problem;
  EXPECT_TRUE(written.losses.empty()) << describeLosses(written.losses).front();
  const std::string line = "IMD 1.18: 31/12/2026 23:59:58\r\n\x1A";
  Bytes expected(line.begin(), line.end());
  expected.insert(expected.end(), f.imd.begin() + 31 + 11 + 1, f.imd.end());
  EXPECT_EQ(written.bytes, expected);

  // The mode byte (after "IMD 1.18: x\r\n" and 0x1A), by media byte and
  // density: 500 kbps for 2HD only. The media byte reads back from the
  // rate and the cylinders; any other is lost.
  struct RateRow {
    std::uint8_t media, density, mode;
    int tracks;
    const char* lost;
  };
  const RateRow rows[] = {
      {0x00, 0x00, 5, 1, nullptr},
      {0x00, 0x40, 2, 1, nullptr},
      {0x10, 0x00, 5, 160, nullptr},
      {0x10, 0x40, 2, 160, nullptr},
      {0x20, 0x00, 3, 1, nullptr},
      {0x20, 0x40, 0, 1, nullptr},
      {0x10, 0x00, 5, 84, "0x10 (IMD's rate and cylinders give 0x00)"},
      {0x00, 0x00, 5, 85, "0x00 (IMD's rate and cylinders give 0x10)"},
      {0x30, 0x00, 5, 1, "0x30 (IMD's rate and cylinders give 0x00)"},
  };
  for (const RateRow& row : rows) {
    Sector s = sector(0, 0, 1, 0, Bytes(128, 0));
    s.density = row.density;
    ImageBuilder builder;
    builder.media(row.media);
    for (int t = 0; t < row.tracks; ++t) {
      s.c = static_cast<std::uint8_t>(t / 2);
      s.h = static_cast<std::uint8_t>(t % 2);
      builder.track(t, {s});
    }
    const DiskImage disk = imported(builder.build());
    const ContainerWrite one = writeImd(disk, "x");
    ASSERT_GT(one.bytes.size(), 14u);
    EXPECT_EQ(one.bytes[14], row.mode) << hexByte(row.media);
    const Loss* media = one.losses.find(loss::kMedia);
    if (row.lost == nullptr) {
      EXPECT_TRUE(one.losses.empty()) << hexByte(row.media);
      const ContainerRead back = readImd(one.bytes);
      ASSERT_TRUE(back.image) << back.problem;
      EXPECT_EQ(*back.image, disk) << hexByte(row.media);
    } else {
      ASSERT_NE(media, nullptr) << row.lost;
      EXPECT_EQ(media->places, std::vector<std::string>{row.lost});
    }
  }
}

TEST(CodecsTest, RawSizesAndTheBootSector) {
  // 655,360 bytes: two geometries, refused without a boot sector to say.
  Bytes raw(655360, 0);
  std::string problem;
  EXPECT_FALSE(rawGeometry(raw, problem));
  EXPECT_EQ(problem,
            "a raw image of 655360 bytes may be 80 x 2 x 8 x 512 or 80 x 2 x "
            "16 x 256, and its boot sector does not say which: give the "
            "geometry with --geometry C,H,S,BYTES");
  // A FAT12 BPB laid out here: 512-byte sectors, 2 per cluster, 1
  // reserved, 2 FATs, 112 root entries, 1280 sectors, media 0xFB, 8 per
  // track, 2 heads.
  const Bytes bpb = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.',
                     '0',  0x00, 0x02, 2,   1,   0,   2,   112, 0,   0x00,
                     0x05, 0xFB, 2,    0,   8,   0,   2,   0};
  std::copy(bpb.begin(), bpb.end(), raw.begin());
  const std::optional<Geometry> g = rawGeometry(raw, problem);
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (Geometry{80, 2, 8, 512, false}));
  // N88-BASIC 2HD: track 0 FM 26 x 128.
  const std::vector<Geometry> n88 = geometriesOfSize(1021696);
  ASSERT_EQ(n88.size(), 1u);
  EXPECT_TRUE(n88[0].n88Track0);
  const DiskImage image = readRawSectors(Bytes(1021696, 0x11), n88[0]);
  EXPECT_EQ(image.findTrack(0)->records.size(), 26u);
  EXPECT_EQ(image.findTrack(0)->records[0].density, 0x40);
  EXPECT_EQ(image.findTrack(1)->records[0].data.size(), 256u);
  Losses losses;
  EXPECT_EQ(writeRawSectors(image, n88[0], losses), Bytes(1021696, 0x11));
  EXPECT_TRUE(losses.empty());
  EXPECT_EQ(geometryOfDisk(image), n88[0]);
  EXPECT_EQ(parseGeometry("80,2,8,512"), (Geometry{80, 2, 8, 512, false}));
  for (const char* wrong : {"80,2,8", "80,3,8,512", "80,2,8,500", "0,2,8,512",
                            "80,2,8,512,", "x"}) {
    EXPECT_FALSE(parseGeometry(wrong)) << wrong;
  }
}

// Raw images whose every byte tells where it lies, against offsets worked
// out here: a record's data starts where the layout puts it, and writing
// the disk read gives the same bytes.
TEST(CodecsTest, RawSectorsAsLaidOut) {
  struct Place {
    std::size_t offset, track, record, bytes;
  };
  struct RawRow {
    Geometry geometry;
    std::size_t size;
    std::vector<Place> places;
  };
  const RawRow rows[] = {
      // N88-BASIC 2HD: 26 x 128 on track 0, then 26 x 256.
      {{77, 2, 26, 256, true},
       1021696,
       {{0, 0, 0, 128},
        {128, 0, 1, 128},
        {3200, 0, 25, 128},
        {3328, 1, 0, 256},
        {3328 + 6656 + 25 * 256, 2, 25, 256},
        {1021696 - 256, 153, 25, 256}}},
      // One head: cylinder 1 is track index 2, right after cylinder 0.
      {{80, 1, 8, 512, false},
       327680,
       {{4096, 2, 0, 512}, {327680 - 512, 158, 7, 512}}},
      {{40, 2, 16, 256, false},
       327680,
       {{4096, 1, 0, 256}, {3 * 4096 + 5 * 256, 3, 5, 256}}},
  };
  for (const RawRow& row : rows) {
    const std::string name = row.geometry.text();
    ASSERT_EQ(row.geometry.size(), static_cast<std::int64_t>(row.size));
    Bytes raw(row.size);
    for (std::size_t k = 0; k < raw.size(); ++k) {
      raw[k] = static_cast<std::uint8_t>(k ^ (k >> 8) ^ (k >> 16));
    }
    const DiskImage image = readRawSectors(raw, row.geometry);
    for (const Place& p : row.places) {
      const DiskTrack* t = image.findTrack(p.track);
      ASSERT_NE(t, nullptr) << name << " track " << p.track;
      ASSERT_LT(p.record, t->records.size()) << name;
      const auto from = raw.begin() + static_cast<std::ptrdiff_t>(p.offset);
      EXPECT_EQ(t->records[p.record].data,
                Bytes(from, from + static_cast<std::ptrdiff_t>(p.bytes)))
          << name << " at " << p.offset;
      EXPECT_EQ(t->records[p.record].id.r, p.record + 1) << name;
    }
    Losses losses;
    EXPECT_EQ(writeRawSectors(image, row.geometry, losses), raw) << name;
    EXPECT_TRUE(losses.empty()) << name;
  }

  // N88-BASIC's 2HD from a D88: the sectors back to back in cylinder, head
  // and sector order, 128 bytes each on track 0.
  Bytes expected;
  for (int t = 0; t < 154; ++t) {
    for (int r = 1; r <= 26; ++r) {
      const Bytes data =
          testing::labelledData(t, t / 2, t % 2, r, t == 0 ? 128 : 256);
      expected.insert(expected.end(), data.begin(), data.end());
    }
  }
  const ContainerWrite written = writeRaw(imported(n88Disk()), std::nullopt);
  ASSERT_TRUE(written.problem.empty()) << written.problem;
  EXPECT_TRUE(written.losses.empty());
  EXPECT_EQ(written.bytes, expected);
}

TEST(CodecsTest, ATrackOfTheMostRecordsIsWrittenWithEachLossOnce) {
  // 65,535 records of one ID on track 0: the first is the sector, every
  // other one a duplicate of the same place.
  DiskImage image;
  DiskRecord record;
  record.id = {0, 0, 1, 1};
  record.sectorCount = 0xFFFF;
  record.data.assign(256, 0x11);
  image.trackAt(0).records.assign(0xFFFF, record);
  const ContainerWrite raw = writeRaw(image, Geometry{1, 1, 1, 256, false});
  const Loss* duplicates = raw.losses.find(loss::kDuplicateIds);
  ASSERT_NE(duplicates, nullptr);
  EXPECT_EQ(duplicates->places,
            std::vector<std::string>{"track 0 C0 H0 R1 N1"});
  EXPECT_EQ(raw.bytes, Bytes(256, 0x11));
  EXPECT_TRUE(writeImd(image, "x").problem.empty());
  EXPECT_EQ(writeHfe(image).problem,
            "a track holds more than one rotation of a disk can (20905811 "
            "bytes of fields and gaps)");
}

TEST(CodecsTest, ReadersRefuseWhatIsCutShort) {
  // Each container cut at every length up to its first kilobyte: a
  // problem or a disk, never more than the bytes hold.
  const DiskImage image = imported(regular(4, 16, 256, 0x00));
  for (const Container c :
       {Container::kHfe, Container::kImd, Container::kFdi}) {
    const ContainerWrite written = writeContainer(
        c, std::span(&image, 1), std::nullopt, "02/01/2027 10:00:00");
    ASSERT_TRUE(written.problem.empty());
    for (std::size_t length = 0; length < written.bytes.size();
         length += length < 1024 ? 1 : 997) {
      const Bytes cut(
          written.bytes.begin(),
          written.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      const ContainerRead read = readContainer(c, cut, std::nullopt);
      EXPECT_NE(read.image.has_value(), !read.problem.empty())
          << containerName(c) << " cut at " << length;
    }
  }
}

}  // namespace
}  // namespace d88
