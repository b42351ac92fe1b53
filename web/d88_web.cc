// The web page's entry points: d88info's report and d88cut's cut of one
// image, run in a worker on the file the user picked, with their own texts.
#include <emscripten/emscripten.h>
#include <unistd.h>

#include <array>
#include <sstream>
#include <string>

#include "image/d88_reader.h"
#include "tool/info.h"
#include "tool/put.h"
#include "tool/run.h"

namespace {

// The texts of the last run: d88info's output and errors, then d88cut's,
// then d88info's JSON.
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
  std::ostringstream infoOut, infoErr;
  d88::StringOutput cutOut, cutErr;
  if (chdir(inputDir) != 0) return 1;
  // The user's file name is never an option, whatever it starts with.
  // The report, its JSON and the picture read the file through one reader:
  // the track walks the first makes serve the other two.
  d88::D88Reader infoReader;
  const char* infoArgs[] = {"d88info", "--", name};
  d88::runD88Info(infoArgs, infoOut, infoErr, true, &infoReader);
  std::ostringstream jsonOut, jsonErr;
  const char* jsonArgs[] = {"d88info", "--json", "--", name};
  d88::runD88Info(jsonArgs, jsonOut, jsonErr, true, &infoReader);
  std::ostringstream svgOut, svgErr;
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

// Text `which` of the last run: 0 d88info's report, 1 its errors, 2
// d88cut's progress lines, 3 its warnings and errors, 4 d88info's JSON,
// 5 its picture of image 0 (SVG; empty when there is no image).
EMSCRIPTEN_KEEPALIVE const char* d88webText(int which) {
  if (which < 0 || which >= static_cast<int>(gTexts.size())) return "";
  return gTexts[static_cast<std::size_t>(which)].c_str();
}

}  // extern "C"
