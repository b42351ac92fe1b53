/*
 * Gives a writer its two main tools: a buffer of sector edits and a strict translation of names to
 * disk bytes. A writer calls edit() for the sectors it needs, changes the returned bytes in place,
 * and calls commit() once its checks have passed; dropping the object instead leaves the disk as
 * it was. diskName() splits a name at its dot, converts and measures both parts, pads them, and
 * then compares what would be shown with what was asked. Failures come back as sentences for the
 * user, not as exceptions thrown here.
 */
#include "fs/writer_support.h"

#include <algorithm>
#include <span>

#include "fs/reader_support.h"

namespace d88::fs {
namespace {

constexpr std::uint8_t kSpace = 0x20;
// Half-width katakana: U+FF61 ... U+FF9F are the disk's single bytes
// 0xA1 ... 0xDF.
constexpr std::uint32_t kKanaFirst = 0xFF61;
constexpr std::uint32_t kKanaLast = 0xFF9F;
// Added to the offset from kKanaFirst: U+FF71 is 0x10 past it and becomes 0xB1.
constexpr std::uint8_t kKanaByte = 0xA1;

// One character of `text` from `at` on as its code point, and how many
// bytes it took; nullopt for bytes that are no UTF-8.
std::optional<std::pair<std::uint32_t, std::size_t>> nextCodePoint(
    std::string_view text, std::size_t at) {
  // `at` must be below text.size(); partBytes's loop condition sees to that, and the subtraction
  // further down relies on it too.
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (lead < 0x80) return std::pair{std::uint32_t{lead}, std::size_t{1}};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(text[at + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: EF BD B1 goes 0xF, 0x3FD, 0xFF71.
    value = (value << 6) | (b & 0x3F);
  }
  return std::pair{value, length};
}

// One part of a name (the name or the extension) as disk bytes, unpadded.
std::optional<std::vector<std::uint8_t>> partBytes(std::string_view part,
                                                   const NameRules& rules,
                                                   std::string& rule) {
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  while (at < part.size()) {
    const auto next = nextCodePoint(part, at);
    if (!next) {
      rule = "the name is not UTF-8 text";
      return std::nullopt;
    }
    const auto [code, length] = *next;
    const std::string shown(part.substr(at, length));
    at += length;
    if (code < kSpace || code == 0x7F) {
      rule = std::string(rules.system) + " names hold no control characters";
      return std::nullopt;
    }
    if (code < 0x80) {
      if (rules.upperCaseOnly && code >= 'a' && code <= 'z') {
        rule = std::string(rules.system) + " names have no lower case";
        return std::nullopt;
      }
      out.push_back(static_cast<std::uint8_t>(code));
    } else if (code >= kKanaFirst && code <= kKanaLast) {
      // Three UTF-8 bytes shrink to one disk byte here, which is why diskName measures the lengths
      // after conversion.
      out.push_back(static_cast<std::uint8_t>(kKanaByte + (code - kKanaFirst)));
    } else {
      rule = "\"" + shown + "\" is no character d88fs writes into " +
             rules.system + " names (printable ASCII and half-width katakana)";
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t>* SectorEdits::edit(std::int32_t track,
                                             const SectorKey& key,
                                             std::size_t bytes,
                                             std::string& problem) {
  // The whole ID and the track form the key, so asking again for the same sector returns the same
  // buffer with the earlier changes still in it.
  const Place place{track, key.c, key.h, key.r, key.n};
  auto found = index_.find(place);
  if (found == index_.end()) {
    Edited e;
    e.track = track;
    e.key = key;
    SectorRead read = device_.read(track, key);
    const std::string where = sectorPlace(key);
    // Checked before `found`: after a read failure, a sector reported as not found may still
    // exist, so calling it missing could mislead.
    if (!read.failure.empty()) {
      e.problem = "cannot read " + where + ": " + read.failure;
    } else if (!read.found) {
      e.problem = where + " is missing";
    } else if (read.status != 0) {
      e.problem = where + " reads with error status " + hexByte(read.status);
    } else if (read.deleted) {
      e.problem = where + " carries a deleted-data mark";
    }
    e.before = std::move(read.data);
    e.now = e.before;
    // The size before push_back is the position the new entry will take, so these two lines must
    // stay in this order.
    found = index_.emplace(place, edited_.size()).first;
    edited_.push_back(std::move(e));
  }
  Edited& e = edited_[found->second];
  // The first read's verdict is kept: a sector that was unusable gives the same problem again
  // without another read.
  if (!e.problem.empty()) {
    problem = e.problem;
    return nullptr;
  }
  // Tested on every call, as a later caller may need more bytes than the first. Such a shortfall
  // is not stored, so a smaller request can still succeed.
  if (e.now.size() < bytes) {
    problem = sectorPlace(key) + " holds " + std::to_string(e.now.size()) +
              " bytes of " + std::to_string(bytes);
    return nullptr;
  }
  return &e.now;
}

bool SectorEdits::commit(std::string& problem) {
  for (const Edited& e : edited_) {
    // Comparing contents means that a sector only looked at, or changed and then restored, costs
    // no write.
    if (!e.problem.empty() || e.now == e.before) continue;
    if (!device_.write(e.track, e.key, e.now)) {
      problem = "the disk refused the write of " + sectorPlace(e.key);
      // Sectors written earlier in this loop are not rolled back.
      return false;
    }
  }
  return true;
}

std::optional<DiskName> diskName(std::string_view shown, const NameRules& rules,
                                 std::string& problem) {
  const std::string system = rules.system;
  auto refuse = [&](const std::string& rule) {
    problem = "\"" + std::string(shown) + "\": " + rule;
    return std::nullopt;
  };
  if (shown.empty()) return refuse("a name is needed");
  const auto dots = std::count(shown.begin(), shown.end(), '.');
  if (dots > 1) {
    return refuse(system +
                  " names hold one dot at most, between the name and its "
                  "extension");
  }
  const std::size_t dot = shown.find('.');
  // Without a dot `dot` is npos, and substr then takes the whole name.
  const std::string_view namePart = shown.substr(0, dot);
  const std::string_view extensionPart = dot == std::string_view::npos
                                             ? std::string_view()
                                             : shown.substr(dot + 1);
  if (namePart.empty()) return refuse("nothing stands before the dot");
  if (dot != std::string_view::npos && extensionPart.empty()) {
    return refuse("nothing stands after the dot");
  }
  std::string rule;
  auto name = partBytes(namePart, rules, rule);
  if (!name) return refuse(rule);
  auto extension = partBytes(extensionPart, rules, rule);
  if (!extension) return refuse(rule);
  // Counts disk bytes, not UTF-8 bytes: six half-width katakana count as 6, though `shown` spends
  // 18 bytes on them.
  if (name->size() > rules.nameBytes) {
    return refuse(system + " names are at most " +
                  std::to_string(rules.nameBytes) +
                  " characters before the dot (this has " +
                  std::to_string(name->size()) + ")");
  }
  if (extension->size() > rules.extensionBytes) {
    return refuse(system + " extensions are at most " +
                  std::to_string(rules.extensionBytes) +
                  " characters (this has " + std::to_string(extension->size()) +
                  ")");
  }
  auto spaceAtAnEnd = [](const std::vector<std::uint8_t>& part) {
    return !part.empty() && (part.front() == kSpace || part.back() == kSpace);
  };
  if (spaceAtAnEnd(*name) || spaceAtAnEnd(*extension)) {
    return refuse(
        "a space at either end of the name or the extension cannot be told "
        "from the spaces that pad them on the disk");
  }
  DiskName out;
  out.name = std::move(*name);
  out.extension = std::move(*extension);
  // The length checks above ensure that resize only pads here and never cuts a name short.
  out.name.resize(rules.nameBytes, kSpace);
  out.extension.resize(rules.extensionBytes, kSpace);
  // What the readers will show must be the name asked for, byte for byte.
  if (shownName(out.name, out.extension) != shown) {
    return refuse("it would be shown as \"" +
                  shownName(out.name, out.extension) + "\"");
  }
  return out;
}

std::vector<std::string> attributeList(std::string_view attributes) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at <= attributes.size()) {
    std::size_t end = attributes.find(',', at);
    if (end == std::string_view::npos) end = attributes.size();
    std::string_view word = attributes.substr(at, end - at);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    if (!word.empty()) words.emplace_back(word);
    // Steps over the comma; after the last word this passes attributes.size() and ends the loop.
    // "a, ,b" gives "a" and "b".
    at = end + 1;
  }
  return words;
}

std::string withCommas(std::int64_t value) {
  const std::string digits = std::to_string(value);
  if (value < 0) return digits;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: in 40960 that is at i = 2, with
    // 960 to come.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace d88::fs
