// The Python module d88: D88 files read, cut, shown, put back, compared and
// patched with the rules, bounds and messages of the four programs.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fs/d88_sector_device.h"
#include "fs/file_content.h"
#include "image/d88_reader.h"
#include "platform/memory_source.h"
#include "platform/output.h"
#include "platform/replace_file.h"
#include "tool/blank_disk.h"
#include "tool/conv/conv.h"
#include "tool/cut/cut_file.h"
#include "tool/cut_plan.h"
#include "tool/diff/diff.h"
#include "tool/disk_compare.h"
#include "tool/fs/fs_edit.h"
#include "tool/image_check.h"
#include "tool/info/info.h"
#include "tool/name_display.h"
#include "tool/patch/file_patch.h"
#include "tool/patch/sector_patch.h"
#include "tool/patch/sha256.h"
#include "tool/put/put.h"
#include "tool/sector_marks.h"
#include "tool/whole_file.h"

namespace py = pybind11;

namespace {

// What the module defines in Python: the exception classes (each derived
// from the built-in type Python users catch for that kind of failure), the
// warning, and the dict a cut returns.
constexpr const char* kPythonPart = R"py(
class Error(Exception):
    """A D88 file that cannot be opened, read, put, compared or patched."""


class OpenError(Error, OSError):
    """The file cannot be opened. An OSError: errno, strerror and filename
    are the system's, and a missing file is a FileNotFoundError too (a
    folder an IsADirectoryError, and so on); str() is the programs' words."""

    def __str__(self):
        words = getattr(self, "_words", None)
        return words if words is not None else OSError.__str__(self)


class NotADiskImageError(OpenError):
    """The file is no D88 disk image (a text, random bytes, a gzip file):
    its header cannot be a D88 image's and no track holds a sector record."""


class ArchiveError(OpenError):
    """A gzip or zip file that gives no one D88 disk image: it is damaged,
    or it is a zip archive that holds no disk image, or several and
    member= names none of them; `members` then lists those it holds."""

    members = ()


class ReadError(Error, OSError):
    """The system reported a read error (errno as it gave it)."""

    __str__ = OpenError.__str__


class NoImageError(Error, IndexError):
    """The file has no image of that number."""


class PutError(Error, ValueError):
    """The files cannot be put back: d88put would write nothing."""


class PatchError(Error, ValueError):
    """The patch does not fit the image, or cannot be made."""


class DiffError(Error):
    """The two images cannot be compared."""


class WriteError(Error, OSError):
    """The new image cannot be written to the path given (nothing was: a
    file there is as it was). errno, strerror and filename are the
    system's, where the system refused (PermissionError ...)."""

    __str__ = OpenError.__str__


class NoSectorError(Error, LookupError):
    """The track holds no sector record of that ID (or fewer records of it
    than the occurrence asked for)."""


class DuplicateSectorError(Error, LookupError):
    """The track holds several sector records of that ID and no occurrence
    says which one is meant. `count` is how many there are."""


class ConvertError(Error, ValueError):
    """The image cannot be converted: no such container, an input that is
    none of them, or losses the target cannot hold (listed in `losses`,
    one text each) when lossy=True was not given."""

    def __init__(self, words, losses=()):
        super().__init__(words)
        self.losses = list(losses)


class FileSystemError(Error, ValueError):
    """The disk's own file system cannot be changed as asked (a name it
    cannot hold, a folder that is not there, a change that did not read
    back as made ...): nothing is made. `problems` lists what d88fs check
    finds on a damaged disk."""

    def __init__(self, words, problems=()):
        super().__init__(words)
        self.problems = list(problems)


class NoFileSystemError(FileSystemError):
    """The image holds no file system d88fs reads."""


class DamagedFileSystemError(FileSystemError):
    """d88fs check finds the file system damaged (its words in
    `problems`): it is not written to."""


class DiskFullError(FileSystemError):
    """The files need more room than the disk or its directory has free;
    the words say how much is needed and how much is free."""


class UnsupportedFileSystemError(FileSystemError):
    """A file system d88fs reads but does not write, or not this disk
    (an N88-BASIC disk whose cluster order it does not confirm)."""


class D88Warning(UserWarning):
    """What d88cut and d88put warn of: a region cut short, sectors recorded
    with an error, deleted data, a file a read error kept from being cut.
    Each names the disk. And what a blank disk d88.format makes lacks."""


class Cut(dict):
    """The files d88cut writes, name -> bytes, in its order (those it would
    not write absent). `failures` gives, for each file a read error kept
    from being cut, d88cut's words for it. Two cuts are equal when their
    files and their failures are."""

    def __init__(self, files=(), failures=None):
        super().__init__(files)
        self.failures = dict(failures or {})

    # Two cuts are equal when their files and failures are; a cut and a
    # plain dict when the files are.
    def __eq__(self, other):
        if isinstance(other, Cut) and self.failures != other.failures:
            return False
        return dict.__eq__(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = None

    def __repr__(self):
        # Each file's size, not its bytes, which run to kilobytes.
        files = ", ".join("%r: %d bytes" % (name, len(data))
                          for name, data in self.items())
        failed = ", ".join(map(repr, self.failures))
        return "<d88.Cut {%s}%s>" % (files, "; not cut: " + failed
                                      if failed else "")


_combined = {}


def _os_error(base, words, code, reason, filename):
    # OSError(code, ...) is the built-in subclass for that code
    # (FileNotFoundError for ENOENT ...); an error of `base` is made one too.
    kind = type(OSError(code, reason)) if code else OSError
    cls = base
    if kind is not OSError:
        cls = _combined.get((base, kind))
        if cls is None:
            cls = type(base.__name__, (base, kind), {"__module__": "d88",
                                                     "__doc__": base.__doc__})
            _combined[(base, kind)] = cls
    error = cls(code, reason) if filename is None else \
        cls(code, reason, filename)
    error._words = words
    return error
)py";

// The classes and the helper of kPythonPart, made when the module is; kept
// for the life of the process.
PyObject* gError = nullptr;
// This pointer and the ones below stay null until PYBIND11_MODULE has run kPythonPart and filled
// them through keep(), which takes one reference for each. No function here may raise before that.
// ArchiveError has no pointer because no C++ code here raises it; the module only passes that
// class on to Python.
PyObject* gOpenError = nullptr;
PyObject* gNotADiskImageError = nullptr;
PyObject* gReadError = nullptr;
PyObject* gNoImageError = nullptr;
PyObject* gPutError = nullptr;
PyObject* gPatchError = nullptr;
PyObject* gDiffError = nullptr;
PyObject* gConvertError = nullptr;
PyObject* gFileSystemError = nullptr;
PyObject* gNoFileSystemError = nullptr;
PyObject* gDamagedFileSystemError = nullptr;
PyObject* gDiskFullError = nullptr;
PyObject* gUnsupportedFileSystemError = nullptr;
PyObject* gWriteError = nullptr;
PyObject* gNoSectorError = nullptr;
PyObject* gDuplicateSectorError = nullptr;
PyObject* gWarning = nullptr;
// Called like a function at the end of Disk::cut, with the dict of files and the dict of failures,
// in the order Cut.__init__ takes them.
PyObject* gCut = nullptr;
// Not a class but the Python function _os_error. raiseOsError calls it with its five arguments:
// base class, words, errno or None, reason or None, and filename or None.
PyObject* gOsError = nullptr;

// Sets Python's error indicator and then throws error_already_set, which picks the indicator up
// and carries it through the C++ frames to pybind11's call boundary. Both steps need the GIL, so
// code running inside onReader must not call this: it hands its failure back as a string or a
// status, and the caller raises once the GIL is held again.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// The errno whose text the system's reason is (the platform words its
// failures with strerror), or 0.
int errnoOf(std::string_view reason) {
  // Works backwards from text to number by asking strerror for each code from 1 to 255 and taking
  // the first whose text is equal. On Linux "No such file or directory" stops at 2, ENOENT. An
  // empty reason, or words that are not the system's own, match nothing and give 0.
  for (int code = 1; code < 256; ++code) {
    if (reason == std::strerror(code)) return code;
  }
  return 0;
}

// Raises `base` (OpenError, ReadError or a class derived from them) as the
// OSError of `reason`, with `words` as its text and `filename` (None for
// none) as its file.
[[noreturn]] void raiseOsError(PyObject* base, const std::string& words,
                               const std::string& reason,
                               const py::object& filename) {
  // 0 stands for "no errno known" from here on. It is passed to _os_error as None, which then
  // keeps `base` as the class. A known code such as 2 makes the helper build, or find in
  // _combined, a class derived from both `base` and FileNotFoundError.
  const int code = errnoOf(reason);
  // The helper is Python code, so the GIL is needed here. It returns a finished exception object
  // with `words` stored as _words, which is what __str__ shows in place of the usual "[Errno 2]
  // ..." text.
  py::object error = py::reinterpret_borrow<py::object>(gOsError)(
      py::handle(base), words,
      code == 0 ? py::object(py::none()) : py::object(py::int_(code)),
      reason.empty() ? py::object(py::none()) : py::object(py::str(reason)),
      filename);
  // The class is taken from the object made, not from `base`: _os_error may have returned an
  // instance of a combined class, and naming `base` here would disagree with the instance.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())),
                  error.ptr());
  throw py::error_already_set();
}

// A program's messages as one text: each line without the program's name,
// the lines joined.
std::string messages(std::string_view text, std::string_view program) {
  // Turns the text a run wrote to its error stream into the text of an exception. For program
  // "d88put", "d88put: bad size\n\nd88put: no room\n" becomes "bad size\nno room", with no newline
  // at the end.
  std::string joined;
  const std::string prefix = std::string(program) + ": ";
  while (!text.empty()) {
    // Without a final newline `end` is npos; substr(0, npos) then takes the rest of the text as
    // the last line, and the next statement empties `text` so that the loop ends.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{}
                                         : text.substr(end + 1);
    // The prefix is taken off once per line, and a line that does not start with it is kept as it
    // is, so a continuation line of a message is not lost.
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    // Tested after the prefix is gone, so a line holding nothing but "d88put: " is dropped like a
    // blank one and leaves no empty line in the result.
    if (line.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

// Raises a program's failure, `words`, as the class of its kind: a read
// error as ReadError, a file that is no disk image as NotADiskImageError,
// anything else as `other`.
[[noreturn]] void raiseFailure(PyObject* other, const std::string& words) {
  // The kind of failure is told from its wording, so these two phrases must stay the same as the
  // ones the runs write. A change of wording there would turn a ReadError into `other` without any
  // error here.
  if (words.starts_with("cannot read ")) {
    // The last ": " is searched for, since the file name in the middle may hold one itself.
    // "cannot read a: b.d88: Input/output error" gives the reason "Input/output error", which
    // errnoOf can turn back into EIO on Linux; the first ": " would have given "b.d88:
    // Input/output error", which matches no code.
    const std::size_t colon = words.rfind(": ");
    // With no colon the reason is empty, so the error carries neither errno nor strerror but still
    // has the full words. raiseOsError does not return, so no else is needed after this block.
    raiseOsError(gReadError, words,
                 colon == std::string::npos ? "" : words.substr(colon + 2),
                 py::none());
  }
  // Searched for anywhere in the words, as the file's name stands in front of it.
  if (words.find(" is not a D88 disk image: ") != std::string::npos) {
    // No reason is passed because the system refused nothing: the file was opened and read but
    // holds something else. The class therefore stays plain NotADiskImageError, with no built-in
    // subclass such as FileNotFoundError mixed in.
    raiseOsError(gNotADiskImageError, words, "", py::none());
  }
  raise(other, words);
}

// Warns of each of `warnings` as d88.D88Warning, naming the disk: a warning
// a line shows once is shown again for the next disk. Points at the line
// that called the module.
void warnAll(const std::vector<std::string>& warnings,
             const std::string& disk) {
  // The disk's name is part of the text because Python's default filter drops a warning whose
  // text, class and place it has already shown. With the name in it, the same complaint about a
  // second disk is a different text.
  for (const std::string& w : warnings) {
    const std::string words = disk + ": " + w;
    // A nonzero result means a warnings filter turned this warning into an exception, which is
    // already set as the error indicator. It is passed on at once, so the warnings after it are
    // not given and the caller's result is not returned.
    if (PyErr_WarnEx(gWarning, words.c_str(), 1) != 0) {
      throw py::error_already_set();
    }
  }
}

// Each "PROGRAM: warning: " line of `text`, without that.
std::vector<std::string> warningLines(std::string_view text,
                                      std::string_view program) {
  // The counterpart of messages() for a run that succeeded: lines without "PROGRAM: warning: " are
  // skipped instead of kept. For "d88put", "d88put: warning: short\nd88put: done\n" gives the one
  // entry "short", to which warnAll then adds the disk's name.
  std::vector<std::string> lines;
  const std::string prefix = std::string(program) + ": warning: ";
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{}
                                         : text.substr(end + 1);
    if (line.starts_with(prefix)) {
      lines.emplace_back(line.substr(prefix.size()));
    }
  }
  return lines;
}

py::bytes toBytes(const std::vector<std::uint8_t>& bytes) {
  // Copies the bytes into a new Python object, so the vector may go afterwards. The GIL must be
  // held, which is why the callers leave onReader with a plain vector first and convert it here.
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A buffer of `object` as one run of bytes (PyBUF_SIMPLE: C-contiguous or
// refused), given back when this goes.
class BufferView {
 public:
  // Raises TypeError for an object that is no buffer, or whose bytes are not
  // one C-contiguous run (a strided memoryview, memoryview(b)[::2] say).
  BufferView(const py::handle& object, const char* what) {
    // On success the exporter keeps the memory in place until PyBuffer_Release: an mmap cannot be
    // closed and a bytearray cannot be resized meanwhile. On failure nothing is held, and Python's
    // own error is set, which the code below replaces with one that names the argument.
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      // The exception must be looked at before PyErr_Clear, since it tells the two cases apart. A
      // BufferError, or a memoryview of whatever error, means that the object has a buffer of the
      // wrong shape; anything else, such as an int, means that it has no buffer at all.
      const bool strided = PyErr_ExceptionMatches(PyExc_BufferError) ||
                           PyMemoryView_Check(object.ptr());
      // The old error is cleared before raise() sets the new one, so that the caller sees the
      // message with the argument's name and no trace of the first failure.
      PyErr_Clear();
      raise(PyExc_TypeError,
            std::string(what) +
                (strided ? " must be a C-contiguous buffer (bytes() copies "
                           "a strided one)"
                         : " must be a bytes-like object, not " +
                               std::string(Py_TYPE(object.ptr())->tp_name)));
    }
    held_ = true;
  }
  ~BufferView() {
    if (!held_) return;
    py::gil_scoped_acquire locked;  // a disk may go without the GIL held
    // Ends the claim on the exporter's memory. This touches a Python object and so needs the GIL,
    // taken just above because the last owner of a DiskCore may let go of it in a block that has
    // released it.
    PyBuffer_Release(&view_);
  }
  // A Py_buffer is released exactly once, so the view cannot be copied. HeldBytes holds it through
  // a unique_ptr, which lets the ownership move while the view itself stays where it is.
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;

  const std::uint8_t* bytes() const {
    // The pointer is good as long as this view lives. What has to outlast it, or be read while
    // other Python threads may write to a writable buffer, is taken with copy() instead.
    return static_cast<const std::uint8_t*>(view_.buf);
  }
  std::int64_t size() const { return view_.len; }
  bool readOnly() const { return view_.readonly != 0; }
  // A vector of its own, made while the GIL is held. The puts and patches use it because their
  // runs go on with the GIL released.
  std::vector<std::uint8_t> copy() const {
    return std::vector<std::uint8_t>(bytes(), bytes() + size());
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// The bytes a disk opened from data reads: the caller's buffer itself when
// it is read-only (bytes, a read-only mmap), which is then held (an mmap
// cannot be closed) while a disk reads it; a copy of a writable one, whose
// bytes could change under the reader.
struct HeldBytes {
  // Either `view` or `copy` stands behind `bytes`, not both. As `bytes` points into one of them,
  // the struct is shared through a shared_ptr instead of being copied, and whoever reads through
  // `bytes` must keep that shared_ptr.
  std::unique_ptr<BufferView> view;
  std::vector<std::uint8_t> copy;
  const std::uint8_t* bytes = nullptr;
  std::int64_t size = 0;
};

std::shared_ptr<HeldBytes> holdBytes(const py::handle& object,
                                     const char* what = "data") {
  auto held = std::make_shared<HeldBytes>();
  auto view = std::make_unique<BufferView>(object, what);
  if (view->readOnly()) {
    // The pointer and the size are read before the view is moved into `held`, because `view` is
    // empty after the move. They stay valid, as the move hands over the BufferView without
    // relocating it.
    held->bytes = view->bytes();
    held->size = view->size();
    held->view = std::move(view);
  } else {
    // The view is released when this function returns, so the caller may write to or resize its
    // bytearray at once; the disk goes on reading the bytes as they were at this moment.
    held->copy = view->copy();
    // Taken after the copy is in its final place; assigning `copy` again later would leave this
    // pointer dangling.
    held->bytes = held->copy.data();
    held->size = static_cast<std::int64_t>(held->copy.size());
  }
  return held;
}

// A source reading held bytes in place.
class HeldBytesSource : public d88::ImageSource {
 public:
  explicit HeldBytesSource(const HeldBytes& held) {
    // Nothing in this class owns the bytes. The DiskCore holds the HeldBytes next to its reader
    // for that, and lets go of them in Disk::close only after the reader has been closed.
    openInMemory(held.bytes, held.size, held.size);
  }

 protected:
  Fetched fetch(std::int64_t, std::uint8_t*, std::int64_t) override {
    // An empty result stands for nothing more to fetch. The arguments are unnamed because no
    // position can ask for bytes beyond those handed over in the constructor.
    return {};  // every byte there is is in memory
  }
};

std::string displayed(const std::string& name) {
  // For texts a person reads. The runs of the programs are given the raw name instead, so a name
  // passes through here just on its way into a message.
  return d88::displayPath(name, true);
}

py::str decoded(const std::string& raw) {
  // Python decodes with the file system's encoding and its surrogateescape handler. On a UTF-8
  // system a byte such as 0xFF that is no valid text becomes the lone surrogate U+DCFF, and
  // os.fsencode turns it back into the same byte, so Disk.path can be opened again whatever the
  // name holds.
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefaultAndSize(
      raw.data(), static_cast<Py_ssize_t>(raw.size())));
}

// A path as the system takes it: str, bytes or os.PathLike, as os.fsencode
// gives it; ValueError for one with a NUL byte, which no path holds.
std::string pathBytes(const py::handle& path) {
  // os.fsencode does the work for the three kinds of path: bytes pass unchanged, str is encoded,
  // and an os.PathLike is asked for its __fspath__ first. It raises TypeError for other objects.
  py::object os = py::module_::import("os");
  const std::string raw = os.attr("fsencode")(path).cast<std::string>();
  // The path goes on as a C string, which ends at the first NUL. Without this check "a.d88\0x"
  // would open the file "a.d88", which is not the one named.
  if (raw.find('\0') != std::string::npos) {
    raise(PyExc_ValueError, "embedded null byte in the path");
  }
  return raw;
}

// Bytes count as a path here, not as the contents of an image. The functions that take an image's
// contents therefore ask for them by a keyword, data=, or do not use this test, as editImage does.
bool isPath(const py::handle& object) {
  return py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object) ||
         py::hasattr(object, "__fspath__");
}

py::object parseJson(const std::string& text) {
  // The text is parsed afresh at each call, so the caller owns what it gets and may change it; the
  // JSON kept in the DiskCore is not touched by that.
  return py::module_::import("json").attr("loads")(text);
}

// One open D88 file. Its reader is used by one thread at a time: the lock is
// taken with the GIL released, so that long reads let other threads run
// (and a thread holding it can always take the GIL back). What is kept for
// Python (the report's JSON, the lists) is kept under the GIL.
struct DiskCore {
  // The reader has one selected image at a time, and the calls on a disk share it. Work that
  // depends on an image must select it with loadImage inside the same onReader call, because
  // another call may have left a different one selected.
  d88::D88Reader reader;
  std::mutex lock;
  // Set while the lock is held but also read without it, by Disk::closed, Disk::images and
  // infoText, so that these need not wait for a long read in another thread. That is why it is
  // atomic. It does not go back to false.
  std::atomic<bool> closed{false};
  std::string name;                     // as the programs are given a path
  // Absent for a disk opened from data, and Disk::path then gives None. It keeps the path as it
  // was given, while fullPath is the one to open again.
  std::optional<std::string> path;      // for a file opened by path
  std::optional<std::string> fullPath;  // the same from /, to open it again
  // The same HeldBytes may stand behind several cores, since secondReader passes it on; closing
  // one of them gives up its own share and leaves the others readable.
  std::shared_ptr<HeldBytes> held;      // for a file opened from data
  // Filled by infoText on first use and not replaced afterwards, because infoText hands out a
  // reference to it.
  std::optional<std::string> infoJson;
};

// Runs `work(reader)` with the GIL released and the core's lock held;
// ValueError once the disk is closed.
template <typename Work>
auto onReader(DiskCore& core, Work&& work) {
  // Declared before the lock guard on purpose. The mutex is waited for without the GIL, so a
  // thread that holds it and needs the GIL cannot be blocked by one that waits here; on the way
  // out the mutex is given back first and the GIL is taken after that.
  py::gil_scoped_release unlocked;
  // A std::mutex is not recursive: `work` must not call onReader on the same core again, or the
  // thread waits for itself. Code that needs two steps makes two calls, one after the other, as
  // Record's comparison does.
  std::lock_guard<std::mutex> held(core.lock);
  // Tested with the lock held, so that close() cannot slip in between the test and the work.
  // py::value_error is a plain C++ exception, which can be thrown without the GIL; raise() could
  // not be used here.
  if (core.closed) {
    throw py::value_error("the disk " + displayed(core.name) + " is closed");
  }
  // `work` runs without the GIL and must not touch Python objects. It returns C++ values, such as
  // vectors and strings, or fills variables of the caller, which then builds the Python objects.
  return work(core.reader);
}

std::string noImage(DiskCore& core, std::int32_t image) {
  return displayed(core.name) + " has no image " + std::to_string(image) +
         " (it has " + std::to_string(core.reader.imageCount()) + ")";
}

[[noreturn]] void raiseReadError(const DiskCore& core,
                                 const std::string& reason) {
  // The reason is given twice: inside the words for the reader of the message, and alone so that
  // errnoOf can find the system's number for it.
  raiseOsError(gReadError,
               "cannot read " + displayed(core.name) + ": " + reason, reason,
               py::none());
}

// Opens the file at `path` (str, bytes or os.PathLike) into a new core;
// OpenError (FileNotFoundError ...) with the programs' words when it
// cannot be opened.
std::shared_ptr<DiskCore> openPath(const py::handle& path,
                                   std::optional<std::string> name) {
  auto core = std::make_shared<DiskCore>();
  py::object os = py::module_::import("os");
  // The object is asked for its path once, and the answer is used for the opening, for the full
  // path and for the error's filename, so that a PathLike that answers differently the next time
  // cannot split them.
  py::object given = os.attr("fspath")(path);
  core->path = pathBytes(given);
  // Worked out now, while a relative path still means what the caller meant. After an os.chdir the
  // path "a.d88" would name another file, and secondReader has to open this one again.
  core->fullPath = pathBytes(os.attr("path").attr("abspath")(given));
  core->name = name ? *name : *core->path;
  d88::ReadResult<bool> opened;
  {
    // No lock is taken: the core was made a few lines up, and no other thread can know of it yet.
    // The GIL is released because opening may wait for a slow device.
    py::gil_scoped_release unlocked;
    opened = core->reader.openFile(core->path->c_str());
  }
  // Two kinds of failure are told apart. No value means that the file was not opened, which is an
  // OpenError naming the file; a value together with a failure means that it was opened but a read
  // went wrong, which is a ReadError. This test must come first, as both carry a failure text.
  if (!opened.value) {
    raiseOsError(gOpenError,
                 "cannot open " + displayed(core->name) + ": " + opened.failure,
                 opened.failure, given);
  }
  if (opened.failed()) raiseReadError(*core, opened.failure);
  return core;
}

// A new core reading `held` in place.
std::shared_ptr<DiskCore> openHeld(std::shared_ptr<HeldBytes> held,
                                   std::string name) {
  auto core = std::make_shared<DiskCore>();
  core->name = std::move(name);
  // Stored in the core before the source is made from it, because the source refers to these bytes
  // and does not keep them alive itself.
  core->held = std::move(held);
  // The GIL is kept here: the bytes are in memory already, so there is no device to wait for.
  d88::ReadResult<bool> opened =
      core->reader.openSource(std::make_unique<HeldBytesSource>(*core->held));
  if (opened.failed()) raiseReadError(*core, opened.failure);
  return core;
}

// `name` (str or os.PathLike) as the programs are given a path, or `fallback`.
std::string nameOf(const py::object& name, const std::string& fallback) {
  return name.is_none() ? fallback : pathBytes(name);
}

// d88info's `view` of the core's file: its output, or its failure raised.
std::string runInfo(DiskCore& core, d88::InfoView view,
                    std::int32_t image = 0) {
  d88::StringOutput out, err;
  // The run writes its report and its complaints into strings instead of to a terminal. Both are
  // plain C++ objects, so they can be filled without the GIL and turned into Python text
  // afterwards.
  const int status = onReader(core, [&](d88::D88Reader& reader) {
    return d88::showD88Info(reader, {true, {}}, core.name.c_str(), view, image,
                            out, err, true);
  });
  if (status != d88::kInfoExitSuccess) {
    // raiseFailure picks the class from the words, with ReadError also as the class for failures
    // it does not recognise. The "d88info: " in front of the lines is taken off first, since its
    // tests look at how the words begin.
    raiseFailure(gReadError, messages(err.str(), "d88info"));
  }
  return out.str();
}

const std::string& infoText(DiskCore& core) {
  // Needed although onReader tests the same thing: once the JSON is kept, the reader is not asked
  // again, and a closed disk would otherwise go on answering.
  if (core.closed) {
    raise(PyExc_ValueError, "the disk " + displayed(core.name) + " is closed");
  }
  if (!core.infoJson) {
    // Made into a local first, because runInfo releases the GIL while it reads and another thread
    // may fill core.infoJson in that time.
    std::string json = runInfo(core, d88::InfoView::kJson);
    // Tested a second time for that other thread. Its text stays, as a reference to it may already
    // be in use, and the one made here is dropped.
    if (!core.infoJson) core.infoJson = std::move(json);
  }
  return *core.infoJson;
}

// The object d88info --json gives for the file.
py::object infoOf(DiskCore& core) {
  // The report is a list with one object per file, and a DiskCore is one file, so the object
  // wanted is the first.
  return parseJson(infoText(core))[py::int_(0)];
}

// One sector record of a track, its data read when asked for.
struct Record {
  // Keeps the file reachable for data() even when the Python Disk it came from is gone. It does
  // not keep the disk open: after close() the header fields still answer, and data() raises
  // ValueError.
  std::shared_ptr<DiskCore> core;
  std::int32_t track = 0;
  // A copy of what the listing found, with the header and the place of the data in the file. The
  // data itself is not in it and is read anew at each request.
  d88::ListedRecord listed;

  // "T1 C0 H1 R3 N1" (with which of its ID it is after a first), as the
  // programs name a record.
  std::string place() const {
    return d88::patchPlaceText(track, listed.header.id, listed.occurrence);
  }

  // What equal records share besides their data: the place and the header.
  auto key() const {
    // Serves both comparison and hashing. The data is left out, so hashing a record reads nothing,
    // and two equal records still hash alike because equal records have equal keys. The image and
    // the file are left out too, so records of two different disks can be equal.
    const d88::SectorHeader& h = listed.header;
    return std::tuple(track, h.id.c, h.id.h, h.id.r, h.id.n, listed.occurrence,
                      h.sectorCount, h.density, h.deleted, h.status,
                      h.dataLength);
  }

  // The same place, header and data; the data is read only when the rest is
  // equal and the two are not the same bytes of one file.
  bool operator==(const Record& other) const {
    // The cheap test comes first: with any header field different, no data is read at all.
    if (key() != other.key()) return false;
    // One core and one position mean the same bytes of one file, and the key has already shown the
    // lengths to be equal, so reading them twice could tell nothing new.
    if (core == other.core &&
        listed.dataPosition == other.listed.dataPosition) {
      return true;
    }
    // Each data() takes and gives back its core's lock before the other starts. Two records of one
    // disk can therefore be compared without the thread blocking itself.
    return data().equal(other.data());
  }

  py::bytes data() const {
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(listed.header.dataLength));
    d88::ReadResult<std::int64_t> read =
        onReader(*core, [&](d88::D88Reader& reader) {
          // The position counts from the start of the file, so no image has to be selected for
          // this read, unlike the reads by track and sector.
          return reader.readBytes(listed.dataPosition, bytes.data(),
                                  listed.header.dataLength);
        });
    if (read.failed()) raiseReadError(*core, read.failure);
    // Cut down to what was really read. With 256 bytes in the header and a file that ends after
    // 100 of them the result has 100, not 100 followed by zeros; a negative count is taken as 0 so
    // that it cannot become a huge size.
    bytes.resize(
        static_cast<std::size_t>(std::max<std::int64_t>(read.value, 0)));
    return toBytes(bytes);
  }
};

// The records of one track index, listed once.
struct Track {
  std::int32_t index = 0;
  py::list records;
};

// The tracks of an image by track index: tracks[77] is track 77 (with no
// records where the image has none); iteration, len() and `in` see the
// tracks that hold records.
struct Tracks {
  // One entry for each track index, those without records included, so that at() can return its
  // entry without testing for a missing one.
  std::vector<py::object> slots;  // kTrackSlots Tracks
  // Holds the same Python objects as `slots`, not copies, so that a track reached by iteration is
  // the very object that indexing gives.
  py::list present;               // those with records, in order

  py::object at(std::int64_t index) const {
    // A negative index is refused instead of being counted from the end as a Python list would:
    // tracks[-1] is an IndexError, since the index is a place on the disk and not a position in a
    // list.
    if (index < 0 || index >= d88::kTrackSlots) {
      raise(PyExc_IndexError, "track index " + std::to_string(index) +
                                  " is not 0 to " +
                                  std::to_string(d88::kTrackSlots - 1));
    }
    return slots[static_cast<std::size_t>(index)];
  }
  bool holds(std::int64_t index) const {
    // The range is tested first because at() raises outside it; `200 in tracks` is to answer
    // False, not to fail. A track that exists as a slot but has no records is not "in" either.
    return index >= 0 && index < d88::kTrackSlots &&
           py::len(at(index).cast<const Track&>().records) != 0;
  }
};

// A sector's place as the calls are given it: track index and ID, each
// checked against what the format can hold; ValueError otherwise.
struct SectorPlaceArgs {
  std::int32_t track = 0;
  d88::SectorId id;
  std::optional<std::int32_t> occurrence;  // none: the only one of its ID

  SectorPlaceArgs(std::int64_t t, std::int64_t c, std::int64_t h,
                  std::int64_t r, std::int64_t n,
                  std::optional<std::int64_t> which) {
    // The arguments arrive as 64-bit numbers so that values out of range get this far whole.
    // Narrowed before the test, a sector number of 257 would have become 1 and named another
    // sector.
    if (t < 0 || t >= d88::kTrackSlots) {
      raise(PyExc_ValueError, "track index " + std::to_string(t) +
                                  " is not 0 to " +
                                  std::to_string(d88::kTrackSlots - 1));
    }
    const std::pair<const char*, std::int64_t> bytes[] = {
        {"c", c}, {"h", h}, {"r", r}, {"n", n}};
    // The four bytes of the ID share one test, with the letter kept next to the value so that the
    // message can say which one is wrong.
    for (const auto& [what, value] : bytes) {
      if (value < 0 || value > 0xFF) {
        raise(PyExc_ValueError, std::string(what) + " is " +
                                    std::to_string(value) +
                                    ", not a byte of a sector ID (0 to 255)");
      }
    }
    // Occurrences count from 1, and pickSector relies on that when it subtracts 1. The upper bound
    // is the greatest number of records a track may have, so a larger value could not name one.
    if (which && (*which < 1 || *which > d88::kMaxTrackRecords)) {
      raise(PyExc_ValueError, "occurrence is " + std::to_string(*which) +
                                  ": 1 for the first record of an ID, 2 for "
                                  "the second ...");
    }
    // From here on the values are known to fit, so these casts lose nothing.
    track = static_cast<std::int32_t>(t);
    id = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(n)};
    if (which) occurrence = static_cast<std::int32_t>(*which);
  }
};

// Which of a track's `records` the place names: the record of its ID and
// occurrence, or the one record of its ID when no occurrence is given.
// NoSectorError when there is none, DuplicateSectorError when the ID is
// there more than once and no occurrence says which.
std::size_t pickSector(const DiskCore& core, std::int32_t image,
                       const SectorPlaceArgs& place,
                       const std::vector<d88::ListedRecord>& records) {
  // Holds positions in `records`, in the order of the track, not the records themselves: the
  // callers use the result to index their own list, which runs parallel to this one.
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The four ID bytes are compared through one key, so two records match just when C, H, R and N
    // are all equal; length, density and marks play no part.
    if (d88::idKey(records[i].header.id) == d88::idKey(place.id)) {
      found.push_back(i);
    }
  }
  const std::string where =
      displayed(core.name) +
      (image == 0 ? std::string() : " (image " + std::to_string(image) + ")");
  // Occurrence 1 is passed because its text has no number after the ID, and this text speaks of
  // the ID as a whole.
  const std::string id = d88::patchPlaceText(place.track, place.id, 1);
  if (found.empty()) {
    raise(gNoSectorError, where + " has no sector " + id);
  }
  // Without an occurrence a choice is made just where there is nothing to choose. For several
  // records the first is not taken silently, since writeSectors uses this function too and would
  // then change a sector the caller did not single out.
  if (!place.occurrence) {
    if (found.size() == 1) return found[0];
    const std::string count = std::to_string(found.size());
    const std::string words = where + " has " + count + " sectors " + id +
                              ": say which with its occurrence, 1 to " + count +
                              " in the order the track holds them";
    // The exception object is made by hand, because raise() passes a message alone and `count` has
    // to be set on the instance before it is thrown.
    py::object error = py::handle(gDuplicateSectorError)(words);
    error.attr("count") = found.size();
    PyErr_SetObject(gDuplicateSectorError, error.ptr());
    throw py::error_already_set();
  }
  const auto which = static_cast<std::size_t>(*place.occurrence);
  // The occurrence is at least 1 by the check in SectorPlaceArgs, so the subtraction below cannot
  // wrap. With the ID found at positions 2 and 5, occurrence 2 gives found[1], which is 5, and
  // occurrence 3 is refused here.
  if (which > found.size()) {
    raise(gNoSectorError,
          where + " has no sector " +
              d88::patchPlaceText(place.track, place.id, *place.occurrence) +
              " (it has " + std::to_string(found.size()) + " of that ID)");
  }
  return found[which - 1];
}

// One image of the file: d88info's JSON facts, its tracks listed when asked.
// The disk's own file system of one image, as d88fs reads it: its files
// read, each, on the image's reader under the disk's lock.
struct FileSystemView {
  // Shared so that a file can still be read after the Disk and the Image have gone out of use;
  // closing the disk still ends that.
  std::shared_ptr<DiskCore> core;
  std::int32_t image = 0;
  // What the search found, taken once and not refreshed. Listing the files needs no further read;
  // reading a file goes back to the disk and follows this description.
  d88::fs::FileSystem system;

  // Static, and given the shared_ptr instead of `this`, because each FsFile it makes takes a share
  // in the view.
  static py::list fileList(const std::shared_ptr<FileSystemView>& view);
};

struct FsFile {
  // entry() returns a reference into this view's list, so the view has to live at least as long as
  // the file object; this share sees to that.
  std::shared_ptr<const FileSystemView> of;
  std::size_t index = 0;

  const d88::fs::FileEntry& entry() const { return of->system.files[index]; }

  // The file's bytes as d88fs get writes them; what was done to read them
  // (a chain cut short, a size not trusted) is warned of.
  py::bytes read() const {
    const d88::fs::FileEntry& file = entry();
    // Tested before the disk is touched, so a folder is refused in the same way whether or not the
    // disk is still open.
    if (file.directory) {
      raise(PyExc_IsADirectoryError, file.name + " is a folder");
    }
    std::string failure;
    d88::fs::FileContent content =
        onReader(*of->core, [&](d88::D88Reader& reader) {
          d88::fs::FileContent read;
          // Selected again for each file, as the reader may have been moved to another image since
          // the file system was found; the sectors read below would otherwise come from the wrong
          // disk.
          const d88::ReadResult<bool> loaded = reader.loadImage(of->image);
          failure = loaded.failure;
          // Returns the empty content. If the image failed to load with a reason, that reason is
          // in `failure` and is raised below, after the GIL is back.
          if (!loaded.value) return read;
          d88::fs::D88SectorDevice device(reader);
          read = d88::fs::readFileContent(device, of->system, file);
          // The device notes a read error and the file reader goes on, so the error has to be
          // asked for afterwards. One from loading the image came earlier and is kept in
          // preference.
          if (failure.empty()) failure = device.firstFailure();
          return read;
        });
    if (!failure.empty()) raiseReadError(*of->core, failure);
    std::vector<std::string> notes;
    // Each note gets the file's name here and the disk's name in warnAll, so that a warning such
    // as "DISK: FILE: note" tells which of many files it concerns.
    for (const std::string& note : content.notes) {
      notes.push_back(file.name + ": " + note);
    }
    warnAll(notes, displayed(of->core->name));
    return py::bytes(reinterpret_cast<const char*>(content.bytes.data()),
                     content.bytes.size());
  }
};

py::list FileSystemView::fileList(const std::shared_ptr<FileSystemView>& view) {
  py::list files;
  // The files are made anew at each call, as light pairs of view and index. Two calls give
  // different objects for the same file, but both read through the same view.
  for (std::size_t i = 0; i < view->system.files.size(); ++i) {
    files.append(FsFile{view, i});
  }
  return files;
}

// The file system of image `image` of `core`, or None where it holds none
// d88fs reads.
py::object findFileSystem(const std::shared_ptr<DiskCore>& core,
                          std::int32_t image) {
  auto view = std::make_shared<FileSystemView>();
  view->core = core;
  view->image = image;
  std::string failure;
  const bool found = onReader(*core, [&](d88::D88Reader& reader) {
    // Selected before the search, for the sectors the device reads are those of the reader's
    // current image.
    const d88::ReadResult<bool> loaded = reader.loadImage(image);
    failure = loaded.failure;
    if (!loaded.value) return false;
    d88::fs::D88SectorDevice device(reader);
    d88::fs::ReadAttempt attempt = d88::fs::findFileSystem(device);
    if (failure.empty()) failure = device.firstFailure();
    // Moved out even when nothing was recognised; the view is then dropped below together with
    // whatever is in it.
    view->system = std::move(attempt.fileSystem);
    return attempt.recognised;
  });
  // Comes before the test of `found`: on a disk with a read error, "no file system" could mean
  // just that the sectors telling it were unreadable. None is therefore returned after a search
  // without errors and in no other case.
  if (!failure.empty()) raiseReadError(*core, failure);
  if (!found) return py::none();
  return py::cast(std::shared_ptr<const FileSystemView>(std::move(view)));
}

struct Image {
  std::shared_ptr<DiskCore> core;
  std::int32_t index = 0;
  // The header, as the reader read it.
  std::int64_t offset = 0;
  std::uint32_t size = 0;
  std::int32_t media = 0;
  std::int32_t writeProtection = 0;
  std::string rawName;
  py::object quirks = py::none();  // d88info's, once asked for

  py::object quirkList() {
    // None stands for "not asked yet". The first request builds the full d88info report or reuses
    // the kept one; the list found there is then given to later callers without parsing the JSON
    // again.
    if (quirks.is_none()) {
      quirks = py::list(
          infoOf(*core)["images"])[static_cast<std::size_t>(index)]["quirks"];
    }
    return quirks;
  }
  py::object tracks = py::none();        // a Tracks, once listed
  // An optional around the object, unlike `tracks`, because None is itself an answer here:
  // "looked, and there is none". With None as the mark for "not looked", a disk without a file
  // system would be searched again at each request.
  std::optional<py::object> fileSystem;  // once looked for

  py::object findOwnFileSystem() {
    if (!fileSystem) fileSystem = findFileSystem(core, index);
    return *fileSystem;
  }

  py::object listTracks() {
    if (!tracks.is_none()) return tracks;
    // Plain C++ lists to begin with: the reading goes on without the GIL, when no Python object
    // may be made. They are turned into Python objects in a second pass below.
    std::vector<std::vector<d88::ListedRecord>> listed(d88::kTrackSlots);
    const std::string error = onReader(*core, [&](d88::D88Reader& reader) {
      // The cut and the report select image 0 again themselves.
      d88::ReadResult<bool> loaded = reader.loadImage(index);
      // An image that does not load but gives no reason returns an empty string, which counts as
      // success below; its tracks are then listed with no records at all.
      if (loaded.failed() || !loaded.value) return loaded.failure;
      for (std::int32_t t = 0; t < d88::kTrackSlots; ++t) {
        d88::ReadResult<std::vector<d88::ListedRecord>> records =
            d88::listTrackRecords(reader, t);
        // Stored before the failure is tested, which does no harm: on a failure the whole listing
        // is given up with a ReadError, and a half-filled one is not kept.
        listed[static_cast<std::size_t>(t)] = std::move(records.value);
        if (records.failed()) return records.failure;
      }
      return std::string();
    });
    if (!error.empty()) raiseReadError(*core, error);
    Tracks all;
    // The second pass, with the GIL held. Each Record gets its own copy of the listed header and a
    // share in the core, so `listed` may go when this function returns.
    for (std::int32_t t = 0; t < d88::kTrackSlots; ++t) {
      const auto& records = listed[static_cast<std::size_t>(t)];
      Track track;
      track.index = t;
      for (std::size_t i = 0; i < records.size(); ++i) {
        track.records.append(py::cast(Record{core, t, records[i]}));
      }
      py::object object = py::cast(std::move(track));
      // Appended before the object is moved into `slots` on the next line. In the other order
      // `object` would be empty here.
      if (!records.empty()) all.present.append(object);
      all.slots.push_back(std::move(object));
    }
    py::object made = py::cast(std::move(all));
    // Another thread may have listed them while this one read: its list
    // stays the one every caller sees.
    if (tracks.is_none()) tracks = std::move(made);
    return tracks;
  }

  // The record at `place`, from the tracks as listed.
  py::object sector(const SectorPlaceArgs& place) {
    // Goes through the kept listing, so that repeated lookups read no headers again, and the
    // record returned is the same Python object that iterating over the track gives.
    const py::object all = listTracks();
    const Track& track =
        all.cast<const Tracks&>().at(place.track).cast<const Track&>();
    // The bare listings are gathered because pickSector also serves writeSectors, which has no
    // Python records. They have the same order as track.records, so the position it returns fits
    // both.
    std::vector<d88::ListedRecord> listed;
    for (const py::handle& record : track.records) {
      listed.push_back(record.cast<const Record&>().listed);
    }
    return track.records[pickSector(*core, index, place, listed)];
  }
};

// NoImageError unless `core` has image `image`.
void checkImage(DiskCore& core, std::int32_t image) {
  // The count is read under the lock, which also turns a closed disk into a ValueError. The answer
  // comes back as a bool because the Python exception can be raised only when the GIL is held
  // again.
  const bool there = onReader(core, [&](d88::D88Reader& reader) {
    return image >= 0 && image < reader.imageCount();
  });
  if (!there) raise(gNoImageError, noImage(core, image));
}

class Disk {
 public:
  explicit Disk(std::shared_ptr<DiskCore> core) : core_(std::move(core)) {}

  py::object path() const {
    // A disk opened from data has no path; this is told apart from a path by None, not by an empty
    // string.
    if (!core_->path) return py::none();
    return decoded(*core_->path);
  }
  py::str name() const { return decoded(core_->name); }
  // Reads the flag without waiting for the lock, so it answers at once even while another thread
  // is in the middle of a long read.
  bool closed() const { return core_->closed; }
  std::int64_t size() const {
    return onReader(*core_,
                    [](d88::D88Reader& reader) { return reader.fileSize(); });
  }

  py::list images() {
    // A closed disk has to raise even when its list is already kept. infoText does that with the
    // same words as the other calls; its result is not used.
    if (core_->closed) infoText(*core_);  // says it is closed
    if (images_.is_none()) {
      // Each image's header, read where d88info reads it.
      std::vector<Image> headers;
      const std::string error = onReader(*core_, [&](d88::D88Reader& reader) {
        for (std::int32_t i = 0; i < reader.imageCount(); ++i) {
          // The size, media, protection and name asked for below are those of the image selected
          // last, so each image has to be loaded before its header is taken.
          const d88::ReadResult<bool> loaded = reader.loadImage(i);
          if (loaded.failed()) return loaded.failure;
          Image image;
          image.index = i;
          image.offset = reader.imageOffset(i);
          image.size = static_cast<std::uint32_t>(reader.imageSize());
          image.media = reader.mediaType();
          image.writeProtection = reader.writeProtection();
          image.rawName = reader.diskName();
          headers.push_back(std::move(image));
        }
        return std::string();
      });
      if (!error.empty()) raiseReadError(*core_, error);
      py::list list;
      for (Image& header : headers) {
        // Shared so that Python and the kept list hold one Image. What it finds later, such as its
        // tracks and its file system, is then kept for whoever asks the disk again.
        auto image = std::make_shared<Image>(std::move(header));
        image->core = core_;
        list.append(py::cast(image));
      }
      // onReader released the GIL, so another thread may have finished its list first. Keeping
      // that one means that callers do not end up with different Image objects for one image.
      if (images_.is_none()) images_ = list;
    }
    return images_;
  }

  py::object cut() {
    std::string error;
    std::vector<d88::CutPiece> pieces =
        onReader(*core_, [&](d88::D88Reader& reader) {
          // The reader has to be prepared before it is cut; if that fails, the cut is not tried
          // and an empty list takes its place. This is a failure of the whole disk, raised as
          // ReadError, whereas an error within one file's region is recorded for that file alone.
          error = d88::prepareForPlan(reader).failure;
          return error.empty() ? d88::cutInMemory(reader)
                               : std::vector<d88::CutPiece>();
        });
    if (!error.empty()) raiseReadError(*core_, error);
    py::dict files, failures;
    std::vector<std::string> warnings;
    std::string readError;
    for (const d88::CutPiece& piece : pieces) {
      const std::string& name = piece.target->name;
      // One unreadable region does not spoil the others: its file goes into `failures`, and the
      // loop goes on to the next piece.
      if (piece.outcome == d88::RegionRead::Outcome::kReadError) {
        // As d88cut: the file is not cut, the others are, and the error is
        // said once.
        const std::string words =
            "cannot read " + displayed(core_->name) + ": " + piece.readError;
        failures[py::str(name)] = words;
        // Just the first text is kept for the warning. The errors of the single files stay
        // available in Cut.failures.
        if (readError.empty()) readError = words;
        continue;
      }
      // No bytes for a region that should have had some means that the file is not written, so the
      // name is left out of the result. A region whose length is 0 is different: its file exists
      // and is empty.
      if (piece.bytes.empty() && piece.target->region.length != 0) continue;
      files[py::str(name)] = toBytes(piece.bytes);
      // Gathered here and given after the loop, since a warning that a filter turns into an
      // exception would otherwise break off in the middle of the files.
      warnings.insert(warnings.end(), piece.warnings.begin(),
                      piece.warnings.end());
    }
    const std::string disk = displayed(core_->name);
    warnAll(warnings, disk);
    if (!readError.empty()) {
      // The names are joined with ", ", so that two unreadable files give one warning that ends in
      // "(not cut: A, B)", in place of two that repeat the same read error.
      std::string names;
      for (const auto& [name, words] : failures) {
        names += (names.empty() ? "" : ", ") + name.cast<std::string>();
      }
      const std::string words = readError + " (not cut: " + names + ")";
      // Not sent through warnAll, which would put the disk's name in front; the words already
      // contain it.
      if (PyErr_WarnEx(gWarning, words.c_str(), 1) != 0) {
        throw py::error_already_set();
      }
    }
    // Calls the Python class, whose constructor copies both dicts. The read errors are thus on the
    // object for a program, besides the warning meant for a person.
    return py::handle(gCut)(files, failures);
  }

  py::object plan() { return infoOf(*core_)["plan"]; }
  py::object info() { return infoOf(*core_); }
  std::string text(bool tracks) {
    // Takes no image number, so runInfo's default of 0 is passed on. No check is needed as in
    // svg(), where the caller gives the number.
    return runInfo(
        *core_, tracks ? d88::InfoView::kTrackReport : d88::InfoView::kReport);
  }
  std::string svg(std::int32_t image) {
    // Checked first so that a wrong number is a NoImageError with the count of images in it, and
    // not a failure of the d88info run, which raiseFailure would class by its wording.
    checkImage(*core_, image);
    return runInfo(*core_, d88::InfoView::kPicture, image);
  }

  py::bytes readSectors(std::int32_t track, std::int32_t c, std::int32_t h,
                        std::int32_t r, std::int32_t length, std::int32_t n,
                        std::int32_t image, std::int32_t first,
                        std::int32_t last) {
    // Bounded before the buffer is allocated, so that a mistyped length cannot ask for gigabytes,
    // and a negative one cannot turn into a huge size. A length of 0 is allowed.
    if (length < 0 || length > d88::kTransferBufferSize * 16) {
      raise(PyExc_ValueError,
            "length must be 0 to " +
                std::to_string(d88::kTransferBufferSize * 16));
    }
    checkImage(*core_, image);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    d88::ReadResult<std::int32_t> run =
        onReader(*core_, [&](d88::D88Reader& reader) {
          d88::ReadResult<bool> loaded = reader.loadImage(image);
          // An image that does not load gives a run of 0 bytes with the failure, if there is one:
          // with a reason it becomes a ReadError below, without one an empty result.
          if (!loaded.value || loaded.failed()) {
            return d88::ReadResult<std::int32_t>{0, loaded.failure};
          }
          // Starts at the sector named and goes on through the tracks, with `first` and `last` as
          // the bounds of the sector numbers on each. The value it returns is the number of bytes
          // put into the buffer.
          return reader.fetchRun({track, c, h, r, n}, {first, last},
                                 bytes.data(), length);
        });
    if (run.failed()) raiseReadError(*core_, run.failure);
    // The run may have stopped early at a missing sector. Cutting the buffer down keeps the zeros
    // it was created with out of the result, and the caller sees from the length how far the read
    // got.
    bytes.resize(static_cast<std::size_t>(run.value));
    return toBytes(bytes);
  }

  // Image `image` of the file; NoImageError when it has none.
  Image& image(std::int32_t number) {
    // Goes through images(), so a closed disk raises ValueError here. The reference returned stays
    // good because the list, and with it the Image, is kept in images_.
    for (const py::handle& i : images()) {
      Image& image = i.cast<Image&>();
      // Compared by number instead of indexed, so -1 finds nothing and ends in NoImageError, where
      // a Python list would have given the last image.
      if (image.index == number) return image;
    }
    raise(gNoImageError, noImage(*core_, number));
  }

  // Lets go of the file (or of the buffer it was opened from); every use
  // after that raises ValueError.
  void close() {
    // Waits for a read in progress to finish before the reader is closed under it. The variant
    // without the closed test is used so that a second close(), by hand inside a with block for
    // example, passes instead of raising.
    onReaderEvenClosed([](DiskCore& core) {
      core.reader.close();
      // Set while the lock is still held, so the next thread to get the lock finds the flag and
      // does not reach the closed reader.
      core.closed = true;
    });
    core_->held.reset();  // with the GIL held: a buffer goes back
  }

  // How many images the file has, or nothing once it is closed: for the
  // repr, which reads no more than the file's header did.
  std::optional<std::int32_t> imageCount() const {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> held(core_->lock);
    // Returns nothing instead of throwing, since a repr that raises would spoil tracebacks and
    // debuggers. It still waits for the lock, with the GIL released, because the reader may be in
    // use.
    if (core_->closed) return std::nullopt;
    return core_->reader.imageCount();
  }

  const std::shared_ptr<DiskCore>& core() const { return core_; }

 private:
  template <typename Work>
  void onReaderEvenClosed(Work&& work) {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> held(core_->lock);
    work(*core_);
  }

  std::shared_ptr<DiskCore> core_;
  py::object images_ = py::none();
};

// d88.convert: the image (a Disk, a path, or data=) as container `to`, in
// memory, as d88conv writes it.
py::bytes convert(const py::object& source, const py::object& data,
                  const std::string& to, std::optional<std::int32_t> image,
                  std::optional<std::string> geometryText, bool lossy,
                  std::optional<std::string> fromName) {
  // Fills the `losses` list of the exception together with its words, which raise() could not do.
  // It throws in each case, so the code after a call may count on the tested value being there, as
  // with *target below.
  auto convertError = [](const std::string& words,
                         const std::vector<std::string>& losses = {}) {
    py::object error =
        py::reinterpret_borrow<py::object>(gConvertError)(words, losses);
    PyErr_SetObject(gConvertError, error.ptr());
    throw py::error_already_set();
  };
  // The names and the geometry are checked before a file is opened, so a mistake in the arguments
  // is reported as such even when the file is missing too.
  const std::optional<d88::Container> target = d88::containerNamed(to);
  if (!target) convertError("no container is named " + to);
  std::optional<d88::Container> from;
  // Left out, the input's container is found from the input itself; a name that is given but
  // unknown is an error and not a reason to fall back on that.
  if (fromName) {
    from = d88::containerNamed(*fromName);
    if (!from) convertError("no container is named " + *fromName);
  }
  std::optional<d88::Geometry> geometry;
  if (geometryText) {
    geometry = d88::parseGeometry(*geometryText);
    if (!geometry) {
      raise(PyExc_ValueError,
            "a geometry is C,H,S,BYTES, not " + *geometryText);
    }
  }
  // Equal in two cases, both absent and both present, and each is refused: it takes exactly one of
  // them to know what to convert.
  if (source.is_none() == data.is_none()) {
    raise(PyExc_TypeError, "convert takes an image or data=, one of them");
  }
  // The null at the end of the chain stands for an object of some other type and becomes a
  // TypeError just below. A Disk lends its own core, so its lock is used and it stays open; the
  // other two cores go when the function ends.
  const std::shared_ptr<DiskCore> core =
      !data.is_none()                ? openHeld(holdBytes(data), "<data>")
      : py::isinstance<Disk>(source) ? source.cast<Disk&>().core()
      : isPath(source)               ? openPath(source, std::nullopt)
                                     : nullptr;
  if (core == nullptr) {
    raise(PyExc_TypeError, std::string("expected a d88.Disk or a path, not ") +
                               Py_TYPE(source.ptr())->tp_name);
  }
  d88::ImageChoice choice;
  choice.image = image;
  // The conversion returns its problems as part of the result instead of throwing, since it runs
  // without the GIL. They are looked at in the order in which they can arise: reading,
  // understanding the input, writing, and losses.
  d88::Conversion done = onReader(*core, [&](d88::D88Reader& reader) {
    return d88::convertInMemory(reader, *target, from, choice, geometry);
  });
  const std::string shown = displayed(core->name);
  if (!done.input.readFailure.empty()) {
    raiseReadError(*core, done.input.readFailure);
  }
  if (!done.input.problem.empty()) {
    convertError("cannot convert " + shown + ": " + done.input.problem);
  }
  if (!done.written.problem.empty()) {
    convertError("cannot write " + shown + " as " +
                 d88::containerName(*target) + ": " + done.written.problem);
  }
  const std::vector<std::string> losses =
      d88::describeLosses(done.written.losses);
  // Losses are not an error of the conversion: the bytes exist already. They are held back so that
  // nothing is lost without the caller having agreed, and ConvertError.losses tells what it would
  // be.
  if (!losses.empty() && !lossy) {
    convertError("cannot convert " + shown + " to " +
                     d88::containerName(*target) +
                     " without losses (lossy=True writes it all the same)",
                 losses);
  }
  // What was cut short in the input is warned of in any case; the losses join it with "lost: " in
  // front, and at this point there can be some only when lossy=True was given.
  std::vector<std::string> warnings = done.input.cut;
  for (const std::string& line : losses) warnings.push_back("lost: " + line);
  warnAll(warnings, shown);
  return py::bytes(reinterpret_cast<const char*>(done.written.bytes.data()),
                   done.written.bytes.size());
}

// A disk from an argument that is a Disk or a path (str, bytes as
// os.fsencode gives them, os.PathLike).
std::shared_ptr<DiskCore> coreOf(const py::handle& source) {
  // The core of an open Disk is shared, not reopened, so the call waits for that disk's lock and
  // sees the same bytes. A path gets a core that lives as long as the call.
  if (py::isinstance<Disk>(source)) return source.cast<Disk&>().core();
  if (isPath(source)) return openPath(source, std::nullopt);
  // A bytearray or a memoryview ends here. A bytes object does not: isPath takes it for a path, so
  // contents passed by mistake are looked for as a file name.
  raise(PyExc_TypeError, std::string("expected a d88.Disk or a path, not ") +
                             Py_TYPE(source.ptr())->tp_name +
                             " (an image's bytes open as d88.open(data=...))");
}

// The files of a mapping (a dict, a d88.Cut, any Mapping), name -> bytes,
// copied out of Python's objects (the put runs without the GIL), and as the
// put takes them.
struct HeldFiles {
  explicit HeldFiles(const py::object& mapping) {
    const py::object abc = py::module_::import("collections.abc");
    // Tested by the abstract class, so that types which are no dict but behave as one are taken,
    // while a list of pairs, which dict() would also accept, is refused.
    if (!py::isinstance(mapping, abc.attr("Mapping"))) {
      raise(PyExc_TypeError,
            std::string("the files must be a mapping of names to bytes, "
                        "not ") +
                Py_TYPE(mapping.ptr())->tp_name);
    }
    const py::dict files(mapping);
    for (const auto& [name, bytes] : files) {
      // The message of BufferView names the file, so that among twenty files the one with a wrong
      // value is told at once.
      const std::string what =
          "the bytes of " + py::str(name).cast<std::string>();
      held.emplace_back(name.cast<std::string>(),
                        BufferView(bytes, what.c_str()).copy());
    }
    // A second loop, run when `held` has stopped growing: adding to a vector may move its
    // elements. The HeldFiles object has to stay alive until the put is over.
    for (const auto& [name, bytes] : held) inputs.push_back({name, bytes});
  }
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> held;
  std::vector<d88::PutInput> inputs;
};

// Files are written one at a time: the replacement keeps the temporary
// file it writes where a signal's cleanup finds it, one for the process,
// and the cleanup is set and given back around each write.
std::mutex gFileWrites;

// An output path as the system takes it, and as messages show it.
struct OutputPath {
  explicit OutputPath(const py::object& path)
      : given(py::module_::import("os").attr("fspath")(path)),
        raw(pathBytes(given)),
        shown(displayed(raw)) {}
  // The order of these three matters. Members are initialised in the order they are declared, and
  // each is made from the one before it: the path as given, its bytes, and its form for messages.
  py::object given;
  std::string raw;
  std::string shown;
};

// Raises a run's failure as the class its status's code names: a read
// error as ReadError (a write to `output`, where given, as WriteError),
// a file that is no disk image as NotADiskImageError, anything else as
// `other`; `words` (the run's lines) as its text.
[[noreturn]] void raiseStatus(PyObject* other, const d88::Status& status,
                              const std::string& words,
                              const OutputPath* output = nullptr) {
  switch (status.code) {
    case d88::StatusCode::kIo:
      // The run reports the file by the name it was given for messages, which is output.shown, so
      // the comparison is with that and not with the raw path. A match means that writing failed,
      // not reading the image.
      if (output != nullptr && status.file == output->shown) {
        // Passes the path as the caller gave it, str or bytes, so that the exception's filename
        // can be compared with the argument.
        raiseOsError(gWriteError, words, status.reason, output->given);
      }
      // Also the way for a failed write when no output was passed in. None of the branches has a
      // break, because the functions they call do not return.
      raiseOsError(gReadError, words, status.reason, py::none());
    case d88::StatusCode::kNotADisk:
      raiseOsError(gNotADiskImageError, words, "", py::none());
    default:
      raise(other, words);
  }
}

// d88put's run writing the new image to `output`, for d88.put(output=).
void putToFile(DiskCore& core, const HeldFiles& held,
               const OutputPath& output) {
  d88::StringOutput out, err;
  d88::Status status;
  // Answers whether the file was written. The details of a refusal are left in `status` and `err`,
  // to be raised when the GIL is held again.
  const bool written = onReader(core, [&](d88::D88Reader& reader) {
    // Taken after the disk's own lock, here and in patchSectors alike. The two must keep this
    // order: taken the other way round in one of them, two threads could each wait for the lock
    // the other holds.
    std::lock_guard<std::mutex> one(gFileWrites);
    // A signal that would end the process removes the temporary file.
    const d88::FileWritingSignals cleanup;
    // Both forms of the path are passed: the raw bytes for the system and the shown form for
    // messages and for status.file.
    return d88::putFilesToFile(reader, core.name, held.inputs, output.raw,
                               output.shown, out, err, &status);
  });
  if (!written) {
    // With the output given, a failure on that file becomes a WriteError and one on the image a
    // ReadError; a refusal of the files themselves is a PutError.
    raiseStatus(gPutError, status, messages(err.str(), "d88put"), &output);
  }
  // Comes after the file is in place. A filter that turns warnings into exceptions makes the call
  // raise although the new file has been written.
  warnAll(warningLines(err.str(), "d88put"), displayed(core.name));
}

py::object put(const py::handle& image, const py::object& files,
               const py::object& output) {
  // The image is opened before the files are copied, so of two mistakes the one in the image is
  // reported first.
  std::shared_ptr<DiskCore> core = coreOf(image);
  const HeldFiles held(files);
  if (!output.is_none()) {
    putToFile(*core, held, OutputPath(output));
    return py::none();
  }
  d88::StringOutput out, err;
  d88::Status status;
  // Empty when the put was refused. The bytes come as one whole image or not at all, so there is
  // no half-changed copy to deal with.
  std::optional<std::vector<std::uint8_t>> copy =
      onReader(*core, [&](d88::D88Reader& reader) {
        return d88::putFiles(reader, core->name, held.inputs, out, err,
                             &status);
      });
  if (!copy) raiseStatus(gPutError, status, messages(err.str(), "d88put"));
  warnAll(warningLines(err.str(), "d88put"), displayed(core->name));
  return toBytes(*copy);
}

py::list putPlan(const py::handle& image, const py::object& files) {
  std::shared_ptr<DiskCore> core = coreOf(image);
  const HeldFiles held(files);
  d88::StringOutput err;
  d88::Status status;
  // The same checks as a put, with the same status for a refusal, but the result is a list of
  // changes. Its warnings are returned as data in each entry and are not given through Python's
  // warnings.
  std::optional<std::vector<d88::PutChange>> changes =
      onReader(*core, [&](d88::D88Reader& reader) {
        return d88::planPut(reader, core->name, held.inputs, err, &status);
      });
  if (!changes) {
    raiseStatus(gPutError, status, messages(err.str(), "d88put"));
  }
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

// Raises a change of a disk's own file system that was refused as the
// class of its status's code, the damaged disk's `problems` on it; a read
// error as raiseStatus raises it.
[[noreturn]] void raiseFsStatus(const d88::Status& status,
                                const std::vector<std::string>& problems) {
  // The class to begin with for codes not named below. The ones that are named replace it with a
  // class derived from it, so catching FileSystemError covers them; a read error and a missing
  // image are raised at once as other classes.
  PyObject* type = gFileSystemError;
  switch (status.code) {
    case d88::StatusCode::kIo:
      raiseStatus(gFileSystemError, status, status.message);
    case d88::StatusCode::kNotFound:
      // The same class that checkImage raises, so a wrong image number looks alike wherever it is
      // noticed.
      raise(gNoImageError, status.message);
    case d88::StatusCode::kNotADisk:
      type = gNoFileSystemError;
      break;
    case d88::StatusCode::kCorrupt:
      // A disk check finds damaged; a change that did not read back as made
      // (and was not kept) is refused without problems, as not the disk's.
      if (!problems.empty()) type = gDamagedFileSystemError;
      break;
    case d88::StatusCode::kTooLarge:
      type = gDiskFullError;
      break;
    case d88::StatusCode::kUnsupported:
      type = gUnsupportedFileSystemError;
      break;
    default:
      break;
  }
  // Called with the two arguments of FileSystemError.__init__, which the derived classes inherit.
  // A class with another constructor must not be put into `type`; the two branches that need one
  // raise directly for that reason.
  py::object error =
      py::reinterpret_borrow<py::object>(type)(status.message, problems);
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

// `edit` made on image `imageIndex` of the D88 file in the buffer `image`,
// as d88fs makes it: the new file's bytes. A file that is no D88 image, or
// has no such image, is refused as d88.open and Image refuse them.
py::bytes editImage(const py::handle& image, std::int32_t imageIndex,
                    const d88::FsEdit& edit) {
  // Bytes are the image's own here, never a path.
  if (py::isinstance<py::str>(image) || py::hasattr(image, "__fspath__") ||
      py::isinstance<Disk>(image)) {
    raise(PyExc_TypeError,
          std::string("the image is given as its bytes (a bytes-like "
                      "object), not a ") +
              Py_TYPE(image.ptr())->tp_name);
  }
  // This core serves the checks that follow; the edit itself works on the bytes. It also holds the
  // buffer, or the copy of a writable one, until the edit is done.
  const std::shared_ptr<DiskCore> core =
      openHeld(holdBytes(image, "the image"), "<bytes>");
  // Comes before the image number is checked, so that a text file is called no disk image and not
  // one that lacks image 0.
  const std::string why = onReader(
      *core, [](d88::D88Reader& reader) { return d88::notADiskImage(reader); });
  if (!why.empty()) {
    raiseOsError(gNotADiskImageError,
                 displayed(core->name) + " is not a D88 disk image: " + why, "",
                 py::none());
  }
  checkImage(*core, imageIndex);
  // A reference into the core, which lives to the end of this function, so the span below stays
  // valid while the GIL is released.
  const HeldBytes& held = *core->held;
  d88::FsEditResult done;
  {
    // The disk's lock is not needed: the core is local, and the bytes are either the caller's
    // read-only buffer or a copy of our own.
    py::gil_scoped_release unlocked;
    done = d88::editFileSystem(
        std::span(held.bytes, static_cast<std::size_t>(held.size)), imageIndex,
        edit);
  }
  // On a refusal nothing has changed for the caller, whose buffer was read and not written to; the
  // result of an edit is a new set of bytes.
  if (!done.status.ok()) raiseFsStatus(done.status, done.problems);
  return toBytes(done.bytes);
}

// A host time, for the systems that record one: a datetime.datetime's
// fields as it gives them.
d88::fs::FileTime fileTimeOf(const py::handle& when, const std::string& name) {
  const py::object datetime = py::module_::import("datetime").attr("datetime");
  // A plain date is refused, since it has no hour to take below; datetime is derived from date,
  // not the other way round.
  if (!py::isinstance(when, datetime)) {
    raise(PyExc_TypeError, "the time of " + name +
                               " is a datetime.datetime, not " +
                               Py_TYPE(when.ptr())->tp_name);
  }
  d88::fs::FileTime time;
  // Just these six fields are read. A time zone is not looked at and nothing is converted: 12:00
  // with a UTC zone is recorded as 12:00. Microseconds are dropped.
  time.year = when.attr("year").cast<std::int32_t>();
  time.month = when.attr("month").cast<std::int32_t>();
  time.day = when.attr("day").cast<std::int32_t>();
  time.hour = when.attr("hour").cast<std::int32_t>();
  time.minute = when.attr("minute").cast<std::int32_t>();
  time.second = when.attr("second").cast<std::int32_t>();
  return time;
}

// What a keyword gives each file: `given` None (nothing), one value for
// every file, or a mapping of names to values, each of which must name a
// file being put.
void forEachFile(
    const py::object& given, const char* what, bool one,
    std::vector<d88::fs::NewFile>& files,
    const std::function<void(d88::fs::NewFile&, const py::handle&)>& each) {
  if (given.is_none()) return;
  const py::object abc = py::module_::import("collections.abc");
  // `one` lets the caller say that the value is a single one whatever else it may be. A value of a
  // wrong type that is no mapping also goes this way, and is refused by the type test in `each`.
  if (one || !py::isinstance(given, abc.attr("Mapping"))) {
    for (d88::fs::NewFile& file : files) each(file, given);
    return;
  }
  // Files the mapping does not name keep what they have: with A and B being put and {"A": ...}
  // given, B is left without the value.
  for (const auto& [key, value] : py::dict(given)) {
    const std::string name = py::str(key).cast<std::string>();
    auto file = std::find_if(files.begin(), files.end(),
                             [&](const auto& f) { return f.name == name; });
    // A name that matches no file is an error, because passing over it would hide a misspelling:
    // the file meant would be written without its attributes or time. Names are compared exactly,
    // upper and lower case included.
    if (file == files.end()) {
      raise(PyExc_ValueError, std::string(what) + " are given for " +
                                  py::repr(key).cast<std::string>() +
                                  ", which is not among the files put");
    }
    each(*file, value);
  }
}

py::bytes fsPut(const py::handle& image, const py::object& files,
                std::int32_t imageIndex, const py::object& attributes,
                const py::object& modified, const std::string& fs) {
  d88::FsEdit edit;
  edit.action = d88::FsEdit::Action::kPut;
  edit.kind = fs;
  const HeldFiles held(files);
  for (const auto& [name, bytes] : held.held) {
    // Starts with no attributes and no time. The two calls below fill these in where the caller
    // gave them, so a file left out of both keeps these defaults.
    edit.files.push_back({name, bytes, "", std::nullopt});
  }
  // A str is said to be one value for the files together. `what`, here "attributes", begins the
  // message about a name that is not among them.
  forEachFile(attributes, "attributes", py::isinstance<py::str>(attributes),
              edit.files, [](d88::fs::NewFile& file, const py::handle& words) {
                if (!py::isinstance<py::str>(words)) {
                  raise(PyExc_TypeError,
                        "the attributes of " + file.name +
                            " are a str of comma-separated words, not " +
                            Py_TYPE(words.ptr())->tp_name);
                }
                file.attributes = words.cast<std::string>();
              });
  const py::object datetime = py::module_::import("datetime").attr("datetime");
  // A datetime is the single value here and is shared by the files; otherwise a mapping from names
  // to times is expected, and fileTimeOf refuses the rest with the name of the file in the
  // message.
  forEachFile(modified, "times", py::isinstance(modified, datetime), edit.files,
              [](d88::fs::NewFile& file, const py::handle& when) {
                file.modified = fileTimeOf(when, file.name);
              });
  return editImage(image, imageIndex, edit);
}

// fs_remove and fs_mkdir: `action` on the names given.
py::bytes fsNames(const py::handle& image, const py::object& names,
                  std::int32_t imageIndex, d88::FsEdit::Action action,
                  const std::string& fs = "") {
  // A str is iterable too: without this test "AB" would be taken as the two names "A" and "B", and
  // fs_remove would go looking for files the caller did not mean.
  if (py::isinstance<py::str>(names) || py::isinstance<py::bytes>(names)) {
    raise(PyExc_TypeError,
          "the names are a list of str (a single name is [name])");
  }
  d88::FsEdit edit;
  edit.action = action;
  edit.kind = fs;
  // Takes whatever can be iterated over, a generator included, and goes through it once. The names
  // are copied into the edit, which then runs without Python objects.
  for (const py::handle name : py::iter(names)) {
    if (!py::isinstance<py::str>(name)) {
      raise(PyExc_TypeError, std::string("a name is a str, not ") +
                                 Py_TYPE(name.ptr())->tp_name);
    }
    edit.names.push_back(name.cast<std::string>());
  }
  return editImage(image, imageIndex, edit);
}

// d88.format: a blank formatted disk of a file system, as d88fs format
// writes it; what the system's own software would also put on it is
// warned of.
py::bytes formatDisk(const std::string& kind, const std::string& media,
                     const std::string& label) {
  d88::FsFormatResult made;
  {
    // The three arguments are C++ strings by now, so nothing of Python is touched while the disk
    // is made.
    py::gil_scoped_release unlocked;
    made = d88::formatImage(kind, media, label);
  }
  // No problems are passed, as there was no disk to check beforehand. The status alone then
  // decides the class.
  if (!made.status.ok()) raiseFsStatus(made.status, {});
  // One warning for each thing that is lacking, with the kind and the medium in front. warnAll is
  // not used, because this disk has no name to give it.
  for (const std::string& missing : made.missing) {
    const std::string words =
        "the blank " + kind + " " + media + " disk lacks " + missing;
    if (PyErr_WarnEx(gWarning, words.c_str(), 1) != 0) {
      throw py::error_already_set();
    }
  }
  return toBytes(made.bytes);
}

// The file of `core` open again in a reader of its own: the same bytes held
// in memory, the same file by its full path (never a path relative to a
// folder changed since), or, for a pipe or a file replaced since, the bytes
// its reader holds.
std::shared_ptr<DiskCore> secondReader(DiskCore& core) {
  // The bytes are shared and not copied: the HeldBytes are not changed after they are made, so two
  // readers may use them at once.
  if (core.held) return openHeld(core.held, core.name);
  std::error_code error;
  // The form with an error code is used so that a file which is gone, or a folder which may not be
  // searched, gives false and not an exception; the copy below is then made instead. A pipe is no
  // regular file and goes the same way.
  if (core.fullPath &&
      std::filesystem::is_regular_file(*core.fullPath, error)) {
    auto again = std::make_shared<DiskCore>();
    again->name = core.name;
    again->path = core.path;
    again->fullPath = core.fullPath;
    // The path may lead to another file by now, so the two readers compare the identities of what
    // they opened. The lock held is that of `core`, whose reader is asked; `again` is still known
    // to this function alone.
    const bool same = onReader(core, [&](d88::D88Reader& reader) {
      const d88::ReadResult<bool> opened =
          again->reader.openFile(core.fullPath->c_str());
      return opened.value && !opened.failed() &&
             again->reader.fileIdentity().sameAs(reader.fileIdentity());
    });
    // When it is another file, `again` is dropped and the old reader supplies the bytes, so that
    // both sides of a comparison come from the file that was opened first.
    if (same) return again;
  }
  auto held = std::make_shared<HeldBytes>();
  d88::WholeFile whole = onReader(core, [&](d88::D88Reader& reader) {
    // The largest possible limit, so the size of the file is no reason to refuse it.
    return d88::readWholeFile(reader,
                              std::numeric_limits<std::uint64_t>::max());
  });
  // A file that shrank while it was read is not held with zeros for the
  // bytes it lost.
  if (!whole.ok()) {
    raiseReadError(core, whole.tooLarge ? "the system does not tell its size"
                                        : whole.failure);
  }
  held->copy = std::move(whole.bytes);
  // Set after the move, so that it points into the vector as it lies in `held`.
  held->bytes = held->copy.data();
  held->size = static_cast<std::int64_t>(held->copy.size());
  return openHeld(std::move(held), core.name);
}

// d88diff in `mode` on A and B (paths or disks): its output and exit status;
// its failures raised.
std::pair<std::string, int> runDiff(d88::DiffMode mode, const py::handle& a,
                                    const py::handle& b, std::int32_t imageA,
                                    std::int32_t imageB) {
  std::shared_ptr<DiskCore> coreA = coreOf(a);
  std::shared_ptr<DiskCore> coreB = coreOf(b);
  // One disk given for both sides, to compare two of its images for example, would mean one mutex
  // locked twice by the same thread, and one reader that can have just one image selected. A
  // second reader removes both troubles.
  if (coreA == coreB) coreB = secondReader(*coreA);  // a reader each
  checkImage(*coreA, imageA);
  checkImage(*coreB, imageB);
  d88::StringOutput out, err;
  int status = d88::kDiffTrouble;
  d88::Status ended;
  {
    py::gil_scoped_release unlocked;
    // Takes both locks as one step that cannot deadlock, so diff(a, b) in one thread and diff(b,
    // a) in another get along. onReader is not used, as it handles a single core.
    std::scoped_lock held(coreA->lock, coreB->lock);
    // Tested again now that both locks are held: another thread may have closed a disk after
    // checkImage let go of it.
    for (const DiskCore* core : {coreA.get(), coreB.get()}) {
      if (core->closed) {
        throw py::value_error("the disk " + displayed(core->name) +
                              " is closed");
      }
    }
    status = d88::diffImages(
        mode, {&coreA->reader, coreA->name, coreA->name, imageA},
        {&coreB->reader, coreB->name, coreB->name, imageB}, out, err, &ended);
  }
  // "Equal" and "different" are both results and are returned; just this one status means that no
  // comparison was made, and `ended` then says why.
  if (status == d88::kDiffTrouble) {
    raiseStatus(gDiffError, ended, messages(err.str(), "d88diff"));
  }
  // The status is returned next to the text, but the functions below take the text alone, since it
  // tells by itself whether there are differences.
  return {out.str(), status};
}

// The sectors of `patch` written into image `image` of `core` as d88put
// --patch writes them: the new image's bytes, or, with `output` a path,
// None once it is written there. `refusal` is the class of a patch that
// does not fit.
py::object patchSectors(DiskCore& core, const d88::ParsedPatch& patch,
                        std::int32_t image, const py::object& output,
                        PyObject* refusal) {
  d88::StringOutput out, err;
  d88::Status status;
  if (output.is_none()) {
    // Without an output the new image is built in memory. `refusal` is PatchError for a patch the
    // user brought and PutError for sectors given directly, so the same failure bears the name of
    // the call that caused it.
    std::optional<std::vector<std::uint8_t>> copy =
        onReader(core, [&](d88::D88Reader& reader) {
          return d88::patchImageSectors(reader, core.name, patch, "<patch>",
                                        image, out, err, &status);
        });
    if (!copy) raiseStatus(refusal, status, messages(err.str(), "d88put"));
    return toBytes(*copy);
  }
  const OutputPath path(output);
  // The same steps as in putToFile, with the locks in the same order. The file is written while
  // the disk's lock is held, so close() in another thread waits until it is finished.
  const bool written = onReader(core, [&](d88::D88Reader& reader) {
    std::lock_guard<std::mutex> one(gFileWrites);
    // A signal that would end the process removes the temporary file.
    const d88::FileWritingSignals cleanup;
    return d88::patchImageSectorsToFile(reader, core.name, patch, "<patch>",
                                        image, path.raw, path.shown, out, err,
                                        &status);
  });
  if (!written) {
    raiseStatus(refusal, status, messages(err.str(), "d88put"), &path);
  }
  return py::none();
}

py::object applyPatch(const py::handle& image, const py::handle& patch,
                      std::int32_t imageIndex, const py::object& output) {
  std::shared_ptr<DiskCore> core = coreOf(image);
  checkImage(*core, imageIndex);
  std::string text;
  // A str becomes UTF-8 bytes, which suits a sector patch, as that is text. An IPS or BPS patch is
  // binary and is given as bytes, which are taken over unchanged by the other branch.
  if (py::isinstance<py::str>(patch)) {
    text = patch.cast<std::string>();
  } else {
    const std::vector<std::uint8_t> bytes = BufferView(patch, "patch").copy();
    text.assign(bytes.begin(), bytes.end());
  }
  // A whole-file patch (IPS, BPS) is made a sector patch first, as the page
  // does: d88diff --patch of the image against it.
  const auto* magic = reinterpret_cast<const std::uint8_t*>(text.data());
  // Five bytes are enough to tell the kind. The smaller of 5 and the length is taken, so a patch
  // of three bytes is looked at without reading past its end, and an empty one gives an empty
  // span.
  if (d88::filePatchKind(
          std::span(magic, std::min<std::size_t>(text.size(), 5))) !=
      d88::FilePatchKind::kNone) {
    // The patch gets a reader of its own because diffImages compares what two readers show. This
    // core is local, so its lock is not taken in the call below.
    auto patchCore = std::make_shared<DiskCore>();
    patchCore->name = "<patch>";
    patchCore->reader.openSource(std::make_unique<d88::MemorySource>(
        std::vector<std::uint8_t>(text.begin(), text.end())));
    d88::StringOutput sector, why;
    d88::Status ended;
    // Made while the lock of the image's disk is held, since its reader supplies the first side.
    // The output in `sector` is text in the form that make_patch returns.
    const int made = onReader(*core, [&](d88::D88Reader& reader) {
      return d88::diffImages(
          d88::DiffMode::kPatch, {&reader, core->name, core->name, 0},
          {&patchCore->reader, "<patch>", "<patch>", 0, true}, sector, why,
          &ended);
    });
    if (made == d88::kDiffTrouble) {
      raiseStatus(gPatchError, ended, messages(why.str(), "d88diff"));
    }
    // From here on both kinds of patch are the same thing, and one way of checking and writing
    // serves them.
    text = sector.str();
  }
  // Whether the text is a well-formed patch is not tested here: what parseSectorPatch makes of it
  // goes on to the run, and a refusal there comes back as PatchError.
  return patchSectors(*core, d88::parseSectorPatch(text), imageIndex, output,
                      gPatchError);
}

// One sector's new data, for d88.write_sectors.
struct SectorWrite {
  SectorPlaceArgs place;
  std::vector<std::uint8_t> data;
};

// Each `writes` put into image `imageIndex` of `image` (a Disk or a path)
// through d88put --patch's run, the data it replaces read first: the new
// image's bytes, or None once written to `output`. PutError for data of
// another length than the sector's, or a place named twice.
py::object writeSectors(const py::handle& image,
                        const std::vector<SectorWrite>& writes,
                        std::int32_t imageIndex, const py::object& output) {
  std::shared_ptr<DiskCore> core = coreOf(image);
  checkImage(*core, imageIndex);
  if (writes.empty()) {
    raise(gPutError, "nothing to write: no sector is given");
  }
  // One listing for each track, however many of its sectors are written. Looking up the key in the
  // next line is enough to create an empty entry, which the reading below fills.
  std::map<std::int32_t, std::vector<d88::ListedRecord>> tracks;
  for (const SectorWrite& w : writes) tracks[w.place.track];
  std::string error = onReader(*core, [&](d88::D88Reader& reader) {
    const d88::ReadResult<bool> loaded = reader.loadImage(imageIndex);
    if (loaded.failed() || !loaded.value) return loaded.failure;
    for (auto& [t, records] : tracks) {
      d88::ReadResult<std::vector<d88::ListedRecord>> listed =
          d88::listTrackRecords(reader, t);
      if (listed.failed()) return listed.failure;
      // The lists are complete after this and are not changed again, which matters because `found`
      // will hold pointers into them.
      records = std::move(listed.value);
    }
    return std::string();
  });
  if (!error.empty()) raiseReadError(*core, error);
  d88::ParsedPatch patch;
  // Runs parallel to patch.sectors: found[i] is the record that patch.sectors[i] replaces. The
  // last loop relies on that to put the old hash into the right entry.
  std::vector<const d88::ListedRecord*> found;
  std::set<std::tuple<std::int32_t, std::uint32_t, std::int32_t>> named;
  for (const SectorWrite& w : writes) {
    const std::vector<d88::ListedRecord>& records = tracks[w.place.track];
    // pickSector throws when the place names no record or leaves a choice open, so nothing is
    // written if just one of the places is wrong.
    const d88::ListedRecord& record =
        records[pickSector(*core, imageIndex, w.place, records)];
    const std::string place =
        d88::patchPlaceText(w.place.track, record.header.id, record.occurrence);
    // The key uses the occurrence of the record found, not the one given. (0, 0, 0, 1, 1) and (0,
    // 0, 0, 1, 1, 1) are different keys in the caller's mapping but name the same first record,
    // and the second of them is refused here.
    if (!named
             .emplace(w.place.track, d88::idKey(record.header.id),
                      record.occurrence)
             .second) {
      raise(gPutError, place + " is given twice");
    }
    // Shorter data is not filled up and longer data not cut off: the record's length is part of
    // the image's layout, which this function leaves as it is.
    if (static_cast<std::int64_t>(w.data.size()) != record.header.dataLength) {
      raise(gPutError, place + " holds " +
                           std::to_string(record.header.dataLength) +
                           " bytes; the data given for it are " +
                           std::to_string(w.data.size()) + " bytes");
    }
    d88::PatchSector sector;
    sector.track = w.place.track;
    sector.id = record.header.id;
    sector.occurrence = record.occurrence;
    // The patch has the form that parseSectorPatch gives, so both go through the same run and the
    // same checks. The hash of the new data lets the run check what it is to write.
    sector.newHash = d88::sha256(w.data);
    sector.data = w.data;
    patch.sectors.push_back(std::move(sector));
    found.push_back(&record);
  }
  // What each sector holds now, which the run checks it still holds.
  error = onReader(*core, [&](d88::D88Reader& reader) {
    std::vector<std::uint8_t> now;
    for (std::size_t i = 0; i < found.size(); ++i) {
      now.resize(static_cast<std::size_t>(found[i]->header.dataLength));
      const d88::ReadResult<std::int64_t> read = reader.readBytes(
          found[i]->dataPosition, now.data(), found[i]->header.dataLength);
      if (read.failed()) return read.failure;
      // Where the file ends inside the sector, the hash covers just the bytes that are there, the
      // same bytes Record::data would give.
      now.resize(
          static_cast<std::size_t>(std::max<std::int64_t>(read.value, 0)));
      patch.sectors[i].oldHash = d88::sha256(now);
    }
    return std::string();
  });
  if (!error.empty()) raiseReadError(*core, error);
  return patchSectors(*core, patch, imageIndex, output, gPutError);
}

// The sectors of a mapping (track, c, h, r, n[, occurrence]) -> bytes.
std::vector<SectorWrite> sectorWrites(const py::object& mapping) {
  const py::object abc = py::module_::import("collections.abc");
  if (!py::isinstance(mapping, abc.attr("Mapping"))) {
    raise(PyExc_TypeError,
          std::string("the sectors must be a mapping of places (track, c, "
                      "h, r, n[, occurrence]) to bytes, not ") +
              Py_TYPE(mapping.ptr())->tp_name);
  }
  std::vector<SectorWrite> writes;
  for (const auto& [key, bytes] : py::dict(mapping)) {
    // A key that is no tuple gets size 0 and falls under the same refusal as a tuple of the wrong
    // length. The test comes before the key is treated as a tuple below.
    const bool tuple = py::isinstance<py::tuple>(key);
    const std::size_t size = tuple ? py::len(key) : 0;
    if (size != 5 && size != 6) {
      raise(PyExc_TypeError,
            "a sector's place is a tuple (track, c, h, r, n) or (track, c, "
            "h, r, n, occurrence), not " +
                py::repr(key).cast<std::string>());
    }
    const py::tuple t = py::reinterpret_borrow<py::tuple>(key);
    std::int64_t v[6] = {};
    for (std::size_t i = 0; i < size; ++i) {
      // Integers alone (what operator.index takes), as the format's fields.
      const py::object number =
          py::reinterpret_steal<py::object>(PyNumber_Index(t[i].ptr()));
      if (!number) throw py::error_already_set();
      v[i] = PyLong_AsLongLong(number.ptr());
      // -1 is both a possible value and the sign of an error, so the error indicator decides. A
      // number beyond 64 bits raises OverflowError here; a real -1 goes on and is refused as out
      // of range by SectorPlaceArgs.
      if (v[i] == -1 && PyErr_Occurred()) throw py::error_already_set();
    }
    const std::string what = "the data of " + py::repr(key).cast<std::string>();
    // The sixth number is passed on only if the tuple had one; it cannot be told from the value,
    // since v starts out as zeros and a given 0 has to be refused as an occurrence.
    writes.push_back(
        {SectorPlaceArgs(v[0], v[1], v[2], v[3], v[4],
                         size == 6 ? std::optional(v[5]) : std::nullopt),
         BufferView(bytes, what.c_str()).copy()});
  }
  return writes;
}

// d88.blank: the bytes of a blank formatted disk of `media`, its usual
// layout changed where a keyword says; ValueError for what no D88 image
// holds.
py::bytes blank(const std::string& media, const py::object& name,
                std::optional<std::int32_t> cylinders,
                std::optional<std::int32_t> sectors,
                std::optional<std::int32_t> n, std::int32_t fill,
                bool writeProtected) {
  std::string upper = media;
  // Just the ASCII letters are raised, so the result does not depend on the locale: "2dd" becomes
  // "2DD". The message below still shows the text as the caller wrote it.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::optional<d88::BlankLayout> layout = d88::blankLayoutOf(upper);
  if (!layout) {
    raise(PyExc_ValueError, "media is 2D, 2DD or 2HD, not " +
                                py::repr(py::str(media)).cast<std::string>());
  }
  std::string raw;
  if (py::isinstance<py::str>(name)) {
    // The names of these disks are Shift_JIS, as their systems show them.
    py::object encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(name.ptr(), "cp932", "strict"));
    if (!encoded) {
      // Python's UnicodeEncodeError is dropped in favour of one that shows the whole name and
      // tells how to get round it, by giving the bytes.
      PyErr_Clear();
      raise(PyExc_ValueError,
            "the name " + py::repr(name).cast<std::string>() +
                " cannot be written in Shift_JIS (give its bytes instead)");
    }
    raw = encoded.cast<std::string>();
  } else {
    // Bytes are taken as they are, without a check that they are Shift_JIS, so that names no
    // encoding explains can be written too.
    const std::vector<std::uint8_t> bytes = BufferView(name, "name").copy();
    raw.assign(bytes.begin(), bytes.end());
  }
  layout->name.assign(raw.begin(), raw.end());
  // A keyword left out keeps what the layout of the medium says, so a 2D disk can be given another
  // number of cylinders without naming its sectors and their size again.
  if (cylinders) layout->cylinders = *cylinders;
  if (sectors) layout->sectors = *sectors;
  if (n) {
    // Tests that the value fits in a byte, since the cast below would turn 256 into 0. A value
    // such as 9 passes here and is left for blankDisk to judge.
    if (*n < 0 || *n > 0xFF) {
      raise(PyExc_ValueError,
            "n is a size code, 0 to 8, not " + std::to_string(*n));
    }
    layout->sizeCode = static_cast<std::uint8_t>(*n);
  }
  if (fill < 0 || fill > 0xFF) {
    raise(PyExc_ValueError,
          "fill is a byte, 0 to 255, not " + std::to_string(fill));
  }
  layout->fill = static_cast<std::uint8_t>(fill);
  layout->writeProtected = writeProtected;
  d88::BlankDisk disk;
  {
    py::gil_scoped_release unlocked;
    disk = d88::blankDisk(*layout);
  }
  // Whatever the tests above did not cover, the name's length or the number of cylinders for
  // example, is judged by blankDisk on the finished layout, and its words become the ValueError.
  if (!disk.error.empty()) raise(PyExc_ValueError, disk.error);
  return toBytes(disk.bytes);
}

// d88.open: a disk from a path or from data, refused with
// NotADiskImageError when the file is no D88 image.
Disk openDisk(const py::object& path, const py::object& data,
              const py::object& name) {
  // Equal when both are missing and when both are given. The message tells which of the two it
  // was.
  if (path.is_none() == data.is_none()) {
    raise(PyExc_TypeError,
          "d88.open() takes a path, or an image's bytes as data=, not " +
              std::string(path.is_none() ? "neither" : "both"));
  }
  std::shared_ptr<DiskCore> core;
  if (!data.is_none()) {
    core = openHeld(holdBytes(data), nameOf(name, "<bytes>"));
  } else if (isPath(path)) {
    // Without a name the path itself is used in messages. A name changes just what the disk is
    // called, not the file that is opened.
    core = openPath(
        path, name.is_none() ? std::nullopt : std::optional(pathBytes(name)));
  } else {
    raise(PyExc_TypeError,
          std::string("d88.open() takes a path (str, bytes or os.PathLike), "
                      "not ") +
              Py_TYPE(path.ptr())->tp_name +
              "; an image's bytes are given as data=");
  }
  // Opening succeeds for a file of whatever content; this is where the content is judged. An empty
  // answer means that it passed as a disk image, otherwise it holds the reason.
  const std::string why = onReader(
      *core, [](d88::D88Reader& reader) { return d88::notADiskImage(reader); });
  if (!why.empty()) {
    // The filename is given when there is one, so that the exception can be handled like another
    // failure to open. Throwing drops the core, and the file is not kept open.
    raiseOsError(gNotADiskImageError,
                 displayed(core->name) + " is not a D88 disk image: " + why, "",
                 path.is_none()
                     ? py::object(py::none())
                     : py::module_::import("os").attr("fspath")(path));
  }
  return Disk(std::move(core));
}

// A disk reading `data` with a read error in [from, to), as a failing
// medium gives it: for the tests.
Disk openFailing(const py::object& data, std::int64_t from, std::int64_t to) {
  auto core = std::make_shared<DiskCore>();
  core->name = "<bytes>";
  // A copy, since the MemorySource is to own its bytes and this disk has no HeldBytes to keep the
  // caller's buffer.
  const std::vector<std::uint8_t> bytes = BufferView(data, "data").copy();
  // The text is the one Linux has for EIO, so errnoOf finds its number there and the ReadError of
  // a test looks like one from a real device.
  core->reader.openSource(std::make_unique<d88::MemorySource>(
      bytes, d88::MemorySource::Failure{from, to, "Input/output error"}));
  return Disk(std::move(core));
}

}  // namespace

PYBIND11_MODULE(_d88, m) {
  m.doc() =
      "D88 floppy-disk images read, cut, shown, put back, compared and "
      "patched\nwith the rules, bounds and messages of d88cut, d88info, "
      "d88put and d88diff.";
  m.attr("__version__") = D88CUT_VERSION;

  // The Python part runs in a dict of its own, not in the module's. With "d88" as its __name__,
  // the classes say they come from d88 and not from the extension module _d88.
  py::dict part;
  part["__name__"] = "d88";
  part["__builtins__"] = py::module_::import("builtins");
  // Has to run before the keep() calls below, which look up what it defines. An error in the text
  // would make the import fail here.
  py::exec(kPythonPart, part);
  // The lookup gives a pointer without a reference of its own, and `part` goes at the end of this
  // function, so the count is raised for the global that stores the pointer.
  auto keep = [&](const char* name) {
    PyObject* object = part[name].ptr();
    Py_INCREF(object);  // for the life of the process
    return object;
  };
  gError = keep("Error");
  gOpenError = keep("OpenError");
  gNotADiskImageError = keep("NotADiskImageError");
  gReadError = keep("ReadError");
  gNoImageError = keep("NoImageError");
  gPutError = keep("PutError");
  gPatchError = keep("PatchError");
  gDiffError = keep("DiffError");
  gConvertError = keep("ConvertError");
  gFileSystemError = keep("FileSystemError");
  gNoFileSystemError = keep("NoFileSystemError");
  gDamagedFileSystemError = keep("DamagedFileSystemError");
  gDiskFullError = keep("DiskFullError");
  gUnsupportedFileSystemError = keep("UnsupportedFileSystemError");
  gWriteError = keep("WriteError");
  gNoSectorError = keep("NoSectorError");
  gDuplicateSectorError = keep("DuplicateSectorError");
  gWarning = keep("D88Warning");
  gCut = keep("Cut");
  gOsError = keep("_os_error");
  // The classes become attributes of the module. They are the same objects the global pointers
  // hold, so `except d88.ReadError` catches what the C++ code raises. The helper _os_error stays
  // out.
  for (const char* name : {"Error",
                           "OpenError",
                           "NotADiskImageError",
                           "ArchiveError",
                           "ReadError",
                           "NoImageError",
                           "PutError",
                           "PatchError",
                           "DiffError",
                           "WriteError",
                           "NoSectorError",
                           "DuplicateSectorError",
                           "ConvertError",
                           "D88Warning",
                           "Cut",
                           "FileSystemError",
                           "NoFileSystemError",
                           "DamagedFileSystemError",
                           "DiskFullError",
                           "UnsupportedFileSystemError"}) {
    m.attr(name) = part[name];
  }
  // The old name of D88Warning; star-imports leave it (and open) out, so as
  // not to hide the built-ins.
  m.attr("Warning") = part["D88Warning"];

  // The holder is a shared_ptr because fileList is given one: the files it makes share the view
  // that Python holds.
  py::class_<FileSystemView, std::shared_ptr<FileSystemView>>(
      m, "FileSystem",
      "An image's own file system, as d88fs ls lists it. len() and "
      "iteration are its files' (deleted ones too: see File.deleted).")
      .def_property_readonly(
          "kind", [](const FileSystemView& v) { return v.system.kind; },
          "\"fat12\", \"n88\", \"hu\" or \"cpm\".")
      .def_property_readonly(
          "name", [](const FileSystemView& v) { return v.system.name; },
          "As d88fs names it (\"Hu-BASIC 2D\" ...).")
      .def_property_readonly(
          "recognised_by",
          [](const FileSystemView& v) { return v.system.recognisedBy; },
          "How the file system was told from the disk itself.")
      .def_property_readonly(
          "free_bytes",
          [](const FileSystemView& v) { return v.system.freeBytes; },
          "The bytes of free space.")
      .def_property_readonly(
          "problems", [](const FileSystemView& v) { return v.system.problems; },
          "What d88fs check says of the file system as a whole.")
      .def_property_readonly("files", &FileSystemView::fileList,
                             "Its files (d88.File), folders and deleted "
                             "entries in the disk's order.")
      .def("__len__",
           [](const FileSystemView& v) { return v.system.files.size(); })
      .def("__iter__",
           [](const std::shared_ptr<FileSystemView>& v) {
             // Iterates over a fresh list. The iterator keeps that list alive, and each file in it
             // keeps the view, so the FileSystem object itself may be dropped during the loop.
             return py::iter(FileSystemView::fileList(v));
           })
      .def("__repr__", [](const FileSystemView& v) {
        return "<d88.FileSystem " + v.system.name + ": " +
               std::to_string(v.system.files.size()) + " entries>";
      });

  py::class_<FsFile>(m, "File",
                     "A file (or folder, or deleted entry) of a disk's own "
                     "file system.")
      .def_property_readonly(
          "name", [](const FsFile& f) { return f.entry().name; },
          "As d88fs shows it: name and extension joined by a dot, folders "
          "with /, Shift-JIS as text.")
      .def_property_readonly(
          "size", [](const FsFile& f) { return f.entry().size; },
          "Its size in bytes (whole sectors where size_exact is False).")
      .def_property_readonly(
          "size_exact", [](const FsFile& f) { return f.entry().sizeExact; },
          "Whether the file system records the size to the byte.")
      .def_property_readonly(
          "kind", [](const FsFile& f) { return f.entry().kind; },
          "\"text\", \"basic\", \"binary\", \"directory\" ...")
      .def_property_readonly(
          "attributes", [](const FsFile& f) { return f.entry().attributes; },
          "Its attribute words (\"read-only\", \"hidden\" ...).")
      .def_property_readonly(
          "deleted", [](const FsFile& f) { return f.entry().deleted; },
          "Whether it is a deleted entry.")
      .def_property_readonly(
          "directory", [](const FsFile& f) { return f.entry().directory; },
          "Whether it is a folder.")
      .def_property_readonly(
          "problems", [](const FsFile& f) { return f.entry().problems; },
          "What d88fs check says of it.")
      .def("read", &FsFile::read,
           "Its bytes, as d88fs get writes them; what was done to read them "
           "is a d88.D88Warning.")
      .def("__repr__", [](const FsFile& f) {
        // The name goes through Python's own repr, so quotes and control characters in a name from
        // the disk appear escaped and cannot garble the line.
        return "<d88.File " +
               py::repr(py::str(f.entry().name)).cast<std::string>() + ": " +
               std::to_string(f.entry().size) + " bytes>";
      });

  py::class_<Record>(
      m, "Record",
      "One sector record of a track, in record order. Records are equal when "
      "their place, header and data are.")
      .def_readonly("track", &Record::track,
                    "The index of the record's track, 0 to 163.")
      .def_property_readonly(
          "c", [](const Record& r) { return r.listed.header.id.c; },
          "The cylinder C of the record's ID.")
      .def_property_readonly(
          "h", [](const Record& r) { return r.listed.header.id.h; },
          "The head H of the record's ID.")
      .def_property_readonly(
          "r", [](const Record& r) { return r.listed.header.id.r; },
          "The sector number R of the record's ID.")
      .def_property_readonly(
          "n", [](const Record& r) { return r.listed.header.id.n; },
          "The size code N of the record's ID (128 << N bytes).")
      .def_property_readonly(
          "count", [](const Record& r) { return r.listed.header.sectorCount; },
          "The sector count the record's header gives.")
      .def_property_readonly(
          "density", [](const Record& r) { return r.listed.header.density; },
          "The density byte of the record's header (0x00 double, 0x40 "
          "single).")
      .def_property_readonly(
          "deleted", [](const Record& r) { return r.listed.header.deleted; },
          "The deleted-data byte of the record's header (0x10 for deleted "
          "data).")
      .def_property_readonly(
          "status", [](const Record& r) { return r.listed.header.status; },
          "The status byte of the record's header (0 when it was read "
          "without an error).")
      .def_property_readonly(
          "length", [](const Record& r) { return r.listed.header.dataLength; },
          "The data length the record's header gives.")
      .def_property_readonly(
          "occurrence", [](const Record& r) { return r.listed.occurrence; },
          "Which record of its ID on the track it is (1 for the first).")
      .def_property_readonly(
          "marks",
          [](const Record& r) { return d88::markList(r.listed.header); },
          "d88info's words for the record's marks.")
      .def_property_readonly(
          "data", &Record::data,
          "The record's data as bytes (fewer where the file ends), read "
          "when asked for.")
      .def("__eq__",
           [](const Record& r, const py::object& other) -> py::object {
             // NotImplemented, not False, lets Python ask the other object as well. If that has no
             // answer either, == falls back on identity and gives False.
             if (!py::isinstance<Record>(other)) {
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             return py::bool_(r == other.cast<const Record&>());
           })
      .def("__hash__",
           [](const Record& r) { return py::hash(py::cast(r.key())); })
      .def("__repr__", [](const Record& r) {
        // The listing already knows how many bytes the file holds, so this reads nothing. A full
        // record shows "256 bytes"; one that the end of the file cuts short shows "100 of 256
        // bytes".
        const std::int32_t held = r.listed.held;
        const std::int32_t length = r.listed.header.dataLength;
        return "<d88.Record " + r.place() + ", " +
               (held == length
                    ? std::to_string(length)
                    : std::to_string(held) + " of " + std::to_string(length)) +
               " bytes>";
      });

  py::class_<Track>(
      m, "Track",
      "The records of one track index of an image: len() and iteration are "
      "its records'. Tracks are equal when their index and records are.")
      .def_readonly("index", &Track::index, "The track index, 0 to 163.")
      .def_readonly("records", &Track::records,
                    "The track's records, in the order the file holds them.")
      .def("__len__", [](const Track& t) { return py::len(t.records); })
      .def("__iter__", [](const Track& t) { return py::iter(t.records); })
      .def("__eq__",
           [](const Track& t, const py::object& other) -> py::object {
             // pybind11 sets __hash__ to None for a class that defines __eq__ without it, so
             // tracks cannot be dict keys, while records, which have both, can.
             if (!py::isinstance<Track>(other)) {
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             const Track& o = other.cast<const Track&>();
             // The index is compared first. The lists compare their Records one by one through
             // Record's own ==, so two equal tracks of different files have their data read, and a
             // closed disk makes that raise ValueError.
             return py::bool_(t.index == o.index && t.records.equal(o.records));
           })
      .def("__repr__", [](const Track& t) {
        const std::size_t count = py::len(t.records);
        return "<d88.Track " + std::to_string(t.index) + ": " +
               std::to_string(count) + (count == 1 ? " record>" : " records>");
      });

  py::class_<Tracks>(
      m, "Tracks",
      "An image's tracks by track index: tracks[77] is track 77 (with no "
      "records where the image has none; IndexError outside 0 to 163). "
      "Iteration, len() and `in` see the tracks that hold records.")
      .def("__getitem__", &Tracks::at, py::arg("index"))
      .def("__len__", [](const Tracks& t) { return py::len(t.present); })
      .def("__iter__", [](const Tracks& t) { return py::iter(t.present); })
      .def("__contains__", &Tracks::holds, py::arg("index"))
      .def("__repr__", [](const Tracks& t) {
        const std::size_t count = py::len(t.present);
        return "<d88.Tracks: " + std::to_string(count) +
               (count == 1 ? " track" : " tracks") + " with records>";
      });

  py::class_<Image, std::shared_ptr<Image>>(m, "Image",
                                            "One disk image of the file.")
      .def_readonly("index", &Image::index,
                    "The image's number in the file, 0 for the first.")
      .def_property_readonly(
          "offset", [](const Image& i) { return i.offset; },
          "Where in the file the image starts, in bytes.")
      .def_property_readonly(
          "name", [](const Image& i) { return d88::decodedName(i.rawName); },
          "The disk's name as d88info shows it.")
      .def_property_readonly(
          "name_bytes", [](const Image& i) { return py::bytes(i.rawName); },
          "The disk's name as the header holds it.")
      .def_property_readonly(
          "media", [](const Image& i) { return i.media; },
          "The media byte of the header (0x00 2D, 0x10 2DD, 0x20 2HD ...).")
      .def_property_readonly(
          "media_name", [](const Image& i) { return d88::mediaName(i.media); },
          "The media as d88info names it (\"2D\", \"2HD\" ...).")
      .def_property_readonly(
          "write_protection", [](const Image& i) { return i.writeProtection; },
          "The write-protection byte of the header.")
      .def_property_readonly(
          "write_protected",
          [](const Image& i) {
            // Just the one value counts as protected. Another byte gives False here and can still
            // be seen as it is through write_protection.
            return i.writeProtection == d88::kWriteProtected;
          },
          "Whether the header marks the image write-protected.")
      .def_property_readonly(
          "size", [](const Image& i) { return i.size; },
          "The image's size in bytes, as its header gives it.")
      .def_property_readonly("quirks", &Image::quirkList,
                             "What d88info says is odd about the image.")
      .def_property_readonly(
          "file_system", &Image::findOwnFileSystem,
          "The disk's own file system (d88.FileSystem: FAT12, N88-BASIC, "
          "Hu-BASIC or CP/M, as d88fs reads it), or None where it holds none "
          "of those.")
      .def_property_readonly(
          "tracks", &Image::listTracks,
          "The tracks by index (d88.Tracks), listed once, when first asked "
          "for.")
      .def(
          "sector",
          [](Image& i, std::int64_t track, std::int64_t c, std::int64_t h,
             std::int64_t r, std::int64_t n,
             std::optional<std::int64_t> occurrence) {
            // The place is checked while the SectorPlaceArgs is made, before the image is asked,
            // so a wrong number is a ValueError even when the tracks have not been listed yet.
            return i.sector(SectorPlaceArgs(track, c, h, r, n, occurrence));
          },
          py::arg("track"), py::arg("c"), py::arg("h"), py::arg("r"),
          py::arg("n"), py::kw_only(), py::arg("occurrence") = py::none(),
          "The record of ID (c, h, r, n) on track index `track` (its data, "
          "marks and header): the one of that ID, or its `occurrence`th (1 "
          "for the first) where the track holds several. "
          "d88.NoSectorError when there is none, d88.DuplicateSectorError "
          "when the ID is there more than once and occurrence is not given.")
      .def(
          "read_sector",
          [](Image& i, std::int64_t track, std::int64_t c, std::int64_t h,
             std::int64_t r, std::int64_t n,
             std::optional<std::int64_t> occurrence) {
            // Asks the Record for its data property, so the bytes are read anew at each call,
            // while the search for the record uses the kept listing.
            return i.sector(SectorPlaceArgs(track, c, h, r, n, occurrence))
                .attr("data");
          },
          py::arg("track"), py::arg("c"), py::arg("h"), py::arg("r"),
          py::arg("n"), py::kw_only(), py::arg("occurrence") = py::none(),
          "The data of sector(track, c, h, r, n, occurrence=...), as bytes.")
      .def("__repr__", [](const Image& i) {
        return "<d88.Image " + std::to_string(i.index) + " " +
               py::repr(py::str(d88::decodedName(i.rawName)))
                   .cast<std::string>() +
               ": " + d88::mediaName(i.media) + ", " + std::to_string(i.size) +
               " bytes>";
      });

  py::class_<Disk>(
      m, "Disk",
      "An open D88 file: d88.open(path) or d88.open(data=...). len() and "
      "iteration are its images'; a disk is true even when closed, and "
      "equal to itself alone. A context manager: the file is closed at the "
      "end of the with block.")
      .def_property_readonly(
          "path", &Disk::path,
          "The path it was opened by, or None for a disk read from "
          "memory (data=, a file object, a gzip or zip "
          "file's disk).")
      .def_property_readonly("name", &Disk::name,
                             "The name messages and the JSON give it.")
      .def_property_readonly("closed", &Disk::closed,
                             "Whether close() was called.")
      .def_property_readonly("size", &Disk::size, "The file's size in bytes.")
      .def_property_readonly("images", &Disk::images,
                             "The images of the file, in order.")
      .def("cut", &Disk::cut,
           "The files d88cut writes, as a d88.Cut (name -> bytes; the files "
           "it would not write are absent, and .failures names those a read "
           "error kept from being cut). Its warnings are d88.D88Warning.")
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
      .def(
          "sector",
          [](Disk& d, std::int64_t track, std::int64_t c, std::int64_t h,
             std::int64_t r, std::int64_t n,
             std::optional<std::int64_t> occurrence, std::int32_t image) {
            return d.image(image).sector(
                SectorPlaceArgs(track, c, h, r, n, occurrence));
          },
          py::arg("track"), py::arg("c"), py::arg("h"), py::arg("r"),
          py::arg("n"), py::kw_only(), py::arg("occurrence") = py::none(),
          py::arg("image") = 0,
          "Image.sector of image `image` (0, the first, if not given).")
      .def(
          "read_sector",
          [](Disk& d, std::int64_t track, std::int64_t c, std::int64_t h,
             std::int64_t r, std::int64_t n,
             std::optional<std::int64_t> occurrence, std::int32_t image) {
            return d.image(image)
                .sector(SectorPlaceArgs(track, c, h, r, n, occurrence))
                .attr("data");
          },
          py::arg("track"), py::arg("c"), py::arg("h"), py::arg("r"),
          py::arg("n"), py::kw_only(), py::arg("occurrence") = py::none(),
          py::arg("image") = 0,
          "Image.read_sector of image `image` (0 if not given).")
      .def("close", &Disk::close,
           "Closes the file (or lets go of the buffer it was opened from); "
           "using the disk after that raises ValueError.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](Disk& disk, py::args) {
             // The exception that may have ended the block is ignored, and False tells Python to
             // let it go on.
             disk.close();
             return false;
           })
      .def("__len__", [](Disk& d) { return py::len(d.images()); })
      .def("__iter__", [](Disk& d) { return py::iter(d.images()); })
      .def("__bool__", [](const Disk&) { return true; })
      .def("__repr__", [](const Disk& d) {
        // The name is put through repr for its quotes. It is kept in the core, so it is there for
        // a closed disk too.
        const std::string name = py::repr(d.name()).cast<std::string>();
        const std::optional<std::int32_t> count = d.imageCount();
        // An empty count means closed. It is tested before the value is used, and a closed disk is
        // still shown instead of raising.
        if (!count) return "<d88.Disk " + name + " closed>";
        return "<d88.Disk " + name + ": " + std::to_string(*count) +
               (*count == 1 ? " image>" : " images>");
      });

  m.def("open", &openDisk, py::arg("path") = py::none(), py::kw_only(),
        py::arg("data") = py::none(), py::arg("name") = py::none(),
        "Opens a D88 file: a path (str, bytes as os.fsencode gives them, or "
        "os.PathLike), or an image held in memory given as data= (bytes, an "
        "mmap, any C-contiguous buffer: a read-only one is read in place and "
        "held until the disk is closed, a writable one copied). `name` is "
        "what messages and the JSON call it (the path, or '<bytes>'). "
        "d88.OpenError when it cannot be opened, d88.NotADiskImageError "
        "when it is no D88 image.");
  m.def("_open_failing", &openFailing, py::arg("data"), py::arg("start"),
        py::arg("end"),
        "For the tests: a disk of `data` whose reads of bytes start to end "
        "fail as a failing medium's do.");
  m.def(
      "_first_bytes",
      [](const Disk& disk, std::int32_t count) {
        // For d88.open, which tells an archive by them: what the reader
        // holds already, no read of the file's own.
        std::vector<std::uint8_t> bytes(
            static_cast<std::size_t>(std::clamp(count, 0, 16)));
        // The count was limited to 0 to 16 above, so a negative one asks for nothing and gives
        // empty bytes. The read goes through onReader like the rest and raises ValueError on a
        // closed disk.
        const d88::ReadResult<std::int64_t> read =
            onReader(*disk.core(), [&](d88::D88Reader& reader) {
              return reader.readBytes(0, bytes.data(),
                                      static_cast<std::int64_t>(bytes.size()));
            });
        if (read.failed()) raiseReadError(*disk.core(), read.failure);
        // A file shorter than the count gives the bytes it has.
        bytes.resize(
            static_cast<std::size_t>(std::max<std::int64_t>(read.value, 0)));
        return toBytes(bytes);
      },
      py::arg("disk"), py::arg("count"),
      "The first `count` bytes (at most 16) of the disk's file.");
  // The arguments after the first are given by keyword alone, which is why `to` may stand without
  // a default after ones that have it. Their order here is that of convert's parameters and has to
  // change with it. "from" is a reserved word in Python, hence the underscore.
  m.def("convert", &convert, py::arg("image") = py::none(), py::kw_only(),
        py::arg("data") = py::none(), py::arg("to"),
        py::arg("image_index") = py::none(), py::arg("geometry") = py::none(),
        py::arg("lossy") = false, py::arg("from_") = py::none(),
        "The image (a Disk, a path, or data=) as container `to` (\"d88\", "
        "\"raw\", \"hfe\", \"fdi\", \"dim\", \"imd\" or an extension), as "
        "d88conv writes it: its bytes. What the target cannot hold raises "
        "d88.ConvertError with the losses, unless lossy=True (then each is a "
        "d88.D88Warning). `geometry` (\"C,H,S,BYTES\") decides a raw size "
        "that means two; `from_` names the input's container.");
  m.def("put", &put, py::arg("image"), py::arg("files"), py::kw_only(),
        py::arg("output") = py::none(),
        "The image (a Disk or a path) with the files (name -> bytes) put "
        "back, as d88put writes it; all or nothing: d88.PutError otherwise. "
        "Its bytes; or, given output= (a path), None once it is written "
        "there as d88put writes OUTPUT: a temporary file beside it, read "
        "back, then renamed over it (a file there keeps its mode; never the "
        "image being read). d88.WriteError when it cannot be written.");
  m.def("put_plan", &putPlan, py::arg("image"), py::arg("files"),
        "What d88.put would change, nothing copied: for each file given, in "
        "d88cut's order, a dict of its name, the sectors its region covers, "
        "how many of them change, and d88put's warnings; d88.PutError where "
        "d88.put would refuse.");
  m.def("fs_put", &fsPut, py::arg("image"), py::arg("files"),
        py::arg("image_index") = 0, py::kw_only(),
        py::arg("attributes") = py::none(), py::arg("modified") = py::none(),
        py::arg("fs") = "",
        "The D88 file `image` (its bytes) with the files (name -> bytes) put "
        "onto the own file system of image `image_index`, as d88fs put puts "
        "them: each added, or replacing the file of that name whatever its "
        "size (on FAT12, \"DIR/NAME\" puts one into a folder). "
        "`attributes` (the system's words, comma separated: one str for "
        "every file or a mapping of names to them) and `modified` (a "
        "datetime.datetime, its fields as written, as a host file's local "
        "time is; or a mapping of names to them; where the system records a "
        "time, and 1 January 1980 without one) are what d88fs takes from "
        "--attributes and the host file; `fs` (\"cpm\", ...) is d88fs's "
        "--fs, the file system a disk holds that cannot tell (an empty CP/M "
        "disk is all 0xE5, as a blank one is). All or nothing: the new file's "
        "bytes, every byte but the file system's sectors as they were; "
        "d88.FileSystemError (or the class of its kind: d88.DiskFullError, "
        "d88.DamagedFileSystemError with the `problems`, ...) otherwise.");
  m.def(
      "fs_remove",
      [](const py::object& image, const py::object& names,
         std::int32_t imageIndex, const std::string& fs) {
        // One function serves both removing and making folders; the action decides. `fs` is passed
        // on here, whereas fs_mkdir leaves it at its empty default.
        return fsNames(image, names, imageIndex, d88::FsEdit::Action::kRemove,
                       fs);
      },
      py::arg("image"), py::arg("names"), py::arg("image_index") = 0,
      py::kw_only(), py::arg("fs") = "",
      "The D88 file `image` (its bytes) with the files of these names (as "
      "File.name gives them) deleted from the file system of image "
      "`image_index`, as d88fs rm deletes them (`fs` as fs_put takes it): "
      "the new file's bytes; "
      "d88.FileSystemError as fs_put raises it.");
  m.def(
      "fs_mkdir",
      [](const py::object& image, const py::object& names,
         std::int32_t imageIndex) {
        return fsNames(image, names, imageIndex,
                       d88::FsEdit::Action::kMakeFolders);
      },
      py::arg("image"), py::arg("names"), py::arg("image_index") = 0,
      "The D88 file `image` (its bytes) with empty folders of these names "
      "(\"DIR\", \"DIR/SUB\") made on its FAT12 file system, as d88fs mkdir "
      "makes them: the new file's bytes; d88.FileSystemError as fs_put "
      "raises it.");
  m.def("format", &formatDisk, py::arg("fs"), py::arg("media"),
        py::arg("label") = "",
        "The bytes of a blank formatted D88 disk of file system `fs` "
        "(\"fat12\", \"n88\", \"hu\" or \"cpm\") on `media` (\"2d\", "
        "\"2dd\", \"2hd\", \"2hc\" or \"1.44m\"), as d88fs format writes "
        "it, with the volume label `label` where the system has one. What "
        "a disk formatted by the system's own software would also hold is "
        "each a d88.D88Warning. d88.FileSystemError (a ValueError) for a "
        "pair the system does not have.");
  m.def(
      "diff",
      [](const py::object& a, const py::object& b, std::int32_t imageA,
         std::int32_t imageB) {
        // The output is parsed into Python objects. Whether the images differ is read from these,
        // as the exit status in the second half of the pair is not used.
        return parseJson(
            runDiff(d88::DiffMode::kJson, a, b, imageA, imageB).first);
      },
      py::arg("a"), py::arg("b"), py::arg("image_a") = 0,
      py::arg("image_b") = 0,
      "d88diff --json's object: the two images (Disks or paths) compared as "
      "disks.");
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
        // The text returned can be given to apply_patch as it is; unlike the JSON it is not
        // parsed.
        return runDiff(d88::DiffMode::kPatch, a, b, imageA, imageB).first;
      },
      py::arg("a"), py::arg("b"), py::arg("image_a") = 0,
      py::arg("image_b") = 0,
      "The sector patch from A to B, as d88diff --patch writes it.");
  m.def("apply_patch", &applyPatch, py::arg("image"), py::arg("patch"),
        py::arg("image_index") = 0, py::kw_only(),
        py::arg("output") = py::none(),
        "The image with the patch applied, as d88put --patch writes it: a "
        "sector patch (str or bytes), or an IPS or BPS patch of the image's "
        "file. Its bytes; or, given output= (a path), None once it is "
        "written there as d88put writes OUTPUT.");

  m.def("blank", &blank, py::arg("media") = "2D", py::arg("name") = "",
        py::kw_only(), py::arg("cylinders") = py::none(),
        py::arg("sectors") = py::none(), py::arg("n") = py::none(),
        py::arg("fill") = 0xE5, py::arg("write_protected") = false,
        "The bytes of a blank D88 disk as a drive formats it, no file system "
        "on it: media 2D (40 cylinders of 16 sectors of 256 bytes), 2DD (80 "
        "of 16 of 256) or 2HD (77 of 8 of 1024); `cylinders`, `sectors` and "
        "`n` (the size code: 128 << n bytes) change that. Both heads of "
        "every cylinder, sectors R 1 to `sectors` in order, double "
        "density, their data all `fill`. `name` (str, written as "
        "Shift_JIS, or bytes) is at most 16 bytes. ValueError for what a "
        "D88 image cannot hold.");
  m.def(
      "write_sectors",
      [](const py::object& image, const py::object& sectors,
         std::int32_t imageIndex, const py::object& output) {
        // The mapping is turned into checked places and copied data before writeSectors opens the
        // image, so a malformed key is reported without touching the file.
        return writeSectors(image, sectorWrites(sectors), imageIndex, output);
      },
      py::arg("image"), py::arg("sectors"), py::kw_only(),
      py::arg("image_index") = 0, py::arg("output") = py::none(),
      "The image (a Disk or a path) with new data in sectors named by their "
      "place: a mapping of (track, c, h, r, n) or (track, c, h, r, n, "
      "occurrence) to bytes of the sector's length. Written as d88put "
      "--patch writes a sector patch, all or nothing: d88.PutError for data "
      "of another length or sectors that cannot be written, "
      "d88.NoSectorError and d88.DuplicateSectorError as Image.sector "
      "raises them. Its bytes; or, given output= (a path), None once it is "
      "written there as d88put writes OUTPUT.");
  m.def(
      "write_sector",
      [](const py::object& image, std::int64_t track, std::int64_t c,
         std::int64_t h, std::int64_t r, std::int64_t n, const py::object& data,
         std::optional<std::int64_t> occurrence, std::int32_t imageIndex,
         const py::object& output) {
        // A list of one, so that a single sector goes through the same checks and the same run as
        // many. The place is checked before the data is looked at.
        std::vector<SectorWrite> one;
        one.push_back({SectorPlaceArgs(track, c, h, r, n, occurrence),
                       BufferView(data, "data").copy()});
        return writeSectors(image, one, imageIndex, output);
      },
      py::arg("image"), py::arg("track"), py::arg("c"), py::arg("h"),
      py::arg("r"), py::arg("n"), py::arg("data"), py::kw_only(),
      py::arg("occurrence") = py::none(), py::arg("image_index") = 0,
      py::arg("output") = py::none(),
      "write_sectors of the one sector (track, c, h, r, n), or its "
      "`occurrence`th of that ID.");

  // Names for `from d88 import *`. `format` is left out like `open`, as it too would hide a
  // built-in function; both are reached as attributes of the module.
  py::list all;
  for (const char* name : {"Disk",
                           "Image",
                           "Tracks",
                           "Track",
                           "Record",
                           "Cut",
                           "Error",
                           "OpenError",
                           "NotADiskImageError",
                           "ArchiveError",
                           "ReadError",
                           "NoImageError",
                           "PutError",
                           "PatchError",
                           "DiffError",
                           "WriteError",
                           "NoSectorError",
                           "DuplicateSectorError",
                           "D88Warning",
                           "write_sectors",
                           "write_sector",
                           "blank",
                           "put",
                           "put_plan",
                           "diff",
                           "diff_text",
                           "make_patch",
                           "apply_patch",
                           "FileSystem",
                           "File",
                           "convert",
                           "ConvertError",
                           "fs_put",
                           "fs_remove",
                           "fs_mkdir",
                           "FileSystemError",
                           "NoFileSystemError",
                           "DamagedFileSystemError",
                           "DiskFullError",
                           "UnsupportedFileSystemError"}) {
    all.append(name);
  }
  m.attr("__all__") = all;
}
