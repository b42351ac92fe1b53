// The zip archive the page offers with the files cut: the files stored as
// they are, in a classic script of its own (the page runs from file://,
// where modules cannot load), as the global ZipWriter; it needs crc32.js.
'use strict';

const ZipWriter = (() => {
// The bytes of a zip archive that stores the files as they are (no
// compression), every entry dated `when` (the time of the cut), in local
// time as zip has it. A name ending in '/' is a folder (its bytes empty); a
// name beyond ASCII is marked as UTF-8. The entries are made on Unix, with
// its modes (rw-r--r--, a folder rwxr-xr-x): unzip takes the names of
// entries made on MS-DOS for its code page even where they are marked.
function bytes(files, when = new Date()) {
  const parts = [];
  const central = [];
  let offset = 0;
  const year = Math.min(Math.max(when.getFullYear(), 1980), 2107);
  const kDosDate = ((year - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate();
  const kDosTime = (when.getHours() << 11) | (when.getMinutes() << 5) |
      (when.getSeconds() >> 1);
  for (const file of files) {
    const name = new TextEncoder().encode(file.name);
    const crc = Crc32.of(file.bytes);
    const kUtf8 = name.some((b) => b >= 0x80) ? 0x0800 : 0;
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034B50, true);
    local.setUint16(4, 10, true);  // version needed: 1.0
    local.setUint16(6, kUtf8, true);
    local.setUint16(8, 0, true);   // stored
    local.setUint16(10, kDosTime, true);
    local.setUint16(12, kDosDate, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, file.bytes.length, true);
    local.setUint32(22, file.bytes.length, true);
    local.setUint16(26, name.length, true);
    parts.push(local.buffer, name, file.bytes);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014B50, true);
    entry.setUint16(4, (3 << 8) | 20, true);  // made by: Unix, zip 2.0
    entry.setUint16(6, 10, true);
    entry.setUint16(8, kUtf8, true);
    entry.setUint16(12, kDosTime, true);
    entry.setUint16(14, kDosDate, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, file.bytes.length, true);
    entry.setUint32(24, file.bytes.length, true);
    entry.setUint16(28, name.length, true);
    // The mode, and MS-DOS's folder attribute for a folder.
    entry.setUint32(38, file.name.endsWith('/') ? ((0o40755 << 16) | 0x10) >>> 0 :
                                                  (0o100644 << 16) >>> 0, true);
    entry.setUint32(42, offset, true);
    central.push(entry.buffer, name);
    offset += 30 + name.length + file.bytes.length;
  }
  const centralSize = central.reduce((n, p) => n + p.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054B50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  const archive = new Uint8Array(offset + centralSize + 22);
  let at = 0;
  for (const part of [...parts, ...central, end.buffer]) {
    const view = part instanceof ArrayBuffer ? new Uint8Array(part) : part;
    archive.set(view, at);
    at += view.byteLength;
  }
  return archive;
}

return {bytes};
})();
