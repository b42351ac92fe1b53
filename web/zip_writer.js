// The zip archive the page offers with the files cut: the files stored as
// they are, in a classic script of its own (the page runs from file://,
// where modules cannot load), as the global ZipWriter; it needs crc32.js.
'use strict';

const ZipWriter = (() => {
// A zip archive that stores the files as they are (no compression); every
// entry dated 1980-01-01, so the same files give the same archive.
function zip(files) {
  const parts = [];
  const central = [];
  let offset = 0;
  const kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
  for (const file of files) {
    const name = new TextEncoder().encode(file.name);
    const crc = Crc32.of(file.bytes);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034B50, true);
    local.setUint16(4, 10, true);  // version needed: 1.0
    local.setUint16(8, 0, true);   // stored
    local.setUint16(12, kDosDate, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, file.bytes.length, true);
    local.setUint32(22, file.bytes.length, true);
    local.setUint16(26, name.length, true);
    parts.push(local.buffer, name, file.bytes);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014B50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 10, true);
    entry.setUint16(14, kDosDate, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, file.bytes.length, true);
    entry.setUint32(24, file.bytes.length, true);
    entry.setUint16(28, name.length, true);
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
  return new Blob([...parts, ...central, end.buffer], {type: 'application/zip'});
}

return {zip};
})();
