// The one road of every patch: a sector patch, an IPS or a BPS patch, or a
// second disk, turned into the sectors a sector patch carries. d88diff
// --patch writes them out; d88put --patch, the page and the module apply
// them through d88put's verified copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/d88_reader.h"
#include "tool/file_layout.h"
#include "tool/patch/file_patch.h"
#include "tool/patch/sector_patch.h"
#include "tool/status.h"

namespace d88 {

// One side of a comparison: a file open in `reader`, how messages show it,
// the path the JSON and the picture name, and the image compared.
struct DiskSide {
  D88Reader* reader = nullptr;
  std::string shown;
  std::string path;
  std::int32_t image = 0;
  // For B: it was given as a whole-file patch (the page's and the module's
  // "apply a patch"), so a file that reads as a D88 image is refused, not
  // compared as the other disk.
  bool patchOnly = false;
};

// What the file open in `file` is taken for as B: a D88 image (kNone), or
// an IPS or BPS patch of A's file. The extension of `path` decides where it
// is .ips or .bps (any case); otherwise a file that starts as a patch is
// one where it does not read as a D88 image or is a sound patch to its end
// (a patch's bytes can read as a track table, a disk's hardly as a patch
// that ends right), and any other file is a disk, whatever its first bytes.
FilePatchKind wholeFilePatchKind(D88Reader& file, std::string_view path);

// B made ready to be compared with A: where B is an IPS or BPS patch of
// A's file, b.reader is opened on A's file patched by it.
struct ResolvedSides {
  FilePatchKind kind = FilePatchKind::kNone;  // what B was given as
  std::string compared;  // how messages name what is compared as B
  // Why the two cannot be compared, without a program's name: A or B no
  // disk, a patch that does not apply, an image that is not there; its
  // kind, and for a read error the system's words.
  std::string problem;
  StatusCode code = StatusCode::kOk;
  std::string reason;
};
ResolvedSides resolveSides(const DiskSide& a, const DiskSide& b);

// The sectors that make image a.image of A the image b.image of what B
// resolved to (`compared` naming it), and the files of `own` they change.
struct MadePatch {
  std::vector<PatchSector> sectors;
  bool same = false;  // no sector differs: there is no patch to make
  // The places whose marks differ, which a patch does not carry, as the
  // patch's comment lists them ("and 3 more sectors whose marks differ"
  // last, where not every one is named).
  std::vector<std::string> unpatched;
  // The files of `own` (the disk's own file system) whose data change,
  // separated by ", "; empty without one.
  std::string ownFilesChanging;
  // Why no patch was made, without a program's name; may be lines. Said
  // after the notes on `unpatched`. Its kind, and for a read error the
  // system's words.
  std::string problem;
  StatusCode code = StatusCode::kOk;
  std::string reason;
};
MadePatch makeSectorPatch(const DiskSide& a, const DiskSide& b,
                          const std::string& compared,
                          const FileLayout* own = nullptr);

// A line of `unpatched` as a note: "...: marks are not part of a patch".
std::string unpatchedNote(const std::string& place);

}  // namespace d88
