/*
 * Puts edited files into a copy of a disk image: it gathers each file's bytes, turns its region
 * into a list of sector writes, checks those writes against each other and makes the copy with
 * them applied. The entry points differ in where the files come from and where the copy goes, but
 * they meet in plan(), which fills and sorts patches_. The patches point into files_, so files_
 * must be complete before planning starts. Problems are reported as they are found and failed_ is
 * tested between the stages, which lets one run name several. A finished copy is cut again and
 * compared before it is handed over.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/image_file.h"
#include "platform/memory_source.h"
#include "tool/command_line.h"
#include "tool/put/put_runs.h"
#include "tool/region_read.h"
#include "tool/sector_marks.h"

namespace d88::putting {

// Goes through the plan in order, so files_ ends up in plan order too. A file that cannot be used
// is reported and the loop goes on to the next; the caller has to look at failed_ before it plans
// anything.
void PutRun::takeFiles(const FileIdentity& output) {
  for (const CutTarget& target : plan_) {
    const FileIdentity identity = identifyFile(target.name.c_str());
    // Not there: nothing to put. A name that is there but leads nowhere
    // (a link to a missing file) is an edited file that cannot be read.
    if (!identity.known && !nameIsTaken(target.name.c_str())) continue;
    // Putting the new image in place of OUTPUT would destroy the edited file it was made from.
    if (identity.sameAs(output)) {
      problem("cannot write " + output_ + ": it is " + target.name +
              ", one of the files to put");
      continue;
    }
    // A pipe would wait for a writer for good, a device could give
    // anything: an edited file is a file.
    if (const std::string kind = specialFileKind(target.name.c_str());
        !kind.empty()) {
      problem("cannot read " + target.name + ": it is " + kind +
              ", not a regular file");
      continue;
    }
    ImageFile file;
    if (!file.open(target.name.c_str())) {
      problem("cannot read " + target.name + ": " + file.error(),
              StatusCode::kIo, file.error(), target.name);
      continue;
    }
    const auto length = static_cast<std::size_t>(target.region.length);
    // One byte more tells a file of the right size from a longer one.
    std::vector<std::uint8_t> bytes(length + 1);
    const std::int64_t got =
        file.read(bytes.data(), static_cast<std::int64_t>(length + 1));
    if (!file.error().empty()) {
      problem("cannot read " + target.name + ": " + file.error(),
              StatusCode::kIo, file.error(), target.name);
      continue;
    }
    // Keeps what was really read. For a region of 100 bytes, a file of 90 leaves 90 here and a
    // file of 500 leaves 101, which takeFile then sees as too long.
    bytes.resize(static_cast<std::size_t>(got));
    takeFile(target, std::move(bytes), file.size());
  }
}

// Accepts the bytes when they fill the region exactly, since planPatches takes a full sector from
// them at every offset. `target` is kept by its address and must be an element of plan_:
// cutsAsPlanned finds the file by that address. `fileSize` serves the message alone, and a
// negative one means unknown.
void PutRun::takeFile(const CutTarget& target, std::vector<std::uint8_t> bytes,
                      std::int64_t fileSize) {
  const auto length = static_cast<std::size_t>(target.region.length);
  if (bytes.size() != length) {
    // When too much was read, bytes.size() is not the file's size, so the size passed in is shown,
    // or "longer" when that is unknown. A short file was read to its end, and its count is exact.
    const std::string size =
        bytes.size() > length
            ? (fileSize >= 0 ? std::to_string(fileSize) + " bytes" : "longer")
            : std::to_string(bytes.size()) + " bytes";
    problem(target.name + " is " + size + "; it must be " +
            std::to_string(length) + " bytes, the length of its region");
    return;
  }
  PutFile put;
  put.target = &target;
  put.bytes = std::move(bytes);
  files_.push_back(std::move(put));
}

// Compares each sector of each file's region with the file's bytes and adds a patch for it. A
// missing or short sector is reported and planning goes on with the next file; a read failure ends
// it altogether.
void PutRun::planPatches() {
  std::array<std::uint8_t, kSectorBytes> old{};
  for (PutFile& file : files_) {
    // Carries a read failure out of the callback, which cannot leave the outer loop by itself.
    std::string readFailure;
    forEachRegionSector(
        *reader_, file.target->region, [&](const RunSector& sector) {
          const SectorAddress& at = sector.at;
          const std::optional<SectorPlace>& place = sector.place;
          const std::int32_t offset = sector.offset;
          // Starts with the failure of the sector search, if there was one, so that failed
          // searches and failed reads take the same way out below.
          ReadResult<std::int64_t> got{0, sector.failure};
          if (place && !got.failed()) {
            // `old` has room for kSectorBytes. A longer record is compared and patched in its
            // first kSectorBytes bytes and keeps the rest; a shorter one gives a smaller count,
            // which is refused below.
            const std::int64_t want =
                std::min<std::int64_t>(place->header.dataLength, kSectorBytes);
            got = reader_->readBytes(place->dataPosition, old.data(), want);
          }
          // Tested before the missing place: a search that failed must be told as a read error,
          // not as a sector that is absent.
          if (got.failed()) {
            readFailure = got.failure;
            return false;
          }
          auto where = [&] {
            return file.target->name + ": sector " + sectorText(at);
          };
          if (!place) {
            problem(where() + " is not on the disk");
            return false;
          }
          // Besides having no room for the file's bytes, a short sector would leave bytes of the
          // sector before it in `old` and spoil the comparison.
          if (got.value < kSectorBytes) {
            problem(where() + " holds only " + std::to_string(got.value) +
                    " of " + std::to_string(kSectorBytes) +
                    " bytes on the disk");
            return false;
          }
          const std::uint8_t* bytes =
              file.bytes.data() + static_cast<std::size_t>(offset);
          const bool changes = !std::equal(old.begin(), old.end(), bytes);
          // Added even when nothing changes: checkOverlaps must see this sector too, because
          // another file's write into the same place could alter it. The patch points at the file
          // and into its bytes, so from here on files_ must not grow.
          patches_.push_back(
              {place->dataPosition, bytes, &file, at, kSectorBytes, changes});
          ++file.sectors;
          if (changes) {
            ++file.changed;
            // The put writes data and leaves the record's header alone, so the mark stays. An
            // unchanged sector gets no warning, as the put makes no difference to it.
            if (recordedWithError(place->header)) {
              file.warnings.push_back(file.target->name + ": " +
                                      sectorText(at) + " was recorded with " +
                                      markPhrase(place->header) +
                                      " on the original disk; its new data "
                                      "will still read with that "
                                      "mark");
            }
          }
          return true;
        });
    if (!readFailure.empty()) {
      readProblem(readFailure);
      return;  // nothing more can be trusted
    }
  }
}

// Refuses writes that would put different bytes into one place, where the result would depend on
// which came last. Leaves patches_ sorted by position; the stable sort keeps patches at the same
// position in plan order.
void PutRun::checkOverlaps() {
  std::stable_sort(
      patches_.begin(), patches_.end(),
      [](const Patch& a, const Patch& b) { return a.position < b.position; });
  // One report for each pair of files (or a file and itself).
  std::vector<std::pair<const PutFile*, const PutFile*>> reported;
  for (std::size_t j = 0; j < patches_.size(); ++j) {
    const Patch& b = patches_[j];
    // Looks back from b. All patches have the same length, so the first one that ends at or before
    // b shows that no earlier one can reach it either.
    for (std::size_t i = j; i-- > 0;) {
      const Patch& a = patches_[i];
      if (a.position + kSectorBytes <= b.position) break;
      // a starts at or before b and reaches into it: the shared bytes are
      // b's first ones.
      const std::int64_t shift = b.position - a.position;
      // Were kSectorBytes 256, patches at 1000 and 1100 would give a shift of 100 and 156 shared
      // bytes: b's bytes 0 to 155 against a's bytes 100 to 255. Where they agree, the order of the
      // writes does not matter.
      const std::int64_t shared = kSectorBytes - shift;
      if (std::equal(b.bytes, b.bytes + shared, a.bytes + shift)) continue;
      // Ordering the pointers makes A with B and B with A the same pair. Both point into files_,
      // so the lower address is the earlier file.
      const std::pair<const PutFile*, const PutFile*> pair =
          std::minmax(a.file, b.file);
      if (std::find(reported.begin(), reported.end(), pair) != reported.end()) {
        continue;
      }
      reported.push_back(pair);
      const std::string places =
          " (" + sectorText(a.at) + " and " + sectorText(b.at) + ")";
      // Files are named in plan order, which is the order of files_.
      const PutFile& first = *pair.first;
      const PutFile& second = *pair.second;
      if (a.file == b.file) {
        problem(a.file->target->name +
                " puts different bytes into the same place of the disk"
                " twice: two of its sectors share their data on this disk" +
                places);
      } else {
        problem(first.target->name + " and " + second.target->name +
                " put different bytes into the same place of the disk:"
                " their sectors share their data on this disk" +
                places);
      }
    }
  }
}

// Makes the copy through copy_, which verifyCopy asks afterwards to check it. Failures are told
// apart by side: reading concerns the image, writing concerns OUTPUT.
bool PutRun::writeCopy(ReplacementFile& file) {
  return copy_.write(*reader_, patches_, file,
                     [this](bool reading, const std::string& why) {
                       if (reading) {
                         readProblem(why);
                       } else {
                         writeProblem(why);
                       }
                     });
}

// First has copy_ check the file it wrote, which also opens `copy` on it, then checks what a cut
// of it gives. The reader goes out of scope on return, before writeVerified commits the file.
bool PutRun::verifyCopy(const std::string& path) {
  D88Reader copy;
  if (!copy_.readsBack(copy, path)) return false;
  return cutsAsPlanned(copy);
}

// Needs reader_ still open on the original image, as the regions without a put file are compared
// with it.
bool PutRun::cutsAsPlanned(D88Reader& copy) {
  // What d88cut will cut from the copy, through the same search: each file
  // put as it is, each other region as it was (a sector's data that holds
  // another record's header could otherwise move what d88cut finds).
  prepareForPlan(copy);
  std::int64_t largest = 0;
  for (const CutTarget& target : plan_) {
    largest = std::max<std::int64_t>(
        largest, std::int64_t{target.region.skip} + target.region.length);
  }
  const auto before = uninitialisedBytes(largest);
  const auto after = uninitialisedBytes(largest);
  for (const CutTarget& target : plan_) {
    const auto length = static_cast<std::ptrdiff_t>(target.region.length);
    const RegionRead now = readRegion(copy, target.region, after.get());
    // Found by the address of the plan's entry, which takeFile stored.
    const auto put =
        std::find_if(files_.begin(), files_.end(),
                     [&](const PutFile& f) { return f.target == &target; });
    if (put != files_.end()) {
      if (now.outcome != RegionRead::Outcome::kComplete ||
          !std::equal(put->bytes.begin(), put->bytes.end(), after.get())) {
        return false;
      }
      continue;
    }
    // A region that was not put may be incomplete on the original disk as well, so the copy has to
    // give the same outcome as before, not a complete one.
    const RegionRead was = readRegion(*reader_, target.region, before.get());
    if (now.outcome != was.outcome ||
        !std::equal(before.get(), before.get() + length, after.get())) {
      return false;
    }
  }
  return true;
}

// Opens the image first, because the check of OUTPUT compares with the identity of the open file.
// Nothing is written until every file was taken and the whole plan passed.
int PutRun::run(const char* imagePath, const char* outputPath) {
  image_ = shownInput(imagePath, console_);
  output_ = shownPath(outputPath, console_);
  // A false value means the image is not open; a true value together with a failure means it was
  // opened but cannot be used.
  const ReadResult<bool> opened = openInput(*reader_, imagePath);
  if (!opened.value) {
    problem("cannot open " + image_ + ": " + opened.failure, StatusCode::kIo,
            opened.failure, image_);
    return kExitFailure;
  }
  if (opened.failed()) {  // a pipe too large to hold
    readProblem(opened.failure);
    return kExitFailure;
  }
  const FileIdentity output = identifyFile(outputPath);
  if (output.sameAs(reader_->fileIdentity())) {
    problem(inputImageRefusal(output_), StatusCode::kIo,
            std::string(kInputImageWords), output_);
    return kExitFailure;
  }
  if (const ReadResult<bool> prepared = prepareForPlan(*reader_);
      prepared.failed()) {
    readProblem(prepared.failure);
    return kExitFailure;
  }

  takeFiles(output);
  // With failed_ set, files may have been there and been refused, and "nothing to put" would
  // mislead.
  if (files_.empty() && !failed_) {
    problem(
        "nothing to put: none of PROG, DRIVER, MUS00 ... MUS07 is in the "
        "current folder");
  }
  if (failed_ || !plan()) return kExitFailure;

  if (!writeVerified(outputPath)) return kExitFailure;
  report();
  return kExitSuccess;
}

// Commits last, so that a failed write or check leaves a file already at `outputPath` as it was.
bool PutRun::writeVerified(const std::string& outputPath) {
  ReplacementFile file(outputPath);
  if (!writeCopy(file)) return false;
  if (!verifyCopy(file.temporaryPath())) {
    file.discard();
    writeProblem(
        "the new image did not read back as the files put into it, so it was "
        "not kept");
    return false;
  }
  if (const Result<bool> committed = file.commit(); !committed.value) {
    writeProblem(committed.failure);
    return false;
  }
  return true;
}

bool PutRun::runToFile(D88Reader& reader, std::string_view shownImage,
                       std::span<const PutInput> files,
                       const std::string& outputPath,
                       std::string_view shownOutput) {
  // Comes before takeAndPlan, which would otherwise set the names, so they are set here for the
  // message.
  if (identifyFile(outputPath.c_str()).sameAs(reader.fileIdentity())) {
    image_ = shownImage;
    output_ = shownOutput;
    problem(inputImageRefusal(shownOutput), StatusCode::kIo,
            std::string(kInputImageWords), output_);
    return false;
  }
  if (!takeAndPlan(reader, shownImage, files)) return false;
  // takeAndPlan has set output_ to "the new image"; from here on messages should name the real
  // file.
  output_ = shownOutput;
  if (!writeVerified(outputPath)) return false;
  report();
  return true;
}

// Overlaps are looked for once every sector was found, since a partial list could miss some.
bool PutRun::plan() {
  planPatches();
  if (failed_) return false;
  checkOverlaps();
  return !failed_;
}

// Called once the new image is complete. Reads, for instance, "3 of 16 sectors changed" or "1 of 1
// sector changed", and each file's warnings follow its own line.
void PutRun::report() {
  for (const PutFile& put : files_) {
    out_ << "putting ... " << put.target->name << ": ";
    if (put.changed == 0) {
      out_ << "no sector changed (the disk holds these bytes already)\n";
    } else {
      out_ << put.changed << " of " << put.sectors
           << (put.sectors == 1 ? " sector" : " sectors") << " changed\n";
    }
    for (const std::string& warning : put.warnings) {
      err_ << "d88put: warning: " << warning << '\n';
    }
  }
}

// The counterpart of opening the image and takeFiles for files given in memory. It keeps a pointer
// to `reader`, which must stay open for the rest of the run.
bool PutRun::takeAndPlan(D88Reader& reader, std::string_view shownImage,
                         std::span<const PutInput> files) {
  reader_ = &reader;
  image_ = shownImage;
  output_ = "the new image";
  if (const ReadResult<bool> prepared = prepareForPlan(reader);
      prepared.failed()) {
    readProblem(prepared.failure);
    return false;
  }
  for (const PutInput& file : files) {
    if (std::none_of(plan_.begin(), plan_.end(),
                     [&](const CutTarget& t) { return t.name == file.name; })) {
      problem("cannot put " + file.name +
              ": it is none of PROG, DRIVER, MUS00 ... MUS07");
    }
  }
  // The plan is the outer loop, so files_ is in plan order however the caller ordered the files.
  for (const CutTarget& target : plan_) {
    for (const PutInput& file : files) {
      if (file.name != target.name) continue;
      // Hands over a copy of the bytes; the patches point into that copy, not into the caller's
      // span.
      takeFile(target, {file.bytes.begin(), file.bytes.end()},
               static_cast<std::int64_t>(file.bytes.size()));
      break;  // a name given twice: the first
    }
  }
  if (files_.empty() && !failed_) {
    problem("nothing to put: none of PROG, DRIVER, MUS00 ... MUS07 is given");
  }
  return !failed_ && plan();
}

// Stops after the plan: the warnings are returned with the counts instead of being printed by
// report().
std::optional<std::vector<PutChange>> PutRun::planInMemory(
    D88Reader& reader, std::string_view shownImage,
    std::span<const PutInput> files) {
  if (!takeAndPlan(reader, shownImage, files)) return std::nullopt;
  std::vector<PutChange> changes;
  for (const PutFile& file : files_) {
    changes.push_back(
        {file.target->name, file.sectors, file.changed, file.warnings});
  }
  return changes;
}

std::optional<std::vector<std::uint8_t>> PutRun::runInMemory(
    D88Reader& reader, std::string_view shownImage,
    std::span<const PutInput> files) {
  if (!takeAndPlan(reader, shownImage, files)) return std::nullopt;
  auto copy = patchedInMemory(
      reader, patches_, [this](const std::string& why) { readProblem(why); });
  if (!copy) return std::nullopt;
  D88Reader back;
  back.openSource(
      std::make_unique<MemorySource>(std::span<const std::uint8_t>(*copy)));
  // The same cut as for a written file, here on the copy in memory; a mismatch drops the copy
  // before anything is reported as put.
  if (!cutsAsPlanned(back)) {
    problem("the new image did not read back as the files put into it");
    return std::nullopt;
  }
  report();
  return copy;
}

}  // namespace d88::putting
