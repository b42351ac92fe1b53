// The web page's entry points: d88info's report and d88cut's cut of one
// image, d88put's put-back, d88diff's comparison and the patches, run in a
// worker on the files the user picked, with the programs' own texts.
#include <emscripten/emscripten.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "image/d88_reader.h"
#include "tool/cut/run.h"
#include "tool/diff/diff.h"
#include "tool/info/info.h"
#include "tool/patch/file_patch.h"
#include "tool/put/put.h"

namespace {

// The texts of the last run, as d88webText(i) gives them: for d88webRun,
// d88info's report and errors, d88cut's lines and messages, d88info's JSON
// and its picture; the other entry points say what theirs are.
std::array<std::string, 6> gTexts;

EM_JS(void, reportProgress, (const char* text),
      { self.postMessage({type : 'progress', text : UTF8ToString(text)}); });

}  // namespace

extern "C" {

// Runs d88info on `name` in `inputDir` and d88cut on it with `outputDir` as
// the current folder, as the two commands would run; returns d88cut's exit
// status. The texts are then d88webText(0 ... 3).
EMSCRIPTEN_KEEPALIVE int d88webRun(const char* inputDir, const char* name,
                                   const char* outputDir) {
  const std::string path = std::string(inputDir) + "/" + name;
  reportProgress("Reading the image");
  d88::StringOutput infoOut, infoErr;
  d88::StringOutput cutOut, cutErr;
  if (chdir(inputDir) != 0) return 1;
  // The user's file name is never an option, whatever it starts with.
  // The report, its JSON and the picture read the file through one reader:
  // the track walks the first makes serve the other two.
  d88::D88Reader infoReader;
  const char* infoArgs[] = {"d88info", "--", name};
  d88::runD88Info(infoArgs, infoOut, infoErr, true, &infoReader);
  d88::StringOutput jsonOut, jsonErr;
  const char* jsonArgs[] = {"d88info", "--json", "--", name};
  d88::runD88Info(jsonArgs, jsonOut, jsonErr, true, &infoReader);
  d88::StringOutput svgOut, svgErr;
  const char* svgArgs[] = {"d88info", "--svg", "--", name};
  d88::runD88Info(svgArgs, svgOut, svgErr, true, &infoReader);

  reportProgress("Cutting the files");
  if (chdir(outputDir) != 0) return 1;
  // The image is named in the output folder as in the folder a user cuts
  // in, so that d88cut's messages name it as they would there; the link is
  // no output (the page takes only the ten names).
  const bool linked = symlink(path.c_str(), name) == 0;
  const char* cutArgs[] = {"d88cut", "--", linked ? name : path.c_str()};
  d88::Console console;
  console.utf8 = [] { return true; };  // the page shows UTF-8
  // The same reader again, open on the same file, its walks kept: the cut
  // reads no track a second time.
  const int status =
      d88::runD88Cut(infoReader, cutArgs, cutOut, cutErr, console);
  infoReader.close();
  if (linked) unlink(name);
  chdir("/");
  gTexts = {infoOut.str(), infoErr.str(), cutOut.str(),
            cutErr.str(),  jsonOut.str(), svgOut.str()};
  return status;
}

// Runs d88put in `filesDir`, which holds the edited files under their
// names, on the image `name` in `inputDir`, writing `outputName` in
// `filesDir`; returns its exit status. The texts are then d88webText(0) (its
// progress lines) and d88webText(1) (its warnings and errors).
EMSCRIPTEN_KEEPALIVE int d88webPut(const char* inputDir, const char* name,
                                   const char* filesDir,
                                   const char* outputName) {
  const std::string path = std::string(inputDir) + "/" + name;
  if (chdir(filesDir) != 0) return 1;
  // Named as the user knows it, as for d88cut; not where a file of the ten
  // names lies.
  const bool linked = symlink(path.c_str(), name) == 0;
  const char* args[] = {"d88put", "--", linked ? name : path.c_str(),
                        outputName};
  d88::StringOutput out, err;
  d88::Console console;
  console.utf8 = [] { return true; };
  const int status = d88::runD88Put(args, out, err, console);
  if (linked) unlink(name);
  chdir("/");
  gTexts = {out.str(), err.str(), "", "", "", ""};
  return status;
}

// Runs d88diff on image 0 of `nameA` in `dirA` and image 0 of `nameB` in
// `dirB` as the command would, in `workDir` (an empty folder, where both
// are linked under their names, so that messages name them as the user
// knows them): the report, its JSON, the picture of A with the differing
// sectors outlined, and the sector patch from A to B. Returns the report's
// exit status (0 the same, 1 different, 2 trouble). The texts are then
// d88webText(0) (the report), 1 (its errors), 2 (the patch), 3 (why there
// is none, or its notes), 4 (the JSON) and 5 (the picture).
EMSCRIPTEN_KEEPALIVE int d88webDiff(const char* dirA, const char* nameA,
                                    const char* dirB, const char* nameB,
                                    const char* workDir) {
  const std::string a = std::string(dirA) + "/" + nameA;
  const std::string b = std::string(dirB) + "/" + nameB;
  if (chdir(workDir) != 0) return 2;
  const bool linkedA = symlink(a.c_str(), nameA) == 0;
  const bool linkedB =
      std::string(nameA) != nameB && symlink(b.c_str(), nameB) == 0;
  const char* pathA = linkedA ? nameA : a.c_str();
  const char* pathB = linkedB ? nameB : b.c_str();
  d88::Console console;
  console.utf8 = [] { return true; };
  std::array<d88::StringOutput, 8> texts;
  const char* mode[] = {nullptr, "--json", "--svg", "--patch"};
  int status = 2;
  for (std::size_t m = 0; m < 4; ++m) {
    std::vector<const char*> args = {"d88diff"};
    if (mode[m] != nullptr) args.push_back(mode[m]);
    args.insert(args.end(), {"--", pathA, pathB});
    const int result =
        d88::runD88Diff(args, texts[2 * m], texts[2 * m + 1], console);
    if (m == 0) status = result;
  }
  if (linkedA) unlink(nameA);
  if (linkedB) unlink(nameB);
  chdir("/");
  gTexts = {texts[0].str(), texts[1].str(), texts[6].str(),
            texts[7].str(), texts[2].str(), texts[4].str()};
  return status;
}

// Applies the patch `patchName` in `patchDir` to image 0 of `name` in
// `inputDir`, as d88put --patch does, writing `outputName` in `patchDir`:
// a sector patch as it is, an IPS or BPS patch made against the image's
// file through the sector patch d88diff makes of it. Returns the exit
// status; the texts are then d88webText(0) (d88put's lines) and 1 (what
// went wrong).
EMSCRIPTEN_KEEPALIVE int d88webApplyPatch(const char* inputDir,
                                          const char* name,
                                          const char* patchDir,
                                          const char* patchName,
                                          const char* outputName) {
  const std::string path = std::string(inputDir) + "/" + name;
  if (chdir(patchDir) != 0) return 1;
  d88::Console console;
  console.utf8 = [] { return true; };
  d88::StringOutput out, err;
  std::string patch = patchName;
  const bool linked = symlink(path.c_str(), name) == 0;
  const char* image = linked ? name : path.c_str();
  // A whole-file patch is first made a sector patch.
  std::uint8_t magic[5] = {};
  std::size_t got = 0;
  if (FILE* f = std::fopen(patchName, "rb")) {
    got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
  }
  int status = 0;
  if (d88::filePatchKind(std::span(magic, got)) != d88::FilePatchKind::kNone) {
    d88::StringOutput sector, why;
    const char* args[] = {"d88diff", "--patch", "--", image, patchName};
    const int made = d88::runD88Diff(args, sector, why, console);
    if (made == 2) {
      status = 1;
      err << why.str();
    } else {
      patch = "sectors.d88patch";
      if (FILE* f = std::fopen(patch.c_str(), "wb")) {
        std::fwrite(sector.str().data(), 1, sector.str().size(), f);
        std::fclose(f);
      }
    }
  }
  if (status == 0) {
    const char* args[] = {"d88put", "--patch", patch.c_str(),
                          "--",     image,     outputName};
    status = d88::runD88Put(args, out, err, console);
  }
  if (linked) unlink(name);
  chdir("/");
  gTexts = {out.str(), err.str(), "", "", "", ""};
  return status;
}

// d88info's picture of image `image` of `name` in `inputDir`, as
// d88info --svg --image N draws it; returns its exit status. The texts are
// then d88webText(0) (the picture) and d88webText(1) (why there is none).
EMSCRIPTEN_KEEPALIVE int d88webPicture(const char* inputDir, const char* name,
                                       int image) {
  if (chdir(inputDir) != 0) return 1;
  const std::string number = std::to_string(image);
  const char* args[] = {"d88info",      "--svg", "--image",
                        number.c_str(), "--",    name};
  d88::StringOutput out, err;
  const int status = d88::runD88Info(args, out, err, true);
  chdir("/");
  gTexts = {out.str(), err.str(), "", "", "", ""};
  return status;
}

// Text `which` of the last run: 0 d88info's report, 1 its errors, 2
// d88cut's progress lines, 3 its warnings and errors, 4 d88info's JSON,
// 5 its picture of image 0 (SVG; empty when there is no image).
EMSCRIPTEN_KEEPALIVE const char* d88webText(int which) {
  if (which < 0 || which >= static_cast<int>(gTexts.size())) return "";
  return gTexts[static_cast<std::size_t>(which)].c_str();
}

}  // extern "C"
