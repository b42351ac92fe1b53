// Both programs against images whose bytes are laid out here, with the
// format's offsets written as numbers, not taken from the reader's
// constants: a wrong offset in the product cannot move these fixtures with
// it. And the project's sample writer, run as the README runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/run_program.h"

namespace d88 {
namespace {

using testing::ProgramResult;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

void putLe(Bytes& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(value >> 8 * i);
  }
}

// Appends a sector record: C, H, R, N at 0-3, the sector count at 4, the
// data length at 14, then `data`.
void putRecord(Bytes& file, int c, int h, int r, int count, const Bytes& data) {
  Bytes header(16, 0);
  header[0] = static_cast<std::uint8_t>(c);
  header[1] = static_cast<std::uint8_t>(h);
  header[2] = static_cast<std::uint8_t>(r);
  header[3] = 1;
  putLe(header, 4, static_cast<std::uint32_t>(count), 2);
  putLe(header, 14, static_cast<std::uint32_t>(data.size()), 2);
  testing::append(file, header);
  testing::append(file, data);
}

// A header of 0x2B0 bytes (name at 0, media at 0x1B, size at 0x1C, track
// table at 0x20); track 76 holds R16, track 77 holds R1 (300 bytes of data)
// and R2. Only MUS00, MUS01 and MUS02 can be cut from it.
Bytes spelledOutImage() {
  Bytes file(0x2B0, 0);
  const std::string name = "LAYOUT";
  std::copy(name.begin(), name.end(), file.begin());
  file[0x1A] = 0x10;
  file[0x1B] = 0x20;
  putLe(file, 0x20 + 4 * 76, 0x2B0, 4);
  putRecord(file, 38, 0, 16, 1, Bytes(256, 0x76));
  putLe(file, 0x20 + 4 * 77, static_cast<std::uint32_t>(file.size()), 4);
  putRecord(file, 38, 1, 1, 2, Bytes(300, 0xA1));
  putRecord(file, 38, 1, 2, 2, Bytes(256, 0xA2));
  putLe(file, 0x1C, static_cast<std::uint32_t>(file.size()), 4);
  return file;
}

TEST(LayoutTest, MarksAreReadFromBytesSixSevenAndEight) {
  // One record on track 76, R16 (MUS00): density at byte 6, the deleted
  // mark at 7, the status at 8 of its header, each set in turn.
  struct Case {
    std::size_t byte;
    std::uint8_t value;
    const char* words;
  } cases[] = {
      {6, 0x40, "R16 single density"},
      {7, 0x10, "R16 deleted data"},
      {8, 0xB0, "R16 data CRC error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    Bytes file(0x2B0, 0);
    putLe(file, 0x20 + 4 * 76, 0x2B0, 4);
    putRecord(file, 38, 0, 16, 1, Bytes(256, 0x76));
    file[0x2B0 + c.byte] = c.value;
    putLe(file, 0x1C, static_cast<std::uint32_t>(file.size()), 4);
    TempDir dir;
    testing::writeFile(dir / "in.d88", file);
    const ProgramResult info =
        testing::runProgram({testing::d88infoPath(), "in.d88"}, dir.path());
    EXPECT_NE(info.out.find(std::string("  track 76: C38 H0 R16 N1; ") +
                            c.words + "\n"),
              std::string::npos)
        << info.out;
  }
}

TEST(LayoutTest, BothProgramsReadTheFieldsWhereTheFormatPutsThem) {
  TempDir dir;
  const Bytes image = spelledOutImage();
  ASSERT_EQ(image.size(), 1548u);
  testing::writeFile(dir / "in.d88", image);

  const ProgramResult cut =
      testing::runProgram({testing::d88cutPath(), "in.d88"}, dir.path());
  EXPECT_EQ(cut.exitStatus, 0);
  EXPECT_EQ(cut.out,
            "cutting ... MUS00\ncutting ... MUS01\ncutting ... MUS02\n");
  EXPECT_EQ(cut.err, "");
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"MUS00", "MUS01", "MUS02", "in.d88"}));
  EXPECT_EQ(testing::readFile(dir / "MUS00"), Bytes(256, 0x76));
  EXPECT_EQ(testing::readFile(dir / "MUS01"), Bytes(256, 0xA1))
      << "the first 256 of the sector's 300 bytes";
  EXPECT_EQ(testing::readFile(dir / "MUS02"), Bytes(256, 0xA2));

  const ProgramResult info =
      testing::runProgram({testing::d88infoPath(), "in.d88"}, dir.path());
  EXPECT_EQ(info.exitStatus, 0);
  EXPECT_EQ(info.out,
            "in.d88: 1548 bytes, 1 image\n"
            "image 0: offset 0, size 1548, media 0x20 (2HD), write "
            "protection 0x10 (protected), name \"LAYOUT\"\n"
            "  track 76: C38 H0 R16 N1\n"
            "  track 77: C38 H1 R1-2 N1; R1 data length 300\n"
            "  absent: 0-75, 78-163\n"
            "cut plan for image 0:\n"
            "  PROG    missing: first sector T1 C0 H1 R2 N1 not found\n"
            "  DRIVER  missing: first sector T77 C38 H1 R7 N1 not found\n"
            "  MUS00   complete: 256 bytes\n"
            "  MUS01   complete: 256 bytes; 1 sector with a data length of 300 "
            "(T77 C38 H1 R1)\n"
            "  MUS02   complete: 256 bytes\n"
            "  MUS03   missing: first sector T77 C38 H1 R3 N1 not found\n"
            "  MUS04   missing: first sector T77 C38 H1 R4 N1 not found\n"
            "  MUS05   missing: first sector T77 C38 H1 R5 N1 not found\n"
            "  MUS06   missing: first sector T77 C38 H1 R6 N1 not found\n"
            "  MUS07   missing: first sector T75 C37 H1 R12 N1 not found\n");
  EXPECT_EQ(info.err, "");
}

TEST(SampleImageTest, TheSampleWriterMakesTheDiskTheReadmePromises) {
  TempDir dir;
  testing::RunOptions native;
  native.useLauncher = false;
  const ProgramResult made = testing::runProgram(
      {D88CUT_MAKE_SAMPLE_EXE, "sample.d88"}, dir.path(), native);
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const Bytes sample = testing::readFile(dir / "sample.d88").value();
  // 40 cylinders, 2 heads, 16 records of 16 + 256 bytes, after the header.
  EXPECT_EQ(sample.size(), 0x2B0u + 80 * 16 * (16 + 256));
  EXPECT_EQ(std::string(sample.begin(), sample.begin() + 13), "D88CUT SAMPLE");

  const ProgramResult cut =
      testing::runProgram({testing::d88cutPath(), "sample.d88"}, dir.path());
  EXPECT_EQ(cut.exitStatus, 0);
  for (const auto& [name, bytes] : testing::regularDiskOutputs()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testing::readFile(dir / name), bytes);
  }

  const ProgramResult failed =
      testing::runProgram({D88CUT_MAKE_SAMPLE_EXE, "no-such-folder/sample.d88"},
                          dir.path(), native);
  EXPECT_EQ(failed.exitStatus, 1) << "a failed write is no success";
  EXPECT_EQ(failed.err,
            "make_sample_d88: cannot write no-such-folder/sample.d88\n");
}

TEST(LocaleTest, D88infoDecodesNamesOnlyForAUtf8Terminal) {
  if (testing::testingWindowsBuild()) {
    GTEST_SKIP() << "Windows decides by the console's code page";
  }
  TempDir dir;
  // ﾃｽﾄ in Shift_JIS half-width kana.
  testing::writeFile(dir / "in.d88",
                     testing::ImageBuilder().name("\xC3\xBD\xC4").build());
  struct Case {
    const char* locale;
    std::string shown;
  } cases[] = {
      {"C.UTF-8", "\xEF\xBE\x83\xEF\xBD\xBD\xEF\xBE\x84"},
      {"C", "\\xc3\\xbd\\xc4"},
      {"POSIX", "\\xc3\\xbd\\xc4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    testing::RunOptions options;
    options.environment = {std::string("LC_ALL=") + c.locale};
    const ProgramResult r = testing::runProgram(
        {testing::d88infoPath(), "in.d88"}, dir.path(), options);
    EXPECT_NE(r.out.find("name \"" + c.shown + "\"\n"), std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace d88
