#include "tool/sector_marks.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "tool/hex_text.h"

namespace d88 {
namespace {

// One mark of a header, in its three texts: the word ("data CRC error"),
// the phrase to follow "with" ("a data CRC error") and the picture's code
// ("crc-error"). A mark of a value without a name ends its word and phrase
// in the value, and its code, unless it has a code of its own, in the
// value's hex digits. Texts of static storage: no mark costs a string.
struct Mark {
  enum class Value { kNone, kHex, kDecimal };
  std::string_view word;
  std::string_view phrase;
  std::string_view code;
  Value value = Value::kNone;
  bool codeDigits = false;
  std::int32_t number = 0;
};

// Calls `take(const Mark&)` for each mark of `h`, in order: the status, a
// deleted mark, the density, the data length.
template <typename Take>
void forEachMark(const SectorHeader& h, Take take) {
  using Value = Mark::Value;
  switch (h.status) {
    case kStatusNormal:
      break;
    case kStatusDeletedDataRead:
      take(Mark{"deleted data read", "deleted data read", "deleted"});
      break;
    case kStatusIdCrcError:
      take(Mark{"ID CRC error", "an ID CRC error", "id-crc-error"});
      break;
    case kStatusDataCrcError:
      take(Mark{"data CRC error", "a data CRC error", "crc-error"});
      break;
    case kStatusNoAddressMark:
      take(Mark{"no address mark", "no address mark", "no-address-mark"});
      break;
    case kStatusNoDataMark:
      take(Mark{"no data mark", "no data mark", "no-data-mark"});
      break;
    default:
      take(Mark{"status ", "status ", "status-", Value::kHex, true, h.status});
  }
  if (h.deleted == kDeletedData) {
    take(Mark{"deleted data", "deleted data", "deleted"});
  } else if (h.deleted != 0) {
    take(Mark{"deleted mark ", "deleted mark ", "deleted", Value::kHex, false,
              h.deleted});
  }
  if (h.density == kSingleDensity) {
    take(Mark{"single density", "single density", "single-density"});
  } else if (h.density != 0) {
    take(
        Mark{"density ", "density ", "density-", Value::kHex, true, h.density});
  }
  if (lengthDiffers(h)) {
    take(Mark{"data length ", "a data length of ", "odd-length",
              Value::kDecimal, false, h.dataLength});
  }
}

// Appends `text` and the mark's value, as its word and phrase end in it.
void appendWithValue(std::string& out, std::string_view text, const Mark& m) {
  out += text;
  if (m.value == Mark::Value::kHex) {
    out += hexByte(static_cast<std::uint8_t>(m.number));
  } else if (m.value == Mark::Value::kDecimal) {
    char digits[12];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, m.number).ptr;
    out.append(digits, end);
  }
}

// The words (or phrases) of the marks of `h`, joined by `separator`.
std::size_t appendJoined(std::string& out, const SectorHeader& h,
                         std::string_view separator, bool phrases) {
  std::size_t count = 0;
  forEachMark(h, [&](const Mark& m) {
    if (count++ > 0) out += separator;
    appendWithValue(out, phrases ? m.phrase : m.word, m);
  });
  return count;
}

}  // namespace

bool hasErrorStatus(const SectorHeader& header) {
  return header.status != kStatusNormal &&
         header.status != kStatusDeletedDataRead;
}

bool hasDeletedMark(const SectorHeader& header) {
  return header.deleted != 0 || header.status == kStatusDeletedDataRead;
}

std::string markWords(const SectorHeader& header) {
  std::string out;
  appendJoined(out, header, ", ", false);
  return out;
}

std::size_t appendMarkWords(std::string& out, const SectorHeader& header,
                            std::string_view separator) {
  return appendJoined(out, header, separator, false);
}

std::string markPhrase(const SectorHeader& header) {
  std::string out;
  appendJoined(out, header, " and ", true);
  return out;
}

std::string mediaName(std::int32_t media) {
  switch (media) {
    case 0x00:
      return "2D";
    case 0x10:
      return "2DD";
    case 0x20:
      return "2HD";
    case 0x30:
      return "1D";
    case 0x40:
      return "1DD";
    default:
      return "unknown";
  }
}

std::string writeProtectionName(std::int32_t value) {
  switch (value) {
    case 0x00:
      return "none";
    case kWriteProtected:
      return "protected";
    default:
      return "unknown";
  }
}

std::vector<std::string> markList(const SectorHeader& header) {
  std::vector<std::string> words;
  forEachMark(header, [&](const Mark& m) {
    words.emplace_back();
    appendWithValue(words.back(), m.word, m);
  });
  return words;
}

std::string markCodes(const SectorHeader& header) {
  std::string codes;
  bool deleted = false;
  forEachMark(header, [&](const Mark& m) {
    // Deleted data read and a deleted mark are one thing to the eye.
    if (m.code == "deleted") {
      if (deleted) return;
      deleted = true;
    }
    if (!codes.empty()) codes += ' ';
    codes += m.code;
    if (m.codeDigits) {
      // The value's hex digits: "0x55" without its "0x".
      codes += hexByte(static_cast<std::uint8_t>(m.number)).substr(2);
    }
  });
  return codes;
}

}  // namespace d88
