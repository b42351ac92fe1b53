// Opens the one disk image a zip archive holds, for the worker: the
// archive's directory read from its end, the entry stored or deflated
// (inflated by the browser's own DecompressionStream), ZIP64 sizes and
// offsets understood, the CRC-32 checked. A classic script, as the worker's
// other parts, defining the global ZipReader; it needs crc32.js.
'use strict';

const ZipReader = (() => {
const kEndSignature = 0x06054B50;
const kEnd64Signature = 0x06064B50;
const kEnd64LocatorSignature = 0x07064B50;
const kEntrySignature = 0x02014B50;
const kLocalSignature = 0x04034B50;
const kImageName = /\.(d88|d77|88d)$/i;

async function bytesOf(blob, from, to) {
  return new DataView(await blob.slice(from, to).arrayBuffer());
}

// A 64-bit little-endian number, exact up to 2^53.
function u64(view, at) {
  return view.getUint32(at, true) + view.getUint32(at + 4, true) * 2 ** 32;
}

function isZip(head) {
  return head.length >= 4 && head[0] === 0x50 && head[1] === 0x4B &&
      head[2] === 0x03 && head[3] === 0x04;
}

// The central directory's entries: name, method, sizes, CRC, where the
// entry's local header is.
async function entries(file) {
  // The end record lies in the last 22 bytes, or before a comment of at
  // most 65,535 bytes.
  const tailStart = Math.max(0, file.size - 22 - 65535);
  const tail = await bytesOf(file, tailStart, file.size);
  let end = -1;
  for (let i = tail.byteLength - 22; i >= 0; i--) {
    if (tail.getUint32(i, true) === kEndSignature) {
      end = i;
      break;
    }
  }
  if (end < 0) throw new Error('the zip archive has no directory (is it cut short?)');
  let count = tail.getUint16(end + 10, true);
  let size = tail.getUint32(end + 12, true);
  let offset = tail.getUint32(end + 16, true);
  if (end >= 20 && tail.getUint32(end - 20, true) === kEnd64LocatorSignature) {
    const record = await bytesOf(file, u64(tail, end - 12), u64(tail, end - 12) + 56);
    if (record.getUint32(0, true) !== kEnd64Signature) {
      throw new Error('the zip archive\'s ZIP64 directory is damaged');
    }
    count = u64(record, 32);
    size = u64(record, 40);
    offset = u64(record, 48);
  }
  if (offset + size > file.size || count > 65535 * 16) {
    throw new Error('the zip archive\'s directory lies outside it');
  }
  const dir = await bytesOf(file, offset, offset + size);
  const found = [];
  let at = 0;
  for (let k = 0; k < count; k++) {
    if (at + 46 > dir.byteLength || dir.getUint32(at, true) !== kEntrySignature) {
      throw new Error('the zip archive\'s directory is damaged');
    }
    const nameLength = dir.getUint16(at + 28, true);
    const extraLength = dir.getUint16(at + 30, true);
    const commentLength = dir.getUint16(at + 32, true);
    const name = new TextDecoder().decode(
        new Uint8Array(dir.buffer, dir.byteOffset + at + 46, nameLength));
    const entry = {
      name,
      flags: dir.getUint16(at + 8, true),
      method: dir.getUint16(at + 10, true),
      crc: dir.getUint32(at + 16, true),
      compressed: dir.getUint32(at + 20, true),
      size: dir.getUint32(at + 24, true),
      local: dir.getUint32(at + 42, true),
    };
    // ZIP64: the fields that do not fit hold 0xFFFFFFFF, their values are
    // in the extra field 0x0001, in this order.
    let extra = at + 46 + nameLength;
    const extraEnd = extra + extraLength;
    while (extra + 4 <= extraEnd) {
      const id = dir.getUint16(extra, true);
      const length = dir.getUint16(extra + 2, true);
      if (id === 1) {
        let field = extra + 4;
        for (const key of ['size', 'compressed', 'local']) {
          if (entry[key] === 0xFFFFFFFF && field + 8 <= extra + 4 + length) {
            entry[key] = u64(dir, field);
            field += 8;
          }
        }
      }
      extra += 4 + length;
    }
    found.push(entry);
    at = extraEnd + commentLength;
  }
  return found;
}

async function crcOf(blob) {
  let crc = 0;
  const reader = blob.stream().getReader();
  for (;;) {
    const {done, value} = await reader.read();
    if (done) break;
    crc = Crc32.update(crc, value);
  }
  return crc;
}

// The image inside `file`, a zip archive, as a File named as in the
// archive: the entry named `name`, or else the one file the archive holds,
// or its one file of the names D88 files have; anything else is an error
// whose message says why. An archive of several D88 images is one: its
// `choices` then list their names, one of which can be asked for.
async function openImage(file, name = null) {
  const files = (await entries(file)).filter(
      (e) => !e.name.endsWith('/') && !e.name.startsWith('__MACOSX/'));
  let chosen = name !== null ? files.filter((e) => e.name === name) :
      files.length === 1 ? files : files.filter((e) => kImageName.test(e.name));
  if (name !== null && chosen.length === 0) {
    throw new Error('the zip archive holds no ' + name);
  }
  if (chosen.length !== 1) {
    const error = new Error(files.length === 0 ? 'the zip archive holds no file' :
        'the zip archive holds ' + files.length + ' files and ' +
            (chosen.length === 0 ? 'no' : chosen.length) +
            ' D88 images: take the image out of it first');
    if (chosen.length > 1) error.choices = chosen.map((e) => e.name);
    throw error;
  }
  const entry = chosen[0];
  if (entry.flags & 1) throw new Error(entry.name + ' in the zip archive is encrypted');
  const local = await bytesOf(file, entry.local, entry.local + 30);
  if (local.getUint32(0, true) !== kLocalSignature) {
    throw new Error('the zip archive is damaged where ' + entry.name + ' starts');
  }
  const start = entry.local + 30 + local.getUint16(26, true) + local.getUint16(28, true);
  if (start + entry.compressed > file.size) {
    throw new Error(entry.name + ' runs past the end of the zip archive');
  }
  const stored = file.slice(start, start + entry.compressed);
  let inner;
  if (entry.method === 0) {
    inner = stored;
  } else if (entry.method === 8) {
    inner = await new Response(
        stored.stream().pipeThrough(new DecompressionStream('deflate-raw'))).blob();
  } else {
    throw new Error(entry.name + ' is compressed with method ' + entry.method +
                    ', which the page cannot open (only stored and deflated)');
  }
  if (inner.size !== entry.size || await crcOf(inner) !== entry.crc) {
    throw new Error(entry.name + ' in the zip archive is damaged (its size or ' +
                    'CRC-32 is not what the archive says)');
  }
  const base = entry.name.slice(entry.name.lastIndexOf('/') + 1);
  return new File([inner], base || 'image.d88');
}

return {isZip, openImage};
})();
