/*
 * Runs the d88fs command: it turns the arguments into a set of options for one verb and carries
 * that verb out, with results on one stream and failures on the other. The reading verbs share one
 * path: open the D88 file, load the chosen image, recognise its file system, then list, check or
 * extract. The changing verbs work on bytes held in memory and write a separate output once the
 * edit has succeeded, while formatting needs no input at all. Parsing settles which options and
 * operands go with the verb, so the later steps use them without testing again.
 */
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
#include "fs/file_writer.h"
#include "image/d88_reader.h"
#include "platform/file_time.h"
#include "platform/image_file.h"
#include "platform/make_folder.h"
#include "platform/memory_source.h"
#include "platform/replace_file.h"
#include "tool/fs/fs_edit.h"
#include "tool/fs/fs_report.h"
#include "tool/fs/host_names.h"
#include "tool/name_display.h"
#include "tool/output_file.h"
#include "tool/patch/file_patch.h"
#include "tool/whole_file.h"

namespace d88 {
namespace {

constexpr std::string_view kUsage =
    "Usage: d88fs ls     [--json] [--all] [--image N] IMAGE\n"
    "       d88fs get    [--image N] [-C DIR] [--trim] IMAGE [NAME...]\n"
    "       d88fs check  [--json] [--image N] IMAGE\n"
    "       d88fs put    [--image N] [--fs KIND] [--as NAME] [--attributes A]\n"
    "                    IMAGE OUTPUT FILE...\n"
    "       d88fs rm     [--image N] [--fs KIND] IMAGE OUTPUT NAME...\n"
    "       d88fs mkdir  [--image N] IMAGE OUTPUT NAME...\n"
    "       d88fs format --fs KIND --media MEDIUM [--name LABEL] OUTPUT\n";
constexpr std::string_view kHelp =
    "Reads the files on a disk image of a D88 file from the disk's own file\n"
    "system (MS-DOS FAT12, N88-BASIC, Hu-BASIC, CP/M), told from the disk\n"
    "itself, and writes files onto it.\n"
    "\n"
    "  ls          list the files: name, size, kind and attributes\n"
    "  get         write the files (all, or the NAMEs given) under DIR\n"
    "  check       say what is wrong with the file system and its files\n"
    "  put         write OUTPUT, a copy of IMAGE with each FILE put onto its\n"
    "              file system (a file of the same name replaced)\n"
    "  rm          write OUTPUT, a copy of IMAGE without the files NAME\n"
    "  mkdir       write OUTPUT, a copy of IMAGE with the folders NAME made\n"
    "              (FAT12)\n"
    "  format      write OUTPUT, a blank formatted disk\n"
    "\n"
    "  --json      ls, check: one JSON object instead of the text\n"
    "  --all       ls: deleted entries too, with what can still be read\n"
    "  --image N   read image N of the file (default 0)\n"
    "  -C DIR      get: write under DIR (default the current folder)\n"
    "  --trim      get: cut a file recorded in whole sectors at the end mark\n"
    "              of its kind (0x1A for text, the zero link of a program)\n"
    "  --as NAME   put: the name on the disk of the one FILE (default its\n"
    "              own name; DIR/NAME puts it into a folder on FAT12)\n"
    "  --attributes A\n"
    "              put: the attributes, comma separated (read-only, hidden,\n"
    "              system, archive; binary, ascii, basic ...), instead of\n"
    "              those the system gives the name\n"
    "  --fs KIND   format: fat12, n88, hu or cpm; put, rm: the file system\n"
    "              the disk holds, for one that cannot tell (an empty CP/M\n"
    "              disk is all 0xE5, as a blank one is)\n"
    "  --media MEDIUM\n"
    "              format: 2d, 2dd, 2hd, 2hc or 1.44m\n"
    "  --name LABEL\n"
    "              format: the volume label, where the system has one\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "put, rm and mkdir change nothing but the file system's sectors, and\n"
    "write OUTPUT whole or not at all: never over IMAGE, never a disk that\n"
    "check finds damaged, and nothing when any FILE or NAME cannot be put\n"
    "(a name the system cannot hold, a full disk or directory).\n"
    "\n"
    "Exit status: 0 done (check: no problem found), 1 a disk with no file\n"
    "system d88fs reads, one that cannot be opened or read, a file that\n"
    "could not be written, a change refused, or problems that check found;\n"
    "2 a wrong command line.\n";

enum class Verb { kLs, kGet, kCheck, kPut, kRm, kMkdir, kFormat };

// One row of the table that parse uses twice: to find the verb by its exact name, and to refuse
// options that do not go with it.
struct VerbName {
  std::string_view name;
  Verb verb;
  // The words must be spelled as parse records them and parted by one space, since they are cut at
  // spaces and compared whole.
  std::string_view options;  // those it takes, space separated
};
constexpr VerbName kVerbs[] = {
    {"ls", Verb::kLs, "--json --all --image"},
    {"get", Verb::kGet, "-C --trim --image"},
    {"check", Verb::kCheck, "--json --image"},
    {"put", Verb::kPut, "--image --fs --as --attributes"},
    {"rm", Verb::kRm, "--image --fs"},
    {"mkdir", Verb::kMkdir, "--image"},
    {"format", Verb::kFormat, "--fs --media --name"},
};
constexpr std::string_view kVerbList =
    "ls, get, check, put, rm, mkdir or format";
// The values --fs accepts, compared exactly and with case. The error texts in parse spell the same
// list out by hand, as they do for kMedia, so a new value has to be added in both places.
constexpr std::string_view kKinds[] = {"fat12", "n88", "hu", "cpm"};
constexpr std::string_view kMedia[] = {"2d", "2dd", "2hd", "2hc", "1.44m"};

// The most bytes of a FILE that is put: more than any disk holds.
constexpr std::int64_t kMaxPutFile = std::int64_t{16} << 20;

// What the command line asked for. The pointers are borrowed from the arguments and not owned, so
// the arguments must stay valid until the run ends; a null pointer means the option or operand was
// not given.
struct Options {
  Verb verb = Verb::kLs;
  bool json = false, all = false, trim = false;
  std::int32_t image = 0;
  const char* folder = nullptr;
  const char* path = nullptr;
  const char* output = nullptr;  // put, rm, mkdir, format
  const char* as = nullptr;
  const char* attributes = nullptr;
  const char* kind = nullptr;
  const char* media = nullptr;
  const char* label = nullptr;
  std::vector<const char*> names;  // get's NAMEs, put's FILEs, rm's NAMEs
};

// The name a host path has on its own: what follows its last separator.
std::string_view leafOf(std::string_view path) {
  // Both separators count on any host: "in/disk\\A.TXT" gives "A.TXT". A path without one is
  // returned whole, and one that ends in a separator gives an empty name.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One run of the command. It keeps references to the two outputs and the console, which must
// outlive it; the rest of the state is local to the methods, and each verb ends in an exit status.
class FsRun {
 public:
  FsRun(Output& out, Output& err, const Console& console)
      : out_(out), err_(err), console_(console) {}

  int run(std::span<const char* const> args);

 private:
  // Returns the text of a usage error, or nothing when the run may go on. Nothing is also returned
  // for help and version, and then the verb is not filled in, so the caller must test those two
  // flags before it looks at the verb.
  std::optional<std::string> parse(std::span<const char* const> args,
                                   Options& o, bool& help, bool& version);
  int get(const Options& o, fs::SectorDevice& device,
          const fs::FileSystem& fileSystem, const D88Reader& reader);
  // put, rm and mkdir: the edit made on a copy of IMAGE, written to OUTPUT.
  int edit(const Options& o);
  // format: a blank formatted disk written to OUTPUT.
  int format(const Options& o);
  // The FILEs of put as the edit puts them; false (reported) when any
  // cannot be read.
  bool readFiles(const Options& o, std::vector<fs::NewFile>& files);
  // Writes `bytes` to OUTPUT whole, read back; false (reported) on failure.
  bool writeOutput(const Options& o, std::span<const std::uint8_t> bytes);
  // "MS-DOS FAT12 2HD, 1228800 bytes free": what a disk just written
  // read back as.
  static std::string describe(const std::string& fileSystem,
                              std::int64_t freeBytes);
  std::string shown(std::string_view path) const {
    return shownPath(path, console_);
  }
  // A console that has no utf8 function counts as one that cannot show UTF-8, so names from the
  // disk are then escaped byte by byte.
  bool utf8() const { return console_.utf8 != nullptr && console_.utf8(); }

  Output& out_;
  Output& err_;
  const Console& console_;
};

std::optional<std::string> FsRun::parse(std::span<const char* const> args,
                                        Options& o, bool& help, bool& version) {
  // The options seen, kept until the verb is known: an option is handled as it is met, and whether
  // it suits the verb can be judged only after the whole line is read.
  std::set<std::string_view> given;
  // The callback's answer tells the reader whether the option stood alone or used up the value
  // after it; a wrong answer would turn a value into an operand or swallow an operand.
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
          given.insert(a);
          return OptionUse::kUsedWithValue;
        }
        if (a == "-C") {
          // An empty folder is refused because get joins the folder and the name with "/": "" and
          // "A.TXT" would make "/A.TXT", a file in the root folder.
          if (value == nullptr || *value == '\0') {
            problem = "-C names a folder";
            return OptionUse::kProblem;
          }
          o.folder = value;
          given.insert(a);
          return OptionUse::kUsedWithValue;
        }
        // These options only store their text, so one branch serves them through a pointer to the
        // field to fill. Only an absent value is refused here; whether --fs and --media name
        // something known is checked later, once the verb is settled.
        const char** text = a == "--as"           ? &o.as
                            : a == "--attributes" ? &o.attributes
                            : a == "--fs"         ? &o.kind
                            : a == "--media"      ? &o.media
                            : a == "--name"       ? &o.label
                                                  : nullptr;
        if (text != nullptr) {
          if (value == nullptr) {
            problem = std::string(a) + " takes a value";
            return OptionUse::kProblem;
          }
          *text = value;
          given.insert(a);
          return OptionUse::kUsedWithValue;
        }
        return OptionUse::kUnknown;
      });
  help = line.help;
  version = line.version;
  // Errors are looked at before help and version, so a line the reader found fault with is
  // reported as wrong even if it also asks for help.
  if (!line.unknownOption.empty()) {
    return "unknown option '" + shown(line.unknownOption) + "'";
  }
  if (!line.problem.empty()) return line.problem;
  if (help || version) return std::nullopt;
  if (line.operands.empty()) {
    return "no verb given: " + std::string(kVerbList);
  }
  const std::string_view verb = line.operands[0];
  const VerbName* named = nullptr;
  for (const VerbName& v : kVerbs) {
    if (v.name == verb) named = &v;
  }
  if (named == nullptr) {
    return "unknown verb '" + shown(verb) + "': " + std::string(kVerbList);
  }
  o.verb = named->verb;
  // Walks the verb's words and looks for a whole match. For get, "-C --trim --image" is cut at 0
  // to 2, 3 to 9 and 10 to 17; after the last word find gives npos, min turns that into the size,
  // 17, and at becomes 18, which ends the loop. With --json no word matches, and the line is
  // refused.
  for (const std::string_view option : given) {
    bool ok = false;
    const std::string_view allowed = named->options;
    for (std::size_t at = 0; at < allowed.size();) {
      const std::size_t end = std::min(allowed.find(' ', at), allowed.size());
      if (allowed.substr(at, end - at) == option) ok = true;
      at = end + 1;
    }
    if (!ok) {
      return std::string(option) + " does not go with " + std::string(verb);
    }
  }
  const std::vector<const char*>& operands = line.operands;
  switch (o.verb) {
    case Verb::kLs:
    case Verb::kCheck:
    case Verb::kGet:
      // The verb itself is operand 0, so two operands mean a verb and an IMAGE; what follows is
      // kept as names, which only get may have.
      if (operands.size() < 2) return "no IMAGE given";
      o.path = operands[1];
      o.names.assign(operands.begin() + 2, operands.end());
      if (o.verb != Verb::kGet && !o.names.empty()) {
        return std::string(verb) + " takes one IMAGE";
      }
      return std::nullopt;
    case Verb::kPut:
    case Verb::kRm:
    case Verb::kMkdir: {
      const char* what = o.verb == Verb::kPut ? "FILE" : "NAME";
      // Four operands are the least: the verb, IMAGE, OUTPUT and one name. With three, the last
      // would be taken for OUTPUT and there would be nothing to do.
      if (operands.size() < 4) {
        return std::string(verb) + " takes IMAGE OUTPUT " + what + "...";
      }
      o.path = operands[1];
      o.output = operands[2];
      o.names.assign(operands.begin() + 3, operands.end());
      // One name on the disk cannot serve several files. The test sits in the code shared by three
      // verbs, but only put can reach it with --as set, as the option check above has refused it
      // for the others.
      if (o.as != nullptr && o.names.size() != 1) {
        return "--as names one FILE, and " + std::to_string(o.names.size()) +
               " are given";
      }
      if (o.kind != nullptr &&
          std::find(std::begin(kKinds), std::end(kKinds),
                    std::string_view(o.kind)) == std::end(kKinds)) {
        return "--fs takes fat12, n88, hu or cpm, not '" + shown(o.kind) + "'";
      }
      return std::nullopt;
    }
    case Verb::kFormat: {
      if (operands.size() != 2) return "format takes one OUTPUT";
      o.output = operands[1];
      // Both are required, which also lets format pass the two pointers on without testing them
      // for null.
      if (o.kind == nullptr || o.media == nullptr) {
        return "format needs --fs KIND and --media MEDIUM";
      }
      const auto among = [](std::string_view value, const auto& names) {
        return std::find(std::begin(names), std::end(names), value) !=
               std::end(names);
      };
      if (!among(o.kind, kKinds)) {
        return "--fs takes fat12, n88, hu or cpm, not '" + shown(o.kind) + "'";
      }
      if (!among(o.media, kMedia)) {
        return "--media takes 2d, 2dd, 2hd, 2hc or 1.44m, not '" +
               shown(o.media) + "'";
      }
      return std::nullopt;
    }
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
  // The verbs that write an image leave here, before IMAGE is opened: format has none, and edit
  // opens it itself so that it can compare it with OUTPUT first.
  if (o.verb == Verb::kFormat) return format(o);
  if (o.verb == Verb::kPut || o.verb == Verb::kRm || o.verb == Verb::kMkdir) {
    return edit(o);
  }
  const std::string path = shownInput(o.path, console_);
  D88Reader reader;
  const ReadResult<bool> opened = openInput(reader, o.path);
  // Two different failures: no value means the file did not open, while a value together with a
  // failure text means it opened but its content could not be taken in. Both tests are needed, as
  // the second case would otherwise go on with incomplete input.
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
  // Images are numbered from 0, so a file with 2 images takes 0 and 1 and refuses 2.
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
  // The device reads through the reader, so the image has to be loaded before it is made, and the
  // reader must live as long as it does. get uses the same device for file contents, which is why
  // its first failure is looked at again after the verb has run.
  fs::D88SectorDevice device(reader);
  const fs::ReadAttempt found = fs::findFileSystem(device);
  // A read failure is tested before the plain "not recognised" answer: a sector that could not be
  // read may be why nothing was recognised, and blaming the format would mislead. If a file system
  // was found in spite of a failure, the run goes on and reports it at the end.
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
  // Holds views of the path strings, not copies, so `path` has to stay alive while the reports are
  // printed.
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
    default:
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

// Writes the chosen entries under the folder, in the order of the listing. A failure on one entry
// is reported and sets the status, and the loop goes on with the next, so one bad name does not
// keep the rest from being written.
int FsRun::get(const Options& o, fs::SectorDevice& device,
               const fs::FileSystem& fileSystem, const D88Reader& reader) {
  const std::vector<fs::FileEntry>& files = fileSystem.files;
  // Worked out from the full list and not just the chosen files, so that a file gets the same host
  // name whether it is fetched alone or with the others: the second of two files named A.TXT is
  // A~2.TXT either way. The result has the same indexes as `files`.
  const std::vector<fs::HostName> hosts = fs::hostNames(files);
  // The files named, each folder named with what it holds, and the folders
  // that hold them.
  std::vector<bool> chosen(files.size(), o.names.empty());
  int status = kFsExitSuccess;
  for (const char* name : o.names) {
    bool matched = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The whole name must match, with case. The search does not stop at the first hit, so when
      // several live entries share the name, each is chosen.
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
  // Spreads the choice down from folders to what they hold. One forward pass reaches any depth
  // because a folder comes before its contents: SUB marks SUB/IN, which is met later and marks
  // SUB/IN/A.TXT.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::int32_t p = files[i].parent;
    if (p >= 0 && static_cast<std::size_t>(p) < i &&
        chosen[static_cast<std::size_t>(p)]) {
      chosen[i] = true;
    }
  }
  // Spreads the choice up, so that the folders around a chosen file are made. It runs backwards to
  // have a child mark its parent before the parent is visited, and it must come after the downward
  // pass: the other way round, asking for SUB/A.TXT would choose SUB and then everything in it.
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
  // Which entries are folders that now exist on the host; it has the same indexes as `files` and
  // stays false for plain files.
  std::vector<bool> made(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::FileEntry& file = files[i];
    if (!chosen[i] || file.deleted || hosts[i].path.empty()) continue;
    const std::string name = fs::shownDiskText(file.name, utf8());
    const std::string target = folder + "/" + hosts[i].path;
    const std::int32_t p = file.parent;
    // A folder that could not be made leaves its flag false, so what it holds is refused here, and
    // so on down through deeper folders. A parent placed at or after its child counts as not made
    // too, as it has not been handled yet.
    if (p >= 0 && (static_cast<std::size_t>(p) >= i ||
                   !made[static_cast<std::size_t>(p)])) {
      err_ << "d88fs: cannot write " << shown(target)
           << ": its folder was not made\n";
      status = kFsExitFailure;
      continue;
    }
    // Said before the attempt, so a failure message that follows can be matched to its file; the
    // line alone does not mean that the file was written.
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
    // Notes on the content are warnings: they leave the status alone, and the bytes that were
    // obtained are still written. A read error met on the way is kept by the device, and run turns
    // it into a failed exit afterwards.
    fs::FileContent content = fs::readFileContent(device, fileSystem, file);
    for (const std::string& note : content.notes) {
      err_ << "d88fs: warning: " << name << ": " << note << "\n";
    }
    if (o.trim) {
      const std::string rule = fs::trimAtEndMark(file, content.bytes);
      if (!rule.empty()) err_ << "d88fs: " << name << ": " << rule << "\n";
    }
    // Compares the files themselves and not their paths, as the same image can be reached by
    // different paths. It has to come before the replacement, which would otherwise destroy the
    // image being read.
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

// Works in stages, each of which stops the run on failure: open IMAGE, compare it with OUTPUT,
// collect the edit, load the whole file, apply the edit in memory, write. OUTPUT is touched only
// in the last stage, so an error in an earlier one leaves it as it was.
int FsRun::edit(const Options& o) {
  const std::string path = shownInput(o.path, console_);
  const std::string output = shown(o.output);
  D88Reader reader;
  const ReadResult<bool> opened = openInput(reader, o.path);
  if (!opened.value) {
    err_ << "d88fs: cannot open " << path << ": " << opened.failure << "\n";
    return kFsExitFailure;
  }
  if (!opened.failure.empty()) {  // a pipe too large to hold
    err_ << "d88fs: cannot read " << path << ": " << opened.failure << "\n";
    return kFsExitFailure;
  }
  // Tested as soon as IMAGE is open, by identity and not by path, so that a second path to the
  // same file is refused as well.
  if (identifyFile(o.output).sameAs(reader.fileIdentity())) {
    err_ << "d88fs: " << inputImageRefusal(output) << "\n";
    return kFsExitFailure;
  }
  FsEdit edit;
  if (o.kind != nullptr) edit.kind = o.kind;
  // The middle of the error text "cannot ... IMAGE", set to suit the verb.
  const char* doing = "put files onto";
  if (o.verb == Verb::kPut) {
    edit.action = FsEdit::Action::kPut;
    if (!readFiles(o, edit.files)) return kFsExitFailure;
  } else {
    edit.action = o.verb == Verb::kRm ? FsEdit::Action::kRemove
                                      : FsEdit::Action::kMakeFolders;
    doing = o.verb == Verb::kRm ? "remove files from" : "make folders on";
    edit.names.assign(o.names.begin(), o.names.end());
  }
  const WholeFile whole = readWholeFile(reader, kMaxPatchedSize);
  if (!whole.ok()) {
    err_ << "d88fs: cannot read " << path << ": "
         << (whole.tooLarge ? "it is too large to change in memory"
                            : whole.failure)
         << "\n";
    return kFsExitFailure;
  }
  // The edit is given the bytes of the whole D88 file and the number of the image to change, and
  // hands back the new bytes with the status. On refusal the status message comes first and each
  // problem follows on an indented line.
  const FsEditResult result = editFileSystem(whole.bytes, o.image, edit);
  if (!result.status.ok()) {
    err_ << "d88fs: cannot " << doing << " " << path << ": "
         << fs::shownDiskText(result.status.message, utf8()) << "\n";
    for (const std::string& problem : result.problems) {
      err_ << "d88fs:   " << fs::shownDiskText(problem, utf8()) << "\n";
    }
    return kFsExitFailure;
  }
  // Written before anything is said on the output, so the lines below report what has been done;
  // get, in contrast, announces each file first.
  if (!writeOutput(o, result.bytes)) return kFsExitFailure;
  if (o.verb == Verb::kPut) {
    for (const fs::NewFile& file : edit.files) {
      out_ << "putting " << fs::shownDiskText(file.name, utf8()) << " ("
           << file.bytes.size() << " bytes)\n";
    }
  } else {
    for (const std::string& name : edit.names) {
      out_ << (o.verb == Verb::kRm ? "removing " : "making folder ")
           << fs::shownDiskText(name, utf8()) << "\n";
    }
  }
  out_ << "wrote " << output << ": "
       << describe(result.fileSystemName, result.freeBytes) << "\n";
  return kFsExitSuccess;
}

// Goes through the whole list even after a failure, so that one run names each file that cannot be
// read. The false result then stops the edit, and a partly filled `files` is not used.
bool FsRun::readFiles(const Options& o, std::vector<fs::NewFile>& files) {
  bool ok = true;
  for (const char* name : o.names) {
    const std::string shownName = shown(name);
    auto cannot = [&](const std::string& why) {
      err_ << "d88fs: cannot read " << shownName << ": " << why << "\n";
      ok = false;
    };
    // A pipe would wait for a writer for good, a device could give
    // anything: what is put is a file.
    if (const std::string kind = specialFileKind(name); !kind.empty()) {
      cannot("it is " + kind + ", not a regular file");
      continue;
    }
    ImageFile file;
    if (!file.open(name)) {
      cannot(file.error());
      continue;
    }
    // One byte more than the expected size, so that growth shows: a file of 100 bytes gets a
    // buffer of 101, and a read of 101 means it has grown. The clamp bounds the memory: for a
    // larger file the buffer is 16 MiB plus 1 byte, and filling it proves the file is over the
    // limit.
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(
            std::clamp<std::int64_t>(file.size(), 0, kMaxPutFile)) +
        1);
    const std::int64_t got =
        file.read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (!file.error().empty()) {
      cannot(file.error());
      continue;
    }
    // The limit is tested first when choosing the message, because a file over it also differs
    // from its stated size, having been read only in part. A short read is caught by the same
    // comparison.
    if (got > kMaxPutFile || got != file.size()) {
      cannot(got > kMaxPutFile ? "it is larger than any disk holds"
                               : "its size changed while it was read");
      continue;
    }
    bytes.resize(static_cast<std::size_t>(got));
    fs::NewFile put;
    put.name = o.as != nullptr ? std::string(o.as) : std::string(leafOf(name));
    put.bytes = std::move(bytes);
    if (o.attributes != nullptr) put.attributes = o.attributes;
    // When the host gives no modification time, the field keeps its default and the file is still
    // put.
    if (const std::optional<LocalTime> t = modificationTime(name)) {
      put.modified = fs::FileTime{t->year, t->month,  t->day,
                                  t->hour, t->minute, t->second};
    }
    files.push_back(std::move(put));
  }
  return ok;
}

bool FsRun::writeOutput(const Options& o, std::span<const std::uint8_t> bytes) {
  // A single place for the failure message that edit and format share; their callers only return
  // the failing status.
  if (const Result<bool> written = writeVerifiedFile(o.output, bytes);
      !written.value) {
    err_ << "d88fs: cannot write " << shown(o.output) << ": " << written.failure
         << "\n";
    return false;
  }
  return true;
}

std::string FsRun::describe(const std::string& fileSystem,
                            std::int64_t freeBytes) {
  return fileSystem + ", " + std::to_string(freeBytes) + " bytes free";
}

// Builds the blank disk in memory and then writes it, so a refused combination of kind, medium and
// label leaves OUTPUT untouched. parse has made sure that the kind and the medium are both given
// and known.
int FsRun::format(const Options& o) {
  const std::string output = shown(o.output);
  const std::string label = o.label == nullptr ? "" : o.label;
  const FsFormatResult result = formatImage(o.kind, o.media, label);
  if (!result.status.ok()) {
    err_ << "d88fs: cannot format " << output << ": " << result.status.message
         << "\n";
    return kFsExitFailure;
  }
  if (!writeOutput(o, result.bytes)) return kFsExitFailure;
  out_ << "formatted " << output << ": "
       << describe(result.fileSystemName, result.freeBytes) << "\n";
  // For information only: the disk has been written by now, and the exit status stays a success.
  if (!result.missing.empty()) {
    out_ << "a disk formatted by the system's own software would also hold:\n";
    for (const std::string& line : result.missing) {
      out_ << "  " << line << "\n";
    }
  }
  return kFsExitSuccess;
}

}  // namespace

// The entry point for callers: it builds a run that lasts for this one call and returns its exit
// status. Text goes to the two outputs passed in, which lets a caller collect it.
int runD88Fs(std::span<const char* const> args, Output& out, Output& err,
             const Console& console) {
  FsRun run(out, err, console);
  return run.run(args);
}

}  // namespace d88
