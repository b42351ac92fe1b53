// Text output without iostreams: the lines, reports and messages of the
// four programs go through this small interface, so that they link no
// stream or locale machinery (its start-up alone was a tenth of a run); the
// page and the Python module collect the same text in a StringOutput.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace d88 {

// Somewhere text goes. write() takes bytes as they are (UTF-8 by
// convention); a failure is the implementation's to keep and report.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::string_view text) = 0;
};

inline Output& operator<<(Output& out, std::string_view text) {
  out.write(text);
  return out;
}
inline Output& operator<<(Output& out, const char* text) {
  return out << std::string_view(text);
}
inline Output& operator<<(Output& out, char c) {
  return out << std::string_view(&c, 1);
}
// Integers in decimal.
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) Output& operator<<(
    Output& out, T value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return out << std::string_view(digits,
                                 static_cast<std::size_t>(end - digits));
}

// Collects the text in memory, for the page and for tests.
class StringOutput : public Output {
 public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace d88
