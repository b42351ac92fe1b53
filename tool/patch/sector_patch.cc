/*
 * Turns a list of sectors into the line-based patch text and back. The writer puts out the fields
 * as it is given them; the checks are in the reader, which walks the text once as a small state
 * machine: sector line, old digest, new digest, data lines, then another sector or the end line.
 * One PatchSector is filled across those lines and joins the result only when the SHA-256 of its
 * data equals its new digest. The first fault ends the reading and drops the sectors kept so far,
 * so a result holds either an error or the whole patch.
 */
#include "tool/patch/sector_patch.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <tuple>

#include "tool/hex_text.h"

namespace d88 {
namespace {

constexpr std::size_t kBytesPerDataLine = 32;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the bytes `hex` spells; false if it is not an even run of hex
// digits.
bool appendHex(std::string_view hex, std::vector<std::uint8_t>& out) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]), low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // The digits B and e give 11 << 4 | 14 = 0xBE. Bytes before a bad digit stay in `out`, which
    // does no harm as the parser then refuses the whole patch.
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

bool parseDigest(std::string_view hex, Sha256& digest) {
  std::vector<std::uint8_t> bytes;
  // Checking for 64 digits first means exactly 32 bytes reach the copy, which writes into a fixed
  // array.
  if (hex.size() != 64 || !appendHex(hex, bytes)) return false;
  std::copy(bytes.begin(), bytes.end(), digest.begin());
  return true;
}

// The words of a line, split at spaces and tabs.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A decimal number from `low` to `high`, or nullopt.
std::optional<std::int64_t> number(std::string_view word, std::int64_t low,
                                   std::int64_t high) {
  if (word.empty() || word.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, failure] =
      std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops at the first character that is no digit, so `end` must be the end of the
  // word: 12x gives 12 with `end` at the x and is refused. It does read a minus sign, and -1 then
  // falls to the range.
  if (failure != std::errc{} || end != word.data() + word.size() ||
      value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string writeSectorPatch(const std::vector<PatchSector>& sectors,
                             std::string_view comment) {
  std::string out(kPatchFirstLine);
  out += '\n';
  while (!comment.empty()) {
    const std::size_t end = std::min(comment.find('\n'), comment.size());
    out += "# ";
    out += comment.substr(0, end);
    out += '\n';
    // Passes the line feed too, if there is one: for a comment "ab" `end` is 2, and 2 characters
    // go rather than 3. A line feed at the very end of the comment adds no empty comment line.
    comment.remove_prefix(std::min(end + 1, comment.size()));
  }
  for (const PatchSector& s : sectors) {
    // The order must stay that of words[1] to words[7] in the parser: track 5, C2 H1 R7 N1,
    // occurrence 22 and 4 bytes give "sector 5 2 1 7 1 22 4".
    out += "sector " + std::to_string(s.track) + ' ' + std::to_string(s.id.c) +
           ' ' + std::to_string(s.id.h) + ' ' + std::to_string(s.id.r) + ' ' +
           std::to_string(s.id.n) + ' ' + std::to_string(s.occurrence) + ' ' +
           std::to_string(s.data.size()) + '\n';
    out += "old " + hexDigest(s.oldHash) + '\n';
    out += "new " + hexDigest(s.newHash) + '\n';
    // 70 bytes make lines of 32, 32 and 6. An empty sector gets no data line, and the parser
    // expects none for a length of 0.
    for (std::size_t i = 0; i < s.data.size(); i += kBytesPerDataLine) {
      out += "data ";
      const std::size_t end = std::min(s.data.size(), i + kBytesPerDataLine);
      // Not the appendHex above, which reads hex: this overload takes the text first and spells
      // the bytes into it.
      appendHex(out, std::span(s.data).subspan(i, end - i));
      out += '\n';
    }
  }
  // The count shows when whole sectors have gone missing, which the digests of the remaining ones
  // cannot.
  out += "end " + std::to_string(sectors.size()) + '\n';
  return out;
}

ParsedPatch parseSectorPatch(std::string_view text) {
  ParsedPatch result;
  auto fail = [&result](std::size_t line, const std::string& why) {
    result.sectors.clear();
    result.error = line > 0 ? "line " + std::to_string(line) + ": " + why : why;
    return result;
  };
  if (text.empty()) return fail(0, "the patch is empty");
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  // The next line without its line end; false at the end of the text.
  auto nextLine = [&](std::string_view& line) {
    if (at >= text.size()) return false;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    line = text.substr(at, end - at);
    // wordsOf does not split at a carriage return, so one left here would join the last word and
    // spoil its digits.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Without a line feed at the end of the text this goes one past text.size(), hence the >=
    // above.
    at = end + 1;
    ++lineNumber;
    return true;
  };
  std::string_view line;
  nextLine(line);
  // Each way through this branch refuses the patch; the words only choose the message.
  if (line != kPatchFirstLine) {
    // An editor's byte-order mark counts as a stray byte, as a tab or a
    // second space does: the line must be the one d88diff writes.
    std::string_view withoutMark = line;
    if (withoutMark.starts_with("\xEF\xBB\xBF")) withoutMark.remove_prefix(3);
    const std::vector<std::string_view> words = wordsOf(withoutMark);
    if (words.size() == 2 && words[0] == "d88patch" && words[1] == "1") {
      return fail(1, "the first line must be exactly \"" +
                         std::string(kPatchFirstLine) +
                         "\" (one space between its words and nothing else)");
    }
    if (words.size() == 2 && words[0] == "d88patch") {
      return fail(1, "a sector patch of version " + std::string(words[1]) +
                         ", which this version does not read (it reads "
                         "version 1)");
    }
    return fail(0, "not a sector patch (its first line is not \"" +
                       std::string(kPatchFirstLine) + "\")");
  }
  std::set<std::tuple<std::int32_t, std::uint32_t, std::int32_t>> places;
  // What the next line that is neither blank nor a comment must be. kSector also admits the end
  // line, and kData is passed over when the length is 0.
  enum class Expect { kSector, kOld, kNew, kData, kAfterEnd };
  Expect expect = Expect::kSector;
  PatchSector sector;
  std::size_t length = 0;
  std::size_t sectorLine = 0;
  // Keeps the sector just read; false if its data fail their own check.
  auto finishSector = [&]() -> bool {
    // On a mismatch `sector` stays as it is, because badData takes the place it names from it.
    if (sha256(sector.data) != sector.newHash) return false;
    result.sectors.push_back(std::move(sector));
    // The data lines append to sector.data, so the next sector must start from an empty one, which
    // a moved-from vector does not promise.
    sector = PatchSector{};
    return true;
  };
  // Names the sector line rather than the data line just read, since the wrong byte may be in any
  // of them.
  auto badData = [&]() {
    return fail(sectorLine,
                "the data of " +
                    patchPlaceText(sector.track, sector.id, sector.occurrence) +
                    " do not match the patch's new SHA-256 of them");
  };
  while (nextLine(line)) {
    const std::vector<std::string_view> words = wordsOf(line);
    // Tested before the state, so comments may stand between the lines of a sector and after the
    // end line. wordsOf keeps no empty words, so front() has a character to read.
    if (words.empty() || words[0].front() == '#') continue;
    const std::string_view key = words[0];
    if (expect == Expect::kAfterEnd) {
      return fail(lineNumber, "there is more after the end line");
    }
    if (expect == Expect::kData) {
      if (key != "data") {
        return fail(
            lineNumber,
            "the data of " +
                patchPlaceText(sector.track, sector.id, sector.occurrence) +
                " end after " + std::to_string(sector.data.size()) +
                " of its " + std::to_string(length) + " bytes");
      }
      if (words.size() != 2 || !appendHex(words[1], sector.data)) {
        return fail(lineNumber, "a data line holds hex digits in pairs");
      }
      if (sector.data.size() > length) {
        return fail(
            lineNumber,
            "more data than the " + std::to_string(length) + " bytes of " +
                patchPlaceText(sector.track, sector.id, sector.occurrence));
      }
      // Only the byte count ends the data, and it must be met at the end of a line: with a length
      // of 4, lines of 3 and 2 bytes make 5 and are refused above.
      if (sector.data.size() == length) {
        if (!finishSector()) return badData();
        expect = Expect::kSector;
      }
      continue;
    }
    if (expect == Expect::kOld || expect == Expect::kNew) {
      const char* wanted = expect == Expect::kOld ? "old" : "new";
      Sha256& digest = expect == Expect::kOld ? sector.oldHash : sector.newHash;
      if (key != wanted || words.size() != 2 ||
          !parseDigest(words[1], digest)) {
        return fail(lineNumber, std::string("expected \"") + wanted +
                                    "\" and a SHA-256 of 64 hex digits");
      }
      if (expect == Expect::kOld) {
        expect = Expect::kNew;
      } else if (length > 0) {
        expect = Expect::kData;
      } else {
        // No data line will come to complete an empty sector, so it is finished here, and its new
        // digest must be that of no bytes.
        if (!finishSector()) return badData();
        expect = Expect::kSector;
      }
      continue;
    }
    // A sector or the end.
    if (key == "end") {
      // An end line inside a sector has been refused by the states above, so the count is compared
      // with finished sectors only.
      const auto count = words.size() == 2
                             ? number(words[1], 0, std::int64_t{1} << 40)
                             : std::nullopt;
      if (!count || static_cast<std::size_t>(*count) != result.sectors.size()) {
        return fail(lineNumber, "the end line must count the patch's " +
                                    std::to_string(result.sectors.size()) +
                                    " sectors");
      }
      expect = Expect::kAfterEnd;
      continue;
    }
    if (key != "sector" || words.size() != 8) {
      return fail(lineNumber,
                  "expected \"sector TRACK C H R N OCCURRENCE LENGTH\" or "
                  "\"end COUNT\"");
    }
    const auto track = number(words[1], 0, kTrackSlots - 1);
    const auto c = number(words[2], 0, 255), h = number(words[3], 0, 255),
               r = number(words[4], 0, 255), n = number(words[5], 0, 255);
    const auto occurrence = number(words[6], 1, kMaxTrackRecords);
    const auto bytes = number(words[7], 0, 0xFFFF);
    if (!track) {
      return fail(lineNumber, "the track must be a number from 0 to " +
                                  std::to_string(kTrackSlots - 1));
    }
    if (!c || !h || !r || !n) {
      return fail(lineNumber, "C, H, R and N must be numbers from 0 to 255");
    }
    if (!occurrence || !bytes) {
      return fail(lineNumber, "the occurrence must be a number from 1 to " +
                                  std::to_string(kMaxTrackRecords) +
                                  " and the length one from 0 to 65535");
    }
    sector.track = static_cast<std::int32_t>(*track);
    sector.id = {static_cast<std::uint8_t>(*c), static_cast<std::uint8_t>(*h),
                 static_cast<std::uint8_t>(*r), static_cast<std::uint8_t>(*n)};
    sector.occurrence = static_cast<std::int32_t>(*occurrence);
    length = static_cast<std::size_t>(*bytes);
    // The range check holds the length to 65535, so the text cannot ask for a large reservation.
    sector.data.reserve(length);
    // Two sectors may share track and ID as long as their occurrences differ.
    if (!places.insert({sector.track, idKey(sector.id), sector.occurrence})
             .second) {
      return fail(lineNumber,
                  patchPlaceText(sector.track, sector.id, sector.occurrence) +
                      " is named twice");
    }
    sectorLine = lineNumber;
    expect = Expect::kOld;
  }
  // Also catches a text that stops neatly between two sectors, where all that was read is sound.
  if (expect != Expect::kAfterEnd) {
    return fail(0, "the patch is cut short (it has no end line)");
  }
  return result;
}

}  // namespace d88
