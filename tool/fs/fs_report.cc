/*
 * Turns a file system that has already been read into a listing or a problem report, each as text
 * for a reader or as one line of JSON. The text forms open with a shared heading and escape bytes
 * taken from the disk, while the JSON forms open with a shared object prefix and quote their
 * strings. Deleted entries are listed on request but never counted as damage. The edit code also
 * calls checkProblems to decide whether a disk may be written, so what counts as a problem here
 * matters beyond printing.
 */
#include "tool/fs/fs_report.h"

#include <algorithm>
#include <string>

#include "tool/json_text.h"
#include "tool/name_display.h"

namespace d88::fs {
namespace {

// Text that fills the column is not cut and still gets one space, so columns never run together.
// The early return also keeps the unsigned subtraction below from wrapping. Right-aligned "1234"
// at width 10 gives six spaces, the digits and the separator, 11 characters.
std::string padded(std::string text, std::size_t width, bool right = false) {
  if (text.size() >= width) return text + " ";
  const std::string pad(width - text.size(), ' ');
  return (right ? pad + text : text + pad) + " ";
}

std::string attributeWords(const FileEntry& file) {
  std::string words;
  for (const std::string& a : file.attributes) {
    if (!words.empty()) words += ",";
    words += a;
  }
  // printListing compares against this "-" to tell that there are no attributes, so the two must
  // change together.
  return words.empty() ? "-" : words;
}

// How many bytes of a file its sectors still give (a deleted file's
// clusters may be in use again).
std::int64_t readableBytes(const FileEntry& file) {
  std::int64_t bytes = 0;
  for (const FileSector& s : file.sectors) {
    // Size code n stands for 128 << n bytes, so n = 2 adds 512. A code outside 0 to 7 adds
    // nothing, which also keeps the shift in range.
    if (s.key.n >= 0 && s.key.n <= 7) bytes += std::int64_t{128} << s.key.n;
  }
  // An exact size trims the last sector's padding: 1000 bytes held in one 1024-byte sector count
  // as 1000. If fewer sectors remain than the size needs, their smaller sum stands.
  return file.sizeExact && bytes > file.size ? file.size : bytes;
}

void printHeading(const ReportHeading& at, const FileSystem& fs, Output& out) {
  out << at.shownPath << ", image " << at.image << ": " << fs.name
      << ", recognised by " << fs.recognisedBy << "\n";
}

std::string jsonStrings(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ",";
    out += jsonString(list[i]);
  }
  return out + "]";
}

// Gives members without the enclosing braces, so that each caller can open the object, add its own
// members after these and close it. The "problems" here are the disk's own; those of single
// entries are left to the callers.
std::string jsonFileSystem(const ReportHeading& at, const FileSystem& fs) {
  const Geometry& g = fs.geometry;
  return jsonPath(at.path) + ",\"image\":" + std::to_string(at.image) +
         ",\"fileSystem\":{\"kind\":" + jsonString(fs.kind) +
         ",\"name\":" + jsonString(fs.name) +
         ",\"recognisedBy\":" + jsonString(fs.recognisedBy) +
         ",\"geometry\":{\"cylinders\":" + std::to_string(g.cylinders) +
         ",\"heads\":" + std::to_string(g.heads) +
         ",\"sectorsPerTrack\":" + std::to_string(g.sectorsPerTrack) +
         ",\"sectorBytes\":" + std::to_string(g.sectorBytes) +
         ",\"clusterSectors\":" + std::to_string(g.clusterSectors) +
         "},\"freeBytes\":" + std::to_string(fs.freeBytes) +
         ",\"problems\":" + jsonStrings(fs.problems) + "}";
}

}  // namespace

std::string shownDiskText(std::string_view text, bool utf8) {
  if (utf8) return displayPath(text, true);
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte such as 0x8A would be negative and index before kDigits;
    // unsigned, it comes out as \x8a.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0F];
    }
  }
  return out;
}

void printListing(const ReportHeading& at, const FileSystem& fs, bool all,
                  bool utf8, Output& out) {
  printHeading(at, fs, out);
  std::int64_t files = 0, folders = 0, bytes = 0;
  for (const FileEntry& file : fs.files) {
    if (file.deleted && !all) continue;
    std::string attributes = attributeWords(file);
    if (file.deleted) {
      // The "-" placeholder is dropped here, so a deleted entry shows "deleted" or "deleted," and
      // its attributes.
      attributes = "deleted" + (attributes == "-" ? "" : "," + attributes);
    }
    std::string line = padded(std::to_string(file.size), 10, true) +
                       padded(file.sizeExact ? "bytes" : "sectors", 7) +
                       padded(file.kind, 9) + padded(attributes, 16) +
                       shownDiskText(file.name, utf8) +
                       (file.directory ? "/" : "");
    if (file.deleted) {
      line += "  (" + std::to_string(readableBytes(file)) +
              " bytes can still be read)";
    } else if (!file.problems.empty()) {
      line += "  (damaged: see d88fs check)";
    }
    out << line << "\n";
    // Deleted entries get a line but stay out of the totals, so the summary is the same with or
    // without `all`.
    if (file.deleted) continue;
    if (file.directory) {
      ++folders;
    } else {
      ++files;
      bytes += file.size;
    }
  }
  out << files << (files == 1 ? " file, " : " files, ") << folders
      << (folders == 1 ? " folder, " : " folders, ") << bytes
      << " bytes in files; " << fs.freeBytes << " bytes free\n";
  // Tests the same things checkProblems collects, so the hint appears exactly when that list would
  // not be empty.
  const bool damaged =
      !fs.problems.empty() ||
      std::any_of(fs.files.begin(), fs.files.end(), [](const FileEntry& f) {
        return !f.deleted && !f.problems.empty();
      });
  if (damaged) out << "the disk has problems: see d88fs check\n";
}

void printListingJson(const ReportHeading& at, const FileSystem& fs, bool all,
                      Output& out) {
  out << "{" << jsonFileSystem(at, fs) << ",\"files\":[";
  bool first = true;
  for (const FileEntry& file : fs.files) {
    if (file.deleted && !all) continue;
    // The comma depends on what has been written, not on the index, because skipped deleted
    // entries may come first.
    std::string o = first ? "{" : ",{";
    first = false;
    o += "\"name\":" + jsonString(file.name) +
         ",\"size\":" + std::to_string(file.size) +
         ",\"sizeExact\":" + (file.sizeExact ? "true" : "false") +
         ",\"kind\":" + jsonString(file.kind) +
         ",\"attributes\":" + jsonStrings(file.attributes) +
         ",\"deleted\":" + (file.deleted ? "true" : "false") +
         ",\"directory\":" + (file.directory ? "true" : "false") +
         ",\"sectors\":[";
    for (std::size_t i = 0; i < file.sectors.size(); ++i) {
      const FileSector& s = file.sectors[i];
      if (i > 0) o += ",";
      o += "{\"track\":" + std::to_string(s.track) +
           ",\"c\":" + std::to_string(s.key.c) +
           ",\"h\":" + std::to_string(s.key.h) +
           ",\"r\":" + std::to_string(s.key.r) +
           ",\"n\":" + std::to_string(s.key.n) + "}";
    }
    o += "],\"problems\":" + jsonStrings(file.problems) + "}";
    out << o;
  }
  out << "]}\n";
}

// The disk's own problems come first, then those of live entries, each led by the entry's name.
// One item is enough for editFileSystem to refuse a write, so adding a kind of problem also makes
// more disks unwritable. Names are left as raw bytes for the caller to escape.
std::vector<std::string> checkProblems(const FileSystem& fs) {
  std::vector<std::string> found(fs.problems);
  for (const FileEntry& file : fs.files) {
    if (file.deleted) continue;
    for (const std::string& p : file.problems) {
      found.push_back(file.name + ": " + p);
    }
  }
  return found;
}

std::size_t printCheck(const ReportHeading& at, const FileSystem& fs, bool utf8,
                       Output& out) {
  printHeading(at, fs, out);
  const std::vector<std::string> found = checkProblems(fs);
  for (const std::string& p : found) out << shownDiskText(p, utf8) << "\n";
  const std::size_t count = found.size();
  if (count == 0) {
    out << "no problems found\n";
  } else {
    out << count << (count == 1 ? " problem\n" : " problems\n");
  }
  return count;
}

// Walks the problems itself instead of using checkProblems, to keep the file name and the problem
// in separate members. The skipping of deleted entries must match there, or the two counts would
// differ.
std::size_t printCheckJson(const ReportHeading& at, const FileSystem& fs,
                           Output& out) {
  std::string list;
  std::size_t count = 0;
  for (const std::string& p : fs.problems) {
    // The count doubles as the first-item test and runs on into the loop below, so a file's
    // problem after a disk problem still gets its comma. A null file marks a problem of the disk
    // as a whole.
    list += std::string(count++ == 0 ? "" : ",") +
            "{\"file\":null,\"problem\":" + jsonString(p) + "}";
  }
  for (const FileEntry& file : fs.files) {
    if (file.deleted) continue;
    for (const std::string& p : file.problems) {
      list += std::string(count++ == 0 ? "" : ",") +
              "{\"file\":" + jsonString(file.name) +
              ",\"problem\":" + jsonString(p) + "}";
    }
  }
  // The list is built before anything is written because "clean" stands ahead of it and needs the
  // final count.
  out << "{" << jsonFileSystem(at, fs)
      << ",\"clean\":" << (count == 0 ? "true" : "false") << ",\"found\":["
      << list << "]}\n";
  return count;
}

}  // namespace d88::fs
