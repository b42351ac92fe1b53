#include "tool/fs/run.h"

#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fs/d88_sector_device.h"
#include "fs/file_content.h"
#include "fs/file_system.h"
#include "image/d88_reader.h"
#include "platform/image_file.h"
#include "platform/make_folder.h"
#include "platform/replace_file.h"
#include "tool/fs/fs_report.h"
#include "tool/fs/host_names.h"
#include "tool/name_display.h"

namespace d88 {
namespace {

constexpr std::string_view kUsage =
    "Usage: d88fs ls    [--json] [--all] [--image N] IMAGE\n"
    "       d88fs get   [--image N] [-C DIR] [--trim] IMAGE [NAME...]\n"
    "       d88fs check [--json] [--image N] IMAGE\n";
constexpr std::string_view kHelp =
    "Reads the files on a disk image of a D88 file from the disk's own file\n"
    "system (MS-DOS FAT12, N88-BASIC, Hu-BASIC, CP/M), told from the disk\n"
    "itself.\n"
    "\n"
    "  ls          list the files: name, size, kind and attributes\n"
    "  get         write the files (all, or the NAMEs given) under DIR\n"
    "  check       say what is wrong with the file system and its files\n"
    "\n"
    "  --json      ls, check: one JSON object instead of the text\n"
    "  --all       ls: deleted entries too, with what can still be read\n"
    "  --image N   read image N of the file (default 0)\n"
    "  -C DIR      get: write under DIR (default the current folder)\n"
    "  --trim      get: cut a file recorded in whole sectors at the end mark\n"
    "              of its kind (0x1A for text, the zero link of a program)\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 done (check: no problem found), 1 a disk with no file\n"
    "system d88fs reads, one that cannot be opened or read, a file that\n"
    "could not be written, or problems that check found; 2 a wrong command\n"
    "line.\n";

enum class Verb { kLs, kGet, kCheck };

struct Options {
  Verb verb = Verb::kLs;
  bool json = false, all = false, trim = false;
  std::int32_t image = 0;
  const char* folder = nullptr;
  const char* path = nullptr;
  std::vector<const char*> names;
};

class FsRun {
 public:
  FsRun(Output& out, Output& err, const Console& console)
      : out_(out), err_(err), console_(console) {}

  int run(std::span<const char* const> args);

 private:
  std::optional<std::string> parse(std::span<const char* const> args,
                                   Options& o, bool& help, bool& version);
  int get(const Options& o, fs::SectorDevice& device,
          const fs::FileSystem& fileSystem, const D88Reader& reader);
  std::string shown(std::string_view path) const {
    return shownPath(path, console_);
  }
  bool utf8() const { return console_.utf8 != nullptr && console_.utf8(); }

  Output& out_;
  Output& err_;
  const Console& console_;
};

std::optional<std::string> FsRun::parse(std::span<const char* const> args,
                                        Options& o, bool& help, bool& version) {
  std::set<std::string_view> given;
  const CommandLine line = readCommandLine(
      args, [&](std::string_view a, const char* value, std::string& problem) {
        if (a == "--json" || a == "--all" || a == "--trim") {
          given.insert(a);
          (a == "--json" ? o.json : a == "--all" ? o.all : o.trim) = true;
          return OptionUse::kUsed;
        }
        if (a == "--image") {
          const auto n = imageNumber(value == nullptr ? "" : value);
          if (!n) {
            problem = "--image takes an image number from 0 to " +
                      std::to_string(kMaxImages - 1);
            return OptionUse::kProblem;
          }
          o.image = *n;
          return OptionUse::kUsedWithValue;
        }
        if (a == "-C") {
          if (value == nullptr || *value == '\0') {
            problem = "-C names a folder";
            return OptionUse::kProblem;
          }
          o.folder = value;
          given.insert(a);
          return OptionUse::kUsedWithValue;
        }
        return OptionUse::kUnknown;
      });
  help = line.help;
  version = line.version;
  if (!line.unknownOption.empty()) {
    return "unknown option '" + shown(line.unknownOption) + "'";
  }
  if (!line.problem.empty()) return line.problem;
  if (help || version) return std::nullopt;
  if (line.operands.empty()) return "no verb given: ls, get or check";
  const std::string_view verb = line.operands[0];
  if (verb == "ls") {
    o.verb = Verb::kLs;
  } else if (verb == "get") {
    o.verb = Verb::kGet;
  } else if (verb == "check") {
    o.verb = Verb::kCheck;
  } else {
    return "unknown verb '" + shown(verb) + "': ls, get or check";
  }
  if (line.operands.size() < 2) return "no IMAGE given";
  o.path = line.operands[1];
  o.names.assign(line.operands.begin() + 2, line.operands.end());
  const std::string_view allowed = o.verb == Verb::kLs    ? "--json --all"
                                   : o.verb == Verb::kGet ? "-C --trim"
                                                          : "--json";
  for (const std::string_view option : given) {
    bool ok = false;
    for (std::size_t at = 0; at < allowed.size();) {
      const std::size_t end = std::min(allowed.find(' ', at), allowed.size());
      if (allowed.substr(at, end - at) == option) ok = true;
      at = end + 1;
    }
    if (!ok) {
      return std::string(option) + " does not go with " + std::string(verb);
    }
  }
  if (o.verb != Verb::kGet && !o.names.empty()) {
    return std::string(verb) + " takes one IMAGE";
  }
  return std::nullopt;
}

int FsRun::run(std::span<const char* const> args) {
  Options o;
  bool help = false, version = false;
  if (const auto problem = parse(args, o, help, version)) {
    err_ << "d88fs: " << *problem << " (see d88fs --help)\n";
    return kFsExitUsage;
  }
  if (help) {
    out_ << kUsage << kHelp;
    return kFsExitSuccess;
  }
  if (version) {
    out_ << "d88fs " << D88CUT_VERSION << "\n";
    return kFsExitSuccess;
  }
  const std::string path = shownInput(o.path, console_);
  D88Reader reader;
  const ReadResult<bool> opened = openInput(reader, o.path);
  if (!opened.value) {
    err_ << "d88fs: cannot open " << path << ": " << opened.failure << "\n";
    return kFsExitFailure;
  }
  if (!opened.failure.empty()) {
    err_ << "d88fs: cannot read " << path << ": " << opened.failure << "\n";
    return kFsExitFailure;
  }
  if (reader.imageCount() == 0) {
    err_ << "d88fs: " << path << " holds no disk image\n";
    return kFsExitFailure;
  }
  if (o.image >= reader.imageCount()) {
    err_ << "d88fs: " << path << " has no image " << o.image << " (it has "
         << reader.imageCount() << ")\n";
    return kFsExitFailure;
  }
  if (const ReadResult<bool> loaded = reader.loadImage(o.image);
      !loaded.value) {
    err_ << "d88fs: cannot read " << path << ": " << loaded.failure << "\n";
    return kFsExitFailure;
  }
  fs::D88SectorDevice device(reader);
  const fs::ReadAttempt found = fs::findFileSystem(device);
  if (!found.recognised && !device.firstFailure().empty()) {
    err_ << "d88fs: cannot read " << path << ": " << device.firstFailure()
         << "\n";
    return kFsExitFailure;
  }
  if (!found.recognised) {
    err_ << "d88fs: " << path
         << ": no file system that d88fs reads: " << found.reason << "\n";
    return kFsExitFailure;
  }
  const fs::FileSystem& fileSystem = found.fileSystem;
  const fs::ReportHeading at{o.path, path, o.image};
  int status = kFsExitSuccess;
  switch (o.verb) {
    case Verb::kLs:
      if (o.json) {
        fs::printListingJson(at, fileSystem, o.all, out_);
      } else {
        fs::printListing(at, fileSystem, o.all, utf8(), out_);
      }
      break;
    case Verb::kCheck: {
      const std::size_t problems =
          o.json ? fs::printCheckJson(at, fileSystem, out_)
                 : fs::printCheck(at, fileSystem, utf8(), out_);
      if (problems > 0) status = kFsExitFailure;
      break;
    }
    case Verb::kGet:
      status = get(o, device, fileSystem, reader);
      break;
  }
  // What a read error kept from the disk is said with the sectors it hit;
  // the run still fails, once, as the other programs' do.
  if (!device.firstFailure().empty()) {
    err_ << "d88fs: cannot read " << path << ": " << device.firstFailure()
         << "\n";
    status = kFsExitFailure;
  }
  return status;
}

int FsRun::get(const Options& o, fs::SectorDevice& device,
               const fs::FileSystem& fileSystem, const D88Reader& reader) {
  const std::vector<fs::FileEntry>& files = fileSystem.files;
  const std::vector<fs::HostName> hosts = fs::hostNames(files);
  // The files named, each folder named with what it holds, and the folders
  // that hold them.
  std::vector<bool> chosen(files.size(), o.names.empty());
  int status = kFsExitSuccess;
  for (const char* name : o.names) {
    bool matched = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i].deleted && files[i].name == name) {
        chosen[i] = true;
        matched = true;
      }
    }
    if (!matched) {
      err_ << "d88fs: " << shownInput(o.path, console_) << " holds no file "
           << shown(name) << "\n";
      status = kFsExitFailure;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::int32_t p = files[i].parent;
    if (p >= 0 && static_cast<std::size_t>(p) < i &&
        chosen[static_cast<std::size_t>(p)]) {
      chosen[i] = true;
    }
  }
  for (std::size_t i = files.size(); i-- > 0;) {
    const std::int32_t p = files[i].parent;
    if (chosen[i] && p >= 0 && static_cast<std::size_t>(p) < i) {
      chosen[static_cast<std::size_t>(p)] = true;
    }
  }
  // Getting every file: what is wrong with the file system as a whole (a
  // folder's sector missing, clusters no file holds) may hide some.
  if (o.names.empty()) {
    for (const std::string& problem : fileSystem.problems) {
      err_ << "d88fs: warning: " << fs::shownDiskText(problem, utf8()) << "\n";
    }
  }
  const std::string folder = o.folder == nullptr ? "." : o.folder;
  std::vector<bool> made(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::FileEntry& file = files[i];
    if (!chosen[i] || file.deleted || hosts[i].path.empty()) continue;
    const std::string name = fs::shownDiskText(file.name, utf8());
    const std::string target = folder + "/" + hosts[i].path;
    const std::int32_t p = file.parent;
    if (p >= 0 && (static_cast<std::size_t>(p) >= i ||
                   !made[static_cast<std::size_t>(p)])) {
      err_ << "d88fs: cannot write " << shown(target)
           << ": its folder was not made\n";
      status = kFsExitFailure;
      continue;
    }
    out_ << (file.directory ? "making " : "writing ") << name;
    if (!hosts[i].why.empty()) {
      out_ << " as " << fs::shownDiskText(hosts[i].path, utf8()) << " ("
           << hosts[i].why << ")";
    }
    out_ << "\n";
    // A name the host takes for another entry's short name would replace
    // that file, or write into that folder.
    if (namesAnotherEntry(target)) {
      err_ << "d88fs: cannot " << (file.directory ? "make folder " : "write ")
           << shown(target)
           << ": it is the short name of another file or folder there\n";
      status = kFsExitFailure;
      continue;
    }
    if (file.directory) {
      const Result<bool> madeFolder = makeFolder(target);
      if (!madeFolder.value) {
        err_ << "d88fs: cannot make folder " << shown(target) << ": "
             << madeFolder.failure << "\n";
        status = kFsExitFailure;
      }
      made[i] = madeFolder.value;
      continue;
    }
    for (const std::string& problem : file.problems) {
      err_ << "d88fs: warning: " << name << ": "
           << fs::shownDiskText(problem, utf8()) << "\n";
    }
    fs::FileContent content = fs::readFileContent(device, fileSystem, file);
    for (const std::string& note : content.notes) {
      err_ << "d88fs: warning: " << name << ": " << note << "\n";
    }
    if (o.trim) {
      const std::string rule = fs::trimAtEndMark(file, content.bytes);
      if (!rule.empty()) err_ << "d88fs: " << name << ": " << rule << "\n";
    }
    if (identifyFile(target.c_str()).sameAs(reader.fileIdentity())) {
      err_ << "d88fs: cannot write " << shown(target)
           << ": it is the input image\n";
      status = kFsExitFailure;
      continue;
    }
    if (const Result<bool> written = replaceFile(target, content.bytes);
        !written.value) {
      err_ << "d88fs: cannot write " << shown(target) << ": " << written.failure
           << "\n";
      status = kFsExitFailure;
    }
  }
  return status;
}

}  // namespace

int runD88Fs(std::span<const char* const> args, Output& out, Output& err,
             const Console& console) {
  FsRun run(out, err, console);
  return run.run(args);
}

}  // namespace d88
