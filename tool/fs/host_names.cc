#include "tool/fs/host_names.h"

#include <array>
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

// The code point `c` as a case-blind file system compares it: the small
// letters Shift-JIS holds (ASCII, full-width Latin, Greek, Cyrillic) as
// their capitals.
std::uint32_t foldedCodePoint(std::uint32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 0xFF41 && c <= 0xFF5A) ||
      (c >= 0x03B1 && c <= 0x03C9) || (c >= 0x0430 && c <= 0x044F)) {
    return c - 0x20;
  }
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
  return c;
}

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `name` with its letters folded, so that names a case-blind file system
// (Windows, macOS) takes for one are equal. Bytes of sequences other than
// those of two or three bytes are kept as they are.
std::string folded(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<std::uint8_t>(name[i]);
    const std::size_t length = (b & 0xE0) == 0xC0   ? 2
                               : (b & 0xF0) == 0xE0 ? 3
                                                    : 1;
    bool whole = i + length <= name.size();
    std::uint32_t c = length == 1 ? b : b & (length == 2 ? 0x1Fu : 0x0Fu);
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto t = static_cast<std::uint8_t>(name[i + k]);
      whole = (t & 0xC0) == 0x80;
      c = c << 6 | (t & 0x3Fu);
    }
    if (!whole || length == 1) {
      out += upper(name[i]);
      ++i;
      continue;
    }
    appendUtf8(out, foldedCodePoint(c));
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
    for (int n = 2; !taken.insert(folded(folder + name)).second; ++n) {
      addReason(why, "another file's name maps to the same host name");
      const std::size_t dot = plain.find('.', 1);
      const std::size_t at = dot == std::string::npos ? plain.size() : dot;
      name = plain.substr(0, at) + "~" + std::to_string(n) + plain.substr(at);
    }
    names[i] = {folder + name, why};
  }
  return names;
}

}  // namespace d88::fs
