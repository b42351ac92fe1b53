#include "tool/fs/host_names.h"

#include <array>
#include <map>
#include <set>
#include <string_view>

namespace d88::fs {
namespace {

constexpr std::string_view kWindowsRefuses = "<>:\"|?*";
constexpr std::array<std::string_view, 4> kReservedBases = {"CON", "PRN", "AUX",
                                                            "NUL"};

std::string percent(std::uint8_t b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("%") + kDigits[b >> 4] + kDigits[b & 0x0F];
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The upper case of the letters beyond ASCII that a Shift_JIS name can
// hold in both cases, as the case-blind file systems of Windows and macOS
// compare them: full-width Latin, Greek, Cyrillic and Roman numerals.
char32_t upper(char32_t c) {
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return c - 0x20;
  if (c >= 0x0430 && c <= 0x044F) return c - 0x20;
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
  if (c >= 0x2170 && c <= 0x217F) return c - 0x10;
  return c;
}

void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// `name` as names are compared without case. Only two- and three-byte
// sequences can hold the letters folded; any other byte is kept.
std::string folded(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<std::uint8_t>(name[i]);
    const auto next = [&](std::size_t k) {
      return i + k < name.size() &&
                     (static_cast<std::uint8_t>(name[i + k]) & 0xC0) == 0x80
                 ? char32_t{static_cast<std::uint8_t>(name[i + k]) & 0x3Fu}
                 : char32_t{0xFFFFFFFF};
    };
    char32_t c = 0xFFFFFFFF;
    std::size_t length = 1;
    if (b >= 0xC2 && b <= 0xDF && next(1) != 0xFFFFFFFF) {
      c = char32_t{b & 0x1Fu} << 6 | next(1);
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF && next(1) != 0xFFFFFFFF &&
               next(2) != 0xFFFFFFFF) {
      c = char32_t{b & 0x0Fu} << 12 | next(1) << 6 | next(2);
      length = 3;
    }
    const char32_t u = c == 0xFFFFFFFF ? c : upper(c);
    if (u == c) {
      out.append(name.substr(i, length));
      if (length == 1) out.back() = upper(out.back());
    } else {
      appendUtf8(u, out);
    }
    i += length;
  }
  return out;
}

bool reservedOnWindows(std::string_view name) {
  const std::string base = folded(name.substr(0, name.find('.')));
  for (const std::string_view r : kReservedBases) {
    if (base == r) return true;
  }
  return base.size() == 4 &&
         (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

void addReason(std::string& why, std::string_view reason) {
  if (why.find(reason) != std::string::npos) return;
  if (!why.empty()) why += "; ";
  why += reason;
}

// One name of the disk as a plain name of the host; `why` gains each
// reason it was changed.
std::string plainName(std::string_view name, std::string& why) {
  std::string out;
  for (const char ch : name) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b < 0x20 || b == 0x7F) {
      addReason(why, "its name holds control bytes");
      out += percent(b);
    } else if (ch == '/' || ch == '\\') {
      addReason(why, std::string("its name holds '") + ch + "'");
      out += percent(b);
    } else if (kWindowsRefuses.find(ch) != std::string_view::npos) {
      addReason(why, "its name holds a character Windows refuses in names");
      out += percent(b);
    } else {
      out += ch;
    }
  }
  if (out.empty()) {
    addReason(why, "its name is empty");
    return "%20";
  }
  if (out == "." || out == "..") {
    addReason(why, "its name is '" + out + "'");
    return out == "." ? "%2E" : "%2E%2E";
  }
  if (out.back() == '.' || out.back() == ' ') {
    addReason(why, "its name ends in '" + std::string(1, out.back()) +
                       "', which Windows drops");
    const auto last = static_cast<std::uint8_t>(out.back());
    out.pop_back();
    out += percent(last);
  }
  if (reservedOnWindows(out)) {
    addReason(why, "its name is one Windows reserves");
    const std::size_t dot = out.find('.');
    out.insert(dot == std::string::npos ? out.size() : dot, "_");
  }
  return out;
}

}  // namespace

std::vector<HostName> hostNames(const std::vector<FileEntry>& files) {
  std::vector<HostName> names(files.size());
  // Each folder's names taken so far, as "FOLDER/NAME" without case.
  std::set<std::string> taken;
  // For each name taken more than once, the next number to try.
  std::map<std::string, int> nextNumber;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileEntry& file = files[i];
    if (file.deleted) continue;
    std::string folder;
    if (file.parent >= 0 && static_cast<std::size_t>(file.parent) < i) {
      folder = names[static_cast<std::size_t>(file.parent)].path;
      if (folder.empty()) continue;  // its folder is not written
      folder += "/";
    }
    std::string why;
    const std::string plain =
        plainName(file.leafName.empty() ? file.name : file.leafName, why);
    std::string name = plain;
    if (!taken.insert(folded(folder + name)).second) {
      addReason(why, "another file's name maps to the same host name");
      const std::size_t dot = plain.find('.', 1);
      const std::size_t at = dot == std::string::npos ? plain.size() : dot;
      // The numbers tried for this name so far are not tried again.
      int& n = nextNumber.try_emplace(folded(folder + plain), 2).first->second;
      do {
        name =
            plain.substr(0, at) + "~" + std::to_string(n++) + plain.substr(at);
      } while (!taken.insert(folded(folder + name)).second);
    }
    names[i] = {folder + name, why};
  }
  return names;
}

}  // namespace d88::fs
