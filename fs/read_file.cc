// A file's bytes as its sectors hold them, and the end marks --trim cuts
// at.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fs/file_content.h"
#include "fs/file_system.h"
#include "fs/shown_text.h"

namespace d88::fs {
namespace {

constexpr std::uint8_t kTextEnd = 0x1A;
// A tokenised line: a 2-byte link, a 2-byte line number, its tokens and a
// 0x00; the program ends at a link of 0.
constexpr std::size_t kLineHead = 4;
// The longest line a BASIC keeps, and so the furthest the first line's end
// is looked for.
constexpr std::size_t kMaxLine = 256;

std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

// The end of the program whose first line ends (its 0x00) at `firstEnd`:
// each link must point just past the 0x00 of a line, counted from the
// memory address the first link implies (`absolute`), or be the line's
// length (`!absolute`); the bytes after the zero link that ends the chain.
std::optional<std::size_t> chainEnd(const std::vector<std::uint8_t>& b,
                                    std::size_t firstEnd, bool absolute) {
  const std::int64_t base =
      absolute
          ? std::int64_t{le16(b, 0)} - static_cast<std::int64_t>(firstEnd + 1)
          : 0;
  std::size_t at = 0;
  for (std::size_t lines = 0; lines <= b.size(); ++lines) {
    if (at + 2 > b.size()) return std::nullopt;
    const std::uint32_t link = le16(b, at);
    if (link == 0) return at + 2;
    const std::int64_t next =
        absolute ? std::int64_t{link} - base
                 : static_cast<std::int64_t>(at) + std::int64_t{link};
    if (next < static_cast<std::int64_t>(at + kLineHead + 1) ||
        next > static_cast<std::int64_t>(b.size()) ||
        b[static_cast<std::size_t>(next - 1)] != 0) {
      return std::nullopt;
    }
    at = static_cast<std::size_t>(next);
  }
  return std::nullopt;
}

}  // namespace

FileContent readFileContent(SectorDevice& device, const FileSystem&,
                            const FileEntry& file) {
  FileContent content;
  if (file.directory) return content;
  const std::int64_t limit = file.sizeExact && file.size > 0
                                 ? file.size
                                 : std::numeric_limits<std::int64_t>::max();
  bool cutShort = false;
  for (const FileSector& s : file.sectors) {
    if (static_cast<std::int64_t>(content.bytes.size()) >= limit) break;
    const SectorRead got = device.read(s.track, s.key);
    const std::string where = sectorName(s.key);
    if (!got.failure.empty()) {
      content.notes.push_back("cannot read " + where + ": " + got.failure);
      cutShort = true;
      break;
    }
    if (!got.found) {
      content.notes.push_back(where + " is missing");
      cutShort = true;
      break;
    }
    const std::size_t nominal = s.key.n >= 0 && s.key.n <= 7
                                    ? std::size_t{128} << s.key.n
                                    : got.data.size();
    const std::size_t take = std::min(nominal, got.data.size());
    content.bytes.insert(content.bytes.end(), got.data.begin(),
                         got.data.begin() + static_cast<std::ptrdiff_t>(take));
    if (got.status != 0) {
      content.notes.push_back(where + " carries error status " +
                              hexByte(got.status) +
                              ": its bytes are written as the dump holds them");
    }
    if (take < nominal) {
      content.notes.push_back(where + " holds only " + std::to_string(take) +
                              " of its " + std::to_string(nominal) + " bytes");
      cutShort = true;
      break;
    }
  }
  const auto have = static_cast<std::int64_t>(content.bytes.size());
  if (file.sizeExact && file.size == 0 && have > 0) {
    content.notes.push_back(
        "its size is 0, but it holds sectors: wrote them "
        "whole (" +
        std::to_string(have) + " bytes)");
  } else if (file.sizeExact && have > file.size) {
    content.bytes.resize(static_cast<std::size_t>(file.size));
  } else if (file.sizeExact && have < file.size) {
    content.notes.push_back("wrote " + std::to_string(have) + " of its " +
                            std::to_string(file.size) + " bytes, as far as " +
                            (cutShort ? "its sectors read" : "its sectors go"));
  } else if (cutShort) {
    content.notes.push_back("wrote " + std::to_string(have) +
                            " bytes, as far as its sectors read");
  } else if (!file.sizeExact && file.size > 0 && have > file.size) {
    // A length kept in records smaller than a sector (CP/M's 128 bytes)
    // ends halfway through the last one.
    content.bytes.resize(static_cast<std::size_t>(file.size));
  }
  return content;
}

std::string trimAtEndMark(const FileEntry& file,
                          std::vector<std::uint8_t>& bytes) {
  if (file.sizeExact || file.directory) return {};
  if (file.kind == "text") {
    const auto end = std::find(bytes.begin(), bytes.end(), kTextEnd);
    if (end == bytes.end()) {
      return "no 0x1A, the end mark of a text file: kept whole";
    }
    bytes.erase(end, bytes.end());
    return "cut at the first 0x1A, the end mark of a text file (" +
           std::to_string(bytes.size()) + " bytes)";
  }
  if (file.kind == "basic") {
    // The first line's 0x00 is not known (a number in a line may hold a
    // zero byte): each candidate is tried until one gives a whole chain.
    for (const bool absolute : {true, false}) {
      const std::size_t last = std::min(bytes.size(), kMaxLine + kLineHead);
      for (std::size_t z = kLineHead; z < last; ++z) {
        if (bytes[z] != 0) continue;
        if (const auto end = chainEnd(bytes, z, absolute)) {
          bytes.resize(*end);
          return "cut after the zero link that ends its chain of lines, the "
                 "end of a tokenised program (" +
                 std::to_string(bytes.size()) + " bytes)";
        }
      }
    }
    if (bytes.size() >= 2 && le16(bytes, 0) == 0) {
      bytes.resize(2);
      return "cut after the zero link that ends its chain of lines, the end "
             "of a tokenised program (2 bytes)";
    }
    return "no chain of lines ending in a zero link, the end of a tokenised "
           "program: kept whole";
  }
  return {};
}

}  // namespace d88::fs
