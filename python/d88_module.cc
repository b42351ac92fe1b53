// The Python module d88: D88 files read, cut, shown, put back, compared and
// patched with the rules, bounds and messages of the four programs.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "platform/output.h"
#include "tool/cut/cut_file.h"
#include "tool/cut_plan.h"
#include "tool/diff/diff.h"
#include "tool/diff/disk_diff.h"
#include "tool/info/info.h"
#include "tool/patch/file_patch.h"
#include "tool/put/put.h"

namespace py = pybind11;

namespace {

// The exception classes, made when the module is.
PyObject* gError = nullptr;
PyObject* gOpenError = nullptr;
PyObject* gReadError = nullptr;
PyObject* gPutError = nullptr;
PyObject* gPatchError = nullptr;
PyObject* gDiffError = nullptr;
PyObject* gWarning = nullptr;

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// A program's messages as one text: each line without the program's name,
// the lines joined.
std::string messages(std::string_view text, std::string_view program) {
  std::string joined;
  const std::string prefix = std::string(program) + ": ";
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{}
                                         : text.substr(end + 1);
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    if (line.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

// Each "PROGRAM: warning: " line of `text` as a Python warning.
void warnAll(std::string_view text, std::string_view program) {
  const std::string prefix = std::string(program) + ": warning: ";
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{}
                                         : text.substr(end + 1);
    if (!line.starts_with(prefix)) continue;
    const std::string words(line.substr(prefix.size()));
    if (PyErr_WarnEx(gWarning, words.c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
}

py::bytes toBytes(const std::vector<std::uint8_t>& bytes) {
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The bytes of a bytes-like object.
std::vector<std::uint8_t> bytesOf(const py::handle& object) {
  py::buffer_info info =
      py::buffer(py::reinterpret_borrow<py::object>(object)).request();
  if (info.ndim != 1 && info.size != 0) {
    raise(PyExc_TypeError, "expected bytes or a one-dimensional buffer");
  }
  const auto* begin = static_cast<const std::uint8_t*>(info.ptr);
  const auto count = static_cast<std::size_t>(info.size) *
                     static_cast<std::size_t>(info.itemsize);
  return std::vector<std::uint8_t>(begin, begin + count);
}

bool isPath(const py::handle& object) {
  return py::isinstance<py::str>(object) || py::hasattr(object, "__fspath__");
}

std::string pathOf(const py::handle& object) {
  py::object path = py::module_::import("os").attr("fspath")(object);
  if (py::isinstance<py::bytes>(path)) return path.cast<std::string>();
  return path.cast<std::string>();  // UTF-8, as the programs take it
}

py::object parseJson(const std::string& text) {
  return py::module_::import("json").attr("loads")(text);
}

// One open D88 file. Its reader is used by one thread at a time: the lock is
// taken with the GIL released, so that long reads let other threads run.
struct DiskCore {
  d88::D88Reader reader;
  std::mutex lock;
  std::string name;                 // as messages and the JSON name it
  std::optional<std::string> path;  // for a file opened by path
  std::optional<std::string> infoJson;
};

// Opens `source` (a path, or bytes) into a new core; raises OpenError with
// the programs' words when it cannot be opened.
std::shared_ptr<DiskCore> openCore(const py::handle& source,
                                   std::optional<std::string> name) {
  auto core = std::make_shared<DiskCore>();
  d88::ReadResult<bool> opened;
  if (isPath(source)) {
    core->path = pathOf(source);
    core->name = name ? *name : *core->path;
    py::gil_scoped_release unlocked;
    opened = core->reader.openFile(core->path->c_str());
  } else {
    std::vector<std::uint8_t> bytes = bytesOf(source);
    core->name = name ? *name : "<bytes>";
    opened = core->reader.openSource(
        std::make_unique<d88::MemorySource>(std::move(bytes)));
  }
  if (!opened.value) {
    raise(gOpenError, "cannot open " + core->name + ": " + opened.failure);
  }
  if (opened.failed()) {
    raise(gReadError, "cannot read " + core->name + ": " + opened.failure);
  }
  return core;
}

// d88info with `options` before the name, on the core's reader: its output,
// or ReadError with its words.
std::string runInfo(DiskCore& core, std::vector<const char*> options) {
  std::vector<const char*> args = {"d88info"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--");
  args.push_back(core.name.c_str());
  d88::StringOutput out, err;
  int status = 0;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> held(core.lock);
    status = d88::runD88Info(args, out, err, true, &core.reader);
  }
  if (status != d88::kInfoExitSuccess) {
    raise(gReadError, messages(err.str(), "d88info"));
  }
  return out.str();
}

const std::string& infoText(DiskCore& core) {
  if (!core.infoJson) core.infoJson = runInfo(core, {"--json"});
  return *core.infoJson;
}

// The object d88info --json gives for the file.
py::object infoOf(DiskCore& core) {
  return parseJson(infoText(core))[py::int_(0)];
}

// One sector record of a track, its data read when asked for.
struct Record {
  std::shared_ptr<DiskCore> core;
  d88::ListedRecord listed;
  py::dict marks;  // d88info's JSON record (with "marks")

  py::bytes data() const {
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(listed.header.dataLength));
    std::int64_t got = 0;
    std::string error;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> held(core->lock);
      d88::ReadResult<std::int64_t> read = core->reader.readBytes(
          listed.dataPosition, bytes.data(), listed.header.dataLength);
      got = read.value;
      error = std::move(read.failure);
    }
    if (!error.empty())
      raise(gReadError, "cannot read " + core->name + ": " + error);
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    return toBytes(bytes);
  }
};

struct Track {
  std::int32_t index = 0;
  std::vector<Record> records;
};

// One image of the file: d88info's JSON facts, its tracks listed when asked.
struct Image {
  std::shared_ptr<DiskCore> core;
  py::dict facts;
  std::int32_t index = 0;
  std::optional<std::vector<Track>> tracks;

  const std::vector<Track>& listTracks() {
    if (tracks) return *tracks;
    std::vector<std::vector<d88::ListedRecord>> listed(d88::kTrackSlots);
    bool selected = false;
    std::string error;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> held(core->lock);
      d88::ReadResult<bool> loaded = core->reader.loadImage(index);
      selected = loaded.value;
      error = std::move(loaded.failure);
      for (std::int32_t t = 0;
           selected && error.empty() && t < d88::kTrackSlots; ++t) {
        d88::ReadResult<std::vector<d88::ListedRecord>> records =
            d88::listTrackRecords(core->reader, t);
        listed[static_cast<std::size_t>(t)] = std::move(records.value);
        error = std::move(records.failure);
      }
      // The cut and the report select image 0 again themselves.
    }
    if (!error.empty())
      raise(gReadError, "cannot read " + core->name + ": " + error);
    // The marks as d88info names them, from its JSON, track by track.
    py::list jsonTracks = facts["tracks"];
    std::vector<Track> result;
    for (std::int32_t t = 0; t < d88::kTrackSlots; ++t) {
      const auto& records = listed[static_cast<std::size_t>(t)];
      if (records.empty()) continue;
      py::list jsonRecords;
      for (const py::handle& j : jsonTracks) {
        if (j["track"].cast<std::int32_t>() == t && j.contains("records")) {
          jsonRecords = j["records"];
        }
      }
      Track track;
      track.index = t;
      for (std::size_t i = 0; i < records.size(); ++i) {
        Record r{core, records[i], {}};
        if (i < jsonRecords.size()) r.marks = jsonRecords[i];
        track.records.push_back(std::move(r));
      }
      result.push_back(std::move(track));
    }
    tracks = std::move(result);
    return *tracks;
  }
};

class Disk {
 public:
  explicit Disk(std::shared_ptr<DiskCore> core) : core_(std::move(core)) {}

  std::optional<std::string> path() const { return core_->path; }
  std::string name() const { return core_->name; }
  std::int64_t size() const { return core_->reader.fileSize(); }

  py::list images() {
    if (!images_) {
      py::list list;
      py::object info = infoOf(*core_);
      for (const py::handle& facts : info["images"]) {
        auto image = std::make_shared<Image>();
        image->core = core_;
        image->facts = py::reinterpret_borrow<py::dict>(facts);
        image->index = facts["index"].cast<std::int32_t>();
        list.append(py::cast(image));
      }
      images_ = list;
    }
    return *images_;
  }

  py::dict cut() {
    std::vector<d88::CutPiece> pieces;
    std::string error;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> held(core_->lock);
      error = d88::prepareForPlan(core_->reader).failure;
      if (error.empty()) pieces = d88::cutInMemory(core_->reader);
    }
    if (!error.empty())
      raise(gReadError, "cannot read " + core_->name + ": " + error);
    py::dict files;
    std::string warnings;
    for (const d88::CutPiece& piece : pieces) {
      if (piece.outcome == d88::RegionRead::Outcome::kReadError) {
        raise(gReadError,
              "cannot read " + core_->name + ": " + piece.readError);
      }
      if (piece.bytes.empty() && piece.target->region.length != 0) continue;
      files[py::str(piece.target->name)] = toBytes(piece.bytes);
      for (const std::string& w : piece.warnings) {
        warnings += "d88cut: warning: " + w + "\n";
      }
    }
    warnAll(warnings, "d88cut");
    return files;
  }

  py::object plan() { return infoOf(*core_)["plan"]; }
  py::object info() { return infoOf(*core_); }
  std::string text(bool tracks) {
    if (tracks) return runInfo(*core_, {"--tracks"});
    return runInfo(*core_, {});
  }
  std::string svg(std::int32_t image) {
    // A number d88info's command line refuses is said as an image that is
    // not there, in d88info's words.
    if (image < 0 || image >= d88::kMaxImages) {
      raise(gReadError, core_->name + " has no image " + std::to_string(image) +
                            " (it has " +
                            std::to_string(core_->reader.imageCount()) + ")");
    }
    const std::string number = std::to_string(image);
    return runInfo(*core_, {"--svg", "--image", number.c_str()});
  }

  py::bytes readSectors(std::int32_t track, std::int32_t c, std::int32_t h,
                        std::int32_t r, std::int32_t length, std::int32_t n,
                        std::int32_t image, std::int32_t first,
                        std::int32_t last) {
    if (length < 0 || length > d88::kTransferBufferSize * 16) {
      raise(PyExc_ValueError,
            "length must be 0 to " +
                std::to_string(d88::kTransferBufferSize * 16));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    std::int32_t got = 0;
    std::string error;
    bool selected = false;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> held(core_->lock);
      d88::D88Reader& reader = core_->reader;
      d88::ReadResult<bool> loaded = reader.loadImage(image);
      selected = loaded.value;
      error = std::move(loaded.failure);
      if (selected) {
        d88::ReadResult<std::int32_t> run = reader.fetchRun(
            {track, c, h, r, n}, {first, last}, bytes.data(), length);
        got = run.value;
        error = std::move(run.failure);
      }
    }
    if (!error.empty())
      raise(gReadError, "cannot read " + core_->name + ": " + error);
    if (!selected) {
      raise(PyExc_IndexError,
            core_->name + " has no image " + std::to_string(image) +
                " (it has " + std::to_string(core_->reader.imageCount()) + ")");
    }
    bytes.resize(static_cast<std::size_t>(got));
    return toBytes(bytes);
  }

  const std::shared_ptr<DiskCore>& core() const { return core_; }

 private:
  std::shared_ptr<DiskCore> core_;
  std::optional<py::list> images_;
};

// A disk from an argument that is a Disk, a path or bytes.
std::shared_ptr<DiskCore> coreOf(const py::handle& source) {
  if (py::isinstance<Disk>(source)) return source.cast<Disk&>().core();
  return openCore(source, std::nullopt);
}

// The files of a dict, name -> bytes, copied out of Python's objects (the
// put runs without the GIL), and as the put takes them.
struct HeldFiles {
  explicit HeldFiles(const py::dict& files) {
    for (const auto& [name, bytes] : files) {
      held.emplace_back(name.cast<std::string>(), bytesOf(bytes));
    }
    for (const auto& [name, bytes] : held) inputs.push_back({name, bytes});
  }
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> held;
  std::vector<d88::PutInput> inputs;
};

py::bytes put(const py::handle& image, const py::dict& files) {
  std::shared_ptr<DiskCore> core = coreOf(image);
  const HeldFiles held(files);
  const std::vector<d88::PutInput>& inputs = held.inputs;
  d88::StringOutput out, err;
  std::optional<std::vector<std::uint8_t>> copy;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(core->lock);
    copy = d88::putFiles(core->reader, core->name, inputs, out, err);
  }
  if (!copy) raise(gPutError, messages(err.str(), "d88put"));
  warnAll(err.str(), "d88put");
  return toBytes(*copy);
}

py::list putPlan(const py::handle& image, const py::dict& files) {
  std::shared_ptr<DiskCore> core = coreOf(image);
  const HeldFiles held(files);
  const std::vector<d88::PutInput>& inputs = held.inputs;
  d88::StringOutput err;
  std::optional<std::vector<d88::PutChange>> changes;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(core->lock);
    changes = d88::planPut(core->reader, core->name, inputs, err);
  }
  if (!changes) raise(gPutError, messages(err.str(), "d88put"));
  py::list list;
  for (const d88::PutChange& change : *changes) {
    py::dict entry;
    entry["name"] = change.name;
    entry["sectors"] = change.sectors;
    entry["changed"] = change.changed;
    entry["warnings"] = change.warnings;
    list.append(entry);
  }
  return list;
}

// The file of `core` open again in a reader of its own: by its path if it
// is a regular file, or from the bytes its reader holds.
std::shared_ptr<DiskCore> secondReader(DiskCore& core) {
  // A pipe is read once: its bytes are what the reader copied.
  std::error_code error;
  if (core.path && std::filesystem::is_regular_file(*core.path, error)) {
    return openCore(py::str(*core.path), core.name);
  }
  std::vector<std::uint8_t> bytes;
  d88::ReadResult<std::int64_t> read;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> held(core.lock);
    const std::int64_t size = core.reader.fileSize();
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    read = core.reader.readBytes(0, bytes.data(), size);
  }
  if (read.failed()) {
    raise(gReadError, "cannot read " + core.name + ": " + read.failure);
  }
  auto copy = std::make_shared<DiskCore>();
  copy->name = core.name;
  copy->reader.openSource(
      std::make_unique<d88::MemorySource>(std::move(bytes)));
  return copy;
}

// d88diff in `mode` on A and B (paths, bytes or disks): its output and exit
// status; DiffError with its words for trouble.
std::pair<std::string, int> runDiff(d88::DiffMode mode, const py::handle& a,
                                    const py::handle& b, std::int32_t imageA,
                                    std::int32_t imageB) {
  std::shared_ptr<DiskCore> coreA = coreOf(a);
  std::shared_ptr<DiskCore> coreB = coreOf(b);
  if (coreA == coreB) coreB = secondReader(*coreA);  // a reader each
  d88::StringOutput out, err;
  int status = d88::kDiffTrouble;
  {
    py::gil_scoped_release unlocked;
    std::scoped_lock held(coreA->lock, coreB->lock);
    status = d88::diffImages(
        mode, {&coreA->reader, coreA->name, coreA->name, imageA},
        {&coreB->reader, coreB->name, coreB->name, imageB}, out, err);
  }
  if (status == d88::kDiffTrouble) {
    raise(gDiffError, messages(err.str(), "d88diff"));
  }
  return {out.str(), status};
}

py::bytes applyPatch(const py::handle& image, const py::handle& patch,
                     std::int32_t imageIndex) {
  std::shared_ptr<DiskCore> core = coreOf(image);
  std::string text;
  if (py::isinstance<py::str>(patch)) {
    text = patch.cast<std::string>();
  } else {
    const std::vector<std::uint8_t> bytes = bytesOf(patch);
    text.assign(bytes.begin(), bytes.end());
  }
  // A whole-file patch (IPS, BPS) is made a sector patch first, as the page
  // does: d88diff --patch of the image against it.
  const auto* magic = reinterpret_cast<const std::uint8_t*>(text.data());
  if (d88::filePatchKind(
          std::span(magic, std::min<std::size_t>(text.size(), 5))) !=
      d88::FilePatchKind::kNone) {
    auto patchCore = std::make_shared<DiskCore>();
    patchCore->name = "<patch>";
    patchCore->reader.openSource(std::make_unique<d88::MemorySource>(
        std::vector<std::uint8_t>(text.begin(), text.end())));
    d88::StringOutput sector, why;
    int made = d88::kDiffTrouble;
    {
      py::gil_scoped_release unlocked;
      std::scoped_lock held(core->lock);
      made = d88::diffImages(
          d88::DiffMode::kPatch, {&core->reader, core->name, core->name, 0},
          {&patchCore->reader, "<patch>", "<patch>", 0, true}, sector, why);
    }
    if (made == d88::kDiffTrouble)
      raise(gPatchError, messages(why.str(), "d88diff"));
    text = sector.str();
  }
  d88::StringOutput out, err;
  std::optional<std::vector<std::uint8_t>> copy;
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> held(core->lock);
    copy = d88::patchImage(core->reader, core->name, text, "<patch>",
                           imageIndex, out, err);
  }
  if (!copy) raise(gPatchError, messages(err.str(), "d88put"));
  return toBytes(*copy);
}

}  // namespace

PYBIND11_MODULE(d88, m) {
  m.doc() =
      "D88 floppy-disk images read, cut, shown, put back, compared and "
      "patched\nwith the rules, bounds and messages of d88cut, d88info, "
      "d88put and d88diff.";
  m.attr("__version__") = D88CUT_VERSION;

  gError = PyErr_NewExceptionWithDoc(
      "d88.Error", "A D88 file that cannot be opened, read, put or patched.",
      PyExc_Exception, nullptr);
  m.attr("Error") = py::handle(gError);
  auto subclass = [&](PyObject*& slot, const char* name, const char* doc) {
    slot = PyErr_NewExceptionWithDoc((std::string("d88.") + name).c_str(), doc,
                                     gError, nullptr);
    m.attr(name) = py::handle(slot);
  };
  subclass(gOpenError, "OpenError", "The file cannot be opened.");
  subclass(gReadError, "ReadError",
           "The system reported a read error, or d88info could not read.");
  subclass(gPutError, "PutError",
           "The files cannot be put back: d88put would write nothing.");
  subclass(gPatchError, "PatchError",
           "The patch does not fit the image, or cannot be made.");
  subclass(gDiffError, "DiffError",
           "The two images cannot be compared (no such image, say).");
  gWarning = PyErr_NewExceptionWithDoc(
      "d88.Warning",
      "What d88cut and d88put warn of: a region cut short, sectors recorded "
      "with an error, deleted data.",
      PyExc_UserWarning, nullptr);
  m.attr("Warning") = py::handle(gWarning);

  py::class_<Record>(m, "Record",
                     "One sector record of a track, in record order.")
      .def_property_readonly(
          "c", [](const Record& r) { return r.listed.header.id.c; })
      .def_property_readonly(
          "h", [](const Record& r) { return r.listed.header.id.h; })
      .def_property_readonly(
          "r", [](const Record& r) { return r.listed.header.id.r; })
      .def_property_readonly(
          "n", [](const Record& r) { return r.listed.header.id.n; })
      .def_property_readonly(
          "count", [](const Record& r) { return r.listed.header.sectorCount; },
          "The sector count the record's header gives.")
      .def_property_readonly(
          "density", [](const Record& r) { return r.listed.header.density; })
      .def_property_readonly(
          "deleted", [](const Record& r) { return r.listed.header.deleted; })
      .def_property_readonly(
          "status", [](const Record& r) { return r.listed.header.status; })
      .def_property_readonly(
          "length", [](const Record& r) { return r.listed.header.dataLength; },
          "The data length the record's header gives.")
      .def_property_readonly(
          "occurrence", [](const Record& r) { return r.listed.occurrence; },
          "Which record of its ID on the track it is (1 for the first).")
      .def_property_readonly(
          "marks",
          [](const Record& r) -> py::object {
            if (r.marks.contains("marks")) return r.marks["marks"];
            return py::list();
          },
          "d88info's words for the record's marks.")
      .def_property_readonly(
          "data", &Record::data,
          "The record's data as bytes (fewer where the file ends), read "
          "when asked for.")
      .def("__repr__", [](const Record& r) {
        const auto& id = r.listed.header.id;
        return "<d88.Record C" + std::to_string(id.c) + " H" +
               std::to_string(id.h) + " R" + std::to_string(id.r) + " N" +
               std::to_string(id.n) + ">";
      });

  py::class_<Track>(m, "Track", "The records of one track index of an image.")
      .def_readonly("index", &Track::index, "The track index, 0 to 163.")
      .def_readonly("records", &Track::records)
      .def("__repr__", [](const Track& t) {
        return "<d88.Track " + std::to_string(t.index) + ": " +
               std::to_string(t.records.size()) + " records>";
      });

  py::class_<Image, std::shared_ptr<Image>>(m, "Image",
                                            "One disk image of the file.")
      .def_readonly("index", &Image::index)
      .def_property_readonly("offset",
                             [](const Image& i) { return i.facts["offset"]; })
      .def_property_readonly(
          "name", [](const Image& i) { return i.facts["name"]; },
          "The disk's name as d88info shows it.")
      .def_property_readonly(
          "name_bytes",
          [](const Image& i) {
            return py::module_::import("builtins")
                .attr("bytes")
                .attr("fromhex")(i.facts["nameBytes"]);
          },
          "The disk's name as the header holds it.")
      .def_property_readonly("media",
                             [](const Image& i) { return i.facts["media"]; })
      .def_property_readonly(
          "media_name", [](const Image& i) { return i.facts["mediaName"]; })
      .def_property_readonly(
          "write_protection",
          [](const Image& i) { return i.facts["writeProtection"]; })
      .def_property_readonly(
          "write_protected",
          [](const Image& i) { return i.facts["writeProtected"]; })
      .def_property_readonly("size",
                             [](const Image& i) { return i.facts["size"]; })
      .def_property_readonly(
          "quirks", [](const Image& i) { return i.facts["quirks"]; },
          "What d88info says is odd about the image.")
      .def_property_readonly(
          "tracks", &Image::listTracks,
          "The tracks that hold records, listed when first asked for.")
      .def("__repr__", [](const Image& i) {
        return "<d88.Image " + std::to_string(i.index) + ": " +
               py::str(i.facts["name"]).cast<std::string>() + ">";
      });

  py::class_<Disk>(m, "Disk", "An open D88 file: d88.open(path_or_bytes).")
      .def_property_readonly("path", &Disk::path,
                             "The path it was opened by, or None.")
      .def_property_readonly("name", &Disk::name,
                             "The name messages and the JSON give it.")
      .def_property_readonly("size", &Disk::size, "The file's size in bytes.")
      .def_property_readonly("images", &Disk::images,
                             "The images of the file, in order.")
      .def("cut", &Disk::cut,
           "The files d88cut writes, name -> bytes; the files it would not "
           "write "
           "are absent. Its warnings are d88.Warning.")
      .def("plan", &Disk::plan,
           "Each file's state, as d88info --json's plan gives it.")
      .def("info", &Disk::info, "d88info --json's object for the file.")
      .def("text", &Disk::text, py::arg("tracks") = false,
           "d88info's report (with every track listed when tracks is true).")
      .def("svg", &Disk::svg, py::arg("image") = 0, "d88info --svg's picture.")
      .def(
          "read_sectors", &Disk::readSectors, py::arg("track"), py::arg("c"),
          py::arg("h"), py::arg("r"), py::arg("length"), py::arg("n") = 1,
          py::arg("image") = 0, py::arg("first") = d88::kFirstSector,
          py::arg("last") = d88::kLastSector,
          "Bytes from consecutive sectors of size code n, as d88cut reads a "
          "region: after sector `last` of a track, sector `first` of the next. "
          "Stops before the first sector that is missing or short.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Disk&, py::args) { return false; })
      .def("__repr__",
           [](const Disk& d) { return "<d88.Disk " + d.name() + ">"; });

  m.def(
      "open",
      [](const py::object& source, std::optional<std::string> name) {
        return Disk(openCore(source, std::move(name)));
      },
      py::arg("source"), py::arg("name") = py::none(),
      "Opens a D88 file: a path (str or os.PathLike) or its bytes. `name` "
      "is what messages and the JSON call it (the path, or '<bytes>').");
  m.def(
      "put", &put, py::arg("image"), py::arg("files"),
      "The image (bytes, a path or a Disk) with the files (name -> bytes) put "
      "back, as d88put writes it; all or nothing: d88.PutError otherwise.");
  m.def("put_plan", &putPlan, py::arg("image"), py::arg("files"),
        "What d88.put would change, nothing copied: for each file given, in "
        "d88cut's order, a dict of its name, the sectors its region covers, "
        "how many of them change, and d88put's warnings; d88.PutError where "
        "d88.put would refuse.");
  m.def(
      "diff",
      [](const py::object& a, const py::object& b, std::int32_t imageA,
         std::int32_t imageB) {
        return parseJson(
            runDiff(d88::DiffMode::kJson, a, b, imageA, imageB).first);
      },
      py::arg("a"), py::arg("b"), py::arg("image_a") = 0,
      py::arg("image_b") = 0,
      "d88diff --json's object: the two images compared as disks.");
  m.def(
      "diff_text",
      [](const py::object& a, const py::object& b, std::int32_t imageA,
         std::int32_t imageB) {
        return runDiff(d88::DiffMode::kText, a, b, imageA, imageB).first;
      },
      py::arg("a"), py::arg("b"), py::arg("image_a") = 0,
      py::arg("image_b") = 0, "d88diff's report.");
  m.def(
      "make_patch",
      [](const py::object& a, const py::object& b, std::int32_t imageA,
         std::int32_t imageB) {
        return runDiff(d88::DiffMode::kPatch, a, b, imageA, imageB).first;
      },
      py::arg("a"), py::arg("b"), py::arg("image_a") = 0,
      py::arg("image_b") = 0,
      "The sector patch from A to B, as d88diff --patch writes it.");
  m.def("apply_patch", &applyPatch, py::arg("image"), py::arg("patch"),
        py::arg("image_index") = 0,
        "The image with the patch applied, as d88put --patch writes it: a "
        "sector patch, or an IPS or BPS patch of the image's file.");
}
