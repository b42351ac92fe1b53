/*
 * Works out how a FAT12 disk is laid out and turns logical sector numbers into track indexes and
 * sector IDs. findLayout reads sector 1 of track 0, and readBpb copies its fields into a Layout
 * that derive checks and completes. If derive or readBpb gives a reason, the known geometries are
 * tried in table order against track 0's IDs and the first FAT bytes. An empty optional from
 * derive means success; a string is the reason for refusal. place divides by numbers that derive
 * has checked, so it needs a layout that passed.
 */
#include "fs/fat12_layout.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/shown_text.h"

namespace d88::fs::fat12 {
namespace {

// Track indexes the container holds: 2 x cylinder + head.
constexpr std::int32_t kMaxCylinders = 82;

// Reads byte by byte because a field may start at an odd offset, as 0x0B does. Bytes 00 04 give
// 0x400, or 1024. The indexes are unchecked, so the caller must know that the buffer reaches at +
// 1.
std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// Inverts 128 << n: 1024 gives 3, while 1000 matches no power and gives -1.
std::int32_t sizeCodeOf(std::int32_t bytes) {
  for (std::int32_t n = 0; n <= 7; ++n) {
    if ((128 << n) == bytes) return n;
  }
  return -1;
}

// Fills in the derived numbers; the reason the values cannot be a FAT12
// disk's, if they cannot.
}  // namespace

// The order of the checks matters: each divisor is proved nonzero before it is used. Only derived
// fields are written, so a second call gives the same result. A late refusal leaves some of them
// already filled in.
std::optional<std::string> derive(Layout& l) {
  l.sizeCode = sizeCodeOf(l.sectorBytes);
  if (l.sizeCode < 0) {
    return "bytes per sector " + std::to_string(l.sectorBytes);
  }
  // Zero has to be refused by the range test, since 0 & -1 is 0 and would pass as a power of two.
  // 3 & 2 is 2, so 3 is refused.
  if (l.clusterSectors < 1 || l.clusterSectors > 128 ||
      (l.clusterSectors & (l.clusterSectors - 1)) != 0) {
    return "sectors per cluster " + std::to_string(l.clusterSectors);
  }
  if (l.reserved < 1) return "reserved sectors " + std::to_string(l.reserved);
  if (l.fatCount < 1 || l.fatCount > 4) {
    return "FAT copies " + std::to_string(l.fatCount);
  }
  if (l.rootEntries < 1) {
    return "root entries " + std::to_string(l.rootEntries);
  }
  if (l.media < 0xF0 || (l.media > 0xF0 && l.media < 0xF8)) {
    return "media descriptor " + hexByte(l.media);
  }
  if (l.fatSectors < 1) {
    return "sectors per FAT " + std::to_string(l.fatSectors);
  }
  if (l.trackSectors < 1 || l.trackSectors > 255) {
    return "sectors per track " + std::to_string(l.trackSectors);
  }
  if (l.heads < 1 || l.heads > 2) return "heads " + std::to_string(l.heads);
  const std::int64_t trackSectors =
      std::int64_t{l.trackSectors} * l.heads * kMaxCylinders;
  if (l.totalSectors < 1 || l.totalSectors > trackSectors) {
    return "total sectors " + std::to_string(l.totalSectors);
  }
  // Rounds up, so a partly used sector still counts: 112 entries of 32 bytes are 3584 bytes, 7
  // sectors of 512.
  const std::int64_t rootSectors =
      (std::int64_t{l.rootEntries} * kEntrySize + l.sectorBytes - 1) /
      l.sectorBytes;
  const std::int64_t rootStart =
      l.reserved + std::int64_t{l.fatCount} * l.fatSectors;
  const std::int64_t dataStart = rootStart + rootSectors;
  if (dataStart >= l.totalSectors) {
    return "no room for data: it starts at sector " +
           std::to_string(dataStart) + " of " + std::to_string(l.totalSectors);
  }
  l.rootStart = static_cast<std::int32_t>(rootStart);
  l.rootSectors = static_cast<std::int32_t>(rootSectors);
  l.dataStart = static_cast<std::int32_t>(dataStart);
  // Sectors too few for a whole cluster are dropped. With 1232 sectors, data from sector 11 and 1
  // sector per cluster, this gives 1221.
  const std::int64_t clusters = (l.totalSectors - dataStart) / l.clusterSectors;
  if (clusters < 1 || clusters > kMaxClusters) {
    return std::to_string(clusters) + " clusters, not a FAT12 count";
  }
  // Must be set before the FAT check below, because maxCluster() reads it. For 1221 clusters the
  // last is 1222, whose entry ends at byte 1835 of the FAT's 2048.
  l.clusterCount = static_cast<std::int32_t>(clusters);
  // Entry n of the FAT is at byte n x 3 / 2 and takes two bytes.
  const std::int64_t fatBytes = std::int64_t{l.fatSectors} * l.sectorBytes;
  if ((std::int64_t{l.maxCluster()} * 3) / 2 + 2 > fatBytes) {
    return "a FAT of " + std::to_string(l.fatSectors) +
           " sectors cannot hold " + std::to_string(clusters) + " clusters";
  }
  return std::nullopt;
}

namespace {

// The boot sector: the first record of track 0 numbered 1.
std::optional<SectorKey> bootSectorKey(SectorDevice& device) {
  for (const SectorKey& k : device.trackIds(0)) {
    if (k.c == 0 && k.h == 0 && k.r == 1) return k;
  }
  return std::nullopt;
}

// The BPB's values, or the reason they are none.
std::optional<std::string> readBpb(const std::vector<std::uint8_t>& boot,
                                   std::int32_t bootBytes, Layout& l) {
  // The field reads below index without checks up to byte 0x23, so this test has to come first.
  if (boot.size() < kBpbEnd) return "the boot sector is too short";
  l.sectorBytes = static_cast<std::int32_t>(le16(boot, kBytesPerSectorOffset));
  l.clusterSectors = boot[kClusterSectorsOffset];
  l.reserved = static_cast<std::int32_t>(le16(boot, kReservedOffset));
  l.fatCount = boot[kFatCountOffset];
  l.rootEntries = static_cast<std::int32_t>(le16(boot, kRootEntriesOffset));
  std::uint32_t total = le16(boot, kTotalSectorsOffset);
  if (total == 0) total = le32(boot, kLargeTotalOffset);
  // Clamped so that a huge 32-bit count cannot turn negative; derive then refuses it as larger
  // than the tracks can hold.
  l.totalSectors =
      static_cast<std::int32_t>(std::min<std::uint32_t>(total, 0x7FFFFFFF));
  l.media = boot[kMediaOffset];
  l.fatSectors = static_cast<std::int32_t>(le16(boot, kFatSectorsOffset));
  l.trackSectors = static_cast<std::int32_t>(le16(boot, kTrackSectorsOffset));
  l.heads = static_cast<std::int32_t>(le16(boot, kHeadsOffset));
  // A zero is left to derive, which reports it as a bad value and not as a mismatch.
  if (l.sectorBytes != 0 && l.sectorBytes != bootBytes) {
    return "bytes per sector " + std::to_string(l.sectorBytes) +
           ", but the boot sector holds " + std::to_string(bootBytes);
  }
  return derive(l);
}

}  // namespace

Layout layoutOf(const KnownGeometry& g) {
  Layout l;
  l.sectorBytes = g.sectorBytes;
  l.clusterSectors = g.clusterSectors;
  l.reserved = g.reserved;
  l.fatCount = g.fatCount;
  l.rootEntries = g.rootEntries;
  l.totalSectors = g.cylinders * g.heads * g.trackSectors;
  l.media = g.media;
  l.fatSectors = g.fatSectors;
  l.trackSectors = g.trackSectors;
  l.heads = g.heads;
  // The result is dropped here; findLayout calls derive again on the returned layout to learn
  // whether it holds.
  derive(l);
  return l;
}

FoundLayout findLayout(SectorDevice& device) {
  FoundLayout result;
  const std::optional<SectorKey> bootKey = bootSectorKey(device);
  if (!bootKey) {
    result.reason = "track 0 has no sector 1";
    return result;
  }
  // Checked before the shift below, which is undefined for a negative count; 0 to 7 give 128 to
  // 16384 bytes.
  if (bootKey->n < 0 || bootKey->n > 7) {
    result.reason =
        "the boot sector's size code is " + std::to_string(bootKey->n);
    return result;
  }
  const std::int32_t bootBytes = 128 << bootKey->n;
  const SectorRead boot = device.read(0, *bootKey);
  if (!boot.failure.empty()) {
    result.reason = "cannot read the boot sector: " + boot.failure;
    return result;
  }
  result.bootStatus = boot.status;
  const auto bpbProblem = readBpb(boot.data, bootBytes, result.layout);
  if (!bpbProblem) {
    result.found = true;
    result.recognisedBy = "its BPB";
    return result;
  }
  // No BPB: a known geometry whose FAT[0] holds its media byte.
  const std::vector<SectorKey> ids = device.trackIds(0);
  for (const KnownGeometry& g : kGeometries) {
    if (g.sectorBytes != bootBytes) continue;
    // Counts only IDs within the geometry's range, so a 15-sector track also matches the 9-sector
    // entry. Both have media byte 0xF9, so the 15-sector geometry must stay ahead of it in the
    // table.
    const auto onTrack =
        std::count_if(ids.begin(), ids.end(), [&](const SectorKey& k) {
          return k.c == 0 && k.h == 0 && k.r >= 1 && k.r <= g.trackSectors &&
                 k.n == bootKey->n;
        });
    if (onTrack != g.trackSectors) continue;
    Layout l = layoutOf(g);
    if (derive(l)) continue;
    // FAT[0] is the first byte of the sector after the reserved ones.
    const std::int32_t fatLsn = l.reserved;
    const SectorKey fatKey{0, 0, fatLsn % l.trackSectors + 1, bootKey->n};
    const SectorRead fat = device.read(0, fatKey);
    if (fat.data.size() < 3 || fat.data[0] != g.media || fat.data[1] != 0xFF ||
        fat.data[2] != 0xFF) {
      continue;
    }
    result.layout = l;
    result.recognisedBy =
        "the disk's geometry, FAT[0] holding the media byte " +
        hexByte(g.media) + " (no valid BPB: " + *bpbProblem + ")";
    result.found = true;
    return result;
  }
  // result.layout still holds the refused BPB's values here, so a caller may use it only when
  // found is true.
  result.reason = "no valid BPB (" + *bpbProblem +
                  "), and FAT[0] holds no media byte of a FAT12 disk of "
                  "this geometry";
  return result;
}

// Sectors run along a track, then to the other head, then to the next cylinder. With 8 sectors and
// 2 heads, sector 11 is cylinder 0, head 1, R4, on track index 1. lsn is not checked against the
// disk's end.
Logical place(const Layout& l, std::int32_t lsn) {
  const std::int32_t perCylinder = l.trackSectors * l.heads;
  const std::int32_t c = lsn / perCylinder;
  const std::int32_t h = (lsn / l.trackSectors) % l.heads;
  return {2 * c + h, {c, h, lsn % l.trackSectors + 1, l.sizeCode}};
}

}  // namespace d88::fs::fat12
