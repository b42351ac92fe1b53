/*
 * Gathers losses by their exact wording, in the order first met, and turns each into one line of
 * text. Lookup is a linear search, so two wordings of the same loss stay two entries.
 */
#include "disk/losses.h"

#include <algorithm>

namespace d88 {

void Losses::add(std::string_view what, std::string place) {
  auto loss = std::find_if(list_.begin(), list_.end(),
                           [&](const Loss& l) { return l.what == what; });
  if (loss == list_.end()) {
    list_.push_back({std::string(what), {}});
    // push_back may have moved the list, so the iterator is taken anew.
    loss = list_.end() - 1;
  }
  // Places come in disk order, so a repeat is the last one.
  if (loss->places.empty() || loss->places.back() != place) {
    loss->places.push_back(std::move(place));
  }
}

const Loss* Losses::find(std::string_view what) const {
  const auto loss = std::find_if(list_.begin(), list_.end(),
                                 [&](const Loss& l) { return l.what == what; });
  return loss == list_.end() ? nullptr : &*loss;
}

std::vector<std::string> describeLosses(const Losses& losses,
                                        std::size_t shown) {
  std::vector<std::string> lines;
  for (const Loss& loss : losses.list()) {
    std::string line = loss.what;
    const std::size_t count = loss.places.size();
    for (std::size_t i = 0; i < count && i < shown; ++i) {
      line += i == 0 ? ": " : ", ";
      line += loss.places[i];
    }
    // With 10 places and 8 shown the line ends " and 2 more (10 in all)"; with 8 or fewer nothing
    // is added.
    if (count > shown) {
      line += " and " + std::to_string(count - shown) + " more (" +
              std::to_string(count) + " in all)";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace d88
