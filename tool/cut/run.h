// The d88cut run, from the command line to the exit status.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/d88_reader.h"
#include "platform/output.h"
#include "tool/status.h"
#include "tool/terminal.h"

namespace d88 {

// Runs d88cut: `args` is the argument vector (args[0] the invocation name,
// then exactly one image path). Opens the image with `reader`, which is left
// open, and cuts the outputs into the current directory. A reader that is
// open already is taken as open on that image (the page, which has read it
// for d88info, so that the walks it keeps serve the cut too).
// Progress goes to `out`, messages to `err`. Returns the exit status:
// kExitFailure for a wrong command line, an image that cannot be opened, a
// read error (reported once; no region that met it is written) or an output
// that could not be written; kExitSuccess otherwise, also when regions are
// missing from the image.
//
// `args` may instead be the invocation name and "--help" or "--version"
// (text on `out`, kExitSuccess), or the invocation name, "--" and the path,
// for a path that is one of those words. `console` tells how the terminal
// shows text (tool/command_line.h).
int runD88Cut(D88Reader& reader, std::span<const char* const> args, Output& out,
              Output& err, const Console& console = {});

// A file d88cut writes, kept in memory instead.
struct KeptFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// d88cut's run on the image `name` (the path as the user gave it, as the
// messages show it) that `reader` was opened on, `opened` being what that
// open gave: the same lines on `out` and `err` and the same exit status as
// `d88cut -- NAME`, with the files kept in `files`, in plan order, instead
// of written. No command line is read and nothing is written.
int runD88CutInMemory(D88Reader& reader, const ReadResult<bool>& opened,
                      const char* name, Output& out, Output& err,
                      const Console& console, std::vector<KeptFile>& files);

}  // namespace d88
