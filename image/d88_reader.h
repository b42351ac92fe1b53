// Reads disk images out of a D88 file: the image directory, one selected
// image's header, and its sectors by ID.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/d88_format.h"
#include "platform/source.h"

namespace d88 {

// Where a sector is looked for: a track index and the ID bytes to match.
struct SectorAddress {
  std::int32_t track = 0;
  std::int32_t c = 0;
  std::int32_t h = 0;
  std::int32_t r = 0;
  std::int32_t n = 0;
};

// Where a found sector lies in the file: its header, and the file position
// of its first data byte.
struct SectorPlace {
  std::int64_t dataPosition = 0;
  SectorHeader header;
};

// The sector numbers a run steps through on each track: after `last` it
// goes on with `first` on the next track.
struct SectorRange {
  std::int32_t first = 1;
  std::int32_t last = 16;
};

// One sector that a run of consecutive sectors meets: the address it is
// looked for at, where it lies (nullopt when it is not on the disk), and
// where its bytes start among the run's; `failure` says why the search for
// it was cut short by a read error (then a sector not found may be there).
struct RunSector {
  SectorAddress at;
  std::optional<SectorPlace> place;
  std::int32_t offset = 0;
  std::string failure;
  bool failed() const { return !failure.empty(); }
};

// Owns one open D88 file. `open` finds the images in it, `selectImage` loads
// one image's header, and the sector operations read that image. Nothing is
// reported but through return values: true/false, or a byte count where 0
// means nothing was found or read.
//
// Every operation that reads the file answers with a ReadResult: its value,
// and the system's reason when a read error cut that operation short (a
// read that meets one delivers only what came before it, so the value is
// then less than the disk holds). The failure is the operation's own: one
// met by an earlier call is never reported again. The classic forms
// (open, selectImage, readSector, readSectors, readTrackIds) give the value
// alone; openFile, loadImage, fetchSector, fetchRun and fetchTrackIds are
// the same operations with their failure.
class D88Reader {
 public:
  D88Reader();
  ~D88Reader();
  D88Reader(const D88Reader&) = delete;
  D88Reader& operator=(const D88Reader&) = delete;

  // With a path (UTF-8 on Windows): opens it for binary reading and records
  // the start of every image in it, up to kMaxImages. False, with the
  // reason, if the file cannot be opened or its first read fails; a file too
  // short for one header opens with 0 images. True with a failure when the
  // file opened but cannot be read (a pipe too large to hold). With
  // nullptr: the same as close(), and true. Call on a closed reader.
  ReadResult<bool> openFile(const char* path);
  bool open(const char* path) { return openFile(path).value; }
  // The same with the bytes of `source` (an image in memory, say), which the
  // reader then owns. False, with the reason, if the source is not open or
  // its first read fails.
  ReadResult<bool> openSource(std::unique_ptr<ImageSource> source);
  // Closes the file and forgets the images found in it (count 0, media -1).
  // The last selection's size, base, track table and name are kept, but no
  // sector can be read until a file is open again.
  void close();
  bool isOpen() const { return file_ != nullptr && file_->isOpen(); }

  // Size of the open file in bytes; -1 when the system does not tell it.
  std::int64_t fileSize() const { return isOpen() ? file_->size() : -1; }
  // Which file is open, to tell it apart from the files being written.
  const FileIdentity& fileIdentity() const {
    return isOpen() ? file_->identity() : kNoIdentity;
  }

  // Number of images found by open, 0 ... kMaxImages.
  std::int32_t imageCount() const { return imageCount_; }
  // File offset recorded for image `index` by the scan; 0 for an index
  // outside 0 ... kMaxImages - 1.
  std::int32_t imageOffset(std::int32_t index) const;

  // Loads the header of image `index`. False, with the selection reset
  // (size 0, base -1, media -1, empty name), when no file is open (then
  // nothing changes at all), `index` is not below imageCount(), or the
  // header cannot be read again (the failure says why).
  ReadResult<bool> loadImage(std::int32_t index);
  bool selectImage(std::int32_t index) { return loadImage(index).value; }

  // Sector numbers of a track that readSectors steps through: after `last`
  // it moves to `first` on the next track. 1 and 16 from construction on.
  // (fetchRun is given its range instead.)
  void setSectorRange(std::int32_t first, std::int32_t last);
  SectorRange sectorRange() const { return range_; }

  // The sector a run through `range` reads after `address`: the next sector
  // number on the same track, or after range.last the first one of the
  // next track (head 0 to head 1, or head 1 to head 0 of the next
  // cylinder). `address` must be a sector that was found (all fields
  // small).
  static SectorAddress nextSector(const SectorAddress& address,
                                  SectorRange range);

  // The run of consecutive sectors of size code start.n that holds
  // `length` bytes from `start` on, stepping through `range` on each track:
  // calls `visit(const RunSector&)` for each sector in turn, with the same
  // search as readSector, and goes on while `visit` returns true and the
  // sector is there (one that is not is visited too, and ends the run). A
  // search cut short by a read error is visited with its failure, and it is
  // for `visit` to stop.
  // Returns where the run stopped: the sector that was not there or that
  // `visit` refused; after a run that went through, the
  // sector after its last byte (its last sector, when its bytes end inside
  // it). Nothing is visited for a size code whose sectors do not fit 32
  // bits, or for a `length` of 0. readSectors, and every region the tools
  // read or put, is such a run.
  template <typename Visit>
  SectorAddress forEachRunSector(const SectorAddress& start, SectorRange range,
                                 std::int32_t length, Visit visit);

  // Name of the selected image: at most 16 bytes, zero-terminated; empty
  // when no image is selected.
  const char* diskName() const { return diskName_.data(); }
  // Media byte of the selected image, 0 ... 255, or -1.
  std::int32_t mediaType() const { return mediaType_; }
  // Size field of the selected image; 0 when none is selected.
  std::int32_t imageSize() const { return imageSize_; }
  // File offset of the selected image; -1 after a selection was reset.
  std::int32_t imageBase() const { return imageBase_; }
  // Track table entry `track` of the selected image; 0 for an absent track
  // or a `track` outside 0 ... kTrackSlots - 1.
  std::int32_t trackOffset(std::int32_t track) const;
  // The file position where the records of track index `track` of the
  // selected image start; nullopt when the sector operations find no such
  // track (no file open, `track` out of range, an entry of 0, or one beyond
  // the image size: every entry of 2^31 or more is).
  std::optional<std::int64_t> trackPosition(std::int32_t track) const;

  // Copies the data of the sector with ID (c, h, r, n) on track index
  // `track` into `dest`, at most `maxLength` bytes, and returns the number of
  // bytes copied (fewer than asked when the file ends inside the data). 0
  // when the track or the sector is not there. `dest` holds `maxLength`.
  ReadResult<std::int32_t> fetchSector(const SectorAddress& at,
                                       std::uint8_t* dest,
                                       std::int32_t maxLength);
  std::int32_t readSector(std::int32_t track, std::int32_t c, std::int32_t h,
                          std::int32_t r, std::int32_t n, std::uint8_t* dest,
                          std::int32_t maxLength) {
    return fetchSector({track, c, h, r, n}, dest, maxLength).value;
  }

  // Fills `dest` with `length` bytes from consecutive sectors of size code
  // `n`, starting at sector (c, h, r, n) of track index `track`; after the
  // last sector number of a track it goes on with the first one of the next
  // track, head 0 to head 1, or head 1 to head 0 of the next cylinder.
  // Returns the bytes of the whole sectors read before the first one that
  // is missing or short (whose bytes may still have been copied); 0 also for
  // a size code whose sector size does not fit 32 bits. `dest` holds
  // `length`. readSectors steps through sectorRange(), fetchRun through
  // `range`.
  ReadResult<std::int32_t> fetchRun(const SectorAddress& start,
                                    SectorRange range, std::uint8_t* dest,
                                    std::int32_t length);
  std::int32_t readSectors(std::int32_t track, std::int32_t c, std::int32_t h,
                           std::int32_t r, std::int32_t n, std::uint8_t* dest,
                           std::int32_t length) {
    return fetchRun({track, c, h, r, n}, range_, dest, length).value;
  }

  // Writes the SectorId of each record of track index `track` into `dest`,
  // in record order, as long as a whole ID still fits in `capacity` bytes,
  // and returns the bytes written; 0 when the track is not there.
  ReadResult<std::int32_t> fetchTrackIds(std::int32_t track, std::uint8_t* dest,
                                         std::int32_t capacity);
  std::int32_t readTrackIds(std::int32_t track, std::uint8_t* dest,
                            std::int32_t capacity) {
    return fetchTrackIds(track, dest, capacity).value;
  }

  // The same listing as readTrackIds with whole sector headers: writes at
  // most `capacity` of them into `dest` and returns how many it wrote.
  ReadResult<std::int32_t> readTrackHeaders(std::int32_t track,
                                            SectorHeader* dest,
                                            std::int32_t capacity);

  // Where the sector that readSector(track, c, h, r, n, ...) reads lies,
  // without reading its data; nullopt where readSector finds none.
  ReadResult<std::optional<SectorPlace>> locateSector(const SectorAddress& at);

  // Copies up to `count` bytes of the file from `position` on into `dest`,
  // whatever they hold, and returns how many were delivered: fewer at the
  // end of the file or at a read error.
  ReadResult<std::int64_t> readBytes(std::int64_t position, std::uint8_t* dest,
                                     std::int64_t count) {
    if (!isOpen() || position < 0 || count <= 0) return {};
    beginReading();
    file_->seek(position);
    return answer(file_->read(dest, count));
  }
  // The next stretch of the file at or after `position` that may hold bytes
  // other than zeros (everything before it reads as zeros: a hole of a
  // sparse file); {position, ImageSource::kNoEnd} where the file does not
  // tell, or none is open.
  ImageSource::Extent dataFrom(std::int64_t position) {
    if (!isOpen() || position < 0) return {position, ImageSource::kNoEnd};
    return file_->dataFrom(position);
  }

  // Write-protection byte of the selected image, 0 ... 255, or -1.
  std::int32_t writeProtection() const { return writeProtection_; }

 private:
  // The records a search walks from one file position, and what is kept
  // of the walks made (d88_reader.cc).
  struct WalkedRecord;
  struct TrackWalk;
  struct Kept;

  // Positions the file at the start of track index `track`; false if no file
  // is open or the selected image has no such track.
  bool seekTrack(std::int32_t track);
  // The record readSector(track, c, h, r, n, ...) reads; nullptr if none.
  // Valid until the next walk.
  const WalkedRecord* findRecord(std::int32_t track, std::int32_t c,
                                 std::int32_t h, std::int32_t r,
                                 std::int32_t n);
  // findRecord's search in `walk`.
  const WalkedRecord* findInWalk(const TrackWalk& walk, std::int32_t c,
                                 std::int32_t h, std::int32_t r,
                                 std::int32_t n) const;
  // Makes walk.firstOfId; leaves it empty without the memory for it.
  static void indexWalk(const TrackWalk& walk);
  // Calls `put` with the header of each record the listing of track index
  // `track` meets, at most `capacity` of them; returns how many.
  template <typename Put>
  std::int32_t listTrack(std::int32_t track, std::int32_t capacity, Put put);
  // Reads the next sector header; false if the file ends inside it.
  bool readRecordHeader(SectorHeader& header);
  // readRecordHeader for a header that is not in the source's block.
  bool fetchRecordHeader(SectorHeader& header);
  // Adds the record whose header was just read (the file is at its data),
  // or the end of the file (nullptr), to `walk`; true if the walk ends
  // there.
  bool addToWalk(TrackWalk& walk, const SectorHeader* header);
  // Empties `walk` for the records of a new one.
  void beginWalk(TrackWalk& walk);
  // The walk of the records from the current file position, as a search for
  // a sector makes it. Walks are kept by file position (so each is made
  // once, and tracks that share a position share it), within a bound on the
  // records kept. The reference is valid until the next walk.
  const TrackWalk& walkFromHere();
  // Keeps the walk just made in Kept::uncachedWalk, from `start`, unless a read
  // error was met or there is no memory for it; returns it where it is.
  const TrackWalk& keepWalk(std::int64_t start);
  // Forgets every walk and header kept.
  void dropWalks();
  // locateSector for a run: fills in sector.place and sector.failure for
  // sector.at.
  void locateRunSector(RunSector& sector);
  // Each operation that reads starts here: a failure met before it is not
  // its own.
  void beginReading() {
    if (file_ != nullptr) file_->clearError();
  }
  // `value`, with the read error the operation met, if any.
  template <typename T>
  ReadResult<T> answer(T value) const {
    // Most reads meet no error: no copy of an empty reason.
    if (file_ == nullptr || file_->error().empty()) {
      return {std::move(value), {}};
    }
    return {std::move(value), file_->error()};
  }

  static const FileIdentity kNoIdentity;
  // What open() reads through; null before the first open.
  std::unique_ptr<ImageSource> file_;
  std::int32_t imageCount_ = 0;
  SectorRange range_;
  std::array<std::int32_t, kMaxImages> imageOffsets_{};
  std::int32_t imageSize_ = 0;
  std::int32_t imageBase_ = 0;
  std::array<std::int32_t, kTrackSlots> trackOffsets_{};
  std::int32_t mediaType_ = -1;
  std::int32_t writeProtection_ = -1;
  std::array<char, kNameSize + 1> diskName_{};

  // What walking the file has found so far: it depends on the file alone,
  // so it outlives a change of the selected image; open and close drop it.
  std::unique_ptr<Kept> kept_;
};

inline SectorAddress D88Reader::nextSector(const SectorAddress& address,
                                           SectorRange range) {
  SectorAddress next = address;
  if (address.r != range.last) {
    ++next.r;
    return next;
  }
  ++next.track;
  if (address.h == 0) {
    next.h = 1;
  } else {
    next.h = 0;
    ++next.c;
  }
  next.r = range.first;
  return next;
}

template <typename Visit>
SectorAddress D88Reader::forEachRunSector(const SectorAddress& start,
                                          SectorRange range,
                                          std::int32_t length, Visit visit) {
  SectorAddress at = start;
  if (at.n < 0 || at.n > kMaxSizeCode) return at;
  const std::int32_t size = std::int32_t{128} << at.n;
  RunSector sector;
  for (std::int32_t offset = 0; offset < length; offset += size) {
    sector.at = at;
    sector.offset = offset;
    locateRunSector(sector);
    if (!visit(static_cast<const RunSector&>(sector)) || !sector.place) {
      return at;
    }
    // A run whose bytes end inside a sector stops at that sector.
    if (length - offset < size) return at;
    at = nextSector(at, range);
  }
  return at;
}

}  // namespace d88
