// Checks that damaged or hostile images cannot make the reader or the run
// misbehave. The fuzz targets and the regression tests share them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace d88::testing {

// Drives every reader operation over `image`, read from memory: the scan,
// every image selected, track listings, single sectors by the IDs listed,
// and runs across track boundaries; then the same again with a stretch of
// the image failing to read, which must change no promise but the ones
// about the bytes. Each buffer is exactly as large as the call may write,
// so the sanitizers catch any write past it. Returns a description of the
// first broken promise (a byte count outside what was asked, a name longer
// than 16 bytes, ...), or "" if there was none.
std::string checkReader(std::span<const std::uint8_t> image);

// Writes `image` to "in.d88" in the current folder, which must hold nothing
// else, runs d88cut on it in-process, and checks that the run ended with
// status 0, printed one progress line per file it wrote, wrote nothing but
// the ten outputs and each at its full length, and left no temporary file.
// Empties the folder again. Returns "" or the first broken promise.
std::string checkCutRun(std::span<const std::uint8_t> image);

// Writes `image` to "in.d88" in the current folder, which must hold nothing
// else, cuts it in-process, changes some bytes of the files cut (which ones
// follows from the image's bytes), and puts them back with d88put into
// "out.d88". Checks that the run wrote nothing but out.d88, left no
// temporary file, wrote out.d88 exactly when it reported success, and that
// a written out.d88 has the image's size and cuts back into the files put.
// Empties the folder again. Returns "" or the first broken promise.
std::string checkPutRun(std::span<const std::uint8_t> image);

// Reads `data` as a geometry byte (which of the FAT12 geometries, or the
// 2D disk of 256-byte sectors) and the raw sectors of such a disk, wrapped
// in a D88 image: the file system found on it, every file's bytes, --trim
// and the host names. Checks that no file is larger than the disk, that a
// file's folder comes before it, that a disk no reader takes has a reason,
// and that the host names are plain and never two alike in one folder.
// Returns "" or the first broken promise.
std::string checkFileSystems(std::span<const std::uint8_t> data);

}  // namespace d88::testing
