// d88conv: a disk image from one container into another, through the disk
// model, refusing what the target cannot hold unless told --lossy; and
// several files' images joined into one D88 file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "conv/formats.h"
#include "disk/disk_data.h"
#include "disk/losses.h"
#include "image/d88_reader.h"
#include "platform/output.h"
#include "tool/command_line.h"

namespace d88 {

// Runs d88conv with the argument vector `args` (args[0] the invocation
// name): [--image N | --all] [--from FORMAT] [--to FORMAT] [--geometry
// C,H,S,BYTES] [--lossy] IN OUT, or --join OUT IN..., or --help or
// --version. Writes OUT whole or not at all, after reading it back.
// Progress goes to `out`, losses, warnings and errors to `err`. Returns
// kExitSuccess when OUT was written (or help or the version shown),
// kExitFailure otherwise (nothing written).
int runD88Conv(std::span<const char* const> args, Output& out, Output& err,
               const Console& console = {});

// A file read into the disk model: its images, the container it was read
// as and what its reader recognised, what a file cut short lost, or why
// it could not be read.
struct ConvInput {
  std::vector<DiskImage> images;
  std::int32_t imagesInFile = 0;  // for D88: how many the file holds
  Container container = Container::kRaw;
  std::string recognised;
  std::vector<std::string> cut;
  std::string problem;
  std::string readFailure;  // a read error: the system's words
};

// Which images of a D88 file to take: one (`image`), or all of them.
struct ImageChoice {
  std::optional<std::int32_t> image;
  bool all = false;
};

// Reads the file open in `reader` as container `from` (detected from its
// content when nullopt), the images `choice` names, raw images in
// `geometry` (found from the size and the boot sector when nullopt).
ConvInput readConvInput(D88Reader& reader, std::optional<Container> from,
                        const ImageChoice& choice,
                        const std::optional<Geometry>& geometry);

// A conversion made in memory: what was read, and the bytes written with
// what the target lost (nothing written where the input has a problem or
// a read failure).
struct Conversion {
  ConvInput input;
  ContainerWrite written;
};

// The file open in `reader` (read as `from`, or as its content says)
// written as `to`: the images `choice` names, every one for a D88 target
// when none is named; for a target of one image, the first, and the
// file's others listed as lost unless one was named.
Conversion convertInMemory(D88Reader& reader, Container to,
                           std::optional<Container> from, ImageChoice choice,
                           const std::optional<Geometry>& geometry);

// The most bytes of a file in another container than D88 read into
// memory; D88 files are bounded by importD88Image's budget.
inline constexpr std::int64_t kMaxConvInputBytes = std::int64_t{64} << 20;

}  // namespace d88
