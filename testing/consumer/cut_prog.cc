// cut_prog IMAGE OUT: reads IMAGE into memory, cuts PROG from it as d88cut
// does, and writes it to OUT. Built against the installed library only,
// through its one header, beside a platform/source.h of its own.
#include <d88/d88.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

// The consumer's own header of that name, not the library's.
#include "platform/source.h"

static_assert(D88_VERSION_MAJOR >= 0 && D88_VERSION_MINOR >= 0,
              "the face states its version");

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cut_prog IMAGE OUT (d88 %s, %s)\n",
                 D88_VERSION_STRING, consumer::kSourceName);
    return 2;
  }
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
