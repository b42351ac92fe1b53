/*
 * Builds the decimal texts that name a sector in messages; a record's text adds N and, when its ID
 * is a repeat, which one it is.
 */
#include "tool/sector_names.h"

#include <string>

namespace d88 {
namespace {

std::string ordinal(std::int32_t n) {
  const std::int32_t tens = n % 100;
  const char* suffix = "th";
  // 11 to 13 keep "th" whatever their last digit, past a hundred too: 112 leaves 12 and gives
  // "112th", but 22 gives "22nd".
  if (tens < 11 || tens > 13) {
    switch (n % 10) {
      case 1:
        suffix = "st";
        break;
      case 2:
        suffix = "nd";
        break;
      case 3:
        suffix = "rd";
        break;
      default:
        break;
    }
  }
  return std::to_string(n) + suffix;
}

}  // namespace

std::string sectorText(const SectorAddress& at) {
  return "T" + std::to_string(at.track) + " C" + std::to_string(at.c) + " H" +
         std::to_string(at.h) + " R" + std::to_string(at.r);
}

std::string patchPlaceText(std::int32_t track, const SectorId& id,
                           std::int32_t occurrence) {
  std::string text = "T" + std::to_string(track) + " C" + std::to_string(id.c) +
                     " H" + std::to_string(id.h) + " R" + std::to_string(id.r) +
                     " N" + std::to_string(id.n);
  // A first occurrence, 1, goes unsaid, so ordinal() gets only 2 and up.
  if (occurrence > 1) text += ", the " + ordinal(occurrence) + " of that ID";
  return text;
}

}  // namespace d88
