// The web page's entry points: d88info's report and d88cut's cut of one
// image, d88put's put-back, d88diff's comparison and the patches, run in a
// worker on the files the user picked, through the library's own entry
// points (no command line is built, no file linked), with the programs'
// own texts. The image is read where the page mounted it; the files made
// are handed back through d88webFile*.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/d88_sector_device.h"
#include "fs/file_content.h"
#include "fs/file_system.h"
#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "tool/command_line.h"
#include "tool/conv/conv.h"
#include "tool/cut/run.h"
#include "tool/diff/diff.h"
#include "tool/fs/fs_edit.h"
#include "tool/fs/fs_report.h"
#include "tool/fs/host_names.h"
#include "tool/image_check.h"
#include "tool/info/info.h"
#include "tool/json_text.h"
#include "tool/patch/file_patch.h"
#include "tool/put/put.h"

namespace {

// The texts of the last run, as d88webText(i) gives them: for d88webRun,
// d88info's report and errors, d88cut's lines and messages and d88info's
// JSON; the other entry points say what theirs are.
std::array<std::string, 6> gTexts;
// The files the last run made, as d88webFile* give them: d88cut's, in plan
// order, or the new image of a put.
std::vector<d88::KeptFile> gFiles;

// The reader of the last d88webRun and what it opened, kept until
// d88webRunPicture draws image 0 with the walks the run made.
struct KeptRun {
  d88::D88Reader reader;
  d88::ReadResult<bool> opened;
  std::string name;
};
std::unique_ptr<KeptRun> gRun;

EM_JS(void, reportProgress, (const char* text),
      { self.postMessage({type : 'progress', text : UTF8ToString(text)}); });

// The page shows UTF-8.
d88::Console pageConsole() {
  d88::Console console;
  console.utf8 = [] { return true; };
  return console;
}

// The whole file at `path` of the page's own file system (what the page
// wrote there), or nullopt.
std::optional<std::vector<std::uint8_t>> readWhole(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 65536> piece;
  std::size_t got = 0;
  while ((got = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return bytes;
}

// The new image of a put, kept as the run's one file.
void keepNewImage(const char* outputName,
                  std::optional<std::vector<std::uint8_t>> image) {
  gFiles.clear();
  if (image) gFiles.push_back({outputName, std::move(*image)});
}

// The disk's own files of image 0 of `reader` (its file named `name`), as
// d88webFsList gives them: the texts 0 to 2, the files' bytes added to
// gFiles. Returns 0 when a file system is found, 1 when none is.
int listDiskFiles(d88::D88Reader& reader, const std::string& name) {
  if (reader.imageCount() == 0) {
    gTexts[1] = "the file holds no disk image";
    return 1;
  }
  if (const d88::ReadResult<bool> loaded = reader.loadImage(0); !loaded.value) {
    gTexts[1] = "the image cannot be read: " + loaded.failure;
    return 1;
  }
  d88::fs::D88SectorDevice device(reader);
  const d88::fs::ReadAttempt found = d88::fs::findFileSystem(device);
  if (!found.recognised) {
    gTexts[1] = device.firstFailure().empty()
                    ? found.reason
                    : "the image cannot be read: " + device.firstFailure();
    return 1;
  }
  const d88::fs::FileSystem& fileSystem = found.fileSystem;
  d88::StringOutput listing;
  d88::fs::printListingJson({name, name, 0}, fileSystem, false, listing);
  // The readers give no sector to two files, so the files add up to no
  // more than the disk; the page holds at most this much all the same.
  constexpr std::int64_t kFsPageBytes = std::int64_t{64} << 20;
  std::int64_t held = 0;
  const std::vector<d88::fs::HostName> hosts =
      d88::fs::hostNames(fileSystem.files);
  std::string files = "[";
  for (std::size_t i = 0; i < fileSystem.files.size(); ++i) {
    const d88::fs::FileEntry& file = fileSystem.files[i];
    if (file.deleted) continue;
    std::vector<std::string> notes = file.problems;
    int which = -1;
    if (!file.directory && !hosts[i].path.empty()) {
      // At most its sectors' bytes, whatever its size says.
      std::int64_t most = 0;
      for (const d88::fs::FileSector& s : file.sectors) {
        most += std::int64_t{128} << std::clamp<int>(s.key.n, 0, 8);
      }
      if (held + most > kFsPageBytes) {
        notes.push_back(
            "not read: the disk's files add up to more than the "
            "page holds; d88fs get writes it");
      } else {
        d88::fs::FileContent content =
            d88::fs::readFileContent(device, fileSystem, file);
        notes.insert(notes.end(), content.notes.begin(), content.notes.end());
        held += static_cast<std::int64_t>(content.bytes.size());
        which = static_cast<int>(gFiles.size());
        gFiles.push_back({hosts[i].path, std::move(content.bytes)});
      }
    }
    std::string noteList = "[";
    for (const std::string& note : notes) {
      noteList += (noteList.size() > 1 ? "," : "") + d88::jsonString(note);
    }
    files += (files.size() > 1 ? "," : "");
    files += "{\"path\":" + d88::jsonString(hosts[i].path) +
             ",\"why\":" + d88::jsonString(hosts[i].why) +
             ",\"file\":" + std::to_string(which) + ",\"notes\":" + noteList +
             "]}";
  }
  files += "]";
  gTexts[0] = listing.str();
  gTexts[2] = files;
  gTexts[1] = device.firstFailure();
  return 0;
}

}  // namespace

extern "C" {

// d88info's report and JSON of image 0 of `name` in `inputDir`, and
// d88cut's cut of it, as `d88info -- NAME` (and --json) and `d88cut -- NAME`
// print them, one reader serving all three (the track walks the first
// makes serve the others); returns d88cut's exit status. The texts are then
// d88webText(0 ... 4), the files d88webFile*. The reader stays open for
// d88webRunPicture: the page shows the files before the picture is drawn.
EMSCRIPTEN_KEEPALIVE int d88webRun(const char* inputDir, const char* name) {
  const std::string path = std::string(inputDir) + "/" + name;
  reportProgress("Reading the image");
  gRun.reset();
  gRun = std::make_unique<KeptRun>();
  gRun->name = name;
  d88::D88Reader& reader = gRun->reader;
  gRun->opened = reader.openFile(path.c_str());
  const d88::ReadResult<bool>& opened = gRun->opened;
  d88::StringOutput infoOut, infoErr, jsonOut, jsonErr;
  d88::showD88Info(reader, opened, name, d88::InfoView::kReport, 0, infoOut,
                   infoErr, true);
  d88::showD88Info(reader, opened, name, d88::InfoView::kJson, 0, jsonOut,
                   jsonErr, true);
  reportProgress("Cutting the files");
  d88::StringOutput cutOut, cutErr;
  const int status = d88::runD88CutInMemory(reader, opened, name, cutOut,
                                            cutErr, pageConsole(), gFiles);
  gTexts = {infoOut.str(), infoErr.str(), cutOut.str(),
            cutErr.str(),  jsonOut.str(), ""};
  return status;
}

// d88info's picture of image 0 of the last d88webRun's image, as
// `d88info --svg -- NAME` draws it, from the run's reader, which is then
// closed; returns d88info's exit status. The texts are then d88webText(0)
// (the picture) and d88webText(1) (why there is none). Without a run
// before it, there is no picture and it returns 1.
EMSCRIPTEN_KEEPALIVE int d88webRunPicture() {
  gTexts = {"", "", "", "", "", ""};
  if (!gRun) return 1;
  const std::unique_ptr<KeptRun> run = std::move(gRun);
  d88::StringOutput out, err;
  const int status =
      d88::showD88Info(run->reader, run->opened, run->name.c_str(),
                       d88::InfoView::kPicture, 0, out, err, true);
  gTexts = {out.str(), err.str(), "", "", "", ""};
  return status;
}

// d88put of the edited files in `filesDir` (the page wrote them there under
// their names) into a copy of `name` in `inputDir`, the copy named
// `outputName`, as `d88put -- NAME OUTPUT` puts them; returns its exit
// status. The texts are then d88webText(0) (its progress lines),
// d88webText(1) (its warnings and errors) and d88webText(2) (what changed,
// as JSON: [{"name":..., "sectors":..., "changed":...}, ...]), the new
// image d88webFile 0.
EMSCRIPTEN_KEEPALIVE int d88webPut(const char* inputDir, const char* name,
                                   const char* filesDir,
                                   const char* outputName) {
  const std::string path = std::string(inputDir) + "/" + name;
  d88::StringOutput out, err;
  gFiles.clear();
  gTexts = {"", "", "", "", "", ""};
  const std::string shown = d88::shownPath(name, pageConsole());
  d88::D88Reader reader;
  const d88::ReadResult<bool> opened = reader.openFile(path.c_str());
  if (!opened.value || opened.failed()) {
    gTexts[1] = "d88put: cannot open " + shown + ": " + opened.failure + "\n";
    return d88::kExitFailure;
  }
  std::vector<std::vector<std::uint8_t>> held;
  std::vector<d88::PutInput> files;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(filesDir, error)) {
    std::optional<std::vector<std::uint8_t>> bytes =
        readWhole(entry.path().string());
    if (!bytes) continue;
    held.push_back(std::move(*bytes));
    files.push_back({entry.path().filename().string(), {}});
  }
  for (std::size_t k = 0; k < files.size(); ++k) files[k].bytes = held[k];
  keepNewImage(outputName, d88::putFiles(reader, shown, files, out, err));
  // The counts, for the page to tell a copy that changed nothing.
  std::string changes = "[";
  d88::StringOutput unused;
  if (!gFiles.empty()) {
    for (const d88::PutChange& c :
         d88::planPut(reader, shown, files, unused)
             .value_or(std::vector<d88::PutChange>{})) {
      changes += (changes.size() > 1 ? "," : "");
      changes += "{\"name\":\"" + c.name +
                 "\",\"sectors\":" + std::to_string(c.sectors) +
                 ",\"changed\":" + std::to_string(c.changed) + "}";
    }
  }
  changes += "]";
  gTexts = {out.str(), err.str(), changes, "", "", ""};
  return gFiles.empty() ? d88::kExitFailure : d88::kExitSuccess;
}

// d88diff of image 0 of `nameA` in `dirA` and image 0 of `nameB` in
// `dirB`, as `d88diff -- A B` (and --json, --svg, --patch) compares them:
// the report, its JSON, the picture of A with the differing sectors
// outlined, and the sector patch from A to B. Returns the report's exit
// status (0 the same, 1 different, 2 trouble). The texts are then
// d88webText(0) (the report), 1 (its errors), 2 (the patch), 3 (why there
// is none, or its notes), 4 (the JSON) and 5 (the picture).
EMSCRIPTEN_KEEPALIVE int d88webDiff(const char* dirA, const char* nameA,
                                    const char* dirB, const char* nameB) {
  const std::string a = std::string(dirA) + "/" + nameA;
  const std::string b = std::string(dirB) + "/" + nameB;
  const d88::Console console = pageConsole();
  std::array<d88::StringOutput, 8> texts;
  const d88::DiffMode modes[] = {d88::DiffMode::kText, d88::DiffMode::kJson,
                                 d88::DiffMode::kSvg, d88::DiffMode::kPatch};
  int status = d88::kDiffTrouble;
  for (std::size_t m = 0; m < 4; ++m) {
    // A reader each time: a whole-file patch as B is replaced in its
    // reader by A patched.
    d88::D88Reader readerA, readerB;
    const d88::ReadResult<bool> openedA = readerA.openFile(a.c_str());
    const d88::ReadResult<bool> openedB = readerB.openFile(b.c_str());
    const int result = d88::diffOpenedImages(
        modes[m], {&readerA, d88::shownPath(nameA, console), nameA, 0}, openedA,
        {&readerB, d88::shownPath(nameB, console), nameB, 0}, openedB,
        texts[2 * m], texts[2 * m + 1]);
    if (m == 0) status = result;
  }
  gTexts = {texts[0].str(), texts[1].str(), texts[6].str(),
            texts[7].str(), texts[2].str(), texts[4].str()};
  return status;
}

// Applies the patch `patchName` in `patchDir` to image 0 of `name` in
// `inputDir`, as `d88put --patch PATCH -- NAME OUTPUT` does, the new image
// named `outputName`: a sector patch as it is, an IPS or BPS patch made
// against the image's file through the sector patch d88diff makes of it.
// Returns the exit status; the texts are then d88webText(0) (d88put's
// lines) and 1 (what went wrong), the new image d88webFile 0.
EMSCRIPTEN_KEEPALIVE int d88webApplyPatch(const char* inputDir,
                                          const char* name,
                                          const char* patchDir,
                                          const char* patchName,
                                          const char* outputName) {
  const std::string path = std::string(inputDir) + "/" + name;
  const std::string patchPath = std::string(patchDir) + "/" + patchName;
  const d88::Console console = pageConsole();
  const std::string shown = d88::shownPath(name, console);
  const std::string shownPatch = d88::shownPath(patchName, console);
  d88::StringOutput out, err;
  gFiles.clear();
  gTexts = {"", "", "", "", "", ""};
  const std::optional<std::vector<std::uint8_t>> patch = readWhole(patchPath);
  if (!patch) {
    gTexts[1] = "d88put: cannot read " + shownPatch + "\n";
    return d88::kExitFailure;
  }
  d88::D88Reader reader;
  const d88::ReadResult<bool> opened = reader.openFile(path.c_str());
  std::string text(patch->begin(), patch->end());
  std::string textName = shownPatch;
  if (d88::filePatchKind(*patch) != d88::FilePatchKind::kNone) {
    // A whole-file patch is first made a sector patch, as
    // `d88diff --patch -- NAME PATCH` makes it.
    d88::D88Reader patchReader;
    const d88::ReadResult<bool> patchOpened = patchReader.openSource(
        std::make_unique<d88::MemorySource>(std::span(*patch)));
    d88::StringOutput sector, why;
    const int made = d88::diffOpenedImages(
        d88::DiffMode::kPatch, {&reader, shown, name, 0}, opened,
        {&patchReader, shownPatch, patchName, 0, true}, patchOpened, sector,
        why);
    if (made == d88::kDiffTrouble) {
      gTexts = {"", why.str(), "", "", "", ""};
      return d88::kExitFailure;
    }
    text = sector.str();
    textName = "sectors.d88patch";  // as the page names the patch made
  } else if (!opened.value || opened.failed()) {
    gTexts[1] = "d88put: cannot open " + shown + ": " + opened.failure + "\n";
    return d88::kExitFailure;
  }
  keepNewImage(outputName,
               d88::patchImage(reader, shown, text, textName, 0, out, err));
  gTexts = {out.str(), err.str(), "", "", "", ""};
  return gFiles.empty() ? d88::kExitFailure : d88::kExitSuccess;
}

// d88info's picture of image `image` of `name` in `inputDir`, as
// `d88info --svg --image IMAGE -- NAME` draws it; returns its exit status.
// The texts are then d88webText(0) (the picture) and d88webText(1) (why
// there is none).
EMSCRIPTEN_KEEPALIVE int d88webPicture(const char* inputDir, const char* name,
                                       int image) {
  const std::string path = std::string(inputDir) + "/" + name;
  d88::D88Reader reader;
  const d88::ReadResult<bool> opened = reader.openFile(path.c_str());
  d88::StringOutput out, err;
  const int status = d88::showD88Info(
      reader, opened, name, d88::InfoView::kPicture, image, out, err, true);
  gTexts = {out.str(), err.str(), "", "", "", ""};
  return status;
}

// Whether `name` in `inputDir` reads as a D88 disk image, as d88diff
// tells one from a patch or a text: 0 when it does, 1 when it does not,
// d88webText(0) then saying why. The page asks this of a dropped file to
// know what it is for.
EMSCRIPTEN_KEEPALIVE int d88webNotADisk(const char* inputDir,
                                        const char* name) {
  const std::string path = std::string(inputDir) + "/" + name;
  gFiles.clear();
  gTexts = {"", "", "", "", "", ""};
  d88::D88Reader reader;
  const d88::ReadResult<bool> opened = reader.openFile(path.c_str());
  if (opened.failed() || !opened.value) {
    gTexts[0] = "it cannot be read";
    return 1;
  }
  gTexts[0] = d88::notADiskImage(reader);
  return gTexts[0].empty() ? 0 : 1;
}

// The files of the last run: how many, and file `which`'s name, bytes and
// their count (valid until the next run).
EMSCRIPTEN_KEEPALIVE int d88webFileCount() {
  return static_cast<int>(gFiles.size());
}
EMSCRIPTEN_KEEPALIVE const char* d88webFileName(int which) {
  if (which < 0 || which >= d88webFileCount()) return "";
  return gFiles[static_cast<std::size_t>(which)].name.c_str();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* d88webFileData(int which) {
  if (which < 0 || which >= d88webFileCount()) return nullptr;
  return gFiles[static_cast<std::size_t>(which)].bytes.data();
}
EMSCRIPTEN_KEEPALIVE int d88webFileSize(int which) {
  if (which < 0 || which >= d88webFileCount()) return 0;
  return static_cast<int>(gFiles[static_cast<std::size_t>(which)].bytes.size());
}

// Text `which` of the last run: after d88webRun, 0 d88info's report, 1 its
// errors, 2 d88cut's progress lines, 3 its warnings and errors, 4
// d88info's JSON; after the other entry points, what each says.
EMSCRIPTEN_KEEPALIVE const char* d88webText(int which) {
  if (which < 0 || which >= static_cast<int>(gTexts.size())) return "";
  return gTexts[static_cast<std::size_t>(which)].c_str();
}

// The disk's own files of image 0 of the last d88webRun's image, as
// `d88fs ls --json -- NAME` lists them and `d88fs get -- NAME` writes them,
// read from the run's reader before d88webRunPicture closes it. Returns 0
// when a file system is found, 1 when none is (or there is no run). The
// texts are then d88webText(0) (the listing, d88fs ls --json's), 1 (why
// there is none, in d88fs's words without its name and the image's; with
// one, the read error that kept some of it from the disk, if any) and 2
// (a JSON array with one object per file of the listing, in its order:
// "path", the name d88fs get writes it under, folders joined with '/';
// "why", why that name is not the disk's, or ""; "file", which of
// d88webFile* holds its bytes, -1 for a folder or a file not read; and
// "notes", what d88fs get warns of it). The files' bytes are what d88fs get
// writes; files past 64 MiB in all are not read.
EMSCRIPTEN_KEEPALIVE int d88webFsList() {
  gFiles.clear();
  gTexts = {"", "", "", "", "", ""};
  if (!gRun || !gRun->opened.value) {
    gTexts[1] = "the file holds no disk image";
    return 1;
  }
  return listDiskFiles(gRun->reader, gRun->name);
}

// d88fs put (`action` 0) or rm (1) on image 0 of `name` in `inputDir`, made
// in memory as `d88fs put -- NAME OUTPUT FILE...` and `d88fs rm -- NAME
// OUTPUT NAME...` make it, the new file named `outputName`. `names` holds
// a line per name: for put, the name each file takes on the disk, its
// bytes in `filesDir`/0, 1, ... in that order, its host time the same
// line of `times` ("YEAR MONTH DAY HOUR MINUTE SECOND", or "-" for none);
// for rm, the names as d88fs ls shows them. Returns 0 when the new file is
// made, 1 when the change is refused, nothing made. The texts are then
// d88webText(3), why it was refused, in the library's words, and 4, the
// problems d88fs check finds on a damaged disk, a line each; once made,
// the new file is d88webFile 0, and texts 0 to 2 and the files after it
// are d88webFsList's of the new file.
EMSCRIPTEN_KEEPALIVE int d88webFsEdit(const char* inputDir, const char* name,
                                      int action, const char* filesDir,
                                      const char* names, const char* times,
                                      const char* outputName) {
  const std::string path = std::string(inputDir) + "/" + name;
  gFiles.clear();
  gTexts = {"", "", "", "", "", ""};
  const auto lines = [](std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      out.emplace_back(text.substr(0, end));
      text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
  };
  // The whole file is edited in memory: one far beyond any disk is left to
  // the program.
  constexpr std::uintmax_t kMostEdited = std::uintmax_t{256} << 20;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kMostEdited) {
    gTexts[3] = "the file is too large to change in the page (d88fs can)";
    return d88::kExitFailure;
  }
  const std::optional<std::vector<std::uint8_t>> file = readWhole(path);
  if (!file) {
    gTexts[3] = "the file cannot be read";
    return d88::kExitFailure;
  }
  d88::FsEdit edit;
  edit.action =
      action == 0 ? d88::FsEdit::Action::kPut : d88::FsEdit::Action::kRemove;
  const std::vector<std::string> given = lines(names);
  if (edit.action == d88::FsEdit::Action::kRemove) {
    edit.names = given;
  } else {
    const std::vector<std::string> when = lines(times);
    for (std::size_t k = 0; k < given.size(); ++k) {
      std::optional<std::vector<std::uint8_t>> bytes =
          readWhole(std::string(filesDir) + "/" + std::to_string(k));
      if (!bytes) {
        gTexts[3] = "cannot read " + given[k];
        return d88::kExitFailure;
      }
      d88::fs::NewFile put{given[k], std::move(*bytes), "", std::nullopt};
      d88::fs::FileTime t;
      if (k < when.size() &&
          std::sscanf(when[k].c_str(), "%d %d %d %d %d %d", &t.year, &t.month,
                      &t.day, &t.hour, &t.minute, &t.second) == 6) {
        put.modified = t;
      }
      edit.files.push_back(std::move(put));
    }
  }
  d88::FsEditResult made = d88::editFileSystem(*file, 0, edit);
  if (!made.status.ok()) {
    gTexts[3] = made.status.message;
    for (const std::string& problem : made.problems) {
      gTexts[4] += problem + "\n";
    }
    return d88::kExitFailure;
  }
  // The new file's own files, read back from its bytes.
  gFiles.push_back({outputName, {}});
  {
    d88::D88Reader reader;
    const d88::ReadResult<bool> opened = reader.openSource(
        std::make_unique<d88::MemorySource>(std::span(made.bytes)));
    if (opened.value && !opened.failed()) listDiskFiles(reader, outputName);
  }
  gFiles[0].bytes = std::move(made.bytes);
  return d88::kExitSuccess;
}

}  // extern "C"

namespace {

// A geometry as JSON: {"cylinders":C,"heads":H,"sectors":S,"bytes":B,
// "n88":true|false,"text":"C x H x S x B","size":BYTES}.
std::string geometryJson(const d88::Geometry& g) {
  return "{\"cylinders\":" + std::to_string(g.cylinders) +
         ",\"heads\":" + std::to_string(g.heads) +
         ",\"sectors\":" + std::to_string(g.sectors) +
         ",\"bytes\":" + std::to_string(g.bytes) +
         ",\"n88\":" + (g.n88Track0 ? "true" : "false") +
         ",\"text\":" + d88::jsonString(g.text()) +
         ",\"size\":" + std::to_string(g.size()) + "}";
}

}  // namespace

extern "C" {

// d88conv of image 0 (every image for D88) of `name` in `inputDir` into
// the container `format` ("d88", "raw", "hfe", "fdi", "dim", "imd"), the
// file named `outputName`, as `d88conv [--lossy] [--geometry C,H,S,BYTES]
// -- NAME OUTPUT` converts it; `cylinders` 0 leaves the geometry to the
// disk, otherwise the five numbers are the layout of a raw image (`n88`:
// its cylinder 0 head 0 is FM 26 x 128). Without `lossy`, a target that
// loses something is refused. Returns d88conv's exit status. The texts
// are then d88webText(0) (its progress line), 1 (what it says of the
// losses, or why it cannot convert) and 2 (JSON: {"format", "losses":
// [lines], "problem" and "inputProblem" (the problem is the input's, not
// the format's), "size", and for raw "geometry", the one it is laid
// out in, and "sameSize", the disk's own geometry and the others a raw file
// of its size may have}), the file d88webFile 0.
EMSCRIPTEN_KEEPALIVE int d88webConvert(const char* inputDir, const char* name,
                                       const char* format,
                                       const char* outputName, int cylinders,
                                       int heads, int sectors, int bytes,
                                       int n88, int lossy) {
  const std::string path = std::string(inputDir) + "/" + name;
  const d88::Console console = pageConsole();
  const std::string shown = d88::shownPath(name, console);
  const std::string shownOut = d88::shownPath(outputName, console);
  gFiles.clear();
  gTexts = {"", "", "", "", "", ""};
  const std::optional<d88::Container> to = d88::containerNamed(format);
  if (!to) {
    gTexts[1] = std::string("d88conv: no format is named ") + format + "\n";
    return d88::kExitFailure;
  }
  std::optional<d88::Geometry> geometry;
  if (cylinders != 0) {
    geometry = d88::Geometry{cylinders, heads, sectors, bytes, n88 != 0};
    if (!d88::validGeometry(*geometry)) {
      gTexts[1] = "d88conv: no such geometry\n";
      return d88::kExitFailure;
    }
  }
  d88::D88Reader reader;
  const d88::ReadResult<bool> opened = reader.openFile(path.c_str());
  if (!opened.value || opened.failed()) {
    gTexts[1] = "d88conv: cannot open " + shown + ": " + opened.failure + "\n";
    return d88::kExitFailure;
  }
  d88::Conversion conversion =
      d88::convertInMemory(reader, *to, std::nullopt, {}, geometry);
  const d88::ConvInput& input = conversion.input;
  const d88::ContainerWrite& written = conversion.written;
  std::string said;
  std::string problem;
  // A problem of the input's is every format's: the page asks no more.
  const bool inputProblem =
      !input.readFailure.empty() || !input.problem.empty();
  if (!input.readFailure.empty()) {
    problem = "cannot read " + shown + ": " + input.readFailure;
  } else if (!input.problem.empty()) {
    problem = "cannot convert " + shown + ": " + input.problem;
  } else if (!written.problem.empty()) {
    problem = "cannot write " + shownOut + " as " + d88::containerName(*to) +
              ": " + written.problem;
  }
  for (const std::string& cut : input.cut) {
    said += "d88conv: warning: " + shown + ": " + cut + "\n";
  }
  const std::vector<std::string> losses =
      problem.empty() ? d88::describeLosses(written.losses)
                      : std::vector<std::string>{};
  std::string json = "{\"format\":" + d88::jsonString(d88::containerName(*to)) +
                     ",\"problem\":" + d88::jsonString(problem) +
                     ",\"inputProblem\":" + (inputProblem ? "true" : "false") +
                     ",\"losses\":[";
  for (std::size_t i = 0; i < losses.size(); ++i) {
    json += (i > 0 ? "," : "") + d88::jsonString(losses[i]);
  }
  json += "],\"size\":" + std::to_string(written.bytes.size());
  // A raw image is read by its size: the geometries that size may be.
  if (*to == d88::Container::kRaw && problem.empty() && !input.images.empty()) {
    const std::optional<d88::Geometry> own =
        d88::geometryOfDisk(input.images.front());
    const std::optional<d88::Geometry> used = geometry ? geometry : own;
    if (used) json += ",\"geometry\":" + geometryJson(*used);
    json += ",\"sameSize\":[";
    if (own) {
      const std::vector<d88::Geometry> same =
          d88::geometriesOfSize(own->size());
      bool first = true;
      auto add = [&](const d88::Geometry& g) {
        json += (first ? "" : ",") + geometryJson(g);
        first = false;
      };
      add(*own);
      for (const d88::Geometry& g : same) {
        if (!(g == *own)) add(g);
      }
    }
    json += "]";
  }
  json += "}";
  gTexts[2] = json;
  if (!problem.empty()) {
    gTexts[1] = said + "d88conv: " + problem + "\n";
    return d88::kExitFailure;
  }
  if (!losses.empty() && lossy == 0) {
    said += "d88conv: cannot convert " + shown + " to " +
            d88::containerName(*to) +
            " without losses (--lossy writes it all the same); " +
            d88::containerName(*to) + " cannot hold:\n";
    for (const std::string& line : losses) said += "  " + line + "\n";
    gTexts[1] = said;
    return d88::kExitFailure;
  }
  for (const std::string& line : losses)
    said += "d88conv: lost: " + line + "\n";
  gTexts[0] = "converted " + shown + " (" + input.recognised + ") to " +
              shownOut + " (" + d88::containerName(*to) + ", " +
              std::to_string(written.bytes.size()) + " bytes)\n";
  gTexts[1] = said;
  gFiles.push_back({outputName, std::move(conversion.written.bytes)});
  return d88::kExitSuccess;
}

}  // extern "C"
