// The end marks --trim cuts a file of whole sectors at.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_content.h"

namespace d88::fs {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TrimTest, CutsAtTheEndMarkOfTheFilesKind) {
  struct Case {
    const char* what;
    const char* kind;
    bool sizeExact;
    Bytes bytes;
    std::size_t kept;
    const char* rule;
  };
  // A tokenised program loaded at 0x0100: line 10 (link 0x0109) holds a
  // number token with a zero byte (0x1C 0x00 0x01), line 20 (link 0x010F),
  // then the zero link; the rest of the sector is what was there before.
  const Bytes program = {0x09, 0x01, 0x0A, 0x00, 0x91, 0x1C, 0x00, 0x01,
                         0x00, 0x0F, 0x01, 0x14, 0x00, 0x90, 0x00, 0x00,
                         0x00, 0xE5, 0xE5, 0x1A, 0x00, 0x00};
  // The same chain with each link the line's length (relative links).
  const Bytes relative = {0x09, 0x00, 0x0A, 0x00, 0x91, 0x1C, 0x00,
                          0x01, 0x00, 0x06, 0x00, 0x14, 0x00, 0x90,
                          0x00, 0x00, 0x00, 0xE5, 0xE5};
  const std::vector<Case> cases = {
      {"text",
       "text",
       false,
       {'A', '\r', '\n', 0x1A, 'x', 0x1A},
       3,
       "cut at the first 0x1A, the end mark of a text file (3 bytes)"},
      {"text with no mark",
       "text",
       false,
       {'A', 'B'},
       2,
       "no 0x1A, the end mark of a text file: kept whole"},
      {"a program", "basic", false, program, 17,
       "cut after the zero link that ends its chain of lines, the end of a "
       "tokenised program (17 bytes)"},
      {"a program of relative links", "basic", false, relative, 17,
       "cut after the zero link that ends its chain of lines, the end of a "
       "tokenised program (17 bytes)"},
      {"an empty program",
       "basic",
       false,
       {0x00, 0x00, 0xE5, 0xE5},
       2,
       "cut after the zero link that ends its chain of lines, the end of a "
       "tokenised program (2 bytes)"},
      {"a program whose chain breaks",
       "basic",
       false,
       {0x09, 0x01, 0x0A, 0x00, 0x91, 0x00, 0xFF, 0xFF, 0xFF},
       9,
       "no chain of lines ending in a zero link, the end of a tokenised "
       "program: kept whole"},
      {"a file of exact length", "text", true, {'A', 0x1A, 'B'}, 3, ""},
      {"a machine-language file", "binary", false, {0x1A, 0x00}, 2, ""},
  };
  for (const Case& c : cases) {
    FileEntry file;
    file.kind = c.kind;
    file.sizeExact = c.sizeExact;
    Bytes bytes = c.bytes;
    EXPECT_EQ(trimAtEndMark(file, bytes), c.rule) << c.what;
    EXPECT_EQ(bytes,
              Bytes(c.bytes.begin(),
                    c.bytes.begin() + static_cast<std::ptrdiff_t>(c.kept)))
        << c.what;
  }
}

}  // namespace
}  // namespace d88::fs
