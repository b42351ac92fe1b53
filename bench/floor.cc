// bench/floor.c's job done in C++, linked as d88cut is (the C++ runtime in
// the program, the C library shared, the same hardening): the tracks in
// vectors read when first needed, the names in strings, a handler for
// memory that runs out. Beside the C floor, it tells what the language and
// its runtime cost a run that does only the cut, from what d88cut's own
// checks and guarantees cost on top.
//   floor_cxx IMAGE
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr long kTrackBytes = 65536;
constexpr int kTracks = 164;
constexpr int kSectorBytes = 256;

std::uint32_t little(std::span<const unsigned char> bytes) {
  std::uint32_t value = 0;
  for (auto at = bytes.rbegin(); at != bytes.rend(); ++at) {
    value = value << 8 | *at;
  }
  return value;
}

class Image {
 public:
  explicit Image(int fd) : fd_(fd), tracks_(kTracks) {}

  bool readHeader() {
    return pread(fd_, header_.data(), header_.size(), 0) ==
           static_cast<ssize_t>(header_.size());
  }

  // The data of sector (c, h, r, N=1) on track `track`, if it is there.
  std::optional<std::span<const unsigned char>> find(int track, int c, int h,
                                                     int r) {
    const std::span<const unsigned char> header(header_);
    const std::uint32_t at = little(header.subspan(0x20 + 4 * track, 4));
    if (at == 0 || at > little(header.subspan(0x1C, 4))) return std::nullopt;
    Track& bytes = tracks_[track];
    if (!bytes.data) {
      // Not zeroed first: the read fills what is used.
      bytes.data = std::make_unique_for_overwrite<unsigned char[]>(kTrackBytes);
      const ssize_t got = pread(fd_, bytes.data.get(), kTrackBytes, at);
      bytes.filled = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    const std::span<const unsigned char> data(bytes.data.get(), bytes.filled);
    std::size_t pos = 0;
    for (std::uint32_t i = 0; pos + 16 <= data.size(); ++i) {
      const auto record = data.subspan(pos, 16);
      const std::uint32_t count = little(record.subspan(4, 2));
      const std::uint32_t length = little(record.subspan(14, 2));
      if (count == 0) return std::nullopt;
      if (record[0] == c && record[1] == h && record[2] == r &&
          record[3] == 1) {
        if (length < kSectorBytes || pos + 16 + kSectorBytes > data.size()) {
          return std::nullopt;
        }
        return data.subspan(pos + 16, kSectorBytes);
      }
      pos += 16 + length;
      if (i + 1 == count) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  struct Track {
    std::unique_ptr<unsigned char[]> data;
    std::size_t filled = 0;
  };

  int fd_;
  std::array<unsigned char, 688> header_{};
  std::vector<Track> tracks_;
};

struct Target {
  std::string_view name;
  int track, r, sectors;
};

bool writeAll(int fd, std::string_view text) {
  return write(fd, text.data(), text.size()) ==
         static_cast<ssize_t>(text.size());
}

// Appends the target's line to `lines`, written at the end as the C floor's
// buffered standard output is.
bool cut(Image& image, const Target& target, std::string& lines) {
  std::vector<unsigned char> data;
  data.reserve(static_cast<std::size_t>(kSectorBytes) * target.sectors);
  int track = target.track, r = target.r;
  for (int s = 0; s < target.sectors; ++s) {
    const auto sector = image.find(track, track / 2, track % 2, r);
    if (!sector) return false;  // the sample has every sector
    data.insert(data.end(), sector->begin(), sector->end());
    if (r == 16) {
      r = 1;
      ++track;
    } else {
      ++r;
    }
  }
  lines += "cutting ... ";
  lines += target.name;
  lines += '\n';
  const std::string name(target.name);
  const std::string temp = name + ".tmp-floor";
  const int out =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const bool written = out >= 0 && write(out, data.data(), data.size()) ==
                                       static_cast<ssize_t>(data.size());
  if (out < 0 || close(out) != 0 || !written ||
      rename(temp.c_str(), name.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr std::array<Target, 10> kTargets{{{"PROG", 1, 2, 47},
                                                    {"DRIVER", 77, 7, 14},
                                                    {"MUS00", 76, 16, 1},
                                                    {"MUS01", 77, 1, 1},
                                                    {"MUS02", 77, 2, 1},
                                                    {"MUS03", 77, 3, 1},
                                                    {"MUS04", 77, 4, 1},
                                                    {"MUS05", 77, 5, 1},
                                                    {"MUS06", 77, 6, 1},
                                                    {"MUS07", 75, 12, 20}}};
  if (argc != 2) return 1;
  try {
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    Image image(fd);
    if (!image.readHeader()) return 1;
    std::string lines;
    for (const Target& target : kTargets) {
      if (!cut(image, target, lines)) return 1;
    }
    close(fd);
    return writeAll(STDOUT_FILENO, lines) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}
