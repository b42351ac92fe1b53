#include "tool/info/track_summary.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "tool/sector_marks.h"

namespace d88 {
namespace {

void appendNumber(std::string& out, std::int64_t value) {
  out += std::to_string(value);
}

// "C5/H0/R1/N1"
void appendId(std::string& out, const SectorId& id) {
  out += 'C';
  appendNumber(out, id.c);
  out += "/H";
  appendNumber(out, id.h);
  out += "/R";
  appendNumber(out, id.r);
  out += "/N";
  appendNumber(out, id.n);
}

// The interleave of a track that holds each sector number from its lowest
// to its highest once: k when each next sector number lies k records after
// the last one round the track, or, where that record is taken already, in
// the first free one after it (as formatting with interleave k lays them
// out). 0 when there is none, or when it is 1 (one after another, perhaps
// from another start) or one less than the count (backwards).
std::size_t interleaveOf(const std::vector<SectorId>& ids) {
  const std::size_t n = ids.size();
  if (n < 4 || n > 256) return 0;
  int lowest = ids.front().r;
  for (const SectorId& id : ids) lowest = std::min<int>(lowest, id.r);
  std::array<std::size_t, 256> at{};  // record index of each sector number
  std::array<bool, 256> taken{};
  for (std::size_t i = 0; i < n; ++i) {
    const auto slot = static_cast<std::size_t>(ids[i].r - lowest);
    if (slot >= n || taken[slot]) return 0;
    taken[slot] = true;
    at[slot] = i;
  }
  const std::size_t step = (at[1] + n - at[0]) % n;
  if (step <= 1 || step + 1 >= n) return 0;
  taken.fill(false);
  for (std::size_t r = 0, place = at[0]; r < n; ++r) {
    while (taken[place]) place = (place + 1) % n;
    if (at[r] != place) return 0;
    taken[place] = true;
    place = (place + step) % n;
  }
  return step;
}

void appendRecordCount(std::string& out, std::size_t shown,
                       std::size_t records) {
  if (records <= shown) return;
  out += " ... ";
  appendNumber(out, static_cast<std::int64_t>(records));
  out += " records in all";
}

}  // namespace

TrackSummary summariseTrack(std::int32_t track,
                            std::span<const SectorHeader> records) {
  TrackSummary s;
  if (records.empty()) return s;
  std::vector<SectorId> ids;
  ids.reserve(records.size());
  for (const SectorHeader& r : records) ids.push_back(r.id);
  const std::int32_t c = cylinderOfTrack(track), h = headOfTrack(track);
  const SectorId& first = ids.front();
  bool commonChn = true, ascending = true, positioned = true;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    commonChn = commonChn && ids[i].c == first.c && ids[i].h == first.h &&
                ids[i].n == first.n;
    ascending = ascending && (i == 0 || ids[i].r == ids[i - 1].r + 1);
    positioned = positioned && ids[i].c == c && ids[i].h == h;
  }

  // Duplicates in the order they first repeat.
  std::vector<SectorId> duplicates;
  std::size_t duplicateCount = 0;
  // Most tracks hold each ID once, which their sorted keys tell without a
  // set; a track that repeats one is gone through again in order.
  std::vector<std::uint32_t> keys;
  keys.reserve(ids.size());
  for (const SectorId& id : ids) keys.push_back(idKey(id));
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
    std::unordered_set<std::uint32_t> seen, repeated;
    for (const SectorId& id : ids) {
      const std::uint32_t k = idKey(id);
      if (!seen.insert(k).second && repeated.insert(k).second) {
        ++duplicateCount;
        if (duplicates.size() < kShownDuplicates) duplicates.push_back(id);
      }
    }
  }
  s.duplicateIds = duplicateCount;

  if (commonChn) {
    if (ascending) {
      s.shape = "R";
      appendNumber(s.shape, first.r);
      if (ids.size() > 1) {
        s.shape += '-';
        appendNumber(s.shape, ids.back().r);
      }
      s.shape += " N";
      appendNumber(s.shape, first.n);
    } else {
      s.shape = "N";
      appendNumber(s.shape, first.n);
      s.shape += " R";
      const std::size_t shown = std::min(ids.size(), kShownSectorNumbers);
      for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) s.shape += ',';
        appendNumber(s.shape, ids[i].r);
      }
      appendRecordCount(s.shape, shown, ids.size());
      if (const std::size_t step = interleaveOf(ids); step > 0) {
        s.shape += " (interleave ";
        appendNumber(s.shape, static_cast<std::int64_t>(step));
        s.shape += ')';
      }
    }
    s.ids = "C";
    appendNumber(s.ids, first.c);
    s.ids += " H";
    appendNumber(s.ids, first.h);
    s.ids += ' ';
    s.ids += s.shape;
  } else {
    const std::size_t shown = std::min(ids.size(), kShownIds);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) s.ids += ' ';
      appendId(s.ids, ids[i]);
    }
    appendRecordCount(s.ids, shown, ids.size());
    s.shape = s.ids;
  }

  // Everything irregular about the track, as separate items.
  std::vector<std::string> items;
  auto idName = [commonChn](const SectorId& id) {
    std::string name;
    if (commonChn) {
      name = "R";
      appendNumber(name, id.r);
    } else {
      appendId(name, id);
    }
    return name;
  };
  for (const SectorId& d : duplicates)
    items.push_back("duplicate " + idName(d));
  if (duplicateCount > duplicates.size()) {
    std::string item;
    appendNumber(item,
                 static_cast<std::int64_t>(duplicateCount - duplicates.size()));
    items.push_back(item + " more IDs duplicated");
  }
  if (!positioned) {
    std::string item = "C/H differ from the track's position (C";
    appendNumber(item, c);
    item += " H";
    appendNumber(item, h);
    item += ')';
    items.push_back(item);
  }
  std::size_t marked = 0;
  for (const SectorHeader& r : records) {
    if (!isMarked(r)) continue;
    if (++marked <= kShownMarkedSectors) {
      items.push_back(idName(r.id) + " " + markWords(r));
    }
  }
  if (marked > kShownMarkedSectors) {
    std::string item;
    appendNumber(item, static_cast<std::int64_t>(marked - kShownMarkedSectors));
    items.push_back(item + " more marked sectors");
  }
  // Keep the line readable: what does not fit is left to --json.
  constexpr std::string_view kMore = "; ...";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t length = s.ids.size() + s.problems.size() + 2;
    const std::size_t room = i + 1 == items.size() ? 0 : kMore.size();
    if (length + items[i].size() + room > kMaxSummaryLength) {
      s.problems += kMore;
      break;
    }
    s.problems += "; ";
    s.problems += items[i];
  }
  s.foldable = commonChn && positioned && items.empty();
  return s;
}

}  // namespace d88
