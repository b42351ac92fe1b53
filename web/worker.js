// Runs in a worker, after the Emscripten module (createD88Module) in the
// same source: cuts the file the page sends and sends back the texts and
// the files, as d88info and d88cut print and write them.
'use strict';

const modulePromise = createD88Module();
const kInput = '/input';
const kPut = '/put';
const kOther = '/other';

function freshFolder(FS, path) {
  try {
    for (const name of FS.readdir(path)) {
      if (name !== '.' && name !== '..') FS.unlink(path + '/' + name);
    }
  } catch (e) {
    FS.mkdir(path);
  }
}

// Reads of a dropped file go through the browser's FileReaderSync, which
// costs 1 to 2 ms a call, and some 2.5 ms a MiB on top: small
// reads are served from pieces of 4 MiB, read once and kept (a few of
// them), so that walking a track costs a call per 4 MiB, not per sector
// header. (Measured on crafted files of 1.7 and 4.3 GB: pieces of 64 KiB
// took 4 and 6 times as long as pieces of 4 MiB, pieces of 1 MiB 1.4.)
const kPiece = 1 << 22;
const kPiecesKept = 8;
// What has been read of the file, told to the page at most every 200 ms,
// so that it can show that a large file is being worked on.
let bytesRead = 0;
let lastTold = 0;
// How much there is to read, told once what is read is known: the image
// inside a gzip or zip file, not the archive.
function willRead(bytes) {
  self.postMessage({type: 'size', bytes});
}
function countRead(n) {
  bytesRead += n;
  const now = Date.now();
  if (now - lastTold < 200) return;
  lastTold = now;
  self.postMessage({type: 'read', bytes: bytesRead});
}

const pieces = new Map();  // file -> Map(piece index -> bytes), oldest first
// The first piece of the file opened() looked into, when it read the whole
// piece to see what the file is: {file, bytes}, or null.
let firstPiece = null;

function forgetPieces() {
  pieces.clear();
  firstPiece = null;
}

let readsThroughPieces = false;
function readThroughPieces(WORKERFS) {
  if (readsThroughPieces) return;
  readsThroughPieces = true;
  const direct = WORKERFS.stream_ops.read;
  WORKERFS.stream_ops.read = function(stream, buffer, offset, length, position) {
    const file = stream.node.contents;
    if (length > kPiece / 4 || position >= stream.node.size) {
      const n = direct.call(this, stream, buffer, offset, length, position);
      countRead(n);
      return n;
    }
    let kept = pieces.get(file);
    if (!kept) {
      kept = new Map();
      pieces.set(file, kept);
    }
    let done = 0;
    while (done < length && position + done < stream.node.size) {
      const index = Math.floor((position + done) / kPiece);
      let piece = kept.get(index);
      if (piece) {
        kept.delete(index);  // and back in as the newest
      } else if (index === 0 && firstPiece && firstPiece.file === file) {
        piece = firstPiece.bytes;
        firstPiece = null;
        countRead(piece.length);
        if (kept.size >= kPiecesKept) kept.delete(kept.keys().next().value);
      } else {
        piece = new Uint8Array(WORKERFS.reader.readAsArrayBuffer(
            file.slice(index * kPiece, (index + 1) * kPiece)));
        countRead(piece.length);
        if (kept.size >= kPiecesKept) kept.delete(kept.keys().next().value);
      }
      kept.set(index, piece);
      const from = position + done - index * kPiece;
      const n = Math.min(length - done, piece.length - from);
      if (n <= 0) break;
      buffer.set(piece.subarray(from, from + n), offset + done);
      done += n;
    }
    return done;
  };
}

// A gzip-compressed image (game.d88.gz) is opened by the browser's own
// decompressor, and cut as the file inside it (game.d88); so is the one
// image of a zip archive (zip_reader.js).
async function opened(file, entry = null) {
  // Each read costs a round trip to the browser (1 to 2 ms even for four
  // bytes): a file of one piece is read whole here, and the reader is
  // served from what was read.
  const whole = file.size <= kPiece;
  const first = new Uint8Array(new FileReaderSync().readAsArrayBuffer(
      file.slice(0, whole ? kPiece : 4)));
  const head = first.subarray(0, 4);
  if (ZipReader.isZip(head)) return ZipReader.openImage(file, entry);
  // 1F 8B 08: gzip's signature and its one method, deflate.
  if (head[0] !== 0x1F || head[1] !== 0x8B || head[2] !== 0x08) {
    if (whole) firstPiece = {file, bytes: first};
    return file;
  }
  try {
    const inner = await new Response(
        file.stream().pipeThrough(new DecompressionStream('gzip'))).blob();
    return new File([inner], file.name.replace(/\.gz$/i, '') || 'image.d88');
  } catch (e) {
    throw new Error(file.name + ' is a damaged gzip file (it cannot be ' +
                    'decompressed), so nothing was cut');
  }
}

// The image `file` read where it lies, under /input (or `folder`).
function mountImage(FS, file, folder = kInput) {
  try {
    FS.unmount(folder);
  } catch (e) {
    // nothing was mounted yet
  }
  try {
    FS.mkdir(folder);
  } catch (e) {
    // it is there from an earlier file
  }
  FS.mount(FS.filesystems.WORKERFS, {files: [file]}, folder);
}

async function moduleReady() {
  const Module = await modulePromise;
  readThroughPieces(Module.FS.filesystems.WORKERFS);
  return Module;
}

function textOf(Module) {
  return (i) => Module.UTF8ToString(Module.ccall('d88webText', 'number', ['number'], [i]));
}

// The files the last run made, in the order it made them (d88cut's, in
// its plan's order), each copied out of the module's memory.
function filesOf(Module) {
  const count = Module.ccall('d88webFileCount', 'number', [], []);
  const files = [];
  for (let i = 0; i < count; ++i) {
    const name = Module.UTF8ToString(Module.ccall('d88webFileName', 'number', ['number'], [i]));
    const data = Module.ccall('d88webFileData', 'number', ['number'], [i]);
    const size = Module.ccall('d88webFileSize', 'number', ['number'], [i]);
    files.push({name, bytes: Module.HEAPU8.slice(data, data + size)});
  }
  return files;
}

// The disk's own files, as d88fs lists them and d88fs get writes them
// (d88webFsList, right after d88webRun, which it reads from): the file
// system's name, the files with the names they are saved under and their
// bytes; or why there is none. Replaces the run's files in the module.
function diskFilesOf(Module) {
  return listedFiles(Module, Module.ccall('d88webFsList', 'number', [], []));
}

// The disk's own files as d88webFsList (or d88webFsEdit, of the new file)
// left them in the texts and the files (`made`, when already copied out),
// once it returned `status`.
function listedFiles(Module, status, made = null) {
  const text = textOf(Module);
  if (status !== 0 || text(0) === '') return {found: false, why: text(1)};
  const listing = JSON.parse(text(0));
  const saved = JSON.parse(text(2));
  const bytes = made || filesOf(Module);
  const files = listing.files.map((f, i) => ({
    name: f.name, size: f.size, sizeExact: f.sizeExact, kind: f.kind,
    directory: f.directory, path: saved[i].path, why: saved[i].why,
    notes: saved[i].notes, bytes: saved[i].file >= 0 ? bytes[saved[i].file].bytes : null,
  }));
  return {found: true, name: listing.fileSystem.name, kind: listing.fileSystem.kind,
          files, readError: text(1)};
}

// d88diff of the image and `other`, both read where they lie: the report,
// its JSON, the picture and the patch.
async function compare(image, other, entry, otherEntry) {
  const a = await opened(image, entry);
  const b = await opened(other, otherEntry);
  willRead(a.size + b.size);
  const Module = await moduleReady();
  const FS = Module.FS;
  mountImage(FS, a);
  mountImage(FS, b, kOther);
  const status = Module.ccall('d88webDiff', 'number',
                              ['string', 'string', 'string', 'string'],
                              [kInput, a.name, kOther, b.name]);
  const text = textOf(Module);
  const result = {type: 'diffDone', status, report: text(0), errors: text(1),
                  patch: text(2), patchErrors: text(3), json: text(4),
                  picture: text(5), nameA: a.name, nameB: b.name};
  FS.unmount(kOther);
  FS.unmount(kInput);
  forgetPieces();
  self.postMessage(result);
}

// d88put --patch on the image: the patch (a sector patch, or an IPS or BPS
// patch of the image's file) beside where the new image is written.
async function applyPatch(image, patchFile, entry) {
  const file = await opened(image, entry);
  willRead(file.size);
  const Module = await moduleReady();
  const FS = Module.FS;
  mountImage(FS, file);
  freshFolder(FS, kPut);
  const output = newImageName(file.name, '-patched');
  // Under the user's name, so that messages name it.
  const patchName = patchFile.name;
  FS.writeFile(kPut + '/' + patchName, new Uint8Array(await patchFile.arrayBuffer()));
  const status = Module.ccall('d88webApplyPatch', 'number',
                              ['string', 'string', 'string', 'string', 'string'],
                              [kInput, file.name, kPut, patchName, output]);
  sendNewImage(Module, 'patchDone', status, output);
}

// d88info's picture of another image of the file.
async function picture(image, entry, index) {
  const file = await opened(image, entry);
  willRead(file.size);
  const Module = await moduleReady();
  const FS = Module.FS;
  mountImage(FS, file);
  const status = Module.ccall('d88webPicture', 'number', ['string', 'string', 'number'],
                              [kInput, file.name, index]);
  const text = textOf(Module);
  const message = {type: 'pictureDone', status, index, svg: text(0), messages: text(1)};
  FS.unmount(kInput);
  forgetPieces();
  self.postMessage(message);
}

// "game-new.d88" for "game.d88": the new image is never the old one's name.
function newImageName(name, suffix = '-new') {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) + suffix + name.slice(dot) : name + suffix;
}

// Sends d88put's words and the new image it made as `output` (if it made
// one), and clears what the run left in the file system.
function sendNewImage(Module, type, status, output) {
  const FS = Module.FS;
  const text = textOf(Module);
  // No new image: d88put said why.
  const made = filesOf(Module);
  const bytes = made.length > 0 ? made[0].bytes : null;
  const message = {type, status, progress: text(0), messages: text(1),
                   changes: type === 'putDone' ? JSON.parse(text(2) || '[]') : [],
                   name: output, bytes};
  freshFolder(FS, kPut);
  FS.unmount(kInput);
  forgetPieces();
  self.postMessage(message, bytes ? [bytes.buffer] : []);
}

// d88put in memory: the edited files (small, of the ten names) in a
// folder of their own, the image read where it lies, the new image written
// beside the files and sent back.
async function put(image, edited, entry) {
  const file = await opened(image, entry);
  willRead(file.size);
  const Module = await moduleReady();
  const FS = Module.FS;
  mountImage(FS, file);
  freshFolder(FS, kPut);
  for (const f of edited) {
    FS.writeFile(kPut + '/' + f.name, new Uint8Array(await f.arrayBuffer()));
  }
  const output = newImageName(file.name);
  const status = Module.ccall('d88webPut', 'number',
                              ['string', 'string', 'string', 'string'],
                              [kInput, file.name, kPut, output]);
  sendNewImage(Module, 'putDone', status, output);
}

// d88fs put or rm on the disk, in memory: `edit` is {action: 'put', files:
// [{name, file, time}]} (time: [year, month, day, hour, minute, second] or
// null) or {action: 'remove', names}; the new file, named `output`, and
// the files on it, or why it was refused.
async function editDisk(image, entry, edit, output) {
  const file = await opened(image, entry);
  willRead(file.size);
  const Module = await moduleReady();
  const FS = Module.FS;
  mountImage(FS, file);
  freshFolder(FS, kPut);
  const put = edit.action === 'put';
  const files = put ? edit.files : [];
  for (let k = 0; k < files.length; k++) {
    FS.writeFile(kPut + '/' + k, new Uint8Array(await files[k].file.arrayBuffer()));
  }
  const names = put ? files.map((f) => f.name) : edit.names;
  const times = files.map((f) => (f.time ? f.time.join(' ') : '-'));
  const status = Module.ccall(
      'd88webFsEdit', 'number',
      ['string', 'string', 'number', 'string', 'string', 'string', 'string'],
      [kInput, file.name, put ? 0 : 1, kPut, names.join('\n'), times.join('\n'), output]);
  const text = textOf(Module);
  const message = {type: 'fsEditDone', status, action: edit.action, names,
                   why: text(3), problems: text(4), name: output, bytes: null,
                   fileSystem: null};
  const moved = [];
  if (status === 0) {
    const made = filesOf(Module);
    message.fileSystem = listedFiles(Module, 0, made);
    message.bytes = made[0].bytes;
    moved.push(message.bytes.buffer);
    for (const f of message.fileSystem.files || []) {
      if (f.bytes) moved.push(f.bytes.buffer);
    }
  }
  freshFolder(FS, kPut);
  FS.unmount(kInput);
  forgetPieces();
  self.postMessage(message, moved);
}

// d88conv of the image into each of the `requests` ({format, name,
// geometry: null or {cylinders, heads, sectors, bytes, n88}, lossy}), in
// memory: what each says, and the file where it made one.
async function convert(image, entry, requests) {
  const file = await opened(image, entry);
  willRead(file.size);
  const Module = await moduleReady();
  const FS = Module.FS;
  mountImage(FS, file);
  const text = textOf(Module);
  const results = [];
  const moved = [];
  for (const r of requests) {
    // What keeps the disk from being read keeps it from every format.
    const last = results[results.length - 1];
    if (last && last.facts.inputProblem) {
      results.push({...last, name: r.name});
      continue;
    }
    const g = r.geometry || {cylinders: 0, heads: 0, sectors: 0, bytes: 0, n88: false};
    const status = Module.ccall(
        'd88webConvert', 'number',
        ['string', 'string', 'string', 'string', 'number', 'number', 'number', 'number',
         'number', 'number'],
        [kInput, file.name, r.format, r.name, g.cylinders, g.heads, g.sectors, g.bytes,
         g.n88 ? 1 : 0, r.lossy ? 1 : 0]);
    const made = filesOf(Module);
    const bytes = made.length > 0 ? made[0].bytes : null;
    if (bytes) moved.push(bytes.buffer);
    results.push({status, progress: text(0), messages: text(1),
                  facts: JSON.parse(text(2) || '{}'), name: r.name, bytes});
  }
  FS.unmount(kInput);
  forgetPieces();
  self.postMessage({type: 'convertDone', results}, moved);
}

// What each of the dropped `files` is, by its bytes, not its name:
// 'disk' for a D88 image, and for a gzip or zip archive (opened as the disk
// it holds, which the cut then checks); 'patch' for a sector patch, IPS or
// BPS patch that does not read as a D88 image; 'other' for anything else.
const kPatchStarts = ['d88patch 1\n', 'd88patch 1\r\n', 'PATCH', 'BPS1'];
async function classify(files) {
  const Module = await moduleReady();
  const FS = Module.FS;
  const kinds = [];
  for (const file of files) {
    const head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
    if (ZipReader.isZip(head) || (head[0] === 0x1F && head[1] === 0x8B && head[2] === 0x08)) {
      kinds.push('disk');
      continue;
    }
    let disk = true;  // a file that cannot be looked at is opened, and says why
    try {
      mountImage(FS, file);
      disk = Module.ccall('d88webNotADisk', 'number', ['string', 'string'],
                          [kInput, file.name]) === 0;
      FS.unmount(kInput);
    } catch (e) {
      // disk stays true
    }
    forgetPieces();
    const start = String.fromCharCode(...head);
    kinds.push(disk ? 'disk' : kPatchStarts.some((p) => start.startsWith(p)) ? 'patch' : 'other');
  }
  self.postMessage({type: 'classified', kinds});
}

self.onmessage = async (event) => {
  // Nothing of an earlier file is kept, even after a run that failed.
  forgetPieces();
  bytesRead = 0;
  lastTold = 0;  // the first count of each piece of work is told
  if (event.data.type === 'diff' || event.data.type === 'patch') {
    try {
      if (event.data.type === 'diff') {
        await compare(event.data.image, event.data.other, event.data.entry || null,
                      event.data.otherEntry || null);
      } else {
        await applyPatch(event.data.image, event.data.patch, event.data.entry || null);
      }
    } catch (e) {
      // The other file an archive of several images: the user picks one.
      if (e && e.choices && event.data.type === 'diff') {
        self.postMessage({type: 'choose', choices: e.choices});
        return;
      }
      self.postMessage({type: 'failed', text: String(e && e.message || e)});
    }
    return;
  }
  if (event.data.type === 'convert') {
    try {
      await convert(event.data.image, event.data.entry || null, event.data.requests);
    } catch (e) {
      self.postMessage({type: 'failed', text: String(e && e.message || e)});
    }
    return;
  }
  if (event.data.type === 'classify') {
    try {
      await classify(event.data.files);
    } catch (e) {
      self.postMessage({type: 'failed', text: String(e && e.message || e)});
    }
    return;
  }
  if (event.data.type === 'picture') {
    try {
      await picture(event.data.image, event.data.entry || null, event.data.index);
    } catch (e) {
      self.postMessage({type: 'failed', text: String(e && e.message || e)});
    }
    return;
  }
  if (event.data.type === 'fsEdit') {
    try {
      await editDisk(event.data.image, event.data.entry || null, event.data.edit,
                     event.data.output);
    } catch (e) {
      self.postMessage({type: 'failed', text: String(e && e.message || e)});
    }
    return;
  }
  if (event.data.type === 'put') {
    try {
      await put(event.data.image, event.data.files, event.data.entry || null);
    } catch (e) {
      self.postMessage({type: 'failed', text: String(e && e.message || e)});
    }
    return;
  }
  try {
    let file;
    try {
      file = await opened(event.data.file, event.data.entry || null);
    } catch (e) {
      // Several images in one archive: the user picks one.
      if (e && e.choices) {
        self.postMessage({type: 'choose', choices: e.choices});
        return;
      }
      throw e;
    }
    willRead(file.size);
    self.postMessage({type: 'progress', text: 'Starting the reader'});
    const Module = await modulePromise;
    const FS = Module.FS;
    readThroughPieces(FS.filesystems.WORKERFS);
    // The file is read where it lies, a piece at a time, not copied whole.
    mountImage(FS, file);
    const status = Module.ccall('d88webRun', 'number', ['string', 'string'],
                                [kInput, file.name]);
    const text = textOf(Module);
    const files = filesOf(Module);
    const done = {
      type: 'done',
      status,
      report: text(0),
      reportErrors: text(1),
      progress: text(2),
      messages: text(3),
      json: text(4),
      name: file.name,
      files,
    };
    try {
      done.fileSystem = diskFilesOf(Module);
    } catch (e) {
      // The ten files are still the cut's.
      done.fileSystem = {found: false,
                         why: 'it could not be read (' + String(e && e.message || e) + ')'};
    }
    const diskBytes = (done.fileSystem.files || []).filter((f) => f.bytes)
                          .map((f) => f.bytes.buffer);
    self.postMessage(done, [...files.map((f) => f.bytes.buffer), ...diskBytes]);
    // The picture, drawn with what the run read, once the page has the
    // files: most of the run's time on a small disk.
    let svg = '';
    let pictureErrors = '';
    try {
      Module.ccall('d88webRunPicture', 'number', [], []);
      svg = text(0);
      pictureErrors = text(1);
    } catch (e) {
      pictureErrors = String(e && e.message || e);
    }
    FS.unmount(kInput);
    forgetPieces();
    self.postMessage({type: 'runPicture', svg, messages: pictureErrors});
  } catch (e) {
    self.postMessage({type: 'failed', text: String(e && e.message || e)});
  }
};
