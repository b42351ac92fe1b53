/*
 * Converts one disk image file into another container, or gathers the images of several files into
 * one D88 file. runD88Conv() has parse() fill an Options, then hands it to a ConvRun, whose
 * convert() and join() print the messages and return the exit status. Both get their images from
 * readConvInput(), which prints nothing and reports trouble in the fields of its result;
 * convertInMemory() adds the target's bytes and losses to that. The output is written last, in
 * ConvRun::write(), so a failure before that point leaves it untouched.
 */
#include "tool/conv/conv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "disk/d88_import.h"
#include "platform/image_file.h"
#include "tool/output_file.h"

namespace d88 {
namespace {

constexpr std::string_view kUsage =
    "Usage: d88conv [--image N | --all] [--from FORMAT] [--to FORMAT]\n"
    "               [--geometry C,H,S,BYTES] [--lossy] IN OUT\n"
    "       d88conv --join OUT IN...\n";
constexpr std::string_view kHelp =
    "Converts the disk image IN into OUT, in another container: D88 (and\n"
    "D77, D68), raw sectors, HFE, FDI, DIM or IMD. IN's container is told\n"
    "from its content (a raw image by its size and its boot sector), OUT's\n"
    "from its extension. What OUT cannot hold of the disk (deleted marks,\n"
    "error statuses, single density, duplicate IDs, irregular tracks, odd\n"
    "lengths, missing sectors, other images, the name, write protection) is\n"
    "listed, and the conversion refused unless --lossy is given. With --join,\n"
    "the images of every IN are written one after another into the D88 file\n"
    "OUT.\n"
    "\n"
    "  --image N     the image of a D88 file IN to convert (0 to 63)\n"
    "  --all         every image of IN (OUT must be a D88 file)\n"
    "  --from FORMAT IN's container: d88, raw, hfe, fdi, dim or imd\n"
    "  --to FORMAT   OUT's container, whatever its extension\n"
    "  --geometry C,H,S,BYTES\n"
    "                cylinders, heads, sectors per track and bytes per\n"
    "                sector of a raw image, FDI or DIM, read or written\n"
    "  --lossy       write OUT even where it loses something, and list it\n"
    "  --join        OUT is a D88 file of the images of every IN\n"
    "  -h, --help    show this help and exit\n"
    "  --version     show the version and exit\n"
    "  --            ends the options\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 otherwise (then nothing is\n"
    "written).\n";

// What parse() gathers. An empty `from`, `to` or `geometry` means that the option was not given
// and the value is to be worked out from the files. The pointers in `paths` come from the argument
// vector, which must outlive this.
struct Options {
  ImageChoice choice;
  std::optional<Container> from, to;
  std::optional<Geometry> geometry;
  bool lossy = false, join = false;
  std::vector<const char*> paths;
  bool help = false, version = false;
};

// Returns an empty string when the options can be used, else the message to show. Errors found
// while reading the arguments come first, then help and version, and only then the checks of how
// options and operands combine, so that --help alone is not refused for want of files.
std::string parse(std::span<const char* const> args, Options& options,
                  const Console& console) {
  const CommandLine line = readCommandLine(
      args, [&](std::string_view a, const char* value, std::string& problem) {
        // An option at the end of the line has a null value; it is read as an empty one, which
        // imageNumber() refuses like any other bad number.
        const std::string_view v = value == nullptr ? "" : value;
        // The conditional yields the flag itself, not a copy, so the assignment sets the one the
        // option names.
        if (a == "--all" || a == "--lossy" || a == "--join") {
          (a == "--all"     ? options.choice.all
           : a == "--lossy" ? options.lossy
                            : options.join) = true;
          return OptionUse::kUsed;
        }
        if (a == "--image") {
          const auto n = imageNumber(v);
          if (!n) {
            problem = "--image takes an image number from 0 to " +
                      std::to_string(kMaxImages - 1);
            return OptionUse::kProblem;
          }
          options.choice.image = *n;
          // Tells readCommandLine() to step over the value; otherwise the number would be taken
          // for an operand as well.
          return OptionUse::kUsedWithValue;
        }
        if (a == "--from" || a == "--to") {
          const auto c = containerNamed(v);
          if (!c) {
            problem = std::string(a) +
                      " takes a format: d88, d77, d68, raw, hfe, fdi, dim or "
                      "imd (or a raw image's extension)";
            return OptionUse::kProblem;
          }
          (a == "--from" ? options.from : options.to) = *c;
          return OptionUse::kUsedWithValue;
        }
        if (a == "--geometry") {
          options.geometry = parseGeometry(v);
          if (!options.geometry) {
            problem =
                "--geometry takes C,H,S,BYTES: 1 to 255 cylinders, 1 or 2 "
                "heads, 1 to 255 sectors of 128, 256, ... 16384 bytes";
            return OptionUse::kProblem;
          }
          return OptionUse::kUsedWithValue;
        }
        return OptionUse::kUnknown;
      });
  options.help = line.help;
  options.version = line.version;
  options.paths = line.operands;
  if (!line.unknownOption.empty()) {
    return "unknown option '" + shownPath(line.unknownOption, console) + "'";
  }
  if (!line.problem.empty()) return line.problem;
  if (options.help || options.version) return {};
  if (options.choice.all && options.choice.image) {
    return "--image and --all exclude each other";
  }
  // The order of paths differs between the modes: --join has OUT first, a conversion has it last.
  // --to is let through here, and join() then refuses a target other than D88.
  if (options.join) {
    if (options.paths.size() < 2)
      return "--join takes OUT, then one IN or more";
    if (options.choice.all || options.choice.image || options.from) {
      return "--join takes every image of each IN: no --image, --all or --from";
    }
  } else if (options.paths.size() != 2) {
    return "two files, IN and OUT";
  }
  return {};
}

// The date and time IMD's first line carries, in UTC.
std::string imdDate() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  // Midnight of the current day; what is left after subtracting it is the time of day.
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  char text[32];
  // The day comes before the month. With a four-digit year the text is 19 characters, which fits
  // the buffer with its closing 0.
  std::snprintf(
      text, sizeof text, "%02u/%02u/%04d %02d:%02d:%02d",
      static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
      static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  return text;
}

// A file's bytes as read: `size` of them, from `data`.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  // The view points into `data`, so it must not be used after this object is gone.
  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// The whole file open in `reader`, at most `limit` bytes; nullopt with
// `problem` for a larger file, with `failure` for a read error. Only what
// the read delivered is held: the room is not cleared first.
std::optional<FileBytes> wholeFile(D88Reader& reader, std::int64_t limit,
                                   std::string& problem, std::string& failure) {
  const std::int64_t size = reader.fileSize();
  // A negative size is refused here too, before the cast below would turn it into a huge
  // allocation.
  if (size < 0 || size > limit) {
    problem = "it is larger than " + std::to_string(limit) +
              " bytes, too large to convert";
    return std::nullopt;
  }
  FileBytes file;
  // A plain array new leaves the bytes unset, where a vector or make_unique would fill up to
  // `limit` bytes with zeros just before the read overwrites them.
  file.data.reset(new std::uint8_t[static_cast<std::size_t>(size)]);
  const ReadResult<std::int64_t> got =
      reader.readBytes(0, file.data.get(), size);
  if (got.failed()) {
    failure = got.failure;
    return std::nullopt;
  }
  // A read may deliver less than asked without failing. Keeping the delivered count, not the
  // file's size, stops bytes() from exposing the unset rest of the array.
  file.size =
      static_cast<std::size_t>(std::clamp<std::int64_t>(got.value, 0, size));
  return file;
}

// One run of the program over parsed options. It keeps references to both outputs and the console,
// so these must outlive it. The helpers print their own message before they report failure, so
// convert() and join() just return kExitFailure after them.
class ConvRun {
 public:
  ConvRun(Output& out, Output& err, const Console& console)
      : out_(out), err_(err), console_(console) {}
  int convert(const Options& options);
  int join(const Options& options);

 private:
  void problem(const std::string& text) { err_ << "d88conv: " << text << '\n'; }
  // Opens `path` into `reader`; false (said) when it cannot be.
  bool open(D88Reader& reader, const char* path);
  // Refuses an OUT that is one of the inputs.
  bool outputIsNoInput(const char* outPath, const D88Reader& reader,
                       const char* inPath);
  // Writes the target or says why not; true when it was written.
  bool write(const std::string& shownIn, const ContainerWrite& written,
             Container to, bool lossy, const char* outPath);
  std::optional<Container> targetOf(const Options& options,
                                    const char* outPath);

  Output& out_;
  Output& err_;
  const Console& console_;
};

bool ConvRun::open(D88Reader& reader, const char* path) {
  const ReadResult<bool> opened = openInput(reader, path);
  // A failure can come with either value: false is worded as a file that did not open, true as one
  // that opened but could not be read.
  if (!opened.value || opened.failed()) {
    problem((opened.value ? "cannot read " : "cannot open ") +
            shownInput(path, console_) + ": " + opened.failure);
    return false;
  }
  return true;
}

bool ConvRun::outputIsNoInput(const char* outPath, const D88Reader& reader,
                              const char* inPath) {
  // True means that the conversion may go on. The files' identities are compared rather than the
  // spelling of the paths, against the file `reader` has open, so open() has to come first.
  if (!identifyFile(outPath).sameAs(reader.fileIdentity())) return true;
  problem("cannot write " + shownPath(outPath, console_) +
          ": it is the input " + shownInput(inPath, console_) +
          " (write to another file, then move it over the input if that is "
          "what you want)");
  return false;
}

std::optional<Container> ConvRun::targetOf(const Options& options,
                                           const char* outPath) {
  // An explicit --to wins before the extension is looked at, so OUT may then have an unknown
  // extension or none.
  if (options.to) return options.to;
  const std::optional<Container> c =
      containerOfExtension(lowerExtension(outPath));
  if (!c) {
    problem("cannot tell the format of " + shownPath(outPath, console_) +
            " from its extension: give it with --to FORMAT (d88, raw, hfe, "
            "fdi, dim or imd)");
  }
  return c;
}

// The checks go from the target's own problem, through losses not allowed, to the storing of the
// file. The first two return before the output file is written.
bool ConvRun::write(const std::string& shownIn, const ContainerWrite& written,
                    Container to, bool lossy, const char* outPath) {
  const std::string shownOut = shownPath(outPath, console_);
  if (!written.problem.empty()) {
    problem("cannot write " + shownOut + " as " + containerName(to) + ": " +
            written.problem);
    return false;
  }
  const std::vector<std::string> losses = describeLosses(written.losses);
  if (!losses.empty() && !lossy) {
    problem("cannot convert " + shownIn + " to " + containerName(to) +
            " without losses (--lossy writes it all the same); " +
            containerName(to) + " cannot hold:");
    for (const std::string& line : losses) err_ << "  " << line << '\n';
    return false;
  }
  if (const Result<bool> stored = writeVerifiedFile(outPath, written.bytes);
      !stored.value) {
    problem("cannot write " + shownOut + ": " + stored.failure);
    return false;
  }
  // Listed only once the file is stored, so "lost" is said of a file that exists; a refused
  // conversion lists the same lines under its error instead.
  for (const std::string& line : losses) {
    err_ << "d88conv: lost: " << line << '\n';
  }
  return true;
}

int ConvRun::convert(const Options& options) {
  const char* inPath = options.paths[0];
  const char* outPath = options.paths[1];
  // The target is settled before the input is opened, so a wrong extension or a misplaced --all is
  // reported without reading anything.
  const std::optional<Container> to = targetOf(options, outPath);
  if (!to) return kExitFailure;
  if (options.choice.all && !holdsSeveralImages(*to)) {
    problem(std::string("--all: ") + containerName(*to) +
            " holds one image; choose it with --image N");
    return kExitFailure;
  }
  D88Reader reader;
  if (!open(reader, inPath)) return kExitFailure;
  if (!outputIsNoInput(outPath, reader, inPath)) return kExitFailure;
  const std::string shownIn = shownInput(inPath, console_);
  Conversion conversion = convertInMemory(reader, *to, options.from,
                                          options.choice, options.geometry);
  const ConvInput& input = conversion.input;
  // Both texts must be checked before `written` is used: when either is set, convertInMemory()
  // returns without having filled it.
  if (!input.readFailure.empty()) {
    problem("cannot read " + shownIn + ": " + input.readFailure);
    return kExitFailure;
  }
  if (!input.problem.empty()) {
    problem("cannot convert " + shownIn + ": " + input.problem);
    return kExitFailure;
  }
  // Data lost because the input was cut short is a warning. It does not stop the conversion and
  // needs no --lossy, unlike what the target cannot hold.
  for (const std::string& cut : input.cut) {
    err_ << "d88conv: warning: " << shownIn << ": " << cut << '\n';
  }
  const ContainerWrite& written = conversion.written;
  if (!write(shownIn, written, *to, options.lossy, outPath))
    return kExitFailure;
  out_ << "converted " << shownIn << " (" << input.recognised << ") to "
       << shownPath(outPath, console_) << " (" << containerName(*to) << ", "
       << written.bytes.size() << " bytes)\n";
  return kExitSuccess;
}

int ConvRun::join(const Options& options) {
  const char* outPath = options.paths[0];
  const std::optional<Container> to = targetOf(options, outPath);
  if (!to) return kExitFailure;
  if (*to != Container::kD88) {
    problem("--join writes a D88 file, not " + std::string(containerName(*to)));
    return kExitFailure;
  }
  // Images from all inputs are collected here before anything is written, so a bad last input
  // leaves no half-joined file.
  std::vector<DiskImage> images;
  for (std::size_t i = 1; i < options.paths.size(); ++i) {
    const char* inPath = options.paths[i];
    D88Reader reader;
    if (!open(reader, inPath)) return kExitFailure;
    if (!outputIsNoInput(outPath, reader, inPath)) return kExitFailure;
    ImageChoice all;
    // Takes every image of a D88 input. For another container the flag has no effect and the file
    // gives its one image.
    all.all = true;
    // Each input's container is detected by itself, so inputs of different formats can be mixed,
    // but a --geometry given applies to them all.
    ConvInput input =
        readConvInput(reader, std::nullopt, all, options.geometry);
    const std::string shownIn = shownInput(inPath, console_);
    if (!input.readFailure.empty()) {
      problem("cannot read " + shownIn + ": " + input.readFailure);
      return kExitFailure;
    }
    if (!input.problem.empty()) {
      problem("cannot join " + shownIn + ": " + input.problem);
      return kExitFailure;
    }
    for (const std::string& cut : input.cut) {
      err_ << "d88conv: warning: " << shownIn << ": " << cut << '\n';
    }
    for (DiskImage& image : input.images) images.push_back(std::move(image));
  }
  // The limit is on the total, so it can be checked only after the last input. With numbers
  // running from 0 to 63, two inputs of 40 images make 80 and are refused.
  if (images.size() > static_cast<std::size_t>(kMaxImages)) {
    problem("cannot join " + std::to_string(images.size()) +
            " images: a D88 file is read up to " + std::to_string(kMaxImages));
    return kExitFailure;
  }
  // A D88 target gets no geometry and an empty date; the date is for IMD's first line.
  const ContainerWrite written =
      writeContainer(Container::kD88, images, std::nullopt, {});
  if (!write("the inputs", written, Container::kD88, options.lossy, outPath)) {
    return kExitFailure;
  }
  out_ << "joined " << images.size()
       << (images.size() == 1 ? " image" : " images") << " into "
       << shownPath(outPath, console_) << " (" << written.bytes.size()
       << " bytes)\n";
  return kExitSuccess;
}

}  // namespace

// Looks at the start of the file to settle the container, then takes one of two ways: D88 images
// are imported one at a time through the reader, any other file is read whole and parsed from
// memory. On failure `images` may already hold those imported before the bad one, so callers must
// check `problem` and `readFailure` first.
ConvInput readConvInput(D88Reader& reader, std::optional<Container> from,
                        const ImageChoice& choice,
                        const std::optional<Geometry>& geometry) {
  ConvInput input;
  const std::int64_t size = reader.fileSize();
  // At most the first 4096 bytes: a 300-byte file gives 300, and a negative size gives none. The
  // full size is passed to the detection separately.
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, 4096)));
  const ReadResult<std::int64_t> got =
      reader.readBytes(0, head.data(), static_cast<std::int64_t>(head.size()));
  if (got.failed()) {
    input.readFailure = got.failure;
    return input;
  }
  input.container = from ? *from : detectContainer(head, size);
  if (input.container == Container::kD88) {
    input.imagesInFile = reader.imageCount();
    if (input.imagesInFile == 0) {
      input.problem = "it holds no D88 image";
      return input;
    }
    std::vector<std::int32_t> chosen;
    // A named image goes before `all` if both are set. With neither, image 0 is taken.
    if (choice.image) {
      // Images are numbered from 0, so a file of 3 has 0, 1 and 2, and 3 is already too high.
      if (*choice.image >= input.imagesInFile) {
        input.problem = "it has no image " + std::to_string(*choice.image) +
                        " (it holds " + std::to_string(input.imagesInFile) +
                        (input.imagesInFile == 1 ? " image)" : " images)");
        return input;
      }
      chosen.push_back(*choice.image);
    } else if (choice.all) {
      for (std::int32_t i = 0; i < input.imagesInFile; ++i) chosen.push_back(i);
    } else {
      chosen.push_back(0);
    }
    // Made outside the loop, so that one budget serves all the chosen images instead of each
    // starting a new one.
    ImportBudget budget;
    for (const std::int32_t i : chosen) {
      D88Import imported = importD88Image(reader, i, budget);
      // One image that cannot be imported gives up the whole input; the others are not converted
      // without it.
      if (!imported.problem.empty() || !imported.readFailure.empty()) {
        input.problem = std::move(imported.problem);
        input.readFailure = std::move(imported.readFailure);
        return input;
      }
      for (std::string& cut : imported.cut) {
        // The image's number is put in front only where the file holds several and the reader of
        // the warning could not tell which is meant.
        input.cut.push_back(input.imagesInFile > 1
                                ? "image " + std::to_string(i) + ", " + cut
                                : std::move(cut));
      }
      input.images.push_back(std::move(*imported.image));
    }
    // There is a first image here: `chosen` has at least one entry, and each pass of the loop
    // above either adds an image or returns.
    const DiskImage& first = input.images.front();
    input.recognised = "D88, media " + hexByte(first.media);
    if (input.imagesInFile > 1) {
      // The number counts from 0 but the total does not, so the last image of five reads "image 4
      // of 5".
      input.recognised +=
          chosen.size() == 1 ? ", image " + std::to_string(chosen.front()) +
                                   " of " + std::to_string(input.imagesInFile)
                             : ", " + std::to_string(chosen.size()) + " images";
    }
    return input;
  }
  input.imagesInFile = 1;
  // Naming image 0 is accepted, as it is the one image such a file has; a higher number is an
  // error rather than being ignored.
  if (choice.image && *choice.image != 0) {
    input.problem = std::string("a ") + containerName(input.container) +
                    " file holds one image: there is no image " +
                    std::to_string(*choice.image);
    return input;
  }
  // The size limit applies from here on; D88 files have returned above. `file` owns the bytes that
  // readContainer() is given a view of, so it must stay alive during that call.
  const std::optional<FileBytes> file =
      wholeFile(reader, kMaxConvInputBytes, input.problem, input.readFailure);
  if (!file) return input;
  ContainerRead read = readContainer(input.container, file->bytes(), geometry);
  if (!read.problem.empty()) {
    input.problem = std::move(read.problem);
    return input;
  }
  input.recognised = std::move(read.recognised);
  input.images.push_back(std::move(*read.image));
  return input;
}

// Reads the input and writes the target in memory, leaving messages and the output file to the
// caller. `choice` is taken by value because it is adjusted here.
Conversion convertInMemory(D88Reader& reader, Container to,
                           std::optional<Container> from, ImageChoice choice,
                           const std::optional<Geometry>& geometry) {
  Conversion conversion;
  const bool named = choice.image.has_value();
  // With no image named, a target that holds several takes them all. For a target of one image
  // `choice` stays as it came, and readConvInput() then picks image 0 unless told otherwise.
  if (!named && holdsSeveralImages(to)) choice.all = true;
  conversion.input = readConvInput(reader, from, choice, geometry);
  const ConvInput& input = conversion.input;
  if (!input.readFailure.empty() || !input.problem.empty()) return conversion;
  ContainerWrite& written = conversion.written;
  // The same geometry serves reading and writing, so a given one describes both sides of the
  // conversion.
  written = writeContainer(to, input.images, geometry, imdDate());
  // A target of one image holds the first of several: the rest are lost.
  if (!holdsSeveralImages(to) && !named && input.imagesInFile > 1) {
    // Starts at 1 because image 0 is the one written: a file of 3 adds "image 1" and "image 2".
    // These count like any other loss, so convert() refuses the file unless --lossy or --image is
    // given.
    for (std::int32_t i = 1; i < input.imagesInFile; ++i) {
      written.losses.add(loss::kSeveralImages, "image " + std::to_string(i));
    }
  }
  return conversion;
}

int runD88Conv(std::span<const char* const> args, Output& out, Output& err,
               const Console& console) {
  Options options;
  // A bad option is reported even when --help is also given: "--help --image 99" fails and shows
  // no help.
  if (const std::string problem = parse(args, options, console);
      !problem.empty()) {
    err << "d88conv: " << problem << " (see d88conv --help)\n";
    return kExitFailure;
  }
  if (options.help) {
    out << kUsage << kHelp;
    return kExitSuccess;
  }
  if (options.version) {
    out << "d88conv " << D88CUT_VERSION << "\n";
    return kExitSuccess;
  }
  ConvRun run(out, err, console);
  return options.join ? run.join(options) : run.convert(options);
}

}  // namespace d88
