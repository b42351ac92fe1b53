#include "tool/sector_marks.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace d88 {
namespace {

// Through snprintf on purpose: in a release build it is the fortified
// __snprintf_chk, the call by which lintian tells that d88cut and d88put
// were built with _FORTIFY_SOURCE (their other fortifiable calls read into
// buffers whose size is known only at run time, which nothing can check).
std::string hex(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

struct Mark {
  std::string word;    // "data CRC error"
  std::string phrase;  // "a data CRC error"
  std::string code;    // "crc-error", the picture's class for it
};

// The picture's codes name a value without a word by its hex digits.
std::string hexDigits(std::uint8_t value) { return hex(value).substr(2); }

std::vector<Mark> marks(const SectorHeader& h) {
  std::vector<Mark> out;
  switch (h.status) {
    case kStatusNormal:
      break;
    case kStatusDeletedDataRead:
      out.push_back({"deleted data read", "deleted data read", "deleted"});
      break;
    case kStatusIdCrcError:
      out.push_back({"ID CRC error", "an ID CRC error", "id-crc-error"});
      break;
    case kStatusDataCrcError:
      out.push_back({"data CRC error", "a data CRC error", "crc-error"});
      break;
    case kStatusNoAddressMark:
      out.push_back({"no address mark", "no address mark", "no-address-mark"});
      break;
    case kStatusNoDataMark:
      out.push_back({"no data mark", "no data mark", "no-data-mark"});
      break;
    default:
      out.push_back({"status " + hex(h.status), "status " + hex(h.status),
                     "status-" + hexDigits(h.status)});
  }
  if (h.deleted == kDeletedData) {
    out.push_back({"deleted data", "deleted data", "deleted"});
  } else if (h.deleted != 0) {
    out.push_back({"deleted mark " + hex(h.deleted),
                   "deleted mark " + hex(h.deleted), "deleted"});
  }
  if (h.density == kSingleDensity) {
    out.push_back({"single density", "single density", "single-density"});
  } else if (h.density != 0) {
    out.push_back({"density " + hex(h.density), "density " + hex(h.density),
                   "density-" + hexDigits(h.density)});
  }
  if (lengthDiffers(h)) {
    const std::string length = std::to_string(h.dataLength);
    out.push_back(
        {"data length " + length, "a data length of " + length, "odd-length"});
  }
  return out;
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
  for (const Mark& m : marks(header)) {
    if (!out.empty()) out += ", ";
    out += m.word;
  }
  return out;
}

std::string markPhrase(const SectorHeader& header) {
  std::string out;
  for (const Mark& m : marks(header)) {
    if (!out.empty()) out += " and ";
    out += m.phrase;
  }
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
  for (const Mark& mark : marks(header)) words.push_back(mark.word);
  return words;
}

std::string markCodes(const SectorHeader& header) {
  std::string codes;
  bool deleted = false;
  for (const Mark& mark : marks(header)) {
    // Deleted data read and a deleted mark are one thing to the eye.
    if (mark.code == "deleted") {
      if (deleted) continue;
      deleted = true;
    }
    if (!codes.empty()) codes += ' ';
    codes += mark.code;
  }
  return codes;
}

}  // namespace d88
