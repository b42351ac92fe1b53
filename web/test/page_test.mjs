// Drives the built page in Debian's Chromium, from file:// with the network
// off, and compares everything it offers with what the real d88cut and
// d88info say and write for the same files.
//   node page_test.mjs --page build-web/web/index.html --bin build
//       [--screenshot web/screenshot.png]
// (--screenshot also makes -wide, -wide-dark, -phone, -phone-dark, -dark
// and -put beside it.)
// --bin is a native build tree holding d88cut, d88info, d88fs and make_sample_d88.
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import zlib from 'node:zlib';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import puppeteer from 'puppeteer-core';

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const page = path.resolve(option('page', 'build-web/web/index.html'));
const bin = path.resolve(option('bin', 'build'));
const screenshot = option('screenshot', null);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'd88cut-web-'));
let failures = 0;

function check(condition, what) {
  if (!condition) {
    failures++;
    console.log('FAIL: ' + what);
  } else {
    console.log('ok: ' + what);
  }
}

// What the real programs say and write for `image`, in a folder of its own.
function native(image) {
  const dir = fs.mkdtempSync(path.join(work, 'native-'));
  // A link, not a copy: a crafted image of gigabytes is sparse.
  fs.symlinkSync(image, path.join(dir, path.basename(image)));
  const run = (program) => {
    // A UTF-8 terminal, as the page is: names are decoded.
    // "--": a file named like an option is a file, as the page takes it.
    const args = program === 'd88info' ? ['--', path.basename(image)] : [path.basename(image)];
    const r = spawnSync(path.join(bin, program), args, {
      cwd: dir,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {...process.env, LC_ALL: 'C.UTF-8'},
    });
    return {out: r.stdout.toString(), err: r.stderr.toString()};
  };
  const info = run('d88info');
  const json = (() => {
    const r = spawnSync(path.join(bin, 'd88info'), ['--json', '--', path.basename(image)], {
      cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: {...process.env, LC_ALL: 'C.UTF-8'},
      maxBuffer: 64 << 20,
    });
    return r.stdout.toString();
  })();
  const cut = run('d88cut');
  const files = {};
  for (const name of fs.readdirSync(dir)) {
    if (name !== path.basename(image)) files[name] = fs.readFileSync(path.join(dir, name));
  }
  return {info, json, cut, files};
}

// What the verdict adds of a disk that holds no file system: why not, in
// d88fs's words ("the disk boots its own format").
function noFileSystem(image) {
  const r = spawnSync(path.join(bin, 'd88fs'), ['ls', '--', path.basename(image)], {
    cwd: path.dirname(image), env: {...process.env, LC_ALL: 'C.UTF-8'}});
  const why = r.stderr.toString().trim().replace(/^.*: no file system that d88fs reads: /, '');
  return r.status === 0 ? '' : ' No file system: ' + why.replace(/^the disk /, 'this disk ') + '.';
}

// The images: the sample, the sample cut short inside track 3 (PROG partial,
// the rest missing), a file that is no D88 image, and an empty file.
const sample = path.join(work, 'sample.d88');
execFileSync(path.join(bin, 'make_sample_d88'), [sample]);
const whole = fs.readFileSync(sample);
// The sample's, and that of every disk made of it.
const kNoFs = noFileSystem(sample);
const damaged = path.join(work, 'damaged.d88');
fs.writeFileSync(damaged, whole.subarray(0, 688 + 3 * 16 * 272 + 5 * 272));
// The sample renamed in Shift_JIS (the name is the header's first 16
// bytes): half-width katakana, a kanji pair, and an escape character.
const named = path.join(work, 'named.d88');
const renamed = Buffer.from(whole);
renamed.fill(0, 0, 16);
Buffer.from([0xC3, 0xBD, 0xC4, 0x93, 0xFA, 0x96, 0x7B, 0x1B, 0x41]).copy(renamed, 0);
fs.writeFileSync(named, renamed);
const text = path.join(work, 'notes.txt');
fs.writeFileSync(text, 'Not a disk image at all, just some words.\n'.repeat(40));
const empty = path.join(work, 'empty.d88');
fs.writeFileSync(empty, '');
// A name that would be an option on a command line.
const dashed = path.join(work, '-h.d88');
fs.copyFileSync(sample, dashed);

// Past 4 GiB: a crafted image of 4.3 GB (sparse) whose plan tracks start
// one long chain of records, the ten regions after it.
const crafted = path.join(work, 'long-chain.d88');
execFileSync(path.join(bin, 'make_crafted_d88'), ['long-chain', crafted]);

// The sample twice in one file: two images, of which only the first is cut.
// The sample with marks on PROG's first sector (T1 R2: its record starts at
// 688 + 16 * 272 + 272 = 5312): a data CRC error (status 0xB0, byte 8) and
// a deleted-data mark (0x10, byte 7). d88cut cuts it and warns.
const marked = path.join(work, 'marked.d88');
{
  const bytes = Buffer.from(whole);
  bytes[5312 + 7] = 0x10;
  bytes[5312 + 8] = 0xB0;
  fs.writeFileSync(marked, bytes);
}
// The sample with T1 R4 holding no byte (its record at 688 + 16 * 272 +
// 3 * 272 = 5856, its data length at byte 14; its 256 bytes taken out, so
// the tables after it move back by 256): PROG stops there, short by all.
const emptySector = path.join(work, 'empty-sector.d88');
{
  const bytes = Buffer.concat([whole.subarray(0, 5872), whole.subarray(5872 + 256)]);
  bytes.writeUInt16LE(0, 5856 + 14);
  bytes.writeUInt32LE(bytes.readUInt32LE(0x1C) - 256, 0x1C);
  for (let t = 2; t < 164; t++) {
    const entry = bytes.readUInt32LE(0x20 + 4 * t);
    if (entry !== 0) bytes.writeUInt32LE(entry - 256, 0x20 + 4 * t);
  }
  fs.writeFileSync(emptySector, bytes);
}
const twice = path.join(work, 'twice.d88');
// The sample padded with zeros, as some tools leave a file: d88info finds
// 63 empty headers after the disk.
const padded = path.join(work, 'padded.d88');
fs.writeFileSync(padded, Buffer.concat([whole, Buffer.alloc(100000)]));
// Blank disks: the sample's sectors as a format leaves them, every data
// byte E5 or FF; one with every region E5 but DRIVER's first byte (T77 R7)
// written, and one whose PROG (tracks 1 to 3) is FF and the rest E5.
function filled(fill, change = () => {}) {
  const bytes = Buffer.from(whole);
  for (let at = 688; at < bytes.length; at += 272) {
    const track = Math.floor((at - 688) / (16 * 272));
    bytes.fill(typeof fill === 'function' ? fill(track) : fill, at + 16, at + 272);
  }
  change(bytes);
  return bytes;
}
const driverAt = 688 + (77 * 16 + 6) * 272 + 16;
const blanks = [
  {name: 'blank-e5.d88', bytes: filled(0xE5),
   verdict: '10 of 10 files cut from blank-e5.d88. The ten regions hold only the filler a ' +
       'blank disk has: this disk seems to hold something else (every byte of them is E5).'},
  {name: 'blank-ff.d88', bytes: filled(0xFF),
   verdict: '10 of 10 files cut from blank-ff.d88. The ten regions hold only the filler a ' +
       'blank disk has: this disk seems to hold something else (every byte of them is FF).'},
  {name: 'blank-both.d88',
   bytes: filled((track) => (track >= 1 && track <= 3 ? 0xFF : 0xE5)),
   verdict: '10 of 10 files cut from blank-both.d88. The ten regions hold only the filler ' +
       'a blank disk has: this disk seems to hold something else (every byte of them is ' +
       'E5 or FF).'},
  {name: 'almost-blank.d88', bytes: filled(0xE5, (b) => { b[driverAt] = 0xC3; }),
   verdict: '10 of 10 files cut from almost-blank.d88.'},
  // Cut short inside PROG: what came from the disk is filler, the zeros
  // after it are the page's.
  {name: 'blank-short.d88',
   bytes: filled(0xE5).subarray(0, 688 + 3 * 16 * 272 + 5 * 272),
   verdict: '1 of 10 files cut from blank-short.d88: the file ends at 15 KB, before track ' +
       '77 (cut short?). The ten regions hold only the filler a blank disk has: this disk ' +
       'seems to hold something else (every byte of them is E5).'},
].map((b) => {
  const file = path.join(work, b.name);
  fs.writeFileSync(file, b.bytes);
  return {...b, file};
});
// A gzip file whose compressed bytes are damaged.
const damagedGzip = path.join(work, 'damaged.d88.gz');
{
  const bytes = zlib.gzipSync(whole);
  bytes.fill(0xFF, 100, 200);
  fs.writeFileSync(damagedGzip, bytes);
}
fs.writeFileSync(twice, Buffer.concat([whole, whole]));
// The sample compressed with gzip: the page opens it and cuts what is in it.
const gzipped = path.join(work, 'sample.d88.gz');
fs.writeFileSync(gzipped, zlib.gzipSync(whole));
// The padded disk compressed: some 2 KB that hold 448,848 bytes.
const paddedGzip = path.join(work, 'padded.d88.gz');
fs.writeFileSync(paddedGzip, zlib.gzipSync(fs.readFileSync(padded)));

// Zip archives, laid out here byte by byte (local headers, the central
// directory, the end record): the sample deflated; the sample stored beside
// a text file; two images, which the page must refuse.
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xFFFFFFFF) >>> 0;
}
function makeZip(entries) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const data = e.deflate ? zlib.deflateRawSync(e.bytes) : e.bytes;
    // Extra fields as zip tools write them: in the local header, and
    // others (shorter) in the central directory.
    const localExtra = e.localExtra || Buffer.alloc(0);
    const centralExtra = e.centralExtra || Buffer.alloc(0);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034B50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(e.deflate ? 8 : 0, 8);
    local.writeUInt32LE(crc32(e.bytes), 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(e.bytes.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(localExtra.length, 28);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014B50, 0);
    entry.writeUInt16LE(20, 4);
    entry.writeUInt16LE(20, 6);
    entry.writeUInt16LE(e.deflate ? 8 : 0, 10);
    entry.writeUInt32LE(crc32(e.bytes), 16);
    entry.writeUInt32LE(data.length, 20);
    entry.writeUInt32LE(e.bytes.length, 24);
    entry.writeUInt16LE(name.length, 28);
    entry.writeUInt16LE(centralExtra.length, 30);
    entry.writeUInt32LE(offset, 42);
    locals.push(local, name, localExtra, data);
    central.push(entry, name, centralExtra);
    offset += 30 + name.length + localExtra.length + data.length;
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054B50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}
const zipped = path.join(work, 'sample-deflated.zip');
fs.writeFileSync(zipped, makeZip([{name: 'disks/sample.d88', bytes: whole, deflate: true}]));
const zippedWithText = path.join(work, 'sample-stored.zip');
fs.writeFileSync(zippedWithText, makeZip([{name: 'readme.txt', bytes: Buffer.from('hello\n')},
                                          {name: 'sample.d88', bytes: whole}]));
// Zips as other tools make them: extra fields in the local headers (an
// extended timestamp, 0x5455, and Unix owners, 0x7875), the central
// directory's shorter; a disk beside a README; and a disk with the
// resource fork a Mac adds (__MACOSX/._NAME, an AppleDouble file).
const timestamp = (long) => Buffer.from([0x55, 0x54, long ? 9 : 5, 0, 3, 0x10, 0x32, 0x54, 0x76,
                                         ...(long ? [0x10, 0x32, 0x54, 0x76] : [])]);
const owners = Buffer.from([0x75, 0x78, 11, 0, 1, 4, 0xE8, 3, 0, 0, 4, 0xE8, 3, 0, 0]);
const zippedExtra = path.join(work, 'extra-fields.zip');
fs.writeFileSync(zippedExtra, makeZip([{name: 'sample.d88', bytes: whole, deflate: true,
                                        localExtra: Buffer.concat([timestamp(true), owners]),
                                        centralExtra: Buffer.concat([timestamp(false), owners])}]));
const zippedReadme = path.join(work, 'with-readme.zip');
fs.writeFileSync(zippedReadme, makeZip([
  {name: 'README', bytes: Buffer.from('Boot from disk A.\n'), localExtra: timestamp(true),
   centralExtra: timestamp(false)},
  {name: 'sample.d88', bytes: whole, deflate: true, localExtra: timestamp(true),
   centralExtra: timestamp(false)}]));
const appleDouble = Buffer.alloc(4096);
appleDouble.writeUInt32BE(0x00051607, 0);
appleDouble.writeUInt32BE(0x00020000, 4);
const zippedMac = path.join(work, 'from-a-mac.zip');
fs.writeFileSync(zippedMac, makeZip([
  {name: 'sample.d88', bytes: whole, deflate: true},
  {name: '__MACOSX/', bytes: Buffer.alloc(0)},
  {name: '__MACOSX/._sample.d88', bytes: appleDouble, deflate: true}]));
const zippedTwo = path.join(work, 'two-images.zip');
fs.writeFileSync(zippedTwo, makeZip([{name: 'a.d88', bytes: whole}, {name: 'b.d88', bytes: whole}]));

const cases = [
  // First, while no disk is open: a file that is no disk is then opened
  // all the same, for d88info and d88cut to say why.
  {image: text, what: 'a file that is no D88 image', files: 0, notDisk: true,
   summary: 'This is not a D88 disk image: its header gives the disk a size of ' +
       '1,869,815,924 bytes, more than the file\'s 1,680 bytes, and no entry of its ' +
       'track table leads to a sector record.'},
  {image: empty, what: 'an empty file', files: 0,
   summary: 'The file is empty: there is nothing to cut.'},
  {image: sample, what: 'the sample image', files: 10},
  {image: named, what: 'a disk named in Shift_JIS', files: 10,
   name: 'name "\uFF83\uFF7D\uFF84\u65E5\u672C\\x1bA"'},
  {image: damaged, what: 'a damaged image', files: 1,
   verdict: '1 of 10 files cut from damaged.d88: the file ends at 15 KB, before track 77 ' +
       '(cut short?).',
   warning: 'd88cut: warning: PROG: only 9216 of 12032 bytes were read from the disk'},
  {image: padded, what: 'a disk padded with zeros', files: 10,
   note: 'This file holds one disk image; d88info reads the 100,000 bytes after it as ' +
       '63 empty image headers (the most d88info looks for). d88cut cuts the first ' +
       'image, as the command does.'},
  {image: dashed, what: 'a file named like an option', files: 10},
  {image: emptySector, what: 'a sector that holds no byte', files: 10,
   verdict: '10 of 10 files cut from empty-sector.d88: sector T1 C0 H1 R4 holds only 0 ' +
       'bytes (PROG).',
   warning: 'd88cut: warning: PROG: only 512 of 12032 bytes were read from the disk'},
  {image: marked, what: 'an image with marked sectors', files: 10,
   warning: 'd88cut: warning: PROG: 1 sector was recorded with an error on the original disk'},
  {image: crafted, what: 'a crafted image past 4 GiB', files: 10, timeout: 240000,
   note: 'This file holds one disk image; d88info reads the ' +
       (fs.statSync(crafted).size - 2147483647).toLocaleString('en') + ' bytes after it ' +
       'as 63 empty image headers (the most d88info looks for). d88cut cuts the first ' +
       'image, as the command does.'},
  {image: twice, what: 'a file of two images', files: 10,
   note: 'This file holds 2 disk images; d88cut cuts the first one only, as the command does.'},
  {image: gzipped, what: 'a gzip-compressed image', files: 10, inside: sample},
  // What is read, and what lies after the disk, are counted in the bytes
  // of the image, not of the gzip file.
  {image: paddedGzip, what: 'a padded image compressed', files: 10, inside: padded,
   progress: '0.4 MB read of 0.4 MB (100%)',
   note: 'This file holds one disk image; d88info reads the 100,000 bytes after it as ' +
       '63 empty image headers (the most d88info looks for). d88cut cuts the first ' +
       'image, as the command does.'},
  // An image from a zip is named as the one in the archive it is.
  {image: zipped, what: 'a zip archive of one deflated image', files: 10, inside: sample,
   shown: 'sample.d88 in sample-deflated.zip'},
  {image: zippedWithText, what: 'a zip archive of an image and a text', files: 10,
   inside: sample, shown: 'sample.d88 in sample-stored.zip'},
  {image: zippedExtra, what: 'a zip whose local headers carry extra fields', files: 10,
   inside: sample, shown: 'sample.d88 in extra-fields.zip'},
  {image: zippedReadme, what: 'a zip of a disk and a README', files: 10, inside: sample,
   shown: 'sample.d88 in with-readme.zip'},
  {image: zippedMac, what: 'a zip of a disk and its __MACOSX/._ resource fork', files: 10,
   inside: sample, shown: 'sample.d88 in from-a-mac.zip'},
];

// Clicks every link and waits until the browser has saved each download in
// `dir`; returns the names it saved them under.
async function downloadAll(tab, session, dir, count) {
  fs.rmSync(dir, {recursive: true, force: true});
  fs.mkdirSync(dir);
  await session.send('Browser.setDownloadBehavior',
                     {behavior: 'allow', downloadPath: dir, eventsEnabled: true});
  const done = new Set();
  const finished = new Promise((resolve) => {
    session.on('Browser.downloadProgress', (e) => {
      if (e.state === 'completed' || e.state === 'canceled') done.add(e.guid);
      if (done.size === count) resolve();
    });
  });
  // One at a time, as a user clicks them.
  const links = await tab.$$('#plan-table a, #downloads a');
  for (const a of links) {
    await a.click();
    await new Promise((r) => setTimeout(r, 100));
  }
  if (count > 0) await Promise.race([finished, new Promise((r) => setTimeout(r, 20000))]);
  return fs.readdirSync(dir).sort();
}

// Drops `files` ({name, bytes}) on the element `selector` finds, as the
// browser does: dragenter, dragover and drop, with the files in the
// DataTransfer, bubbling up from there.
async function dropOn(tab, selector, files) {
  await tab.evaluate((selector, files) => {
    const transfer = new DataTransfer();
    for (const f of files) {
      transfer.items.add(new File([Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0))],
                                  f.name));
    }
    const target = document.querySelector(selector);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true,
                                                cancelable: true}));
    }
  }, selector, files.map((f) => ({name: f.name, data: Buffer.from(f.bytes).toString('base64')})));
}

// The new and patched images on offer taken, as a user who downloads each
// before the next put or patch (which would otherwise ask about it).
async function takeNewImages(tab) {
  await tab.evaluate(() => {
    for (const a of document.querySelectorAll('#put-download a, #patch-download a')) a.click();
  });
}

// What axe-core finds on the page as it stands, every detail opened for it
// (and closed again as it was), in the light scheme and in the dark.
const axeSource = fs.readFileSync(
    path.join(path.dirname(new URL(import.meta.url).pathname),
              'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
async function axeFinds(tab) {
  if (!(await tab.evaluate(() => typeof axe !== 'undefined'))) await tab.evaluate(axeSource);
  const found = [];
  for (const scheme of ['light', 'dark']) {
    await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: scheme}]);
    found.push(...await tab.evaluate(async (scheme) => {
      const details = [...document.querySelectorAll('details')];
      const open = details.map((d) => d.open);
      for (const d of details) d.open = true;
      const violations = (await axe.run(document)).violations.map(
          (v) => v.id + ' (' + v.nodes.length + ', ' + scheme + ')');
      details.forEach((d, i) => { d.open = open[i]; });
      return violations;
    }, scheme));
  }
  await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'light'}]);
  return found;
}

// The text of `selector` once the work it follows has ended (what the page
// says while it works ends in "…"), or what it says after 30 s.
async function settled(tab, selector) {
  await tab.waitForFunction((selector) => {
    const t = document.querySelector(selector).textContent;
    return t !== '' && !t.endsWith('…');
  }, {timeout: 30000}, selector).catch(() => null);
  return tab.$eval(selector, (e) => e.textContent);
}

// The bytes a link of the page leads to; none for no link, or one that
// leads nowhere.
async function linkBytes(tab, selector) {
  return Buffer.from(await tab.evaluate(async (selector) => {
    const a = document.querySelector(selector);
    try {
      return a ? [...new Uint8Array(await (await fetch(a.href)).arrayBuffer())] : [];
    } catch (e) {
      return [];
    }
  }, selector));
}

const browser = await puppeteer.launch({
  executablePath: execFileSync('sh', ['-c', 'command -v chromium']).toString().trim(),
  headless: true,
  userDataDir: fs.mkdtempSync(path.join(work, 'profile-')),
  args: [
    '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--allow-file-access-from-files=false',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
  ],
});
try {
  const tab = await browser.newPage();
  await tab.setViewport({width: 900, height: 1200});
  // No request may leave the computer: anything but the page's own files
  // and the blobs it makes fails the test.
  const remote = [];
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    const url = request.url();
    if (url.startsWith('file:') || url.startsWith('blob:') || url.startsWith('data:')) {
      request.continue();
    } else {
      remote.push(url);
      request.abort();
    }
  });
  await tab.setOfflineMode(true);
  const pageErrors = [];
  tab.on('pageerror', (e) => pageErrors.push(String(e)));
  const session = await tab.createCDPSession();
  await tab.goto(pathToFileURL(page).href);
  await tab.waitForFunction(
      () => document.getElementById('status').textContent.startsWith('Ready'));

  for (const c of cases) {
    console.log('== ' + c.what);
    // A compressed image is compared with what the programs make of the
    // image inside it, under the name inside it.
    const expected = native(c.inside || c.image);
    const input = await tab.$('#picker');
    // Emptied first, so that a stale "Done" from the last file cannot pass.
    await tab.evaluate(() => {
      document.getElementById('status').textContent = '';
      // Every count of what is read, as it is shown.
      window.readCounts = [];
      window.readCountSeen = window.readCountSeen || new MutationObserver(() => {
        const t = document.getElementById('read-count').textContent;
        if (t && !t.startsWith('Looking at ')) window.readCounts.push(t);
      });
      window.readCountSeen.observe(document.getElementById('read-count'), {childList: true});
    });
    await input.uploadFile(c.image);
    await tab.waitForFunction(() => {
      const t = document.getElementById('status').textContent;
      return t !== '' && !t.endsWith('…');
    }, {timeout: c.timeout || 60000}).catch(async (e) => {
      console.log('status at the time-out: ' +
                  await tab.$eval('#status', (p) => p.textContent));
      throw e;
    });
    const shown = await tab.evaluate(() => ({
      json: document.getElementById('json-report').textContent,
      jsonLink: document.querySelector('#json-link a')?.getAttribute('download'),
      plan: [...document.querySelectorAll('#plan-table tbody tr')].map(
          (tr) => ({outcome: tr.dataset.outcome, name: tr.cells[0].textContent,
                    state: tr.cells[1].textContent})),
      note: document.getElementById('images-note').hidden ? '' :
          document.getElementById('images-note').textContent,
      status: document.getElementById('status').textContent,
      summary: document.getElementById('summary').textContent,
      messages: document.getElementById('messages').textContent,
      report: document.getElementById('report').textContent,
      links: [...document.querySelectorAll('#plan-table a, #downloads a')].map(
          (a) => ({name: a.getAttribute('download'), href: a.href})),
    }));
    // "Done" only where files were cut, never before a refusal.
    check(shown.status === (c.files > 0 ? 'Done: ' : '') + shown.summary,
          'the page finishes and says how: ' + shown.status);
    check(shown.report === expected.info.out + expected.info.err,
          "the report is d88info's, word for word");
    check(shown.messages === expected.cut.out + expected.cut.err,
          "the messages are d88cut's, word for word");
    check(shown.json === expected.json, "the JSON is d88info --json's, word for word");
    // The picture is drawn after the cut, from the same reader: it is still
    // d88info --svg's.
    const drawnSvg = await tab.evaluate(async () => {
      const a = document.querySelector('#picture-link a');
      return a ? (await fetch(a.href)).text() : null;
    });
    if (drawnSvg !== null) {
      const image = c.inside || c.image;
      const nativeSvg = spawnSync(path.join(bin, 'd88info'),
                                  ['--svg', '--', path.basename(image)],
                                  {cwd: path.dirname(image), maxBuffer: 64 << 20,
                                   env: {...process.env, LC_ALL: 'C.UTF-8'}}).stdout.toString();
      check(drawnSvg === nativeSvg, "the picture is d88info --svg's, word for word");
    }
    check(shown.jsonLink === path.basename(c.inside || c.image).replace(/\.[^.]*$/, '') + '.json',
          'the JSON can be taken as a file: ' + shown.jsonLink);
    check(shown.note === (c.note || ''), 'a note on several images exactly when there are: ' +
          shown.note);
    if (c.progress) {
      const counts = await tab.evaluate(() => window.readCounts);
      check(counts.length > 0 && counts.every((t) => t === c.progress),
            'the progress counts the bytes of the image: ' + counts.join(' | '));
    }
    // The table says of each file what d88info's plan says; a file that is
    // no disk image gets no table, no picture and no offer to put back.
    const plan = c.notDisk ? [] : JSON.parse(expected.json)[0].plan || [];
    const offered = await tab.evaluate(() => ({
      put: !document.getElementById('put').hidden,
      picture: !document.getElementById('picture').hidden,
    }));
    check(offered.put === !(c.notDisk || c.image === empty) &&
              (offered.picture || c.notDisk || c.files === 0),
          'the picture and put-back exactly for a disk image: ' + JSON.stringify(offered));
    // d88info draws even such a file; the page keeps its picture out.
    if (c.notDisk) check(!offered.picture, 'a file that is no disk image gets no picture');
    check(JSON.stringify(shown.plan.map((r) => [r.name, r.outcome])) ===
              JSON.stringify(plan.map((p) => [p.name, p.outcome])),
          "the table's states are d88info's plan");
    if (c.image === marked) {
      const prog = shown.plan.find((r) => r.name === 'PROG');
      check(prog.state === 'warning, complete: 12,032 bytes',
            'a marked file is complete, with a warning: ' + prog.state);
    }
    if (c.image === emptySector) {
      const prog = shown.plan.find((r) => r.name === 'PROG');
      check(prog.state === 'warning, partial: 512 bytes of 12,032 bytes from the disk, ' +
                'the rest zeros (sector T1 C0 H1 R4 holds only 0 bytes)',
            'a sector of no byte in plain words: ' + prog.state);
    }
    if (c.image === damaged) {
      const prog = shown.plan.find((r) => r.name === 'PROG');
      check(prog.state === 'warning, partial: 9,216 bytes of 12,032 bytes from the disk, ' +
                'the rest zeros (the disk has no sector T3 C1 H1 R6)',
            'a partial file in plain words: ' + prog.state);
      const driver = shown.plan.find((r) => r.name === 'DRIVER');
      check(driver.state === 'missing: the file ends before track 77, so no file',
            'a missing file in plain words: ' + driver.state);
    }
    const names = Object.keys(expected.files).sort();
    check(names.length === c.files, `d88cut writes ${c.files} files`);
    const fileLinks = shown.links.filter((l) => !l.name.endsWith('.zip'));
    check(JSON.stringify(fileLinks.map((l) => l.name).sort()) === JSON.stringify(names),
          'a link for each file d88cut writes, named as it is');
    for (const l of fileLinks) {
      const bytes = Buffer.from(await tab.evaluate(async (href) => {
        const buffer = await (await fetch(href)).arrayBuffer();
        return [...new Uint8Array(buffer)];
      }, l.href));
      check(expected.files[l.name] && bytes.equals(expected.files[l.name]),
            l.name + ' is byte for byte what d88cut writes');
    }
    // What the browser saves, under the names it saves them as.
    const saved = await downloadAll(tab, session, path.join(work, 'downloads'),
                                    shown.links.length);
    const zipName = path.basename(c.inside || c.image).replace(/\.[^.]*$/, '') + '-files.zip';
    check(JSON.stringify(saved) === JSON.stringify(
              c.files > 0 ? [...names, zipName].sort() : []),
          'the browser saves each file under its own name: ' + saved.join(' '));
    for (const name of names) {
      const file = path.join(work, 'downloads', name);
      check(fs.existsSync(file) && fs.readFileSync(file).equals(expected.files[name]),
            'the saved ' + name + ' is byte for byte what d88cut writes');
    }
    const zipLink = shown.links.find((l) => l.name.endsWith('.zip'));
    check(Boolean(zipLink) === (c.files > 0), 'a zip link exactly when there are files');
    if (zipLink) {
      const zipPath = path.join(work, 'files.zip');
      fs.writeFileSync(zipPath, Buffer.from(await tab.evaluate(async (href) => {
        const buffer = await (await fetch(href)).arrayBuffer();
        return [...new Uint8Array(buffer)];
      }, zipLink.href)));
      execFileSync('unzip', ['-tq', zipPath]);
      const entries = execFileSync('unzip', ['-Z1', zipPath]).toString().trim().split('\n');
      check(JSON.stringify(entries.slice().sort()) === JSON.stringify(names),
            'the zip holds the same files');
      for (const name of entries) {
        const bytes = execFileSync('unzip', ['-p', zipPath, name], {maxBuffer: 1 << 24});
        check(bytes.equals(expected.files[name]), name + ' in the zip is what d88cut writes');
      }
    }
    if (c.warning) {
      check(shown.messages.includes(c.warning), 'd88cut warns: ' + c.warning);
      const prog = await tab.$eval('#plan-table tbody tr td:nth-child(3)', (td) => td.textContent);
      check(prog.includes(c.warning.slice('d88cut: warning: PROG: '.length)),
            "PROG's link says so too: " + prog);
    }
    if (c.name) check(shown.report.includes(c.name), 'the name is decoded and escaped');
    if (c.summary) check(shown.summary.startsWith(c.summary), 'the page says why: ' + shown.summary);
    if (c.notDisk) check(shown.summary === c.summary, 'the verdict, whole: ' + shown.summary);
    // The words around the files, counted and in the singular for one.
    const items = await tab.$$eval('#downloads li', (lis) => lis.map((li) => li.textContent));
    if (c.files > 0) {
      const shownName = c.shown || path.basename(c.image);
      check(shown.summary === (c.verdict ||
                                c.files + ' of 10 files cut from ' + shownName + '.') +
                noFileSystem(c.inside || c.image),
            'the verdict counts the files, and says what keeps the others: ' +
                shown.summary);
      const zipItem = items[items.length - 1];
      // Named after the disk file, the one inside a compressed file.
      const diskName = path.basename(c.inside || c.image);
      check(zipItem === diskName.replace(/\.[^.]*$/, '') + '-files.zip (' +
                (c.files === 1 ? 'the file in one zip archive' :
                                 'all ' + c.files + ' files in one zip archive') + ')',
            'the zip says what it holds: ' + zipItem);
    }
    if (c.image === sample) {
      // Each file's download in its own row, with its size: one table.
      const cells = await tab.$$eval('#plan-table tbody tr td:last-child',
                                     (tds) => tds.map((td) => td.textContent));
      check(cells[0] === 'PROG (12,032 bytes)' && cells[2] === 'MUS00 (256 bytes)' &&
                items.length === 1,
            'each row gives its file and size, and the list only the zip: ' +
                cells.slice(0, 3).join(' | '));
      // The picture can be kept as d88info prints it.
      const svgLink = await tab.$eval('#picture-link a', (a) => ({
        name: a.getAttribute('download'), href: a.href}));
      const svgBytes = Buffer.from(await tab.evaluate(async (href) => {
        const r = await fetch(href);
        return [...new Uint8Array(await r.arrayBuffer())];
      }, svgLink.href));
      check(svgLink.name === 'sample.svg' &&
                svgBytes.toString() ===
                    execFileSync(path.join(bin, 'd88info'), ['--svg', path.basename(c.image)],
                                 {cwd: path.dirname(c.image)}).toString(),
            'the picture to download is d88info --svg: ' + svgLink.name);
      // The disk picture is d88info's, inline; pointing at a file lights
      // exactly its sectors (PROG: 47).
      const expectedSvg = execFileSync(path.join(bin, 'd88info'), ['--svg', c.image]).toString();
      const picture = await tab.evaluate(() => {
        const svg = document.querySelector('#picture-box svg');
        return svg && {paths: svg.querySelectorAll('path[data-file]').length,
                       titles: svg.querySelectorAll('path > title').length,
                       hidden: document.getElementById('picture').hidden};
      });
      const expectedPaths = (expectedSvg.match(/<path [^>]*data-file=/g) || []).length;
      check(picture && !picture.hidden && picture.paths === expectedPaths &&
                picture.titles === expectedPaths,
            'the disk picture is shown, a tooltip for each of its ' + expectedPaths + ' sectors');
      await tab.hover('#plan-table tbody tr:first-child');
      const lit = await tab.evaluate(() => [...document.querySelectorAll(
          '#picture-box path.lit')].map((p) => p.dataset.file));
      check(lit.length === 47 && lit.every((f) => f === 'PROG'),
            "pointing at PROG's row lights its 47 sectors: " + lit.length);
      const legend = await tab.evaluate(() => [...document.querySelectorAll(
          '#picture-box text.lit')].map((t) => t.textContent));
      check(legend.length === 1 && legend[0].startsWith('PROG: '),
            'and its entry in the legend: ' + legend.join(' | '));
      // The picture made larger scrolls within its box, and back.
      await tab.click('#zoom');
      const zoomed = await tab.evaluate(() => {
        const box = document.getElementById('picture-box');
        return {ratio: box.querySelector('svg').getBoundingClientRect().width /
                    box.clientWidth,
                scrolls: box.scrollWidth > box.clientWidth,
                pressed: document.getElementById('zoom').getAttribute('aria-pressed')};
      });
      await tab.click('#zoom');
      const unzoomed = await tab.evaluate(
          () => document.getElementById('picture-box').scrollWidth <=
              document.getElementById('picture-box').clientWidth);
      check(Math.abs(zoomed.ratio - 2) < 0.05 && zoomed.scrolls &&
                zoomed.pressed === 'true' && unzoomed,
            'the picture is made twice as large, scrolled within its box: ' +
                JSON.stringify(zoomed));
      // Tapping a sector says what it is beside the picture.
      await tab.click('#picture-box path[data-file="DRIVER"]');
      const info = await tab.$eval('#sector-info', (p) => p.textContent);
      check(/^Sector T77 C38 H1 R7 N1, 256 bytes, DRIVER/.test(info),
            'a sector tapped is described beside the picture: ' + info);
      // And the keyboard steps through the sectors.
      await tab.focus('#picture-box');
      await tab.keyboard.press('ArrowRight');
      await tab.keyboard.press('ArrowRight');
      const stepped = await tab.evaluate(() => ({
        info: document.getElementById('sector-info').textContent,
        current: document.querySelectorAll('#picture-box path.current').length,
      }));
      check(stepped.info.startsWith('Sector T0 C0 H0 R2 N1') && stepped.current === 1,
            'the arrow keys step through the sectors: ' + stepped.info);
      // End and Home to the last and first sector, Page Down and Up by track.
      const keyed = [];
      for (const key of ['End', 'Home', 'PageDown', 'PageDown', 'ArrowRight', 'PageUp',
                         'PageUp']) {
        await tab.keyboard.press(key);
        keyed.push(await tab.evaluate(() => {
          const words = document.getElementById('sector-info').textContent;
          return words.slice('Sector '.length, words.indexOf(' N'));
        }));
      }
      check(JSON.stringify(keyed) === JSON.stringify(
                ['T79 C39 H1 R16', 'T0 C0 H0 R1', 'T1 C0 H1 R1', 'T2 C1 H0 R1', 'T2 C1 H0 R2',
                 'T1 C0 H1 R1', 'T0 C0 H0 R1']),
            'Home, End, Page Down and Page Up in the picture: ' + keyed.join(' | '));
      await tab.hover('h1');
      const none = await tab.evaluate(() => document.querySelectorAll('#picture-box path.lit').length);
      check(none === 0, 'and nothing once the pointer leaves the table');
      const violations = await axeFinds(tab);
      check(violations.length === 0,
            'axe-core finds no accessibility violation: ' + violations.join(', '));
    }
    if (c.image === twice) {
      // Either image can be drawn; the first is the one cut.
      const options = await tab.$$eval('#picture-image option', (os) => os.map((o) => o.textContent));
      await tab.select('#picture-image', '1');
      await tab.waitForFunction(
          () => /image 1:/.test((document.querySelector('#picture-box svg title') || {}).textContent || ''),
          {timeout: 60000}).catch(() => null);
      const drawn = await tab.evaluate(() => ({
        title: document.querySelector('#picture-box svg title').textContent,
        hint: document.getElementById('sector-info').textContent,
      }));
      check(options.length === 2 && options[0] === '0 (the one d88cut cuts)' &&
                /, image 1: /.test(drawn.title),
            'a file of two images draws the one chosen: ' + drawn.title);
      await tab.select('#picture-image', '0');
      await tab.waitForFunction(
          () => /image 0:/.test(document.querySelector('#picture-box svg title').textContent),
          {timeout: 60000}).catch(() => null);
    }
    if (c.image === sample && screenshot) {
      await tab.screenshot({path: screenshot, fullPage: true});
    }
  }
  console.log('== a disk that holds only a format\'s filler');
  for (const b of blanks) {
    await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
    await (await tab.$('#picker')).uploadFile(b.file);
    const status = await settled(tab, '#status');
    const summary = await tab.$eval('#summary', (p) => p.textContent);
    const verdict = b.verdict + noFileSystem(b.file);
    check(summary === verdict && status === 'Done: ' + verdict,
          b.name + ': ' + summary);
  }
  console.log('== the same file chosen again');
  {
    const input = await tab.$('#picker');
    await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
    await input.uploadFile(sample);
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 60000});
    await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
    await input.uploadFile(sample);
    const again = await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 20000}).then(() => true, () => false);
    check(again, 'choosing the same file again cuts it again');
    const chosen = await tab.$eval('#chosen', (p) => p.textContent);
    check(chosen === 'File: sample.d88', 'the page says which file it uses: ' + chosen);
  }
  console.log('== a zip archive of two images');
  {
    const input = await tab.$('#picker');
    await input.uploadFile(zippedTwo);
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.includes('choose the one'),
        {timeout: 60000});
    const offered = await tab.evaluate(() => ({
      status: document.getElementById('status').textContent,
      buttons: [...document.querySelectorAll('#choices button')].map((b) => b.textContent),
      focused: document.activeElement.textContent,
    }));
    check(offered.buttons.length === 2 && offered.focused === offered.buttons[0] &&
              offered.status.endsWith(' holds 2 D88 images: choose the one to cut.'),
          'a zip of two images offers both: ' + offered.buttons.join(', '));
    await tab.click('#choices li:nth-child(2) button');
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 60000});
    const cut = await tab.evaluate(() => ({
      summary: document.getElementById('summary').textContent,
      choices: document.getElementById('choices').hidden,
    }));
    check(cut.summary === '10 of 10 files cut from b.d88 in two-images.zip.' + kNoFs &&
              cut.choices,
          'the image chosen is cut: ' + cut.summary);
    // Named alike everywhere: the image's own name in the verdict and the
    // sections, the files made of it after it.
    const names = await tab.evaluate(() => ({
      heading: document.getElementById('results-heading').textContent,
      sections: ['put-image', 'compare-image', 'patch-image'].map(
          (id) => document.getElementById(id).textContent),
      links: [...document.querySelectorAll('#downloads a, #picture-link a, #json-link a')]
          .map((a) => a.getAttribute('download')),
    }));
    check(names.heading === 'b.d88 in two-images.zip' &&
              names.sections.every((n) => n === 'b.d88 in two-images.zip') &&
              JSON.stringify(names.links) === '["b-files.zip","b.svg","b.json"]',
          'the image from the archive is named alike in the verdict, the sections, the zip, ' +
              'the picture and the JSON: ' + JSON.stringify(names));
    // And it is the one the put goes into: the same image again.
    const putInput = await tab.$('#put-picker');
    const mus00 = path.join(work, 'chosen', 'MUS00');
    fs.mkdirSync(path.dirname(mus00), {recursive: true});
    fs.writeFileSync(mus00, native(sample).files.MUS00);
    await putInput.uploadFile(mus00);
    await tab.waitForFunction(
        () => /^(Done|No new image)/.test(document.getElementById('put-status').textContent),
        {timeout: 60000});
    const putSaid = await tab.$eval('#put-status', (p) => p.textContent);
    check(putSaid === 'Done: b-new.d88 holds the edited files; no sector changed, so it is ' +
              'the same as b.d88 in two-images.zip.',
          'a put into the image chosen in the archive: ' + putSaid);
  }
  console.log('== edited files put back');
  {
    // d88put as the command runs it: the image and the edited files in one
    // folder, the new image written beside them.
    const putNative = (files) => {
      const dir = fs.mkdtempSync(path.join(work, 'put-'));
      fs.copyFileSync(sample, path.join(dir, 'sample.d88'));
      for (const [name, bytes] of Object.entries(files)) {
        fs.writeFileSync(path.join(dir, name), bytes);
      }
      const r = spawnSync(path.join(bin, 'd88put'), ['sample.d88', 'sample-new.d88'], {
        cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: {...process.env, LC_ALL: 'C.UTF-8'},
      });
      const out = path.join(dir, 'sample-new.d88');
      return {status: r.status, text: r.stdout.toString() + r.stderr.toString(),
              bytes: fs.existsSync(out) ? fs.readFileSync(out) : null, dir};
    };
    const original = native(sample).files;
    const mus03 = Buffer.from(original.MUS03);
    mus03[0] ^= 0xFF;
    const short = Buffer.from(original.MUS03.subarray(0, 100));
    const rows = [
      {what: 'an edited MUS03, PROG as cut, and a file of another name',
       files: {MUS03: mus03, PROG: original.PROG}, extra: 'notes.txt'},
      {what: 'a MUS03 of the wrong length', files: {MUS03: short}},
    ];
    const input = await tab.$('#picker');
    await input.uploadFile(sample);
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 60000});
    for (const row of rows) {
      const expected = putNative(row.files);
      const upload = [];
      for (const name of Object.keys(row.files)) upload.push(path.join(expected.dir, name));
      if (row.extra) {
        fs.writeFileSync(path.join(expected.dir, row.extra), 'not a file of the plan\n');
        upload.push(path.join(expected.dir, row.extra));
      }
      await takeNewImages(tab);
      await tab.evaluate(() => { document.getElementById('put-status').textContent = ''; });
      const putInput = await tab.$('#put-picker');
      await putInput.uploadFile(...upload);
      await tab.waitForFunction(() => {
        const t = document.getElementById('put-status').textContent;
        return t.startsWith('Done') || t.startsWith('No new image');
      }, {timeout: 60000});
      const shown = await tab.evaluate(() => ({
        status: document.getElementById('put-status').textContent,
        messages: document.getElementById('put-messages').textContent,
        links: [...document.querySelectorAll('#put-download a')].map(
            (a) => ({name: a.getAttribute('download'), href: a.href})),
      }));
      check(shown.messages === expected.text,
            row.what + ": d88put's words, word for word: " + JSON.stringify(shown.messages));
      if (expected.status === 0) {
        check(shown.links.length === 1 && shown.links[0].name === 'sample-new.d88',
              row.what + ': the new image to download, under a new name');
        const bytes = Buffer.from(await tab.evaluate(async (href) => {
          const r = await fetch(href);
          return [...new Uint8Array(await r.arrayBuffer())];
        }, shown.links[0].href));
        check(bytes.equals(expected.bytes), row.what + ": the new image is d88put's, byte for byte");
        check(!bytes.equals(whole), row.what + ': and not the original');
        check(!row.extra || shown.status.includes('(' + row.extra + ' is not one of the ten names, and left out)'),
              row.what + ': the file left out is named: ' + shown.status);
        if (screenshot) {
          await tab.evaluate(() => { document.getElementById('put-details').open = true; });
          const section = await tab.$('#put');
          await section.screenshot({path: screenshot.replace(/\.png$/, '-put.png')});
        }
      } else {
        check(shown.links.length === 0 && shown.status.startsWith('No new image'),
              row.what + ': refused as d88put refuses, no image offered');
      }
    }
    check(fs.readFileSync(sample).equals(whole), 'the original image is unchanged');

    // The focus never falls to the page's body while the put works (its
    // picker is disabled then), and is back on the picker after it.
    await takeNewImages(tab);
    await tab.evaluate(() => {
      document.getElementById('put-status').textContent = '';
      window.toBody = [];
      const seen = () => {
        if (document.activeElement === document.body || !document.activeElement) {
          window.toBody.push(document.getElementById('put-status').textContent);
        }
      };
      window.focusWatch = new MutationObserver(seen);
      window.focusWatch.observe(document.querySelector('main'),
                                {attributes: true, subtree: true, childList: true});
      document.addEventListener('focusout', () => setTimeout(seen, 0));
    });
    await tab.focus('#put-picker');
    await (await tab.$('#put-picker')).uploadFile(
        path.join(putNative({MUS03: mus03}).dir, 'MUS03'));
    const putDone = await settled(tab, '#put-status');
    const focusAfter = await tab.evaluate(() => {
      window.focusWatch.disconnect();
      return {toBody: window.toBody, at: document.activeElement.id};
    });
    check(putDone.startsWith('Done') && focusAfter.toBody.length === 0 &&
              focusAfter.at === 'put-picker',
          'the focus is never on the body during a put, and back on its picker after: ' +
              JSON.stringify(focusAfter));

    // A second download's name ("MUS03 (1)") is offered as MUS03, asked
    // first, never taken silently.
    const expected = putNative({MUS03: mus03});
    const renamedPath = path.join(expected.dir, 'MUS03 (1)');
    fs.writeFileSync(renamedPath, mus03);
    await takeNewImages(tab);
    await tab.evaluate(() => { document.getElementById('put-status').textContent = ''; });
    await (await tab.$('#put-picker')).uploadFile(renamedPath);
    await tab.waitForFunction(
        () => !document.getElementById('put-offer').hidden, {timeout: 60000});
    const asked = await tab.$eval('#put-status', (p) => p.textContent);
    check(asked === 'A file is named like one of the ten, but not quite: MUS03 (1) as MUS03?',
          'a misnamed file is offered under its name: ' + asked);
    await tab.click('#put-offer button');
    await tab.waitForFunction(() => {
      const t = document.getElementById('put-status').textContent;
      return t.startsWith('Done') || t.startsWith('No new image');
    }, {timeout: 60000});
    const put = await tab.evaluate(() => ({
      status: document.getElementById('put-status').textContent,
      items: [...document.querySelectorAll('#put-download li')].map((li) => li.textContent),
      link: document.querySelector('#put-download a')?.href,
      // The button taken is gone: the focus is on the put's picker, not
      // the body.
      focused: document.activeElement.id,
    }));
    check(put.status === 'Done: sample-new.d88 holds the edited files.' &&
              put.items[1] === 'MUS03: 1 of 1 sector changed' && put.focused === 'put-picker',
          'taken as MUS03, with its line: ' + JSON.stringify(put));
    if (put.link) {
      const bytes = Buffer.from(await tab.evaluate(async (href) => {
        const r = await fetch(href);
        return [...new Uint8Array(await r.arrayBuffer())];
      }, put.link));
      check(bytes.equals(expected.bytes), "the renamed file's new image is d88put's");
    }

    // Names as downloads and systems change them, each case alone: offered
    // under the name of the ten they are (or left out, the others put), and
    // never put twice.
    {
      const named = fs.mkdtempSync(path.join(work, 'named-'));
      const original03 = Buffer.from(original.MUS03);
      const files = {'mus03': mus03, 'Mus03.bin': mus03, 'MUS03': mus03,
                     'MUS03 (1)': original03, 'MUS03 (2)': mus03, 'PROG': original.PROG};
      for (const [name, bytes] of Object.entries(files)) {
        fs.writeFileSync(path.join(named, name), bytes);
      }
      const progAlone = putNative({PROG: original.PROG});
      const linesOf = (text) => text.split('\n').filter((l) => l.startsWith('putting ... '))
                                    .map((l) => l.slice('putting ... '.length));
      for (const row of [
        {files: ['mus03'], asked: 'mus03 as MUS03', answer: 0, native: expected,
         status: 'Done: sample-new.d88 holds the edited files.'},
        {files: ['Mus03.bin'], asked: 'Mus03.bin as MUS03', answer: 0, native: expected,
         status: 'Done: sample-new.d88 holds the edited files.'},
        // MUS03 (1) is the disk's own MUS03: put in MUS03's place, the
        // image would be the original's.
        {files: ['MUS03', 'MUS03 (1)'], native: expected,
         status: 'Done: sample-new.d88 holds the edited files (MUS03 (1) is not one of the ' +
             'ten names, and left out).'},
        {files: ['MUS03 (2)', 'PROG'], asked: 'MUS03 (2) as MUS03', answer: 1,
         native: progAlone,
         status: 'Done: sample-new.d88 holds the edited files; no sector changed, so it is ' +
             'the same as sample.d88.'},
      ]) {
        await takeNewImages(tab);
        await tab.evaluate(() => {
          document.getElementById('put-status').textContent = '';
          document.getElementById('put-download').replaceChildren();
        });
        await (await tab.$('#put-picker')).uploadFile(
            ...row.files.map((n) => path.join(named, n)));
        const first = await settled(tab, '#put-status');
        if (row.asked) {
          check(first === 'A file is named like one of the ten, but not quite: ' + row.asked +
                    '?', row.files.join(' + ') + ': offered as one of the ten: ' + first);
          await tab.evaluate((answer) => {
            document.querySelectorAll('#put-offer button')[answer].click();
          }, row.answer);
        }
        const said = await tab.waitForFunction(() => /^(Done|No new image)/.test(
            document.getElementById('put-status').textContent), {timeout: 30000})
            .then(() => tab.$eval('#put-status', (p) => p.textContent), () => '');
        const shown = await tab.evaluate(() => [...document.querySelectorAll(
            '#put-download li')].slice(1).map((li) => li.textContent));
        check(said === row.status &&
                  JSON.stringify(shown) === JSON.stringify(linesOf(row.native.text)) &&
                  (await linkBytes(tab, '#put-download a')).equals(row.native.bytes),
              row.files.join(' + ') + ': put as d88put puts ' +
                  Object.keys(row.native === expected ? {MUS03: 1} : {PROG: 1}).join('') +
                  ': ' + said + ' ' + JSON.stringify(shown));
      }
    }

    // Edited files dropped onto the put section go into a copy of the
    // disk, which keeps its place, and are taken once: the page's own
    // drop does not take them too.
    await takeNewImages(tab);
    await tab.evaluate(() => {
      window.posted = [];
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function(message, ...rest) {
        window.posted.push(message.type || 'cut');
        return post.call(this, message, ...rest);
      };
    });
    await tab.evaluate(() => { document.getElementById('put-status').textContent = ''; });
    await tab.evaluate((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'MUS03'));
      const section = document.getElementById('put');
      section.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true,
                                                       cancelable: true}));
      section.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true,
                                                   cancelable: true}));
    }, [...mus03]);
    await tab.waitForFunction(() => {
      const t = document.getElementById('put-status').textContent;
      return t.startsWith('Done') || t.startsWith('No new image');
    }, {timeout: 60000});
    const dropped = await tab.evaluate(() => ({
      chosen: document.getElementById('chosen').textContent,
      status: document.getElementById('put-status').textContent,
      link: document.querySelector('#put-download a')?.href,
    }));
    const posted = await tab.evaluate(() => window.posted);
    check(dropped.chosen === 'File: sample.d88' && dropped.status.startsWith('Done') &&
              JSON.stringify(posted) === '["classify","put"]',
          'a drop on the put section puts the file back once and keeps the disk: ' +
              JSON.stringify({...dropped, posted}));
    if (dropped.link) {
      const bytes = Buffer.from(await tab.evaluate(async (href) => {
        const r = await fetch(href);
        return [...new Uint8Array(await r.arrayBuffer())];
      }, dropped.link));
      check(bytes.equals(expected.bytes), "the dropped file's new image is d88put's");
    }
  }

  // The edit made below, its patch and their results, for the drops after.
  let edit = null;
  console.log('== compared with an edited copy, and its patch applied');
  {
    // The edit as the commands make it: MUS03's first byte changed with
    // d88cut and d88put, the patch from d88diff, its result from d88put.
    const dir = fs.mkdtempSync(path.join(work, 'diff-'));
    fs.copyFileSync(sample, path.join(dir, 'sample.d88'));
    const runIn = (program, args) => spawnSync(path.join(bin, program), args, {
      cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: {...process.env, LC_ALL: 'C.UTF-8'},
    });
    runIn('d88cut', ['sample.d88']);
    const mus03 = fs.readFileSync(path.join(dir, 'MUS03'));
    mus03[0] ^= 0xFF;
    fs.writeFileSync(path.join(dir, 'MUS03'), mus03);
    for (const name of ['PROG', 'DRIVER', 'MUS00', 'MUS01', 'MUS02', 'MUS04', 'MUS05',
                        'MUS06', 'MUS07']) {
      fs.rmSync(path.join(dir, name));
    }
    check(runIn('d88put', ['sample.d88', 'edited.d88']).status === 0, 'the edit is made');
    const patch = runIn('d88diff', ['--patch', 'sample.d88', 'edited.d88']).stdout;
    fs.writeFileSync(path.join(dir, 'edit.d88patch'), patch);
    check(runIn('d88put', ['--patch', 'edit.d88patch', 'sample.d88', 'sample-patched.d88'])
              .status === 0, 'd88put applies it');
    const expectedImage = fs.readFileSync(path.join(dir, 'sample-patched.d88'));

    const compareInput = await tab.$('#compare-picker');
    await compareInput.uploadFile(path.join(dir, 'edited.d88'));
    await settled(tab, '#compare-status');
    const compared = await tab.evaluate(() => ({
      status: document.getElementById('compare-status').textContent,
      rows: [...document.querySelectorAll('#compare-table tbody tr')].map(
          (r) => [...r.cells].map((c) => c.textContent)),
      links: [...document.querySelectorAll('#compare-download a')].map(
          (a) => ({name: a.getAttribute('download'), href: a.href})),
      outlined: document.querySelectorAll('#compare-picture path.changed').length,
    }));
    check(compared.status === '1 sector differs; the files that change: MUS03.',
          'the verdict of the comparison: ' + compared.status);
    check(JSON.stringify(compared.rows) === JSON.stringify(
              [['T77 C38 H1 R3 N1', '1 of 256 bytes differ, the first at byte 0', 'MUS03']]),
          'the table names the sector and its file: ' + JSON.stringify(compared.rows));
    check(compared.outlined === 1, 'the picture outlines the sector: ' + compared.outlined);
    // The sector that differs in a colour no file has, thick; listed beside
    // the picture on a wide screen, and found in it from its row or the
    // keyboard.
    await tab.setViewport({width: 1280, height: 800});
    const marked = await tab.evaluate(() => {
      const svg = document.querySelector('#compare-picture svg');
      const changed = svg.querySelector('path.changed');
      const style = getComputedStyle(changed);
      const others = new Set([...svg.querySelectorAll('path:not(.changed), rect')].map(
          (e) => getComputedStyle(e).fill));
      const table = document.getElementById('compare-table').getBoundingClientRect();
      const picture = svg.getBoundingClientRect();
      // T77 is on side 1, drawn on the right.
      const at = changed.getBoundingClientRect();
      return {fill: style.fill, width: parseFloat(style.strokeWidth),
              fileHas: others.has(style.fill),
              right: at.left > picture.left + picture.width / 2,
              beside: table.right <= picture.left && table.top < picture.bottom &&
                  picture.top < table.bottom};
    });
    check(marked.fill === 'rgb(221, 0, 255)' && !marked.fileHas && marked.width >= 4 &&
              marked.beside && marked.right,
          'the sector that differs is violet, a colour no file has, thick, the table beside ' +
              'it: ' + JSON.stringify(marked));
    await tab.setViewport({width: 900, height: 1200});
    await tab.click('#compare-table tbody tr:first-child button');
    const found = await tab.evaluate(() => ({
      current: [...document.querySelectorAll('#compare-picture path.current')].map(
          (p) => p.querySelector('title').textContent),
      said: document.getElementById('compare-sector').textContent,
    }));
    check(JSON.stringify(found.current) === '["T77 C38 H1 R3 N1, 256 bytes, MUS03"]' &&
              found.said === 'Difference 1 of 1: T77 C38 H1 R3 N1, 1 of 256 bytes differ, ' +
                  'the first at byte 0 (MUS03).',
          'its row finds it in the picture: ' + JSON.stringify(found));
    await tab.evaluate(() => {
      for (const p of document.querySelectorAll('#compare-picture path.current')) {
        p.classList.remove('current');
      }
    });
    await tab.focus('#compare-picture');
    await tab.keyboard.press('End');
    const stepped = await tab.$$eval('#compare-picture path.current', (ps) => ps.length);
    check(stepped === 1, 'and the keyboard steps to it in the picture: ' + stepped);
    check(compared.links.length === 1 && compared.links[0].name === 'sample-to-edited.d88patch',
          'the patch is offered as sample-to-edited.d88patch');
    if (compared.links.length === 1) {
      const bytes = Buffer.from(await tab.evaluate(async (href) => {
        const r = await fetch(href);
        return [...new Uint8Array(await r.arrayBuffer())];
      }, compared.links[0].href));
      check(bytes.equals(patch), "the patch is d88diff's, byte for byte");
    }

    const damaged = Buffer.from(patch);
    const at = damaged.indexOf('\ndata ') + 6;
    damaged[at] = damaged[at] === 0x30 ? 0x31 : 0x30;
    fs.writeFileSync(path.join(dir, 'damaged.d88patch'), damaged);
    for (const row of [
      {file: 'edit.d88patch', ok: true},
      {file: 'damaged.d88patch', ok: false},
    ]) {
      await takeNewImages(tab);
      await tab.evaluate(() => { document.getElementById('patch-status').textContent = ''; });
      const patchInput = await tab.$('#patch-picker');
      await patchInput.uploadFile(path.join(dir, row.file));
      await settled(tab, '#patch-status');
      const applied = await tab.evaluate(() => ({
        status: document.getElementById('patch-status').textContent,
        links: [...document.querySelectorAll('#patch-download a')].map(
            (a) => ({name: a.getAttribute('download'), href: a.href})),
      }));
      if (row.ok) {
        check(applied.links.length === 1 && applied.links[0].name === 'sample-patched.d88',
              'the patched image is offered as sample-patched.d88: ' + applied.status);
        if (applied.links.length === 1) {
          const bytes = Buffer.from(await tab.evaluate(async (href) => {
            const r = await fetch(href);
            return [...new Uint8Array(await r.arrayBuffer())];
          }, applied.links[0].href));
          check(bytes.equals(expectedImage), "the patched image is d88put's, byte for byte");
        }
      } else {
        check(applied.links.length === 0 &&
                  applied.status === 'This patch is damaged at line 3: the data of ' +
                      'T77 C38 H1 R3 N1 do not match the patch\'s new SHA-256 of them.',
              'a damaged patch is said to be, and where: ' + applied.status);
      }
    }
    edit = {dir, runIn, mus03, patch, expectedImage};
  }
  console.log('== dropped anywhere, each file told by what it is');
  {
    const {dir, runIn, mus03, patch, expectedImage} = edit;
    // What the commands make of the same files: the sample patched by the
    // sector patch (expectedImage), with MUS03 put back (edited.d88), and
    // patched by an IPS patch of its file that changes MUS03's first byte
    // (its record: track 77's third, 688 + 77 * 16 * 272 + 2 * 272 bytes
    // in, its data 16 bytes after).
    const mus03At = 688 + 77 * 16 * 272 + 2 * 272 + 16;
    const ips = Buffer.concat([Buffer.from('PATCH'),
                               Buffer.from([mus03At >> 16, (mus03At >> 8) & 0xFF,
                                            mus03At & 0xFF, 0, 1, mus03[0]]),
                               Buffer.from('EOF')]);
    fs.writeFileSync(path.join(dir, 'edit.ips'), ips);
    // The page applies it as d88diff's sector patch of it is applied.
    fs.writeFileSync(path.join(dir, 'ips.d88patch'),
                     runIn('d88diff', ['--patch', 'sample.d88', 'edit.ips']).stdout);
    check(runIn('d88put', ['--patch', 'ips.d88patch', 'sample.d88', 'sample-ips.d88'])
              .status === 0, 'd88put applies the IPS patch');
    const edited = fs.readFileSync(path.join(dir, 'edited.d88'));
    const ipsImage = fs.readFileSync(path.join(dir, 'sample-ips.d88'));
    const notes = Buffer.from('Not a disk image at all, just some words.\n');
    const rows = [
      {what: 'an edited file under a downloaded name, dropped on the verdict', on: '#summary',
       files: [{name: 'Mus03.bin', bytes: mus03}], said: '#put-status',
       status: 'A file is named like one of the ten, but not quite: Mus03.bin as MUS03?'},
      {what: 'an edited file dropped on the table', on: '#plan-table',
       files: [{name: 'MUS03', bytes: mus03}], said: '#put-status',
       status: 'Done: sample-new.d88 holds the edited files.', link: '#put-download a',
       bytes: edited},
      // A second put would discard the first one's image: asked, and
      // discarded.
      {what: 'an edited file and a text dropped on Compare', on: '#compare',
       files: [{name: 'MUS03', bytes: mus03}, {name: 'notes.txt', bytes: notes}],
       asks: 'sample-new.d88 has not been downloaded. Putting MUS03 and notes.txt into a ' +
           'new copy of sample.d88 would discard it.',
       said: '#put-status', link: '#put-download a', bytes: edited,
       status: 'Done: sample-new.d88 holds the edited files (notes.txt is not one of the ' +
           'ten names, and left out).'},
      {what: 'a sector patch dropped on Apply a patch', on: '#patch',
       files: [{name: 'edit.d88patch', bytes: patch}], said: '#patch-status',
       status: 'Done: sample-patched.d88 holds the patched disk.', link: '#patch-download a',
       bytes: expectedImage},
      {what: 'a sector patch dropped outside every section', on: '#drop-zone',
       files: [{name: 'edit.d88patch', bytes: patch}], said: '#patch-status',
       asks: 'sample-patched.d88 has not been downloaded. Applying edit.d88patch to a new ' +
           'copy of sample.d88 would discard it.',
       status: 'Done: sample-patched.d88 holds the patched disk.', link: '#patch-download a',
       bytes: expectedImage},
      {what: 'an IPS patch dropped on the picture', on: '#picture-box',
       files: [{name: 'edit.ips', bytes: ips}], said: '#patch-status',
       asks: 'sample-patched.d88 has not been downloaded. Applying edit.ips to a new ' +
           'copy of sample.d88 would discard it.',
       status: 'Done: sample-patched.d88 holds the patched disk.', link: '#patch-download a',
       bytes: ipsImage},
      {what: 'a disk dropped on Compare', on: '#compare',
       files: [{name: 'edited.d88', bytes: edited}], said: '#compare-status',
       status: '1 sector differs; the files that change: MUS03.'},
      {what: 'a text dropped on put-back', on: '#put',
       files: [{name: 'notes.txt', bytes: notes}], said: '#put-status',
       status: 'notes.txt is not a disk image or a patch, and no file of this disk has ' +
           'its name.'},
      {what: 'a text dropped outside every section', on: 'h1',
       files: [{name: 'notes.txt', bytes: notes}], said: '#status',
       status: 'notes.txt is not a disk image or a patch, and no file of this disk has ' +
           'its name.'},
    ];
    for (const row of rows) {
      await tab.evaluate((said) => {
        document.querySelector(said).textContent = '';
        // What the page's own status says meanwhile (heard by a screen
        // reader): nothing, when the work is said elsewhere.
        window.statusSaid = [];
        window.statusWatch?.disconnect();
        window.statusWatch = new MutationObserver(() => window.statusSaid.push(
            document.getElementById('status').textContent));
        window.statusWatch.observe(document.getElementById('status'),
                                   {childList: true, characterData: true, subtree: true});
      }, row.said);
      await dropOn(tab, row.on, row.files);
      if (row.asks) {
        await tab.waitForFunction(() => document.getElementById('unsaved').open,
                                  {timeout: 30000}).catch(() => null);
        const question = await tab.evaluate(() => ({
          open: document.getElementById('unsaved').open,
          text: document.getElementById('unsaved-text').textContent,
          discard: document.getElementById('unsaved-discard').textContent,
        }));
        check(question.open && question.text === row.asks &&
                  question.discard.startsWith('Discard it and '),
              row.what + ': asked first: ' + JSON.stringify(question));
        if (question.open) await tab.click('#unsaved-discard');
      }
      const said = await settled(tab, row.said);
      const kept = await tab.evaluate(() => ({
        chosen: document.getElementById('chosen').textContent,
        summary: document.getElementById('summary').textContent,
        dialog: document.getElementById('unsaved')?.open,
      }));
      check(said === row.status && kept.chosen === 'File: sample.d88' &&
                kept.summary === '10 of 10 files cut from sample.d88.' + kNoFs && !kept.dialog,
            row.what + ': ' + said + ' ' + JSON.stringify(kept));
      const statusSaid = await tab.evaluate(() => window.statusSaid);
      check(row.said === '#status' ? statusSaid.length === 1 : statusSaid.length === 0,
            row.what + ': said once, where the work is: ' + JSON.stringify(statusSaid));
      if (row.link) {
        check((await linkBytes(tab, row.link)).equals(row.bytes),
              row.what + ': the new image is the command\'s, byte for byte');
      }
    }
    // What is chosen in a picker is told by its bytes too: each picker
    // only says where the words go.
    fs.writeFileSync(path.join(dir, 'MUS03'), mus03);
    fs.writeFileSync(path.join(dir, 'notes.txt'), notes);
    for (const row of [
      {what: 'an edited file chosen as the disk', picker: '#picker', file: 'MUS03',
       said: '#put-status', status: 'Done: sample-new.d88 holds the edited files.',
       link: '#put-download a', bytes: edited},
      {what: 'a patch chosen as edited files', picker: '#put-picker', file: 'edit.d88patch',
       said: '#patch-status', status: 'Done: sample-patched.d88 holds the patched disk.',
       link: '#patch-download a', bytes: expectedImage},
      {what: 'an edited file chosen as a patch', picker: '#patch-picker', file: 'MUS03',
       said: '#put-status', status: 'Done: sample-new.d88 holds the edited files.',
       link: '#put-download a', bytes: edited},
      {what: 'an edited file chosen to compare', picker: '#compare-picker', file: 'MUS03',
       said: '#put-status', status: 'Done: sample-new.d88 holds the edited files.',
       link: '#put-download a', bytes: edited},
      {what: 'a text chosen as the disk', picker: '#picker', file: 'notes.txt',
       said: '#status', status: 'notes.txt is not a disk image or a patch, and no file of ' +
           'this disk has its name.'},
    ]) {
      await takeNewImages(tab);
      await tab.evaluate((said) => {
        document.querySelector(said).textContent = '';
        window.statusWatch.takeRecords();
        window.statusSaid = [];
      }, row.said);
      await (await tab.$(row.picker)).uploadFile(path.join(dir, row.file));
      const said = await settled(tab, row.said);
      const kept = await tab.evaluate(() => ({
        chosen: document.getElementById('chosen').textContent,
        summary: document.getElementById('summary').textContent,
        dialog: document.getElementById('unsaved').open,
      }));
      check(said === row.status && kept.chosen === 'File: sample.d88' &&
                kept.summary === '10 of 10 files cut from sample.d88.' + kNoFs && !kept.dialog,
            row.what + ': ' + said + ' ' + JSON.stringify(kept));
      const statusSaid = await tab.evaluate(() => window.statusSaid);
      check(row.said === '#status' ? statusSaid.length === 1 : statusSaid.length === 0,
            row.what + ': said once, where the work is: ' + JSON.stringify(statusSaid));
      if (row.link) {
        check((await linkBytes(tab, row.link)).equals(row.bytes),
              row.what + ': the new image is the command\'s, byte for byte');
      }
    }
    // The put and the patch above are on offer, not downloaded, for what
    // follows.
    await tab.evaluate(() => { document.getElementById('put-status').textContent = ''; });
    await dropOn(tab, '#plan-table', [{name: 'MUS03', bytes: mus03}]);
    await settled(tab, '#put-status');
    await tab.evaluate(() => { document.getElementById('patch-status').textContent = ''; });
    await dropOn(tab, '#patch', [{name: 'edit.d88patch', bytes: patch}]);
    await settled(tab, '#patch-status');
    // The main status is not left saying the files are being looked at.
    const status = await tab.$eval('#status', (p) => p.textContent);
    check(status === 'notes.txt is not a disk image or a patch, and no file of this disk ' +
              'has its name.', 'the status says the last drop: ' + status);
    // Put back, compared and patched: each section's words are a region
    // of its own.
    const violations = await axeFinds(tab);
    check(violations.length === 0, 'axe-core finds nothing once put-back, Compare and a ' +
          'patch have run: ' + violations.join(', '));
  }
  console.log('== a new image not downloaded is asked about before another disk opens');
  {
    const edited = fs.readFileSync(path.join(edit.dir, 'edited.d88'));
    const asked = async () => {
      await tab.waitForFunction(() => document.getElementById('unsaved')?.open,
                                {timeout: 30000}).catch(() => null);
      return tab.evaluate(() => ({
        text: document.getElementById('unsaved-text')?.textContent,
        buttons: [...document.querySelectorAll('#unsaved button')].map((b) => b.textContent),
        focused: document.activeElement.id,
      }));
    };
    const state = () => tab.evaluate(() => ({
      open: document.getElementById('unsaved')?.open,
      status: document.getElementById('status').textContent,
      chosen: document.getElementById('chosen').textContent,
      images: [...document.querySelectorAll('#put-download a, #patch-download a')].map(
          (a) => a.getAttribute('download')),
      focused: document.activeElement.id,
    }));
    // Another put asks about the last one's image alone; Escape keeps it,
    // and nothing is put.
    await dropOn(tab, '#plan-table', [{name: 'MUS03', bytes: edit.mus03}]);
    const second = await asked();
    await tab.keyboard.press('Escape');
    const notPut = await state();
    const putSaid = await tab.$eval('#put-status', (p) => p.textContent);
    check(second.text === 'sample-new.d88 has not been downloaded. Putting MUS03 into a ' +
              'new copy of sample.d88 would discard it.' &&
              JSON.stringify(second.buttons) === JSON.stringify(
                  ['Keep it', 'Download it, then put MUS03', 'Discard it and put MUS03']) &&
              !notPut.open &&
              putSaid === 'Kept sample-new.d88, still to download below: MUS03 was not put.' &&
              JSON.stringify(notPut.images) === '["sample-new.d88","sample-patched.d88"]',
          'a second put asks about the first one\'s image, and Escape keeps it: ' +
              JSON.stringify({second, putSaid, images: notPut.images}));
    // A disk dropped on put-back opens as the disk, but asks first; Escape
    // keeps both images and the disk.
    await tab.focus('#picker');
    await dropOn(tab, '#put', [{name: 'edited.d88', bytes: edited}]);
    const question = await asked();
    check(question.text === 'sample-new.d88 and sample-patched.d88 have not been downloaded. ' +
              'Opening edited.d88 in place of sample.d88 would discard them.' &&
              JSON.stringify(question.buttons) === JSON.stringify(
                  ['Keep them', 'Download them, then open edited.d88',
                   'Discard them and open edited.d88']) &&
              question.focused === 'unsaved-keep',
          'the page asks, the focus on Keep: ' + JSON.stringify(question));
    // The axe-core check of the dialog while it is open.
    const violations = await axeFinds(tab);
    check(violations.length === 0, 'axe-core finds nothing in the question: ' +
          violations.join(', '));
    // Another drop while it asks is refused, the question left as it is.
    await dropOn(tab, 'h1', [{name: 'other.d88', bytes: whole}]);
    const meanwhile = await tab.evaluate(() => ({
      open: document.getElementById('unsaved').open,
      text: document.getElementById('unsaved-text').textContent,
      status: document.getElementById('status').textContent,
    }));
    check(meanwhile.open && meanwhile.text === question.text &&
              meanwhile.status.startsWith('Answer the question'),
          'a drop while the page asks is refused: ' + JSON.stringify(meanwhile));
    await tab.keyboard.press('Escape');
    // The dialog's close event comes in a task of its own, after it closes.
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Kept'),
        {timeout: 5000}).catch(() => {});
    const kept = await state();
    check(!kept.open && kept.status === 'Kept sample-new.d88 and sample-patched.d88, still to ' +
              'download below: edited.d88 was not opened.' &&
              kept.chosen === 'File: sample.d88' &&
              JSON.stringify(kept.images) === '["sample-new.d88","sample-patched.d88"]' &&
              kept.focused === 'picker',
          'Escape keeps them and the disk, the focus back where it was: ' +
              JSON.stringify(kept));

    // The sample chosen: asked again; Download saves both, then it opens.
    const wanted = {'sample-new.d88': await linkBytes(tab, '#put-download a'),
                    'sample-patched.d88': await linkBytes(tab, '#patch-download a')};
    const savedDir = path.join(work, 'kept');
    fs.mkdirSync(savedDir);
    await session.send('Browser.setDownloadBehavior',
                       {behavior: 'allow', downloadPath: savedDir, eventsEnabled: true});
    const saved = new Promise((resolve) => {
      const done = new Set();
      session.on('Browser.downloadProgress', (e) => {
        if (e.state === 'completed') done.add(e.guid);
        if (done.size === 2) resolve(true);
      });
    });
    await tab.click('#sample');
    await asked();
    await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
    await tab.click('#unsaved-download');
    const both = await Promise.race([saved, new Promise((r) => setTimeout(() => r(false), 20000))]);
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 60000});
    const names = fs.readdirSync(savedDir).sort();
    check(both && JSON.stringify(names) === JSON.stringify(Object.keys(wanted)) &&
              names.every((n) => fs.readFileSync(path.join(savedDir, n)).equals(wanted[n])),
          'Download saves both images, byte for byte, before the sample opens: ' +
              names.join(' '));
    const opened = await state();
    check(opened.status === 'Done: 10 of 10 files cut from sample.d88.' + kNoFs &&
              opened.images.length === 0 && !opened.open,
          'then the sample opens: ' + JSON.stringify(opened));

    // Discard: a new image again, and a disk dropped on Apply a patch.
    await tab.evaluate(() => { document.getElementById('put-status').textContent = ''; });
    await dropOn(tab, '#plan-table', [{name: 'MUS03', bytes: edit.mus03}]);
    await settled(tab, '#put-status');
    await dropOn(tab, '#patch', [{name: 'edited.d88', bytes: edited}]);
    const again = await asked();
    check(again.text === 'sample-new.d88 has not been downloaded. Opening edited.d88 in ' +
              'place of sample.d88 would discard it.' &&
              again.buttons[2] === 'Discard it and open edited.d88',
          'one image, said in the singular: ' + again.text);
    await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
    await tab.click('#unsaved-discard');
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 60000});
    const discarded = await state();
    check(discarded.status === 'Done: 10 of 10 files cut from edited.d88.' + kNoFs &&
              discarded.images.length === 0 && fs.readdirSync(savedDir).length === 2,
          'Discard opens the disk dropped, nothing saved: ' + JSON.stringify(discarded));
  }
  console.log('== refusals in plain words, the conclusion first');
  {
    // edited.d88 is open. A patch made between two other versions of the
    // disk (T77 R3 and R4 each a byte apart from this one's), a BPS patch
    // of a file of another size, a sector patch without its end line, a
    // text to compare, and a copy of the disk to compare with.
    const {dir, runIn, patch} = edit;
    const r3 = 688 + 77 * 16 * 272 + 2 * 272 + 16;
    const r4 = r3 + 272;
    const moved = Buffer.from(whole);
    moved[r3 + 1] ^= 0xFF;
    moved[r4 + 1] ^= 0xFF;
    const movedEdit = Buffer.from(moved);
    movedEdit[r3 + 2] ^= 0xFF;
    movedEdit[r4 + 2] ^= 0xFF;
    fs.writeFileSync(path.join(dir, 'moved.d88'), moved);
    fs.writeFileSync(path.join(dir, 'moved-edit.d88'), movedEdit);
    fs.writeFileSync(path.join(dir, 'elsewhere.d88patch'),
                     runIn('d88diff', ['--patch', 'moved.d88', 'moved-edit.d88']).stdout);
    const refused = runIn('d88put', ['--patch', 'elsewhere.d88patch', 'edited.d88', 'no.d88']);
    check(refused.status === 1, 'd88put refuses the patch of another version');
    // BPS: "BPS1", the sizes of source, target and metadata, one action
    // (read the source's bytes), the CRC-32s of source, target and patch.
    const bpsNumber = (n) => {
      const bytes = [];
      for (;;) {
        const x = n & 0x7F;
        n = Math.floor(n / 128);
        if (n === 0) return [...bytes, 0x80 | x];
        bytes.push(x);
        n--;
      }
    };
    const source = Buffer.concat([whole, Buffer.from([0])]);
    const bpsBody = Buffer.from([...Buffer.from('BPS1'), ...bpsNumber(source.length),
                                 ...bpsNumber(source.length), ...bpsNumber(0),
                                 ...bpsNumber((source.length - 1) * 4)]);
    const crcs = Buffer.alloc(8);
    crcs.writeUInt32LE(crc32(source), 0);
    crcs.writeUInt32LE(crc32(source), 4);
    const bps = Buffer.concat([bpsBody, crcs, Buffer.alloc(4)]);
    bps.writeUInt32LE(crc32(bps.subarray(0, bps.length - 4)), bps.length - 4);
    fs.writeFileSync(path.join(dir, 'other-file.bps'), bps);
    fs.writeFileSync(path.join(dir, 'cut.d88patch'),
                     patch.subarray(0, patch.lastIndexOf('end ')));
    fs.writeFileSync(path.join(dir, 'notes.txt'),
                     'Not a disk image at all, just some words.\n'.repeat(40));
    fs.copyFileSync(path.join(dir, 'edited.d88'), path.join(dir, 'copy.d88'));
    const rows = [
      {file: 'elsewhere.d88patch', picker: '#patch-picker', said: '#patch-status',
       offered: '#patch-download a', words: refused.stderr.toString(),
       status: 'This patch does not fit this disk: it was made for another version of it. ' +
           'T77 C38 H1 R3 N1 differs from both the data the patch replaces and the data it ' +
           'brings. And 1 more place, listed in d88put\'s words below.'},
      {file: 'other-file.bps', picker: '#patch-picker', said: '#patch-status',
       offered: '#patch-download a',
       status: 'This patch does not fit this disk: it was made for another version of it. ' +
           'The BPS patch was made against another file (its size or CRC-32 is not this ' +
           'image\'s).'},
      {file: 'cut.d88patch', picker: '#patch-picker', said: '#patch-status',
       offered: '#patch-download a',
       status: 'This patch is damaged: the patch is cut short (it has no end line).'},
      {file: 'notes.txt', picker: '#compare-picker', said: '#compare-status',
       offered: '#compare-download li',
       status: 'Cannot compare: notes.txt is not a disk image (its header gives the disk a ' +
           'size of 1,869,815,924 bytes, more than the file\'s 1,680 bytes, and no entry of ' +
           'its track table leads to a sector record).'},
      // The same disk: nothing to patch, so no patch of no sector.
      {file: 'copy.d88', picker: '#compare-picker', said: '#compare-status',
       offered: '#compare-download li',
       status: 'The sectors are the same: copy.d88 is another dump of this disk.'},
    ];
    for (const row of rows) {
      await tab.evaluate((said) => { document.querySelector(said).textContent = ''; }, row.said);
      await (await tab.$(row.picker)).uploadFile(path.join(dir, row.file));
      const said = await settled(tab, row.said);
      const offered = await tab.$$eval(row.offered, (es) => es.length);
      check(said === row.status && offered === 0, row.file + ': ' + said +
            (offered ? ' (' + offered + ' offered)' : ''));
      if (row.words) {
        const words = await tab.$eval('#patch-messages', (p) => p.textContent);
        check(words === row.words, row.file + ": d88put's words below: " + JSON.stringify(words));
      }
    }
    // Compared with an image chosen in a zip of several: asked which, and
    // named as the one in the archive it is.
    await tab.evaluate(() => { document.getElementById('compare-status').textContent = ''; });
    await (await tab.$('#compare-picker')).uploadFile(zippedTwo);
    const which = await settled(tab, '#compare-status');
    const offered = await tab.$$eval('#compare-choices button', (bs) => bs.map((b) => b.textContent));
    check(which === 'two-images.zip holds 2 D88 images: choose the one to compare with.' &&
              JSON.stringify(offered) === '["a.d88","b.d88"]',
          'Compare with a zip of two images asks which: ' + which);
    await tab.click('#compare-choices li:nth-child(2) button');
    await tab.waitForFunction(() => /^(\d+ sectors? differ|The sectors|Cannot)/.test(
        document.getElementById('compare-status').textContent), {timeout: 30000})
        .catch(() => null);
    const withB = await tab.evaluate(() => ({
      status: document.getElementById('compare-status').textContent,
      patch: document.querySelector('#compare-download a')?.getAttribute('download'),
      choices: document.getElementById('compare-choices').hidden,
    }));
    check(withB.status === '1 sector differs; the files that change: MUS03.' &&
              withB.patch === 'edited-to-b.d88patch' && withB.choices,
          'and compares with the one chosen: ' + JSON.stringify(withB));
    const violations = await axeFinds(tab);
    check(violations.length === 0, 'axe-core finds nothing after the refusals: ' +
          violations.join(', '));
  }
  console.log('== the sample disk, without a file');
  {
    await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
    await tab.click('#sample');
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 60000});
    const expected = native(sample);
    const shown = await tab.evaluate(() => ({
      summary: document.getElementById('summary').textContent,
      report: document.getElementById('report').textContent,
      links: [...document.querySelectorAll('#plan-table a, #downloads a')].map(
          (a) => ({name: a.getAttribute('download'), href: a.href})),
    }));
    check(shown.summary === '10 of 10 files cut from sample.d88.' + kNoFs &&
              shown.report === expected.info.out + expected.info.err,
          'the sample button cuts the sample disk: ' + shown.summary);
    const prog = shown.links.find((l) => l.name === 'PROG');
    if (prog) {
      const bytes = Buffer.from(await tab.evaluate(async (href) => {
        const r = await fetch(href);
        return [...new Uint8Array(await r.arrayBuffer())];
      }, prog.href));
      check(bytes.equals(expected.files.PROG), "its PROG is d88cut's of the sample");
    } else {
      check(false, 'the sample gives a PROG');
    }
    // Each file's first bytes, as a hex dump under its name.
    const hex = await tab.evaluate(() => {
      const block = [...document.querySelectorAll('#hex-list section')].find(
          (b) => b.querySelector('h3').textContent === 'PROG');
      return block ? block.querySelector('pre').textContent : null;
    });
    const first = expected.files.PROG.subarray(0, 16);
    const line = '0000  ' + [...first].map((b) => b.toString(16).padStart(2, '0')).join(' ') +
        '  ' + [...first].map((b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.')).join('');
    check(hex !== null && hex.split('\n')[0] === line && hex.split('\n').length === 9 &&
              hex.endsWith('… 11,904 bytes more'),
          'a hex view of the first bytes of each file: ' + (hex || '').split('\n')[0]);
    // The focus stays on the button that started the work.
    const focused = await tab.evaluate(() => document.activeElement.id);
    check(focused === 'sample', 'the focus is kept where the user was: ' + focused);
  }

  console.log('== the verdict first, and said where the person is');
  {
    // The sample is shown. At both widths, scrolled to the top, the card
    // that says what the disk is, what was found and the zip of it all is
    // in view whole; and the verdict is seen once (the status, which says
    // it to a screen reader, does not show it twice).
    const verdict = () => tab.evaluate(() => {
      const card = document.getElementById('verdict').getBoundingClientRect();
      const zip = document.querySelector('#verdict #downloads a');
      const zipAt = zip && zip.getBoundingClientRect();
      const seen = [...document.querySelectorAll('main p, main li, main h2')].filter((e) => {
        const r = e.getBoundingClientRect();
        return e.textContent.includes('10 of 10 files cut from sample.d88') &&
            r.width > 1 && r.height > 1 && e.checkVisibility();
      }).map((e) => e.id);
      return {top: card.top, bottom: card.bottom, height: window.innerHeight,
              heading: document.getElementById('results-heading').textContent,
              facts: document.getElementById('disk-facts').textContent,
              zip: zip && zip.getAttribute('download'),
              zipIn: Boolean(zipAt) && zipAt.bottom <= window.innerHeight, seen,
              status: document.getElementById('status').textContent};
    });
    for (const [width, height] of [[1280, 800], [390, 844]]) {
      await tab.setViewport({width, height});
      await tab.evaluate(() => window.scrollTo(0, 0));
      const v = await verdict();
      check(v.top >= 0 && v.bottom <= v.height && v.zipIn && v.heading === 'sample.d88' &&
                v.facts === 'A 2D disk named \u201CD88CUT SAMPLE\u201D, of 348,848 bytes.' &&
                v.zip === 'sample-files.zip' && JSON.stringify(v.seen) === '["summary"]' &&
                v.status === 'Done: 10 of 10 files cut from sample.d88.' + kNoFs,
            'the verdict\'s card above the fold at ' + width + ' x ' + height +
                ', said once: ' + JSON.stringify(v));
    }
    // A disk dropped at the foot of the page opens, and its verdict comes
    // into view; an edited file dropped at its head is put back, and what
    // is said of it comes into view.
    await tab.setViewport({width: 1280, height: 800});
    const inView = (selector) => tab.evaluate((selector) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      return r.top >= -1 && r.bottom <= window.innerHeight + 1 && r.height > 0;
    }, selector);
    await tab.evaluate(() => {
      document.getElementById('status').textContent = '';
      window.scrollTo(0, document.documentElement.scrollHeight);
    });
    await dropOn(tab, '#patch', [{name: 'sample.d88', bytes: whole}]);
    await settled(tab, '#status');
    check(await inView('#verdict'), 'a disk dropped at the foot of the page: its verdict ' +
          'comes into view');
    await takeNewImages(tab);
    await tab.evaluate(() => {
      document.getElementById('put-status').textContent = '';
      window.scrollTo(0, 0);
    });
    await dropOn(tab, 'h1', [{name: 'MUS03', bytes: edit.mus03}]);
    const putSaid = await settled(tab, '#put-status');
    // The page brings what it said into view at its next frame.
    await tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    check(putSaid === 'Done: sample-new.d88 holds the edited files.' &&
              await inView('#put-status') && await inView('#put-download'),
          'an edited file dropped at the head of the page: what is said of it comes into ' +
              'view: ' + putSaid);
    await tab.setViewport({width: 900, height: 1200});
  }

  console.log('== the keyboard alone');
  {
    // A fresh page, worked with the keyboard only: Tab to the sample
    // button, Enter, then Tab through the result.
    await tab.goto(pathToFileURL(page).href);
    let reached = null;
    for (let i = 0; i < 30 && reached !== 'sample'; ++i) {
      await tab.keyboard.press('Tab');
      reached = await tab.evaluate(() => document.activeElement.id);
    }
    check(reached === 'sample', 'Tab reaches the sample button: ' + reached);
    await tab.keyboard.press('Enter');
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 60000});
    const visited = [];
    for (let i = 0; i < 60; ++i) {
      await tab.keyboard.press('Tab');
      const at = await tab.evaluate(() => {
        const e = document.activeElement;
        return {
          tag: e.tagName,
          text: (e.closest('tr') ? e.closest('tr').cells[0].textContent : e.textContent)
                    .slice(0, 20),
          lit: document.querySelectorAll('#picture-box path.lit').length,
        };
      });
      visited.push(at);
    }
    const rows = visited.filter((v) => v.tag === 'TR');
    const download = visited.find((v) => v.tag === 'A' && v.text === 'PROG');
    check(rows.length === 0 && download && download.lit === 47,
          'Tab goes through the table\'s downloads, not its rows; PROG\'s lights its ' +
              'sectors: ' + JSON.stringify([rows.length, download]));
    const summaries = visited.filter((v) => v.tag === 'SUMMARY').length;
    check(summaries >= 3, 'and the details open from the keyboard: ' + summaries + ' reached');
  }

  console.log('== phone widths');
  {
    // With every section of the sample's result shown and every detail
    // open, nothing is wider than the phone.
    await tab.evaluate(() => {
      for (const d of document.querySelectorAll('details')) d.open = true;
    });
    for (const width of [320, 390]) {
      await tab.setViewport({width, height: 844});
      const sizes = await tab.evaluate(() => ({
        document: document.documentElement.scrollWidth,
        viewport: window.innerWidth,
        widest: [...document.querySelectorAll('main *')]
            .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 0.5)
            .slice(0, 3).map((e) => e.tagName + '#' + e.id),
      }));
      check(sizes.document <= sizes.viewport,
            'no horizontal scrolling at ' + width + ' px: ' + JSON.stringify(sizes));
      // Every button, picker, link and summary shown is at least 44 px each
      // way.
      const small = await tab.evaluate(() => [...document.querySelectorAll(
          'main button, main input, main select, main summary, main a')].filter((e) => {
        const r = e.getBoundingClientRect();
        return e.checkVisibility() && r.width > 0 && (r.width < 44 || r.height < 44);
      }).map((e) => (e.id || e.textContent.trim().slice(0, 20)) + ' ' +
          Math.round(e.getBoundingClientRect().width) + 'x' +
          Math.round(e.getBoundingClientRect().height)));
      check(small.length === 0, 'tap targets of at least 44 px at ' + width + ' px: ' +
            small.join(', '));
      if (screenshot && width === 390) {
        await tab.evaluate(() => {
          for (const d of document.querySelectorAll('details')) d.open = false;
          window.scrollTo(0, 0);  // as the page opens: the verdict in view
        });
        await tab.screenshot({path: screenshot.replace(/\.png$/, '-phone.png')});
        await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'dark'}]);
        await tab.screenshot({path: screenshot.replace(/\.png$/, '-phone-dark.png')});
        await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'light'}]);
      }
    }
    // On a phone the table is the legend: each file's colour beside its
    // name; and the larger picture is its own size, its labels legible,
    // scrolled within its box.
    {
      const legend = await tab.evaluate(() => {
        const svg = document.querySelector('#picture-box svg');
        return [...document.querySelectorAll('#plan-table tbody tr')].map((row) => {
          const name = row.cells[0].textContent;
          const sector = svg.querySelector('path[data-file="' + name + '"]');
          const swatch = getComputedStyle(row.querySelector('.swatch'));
          return name + ' ' + (sector && swatch.backgroundColor ===
                               getComputedStyle(sector).fill ? 'ok' : swatch.backgroundColor);
        });
      });
      check(legend.length === 10 && legend.every((l) => l.endsWith(' ok')),
            'each row has its file\'s colour in the picture: ' + legend.join(', '));
      await tab.click('#zoom');
      const label = await tab.evaluate(() => {
        const words = [...document.querySelectorAll('#picture-box svg text')].find(
            (t) => t.textContent.startsWith('PROG: '));
        const box = document.getElementById('picture-box');
        return {height: words.getBoundingClientRect().height,
                scrolls: box.scrollWidth > box.clientWidth};
      });
      await tab.click('#zoom');
      check(label.height >= 11 && label.scrolls,
            'the larger picture\'s legend is legible at 390 px: ' + JSON.stringify(label));
    }
    // On a wide screen the picture stands beside the table, and large.
    await tab.setViewport({width: 1400, height: 900});
    const wide = await tab.evaluate(() => {
      for (const d of document.querySelectorAll('details')) d.open = false;
      const table = document.getElementById('plan-table').getBoundingClientRect();
      const figure = document.querySelector('#picture-box svg').getBoundingClientRect();
      return {tableRight: table.right, pictureLeft: figure.left, pictureWidth: figure.width,
              top: Math.abs(figure.top - table.top)};
    });
    check(wide.pictureLeft >= wide.tableRight && wide.pictureWidth >= 700 && wide.top < 200,
          'on a wide screen the picture is beside the table: ' + JSON.stringify(wide));

    // From 1280 px on, one left edge for the heading, the drop zone, the
    // verdict, the table and the sections, the picture within the screen.
    for (const width of [1280, 1600, 2200]) {
      await tab.setViewport({width, height: 900});
      const edges = await tab.evaluate(() => {
        const left = (selector) => Math.round(document.querySelector(selector)
                                                  .getBoundingClientRect().left);
        return {lefts: ['h1', '#drop-zone', '#verdict', '#plan-table', '#put h2',
                        '#compare h2', '#patch h2'].map(left),
                pictureRight: document.querySelector('#picture-box svg')
                                  .getBoundingClientRect().right,
                width: window.innerWidth,
                scroll: document.documentElement.scrollWidth};
      });
      check(edges.lefts.every((l) => Math.abs(l - edges.lefts[0]) <= 1) &&
                edges.pictureRight <= edges.width && edges.scroll <= edges.width,
            'the wide layout aligned at ' + width + ' px: ' + JSON.stringify(edges));
    }
    // Buttons and focus rings stand out from what is behind them, at least
    // 3:1, in both schemes (WCAG's relative luminance, worked out here).
    for (const scheme of ['light', 'dark']) {
      await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: scheme}]);
      await tab.evaluate(() => {
        window.contrastOf = (element, colour) => {
          const parse = (c) => (c.match(/[\d.]+/g) || []).map(Number);
          const lum = ([r, g, b]) => [r, g, b].map((v) => {
            const x = v / 255;
            return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
          }).reduce((sum, x, i) => sum + x * [0.2126, 0.7152, 0.0722][i], 0);
          let behind = element.parentElement;
          while (behind && (parse(getComputedStyle(behind).backgroundColor)[3] === 0 ||
                            getComputedStyle(behind).backgroundColor === 'transparent')) {
            behind = behind.parentElement;
          }
          const ground = parse(behind ? getComputedStyle(behind).backgroundColor :
                                        'rgb(255, 255, 255)');
          const [a, b] = [lum(parse(colour)), lum(ground)];
          return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        };
      });
      const buttons = await tab.evaluate(() => [...document.querySelectorAll('main button')]
          .filter((b) => b.checkVisibility())
          .map((b) => {
            const style = getComputedStyle(b);
            return {id: b.id || b.textContent.slice(0, 20),
                    contrast: Math.max(window.contrastOf(b, style.borderTopColor),
                                       window.contrastOf(b, style.backgroundColor))};
          }).filter((b) => b.contrast < 3));
      check(buttons.length === 0, 'every button at least 3:1 in the ' + scheme + ' scheme: ' +
            JSON.stringify(buttons));
      await tab.evaluate(() => window.scrollTo(0, 0));
      await tab.focus('h1').catch(() => null);
      await tab.evaluate(() => document.activeElement.blur());
      const rings = [];
      for (let i = 0; i < 40; ++i) {
        await tab.keyboard.press('Tab');
        rings.push(await tab.evaluate(() => {
          const e = document.activeElement;
          const style = getComputedStyle(e);
          return {at: e.id || e.tagName + ' ' + e.textContent.slice(0, 12),
                  style: style.outlineStyle,
                  contrast: Math.round(10 * window.contrastOf(e, style.outlineColor)) / 10};
        }));
      }
      // (The body is where Tab leaves the page for the browser's own parts.)
      const faint = rings.filter((r) => !r.at.startsWith('BODY') &&
                                 (r.style === 'none' || r.contrast < 3));
      check(faint.length === 0, 'every focus ring of 40 stops at least 3:1 in the ' + scheme +
            ' scheme: ' + JSON.stringify(faint));
    }
    await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'light'}]);
    // The wide screen as the page opens on it, in both schemes (the phone's
    // are made above).
    if (screenshot) {
      await tab.setViewport({width: 1280, height: 800});
      await tab.evaluate(() => window.scrollTo(0, 0));
      for (const [scheme, suffix] of [['light', '-wide.png'], ['dark', '-wide-dark.png']]) {
        await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: scheme}]);
        await tab.screenshot({path: screenshot.replace(/\.png$/, suffix)});
      }
      await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'light'}]);
    }
    await tab.setViewport({width: 900, height: 1200});
    if (screenshot) {
      await tab.evaluate(() => window.scrollTo(0, 0));
      await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'dark'}]);
      await tab.screenshot({path: screenshot.replace(/\.png$/, '-dark.png'), fullPage: true});
      await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'light'}]);
    }
    await tab.evaluate(() => {
      for (const d of document.querySelectorAll('details')) d.open = false;
    });
  }

  console.log('== a damaged gzip file');
  {
    await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
    const input = await tab.$('#picker');
    await input.uploadFile(damagedGzip);
    await tab.waitForFunction(
        () => ['Done', 'The file could not be read'].some(
            (s) => document.getElementById('status').textContent.startsWith(s)),
        {timeout: 60000});
    const said = await tab.$eval('#status', (p) => p.textContent);
    check(said === 'The file could not be read: damaged.d88.gz is a damaged gzip file (it ' +
              'cannot be decompressed), so nothing was cut',
          'a damaged gzip file says so instead of being cut as it is: ' + said);
    // Nothing of the disk before it stays on offer under its name.
    const left = await tab.evaluate(() => ({
      chosen: document.getElementById('chosen').textContent,
      links: [...document.querySelectorAll('main a')].map((a) => a.getAttribute('download')),
      picture: document.querySelectorAll('#picture-box svg').length,
      shown: ['results', 'put', 'compare', 'patch'].filter(
          (id) => !document.getElementById(id).hidden),
    }));
    check(left.chosen === 'File: damaged.d88.gz' && left.links.length === 0 &&
              left.picture === 0 && left.shown.length === 0,
          'and the last disk\'s files, zip and picture are gone: ' + JSON.stringify(left));
  }
  console.log('== a large file, cancelled');
  {
    const input = await tab.$('#picker');
    const shownBefore = await tab.evaluate(() => ({
      summary: document.getElementById('summary').textContent,
      results: document.getElementById('results').hidden,
    }));
    await input.uploadFile(crafted);
    // While it works: a progress bar, how much is read, and a Cancel button.
    // (Once the cut has begun: the file is first looked at, to know what
    // it is.)
    await tab.waitForFunction(
        () => !document.getElementById('working').hidden &&
            / read of [\d,.]+ MB \(\d+%\)$/.test(
                document.getElementById('read-count').textContent) &&
            document.getElementById('status').textContent.startsWith('long-chain.d88: '),
        {timeout: 60000});
    const busy = await tab.evaluate(() => ({
      picker: document.getElementById('picker').disabled,
      progress: Boolean(document.querySelector('#working progress')),
      beside: document.getElementById('status').nextElementSibling.id,
      read: document.getElementById('read-count').textContent,
    }));
    check(busy.picker && busy.progress && busy.beside === 'working',
          'a progress bar and Cancel beside the work, and how much of the file is read: ' +
              busy.read);
    await tab.click('#cancel');
    const after = await tab.evaluate(() => ({
      status: document.getElementById('status').textContent,
      working: document.getElementById('working').hidden,
      picker: document.getElementById('picker').disabled,
      results: document.getElementById('results').hidden,
    }));
    const kept = await tab.evaluate(() => ({
      summary: document.getElementById('summary').textContent,
      results: document.getElementById('results').hidden,
    }));
    check(after.status.startsWith('Cancelled: long-chain.d88 was not cut') &&
              after.status.endsWith('. Choose or drop a file.') && after.working &&
              !after.picker,
          'Cancel stops the work and says so: ' + after.status);
    check(kept.summary === shownBefore.summary && kept.results === shownBefore.results,
          'what was shown before the cancelled file is still shown: ' + kept.summary);
    // The page works on after it: the next file is cut as before.
    await input.uploadFile(sample);
    const done = await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 60000}).then(() => true, () => false);
    const links = await tab.$$eval('#plan-table a, #downloads a', (as) => as.length);
    check(done && links === 11, 'after a Cancel the next file is cut: ' + links + ' links');
    // Escape cancels too.
    await input.uploadFile(crafted);
    await tab.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('long-chain.d88: '),
        {timeout: 60000});
    await tab.keyboard.press('Escape');
    const escaped = await tab.evaluate(() => ({
      status: document.getElementById('status').textContent,
      working: document.getElementById('working').hidden,
    }));
    check(escaped.status.startsWith('Cancelled: long-chain.d88 was not cut') && escaped.working,
          'Escape cancels the work: ' + escaped.status);
  }
  console.log('== the files before the picture');
  {
    // A page of its own whose worker's picture is held back until the test
    // lets it through: what the page shows between the two, and a Cancel
    // then.
    const held = await browser.newPage();
    held.on('pageerror', (e) => pageErrors.push(String(e)));
    await held.evaluateOnNewDocument(() => {
      const Real = window.Worker;
      window.heldPictures = [];
      window.Worker = class extends Real {
        set onmessage(handler) {
          super.onmessage = (e) => {
            if (e.data && e.data.type === 'runPicture') {
              window.heldPictures.push(() => handler(e));
              window.pictureHandler = handler;
            } else {
              handler(e);
            }
          };
        }
      };
    });
    await held.goto(pathToFileURL(page).href);
    const input = await held.$('#picker');
    const state = () => held.evaluate(() => ({
      status: document.getElementById('status').textContent,
      links: document.querySelectorAll('#plan-table a, #downloads a').length,
      drawn: Boolean(document.querySelector('#picture-box svg')),
      picker: document.getElementById('picker').disabled,
      working: !document.getElementById('working').hidden,
      json: document.querySelectorAll('#json-link a').length,
      hex: document.querySelectorAll('#hex-list .hex').length,
    }));
    await input.uploadFile(sample);
    await held.waitForFunction(() => window.heldPictures.length === 1, {timeout: 60000});
    // The frame after the links, when the JSON and the hex views come.
    await held.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    const waiting = await state();
    check(waiting.links === 11 && !waiting.drawn &&
              waiting.status === 'sample.d88: Drawing the picture…' && waiting.picker &&
              waiting.working && waiting.json === 1 && waiting.hex === 10,
          'the files, the JSON and the hex views are there before the picture: ' +
              JSON.stringify(waiting));
    await held.evaluate(() => window.heldPictures.splice(0).forEach((f) => f()));
    await held.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 20000}).catch(() => null);
    const drawn = await state();
    check(drawn.drawn && !drawn.picker && !drawn.working &&
              drawn.status === 'Done: 10 of 10 files cut from sample.d88.' + kNoFs,
          'the picture, when it comes, ends the work: ' + JSON.stringify(drawn));
    // Cancelled while the picture is drawn: the files stay.
    await held.evaluate(() => { document.getElementById('status').textContent = ''; });
    await input.uploadFile(sample);
    await held.waitForFunction(() => window.heldPictures.length === 1, {timeout: 60000});
    await held.click('#cancel');
    const cancelled = await state();
    check(cancelled.status === 'Cancelled: the picture of sample.d88 was not drawn.' &&
              cancelled.links === 11 && !cancelled.drawn && !cancelled.picker &&
              !cancelled.working,
          'Cancel while the picture is drawn keeps the files and says so: ' +
              JSON.stringify(cancelled));
    await held.evaluate(() => { window.heldPictures.length = 0; });
    await input.uploadFile(sample);
    await held.waitForFunction(() => window.heldPictures.length === 1, {timeout: 60000});
    await held.evaluate(() => window.heldPictures.splice(0).forEach((f) => f()));
    const again = await held.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 20000}).then(() => true, () => false);
    check(again && (await state()).drawn, 'after that Cancel the next file is cut and drawn');
    // A picture the worker could not draw: the files stay, and the status
    // says why there is none (the figure it would have been in is hidden).
    await held.evaluate(() => { document.getElementById('status').textContent = ''; });
    await input.uploadFile(sample);
    await held.waitForFunction(() => window.heldPictures.length === 1, {timeout: 60000});
    await held.evaluate(() => {
      window.heldPictures.length = 0;
      window.pictureHandler(
          {data: {type: 'runPicture', svg: '', messages: 'd88info: out of memory\n'}});
    });
    await held.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Done'),
        {timeout: 20000}).catch(() => null);
    const failed = await state();
    const statusSeen = await held.evaluate(
        () => document.getElementById('status').getBoundingClientRect().height > 1);
    check(failed.status === 'Done: 10 of 10 files cut from sample.d88.' + kNoFs +
                  ' No picture: out of memory.' &&
              failed.links === 11 && !failed.drawn && !failed.working && statusSeen,
          'a picture that could not be drawn is said, and the files stay: ' +
              JSON.stringify(failed));
    await held.close();
  }
  console.log('== Convert: the formats that hold the disk, the losses of the others');
  {
    // What d88conv writes for the sample, run as a user runs it.
    const dir = fs.mkdtempSync(path.join(work, 'conv-'));
    fs.copyFileSync(sample, path.join(dir, 'sample.d88'));
    const conv = (args) => spawnSync(path.join(bin, 'd88conv'), args, {
      cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: {...process.env, LC_ALL: 'C.UTF-8'},
    });
    const refused = conv(['sample.d88', 'refused.hfe']);
    check(refused.status === 1 && !fs.existsSync(path.join(dir, 'refused.hfe')),
          'd88conv refuses the sample as HFE without --lossy (its name is lost)');
    const nativeBytes = (args, out) => {
      const r = conv([...args, 'sample.d88', out]);
      return r.status === 0 ? fs.readFileSync(path.join(dir, out)) : Buffer.alloc(0);
    };
    const nativeD88 = nativeBytes(['--to', 'd88'], 'whole.d88x');
    const nativeHfe = nativeBytes(['--lossy'], 'lossy.hfe');
    const nativeRaw = nativeBytes(['--lossy', '--geometry', '40,2,16,256'], 'lossy.2d');

    const tab2 = await browser.newPage();
    tab2.on('pageerror', (e) => pageErrors.push(String(e)));
    await tab2.setRequestInterception(true);
    tab2.on('request', (request) => {
      const url = request.url();
      if (url.startsWith('file:') || url.startsWith('blob:') || url.startsWith('data:')) {
        request.continue();
      } else {
        remote.push(url);
        request.abort();
      }
    });
    await tab2.setOfflineMode(true);
    await tab2.setViewport({width: 900, height: 1200});
    await tab2.goto(pathToFileURL(page).href);
    await tab2.waitForFunction(
        () => document.getElementById('status').textContent.startsWith('Ready'));
    await (await tab2.$('#picker')).uploadFile(sample);
    await tab2.waitForFunction(() => document.querySelectorAll('#convert-table tbody tr').length === 6,
                               {timeout: 60000}).catch(() => null);
    const rows = await tab2.evaluate(() => [...document.querySelectorAll('#convert-table tbody tr')]
        .map((r) => ({id: r.id, losses: [...r.querySelectorAll('.convert-loss-list li')]
                          .map((li) => li.textContent),
                      text: r.querySelector('.convert-losses').textContent,
                      link: r.querySelector('a')?.getAttribute('download') || null,
                      button: r.querySelector('button')?.textContent || null,
                      geometry: [...r.querySelectorAll('select option')].map((o) => o.textContent)})));
    const row = (format) => rows.find((r) => r.id === 'convert-' + format) || {};
    check(rows.map((r) => r.id).join() ===
              'convert-raw,convert-hfe,convert-fdi,convert-d88,convert-dim,convert-imd',
          'the sample offers the six formats, in order: ' + rows.map((r) => r.id).join());
    check(row('d88').link === 'sample-converted.d88' && row('d88').losses.length === 0 &&
              row('d88').text.includes('whole disk'),
          'D88 holds the whole disk and is offered at once: ' + JSON.stringify(row('d88')));
    for (const format of ['hfe', 'fdi', 'imd']) {
      check(row(format).link === null && row(format).button === 'Convert anyway' &&
                JSON.stringify(row(format).losses) === '["the disk name: the image header"]',
            format + ' lists its loss, the disk name, and converts only when asked: ' +
                JSON.stringify(row(format)));
    }
    check(row('dim').link === null && row('dim').button === null &&
              row('dim').text.includes('not 40 x 2 x 16 x 256'),
          'DIM says why it cannot hold a 2D disk: ' + JSON.stringify(row('dim')));
    // 327,680 bytes are 40 x 2 x 16 x 256, 40 x 2 x 8 x 512 and
    // 80 x 1 x 8 x 512: no raw image until one is chosen.
    check(row('raw').link === null && row('raw').button === null &&
              JSON.stringify(row('raw').geometry) ===
                  '["Choose one","40 x 2 x 16 x 256 (the disk\'s own)","40 x 2 x 8 x 512",' +
                  '"80 x 1 x 8 x 512"]',
          'raw asks which of the geometries of its size: ' + JSON.stringify(row('raw')));
    const d88Bytes = await linkBytes(tab2, '#convert-d88 a');
    check(d88Bytes.length > 0 && d88Bytes.equals(nativeD88),
          "the D88 downloaded is d88conv's, byte for byte");

    // Converted anyway: then d88conv --lossy's bytes, and its words.
    await tab2.click('#convert-hfe button');
    await tab2.waitForFunction(() => document.querySelector('#convert-hfe a'),
                               {timeout: 30000}).catch(() => null);
    const hfe = await tab2.evaluate(() => ({
      name: document.querySelector('#convert-hfe a')?.getAttribute('download'),
      words: document.getElementById('convert-messages').textContent,
    }));
    check(hfe.name === 'sample.hfe' &&
              hfe.words.includes('d88conv: lost: the disk name: the image header') &&
              hfe.words.startsWith('converted sample.d88 (D88, media 0x00) to sample.hfe (hfe, '),
          'HFE converted anyway is named after the disk, its loss said: ' + JSON.stringify(hfe));
    check((await linkBytes(tab2, '#convert-hfe a')).equals(nativeHfe),
          "the HFE downloaded is d88conv --lossy's, byte for byte");

    await tab2.select('#convert-geometry', '0');
    await tab2.waitForFunction(() => document.querySelector('#convert-raw button'),
                               {timeout: 30000}).catch(() => null);
    await tab2.click('#convert-raw button');
    await tab2.waitForFunction(() => document.querySelector('#convert-raw a'),
                               {timeout: 30000}).catch(() => null);
    check(await tab2.evaluate(
              () => document.querySelector('#convert-raw a')?.getAttribute('download')) ===
              'sample.2d' &&
              (await linkBytes(tab2, '#convert-raw a')).equals(nativeRaw),
          "the raw image in the geometry chosen is d88conv --geometry's, byte for byte");
    const violations = await axeFinds(tab2);
    check(violations.length === 0,
          'axe-core finds nothing in Convert: ' + violations.join(', '));

    // The sample without its name (the header's first 16 bytes) loses
    // nothing as HFE: offered at once, d88conv's file without --lossy.
    const unnamed = path.join(dir, 'unnamed.d88');
    const bytes = Buffer.from(whole);
    bytes.fill(0, 0, 16);
    fs.writeFileSync(unnamed, bytes);
    const plain = conv(['unnamed.d88', 'unnamed.hfe']);
    await (await tab2.$('#picker')).uploadFile(unnamed);
    await tab2.waitForFunction(() => document.querySelector('#convert-hfe a')?.download ===
                                   'unnamed.hfe', {timeout: 60000}).catch(() => null);
    check(plain.status === 0 &&
              (await linkBytes(tab2, '#convert-hfe a'))
                  .equals(fs.readFileSync(path.join(dir, 'unnamed.hfe'))) &&
              (await tab2.$('#convert-hfe button')) === null,
          "a disk HFE holds whole is offered as HFE at once, d88conv's file byte for byte");

    // A file cut short: d88conv's warnings, said once for the section; as
    // D88 it loses the count field of its track cut short, and converted
    // anyway it is d88conv --lossy's file, with its words.
    fs.copyFileSync(damaged, path.join(dir, path.basename(damaged)));
    const nativeCut = conv(['--lossy', '--to', 'd88', '--', path.basename(damaged), 'cut.d88x']);
    const nativeWarnings = nativeCut.stderr.toString().split('\n')
        .filter((line) => line.includes(': warning: ')).join('\n') + '\n';
    await (await tab2.$('#picker')).uploadFile(damaged);
    await tab2.waitForFunction(
        () => document.getElementById('convert-messages').textContent.includes('damaged.d88'),
        {timeout: 60000}).catch(() => null);
    const cutWarned = await tab2.evaluate(() => ({
      shown: !document.getElementById('convert-details').hidden,
      words: document.getElementById('convert-messages').textContent,
      d88: [...document.querySelectorAll('#convert-d88 li')].map((li) => li.textContent),
    }));
    check(cutWarned.shown && cutWarned.words === nativeWarnings &&
              nativeWarnings.startsWith('d88conv: warning: damaged.d88: track 3 (C1 H1)') &&
              cutWarned.d88.length === 1 && cutWarned.d88[0].startsWith('sector-count fields'),
          "a file cut short: d88conv's warnings word for word, D88's one loss listed: " +
              JSON.stringify({...cutWarned, words: cutWarned.words.slice(0, 200)}));
    await tab2.click('#convert-d88 button');
    await tab2.waitForFunction(() => document.querySelector('#convert-d88 a'),
                               {timeout: 30000}).catch(() => null);
    const cutWords = await tab2.$eval('#convert-messages', (e) => e.textContent);
    check(nativeCut.status === 0 &&
              cutWords === (nativeCut.stdout.toString() + nativeCut.stderr.toString())
                  .replace('cut.d88x', 'damaged-converted.d88') &&
              (await linkBytes(tab2, '#convert-d88 a'))
                  .equals(fs.readFileSync(path.join(dir, 'cut.d88x'))),
          "converted anyway, it is d88conv --lossy's file, with its words: " +
              JSON.stringify(cutWords.slice(0, 200)));
    await tab2.close();
  }
  console.log('== a dark scheme');
  {
    await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'dark'}]);
    const dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const darkPicture = await tab.evaluate(() => {
      const svg = document.querySelector('#picture-box svg');
      return svg && [getComputedStyle(svg.querySelector('rect')).fill,
                     getComputedStyle(svg.querySelector('text')).fill];
    });
    check(darkPicture && darkPicture[0] === 'rgb(30, 30, 30)' &&
              darkPicture[1] === 'rgb(230, 230, 230)',
          'the picture is drawn dark in the dark scheme: ' + JSON.stringify(darkPicture));
    // The browser's own parts (buttons, file pickers, scroll bars) are
    // drawn dark too (axeFinds looks at each state in the dark as well).
    const controls = await tab.evaluate(() => ({
      scheme: getComputedStyle(document.documentElement).colorScheme,
      meta: document.querySelector('meta[name="color-scheme"]')?.content,
      button: getComputedStyle(document.getElementById('sample')).backgroundColor,
    }));
    await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'light'}]);
    const light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const lightButton = await tab.evaluate(
        () => getComputedStyle(document.getElementById('sample')).backgroundColor);
    check(controls.scheme === 'light dark' && controls.meta === 'light dark' &&
              controls.button !== lightButton,
          'the page declares both schemes, its buttons drawn in each: ' +
              JSON.stringify({...controls, lightButton}));
    check(dark === 'rgb(22, 22, 22)' && light !== dark,
          'the page follows the system\'s dark scheme: ' + dark + ' / ' + light);
  }
  check(remote.length === 0, 'no request to any other host: ' + remote.join(' '));
  check(pageErrors.length === 0, 'no error on the page: ' + pageErrors.join(' '));
} finally {
  await browser.close();
  fs.rmSync(work, {recursive: true, force: true});
}
console.log(failures === 0 ? 'all passed' : failures + ' failed');
process.exit(failures === 0 ? 0 : 1);
