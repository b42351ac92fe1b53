// IPS and BPS patches laid out by hand, byte by byte, with a CRC-32 of the
// test's own, so that a fault shared by the project's writers and readers
// cannot hide.
#include "tool/patch/file_patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/run_program.h"

namespace d88 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes come from the view's length, so no terminating zero is added. A literal passed here
// ends at its first zero byte, which is why the patches below write offsets and lengths as
// Bytes{...} and keep text() for letters.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The left side is taken by value, so a chain such as text("PATCH") + record + eof grows one
// temporary instead of altering a named operand like `eof`, which many cases share.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// CRC-32 (reflected, polynomial 0xEDB88320), bit by bit.
std::uint32_t testCrc32(const Bytes& bytes) {
  // The register starts as all ones and is inverted at the end. Both steps belong to this CRC-32;
  // without them the check value in Crc32IsZlibs would not come out.
  std::uint32_t c = 0xFFFFFFFF;
  for (const std::uint8_t b : bytes) {
    c ^= b;
    // 0 - (c & 1) is all ones when the bit about to be shifted out is set and zero otherwise, so
    // the polynomial is mixed in for set bits only, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

void appendLe32(Bytes& out, std::uint32_t value) {
  // Low byte first: 0xCBF43926 is appended as 26 39 F4 CB.
  for (int k = 0; k < 4; ++k) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  }
}

// BPS's number: 7 bits a byte, low first, the last byte marked by bit 7,
// each byte after the first counting one more than its bits say.
Bytes bpsNumber(std::uint64_t value) {
  Bytes out;
  for (;;) {
    const auto low = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
    // Tested after the shift, so 0 still gives one byte, 0x80, and 6 gives 0x86.
    if (value == 0) {
      out.push_back(0x80 | low);
      return out;
    }
    out.push_back(low);
    // This is the "one more" that the reader adds back. 128 leaves 1 after the shift, which drops
    // to 0 here, so it is written 00 80; without the step it would be 00 81 and read back as 256.
    --value;
  }
}

// `body` ("BPS1", the header, the actions) closed by the three CRC-32s.
Bytes closedBps(Bytes body, std::uint32_t sourceCrc, std::uint32_t targetCrc) {
  // The order is fixed: source, target, then the patch's own.
  appendLe32(body, sourceCrc);
  appendLe32(body, targetCrc);
  // The argument is computed before anything is appended, so the patch's own CRC-32 covers the
  // body and the other two CRC-32s but not itself.
  appendLe32(body, testCrc32(body));
  return body;
}

// Both routines are held to the published check value for "123456789", not just to each other. The
// BPS tests below build their patches with testCrc32, so they mean something only while this
// passes.
TEST(FilePatchTest, Crc32IsZlibs) {
  EXPECT_EQ(crc32(text("123456789")), 0xCBF43926u);
  EXPECT_EQ(testCrc32(text("123456789")), 0xCBF43926u);
}

// A record is a 3-byte offset, a 2-byte length, both high byte first, and that many data bytes. A
// length of 0 makes it a run: a 2-byte count and one byte to repeat. So 0,0,1, 0,0, 0,4,'Z' puts
// four Z at offset 1 and turns "abcdef" into "aZZZZf". Each case starts from the same source.
TEST(FilePatchTest, IpsRecordsRunsTruncationAndTheirFaults) {
  const Bytes source = text("abcdef");
  const Bytes eof = text("EOF");
  struct Case {
    const char* what;
    Bytes patch;
    Bytes result;       // when it applies
    std::string error;  // when it is refused
  } cases[] = {
      {"a record", text("PATCH") + Bytes{0, 0, 2, 0, 2, 'X', 'Y'} + eof,
       text("abXYef"), ""},
      {"a run expanded to its count",
       text("PATCH") + Bytes{0, 0, 1, 0, 0, 0, 4, 'Z'} + eof, text("aZZZZf"),
       ""},
      {"a run past the end grows the file",
       text("PATCH") + Bytes{0, 0, 4, 0, 0, 0, 3, 'Z'} + eof, text("abcdZZZ"),
       ""},
      {"a record past the end grows the file with zeros",
       text("PATCH") + Bytes{0, 0, 8, 0, 1, 'Q'} + eof,
       text("abcdef") + Bytes{0, 0, 'Q'}, ""},
      {"an empty run writes nothing, even past the end",
       text("PATCH") + Bytes{0, 0, 9, 0, 0, 0, 0, 'Z'} + eof, text("abcdef"),
       ""},
      {"records in order, the later one over the earlier",
       text("PATCH") + Bytes{0, 0, 0, 0, 2, 'P', 'Q'} +
           Bytes{0, 0, 1, 0, 0, 0, 2, 'R'} + eof,
       text("PRRdef"), ""},
      {"a truncation length of exactly 3 bytes",
       text("PATCH") + eof + Bytes{0, 0, 3}, text("abc"), ""},
      {"truncation after records",
       text("PATCH") + Bytes{0, 0, 0, 0, 1, 'X'} + eof + Bytes{0, 0, 2},
       text("Xb"), ""},
      {"a truncation length beyond the file leaves it as it is",
       text("PATCH") + eof + Bytes{0, 1, 0}, text("abcdef"), ""},
      {"a record at 0x454F46 is not taken for the end",
       text("PATCH") + Bytes{0x45, 0x4F, 0x46, 0, 1, 'Q'} + eof,
       {},
       "the IPS patch goes on after its \"EOF\", which a record at offset "
       "0x454F46 cannot be told from"},
      {"more than 3 bytes after the end",
       text("PATCH") + eof + Bytes{0, 0, 2, 'x'},
       {},
       "the IPS patch goes on after its \"EOF\", which a record at offset "
       "0x454F46 cannot be told from"},
      {"1 byte after the end",
       text("PATCH") + eof + Bytes{0},
       {},
       "the IPS patch ends in 1 byte after its \"EOF\", where only a 3-byte "
       "length may follow"},
      {"2 bytes after the end",
       text("PATCH") + eof + Bytes{0, 0},
       {},
       "the IPS patch ends in 2 bytes after its \"EOF\", where only a 3-byte "
       "length may follow"},
      {"no end",
       text("PATCH") + Bytes{0, 0, 2, 0, 1, 'X'},
       {},
       "the IPS patch is cut short (no \"EOF\")"},
      {"cut in a record's data",
       text("PATCH") + Bytes{0, 0, 2, 0, 4, 'X'},
       {},
       "the IPS patch is cut short in a record"},
      {"cut in a record's header",
       text("PATCH") + Bytes{0, 0, 2, 0},
       {},
       "the IPS patch is cut short in a record"},
      {"cut in a run",
       text("PATCH") + Bytes{0, 0, 2, 0, 0, 0, 4},
       {},
       "the IPS patch is cut short in a run"},
      {"not IPS", text("PATCx") + eof, {}, "not an IPS patch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchedFile patched = applyIps(source, c.patch);
    EXPECT_EQ(patched.error, c.error);
    // Refused cases leave `result` empty, so this also checks that a refusal hands back no
    // half-patched bytes.
    EXPECT_EQ(patched.bytes, c.result);
    // "PATCx" is left out because filePatchProblem, which knows both formats, words that refusal
    // differently from applyIps. The other faults in the table show without the source, so both
    // functions must give the same text.
    if (filePatchKind(c.patch) == FilePatchKind::kIps) {
      EXPECT_EQ(filePatchProblem(c.patch), c.error);
    }
  }
}

TEST(FilePatchTest, IpsPatchesAnOwnedSourceInPlace) {
  Bytes source = text("abcdef");
  // Taken before the move. A moved vector hands over its storage, so the address stays the same
  // unless the patch allocates anew. The record writes one byte inside the six, since growing the
  // file could reallocate and change the address for a sound reason.
  const std::uint8_t* storage = source.data();
  const PatchedFile patched =
      applyIps(std::move(source),
               text("PATCH") + Bytes{0, 0, 1, 0, 1, 'X'} + text("EOF"));
  EXPECT_EQ(patched.error, "");
  EXPECT_EQ(patched.bytes, text("aXcdef"));
  EXPECT_EQ(patched.bytes.data(), storage) << "the source was copied";
}

// "abcdef" made into "abcXYZ" (SourceRead 3, TargetRead "XYZ") after
// `metadata`.
Bytes bpsBody(const Bytes& metadata, std::uint64_t targetSize = 6) {
  // An action is a number holding (length - 1) << 2 with the command in its low 2 bits. Length 3
  // gives 8, so SourceRead is 0x88 and TargetRead 0x89, bit 7 marking each as a one-byte number.
  // `targetSize` changes only what the header claims; the actions make 6 bytes regardless.
  return text("BPS1") + bpsNumber(6) + bpsNumber(targetSize) +
         bpsNumber(metadata.size()) + metadata +
         Bytes{(2 << 2) | 0 | 0x80, (2 << 2) | 1 | 0x80, 'X', 'Y', 'Z'};
}

// Each faulty patch is wrong in one respect, so that the expected message can come from one check
// alone. `structural` separates the faults visible in the patch itself from those that need the
// source or the finished target.
TEST(FilePatchTest, BpsChecksItsCrcsAndSkipsItsMetadata) {
  const Bytes source = text("abcdef");
  const std::uint32_t sourceCrc = testCrc32(source);
  const std::uint32_t targetCrc = testCrc32(text("abcXYZ"));
  // As actions, these bytes would read TargetRead "Q" and SourceRead 3.
  const Bytes metadata = {(0 << 2) | 1 | 0x80, 'Q', (2 << 2) | 0 | 0x80};
  Bytes ownCrcWrong = closedBps(bpsBody({}), sourceCrc, targetCrc);
  // Flipped after closing, so only the patch's own CRC-32 is wrong. The cases with sourceCrc ^ 1
  // or targetCrc ^ 1 flip before closing, which keeps the patch's own CRC-32 right and lets the
  // later checks be reached.
  ownCrcWrong.back() ^= 1;
  // The last case has 4 + 14 = 18 bytes, one fewer than the least a patch can have: 4 for "BPS1",
  // 3 for three one-byte numbers and 12 for the CRC-32s.
  struct Case {
    const char* what;
    Bytes patch;
    std::string error;  // "" when it makes "abcXYZ"
    bool structural;    // filePatchProblem sees the fault too
  } cases[] = {
      {"a sound patch", closedBps(bpsBody({}), sourceCrc, targetCrc), "",
       false},
      {"metadata skipped, not read as actions",
       closedBps(bpsBody(metadata), sourceCrc, targetCrc), "", false},
      {"its own CRC-32 wrong", ownCrcWrong,
       "the BPS patch is damaged (its own CRC-32 does not match)", true},
      {"the target's CRC-32 wrong, its own right",
       closedBps(bpsBody({}), sourceCrc, targetCrc ^ 1),
       "the BPS patch did not make the file it names (its size or CRC-32 "
       "differs)",
       false},
      {"made against another source",
       closedBps(bpsBody({}), sourceCrc ^ 1, targetCrc),
       "the BPS patch was made against another file (its size or CRC-32 is "
       "not this image's)",
       false},
      {"a target size its actions do not make",
       closedBps(bpsBody({}, 7), sourceCrc, targetCrc),
       "the BPS patch did not make the file it names (its size or CRC-32 "
       "differs)",
       false},
      {"metadata longer than the patch",
       closedBps(text("BPS1") + bpsNumber(6) + bpsNumber(6) + bpsNumber(40),
                 sourceCrc, targetCrc),
       "the BPS patch is damaged (its header)", true},
      {"too short for its header and CRC-32s", text("BPS1") + Bytes(14, 0x80),
       "the BPS patch is cut short", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchedFile patched = applyBps(source, c.patch);
    EXPECT_EQ(patched.error, c.error);
    EXPECT_EQ(patched.bytes, c.error.empty() ? text("abcXYZ") : Bytes{});
    // For a fault that is not structural the answer must be "", although applyBps refuses the same
    // patch.
    EXPECT_EQ(filePatchProblem(c.patch), c.structural ? c.error : "");
  }
}

TEST(FilePatchTest, FilePatchProblemTellsADiskFromAPatch) {
  const Bytes disk = testing::ImageBuilder::regularDisk(1).build();
  EXPECT_EQ(filePatchProblem(disk), "not an IPS or BPS patch");
  EXPECT_EQ(filePatchProblem({}), "not an IPS or BPS patch");
  // A disk whose name starts like a patch walks into nonsense records.
  Bytes named = testing::ImageBuilder::regularDisk(1).name("PATCH").build();
  // Only a refusal is asked for, since which record fails first depends on the disk's own bytes.
  EXPECT_NE(filePatchProblem(named), "");
  named = testing::ImageBuilder::regularDisk(1).name("BPS1").build();
  EXPECT_EQ(filePatchProblem(named),
            "the BPS patch is damaged (its own CRC-32 does not match)");
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. That question
// stands in an #if of its own because a preprocessor without __has_feature could not parse it.
#define D88CUT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define D88CUT_ADDRESS_SANITIZER 1
#endif
#endif

TEST(FilePatchTest, ABpsNamingAHugeTargetIsRefusedWithoutReservingIt) {
  if (testing::testingWindowsBuild()) {
    GTEST_SKIP() << "address-space limits are a POSIX matter";
  }
#ifdef D88CUT_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space "
                  "than the limit leaves";
#endif
  // A patch of some 40 bytes, sound in itself and made against this disk,
  // names a target of 1 GiB and makes only the disk's size; in 512 MiB of
  // address space, d88diff refuses it, as it would with room to spare.
  const testing::TempDir dir;
  const Bytes disk = testing::ImageBuilder::regularDisk(1).build();
  testing::writeFile(dir / "game.d88", disk);
  // The named size equals kMaxPatchedSize, so it is within the limit and not refused for that. The
  // one action, at output offset 0, copies the whole disk.
  Bytes body = text("BPS1") + bpsNumber(disk.size()) +
               bpsNumber(std::uint64_t{1} << 30) + bpsNumber(0) +
               bpsNumber((disk.size() - 1) << 2);  // SourceRead of it all
  // The disk's CRC-32 serves as source and target alike, because the bytes made are the disk's.
  // Every CRC-32 then matches, and only the size can cause the refusal.
  testing::writeFile(dir / "huge.bps",
                     closedBps(body, testCrc32(disk), testCrc32(disk)));
  testing::RunOptions options;
  // 512L << 20 is half of the 1 GiB named, so reserving the target up front could not succeed.
  options.addressSpaceLimit = 512L << 20;
  const testing::ProgramResult r = testing::runProgram(
      {testing::d88diffPath(), "game.d88", "huge.bps"}, dir.path(), options);
  // No signal means the program ended by itself; an allocation failure that nobody caught would
  // abort it instead.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.err,
            "d88diff: huge.bps: the BPS patch did not make the file it names "
            "(its size or CRC-32 differs)\n");
}

}  // namespace
}  // namespace d88
