// golden_outputs: what the four programs print, write and return, held
// against the records kept in testing/golden/.
//
// Each case starts d88cut, d88info, d88put or d88diff as a user's shell
// would (testing/run_program: its own process, the locale set through the
// environment, signals at their defaults), in a fresh folder of its own
// holding only the case's inputs, one or more times in a row. For each run
// it records the command line, the exit status, standard output, standard
// error and every file the run made, changed or removed in that folder.
// Those records are compared with the stored ones, case by case:
//
//   golden_outputs            compare (what the ctest golden_outputs runs);
//                             status 1 when any case differs, and the
//                             whole of what this run gave is left in
//                             ./golden-actual/ beside the report
//   golden_outputs --update   run every case and write the records anew
//   --only TEXT               either way, only the cases whose name holds
//                             TEXT (with --update, the others keep theirs)
//   --jobs N                  run N cases at a time (4 by default)
//   --times                   also say how long the inputs and the slowest
//                             cases took
//
// Regenerating is a deliberate act, for a change of output that is meant:
// run --update from the build folder, then read `git diff testing/golden`
// before committing it. A comparison never writes the records.
//
// The Windows build (D88CUT_TEST_D88CUT and the others naming the .exe
// files, D88CUT_TEST_LAUNCHER naming Wine, as .ci/run sets them) prints the
// system's reasons in Windows' words and sees its own path as Z:\...; its
// records are testing/golden/windows/GROUP.txt, which hold only the cases
// whose record differs there, and --update under those variables rewrites
// them (after the Linux records are up to date). Cases about POSIX matters
// (a path such as /dev/stdin, control characters in file names) and the
// crafted images of gigabytes, which Wine reads far too slowly, are not run
// against it, each saying why. Wine now and then fails to start a program
// when many start at once, so there a case that does not give its record is
// run again, alone, up to twice, and the report says so and what the first
// run gave.
//
// The records are text: `$` and the command line (the folder of the case is
// `<tmp>`, a program's path is `<d88cut>` and so on, standard input piped
// from a file `< NAME`, output sent to one `> NAME`; `~` and what the case
// changed in the folder between two runs), then the status and the outputs. An
// output of up to 4 KiB (a written file up to 512 bytes) is kept whole, a line
// per `|` line, each byte outside printable ASCII and the backslash as \xNN; a
// larger one as its length and SHA-256; a written file over 64 MiB (the copy of
// a crafted image of gigabytes, mostly holes) as its length and the SHA-256 of
// its 4 KiB blocks that are not all zeros, each after its offset, so that the
// holes need not be hashed. The program's path, the folder of the case and the
// version number are put as their tokens in standard output and standard error
// before they are kept, so that neither the build folder nor a new version
// changes a record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/crafted_images.h"
#include "testing/d88_builder.h"
#include "testing/run_program.h"
#include "testing/sha256.h"
#include "testing/temp_dir.h"

namespace d88::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Blob = std::shared_ptr<const Bytes>;

// Bound for standard output and standard error. blobRecord tests for more than this, so 4096 bytes
// are still shown whole and 4097 become a digest. The count is taken after normalized() has put
// its tokens in, so the length of the build folder's path cannot move an output across the bound.
constexpr std::size_t kInlineOutput = 4096;
// Bound for files a run made or changed. A 256-byte file such as the MUS00 of the d88put cases is
// therefore shown whole in the record, while a PROG of 12032 bytes or a disk image becomes a
// length and a digest.
constexpr std::size_t kInlineFile = 512;
// 67108864 bytes. Up to and including this size runStep reads a file whole into memory; above it
// nonZeroBlockDigest reads it piece by piece. The type is that of Entry::size, so the comparison
// holds for files over 4 GiB too.
constexpr std::uintmax_t kWholeHashLimit = std::uintmax_t{64} << 20;
// The unit in which nonZeroBlockDigest hashes. It decides which bytes share an offset in the
// digest, so another value changes the stored digests of files over kWholeHashLimit. kChunk there
// must stay a multiple of it.
constexpr std::size_t kDigestBlock = 4096;

// ---------------------------------------------------------------------------
// What a case is.

struct Step {
  // argv[0] is the program's name: d88cut, d88info, d88put or d88diff.
  // Empty for a step that only changes the folder (`edit`).
  std::vector<std::string> argv;
  // NAME=VALUE entries for this run, shown in the record before the program's name. An entry that
  // starts with LC_ALL= also keeps runStep from adding kDefaultLocale.
  std::vector<std::string> environment;
  // Read when the step runs, not when the case is built, so it can name a file that an earlier
  // step made, as the patch cases do with fix.d88patch.
  std::string stdinFrom;  // a file of the folder, piped in
  // Its content is recorded as the run's standard output, and runStep then leaves the name out of
  // the files made or changed, so that it is not recorded twice.
  std::string stdoutTo;   // a file of the folder standard output goes to
  // Standard output is "full" (/dev/full), "closed", or a pipe whose reader
  // is "gone"; captured when empty.
  std::string stdoutKind;
  // Goes into the record after "~ ", so a change of wording changes the record as much as a change
  // of `edit` does.
  std::string editWords;  // what `edit` does, as the record says it
  std::function<void(const fs::path&)> edit;
};

// Filled by chained calls that each return the case itself. run() and edit() append a step;
// from(), to(), failing() and env() change the step appended last, so they have to follow the
// run() they belong to. Once built, a case is only read, which lets the worker threads of
// goldenMain share it through a const pointer.
struct Case {
  // Picks the record file, and has to be one of kGroups: goldenMain writes and compares records
  // group by group over that list. Group and name together must be unique among the cases.
  std::string group;
  // Stands in the record's "== " line and is the key by which the stored record is found again, so
  // it must fit on one line.
  std::string name;
  // Names relative to the case's folder, with their bytes. The bytes are shared: hundreds of cases
  // can hold the sample of 348848 bytes without a copy for each.
  std::vector<std::pair<std::string, Blob>> files;
  // Made before the files are written, and empty unless a file's name lies inside one of them.
  std::vector<std::string> folders;
  // Writes a crafted image as in.d88 into the case's folder, if set.
  bool (*craft)(const fs::path&) = nullptr;
  // How much disk space the case takes, to start the largest first.
  std::uintmax_t weight = 0;
  // Run in order in one and the same folder, so a later step sees what the earlier ones left
  // there.
  std::vector<Step> steps;
  // Why the case is not run against the Windows build, if it is not.
  std::string posixOnly;

  // The name may hold folders, as "disks/sample.d88" does; runCase makes them. When a name is
  // added twice, the bytes added last stay, since the files are written in order.
  Case& file(std::string fileName, Blob bytes) {
    files.emplace_back(std::move(fileName), std::move(bytes));
    return *this;
  }
  // Used where a program is to meet a folder in place of an image, a patch or an output.
  Case& folder(std::string folderName) {
    folders.push_back(std::move(folderName));
    return *this;
  }
  // Appends a step with the default environment and captured output. argv[0] is a bare program
  // name, which runStep turns into the path of the tested build.
  Case& run(std::vector<std::string> argv) {
    Step step;
    step.argv = std::move(argv);
    steps.push_back(std::move(step));
    return *this;
  }
  // The last run's standard input is piped from `fileName`.
  Case& from(std::string fileName) {
    // Needs a step to be there already: back() of an empty vector is undefined. The same holds for
    // to(), failing() and env().
    steps.back().stdinFrom = std::move(fileName);
    return *this;
  }
  // The last run's standard output goes to `fileName`.
  Case& to(std::string fileName) {
    // The file is looked for in the case's folder, so later steps can use it as an input.
    steps.back().stdoutTo = std::move(fileName);
    return *this;
  }
  // The last run's standard output fails: see Step::stdoutKind.
  Case& failing(std::string kind) {
    // runStep compares the word with "full", "closed" and "gone"; with a word that is none of
    // these it captures the output as usual.
    steps.back().stdoutKind = std::move(kind);
    return *this;
  }
  // Adds to the entries the step has, so several calls give several variables.
  Case& env(std::string entry) {
    steps.back().environment.push_back(std::move(entry));
    return *this;
  }
  // Leaves argv empty, which is how runStep tells an edit from a run. `f` is kept and called
  // later, possibly on another thread, so it must own what it uses rather than refer to locals of
  // its maker.
  Case& edit(std::string words, std::function<void(const fs::path&)> f) {
    Step step;
    step.editWords = std::move(words);
    step.edit = std::move(f);
    steps.push_back(std::move(step));
    return *this;
  }
  // A reason that is not empty is what makes goldenMain skip the case against the Windows build;
  // the text is printed after the case's name.
  Case& posix(std::string why) {
    posixOnly = std::move(why);
    return *this;
  }
};

// Sets the two fields that identify a case; the add...Cases functions wrap it so that their group
// name is written once.
Case newCase(std::string group, std::string name) {
  Case c;
  c.group = std::move(group);
  c.name = std::move(name);
  return c;
}

// ---------------------------------------------------------------------------
// Records.

// The bytes as a record shows them: printable ASCII as it is, the backslash,
// every other byte and a space at the end (which editors drop) as \xNN.
std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    const auto b = static_cast<unsigned char>(ch);
    // The callers pass one line or one word at a time, so the end of `bytes` is the end of a line:
    // "a b " gives `a b\x20`, with the inner space left alone.
    const bool trailingSpace = b == ' ' && i + 1 == bytes.size();
    // The test and the digits below work on the unsigned value, as a char may be negative and
    // would then index outside kHex. The two digits are lower case: a tab gives \x09, a backslash
    // \x5c, and the UTF-8 bytes E6 97 A5 give \xe6\x97\xa5.
    if (b >= 0x20 && b < 0x7F && b != '\\' && !trailingSpace) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// `label: N bytes` and the bytes' lines, or their digest when over `limit`.
std::string blobRecord(const std::string& label, std::string_view bytes,
                       std::size_t limit) {
  // Said in words, so that no output and an output of one empty line ("1 byte", then a bare `|`)
  // look different.
  if (bytes.empty()) return label + ": empty\n";
  std::string out = label + ": " + std::to_string(bytes.size()) +
                    (bytes.size() == 1 ? " byte" : " bytes");
  // Length and digest are both of the bytes as passed in, which for standard output and standard
  // error means with the tokens already in place.
  if (bytes.size() > limit) return out + ", sha256 " + sha256Hex(bytes) + "\n";
  out += "\n";
  std::size_t at = 0;
  // "a\n" gives `| a` and ends here, as `at` has reached the size. "a\nb" gives `| a`, `| b` and
  // then the note about the missing newline, so the two cannot be confused.
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at);
    const std::string_view line = bytes.substr(
        at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A line of content starts with `|`, which keeps it apart from the "== ", "$ " and "~ " lines
    // that readRecords and firstDifference look for. An empty line gets no space after the bar,
    // since a space at a line's end is easily lost in an editor.
    out += line.empty() ? "|\n" : "| " + escaped(line) + "\n";
    if (end == std::string_view::npos) {
      out += "\\ no newline at the end\n";
      break;
    }
    at = end + 1;
  }
  return out;
}

// Binary, so that carriage returns and control bytes come through unchanged. A file that cannot be
// opened reads as an empty string, without an error.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The SHA-256 of every 4 KiB block of the file that is not all zeros, each
// after its offset (8 bytes, little-endian). The holes the system tells are
// skipped, as they read as zeros.
std::string nonZeroBlockDigest(const fs::path& path) {
  // Other worker threads start programs while this descriptor is open; close-on-exec keeps it from
  // being handed on to them.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The word takes the digest's place in the record, so a failure shows up as a difference from a
  // stored digest.
  if (fd < 0) return "unreadable";
  struct stat st {};
  fstat(fd, &st);
  const off_t size = st.st_size;
  // 256 blocks of 4096 bytes. Because it is a whole number of blocks, the read after a full chunk
  // begins at a block boundary again.
  constexpr off_t kChunk = 1 << 20;
  const off_t block = static_cast<off_t>(kDigestBlock);
  Sha256 hash;
  std::vector<char> buffer(kChunk);
  const std::vector<char> zeros(kDigestBlock, 0);
  off_t at = 0;
  bool ok = true;
  while (ok && at < size) {
    // Finds the next stored data at or after `at`. Skipping straight to it is what keeps a file of
    // gigabytes with little data in it quick to digest.
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    off_t hole = lseek(fd, data, SEEK_HOLE);
    // The end of a file counts as a hole, so for the last stretch of data SEEK_HOLE normally gives
    // the file's size; the size is also what is used if the call fails.
    if (hole < 0) hole = size;
    // Rounds down to a block boundary, as blocks are counted from offset 0 wherever the data
    // begin. With data from 5000 and a hole at 9000, `at` starts at 4096 and the bound below is
    // (9000 - 4096 + 4095) / 4096 = 2 blocks, so 4096 ... 12287 is read. `at` then stands on a
    // boundary again, so no block is hashed twice.
    for (at = data / block * block; at < hole;) {
      const auto want = static_cast<std::size_t>(std::min(
          {kChunk, size - at, (hole - at + block - 1) / block * block}));
      // `want` does not go past the size taken at the start, so a short count means that the file
      // changed or a read failed; either gives "unreadable" and no partial digest.
      if (pread(fd, buffer.data(), want, at) != static_cast<ssize_t>(want)) {
        ok = false;
        break;
      }
      for (std::size_t b = 0; b < want; b += kDigestBlock) {
        // The file's last block may be shorter than 4096 bytes; only the bytes it has are compared
        // and hashed.
        const std::size_t n = std::min(kDigestBlock, want - b);
        // Data regions can hold zeros as well. Dropping those blocks makes the digest depend on
        // the file's content and not on how the file system happened to place the holes.
        if (std::memcmp(buffer.data() + b, zeros.data(), n) == 0) continue;
        // The offset goes into the hash before the block, so that the same block at another place
        // gives another digest. Offset 12288 is hashed as 00 30 00 00 00 00 00 00, whatever the
        // byte order of the machine.
        const auto offset = static_cast<std::uint64_t>(at) + b;
        std::uint8_t le[8];
        for (int i = 0; i < 8; ++i) {
          le[i] = static_cast<std::uint8_t>(offset >> (8 * i));
        }
        hash.update(le, sizeof le);
        hash.update(buffer.data() + b, n);
      }
      at += static_cast<off_t>(want);
    }
  }
  close(fd);
  return ok ? hash.finishHex() : "unreadable";
}

// What is compared to find out whether a run touched something. Size alone would miss a rewrite of
// the same length; the time catches a file written in place, and the inode a file that was
// replaced by another of the same name.
struct Entry {
  char type = '?';  // f file, d folder, l link, ? other
  std::uintmax_t size = 0;
  std::int64_t mtimeNs = 0;
  std::uint64_t inode = 0;
  bool operator==(const Entry&) const = default;
};

// The keys are paths relative to `dir`, without `dir` itself. A map keeps them sorted, so the
// order in the record does not depend on the order in which the system lists a folder. An error
// ends the walk with the entries found so far.
std::map<std::string, Entry> snapshot(const fs::path& dir) {
  std::map<std::string, Entry> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    // lstat describes a link itself, not what it points to, so a link is recorded as one even when
    // its target is missing.
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    Entry e;
    e.type = S_ISREG(st.st_mode)   ? 'f'
             : S_ISDIR(st.st_mode) ? 'd'
             : S_ISLNK(st.st_mode) ? 'l'
                                   : '?';
    e.size = static_cast<std::uintmax_t>(st.st_size);
    e.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                st.st_mtim.tv_nsec;
    e.inode = st.st_ino;
    // generic_string gives forward slashes, which keeps names in subfolders the same in each
    // record.
    entries[fs::relative(it->path(), dir).generic_string()] = e;
  }
  return entries;
}

void replaceAll(std::string& text, const std::string& from,
                const std::string& to) {
  // An empty string is found at every position, so the loop would insert `to` without end.
  if (from.empty()) return;
  // The search goes on behind the text just put in. That matters when `to` holds `from`: replacing
  // "d88cut" by "<d88cut>" would otherwise find its own result again and again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The names a step may give as argv[0]. normalized() goes through the same list to put the
// programs' tokens in.
const std::vector<std::string> kPrograms = {"d88cut", "d88info", "d88put",
                                            "d88diff"};

// A name other than the first three gets the path of d88diff, so argv[0] of a step has to be
// spelled as in kPrograms.
std::string programPath(const std::string& name) {
  if (name == "d88cut") return d88cutPath();
  if (name == "d88info") return d88infoPath();
  if (name == "d88put") return d88putPath();
  return d88diffPath();
}

// Standard output or error with the tokens put in.
std::string normalized(std::string text, const fs::path& dir) {
  // Each path is looked for in two forms: the one invocationName gives and the path as it stands.
  // The version comes last because a folder name may contain its digits; replaced first, it would
  // break up the path and the path would no longer be found.
  for (const std::string& name : kPrograms) {
    const std::string path = programPath(name);
    replaceAll(text, invocationName(path), "<" + name + ">");
    replaceAll(text, path, "<" + name + ">");
  }
  replaceAll(text, invocationName(dir.string()), "<tmp>");
  replaceAll(text, dir.string(), "<tmp>");
  replaceAll(text, D88CUT_VERSION, "<version>");
  return text;
}

// For reading, not for running: a word made of the listed characters stays bare, an empty one
// shows as '', others are put in quotes with their bytes escaped. An argument inside the case's
// folder gets quotes too, as `<` and `>` are not in the list.
std::string shellWord(const std::string& word) {
  const bool plain =
      !word.empty() && word.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV"
                           "WXYZ0123456789._/=+,:@%-") == std::string::npos;
  return plain ? word : "'" + escaped(word) + "'";
}

// Set for each run that does not choose its own locale, so that messages do not follow the locale
// of whoever starts the tests. It is not shown in the record, since it is the same for all those
// runs.
const char kDefaultLocale[] = "LC_ALL=C.UTF-8";

// Gives the text for one step: the command line, how the run ended, its two outputs, then what
// changed in the folder. The changes come from comparing one snapshot taken just before the run
// with one taken just after it.
std::string runStep(const Step& step, const fs::path& dir) {
  // An edit returns before any snapshot is taken, so what it changes is in the `before` of the
  // next run and is not put down to the program.
  if (step.argv.empty()) {
    step.edit(dir);
    return "~ " + step.editWords + "\n";
  }
  std::string record = "$";
  RunOptions options;
  // rfind with position 0 tests whether the entry starts with the text. A step with LC_ALL=C is
  // thus run with that value alone and shown as `$ LC_ALL=C <d88cut> missing.d88`.
  const bool ownLocale = std::any_of(
      step.environment.begin(), step.environment.end(),
      [](const std::string& e) { return e.rfind("LC_ALL=", 0) == 0; });
  if (!ownLocale) options.environment.push_back(kDefaultLocale);
  for (const std::string& e : step.environment) {
    options.environment.push_back(e);
    record += " " + shellWord(e);
  }
  std::vector<std::string> argv = step.argv;
  // The token has to be written before the next line turns argv[0] into the path of the program
  // under test.
  record += " <" + argv[0] + ">";
  argv[0] = programPath(argv[0]);
  for (std::size_t i = 1; i < argv.size(); ++i) {
    // The program gets the argument as it is; only this copy for the record has the folder's path
    // replaced, as that path differs from run to run.
    std::string shown = argv[i];
    replaceAll(shown, dir.string(), "<tmp>");
    record += " " + shellWord(shown);
  }
  if (!step.stdinFrom.empty()) {
    // Taken before the program starts, so the input is what the file held then, even if the run
    // goes on to overwrite it.
    options.stdinBytes = readWhole(dir / step.stdinFrom);
    record += " < " + shellWord(step.stdinFrom);
  }
  if (!step.stdoutTo.empty()) {
    options.stdoutPath = (dir / step.stdoutTo).string();
    record += " > " + shellWord(step.stdoutTo);
  }
  if (step.stdoutKind == "full") {
    // A Linux device on which each write fails with "no space left on device". The program can
    // open it and fails only when its output is really written.
    options.stdoutPath = "/dev/full";
    record += " > /dev/full";
  } else if (step.stdoutKind == "closed") {
    options.closeStdout = true;
    record += " >&-";
  } else if (step.stdoutKind == "gone") {
    options.brokenPipeStdout = true;
    record += " | (a reader that has gone)";
  }
  record += "\n";

  // Both snapshots stand as close to the run as they can: whatever happens in the folder between
  // them is recorded as the program's doing.
  const auto before = snapshot(dir);
  const ProgramResult result = runProgram(argv, dir, options);
  const auto after = snapshot(dir);

  // A process ended by a signal has no exit status of its own, so the record holds one line or the
  // other.
  if (result.signal != 0) {
    record += "killed by signal " + std::to_string(result.signal) + "\n";
  } else {
    record += "status: " + std::to_string(result.exitStatus) + "\n";
  }
  std::string out = result.out;
  // With standard output sent to a file nothing was captured, so the file is read back and
  // recorded in its place.
  if (!step.stdoutTo.empty()) out = readWhole(dir / step.stdoutTo);
  // /dev/full keeps nothing, so the output is recorded as empty.
  if (step.stdoutKind == "full") out.clear();
  record += blobRecord("stdout", normalized(out, dir), kInlineOutput);
  record += blobRecord("stderr", normalized(result.err, dir), kInlineOutput);

  for (const auto& [name, entry] : after) {
    if (name == step.stdoutTo) continue;
    const auto was = before.find(name);
    // Equal type, size, time and inode count as untouched, which keeps the input files out of most
    // records. A file rewritten with the very same bytes is still listed, as its time or inode
    // differs.
    if (was != before.end() && was->second == entry) continue;
    const std::string label =
        was == before.end() ? "made " + name : "changed " + name;
    // Making or removing something inside a folder changes the folder's own time, so a "changed
    // ...: a folder" line can appear next to the line of the file that caused it.
    if (entry.type == 'd') {
      record += label + ": a folder\n";
    } else if (entry.type == 'l') {
      std::error_code ec;
      // The error code keeps a link that cannot be read from throwing; its target is then recorded
      // as empty.
      record += label + ": a link to " +
                escaped(fs::read_symlink(dir / name, ec).string()) + "\n";
    } else if (entry.type != 'f') {
      record += label + ": not a file\n";
    } else if (entry.size > kWholeHashLimit) {
      record += label + ": " + std::to_string(entry.size) +
                " bytes, sha256 of its nonzero 4 KiB blocks " +
                nonZeroBlockDigest(dir / name) + "\n";
    } else {
      record += blobRecord(label, readWhole(dir / name), kInlineFile);
    }
  }
  // Names that were there before and are gone now. A file that the run renamed shows up twice:
  // made under its new name above, removed under the old one here.
  for (const auto& [name, entry] : before) {
    if (!after.count(name)) record += "removed " + name + "\n";
  }
  return record;
}

// Runs on a worker thread, several at a time. It works in a folder of its own and reads the case
// and its shared bytes without changing them, so no lock is needed. Called again for the same case
// it starts from a fresh folder, which the repeated runs for the Windows build rely on.
std::string runCase(const Case& c) {
  TempDir dir;
  for (const std::string& f : c.folders) fs::create_directories(dir / f);
  for (const auto& [name, bytes] : c.files) {
    // Makes the folders in a name such as "disks/sample.d88"; for a plain name this is the case's
    // folder, which is there already.
    fs::create_directories((dir / name).parent_path());
    writeFile(dir / name, *bytes);
  }
  std::string record = "== " + c.name + "\n";
  // The image is written straight into the case's folder and not held in memory. If that fails,
  // the line returned stands where the runs would be, so the case does not match its stored
  // record.
  if (c.craft != nullptr && !c.craft(dir / "in.d88")) {
    return record + "cannot write the crafted image\n";
  }
  for (const Step& step : c.steps) record += runStep(step, dir.path());
  return record;
}

// ---------------------------------------------------------------------------
// Inputs.

Blob blob(Bytes bytes) {
  // Moves the bytes behind a pointer to const. Copying the result copies the pointer, and since no
  // holder can write through it, threads may read it together.
  return std::make_shared<const Bytes>(std::move(bytes));
}
Blob text(std::string_view s) { return blob(Bytes(s.begin(), s.end())); }

// Where the data of sector R `r` of track index `t` of a regular disk lies:
// a header of 0x2B0 bytes, then every track in order, 16 records of a
// 16-byte record header and 256 bytes of data.
std::size_t regularSectorData(int t, int r) {
  // Track 77, sector 4: 688 + 77 * 4352 + 3 * 272 + 16 = 336624. Tracks count from 0 and sectors
  // from 1. It holds for an image whose tracks are stored in order with 16 sectors of 256 bytes
  // each; makeInputs checks that the sample is one.
  return 0x2B0 + static_cast<std::size_t>(t) * 16 * (16 + 256) +
         static_cast<std::size_t>(r - 1) * (16 + 256) + 16;
}

// Takes the image by value, so the caller's copy stays as it is. `at` plus the length of `with`
// must lie within the image, as nothing here makes it longer.
Bytes overwritten(Bytes image, std::size_t at, std::string_view with) {
  std::copy(with.begin(), with.end(), image.begin() + static_cast<long>(at));
  return image;
}

// The common reflected CRC-32, bit by bit, which the BPS format uses for its three checksums.
std::uint32_t crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    // 0 - (crc & 1) is all ones when the bit shifted out is 1 and zero otherwise, so the
    // polynomial is mixed in exactly in the first case, without a branch.
    for (int i = 0; i < 8; ++i)
      crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Low byte first: 0x12345678 is added as 78 56 34 12.
void appendLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The number format of BPS: seven bits a byte, lowest first, with the top bit set on the last
// byte. 127 is FF; 300 has 44 in its low bits and 2 above them, so it becomes 2C, then 2 - 1 = 1
// as 81.
void appendBpsNumber(Bytes& out, std::uint64_t n) {
  while (true) {
    const auto low = static_cast<std::uint8_t>(n & 0x7F);
    n >>= 7;
    if (n == 0) {
      out.push_back(0x80 | low);
      return;
    }
    out.push_back(low);
    // One is taken off for each further byte, as the format wants it. 128 therefore becomes 00 80,
    // and no number has two spellings.
    --n;
  }
}

// A BPS patch turning `source` into `target` (of the same length): the
// bytes they share read from the source, the others given.
Bytes bpsPatch(const Bytes& source, const Bytes& target) {
  // The file is the mark "BPS1", the lengths of source and target, the length of the metadata, the
  // actions and three checksums. Each target index is looked up in `source` too, so the source
  // must not be shorter than the target.
  Bytes out = {'B', 'P', 'S', '1'};
  appendBpsNumber(out, source.size());
  appendBpsNumber(out, target.size());
  // No metadata, so the actions follow at once.
  appendBpsNumber(out, 0);
  std::size_t at = 0;
  while (at < target.size()) {
    // Whether the byte at `at` is shared decides the kind of the whole stretch; the loop below
    // extends it as long as that answer stays the same. Each pass takes at least one byte.
    const bool same = source[at] == target[at];
    std::size_t end = at;
    while (end < target.size() && (source[end] == target[end]) == same) ++end;
    // Length minus one, shifted by two, with the action in the low bits: 0 reads from the source
    // at the current output place, 1 takes the bytes that follow. Four changed bytes such as EDIT
    // give 3 << 2 | 1 = 13, stored as 8D, and then the four bytes.
    appendBpsNumber(out, (end - at - 1) << 2 | (same ? 0 : 1));
    if (!same)
      out.insert(out.end(), target.begin() + static_cast<long>(at),
                 target.begin() + static_cast<long>(end));
    at = end;
  }
  // The order is fixed by the format: source, target, then the patch itself. The last checksum
  // covers all bytes before it, the other two checksums included, so it must be computed after
  // they are in.
  appendLe32(out, crc32(source));
  appendLe32(out, crc32(target));
  appendLe32(out, crc32(out));
  return out;
}

// An IPS record: a 3-byte offset and a 2-byte length, both big-endian.
void appendIpsRecord(Bytes& out, std::size_t at, std::string_view data) {
  // The low 24 bits of the offset are stored: 336624 is 0x0522F0 and becomes 05 22 F0. The data
  // must have 1 to 65535 bytes, as the length has 16 bits and a length of 0 marks a run-length
  // record in IPS.
  out.push_back(static_cast<std::uint8_t>(at >> 16));
  out.push_back(static_cast<std::uint8_t>(at >> 8));
  out.push_back(static_cast<std::uint8_t>(at));
  out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// The sample with the README's damage: track 77 lost, a data CRC error in
// T1 R5, deleted data in T2 R3, single density in T76 R9 (or only the marks).
Bytes markedDisk(bool loseTrack77) {
  // Sector R stands at index R - 1 of a regular track, so s[4] is R5, s[2] is R3 and s[8] is R9.
  ImageBuilder b;
  b.name("D88CUT SAMPLE");
  for (int t = 0; t < 80; ++t) {
    std::vector<Sector> s = regularTrack(t);
    if (t == 1) s[4].status = 0xB0;
    if (t == 2) s[2].deleted = 0x10;
    if (t == 76) s[8].density = 0x40;
    b.track(t, s);
  }
  // The records of track 77 were added all the same; only its table entry becomes 0. Both variants
  // of the disk therefore store the same tracks, and differ in that one entry.
  if (loseTrack77) b.trackOffset(77, 0);
  return b.build();
}

Bytes shortSectorDisk() {
  ImageBuilder b;
  b.name("SHORT");
  for (int t = 0; t < 80; ++t) {
    std::vector<Sector> s = regularTrack(t);
    // The data shrink to 128 bytes while the size code stays 1, which stands for 256. The data
    // length in the header follows the data, as it is not set here, so the record is consistent in
    // the file but shorter than its ID says.
    if (t == 1) s[4].data.resize(128);
    b.track(t, s);
  }
  return b.build();
}

Bytes quirksDisk() {
  // Built twice: the first call, without a size, tells how long the image really is, and the
  // second puts a size 512 bytes larger into the header field. The disk thus claims to go on
  // beyond the end of the file.
  auto build = [](std::optional<std::uint32_t> size) {
    ImageBuilder b = ImageBuilder::planTracks();
    b.name("QUIRKS").media(0x55).writeProtection(0x07);
    // Four sectors, of which R1 is then copied to the end before anything is changed. After that
    // R2 has a C of 9 and R3 claims 0x1000 sectors, while the track holds five records. As track 0
    // is added after the plan tracks, its records lie last in the file.
    std::vector<Sector> t0 = regularTrack(0, 1, 4);
    t0.push_back(t0[0]);  // R1 twice
    t0[1].c = 9;          // a C that is not the track's
    t0[2].count = 0x1000;
    b.track(0, t0);
    b.trackOffset(4, 0x2B0);  // the records of track 1, the first stored
    if (size) b.imageSize(*size);
    return b.build();
  };
  return build(static_cast<std::uint32_t>(build(std::nullopt).size() + 512));
}

// Overwrites `width` bytes, lowest first, and leaves the length of the image as it is. Bits of
// `value` beyond that width are dropped.
Bytes withLe(Bytes image, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    image[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(value >> (8 * i));
  }
  return image;
}

// An xorshift generator with a fixed start, so each run of the tests gets the same bytes and the
// records stay valid. The start must not be 0, because the generator would then give zeros and
// nothing else.
Bytes pseudoRandom(std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 2463534242u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Edits of a file of the case's folder.
std::function<void(const fs::path&)> putBytes(std::string name, std::size_t at,
                                              std::string bytes) {
  // The arguments are captured by value, as the function runs long after putBytes has returned.
  // The other edits below do the same.
  return [=](const fs::path& dir) {
    // A missing file counts as empty and is created by the write below; callers that do not want
    // that have to look first, as addHostileCases does.
    Bytes b = readFile(dir / name).value_or(Bytes{});
    // Grows the file, with zeros in any gap, if the bytes reach past its end. Writing "x" at 256
    // of a 256-byte MUS00 makes it 257 bytes long; bytes inside the file leave its length alone.
    if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    writeFile(dir / name, b);
  };
}
std::function<void(const fs::path&)> cutTo(std::string name, std::size_t size) {
  // resize_file throws if the file is not there, so the step before must have made it. A size
  // above the file's own would lengthen it with zeros.
  return [=](const fs::path& dir) { fs::resize_file(dir / name, size); };
}
std::function<void(const fs::path&)> cutToHalf(std::string name) {
  // The division rounds down, so a file of odd length loses the larger half.
  return [=](const fs::path& dir) {
    fs::resize_file(dir / name, fs::file_size(dir / name) / 2);
  };
}
std::function<void(const fs::path&)> replaceFirst(std::string name,
                                                  std::string from,
                                                  std::string to) {
  // Changes the first match alone, so `from` should be long enough to hit the intended line.
  // Without a match the file is written back with the content it had.
  return [=](const fs::path& dir) {
    std::string s = readWhole(dir / name);
    const std::size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    writeFile(dir / name, Bytes(s.begin(), s.end()));
  };
}

// ---------------------------------------------------------------------------
// The cases.

struct Inputs {
  // Made once by makeInputs and then only read. The cases hold on to the same bytes through the
  // shared pointers.
  Blob sample, edited, renamed, marked, marksOnly, editedMarks, shortSector,
      twoImages, copies64, planTracks, quirks, sjisName, notADisk, random,
      empty, ips, ipsCut, ipsGrows, bps, bpsOther;
  // Name and image, each turned into a case of the group "hostile". The names become case names,
  // so they must differ from each other and from those of `regressions`.
  std::vector<std::pair<std::string, Blob>> extremes;
  std::vector<std::pair<std::string, Blob>> regressions;
};

// Works in a folder that only serves to receive the sample; all results are held in memory. What
// cannot be made ends the program with status 2, apart from status 1, which stands for cases that
// differ.
Inputs makeInputs(const fs::path& work) {
  Inputs in;
  // The sample as its own program writes it.
  RunOptions own;
  // The sample maker is started directly, even where the programs under test need a launcher.
  own.useLauncher = false;
  const ProgramResult made =
      runProgram({D88CUT_MAKE_SAMPLE_EXE, "sample.d88"}, work, own);
  if (made.exitStatus != 0) {
    std::cerr << "golden_outputs: make_sample_d88 failed: " << made.err;
    std::exit(2);
  }
  const Bytes sample = readFile(work / "sample.d88").value();
  in.sample = blob(sample);
  // The two places that the edits and patches below change: 336624 for track 77, sector 4, and 688
  // + 4352 + 272 + 16 = 5328 for track 1, sector 2.
  const std::size_t mus04 = regularSectorData(77, 4);
  const std::size_t prog = regularSectorData(1, 2);
  // 688 + 80 * 16 * 272 = 348848. Length and label together show that regularSectorData fits the
  // sample; without that, the edits and patches would change other bytes than the case names say.
  if (sample.size() != 348848 ||
      std::string(sample.begin() + static_cast<long>(mus04),
                  sample.begin() + static_cast<long>(mus04) + 16) !=
          "T077 C38 H1 R04\n") {
    std::cerr << "golden_outputs: the sample is not laid out as expected\n";
    std::exit(2);
  }
  // Differs from the sample in two sectors: four bytes in one, five in the other.
  const Bytes edited =
      overwritten(overwritten(sample, mus04, "EDIT"), prog, "HELLO");
  in.edited = blob(edited);
  // A regular disk of 80 tracks, so the offsets computed above fall on the same sectors here,
  // while its name and write protection are its own.
  const Bytes renamed = ImageBuilder::regularDisk(40)
                            .name("MY COPY")
                            .writeProtection(0x10)
                            .build();
  in.renamed = blob(renamed);
  in.marked = blob(markedDisk(true));
  in.marksOnly = blob(markedDisk(false));
  in.editedMarks = blob(overwritten(markedDisk(false), mus04, "EDIT"));
  in.shortSector = blob(shortSectorDisk());
  in.planTracks = blob(ImageBuilder::planTracks().name("SECOND").build());
  // The second image starts right after the first, at offset 348848. The images count from 0, so
  // --image 1 means the disk named SECOND and --image 2 is past the end.
  in.twoImages = blob(concat({sample, *in.planTracks}));
  // The size field in the header says 0 although tracks follow.
  in.copies64 = blob(ImageBuilder::planTracks().imageSize(0).build());
  in.quirks = blob(quirksDisk());
  // Bytes above 0x7F, a control byte and 0xFF in the name field, for cases that print the name in
  // a UTF-8 locale and in the C locale.
  in.sjisName = blob(ImageBuilder::planTracks()
                         .name("\x83\x65\x83\x58\x83\x67\x01\xFF")
                         .build());
  in.notADisk = text("this is no disk image\n");
  in.random = blob(pseudoRandom(4096));
  in.empty = blob({});
  // An IPS file is "PATCH", records and "EOF". These two records make the same changes as
  // `edited`.
  Bytes ips = {'P', 'A', 'T', 'C', 'H'};
  appendIpsRecord(ips, mus04, "EDIT");
  appendIpsRecord(ips, prog, "HELLO");
  // Copied before the end mark is added below, and left out of the loop that adds it, so it stops
  // after its last record.
  Bytes ipsCut = ips;
  Bytes ipsGrows = ips;
  // Its offset is the sample's length, the first byte past the end, so applying it makes a file of
  // 348852 bytes.
  appendIpsRecord(ipsGrows, sample.size(), "MORE");
  for (Bytes* b : {&ips, &ipsGrows}) append(*b, {'E', 'O', 'F'});
  in.ips = blob(ips);
  in.ipsCut = blob(ipsCut);
  in.ipsGrows = blob(ipsGrows);
  in.bps = blob(bpsPatch(sample, edited));
  // Made for the renamed disk: the source checksum in it is that disk's and not the sample's.
  in.bpsOther = blob(bpsPatch(renamed, overwritten(renamed, mus04, "EDIT")));

  // The hostile fields of tool/hostile_input_test.cc: a header or record
  // field of an image of the plan tracks at an extreme value. Track 1 is the
  // first stored, its first record right after the header (sector count at
  // 4, data length at 14 of the record).
  const Bytes plan = ImageBuilder::planTracks().build();
  // Small values and those around the limits of signed and unsigned 32-bit numbers. Each gives two
  // images, with the rest of the disk untouched, so that a record shows the effect of one field.
  // 0x1C is the image size; the track table starts at 0x20 with 4 bytes an entry, so + 4 is the
  // entry of track 1.
  for (const std::uint32_t v :
       {0u, 1u, 0xFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    in.extremes.emplace_back("image-size-" + std::to_string(v),
                             blob(withLe(plan, 0x1C, v, 4)));
    in.extremes.emplace_back("track-1-offset-" + std::to_string(v),
                             blob(withLe(plan, 0x20 + 4, v, 4)));
  }
  // The same for two 16-bit fields of the first record. The data length of 0xFFFF, for one, claims
  // far more than the 256 bytes that are there.
  for (const unsigned v : {0u, 1u, 0x7FFFu, 0xFFFFu}) {
    in.extremes.emplace_back("sector-count-" + std::to_string(v),
                             blob(withLe(plan, 0x2B0 + 4, v, 2)));
    in.extremes.emplace_back("data-length-" + std::to_string(v),
                             blob(withLe(plan, 0x2B0 + 14, v, 2)));
  }
  std::vector<fs::path> regressions;
  for (const auto& e : fs::directory_iterator(D88CUT_REGRESSIONS_DIR)) {
    if (e.path().extension() == ".d88") regressions.push_back(e.path());
  }
  // A directory is listed in no fixed order. Sorting makes the order of the cases, and with it the
  // order in the record file, the same everywhere.
  std::sort(regressions.begin(), regressions.end());
  for (const fs::path& p : regressions) {
    in.regressions.emplace_back(p.stem().string(), blob(readFile(p).value()));
  }
  return in;
}

// True if the temporary folder's file system has the room for the crafted
// images, written and removed a case at a time, and what the cases write.
bool roomForCraftedImages() {
  // One GiB for what the cases write, plus the sizes of all crafted images: several cases run at
  // once, so the largest image alone would not be enough of a measure.
  std::uintmax_t need = std::uintmax_t{1} << 30;
  for (const CraftedImage& image : craftedImages()) need += image.diskBytes;
  std::error_code ec;
  const auto space = fs::space(fs::temp_directory_path(), ec);
  // The error must be tested first: on failure `available` holds the largest possible number and
  // would pass as plenty of room. False leaves the crafted cases out and lets the others run.
  return !ec && space.available >= need;
}

const char kWindowsNames[] = "such names are not valid Windows file names";
const char kPosixPaths[] = "/dev/stdin is a POSIX path";

// One function for each group fills the same deque, and the order of the calls here is the order
// in the record file.
void addCutCases(std::deque<Case>& cases, const Inputs& in) {
  // Returns a reference to the case in the deque, so the calls chained to it fill it in place.
  auto add = [&](std::string name) -> Case& {
    cases.push_back(newCase("d88cut", std::move(name)));
    return cases.back();
  };
  // The command line.
  add("no-arguments").run({"d88cut"});
  add("two-arguments")
      .file("a.d88", in.sample)
      .run({"d88cut", "a.d88", "b.d88"});
  add("help").run({"d88cut", "--help"});
  add("version").run({"d88cut", "--version"});
  add("help-and-more").run({"d88cut", "--help", "x"});
  add("double-dash-alone").run({"d88cut", "--"});
  add("double-dash-help").run({"d88cut", "--", "--help"});
  add("double-dash-two").run({"d88cut", "--", "a", "b"});
  add("dash-x-is-an-image").run({"d88cut", "-x"});
  // The file really is named --version. If the program took the word for an option in spite of the
  // double dash, the record would show a version and no files.
  add("double-dash-image")
      .file("--version", in.sample)
      .run({"d88cut", "--", "--version"});

  // Images.
  add("sample").file("sample.d88", in.sample).run({"d88cut", "sample.d88"});
  // The second run meets the files of the first, one of them altered in between, so the record
  // shows what happens to outputs that are already there.
  add("sample-twice")
      .file("sample.d88", in.sample)
      .run({"d88cut", "sample.d88"})
      .edit("MUS03 changed", putBytes("MUS03", 0, "EDIT"))
      .run({"d88cut", "sample.d88"});
  add("in-a-folder")
      .file("disks/sample.d88", in.sample)
      .run({"d88cut", "disks/sample.d88"});
  add("edited").file("edited.d88", in.edited).run({"d88cut", "edited.d88"});
  add("marked").file("marked.d88", in.marked).run({"d88cut", "marked.d88"});
  add("marks-only")
      .file("marks.d88", in.marksOnly)
      .run({"d88cut", "marks.d88"});
  add("short-sector")
      .file("short.d88", in.shortSector)
      .run({"d88cut", "short.d88"});
  add("two-images").file("two.d88", in.twoImages).run({"d88cut", "two.d88"});
  add("64-copies")
      .file("copies.d88", in.copies64)
      .run({"d88cut", "copies.d88"});
  add("plan-tracks")
      .file("plan.d88", in.planTracks)
      .run({"d88cut", "plan.d88"});
  add("quirks").file("quirks.d88", in.quirks).run({"d88cut", "quirks.d88"});
  // The sizes sit at the joints of the format. The header ends at 688, so 687 lacks its last byte
  // and 688 is a header alone; 700 stops inside the first record header, 704 right after it and
  // 800 inside its data. 174424 is half of the sample and 348847 all but its last byte.
  for (const std::size_t size :
       {1u, 31u, 687u, 688u, 700u, 704u, 800u, 4000u, 174424u, 348847u}) {
    const Bytes& s = *in.sample;
    add("cut-short-" + std::to_string(size))
        .file("short.d88",
              blob(Bytes(s.begin(), s.begin() + static_cast<long>(size))))
        .run({"d88cut", "short.d88"});
  }
  add("not-a-disk").file("notes.txt", in.notADisk).run({"d88cut", "notes.txt"});
  add("random-bytes")
      .file("random.bin", in.random)
      .run({"d88cut", "random.bin"});
  add("empty-file").file("empty.d88", in.empty).run({"d88cut", "empty.d88"});
  add("folder").folder("disk.d88").run({"d88cut", "disk.d88"});
  add("missing").run({"d88cut", "missing.d88"});
  add("missing-in-c-locale").run({"d88cut", "missing.d88"}).env("LC_ALL=C");
  // The input has the name of one of the outputs, so the record shows whether the image survives
  // the run.
  add("image-is-prog").file("PROG", in.sample).run({"d88cut", "PROG"});
  // A folder stands where an output file would go.
  add("folder-named-prog")
      .file("sample.d88", in.sample)
      .folder("PROG")
      .run({"d88cut", "sample.d88"});
  // A complete image is piped in, so the record would show it at once if "-" were read as standard
  // input here.
  add("dash-is-a-file-name")
      .file("sample.d88", in.sample)
      .run({"d88cut", "-"})
      .from("sample.d88");
  add("standard-input")
      .file("sample.d88", in.sample)
      .run({"d88cut", "/dev/stdin"})
      .from("sample.d88")
      .posix(kPosixPaths);
  add("japanese-file-name")
      .file("\u65E5\u672C\u8A9E.d88", in.sample)
      .run({"d88cut", "\u65E5\u672C\u8A9E.d88"});
}

void addInfoCases(std::deque<Case>& cases, const Inputs& in) {
  auto add = [&](std::string name) -> Case& {
    cases.push_back(newCase("d88info", std::move(name)));
    // Each case gets the sample, so the argument lists below can name it. A file that no run
    // touches does not appear in the record.
    cases.back().file("sample.d88", in.sample);
    return cases.back();
  };
  // Argument lists, each run as it stands after the program's name; the empty one is the bare
  // program. They cover options that exclude or need each other, image numbers that are no number,
  // negative or 64, and words after a double dash.
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"-h"},
      {"--help"},
      {"--version"},
      {"--bogus", "sample.d88"},
      {"-x", "sample.d88"},
      {"--json"},
      {"--image", "1", "sample.d88"},
      {"--svg", "--image"},
      {"--svg", "--image", "64", "sample.d88"},
      {"--svg", "--image", "abc", "sample.d88"},
      {"--svg", "--image", "-1", "sample.d88"},
      {"--svg", "sample.d88", "sample.d88"},
      {"--svg", "--json", "sample.d88"},
      {"--svg", "--tracks", "sample.d88"},
      {"--json", "--tracks", "sample.d88"},
      {"--help", "sample.d88"},
      {"--", "-x"},
      {"--", "sample.d88"},
  };
  for (const auto& args : usage) {
    // The name is made from the arguments, so two equal lists would give two cases of one name,
    // which goldenMain refuses.
    std::string name = "args";
    for (const std::string& a : args) name += " " + a;
    std::vector<std::string> argv = {"d88info"};
    argv.insert(argv.end(), args.begin(), args.end());
    add(name).run(argv);
  }
  const std::vector<std::pair<std::string, Blob>> images = {
      {"sample", in.sample},          {"edited", in.edited},
      {"renamed", in.renamed},        {"marked", in.marked},
      {"marks-only", in.marksOnly},   {"short-sector", in.shortSector},
      {"two-images", in.twoImages},   {"64-copies", in.copies64},
      {"plan-tracks", in.planTracks}, {"quirks", in.quirks},
      {"sjis-name", in.sjisName},     {"not-a-disk", in.notADisk},
      {"random-bytes", in.random},    {"empty-file", in.empty},
  };
  // Fourteen images with four kinds of output each, 56 cases.
  for (const auto& [image, bytes] : images) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--tracks"}, {"--json"}, {"--svg"}}) {
      std::vector<std::string> argv = {"d88info"};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back(image + ".d88");
      // For the image named "sample" this adds sample.d88 a second time, with the same bytes.
      add(image + (options.empty() ? "" : " " + options[0]))
          .file(image + ".d88", bytes)
          .run(argv);
    }
  }
  add("sjis-name in the C locale")
      .file("sjis.d88", in.sjisName)
      .run({"d88info", "sjis.d88"})
      .env("LC_ALL=C");
  add("sjis-name --json in the C locale")
      .file("sjis.d88", in.sjisName)
      .run({"d88info", "--json", "sjis.d88"})
      .env("LC_ALL=C");
  // The file holds images 0 and 1: this asks for the last one, the next case for one that is not
  // there.
  add("two-images --svg --image 1")
      .file("two.d88", in.twoImages)
      .run({"d88info", "--svg", "--image", "1", "two.d88"});
  add("two-images --svg --image 2")
      .file("two.d88", in.twoImages)
      .run({"d88info", "--svg", "--image", "2", "two.d88"});
  add("64-copies --svg --image 63")
      .file("copies.d88", in.copies64)
      .run({"d88info", "--svg", "--image", "63", "copies.d88"});
  for (const std::size_t size : {31u, 688u, 700u, 800u, 174424u, 348847u}) {
    const Bytes& s = *in.sample;
    const Blob cut =
        blob(Bytes(s.begin(), s.begin() + static_cast<long>(size)));
    for (const char* option : {"--tracks", "--json", "--svg"}) {
      add("cut-short-" + std::to_string(size) + " " + option)
          .file("short.d88", cut)
          .run({"d88info", option, "short.d88"});
    }
  }
  // The good files stand first and last, with a missing one and a folder between them, so the
  // record shows whether the program goes on after a failure and which status it ends with.
  add("several files")
      .file("marked.d88", in.marked)
      .folder("folder.d88")
      .run(
          {"d88info", "sample.d88", "missing.d88", "folder.d88", "marked.d88"});
  add("several files --json")
      .file("marked.d88", in.marked)
      .folder("folder.d88")
      .run({"d88info", "--json", "sample.d88", "missing.d88", "folder.d88",
            "marked.d88"});
  add("missing").run({"d88info", "missing.d88"});
  add("folder").folder("folder.d88").run({"d88info", "folder.d88"});
  add("missing --json").run({"d88info", "--json", "missing.d88"});
  add("missing --svg").run({"d88info", "--svg", "missing.d88"});
  add("standard input").run({"d88info", "-"}).from("sample.d88");
  add("standard input --json")
      .run({"d88info", "--json", "-"})
      .from("sample.d88");
  add("standard input --svg").run({"d88info", "--svg", "-"}).from("sample.d88");
  // The file named "-" holds another disk than sample.d88, and the path ./- names it without being
  // the bare dash.
  add("a file named -").file("-", in.marked).run({"d88info", "./-"});
  add("japanese-file-name")
      .file("\u65E5\u672C\u8A9E.d88", in.sample)
      .run({"d88info", "--json", "\u65E5\u672C\u8A9E.d88"});
  // The name holds an escape sequence and a DEL byte; the record shows which bytes reach the
  // outputs.
  add("control characters in the path")
      .file("a\x1b[2Jb\x7f.d88", in.sample)
      .run({"d88info", "a\x1b[2Jb\x7f.d88"})
      .posix(kWindowsNames);
  // C2 9B is the UTF-8 form of the control character U+009B. The literal is split behind it
  // because the letter b is a hexadecimal digit and would be read as part of the escape.
  add("control characters in the path --json")
      .file(
          "a\xc2\x9b"
          "b.d88",
          in.sample)
      .run({"d88info", "--json",
            "a\xc2\x9b"
            "b.d88"})
      .posix(kWindowsNames);
}

void addPutCases(std::deque<Case>& cases, const Inputs& in) {
  // As in the other groups, the sample lies in each folder. d88put also reads the cut files from
  // there, so most cases either run d88cut first or place such files themselves.
  auto add = [&](std::string name) -> Case& {
    cases.push_back(newCase("d88put", std::move(name)));
    cases.back().file("sample.d88", in.sample);
    return cases.back();
  };
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"sample.d88"},
      {"sample.d88", "out.d88", "more.d88"},
      {"-h"},
      {"--help"},
      {"--version"},
      {"--bogus", "sample.d88", "out.d88"},
      {"--patch"},
      {"--image", "1", "sample.d88", "out.d88"},
      {"--patch", "fix.d88patch", "--image", "64", "sample.d88", "out.d88"},
      {"--patch", "fix.d88patch", "--image", "x", "sample.d88", "out.d88"},
      {"--patch", "fix.d88patch", "sample.d88"},
      {"--patch", "-", "-", "out.d88"},
  };
  for (const auto& args : usage) {
    std::string name = "args";
    for (const std::string& a : args) name += " " + a;
    std::vector<std::string> argv = {"d88put"};
    argv.insert(argv.end(), args.begin(), args.end());
    add(name).run(argv);
  }
  add("no files").run({"d88put", "sample.d88", "out.d88"});
  add("round trip unchanged")
      .run({"d88cut", "sample.d88"})
      .run({"d88put", "sample.d88", "out.d88"});
  // The last run puts the same files into the result of the one before. Both images are recorded
  // by their digest, so the record shows whether a second round changes anything.
  add("edited MUS03")
      .run({"d88cut", "sample.d88"})
      .edit("EDIT at 0 of MUS03", putBytes("MUS03", 0, "EDIT"))
      .run({"d88put", "sample.d88", "out.d88"})
      .run({"d88put", "out.d88", "again.d88"});
  // The sizes are whole sectors: 47 * 256 and 20 * 256 bytes. The other output files are not
  // there.
  add("edited PROG and MUS07 alone")
      .file("PROG", blob(Bytes(12032, 0xE5)))
      .file("MUS07", blob(Bytes(5120, 0x00)))
      .run({"d88put", "sample.d88", "out.d88"});
  add("double dash")
      .file("MUS00", blob(Bytes(256, 'A')))
      .run({"d88put", "--", "sample.d88", "out.d88"});
  // One file too short and one too long by a single byte, met in the same run.
  add("a file of the wrong length")
      .run({"d88cut", "sample.d88"})
      .edit("PROG cut to 100 bytes", cutTo("PROG", 100))
      .edit("MUS00 made 257 bytes", putBytes("MUS00", 256, "x"))
      .run({"d88put", "sample.d88", "out.d88"});
  // The output is the input in two spellings, as a comparison of the names alone would not see
  // that ./sample.d88 is the same file.
  add("output is the image")
      .run({"d88cut", "sample.d88"})
      .run({"d88put", "sample.d88", "sample.d88"})
      .run({"d88put", "sample.d88", "./sample.d88"});
  add("output is a file put")
      .run({"d88cut", "sample.d88"})
      .run({"d88put", "sample.d88", "PROG"});
  add("output replaces an old one")
      .file("out.d88", text("old"))
      .run({"d88cut", "sample.d88"})
      .run({"d88put", "sample.d88", "out.d88"});
  add("output in a missing folder")
      .run({"d88cut", "sample.d88"})
      .run({"d88put", "sample.d88", "nosuch/out.d88"});
  add("output is a folder")
      .folder("out.d88")
      .run({"d88cut", "sample.d88"})
      .run({"d88put", "sample.d88", "out.d88"});
  add("a file put is a folder")
      .folder("MUS00")
      .file("MUS01", blob(Bytes(256, 'B')))
      .run({"d88put", "sample.d88", "out.d88"});
  add("missing image")
      .file("MUS00", blob(Bytes(256, 'A')))
      .run({"d88put", "missing.d88", "out.d88"});
  add("image is a folder")
      .folder("folder.d88")
      .file("MUS00", blob(Bytes(256, 'A')))
      .run({"d88put", "folder.d88", "out.d88"});
  add("image is no disk")
      .file("notes.txt", in.notADisk)
      .file("MUS00", blob(Bytes(256, 'A')))
      .run({"d88put", "notes.txt", "out.d88"});
  add("image cut short")
      .file("short.d88",
            blob(Bytes(in.sample->begin(), in.sample->begin() + 800)))
      .file("MUS00", blob(Bytes(256, 'A')))
      .run({"d88put", "short.d88", "out.d88"});
  // Two edits under one description, so the record has one line for both. Offset 768 is 3 * 256,
  // the start of the fourth sector's worth of PROG.
  add("marked disk")
      .file("marked.d88", in.marked)
      .run({"d88cut", "marked.d88"})
      .edit("HELLO at 0 and EDIT at 768 of PROG",
            [](const fs::path& dir) {
              putBytes("PROG", 0, "HELLO")(dir);
              putBytes("PROG", 768, "EDIT")(dir);
            })
      .edit("MUS00 changed", putBytes("MUS00", 0, "EDIT"))
      .run({"d88put", "marked.d88", "out.d88"});
  add("a region the disk lacks")
      .file("marked.d88", in.marked)
      .file("MUS01", blob(Bytes(256, 'A')))
      .run({"d88put", "marked.d88", "out.d88"});
  add("short sector")
      .file("short.d88", in.shortSector)
      .run({"d88cut", "short.d88"})
      .run({"d88put", "short.d88", "out.d88"});
  add("two images")
      .file("two.d88", in.twoImages)
      .run({"d88cut", "two.d88"})
      .edit("EDIT at 0 of MUS03", putBytes("MUS03", 0, "EDIT"))
      .run({"d88put", "two.d88", "out.d88"});
  add("64 copies")
      .file("copies.d88", in.copies64)
      .file("MUS00", blob(Bytes(256, 'A')))
      .run({"d88put", "copies.d88", "out.d88"});
  add("quirks")
      .file("quirks.d88", in.quirks)
      .run({"d88cut", "quirks.d88"})
      .edit("EDIT at 0 of PROG", putBytes("PROG", 0, "EDIT"))
      .run({"d88put", "quirks.d88", "out.d88"});
  add("standard input as the image")
      .file("MUS00", blob(Bytes(256, 'A')))
      .run({"d88put", "-", "out.d88"})
      .from("sample.d88");

  // Sector patches, as d88diff makes them.
  auto patched = [&](std::string name) -> Case& {
    // The patch cases start by making the patch with the tested d88diff, whose output is kept both
    // in the record and as fix.d88patch for the steps that follow. A change of d88diff's patch
    // format therefore changes these records too.
    return add(std::move(name))
        .file("edited.d88", in.edited)
        .run({"d88diff", "--patch", "sample.d88", "edited.d88"})
        .to("fix.d88patch");
  };
  // Applies the patch to the disk it was made from, to its own result, and to a disk with another
  // header.
  patched("patch applied, then again")
      .file("renamed.d88", in.renamed)
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "out.d88"})
      .run({"d88put", "--patch", "fix.d88patch", "out.d88", "again.d88"})
      .run({"d88put", "--patch", "fix.d88patch", "renamed.d88",
            "renamed-new.d88"});
  patched("patch onto a damaged dump")
      .file("marked.d88", in.marked)
      .file("marks.d88", in.marksOnly)
      .run({"d88put", "--patch", "fix.d88patch", "marked.d88", "out.d88"})
      .run({"d88put", "--patch", "fix.d88patch", "marks.d88", "out.d88"});
  patched("patch onto another disk")
      .file("quirks.d88", in.quirks)
      .run({"d88put", "--patch", "fix.d88patch", "quirks.d88", "out.d88"});
  // 100 bytes less cuts into the 256 data bytes of the last sector, far from the two sectors the
  // patch changes.
  patched("patch onto a cut-short dump")
      .file("short.d88",
            blob(Bytes(in.sample->begin(), in.sample->end() - 100)))
      .run({"d88put", "--patch", "fix.d88patch", "short.d88", "out.d88"});
  // Each from() belongs to the run right before it: first the patch comes through standard input,
  // then the image.
  patched("patch through standard input")
      .run({"d88put", "--patch", "-", "sample.d88", "out.d88"})
      .from("fix.d88patch")
      .run({"d88put", "--patch", "fix.d88patch", "-", "piped.d88"})
      .from("sample.d88");
  patched("patch of image 1")
      .file("two.d88", in.twoImages)
      .run({"d88put", "--patch", "fix.d88patch", "--image", "1", "two.d88",
            "out.d88"})
      .run({"d88put", "--patch", "fix.d88patch", "--image", "2", "two.d88",
            "out.d88"});
  patched("output is the patch")
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "fix.d88patch"});
  patched("patch cut short")
      .edit("fix.d88patch cut to half its length", cutToHalf("fix.d88patch"))
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "out.d88"});
  // This and the next cases damage one line of a good patch each, so the record shows how that
  // single fault is reported.
  patched("patch of another version")
      .edit("d88patch 1 made d88patch 2",
            replaceFirst("fix.d88patch", "d88patch 1", "d88patch 2"))
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "out.d88"});
  patched("patch whose data do not match its hash")
      .edit("the first data line that starts 45 made to start 46",
            replaceFirst("fix.d88patch", "data 45", "data 46"))
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "out.d88"});
  // The space after the number keeps the match to the whole number 77.
  patched("patch with a place out of range")
      .edit("sector 77 made sector 200",
            replaceFirst("fix.d88patch", "sector 77 ", "sector 200 "))
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "out.d88"});
  // The newline in front ties the match to the start of a line. The digit 9 is put before the
  // count, so that a count of 2 would read 92.
  patched("patch without its end")
      .edit("a 9 put before the end line's count",
            replaceFirst("fix.d88patch", "\nend ", "\nend 9"))
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "out.d88"});
  add("empty patch")
      .file("fix.d88patch", in.empty)
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "out.d88"});
  add("patch that is a text")
      .file("fix.d88patch", in.notADisk)
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "out.d88"});
  add("missing patch")
      .run({"d88put", "--patch", "fix.d88patch", "sample.d88", "out.d88"});
  // The IPS format has no checksum of the file it was made for, while BPS does. Both kinds are
  // therefore also tried on the renamed disk, where the formats give a program different means to
  // notice the mismatch.
  add("ips patch")
      .file("fix.ips", in.ips)
      .file("renamed.d88", in.renamed)
      .run({"d88put", "--patch", "fix.ips", "sample.d88", "out.d88"})
      .run({"d88put", "--patch", "fix.ips", "out.d88", "again.d88"})
      .run({"d88put", "--patch", "fix.ips", "renamed.d88", "renamed-new.d88"});
  add("ips patch cut short")
      .file("cut.ips", in.ipsCut)
      .run({"d88put", "--patch", "cut.ips", "sample.d88", "out.d88"});
  add("ips patch that grows the file")
      .file("grows.ips", in.ipsGrows)
      .run({"d88put", "--patch", "grows.ips", "sample.d88", "out.d88"});
  add("bps patch")
      .file("fix.bps", in.bps)
      .file("renamed.d88", in.renamed)
      .run({"d88put", "--patch", "fix.bps", "sample.d88", "out.d88"})
      .run({"d88put", "--patch", "fix.bps", "renamed.d88", "renamed-new.d88"});
  add("bps patch of another file")
      .file("other.bps", in.bpsOther)
      .run({"d88put", "--patch", "other.bps", "sample.d88", "out.d88"});
}

void addDiffCases(std::deque<Case>& cases, const Inputs& in) {
  auto add = [&](std::string name) -> Case& {
    cases.push_back(newCase("d88diff", std::move(name)));
    cases.back().file("sample.d88", in.sample);
    return cases.back();
  };
  // As in the groups above, each list becomes a case named after its arguments. Two dashes ask for
  // standard input as both disks.
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"sample.d88"},
      {"sample.d88", "sample.d88", "sample.d88"},
      {"-h"},
      {"--help"},
      {"--version"},
      {"--bogus", "sample.d88", "sample.d88"},
      {"--image-a"},
      {"--image-a", "64", "sample.d88", "sample.d88"},
      {"--image-b", "x", "sample.d88", "sample.d88"},
      {"--json", "--svg", "sample.d88", "sample.d88"},
      {"--patch", "-q", "sample.d88", "sample.d88"},
      {"-", "-"},
      {"--", "sample.d88", "sample.d88"},
  };
  for (const auto& args : usage) {
    std::string name = "args";
    for (const std::string& a : args) name += " " + a;
    std::vector<std::string> argv = {"d88diff"};
    argv.insert(argv.end(), args.begin(), args.end());
    add(name).run(argv);
  }
  // The empty entry stands for the report without an option; it is left out of the arguments and
  // of the case's name.
  const std::vector<std::string> modes = {"",       "-q",    "--brief",
                                          "--json", "--svg", "--patch"};
  const std::vector<std::pair<std::string, Blob>> others = {
      {"sample", in.sample},
      {"edited", in.edited},
      {"renamed", in.renamed},
      {"marked", in.marked},
      {"marks-only", in.marksOnly},
      {"edited-marks", in.editedMarks},
      {"short-sector", in.shortSector},
      {"quirks", in.quirks},
      {"two-images", in.twoImages},
  };
  // Nine disks in six modes, 54 cases. The second disk is named b.d88 in all of them, so the
  // outputs differ by content and not by file name.
  for (const auto& [other, bytes] : others) {
    for (const std::string& mode : modes) {
      std::vector<std::string> argv = {"d88diff"};
      if (!mode.empty()) argv.push_back(mode);
      argv.push_back("sample.d88");
      argv.push_back("b.d88");
      add("sample against " + other + (mode.empty() ? "" : " " + mode))
          .file("b.d88", bytes)
          .run(argv);
    }
  }
  add("edited against sample")
      .file("edited.d88", in.edited)
      .run({"d88diff", "edited.d88", "sample.d88"})
      .run({"d88diff", "--json", "edited.d88", "sample.d88"});
  add("images of two files")
      .file("two.d88", in.twoImages)
      .run({"d88diff", "--image-a", "1", "two.d88", "sample.d88"})
      .run(
          {"d88diff", "--image-a", "1", "--image-b", "1", "two.d88", "two.d88"})
      .run({"d88diff", "--image-b", "5", "sample.d88", "two.d88"})
      .run({"d88diff", "--svg", "--image-a", "1", "two.d88", "sample.d88"});
  add("64 copies")
      .file("copies.d88", in.copies64)
      .run({"d88diff", "--image-a", "63", "--image-b", "0", "copies.d88",
            "copies.d88"})
      .run({"d88diff", "copies.d88", "sample.d88"});
  // 687 lacks the header's last byte, 800 ends in the first sector's data, 348847 lacks one byte
  // and 348748 a hundred. Each is compared as B, as A and with itself.
  for (const std::size_t size : {687u, 800u, 348847u, 348748u}) {
    const Bytes& s = *in.sample;
    const Blob cut =
        blob(Bytes(s.begin(), s.begin() + static_cast<long>(size)));
    add("cut short at " + std::to_string(size))
        .file("short.d88", cut)
        .run({"d88diff", "sample.d88", "short.d88"})
        .run({"d88diff", "--json", "short.d88", "sample.d88"})
        .run({"d88diff", "--patch", "sample.d88", "short.d88"})
        .run({"d88diff", "short.d88", "short.d88"});
  }
  add("inputs that are no disk")
      .file("notes.txt", in.notADisk)
      .file("random.bin", in.random)
      .file("empty.d88", in.empty)
      .folder("folder.d88")
      .run({"d88diff", "sample.d88", "notes.txt"})
      .run({"d88diff", "random.bin", "sample.d88"})
      .run({"d88diff", "--json", "sample.d88", "empty.d88"})
      .run({"d88diff", "sample.d88", "folder.d88"})
      .run({"d88diff", "missing.d88", "sample.d88"})
      .run({"d88diff", "-q", "sample.d88", "missing.d88"});
  // The same bytes under four names and through standard input, so the record shows whether the
  // file is recognized by its content or by its name.
  add("ips patch as B")
      .file("fix.ips", in.ips)
      .file("FIX.IPS", in.ips)
      .file("fix", in.ips)
      .file("fix.bin", in.ips)
      .run({"d88diff", "sample.d88", "fix.ips"})
      .run({"d88diff", "-q", "sample.d88", "FIX.IPS"})
      .run({"d88diff", "--json", "sample.d88", "fix"})
      .run({"d88diff", "--patch", "sample.d88", "fix.bin"})
      .run({"d88diff", "sample.d88", "-"})
      .from("fix.ips");
  // The last patch is given with its length of 7, because a plain string would end at the first
  // zero byte. It stops inside a record's 3-byte offset.
  add("ips patches that do not fit")
      .file("cut.ips", in.ipsCut)
      .file("grows.ips", in.ipsGrows)
      .file("bad.ips", text(std::string_view("PATCH\0\0", 7)))
      .run({"d88diff", "sample.d88", "cut.ips"})
      .run({"d88diff", "sample.d88", "grows.ips"})
      .run({"d88diff", "--patch", "sample.d88", "grows.ips"})
      .run({"d88diff", "sample.d88", "bad.ips"});
  add("bps patch as B")
      .file("fix.bps", in.bps)
      .file("other.bps", in.bpsOther)
      .run({"d88diff", "sample.d88", "fix.bps"})
      .run({"d88diff", "--patch", "sample.d88", "fix.bps"})
      .run({"d88diff", "sample.d88", "other.bps"})
      .run({"d88diff", "--json", "sample.d88", "other.bps"});
  // The first two runs read A and then B from standard input. The last one names a file ./- that
  // does not exist.
  add("standard input")
      .file("edited.d88", in.edited)
      .run({"d88diff", "-", "edited.d88"})
      .from("sample.d88")
      .run({"d88diff", "--patch", "sample.d88", "-"})
      .from("edited.d88")
      .run({"d88diff", "sample.d88", "./-"});
  add("japanese file names")
      .file("\u65E5\u672C\u8A9E.d88", in.edited)
      .run({"d88diff", "sample.d88", "\u65E5\u672C\u8A9E.d88"})
      .run({"d88diff", "--json", "sample.d88", "\u65E5\u672C\u8A9E.d88"});
  // env() changes the run before it alone: the second comparison is in the C locale, the first and
  // the third in the default one.
  add("sjis names in either locale")
      .file("sjis.d88", in.sjisName)
      .file("plan.d88", in.planTracks)
      .run({"d88diff", "sjis.d88", "plan.d88"})
      .run({"d88diff", "sjis.d88", "plan.d88"})
      .env("LC_ALL=C")
      .run({"d88diff", "--json", "sjis.d88", "plan.d88"});
}

// Standard output that cannot be written, for each program.
void addOutputCases(std::deque<Case>& cases, const Inputs& in) {
  const std::vector<std::vector<std::string>> commands = {
      {"d88cut", "sample.d88"},
      {"d88cut", "--help"},
      {"d88info", "sample.d88"},
      {"d88info", "--json", "sample.d88"},
      {"d88info", "--svg", "sample.d88"},
      {"d88info", "--version"},
      {"d88put", "sample.d88", "out.d88"},
      {"d88diff", "sample.d88", "edited.d88"},
      {"d88diff", "--patch", "sample.d88", "edited.d88"},
      {"d88diff", "--json", "sample.d88", "edited.d88"},
  };
  // Three ways to lose standard output for ten commands, 30 cases.
  for (const char* kind : {"full", "closed", "gone"}) {
    for (const auto& argv : commands) {
      std::string name = std::string("standard output ") + kind + ":";
      for (const std::string& a : argv) name += " " + a;
      cases.push_back(newCase("output", name));
      Case& c = cases.back();
      c.file("sample.d88", in.sample).file("edited.d88", in.edited);
      // d88put needs files to put, so they are cut first. That run's output is captured as usual.
      if (argv[0] == "d88put") c.run({"d88cut", "sample.d88"});
      // Applies to the command just added, which is the last step, and not to the cut before it.
      c.run(argv).failing(kind);
      if (std::string(kind) == "gone") {
        c.posix("Wine does not pass a broken pipe on as one");
      }
    }
  }
}

void addHostileCases(std::deque<Case>& cases, const Inputs& in) {
  // Sends one image through all four programs, alone and against the sample. Each hostile image
  // gets the same steps, so the records can be read side by side.
  auto imageCases = [&](const std::string& name, const Blob& bytes) {
    cases.push_back(newCase("hostile", name));
    cases.back()
        .file("in.d88", bytes)
        .file("sample.d88", in.sample)
        .run({"d88info", "--tracks", "in.d88"})
        .run({"d88info", "--json", "in.d88"})
        .run({"d88info", "--svg", "in.d88"})
        .run({"d88diff", "in.d88", "in.d88"})
        .run({"d88diff", "--json", "sample.d88", "in.d88"})
        .run({"d88diff", "--patch", "in.d88", "sample.d88"})
        .run({"d88cut", "in.d88"})
        .edit("EDIT at 0 of each file cut",
              [](const fs::path& dir) {
                // A damaged disk may give fewer than the ten files. Without the test for existence
                // putBytes would create the missing ones, and d88put would be given files that
                // d88cut did not cut.
                for (const char* f :
                     {"PROG", "DRIVER", "MUS00", "MUS01", "MUS02", "MUS03",
                      "MUS04", "MUS05", "MUS06", "MUS07"}) {
                  if (fs::exists(dir / f)) putBytes(f, 0, "EDIT")(dir);
                }
              })
        .run({"d88put", "in.d88", "out.d88"});
  };
  for (const auto& [name, bytes] : in.regressions) imageCases(name, bytes);
  for (const auto& [name, bytes] : in.extremes) imageCases(name, bytes);
}

void addCraftedCases(std::deque<Case>& cases) {
  for (const CraftedImage& image : craftedImages()) {
    cases.push_back(newCase("crafted", image.name));
    Case& c = cases.back();
    // Kept as a function and called in runCase, so the image exists on disk only while its case
    // runs.
    c.craft = image.write;
    c.weight = image.diskBytes;
    // From 100 MiB up the case is left to the Linux build.
    if (image.diskBytes >= (std::uintmax_t{100} << 20)) {
      c.posix(
          "Wine's file layer takes minutes over a sparse file of gigabytes "
          "(the image's results are held against the Linux build)");
    }
    // The first d88put runs before d88cut, in a folder without cut files; the copy after an edit
    // is made below for one image only.
    c.run({"d88info", "in.d88"})
        .run({"d88info", "--tracks", "in.d88"})
        .run({"d88info", "--json", "in.d88"})
        .run({"d88info", "--svg", "in.d88"})
        .run({"d88diff", "in.d88", "in.d88"})
        .run({"d88diff", "--json", "in.d88", "in.d88"})
        .run({"d88put", "in.d88", "out.d88"})
        .run({"d88cut", "in.d88"});
    // A copy of every byte of the disk is written where it is cheap.
    if (std::string(image.name) == "pair-chain") {
      c.edit("EDIT at 0 of MUS03", putBytes("MUS03", 0, "EDIT"))
          .run({"d88put", "in.d88", "out.d88"});
    }
  }
}

// ---------------------------------------------------------------------------
// Stored records.

const fs::path kGoldenDir = fs::path(D88CUT_SOURCE_DIR) / "testing" / "golden";
// The groups for which records are written, compared and reported, in this order. A new group must
// be added here as well: its cases would otherwise run without being compared with anything.
const std::vector<std::string> kGroups = {
    "d88cut", "d88info", "d88put", "d88diff", "output", "hostile", "crafted"};

fs::path groupFile(const std::string& group, bool windows) {
  return windows ? kGoldenDir / "windows" / (group + ".txt")
                 : kGoldenDir / (group + ".txt");
}

// The records of a file, by case name, in the file's order.
std::vector<std::pair<std::string, std::string>> readRecords(
    const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> records;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The "== " line opens a record and is kept as its first line, so a stored record can be
    // compared with what runCase returns as it stands.
    if (line.rfind("== ", 0) == 0) {
      records.emplace_back(line.substr(3), "");
    }
    // Lines before the first record, which are those of fileHeader, are dropped. getline removes
    // the newline, so it is put back. A file that is missing gives no records and no error.
    if (!records.empty()) records.back().second += line + "\n";
  }
  return records;
}

std::map<std::string, std::string> recordMap(const fs::path& path) {
  std::map<std::string, std::string> map;
  // If a name occurs twice in a file, the later record counts.
  for (auto& [name, record] : readRecords(path)) map[name] = std::move(record);
  return map;
}

std::string fileHeader(const std::string& group, bool windows) {
  return std::string("# What the programs gave in the cases of group ") +
         group + " of testing/golden.cc" +
         (windows ? ", where the Windows build differs from Linux" : "") +
         ".\n# Checked by the ctest golden_outputs; written only by "
         "golden_outputs --update (see testing/golden.cc).\n";
}

// Makes missing folders on the way, such as golden-actual or the one for Windows, and replaces an
// existing file.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "golden_outputs: cannot write " << path.string() << "\n";
    std::exit(2);
  }
}

// The first line where two records part, for the report.
std::string firstDifference(const std::string& expected,
                            const std::string& actual) {
  std::istringstream e(expected), a(actual);
  std::string el, al, command;
  // Reads both records in step and returns at the first line that differs or that only one of them
  // has. For records that are equal line by line the end of both is reached, and the one thing
  // left to differ is a newline at the end.
  for (int line = 1;; ++line) {
    const bool he = static_cast<bool>(std::getline(e, el));
    const bool ha = static_cast<bool>(std::getline(a, al));
    if (!he && !ha) return "  (they differ only in line ends)\n";
    if (he != ha || el != al) {
      return "  line " + std::to_string(line) + " of the case" +
             (command.empty() ? "" : ", in the run of\n    " + command) +
             ":\n    expected: " + (he ? el : "(nothing more)") +
             "\n    actual:   " + (ha ? al : "(nothing more)") + "\n";
    }
    // Remembers the latest command or edit that both records share, so that a difference in, say,
    // a status line is reported with the run it belongs to.
    if (el.rfind("$ ", 0) == 0 || el.rfind("~ ", 0) == 0) command = el;
  }
}

// The well-known test values of SHA-256, checked before a digest is trusted in a record. The third
// message has 56 bytes, which leaves no room for the padding in one 64-byte block and so tries the
// case with a second block.
bool checkSha256() {
  return sha256Hex("") ==
             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85"
             "5" &&
         sha256Hex("abc") ==
             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a"
             "d" &&
         sha256Hex(
             "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq") ==
             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
}

// Parses the options, makes the inputs, lists the cases, runs the chosen ones in parallel and then
// either writes the records or compares with them. Returns 0 when all is as recorded or was
// written, 1 when cases differ and 2 when the run itself could not be done.
int goldenMain(int argc, char** argv) {
  bool update = false;
  bool times = false;
  unsigned jobs = 4;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--update") {
      update = true;
    } else if (arg == "--jobs" && i + 1 < argc) {
      // A word that is no number reads as 0 and is raised to 1, so at least one thread runs. An
      // option that needs a value but stands last fails its test and ends in the usage text.
      jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--times") {
      times = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::cerr << "usage: golden_outputs [--update] [--only TEXT] [--jobs N] "
                   "[--times]\n";
      return 2;
    }
  }
  if (!checkSha256()) {
    std::cerr << "golden_outputs: the SHA-256 gives wrong digests\n";
    return 2;
  }
  const bool windows = testingWindowsBuild();

  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) {
    return std::chrono::duration<double>(d).count();
  };
  const auto started = Clock::now();
  TempDir work;
  Inputs inputs = makeInputs(work.path());
  const bool craftedSkipped = !roomForCraftedImages();
  if (craftedSkipped) {
    std::cout << "golden_outputs: not enough free disk space for the crafted "
                 "images: their cases are not run\n";
  }

  const auto inputsMade = Clock::now();
  std::deque<Case> all;
  addCutCases(all, inputs);
  addInfoCases(all, inputs);
  addPutCases(all, inputs);
  addDiffCases(all, inputs);
  addOutputCases(all, inputs);
  addHostileCases(all, inputs);
  if (!craftedSkipped) addCraftedCases(all);

  // Pointers into `all`, which must not change from here on.
  std::vector<const Case*> torun;
  std::vector<std::string> notRun;
  std::map<std::string, int> names;
  for (const Case& c : all) {
    // Counted before any filter, so two cases of one name are found whatever --only says. They
    // would otherwise overwrite each other's record.
    if (++names[c.group + "/" + c.name] > 1) {
      std::cerr << "golden_outputs: two cases are named " << c.group << "/"
                << c.name << "\n";
      return 2;
    }
    // The text is searched in "group/name", so --only d88put/ips takes the IPS cases of d88put and
    // leaves those of d88diff.
    if (!only.empty() &&
        (c.group + "/" + c.name).find(only) == std::string::npos) {
      continue;
    }
    if (windows && !c.posixOnly.empty()) {
      // Kept with its reason for the report, and so that the check for records without a case can
      // tell a skipped case from one that was removed.
      notRun.push_back(c.group + "/" + c.name + ": " + c.posixOnly);
      continue;
    }
    torun.push_back(&c);
  }

  // The crafted cases take longest, the largest images most: they go first,
  // beside the others.
  std::stable_sort(
      torun.begin(), torun.end(),
      [](const Case* a, const Case* b) { return a->weight > b->weight; });
  // Sized before the threads start, so that nothing is moved while they run. Each thread writes to
  // the index it drew and to no other, and no lock is needed.
  std::vector<std::string> records(torun.size());
  std::vector<double> took(torun.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  // hardware_concurrency may answer 0 when the number is not known.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // --jobs asks for an upper bound: 16 jobs on 4 cores give 4 threads.
  for (unsigned t = 0; t < std::min(jobs, cores); ++t) {
    threads.emplace_back([&] {
      // The increment is atomic, so each index is drawn once. A thread ends when the index it gets
      // is past the last case, which also covers an empty list.
      for (std::size_t i; (i = next++) < torun.size();) {
        const auto start = Clock::now();
        records[i] = runCase(*torun[i]);
        took[i] = seconds(Clock::now() - start);
      }
    });
  }
  // From here on the records and times are read by this thread alone.
  for (auto& t : threads) t.join();
  if (times) {
    std::cout << "inputs: " << seconds(inputsMade - started)
              << " s, cases: " << seconds(Clock::now() - inputsMade) << " s\n";
    // Sorts positions instead of the times themselves, since `took` and `torun` belong together by
    // index.
    std::vector<std::size_t> order(torun.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return took[a] > took[b]; });
    for (std::size_t i = 0; i < std::min<std::size_t>(10, order.size()); ++i) {
      std::cout << "  " << took[order[i]] << " s " << torun[order[i]]->group
                << "/" << torun[order[i]]->name << "\n";
    }
  }

  if (windows) {
    // Wine now and then fails to start a program when many start at once
    // (status 1, nothing printed): a case that does not give its record is
    // run again, alone, before it counts as differing (or, with --update, as
    // differing from Linux).
    std::map<std::string, std::map<std::string, std::string>> stored;
    for (const std::string& group : kGroups) {
      stored[group] = recordMap(groupFile(group, false));
      // With --update the Windows file is about to be written anew from what differs from Linux,
      // so the Linux records alone say what to expect.
      if (update) continue;
      for (auto& [name, record] : recordMap(groupFile(group, true))) {
        stored[group][name] = std::move(record);
      }
    }
    for (std::size_t i = 0; i < torun.size(); ++i) {
      const Case& c = *torun[i];
      const auto& want = stored[c.group];
      const auto expected = want.find(c.name);
      // A case without a record has nothing to be measured against; it is reported below as it
      // came out.
      if (expected == want.end()) continue;
      const std::string first = records[i];
      // Runs on this thread, after the others have ended, which is what makes it alone. It stops
      // at the first match; if neither repeat matches, the result of the last one is what counts
      // as the case's output.
      for (int again = 0; again < 2 && records[i] != expected->second;
           ++again) {
        records[i] = runCase(c);
        if (records[i] == expected->second) {
          std::cout << "golden_outputs: " << c.group << "/" << c.name
                    << " gave its record when run again; the first time:\n"
                    << firstDifference(expected->second, first);
        }
      }
    }
  }

  // By group and name, as the stored records are looked up. The order in here is alphabetical,
  // unlike the order of `all`.
  std::map<std::string, std::map<std::string, std::string>> actual;
  for (std::size_t i = 0; i < torun.size(); ++i) {
    actual[torun[i]->group][torun[i]->name] = records[i];
  }

  if (update) {
    // The loop below writes the cases found in `all`. With the crafted ones left out of it, their
    // stored records would be dropped, so nothing is written at all.
    if (craftedSkipped) {
      std::cerr << "golden_outputs: not updating without the crafted cases\n";
      return 2;
    }
    for (const std::string& group : kGroups) {
      // Both maps are read before the file is rewritten: the Linux records to leave out what is
      // equal, and the file's own to keep what was not run.
      const auto common = recordMap(groupFile(group, false));
      const auto stored = recordMap(groupFile(group, windows));
      std::string out = fileHeader(group, windows);
      bool any = false;
      // Follows the order in which the cases were added, so the file's order does not depend on
      // which thread finished first. Records whose case no longer exists are left behind here.
      for (const Case& c : all) {
        if (c.group != group) continue;
        const std::string key = c.name;
        const auto got = actual[group].find(key);
        std::string record;
        if (got != actual[group].end()) {
          record = got->second;
          if (windows) {
            const auto same = common.find(key);
            // The Windows file holds differences only. A case that now gives the Linux record
            // disappears from it.
            if (same != common.end() && same->second == record) continue;
          }
        } else if (stored.count(key)) {
          record = stored.at(key);  // not run this time: kept
        } else {
          // A new case that --only left out has neither a result nor a stored record.
          continue;
        }
        out += record;
        any = true;
      }
      const fs::path path = groupFile(group, windows);
      // No difference is left in this group, so an old file must go; its records would otherwise
      // still override those of Linux. Removing a file that is not there is no error.
      if (windows && !any) {
        fs::remove(path);
      } else {
        writeText(path, out);
      }
    }
    std::cout << "golden_outputs: wrote the records of " << torun.size()
              << " cases into "
              << (windows ? kGoldenDir / "windows" : kGoldenDir).string()
              << "\n";
    return 0;
  }

  std::size_t differ = 0;
  std::string report;
  for (const std::string& group : kGroups) {
    const auto common = recordMap(groupFile(group, false));
    const auto override = windows ? recordMap(groupFile(group, true))
                                  : std::map<std::string, std::string>{};
    for (const auto& [name, record] : actual[group]) {
      // The Windows record comes first and the Linux one is the fallback. For the Linux build the
      // first map is empty, so the common record decides.
      auto expected = override.find(name);
      if (expected == override.end()) expected = common.find(name);
      const std::string where =
          expected == common.end() || !override.count(name)
              ? groupFile(group, false).string()
              : groupFile(group, true).string();
      if (expected == common.end()) {
        ++differ;
        report += "golden_outputs: " + group + "/" + name + ": no record in " +
                  where + "\n";
      } else if (expected->second != record) {
        ++differ;
        report += "golden_outputs: " + group + "/" + name + " differs from " +
                  where + "\n" + firstDifference(expected->second, record);
      }
    }
    // Only a complete run can tell that a record has no case any more: under --only, or with the
    // crafted cases left out, missing results are expected.
    if (only.empty() && !(group == "crafted" && craftedSkipped)) {
      for (const auto& [name, record] : common) {
        if (!actual[group].count(name) &&
            std::none_of(notRun.begin(), notRun.end(), [&](const auto& n) {
              // The entries have the form "group/name: reason". The colon and space are part of
              // the test, so that a name which is the beginning of another does not match it.
              return n.rfind(group + "/" + name + ": ", 0) == 0;
            })) {
          ++differ;
          report += "golden_outputs: " + group + "/" + name +
                    ": recorded, but no such case is run any more\n";
        }
      }
    }
  }
  for (const std::string& n : notRun) {
    std::cout << "not run against the Windows build: " << n << "\n";
  }
  if (differ == 0) {
    std::cout << "golden_outputs: the " << torun.size()
              << " cases gave what is recorded\n";
    return 0;
  }
  // Written below the current folder for all groups, the cases that agreed included, and with the
  // full record of each. The stored records are not touched.
  for (const std::string& group : kGroups) {
    std::string out = fileHeader(group, false);
    for (const auto& [name, record] : actual[group]) out += record;
    writeText(fs::path("golden-actual") / (group + ".txt"), out);
  }
  std::cout << report << "golden_outputs: " << differ << " of " << torun.size()
            << " cases differ from what is recorded; what they gave is in "
            << fs::absolute("golden-actual").string()
            << ".\nIf the change is meant, regenerate the records with "
               "golden_outputs --update (for the Windows build too: see "
               "testing/golden.cc) and review git diff testing/golden.\n";
  return 1;
}

}  // namespace
}  // namespace d88::testing

int main(int argc, char** argv) { return d88::testing::goldenMain(argc, argv); }
