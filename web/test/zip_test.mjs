// The page's zip reader and writer, outside the browser: archives laid out
// here byte by byte (entry comments, ZIP64 fields, a damaged CRC-32) for
// the reader, and the writer's archives read back as a reader that trusts
// the central directory reads them. Run: node web/test/zip_test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';
import zlib from 'node:zlib';

const web = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
for (const [script, name] of [['crc32.js', 'Crc32'], ['zip_reader.js', 'ZipReader'],
                              ['zip_writer.js', 'ZipWriter']]) {
  vm.runInThisContext(fs.readFileSync(path.join(web, script), 'utf8') +
                      `\n;globalThis.${name} = ${name};`);
}
const {Crc32, ZipReader, ZipWriter} = globalThis;

function u16(n) {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(n);
  return b;
}
function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n >>> 0);
  return b;
}
function u64(n) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(n));
  return b;
}

// A zip archive of entries, each {name, bytes, comment, crc, deflate}, after
// `prefix` bytes of something else; with zip64, every size and offset that
// ZIP64 can move is 0xFFFFFFFF (0xFFFF for counts) and given in its
// records instead.
function zip(entries, {zip64 = false, prefix = 0} = {}) {
  const parts = [Buffer.alloc(prefix, 0x20)];
  const central = [];
  let offset = prefix;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const crc = e.crc ?? Crc32.of(e.bytes);
    const method = e.deflate ? 8 : 0;
    const stored = e.deflate ? zlib.deflateRawSync(e.bytes) : e.bytes;
    const local = Buffer.concat([
      u32(0x04034B50), u16(20), u16(0), u16(method), u16(0), u16(0), u32(crc),
      u32(stored.length), u32(e.bytes.length), u16(name.length), u16(0), name,
    ]);
    // In the order the format gives: size, compressed size, offset.
    const extra = zip64 ?
        Buffer.concat([u16(1), u16(24), u64(e.bytes.length), u64(stored.length), u64(offset)]) :
        Buffer.alloc(0);
    const comment = Buffer.from(e.comment ?? '');
    const big = zip64 ? 0xFFFFFFFF : null;
    central.push(Buffer.concat([
      u32(0x02014B50), u16(45), u16(45), u16(0), u16(method), u16(0), u16(0), u32(crc),
      u32(big ?? stored.length), u32(big ?? e.bytes.length), u16(name.length),
      u16(extra.length), u16(comment.length), u16(0), u16(0), u32(0),
      u32(big ?? offset), name, extra, comment,
    ]));
    parts.push(local, stored);
    offset += local.length + stored.length;
  }
  const dir = Buffer.concat(central);
  const tail = [];
  if (zip64) {
    const record = Buffer.concat([
      u32(0x06064B50), u64(44), u16(45), u16(45), u32(0), u32(0), u64(entries.length),
      u64(entries.length), u64(dir.length), u64(offset),
    ]);
    const locator = Buffer.concat([u32(0x07064B50), u32(0), u64(offset + dir.length), u32(1)]);
    tail.push(record, locator);
  }
  const count = zip64 ? 0xFFFF : entries.length;
  tail.push(Buffer.concat([
    u32(0x06054B50), u16(0), u16(0), u16(count), u16(count),
    u32(zip64 ? 0xFFFFFFFF : dir.length), u32(zip64 ? 0xFFFFFFFF : offset), u16(0),
  ]));
  return Buffer.concat([...parts, dir, ...tail]);
}

async function opened(bytes) {
  const file = await ZipReader.openImage(new Blob([bytes]));
  return {name: file.name, bytes: Buffer.from(await file.arrayBuffer())};
}

async function refusal(bytes, name = null) {
  try {
    await ZipReader.openImage(new Blob([bytes]), name);
  } catch (e) {
    return e.message;
  }
  return null;
}

const disk = Buffer.alloc(5000);
for (let i = 0; i < disk.length; i++) disk[i] = (i * 7 + 3) & 0xFF;
const text = Buffer.from('hello\n');

const tests = {
  async 'an archive of several images lists them, and opens the one asked for'() {
    const other = Buffer.from(disk).reverse();
    const archive = zip([
      {name: 'a/one.d88', bytes: disk},
      {name: 'two.d88', bytes: other},
      {name: 'readme.txt', bytes: text},
    ]);
    let error = null;
    try {
      await ZipReader.openImage(new Blob([archive]));
    } catch (e) {
      error = e;
    }
    assert.deepEqual(error && error.choices, ['a/one.d88', 'two.d88']);
    const file = await ZipReader.openImage(new Blob([archive]), 'two.d88');
    assert.deepEqual({name: file.name, bytes: Buffer.from(await file.arrayBuffer())},
                     {name: 'two.d88', bytes: other});
    assert.equal(await refusal(archive, 'three.d88'), 'the zip archive holds no three.d88');
  },
  async 'entry comments do not hide the entries after them'() {
    const archive = zip([
      {name: 'readme.txt', bytes: text, comment: 'a comment of its own'},
      {name: 'games/disk.d88', bytes: disk, comment: 'and another'},
    ]);
    assert.deepEqual(await opened(archive), {name: 'disk.d88', bytes: disk});
  },
  async 'ZIP64 sizes, offsets and counts are read from their records'() {
    for (const deflate of [false, true]) {
      const archive = zip([{name: 'readme.txt', bytes: text},
                           {name: 'disk.d88', bytes: disk, deflate}],
                          {zip64: true, prefix: 100});
      assert.deepEqual(await opened(archive), {name: 'disk.d88', bytes: disk});
    }
  },
  async 'a CRC-32 that does not match is a damaged archive'() {
    const archive = zip([{name: 'disk.d88', bytes: disk, crc: Crc32.of(disk) ^ 1}]);
    assert.match(await refusal(archive), /disk\.d88 in the zip archive is damaged/);
    const flipped = zip([{name: 'disk.d88', bytes: disk}]);
    flipped[30 + 'disk.d88'.length + 1000] ^= 0x10;  // a byte of the data
    assert.match(await refusal(flipped), /is damaged/);
  },
  async 'an archive cut short has no directory'() {
    const archive = zip([{name: 'disk.d88', bytes: disk}]);
    assert.match(await refusal(archive.subarray(0, archive.length - 30)),
                 /no directory/);
  },
  async 'the writer\'s directory leads a trusting reader to each file'() {
    const files = [{name: 'PROG', bytes: new Uint8Array(disk)},
                   {name: 'MUS00', bytes: new Uint8Array(text)},
                   {name: 'MUS07', bytes: new Uint8Array(0)}];
    const archive = Buffer.from(ZipWriter.bytes(files));
    // The end record, then the central directory it points at, then each
    // local header the directory points at: nothing else is looked at.
    const end = archive.length - 22;
    assert.equal(archive.readUInt32LE(end), 0x06054B50);
    assert.equal(archive.readUInt16LE(end + 10), files.length);
    const dirSize = archive.readUInt32LE(end + 12);
    let at = archive.readUInt32LE(end + 16);
    assert.equal(at + dirSize, end, 'the directory ends where the end record starts');
    for (const f of files) {
      assert.equal(archive.readUInt32LE(at), 0x02014B50);
      const nameLength = archive.readUInt16LE(at + 28);
      const skip = nameLength + archive.readUInt16LE(at + 30) + archive.readUInt16LE(at + 32);
      assert.equal(archive.toString('utf8', at + 46, at + 46 + nameLength), f.name);
      const size = archive.readUInt32LE(at + 24);
      const local = archive.readUInt32LE(at + 42);
      assert.equal(archive.readUInt32LE(local), 0x04034B50);
      const data = local + 30 + archive.readUInt16LE(local + 26) + archive.readUInt16LE(local + 28);
      assert.deepEqual(archive.subarray(data, data + size), Buffer.from(f.bytes));
      assert.equal(archive.readUInt32LE(at + 16), Crc32.of(f.bytes));
      at += 46 + skip;
    }
    // Each entry is dated when it was written, as zip dates are: local
    // time, to two seconds.
    const when = new Date(2026, 11, 24, 13, 5, 42);
    const dated = Buffer.from(ZipWriter.bytes(files, when));
    const dirAt = dated.readUInt32LE(dated.length - 22 + 16);
    for (const [where, time, date] of [[0, 10, 12], [dirAt, 12, 14]]) {
      assert.equal(dated.readUInt16LE(where + date), (46 << 9) | (12 << 5) | 24);
      assert.equal(dated.readUInt16LE(where + time), (13 << 11) | (5 << 5) | 21);
    }
    // And the reader takes a one-image archive of the writer's back.
    const one = ZipWriter.bytes([{name: 'x.d88', bytes: new Uint8Array(disk)}]);
    assert.deepEqual(await opened(Buffer.from(one)), {name: 'x.d88', bytes: disk});
  },
  async 'the writer marks folders and UTF-8 names, for unzip too'() {
    const archive = Buffer.from(ZipWriter.bytes([
      {name: 'SUB/', bytes: new Uint8Array(0)},
      {name: 'SUB/\u30C6\u30B9\u30C8.TXT', bytes: new Uint8Array(text)},
      {name: 'PLAIN', bytes: new Uint8Array(0)}]));
    // Local headers at 0, 34 and 34 + 30 + 17 + text; the directory's
    // entries after them.
    const dirAt = archive.readUInt32LE(archive.length - 22 + 16);
    const second = 30 + 4;
    const third = second + 30 + 17 + text.length;
    assert.deepEqual([0, second, third].map((at) => archive.readUInt16LE(at + 6)),
                     [0, 0x0800, 0]);
    const entries = [dirAt, dirAt + 46 + 4, dirAt + 46 + 4 + 46 + 17];
    assert.deepEqual(entries.map((at) => archive.readUInt16LE(at + 8)), [0, 0x0800, 0]);
    // Made on Unix, with its modes: a folder's with MS-DOS's folder bit.
    assert.deepEqual(entries.map((at) => archive.readUInt16LE(at + 4)), [0x314, 0x314, 0x314]);
    assert.deepEqual(entries.map((at) => archive.readUInt32LE(at + 38)),
                     [0x41ED0010, 0x81A40000, 0x81A40000]);
  },
};

let failed = 0;
for (const [name, run] of Object.entries(tests)) {
  try {
    await run();
    console.log('ok   ' + name);
  } catch (e) {
    failed++;
    console.log('FAIL ' + name + '\n' + e.stack);
  }
}
process.exit(failed ? 1 : 0);
