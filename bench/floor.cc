// The least a run of d88cut could do: read the image once and write ten
// files of the sizes d88cut writes. The benchmark compares d88cut with it.
#include <fstream>
#include <iostream>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<char> image(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(image.data(), static_cast<std::streamsize>(image.size()));
  const std::pair<const char*, std::size_t> outputs[] = {
      {"PROG", 12032}, {"DRIVER", 3584}, {"MUS00", 256}, {"MUS01", 256},
      {"MUS02", 256},  {"MUS03", 256},   {"MUS04", 256}, {"MUS05", 256},
      {"MUS06", 256},  {"MUS07", 5120}};
  std::size_t at = 0;
  for (const auto& [name, size] : outputs) {
    if (at + size > image.size()) return 1;
    std::cout << "cutting ... " << name << '\n';
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(image.data() + at, static_cast<std::streamsize>(size));
    at += size;
  }
  return 0;
}
