// cut_prog IMAGE OUT: reads IMAGE into memory, cuts PROG from it as d88cut
// does, and writes it to OUT. Built against the installed library only.
#include <d88/image/d88_reader.h>
#include <d88/platform/memory_source.h>
#include <d88/tool/cut/cut_file.h>
#include <d88/tool/cut_plan.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  d88::D88Reader reader;
  const d88::ReadResult<bool> opened =
      reader.openSource(std::make_unique<d88::MemorySource>(std::move(bytes)));
  const d88::ReadResult<bool> prepared =
      opened.value ? d88::prepareForPlan(reader) : opened;
  if (!prepared.value) {
    std::fprintf(stderr, "cut_prog: no image: %s\n", prepared.failure.c_str());
    return 1;
  }
  for (const d88::CutPiece& piece : d88::cutInMemory(reader)) {
    if (piece.target->name != "PROG") continue;
    if (piece.bytes.empty()) return 1;
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(piece.bytes.data()),
              static_cast<std::streamsize>(piece.bytes.size()));
    return out ? 0 : 1;
  }
  return 1;
}
