// The page's "Files on this disk", in Debian's Chromium from file:// with
// the network off: a FAT12 disk made by mtools (an independent FAT
// implementation) on a raw image, wrapped into D88 here at the format's
// literal offsets, shows its files as d88fs lists them; each download and
// the zip of all are byte for byte what mcopy put on the disk and d88fs get
// writes. Files put onto a FAT12 disk from the page (chosen, or dropped on
// the table), replaced once the page asked, and deleted give a new image
// byte for byte d88fs put's and rm's; a name the disk cannot hold is
// refused in the library's words. The sample disk, which holds no file
// system, says so.
//   node page_fs_test.mjs --page build-web/web/index.html --bin build
//       [--screenshot web/screenshot-disk-files.png]
// --bin is a native build tree holding d88fs and make_sample_d88.
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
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
let failures = 0;

function check(condition, what) {
  if (!condition) failures++;
  console.log((condition ? 'ok: ' : 'FAIL: ') + what);
}

const hasMtools = ['mformat', 'mcopy', 'mmd', 'mdel'].every(
    (t) => spawnSync('sh', ['-c', 'command -v ' + t]).status === 0);
if (!hasMtools) {
  console.log('skipped: mtools is not installed (Debian: apt-get install mtools), ' +
              'so no FAT disk is made');
  process.exit(0);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'd88cut-web-fs-'));

// A D88 image of a raw sector image: the 0x2B0-byte header (the name at 0,
// the media byte at 0x1B, the disk's size at 0x1C, the track table of
// 4-byte offsets at 0x20), then each track's records: 16 bytes of C, H, R,
// N, the sector count at 4 and the data length at 14, and the data.
function d88OfRaw(raw, {heads, sectors, sizeCode, media}) {
  const size = 128 << sizeCode;
  const tracks = raw.length / (sectors * size);
  const header = Buffer.alloc(0x2B0);
  header.write('FILES', 0, 'latin1');
  header[0x1B] = media;
  const records = [];
  let at = 0x2B0;
  for (let t = 0; t < tracks; t++) {
    header.writeUInt32LE(at, 0x20 + 4 * t);
    for (let r = 0; r < sectors; r++) {
      const record = Buffer.alloc(16 + size);
      record[0] = Math.floor(t / heads);
      record[1] = t % heads;
      record[2] = r + 1;
      record[3] = sizeCode;
      record.writeUInt16LE(sectors, 4);
      record.writeUInt16LE(size, 14);
      raw.copy(record, 16, (t * sectors + r) * size, (t * sectors + r + 1) * size);
      records.push(record);
      at += record.length;
    }
  }
  header.writeUInt32LE(at, 0x1C);
  return Buffer.concat([header, ...records]);
}

// The files, as mcopy puts them on a 2HD disk (77 x 2 x 8 x 1024): sizes
// either side of a cluster, an empty file, one of 300,000 bytes, a file in
// a folder, one deleted, and one whose name Windows reserves.
function pattern(n, seed) {
  const b = Buffer.alloc(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}
const sources = {
  'EMPTY.BIN': Buffer.alloc(0),
  'ONE.TXT': Buffer.from('x'),
  'F1023.BIN': pattern(1023, 1),
  'F1024.BIN': pattern(1024, 2),
  'F1025.BIN': pattern(1025, 3),
  'BIG.BIN': pattern(300000, 4),
  'NUX.TXT': Buffer.from('a name Windows keeps for itself, once renamed\r\n'),
  'GONE.TXT': pattern(2000, 5),
};
const inner = pattern(5000, 6);
const raw = path.join(work, 'disk.raw');
const tools = {...process.env, MTOOLS_SKIP_CHECK: '1'};
const mtools = (...args) => execFileSync(args[0], args.slice(1), {cwd: work, env: tools});
mtools('mformat', '-i', raw, '-C', '-t', '77', '-h', '2', '-n', '8', '-S', '3', '-M', '1024',
       '::');
fs.mkdirSync(path.join(work, 'in'));
for (const [name, bytes] of Object.entries(sources)) {
  fs.writeFileSync(path.join(work, 'in', name), bytes);
  mtools('mcopy', '-i', raw, path.join('in', name), '::' + name);
}
fs.writeFileSync(path.join(work, 'INNER.TXT'), inner);
mtools('mmd', '-i', raw, '::SUB');
mtools('mcopy', '-i', raw, 'INNER.TXT', '::SUB/INNER.TXT');
mtools('mdel', '-i', raw, '::GONE.TXT');
// NUX.TXT made NUL.TXT in its directory entry (11 bytes of name and
// extension): a name no Windows file can have.
const rawBytes = fs.readFileSync(raw);
const entryAt = rawBytes.indexOf(Buffer.from('NUX     TXT', 'latin1'));
check(entryAt > 0, 'mformat and mcopy made the disk (NUX.TXT at ' + entryAt + ')');
rawBytes.write('NUL', entryAt, 'latin1');
// And ONE.TXT a name in Shift-JIS, as Japanese disks have them: 日本.TXT.
const oneAt = rawBytes.indexOf(Buffer.from('ONE     TXT', 'latin1'));
check(oneAt > 0, 'ONE.TXT is on the disk, at ' + oneAt);
Buffer.from([0x93, 0xFA, 0x96, 0x7B, 0x20]).copy(rawBytes, oneAt);
const disk = path.join(work, 'files.d88');
fs.writeFileSync(disk, d88OfRaw(rawBytes, {heads: 2, sectors: 8, sizeCode: 3, media: 0x20}));
const expected = {...sources, 'SUB/INNER.TXT': inner};
delete expected['GONE.TXT'];
delete expected['NUX.TXT'];
delete expected['ONE.TXT'];
expected['\u65E5\u672C.TXT'] = sources['ONE.TXT'];

// What d88fs says and writes of the disk, as a user runs it.
const env = {...process.env, LC_ALL: 'C.UTF-8'};
const listing = JSON.parse(execFileSync(path.join(bin, 'd88fs'), ['ls', '--json', 'files.d88'],
                                        {cwd: work, env}).toString());
const got = path.join(work, 'got');
fs.mkdirSync(got);
execFileSync(path.join(bin, 'd88fs'), ['get', '-C', got, disk], {env});
// Every path d88fs get made, folders ending in '/'.
function walk(dir, prefix = '') {
  const out = [];
  for (const e of fs.readdirSync(dir, {withFileTypes: true})) {
    out.push(prefix + e.name + (e.isDirectory() ? '/' : ''));
    if (e.isDirectory()) out.push(...walk(path.join(dir, e.name), prefix + e.name + '/'));
  }
  return out.sort();
}
const written = walk(got);
const nul = written.find((p) => p.startsWith('NUL'));
check(nul && nul !== 'NUL.TXT', 'd88fs get writes NUL.TXT under a name of its own: ' + nul);
expected[nul] = sources['NUX.TXT'];
check(JSON.stringify(written.filter((p) => !p.endsWith('/'))) ===
          JSON.stringify(Object.keys(expected).sort()),
      'd88fs get writes the files mcopy put on the disk: ' + written.join(' '));

// A hostile disk: every slot of the root directory gives one chain of
// 1.2 MB as its file's, some 540 MB if each were read; the chain is the
// first file's, the others are said to run into it, as d88fs get says.
const crossed = path.join(work, 'crossed.d88');
const crossedRaw = path.join(work, 'crossed.raw');
mtools('mformat', '-i', crossedRaw, '-C', '-t', '77', '-h', '2', '-n', '8', '-S', '3', '-M',
       '1024', '::');
fs.writeFileSync(path.join(work, 'LONG.BIN'), pattern(1200000, 7));
mtools('mcopy', '-i', crossedRaw, 'LONG.BIN', '::LONG.BIN');
let crossedSlots = 0;
{
  const b = fs.readFileSync(crossedRaw);
  // The boot sector's BPB: bytes a sector at 0x0B, reserved sectors at
  // 0x0E, FATs at 0x10, root entries at 0x11, sectors a FAT at 0x16.
  const rootAt = b.readUInt16LE(0x0B) * (b.readUInt16LE(0x0E) + b[0x10] * b.readUInt16LE(0x16));
  crossedSlots = b.readUInt16LE(0x11);
  const first = b.subarray(rootAt, rootAt + 32);
  check(first.toString('latin1', 0, 11) === 'LONG    BIN', 'mcopy wrote LONG.BIN first');
  for (let i = 1; i < crossedSlots; i++) {
    first.copy(b, rootAt + 32 * i);
    b.write('L' + String(i).padStart(4, '0') + '   BIN', rootAt + 32 * i, 'latin1');
  }
  fs.writeFileSync(crossed, d88OfRaw(b, {heads: 2, sectors: 8, sizeCode: 3, media: 0x20}));
}

// An N88-BASIC 2D disk laid out here byte by byte (80 track sides of 16
// sectors of 256 bytes, 0xFF as formatted): the directory on C18 H1 (track
// side 37, at 0x25000), its FAT in R14 to R16 (0x25D00, 0x25E00, 0x25F00)
// marking the system track's clusters 74 and 75 0xFE; one text file, NOTE,
// in cluster 10 (track side 5, R1 to R8), 0xC2: its last cluster, 2
// sectors used. N88 records whole sectors: the file is those 512 bytes.
const n88 = path.join(work, 'note.d88');
const n88Raw = Buffer.alloc(327680, 0xFF);
for (let i = 0; i < n88Raw.length; i += 4) n88Raw[i] = (i >> 8) & 0xFF;
n88Raw.fill(0xFF, 0x25000, 0x26000);
for (const at of [0x25D00, 0x25E00, 0x25F00]) {
  n88Raw[at + 74] = 0xFE;
  n88Raw[at + 75] = 0xFE;
  n88Raw[at + 10] = 0xC2;
}
n88Raw.write('NOTE     ', 0x25000, 'latin1');
n88Raw[0x25000 + 9] = 0x00;  // attribute: text
n88Raw[0x25000 + 10] = 10;   // first cluster
Buffer.from('10 PRINT "HELLO"\r\n\x1A').copy(n88Raw, 5 * 4096);
fs.writeFileSync(n88, d88OfRaw(n88Raw, {heads: 2, sectors: 16, sizeCode: 1, media: 0x00}));

// A 2DD disk (80 x 2 x 9 x 512) made by mformat, OLD.TXT on it, to put
// files onto and delete them from; the host files have a time of their
// own, which FAT12 records.
const edit = path.join(work, 'edit.d88');
{
  const editRaw = path.join(work, 'edit.raw');
  mtools('mformat', '-i', editRaw, '-C', '-t', '80', '-h', '2', '-n', '9', '::');
  fs.writeFileSync(path.join(work, 'OLD.TXT'), pattern(700, 8));
  mtools('mcopy', '-i', editRaw, 'OLD.TXT', '::OLD.TXT');
  fs.writeFileSync(edit, d88OfRaw(fs.readFileSync(editRaw),
                                  {heads: 2, sectors: 9, sizeCode: 2, media: 0x10}));
}
const hostFiles = path.join(work, 'host');
fs.mkdirSync(hostFiles);
const hostTime = new Date(2024, 4, 6, 7, 8, 10);
function hostFile(name, bytes) {
  const file = path.join(hostFiles, name);
  fs.writeFileSync(file, bytes);
  fs.utimesSync(file, hostTime, hostTime);
  return file;
}
const newBin = hostFile('NEW.BIN', pattern(3000, 9));
const oldTxt = hostFile('OLD.TXT', pattern(5000, 10));  // larger than the one on the disk
const dropTxt = hostFile('DROP.TXT', Buffer.from('dropped on the table\r\n'));
// d88fs's own change of `from` into `to`, as a user runs it: its status
// and what it says.
function d88fsEdit(verb, from, to, ...names) {
  return spawnSync(path.join(bin, 'd88fs'), [verb, from, to, ...names], {env});
}
const canPut = d88fsEdit('put', edit, path.join(work, 'probe.d88'), newBin).status === 0;

const sample = path.join(work, 'sample.d88');
execFileSync(path.join(bin, 'make_sample_d88'), [sample]);
const sampleWhy = spawnSync(path.join(bin, 'd88fs'), ['ls', 'sample.d88'], {cwd: work, env})
                      .stderr.toString().trim().replace(/^.*no file system that d88fs reads: /, '');

// What axe-core finds on the page as it stands, every detail opened, in
// the light scheme and in the dark.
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

// Picks `file` and waits for the page to finish with it.
async function cut(tab, file) {
  await tab.evaluate(() => { document.getElementById('status').textContent = ''; });
  await (await tab.$('#picker')).uploadFile(file);
  await tab.waitForFunction(() => {
    const t = document.getElementById('status').textContent;
    return t !== '' && !t.endsWith('…');
  }, {timeout: 60000});
}

// Clicks each link `selector` finds, as a user does, and waits until the
// browser has saved them all in `dir`.
async function download(tab, session, selector, dir) {
  fs.mkdirSync(dir);
  await session.send('Browser.setDownloadBehavior',
                     {behavior: 'allow', downloadPath: dir, eventsEnabled: true});
  const links = await tab.$$(selector);
  const done = new Set();
  const finished = new Promise((resolve) => {
    session.on('Browser.downloadProgress', (e) => {
      if (e.state === 'completed' || e.state === 'canceled') done.add(e.guid);
      if (done.size === links.length) resolve();
    });
  });
  for (const a of links) {
    await a.click();
    await new Promise((r) => setTimeout(r, 100));
  }
  await Promise.race([finished, new Promise((r) => setTimeout(r, 20000))]);
}

// What the disk's own files say: the status under the table, the rows'
// names and sizes, the new image offered, the question and the focus.
function diskState(tab) {
  return tab.evaluate(() => ({
    status: document.getElementById('disk-files-status').textContent,
    rows: [...document.querySelectorAll('#disk-files-table tbody tr')].map(
        (tr) => tr.cells[0].textContent + ' ' + tr.cells[1].textContent),
    caption: document.querySelector('#disk-files-table caption').textContent,
    offered: document.querySelector('#disk-files-new li')?.textContent || '',
    asking: document.getElementById('disk-ask').open,
    question: document.getElementById('disk-ask-heading').textContent,
    focus: document.activeElement.id || document.activeElement.getAttribute('aria-label') ||
        document.activeElement.tagName,
    summary: document.getElementById('summary').textContent,
  }));
}

// Waits for the change under way to end (the status under the table says
// how it did), or for its question.
async function changed(tab) {
  await tab.waitForFunction(() => {
    const t = document.getElementById('disk-files-status').textContent;
    return document.getElementById('disk-ask').open ||
        (t !== '' && !t.endsWith('…') && document.getElementById('working').hidden);
  }, {timeout: 60000});
  return diskState(tab);
}

async function clearDiskStatus(tab) {
  await tab.evaluate(() => { document.getElementById('disk-files-status').textContent = ''; });
}

// Chooses `files` with Put files…, as a user does.
async function putChosen(tab, files) {
  await clearDiskStatus(tab);
  const [chooser] = await Promise.all([tab.waitForFileChooser(), tab.click('#disk-put')]);
  await chooser.accept(files);
  return changed(tab);
}

// Drops the host file `file` on the table, as `name`, with the host
// files' time.
function dropOnTable(tab, name, file) {
  return tab.evaluate((name, data, time) => {
    document.getElementById('disk-files-status').textContent = '';
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name,
                                {lastModified: time}));
    const target = document.querySelector('#disk-files-table tbody td');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true,
                                                cancelable: true}));
    }
  }, name, fs.readFileSync(file).toString('base64'), hostTime.getTime());
}

// Whether `image` (the page's new image) is what d88fs `verb` makes of
// the D88 file `from` with `names`, written to `to`: '' when it is, else
// what differs. Without d88fs put, the page's image is written to `to`
// and is to hold, as d88fs get writes them, the files `expected` ({name:
// bytes}), and fsck.fat to find nothing on its sectors.
function madeLikeD88fs(image, verb, from, to, names, expected) {
  if (canPut) {
    const made = d88fsEdit(verb, from, to, ...names);
    if (made.status !== 0) return 'd88fs ' + verb + ' failed: ' + made.stderr;
    return image.bytes.equals(fs.readFileSync(to)) ? '' :
        'the bytes differ from d88fs ' + verb + '\'s';
  }
  fs.writeFileSync(to, image.bytes);
  const dir = to + '.files';
  fs.mkdirSync(dir);
  execFileSync(path.join(bin, 'd88fs'), ['get', '-C', dir, to], {env});
  const got = fs.readdirSync(dir).sort();
  if (JSON.stringify(got) !== JSON.stringify(Object.keys(expected).sort())) {
    return 'd88fs get writes ' + got.join(' ');
  }
  const differing = got.filter((n) => !fs.readFileSync(path.join(dir, n)).equals(expected[n]));
  if (differing.length > 0) return 'd88fs get writes other bytes for ' + differing.join(' ');
  // Each record's data in turn: the disk's sectors in order, as a raw image.
  const sectors = [];
  for (let at = 0x2B0; at + 16 <= image.bytes.length;) {
    const length = image.bytes.readUInt16LE(at + 14);
    sectors.push(image.bytes.subarray(at + 16, at + 16 + length));
    at += 16 + length;
  }
  fs.writeFileSync(to + '.raw', Buffer.concat(sectors));
  const fsck = spawnSync('fsck.fat', ['-n', to + '.raw']);
  return fsck.status === 0 ? '' : 'fsck.fat -n finds: ' + fsck.stdout;
}

// The new image on offer, downloaded as the user takes it.
let downloads = 0;
async function offeredImage(tab, session) {
  const dir = path.join(work, 'edited-' + ++downloads);
  await download(tab, session, '#disk-files-new a', dir);
  const names = fs.readdirSync(dir);
  return {name: names.join(' '), bytes: names.length === 1 ?
      fs.readFileSync(path.join(dir, names[0])) : Buffer.alloc(0)};
}

// Puts, a replace, a delete, a drop and a bad name, each image the page
// offers compared with d88fs's own change of the one before it.
async function editOnPage(tab, session) {
  const files = {'OLD.TXT': pattern(700, 8)};
  await cut(tab, edit);
  let state = await diskState(tab);
  check(JSON.stringify(state.rows) === JSON.stringify(['OLD.TXT 700 bytes']) &&
            state.offered === '',
        'the disk mformat made lists OLD.TXT: ' + state.rows.join(', '));

  // A file chosen with Put files….
  state = await putChosen(tab, [newBin]);
  const step1 = path.join(work, 'step1.d88');
  let image = await offeredImage(tab, session);
  files['NEW.BIN'] = fs.readFileSync(newBin);
  let differs = madeLikeD88fs(image, 'put', edit, step1, [newBin], files);
  check(state.status.startsWith('Done: NEW.BIN put. edit-edited.d88 holds the disk') &&
            image.name === 'edit-edited.d88' && state.offered.startsWith('edit-edited.d88 (') &&
            state.offered.endsWith('this disk with NEW.BIN put)'),
        'the new image is offered under the disk\'s name: ' + state.status + ' / ' +
            state.offered);
  check(differs === '', 'it is what d88fs put makes of the disk: ' + (differs || 'it is'));
  check(JSON.stringify(state.rows) ===
            JSON.stringify(['OLD.TXT 700 bytes', 'NEW.BIN 3,000 bytes']) &&
            state.caption.includes('edit-edited.d88'),
        'the table lists the new image\'s files: ' + state.rows.join(', '));
  check(state.summary.includes('edit.d88') && !state.summary.includes('edited'),
        'the verdict is still the opened disk\'s: ' + state.summary);
  const fromTable = await tab.evaluate(async () => {
    const a = [...document.querySelectorAll('#disk-files-table a')]
                  .find((l) => l.getAttribute('download') === 'NEW.BIN');
    return a ? [...new Uint8Array(await (await fetch(a.href)).arrayBuffer())] : [];
  });
  check(Buffer.from(fromTable).equals(fs.readFileSync(newBin)),
        'NEW.BIN downloads from the new image as it was put');

  // A file of the same name: the page asks; Escape keeps the disk's,
  // Replace it replaces it.
  state = await putChosen(tab, [oldTxt]);
  check(state.asking && state.question === 'Replace OLD.TXT?' && state.focus === 'disk-ask-no',
        'a file of the same name asks first, Cancel focused: ' + state.question);
  const asked = await axeFinds(tab);
  check(asked.length === 0, 'axe-core finds nothing with the question open: ' + asked.join(', '));
  await tab.keyboard.press('Escape');
  state = await changed(tab);
  check(!state.asking &&
            state.status === 'Nothing was put onto the disk: OLD.TXT is kept as it is.' &&
            state.focus === 'disk-put' && state.rows.includes('OLD.TXT 700 bytes'),
        'Escape keeps it, the focus back on Put files…: ' + state.status);
  await putChosen(tab, [oldTxt]);
  await tab.click('#disk-ask-yes');
  state = await changed(tab);
  const step2 = path.join(work, 'step2.d88');
  image = await offeredImage(tab, session);
  files['OLD.TXT'] = fs.readFileSync(oldTxt);
  differs = madeLikeD88fs(image, 'put', step1, step2, [oldTxt], files);
  check(state.rows.includes('OLD.TXT 5,000 bytes') &&
            state.offered.endsWith('this disk with NEW.BIN put and OLD.TXT replaced)') &&
            differs === '',
        'Replace it replaces it, as d88fs put does: ' + (differs || state.rows.join(', ')));

  // A delete from the keyboard: Enter on the row's button, Shift+Tab to
  // Delete in the question, Enter.
  await clearDiskStatus(tab);
  const deleteNew = await tab.$('#disk-files-table button[aria-label="Delete NEW.BIN"]');
  check(deleteNew !== null, 'NEW.BIN has a Delete button');
  if (!deleteNew) return;
  await deleteNew.focus();
  await tab.keyboard.press('Enter');
  state = await changed(tab);
  check(state.asking && state.question === 'Delete NEW.BIN?', 'Delete asks first');
  await tab.keyboard.down('Shift');
  await tab.keyboard.press('Tab');
  await tab.keyboard.up('Shift');
  await tab.keyboard.press('Enter');
  state = await changed(tab);
  const step3 = path.join(work, 'step3.d88');
  image = await offeredImage(tab, session);
  delete files['NEW.BIN'];
  differs = madeLikeD88fs(image, 'rm', step2, step3, ['NEW.BIN'], files);
  check(state.status.startsWith('Done: NEW.BIN deleted.') &&
            JSON.stringify(state.rows) === JSON.stringify(['OLD.TXT 5,000 bytes']) &&
            differs === '',
        'it is deleted, as d88fs rm deletes it: ' + (differs || state.status));
  check(state.focus === 'Delete OLD.TXT',
        'the focus goes to the Delete button now in its place: ' + state.focus);

  // A file dropped on the table, and a name FAT12 cannot hold.
  await dropOnTable(tab, 'DROP.TXT', dropTxt);
  state = await changed(tab);
  const step4 = path.join(work, 'step4.d88');
  image = await offeredImage(tab, session);
  files['DROP.TXT'] = fs.readFileSync(dropTxt);
  differs = madeLikeD88fs(image, 'put', step3, step4, [dropTxt], files);
  check(state.rows.includes('DROP.TXT 22 bytes') && differs === '',
        'a file dropped on the table is put, as d88fs put puts it: ' +
            (differs || state.rows.join(', ')));
  const badName = hostFile('bad name.txt', Buffer.from('x'));
  await dropOnTable(tab, 'bad name.txt', badName);
  state = await changed(tab);
  // d88fs's words, where it puts files; else the rule FAT12's writer names.
  const refused = canPut ? d88fsEdit('put', step4, path.join(work, 'bad.d88'), badName) : null;
  const why = refused ? refused.stderr.toString().trim().split('\n').pop().split(': ').pop() :
                        'lower-case letters';
  check((!refused || refused.status === 1) && why !== '' &&
            state.status.startsWith('Nothing was put onto the disk: ') &&
            state.status.includes(why),
        'a name FAT12 cannot hold is refused in the library\'s words: ' + state.status +
            ' (d88fs: ' + why + ')');
  const kept = await offeredImage(tab, session);
  check(kept.bytes.equals(fs.readFileSync(step4)) && state.rows.includes('DROP.TXT 22 bytes'),
        'and the image made before it is still offered, the table as it was');
  const found = await axeFinds(tab);
  check(found.length === 0, 'axe-core finds nothing after the changes: ' + found.join(', '));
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
  const remote = [];
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    const url = request.url();
    if (/^(file|blob|data):/.test(url)) {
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

  console.log('== a FAT12 disk made by mtools');
  await cut(tab, disk);
  const shown = await tab.evaluate(() => ({
    hidden: document.getElementById('disk-files').hidden,
    rows: [...document.querySelectorAll('#disk-files-table tbody tr')].map(
        (tr) => [...tr.cells].map((td) => td.textContent)),
    links: [...document.querySelectorAll('#disk-files-table a')].map(
        (a) => a.getAttribute('download')),
    zip: document.querySelector('#disk-files-zip li')?.textContent,
    summary: document.getElementById('summary').textContent,
    status: document.getElementById('status').textContent,
    // Above the ten regions.
    above: Boolean(document.getElementById('disk-files').compareDocumentPosition(
        document.getElementById('plan-table')) & Node.DOCUMENT_POSITION_FOLLOWING),
  }));
  const live = listing.files.filter((f) => !f.deleted);
  const fileCount = live.filter((f) => !f.directory).length;
  check(!shown.hidden && shown.above, 'the table is shown, above the ten regions');
  check(shown.summary.endsWith(' Its own file system, ' + listing.fileSystem.name + ', holds ' +
                               fileCount + ' files and 1 folder.') &&
            shown.status.endsWith(shown.summary),
        'the verdict names the file system and its files: ' + shown.summary);
  check(JSON.stringify(shown.rows.map((r) => r[0])) ===
            JSON.stringify(live.map((f) => f.name + (f.directory ? '/' : ''))) &&
            !shown.rows.some((r) => r[0].includes('GONE')),
        "a row for each file d88fs ls lists, the deleted one not: " +
            shown.rows.map((r) => r[0]).join(' '));
  // Each row's size and kind are d88fs ls's (a FAT file's size is exact).
  const count = new Intl.NumberFormat('en');
  check(shown.rows.every((r, i) => live[i].directory ? r[1] === '' && r[2] === 'folder' :
      r[1] === count.format(live[i].size) + (live[i].size === 1 ? ' byte' : ' bytes') &&
          r[2] === live[i].kind && live[i].sizeExact),
        "every row's size and kind are d88fs ls's");
  const sizes = Object.fromEntries(shown.rows.map((r) => [r[0], r[1]]));
  check(sizes['BIG.BIN'] === '300,000 bytes' && sizes['EMPTY.BIN'] === '0 bytes' &&
            sizes['\u65E5\u672C.TXT'] === '1 byte' && sizes['SUB/'] === '' &&
            shown.rows.find((r) => r[0] === 'SUB/')[2] === 'folder',
        'sizes and kinds as d88fs ls gives them: ' + JSON.stringify(shown.rows.slice(0, 3)));
  const nulRow = shown.rows.find((r) => r[0] === 'NUL.TXT');
  check(nulRow && nulRow[3].startsWith(nul + ' (') &&
            nulRow[3].includes('; renamed: its name is one Windows reserves'),
        'a name Windows reserves is saved under d88fs get\'s name, said: ' + (nulRow || [])[3]);

  const saved = path.join(work, 'saved');
  await download(tab, session, '#disk-files-table a', saved);
  const leaf = (p) => p.slice(p.lastIndexOf('/') + 1);
  check(JSON.stringify(fs.readdirSync(saved).sort()) ===
            JSON.stringify(Object.keys(expected).map(leaf).sort()),
        'the browser saves each file under its name: ' + fs.readdirSync(saved).join(' '));
  for (const [name, bytes] of Object.entries(expected)) {
    const file = path.join(saved, leaf(name));
    check(fs.existsSync(file) && fs.readFileSync(file).equals(bytes) &&
              bytes.equals(fs.readFileSync(path.join(got, name))),
          name + ' is byte for byte what mcopy put on the disk and d88fs get writes');
  }

  const zipDir = path.join(work, 'zip');
  await download(tab, session, '#disk-files-zip a', zipDir);
  const zipName = fs.readdirSync(zipDir)[0];
  const zipPath = path.join(zipDir, zipName || 'none');
  check(zipName === 'files-disk-files.zip' &&
            shown.zip === zipName + ' (all ' + fileCount +
                ' files of the disk in one zip archive, folders kept)',
        'a zip of all: ' + shown.zip);
  if (fs.existsSync(zipPath)) {
    execFileSync('unzip', ['-tq', zipPath]);
    // A name beyond ASCII is marked as UTF-8, and read back as it is.
    const entries = execFileSync('unzip', ['-Z1', zipPath], {env}).toString().trim()
                        .split('\n').sort();
    check(JSON.stringify(entries) === JSON.stringify(written),
          'the zip holds every file and folder d88fs get writes: ' + entries.join(' '));
    const unzipped = path.join(work, 'unzipped');
    execFileSync('unzip', ['-q', zipPath, '-d', unzipped], {env});
    check(fs.statSync(path.join(unzipped, 'SUB')).isDirectory() &&
              Object.entries(expected).every(
                  ([name, bytes]) => fs.readFileSync(path.join(unzipped, name)).equals(bytes)),
          'unzipped, the folder is a folder and each file is what mcopy put on the disk');
  }
  const found = await axeFinds(tab);
  check(found.length === 0, 'axe-core finds nothing with the table shown: ' + found.join(', '));
  // On a phone, the table and its buttons fit the width.
  await tab.setViewport({width: 390, height: 844});
  const wider = await tab.evaluate(() => document.documentElement.scrollWidth - innerWidth);
  await tab.setViewport({width: 900, height: 1200});
  check(wider <= 0, 'on a phone, nothing is wider than the screen (' + wider + ' px more)');
  if (screenshot) {
    await (await tab.$('#disk-files')).screenshot({path: screenshot});
  }

  console.log('== a disk whose ' + crossedSlots + ' files share one chain of 1.2 MB');
  await cut(tab, crossed);
  const hostile = await tab.evaluate(() => ({
    rows: [...document.querySelectorAll('#disk-files-table tbody tr')].map(
        (tr) => tr.cells[3].textContent),
    links: [...document.querySelectorAll('#disk-files-table a')].map((a) => a.href),
    summary: document.getElementById('summary').textContent,
  }));
  check(hostile.rows.length === crossedSlots && hostile.links.length === crossedSlots &&
            hostile.rows.slice(1).every((r) => r.startsWith('L') && r.includes(' (0 bytes; ') &&
                r.includes("its chain runs into LONG.BIN's at cluster 2") &&
                r.includes('wrote 0 of its 1200000 bytes, as far as its sectors go')),
        'the others are empty, and say why as d88fs get does: ' + hostile.rows[1]);
  check(hostile.summary.endsWith('holds ' + crossedSlots + ' files.'),
        'and the verdict counts them all: ' + hostile.summary);
  const first = await tab.evaluate(async (href) => {
    const b = new Uint8Array(await (await fetch(href)).arrayBuffer());
    return [b.length, ...b.subarray(0, 16)];
  }, hostile.links[0]);
  check(first[0] === 1200000 && Buffer.from(first.slice(1)).equals(pattern(16, 7)),
        'the first of them is LONG.BIN');
  // A disk d88fs check finds damaged takes no file: the problems are said.
  await dropOnTable(tab, 'NEW.BIN', newBin);
  const damaged = await changed(tab);
  check(damaged.status.startsWith('Nothing was put onto the disk: ') &&
            /; and \d+ more, which d88fs check lists\.$/.test(damaged.status) &&
            damaged.status.includes("is in L0001.BIN's chain too") && damaged.offered === '',
        'a damaged disk is refused, its first problems said: ' + damaged.status);

  console.log('== an N88-BASIC disk laid out byte by byte');
  await cut(tab, n88);
  const note = await tab.evaluate(() => ({
    rows: [...document.querySelectorAll('#disk-files-table tbody tr')].map(
        (tr) => [...tr.cells].map((td) => td.textContent)),
    href: document.querySelector('#disk-files-table a')?.href,
    zip: document.querySelector('#disk-files-zip li')?.textContent,
    summary: document.getElementById('summary').textContent,
  }));
  check(note.summary === '10 of 10 files cut from note.d88. Its own file system, N88-BASIC ' +
                             '2D, holds 1 file.',
        'the verdict names N88-BASIC: ' + note.summary);
  check(JSON.stringify(note.rows) === JSON.stringify(
            [['NOTE', '512 bytes (whole sectors)', 'text', 'NOTE (512 bytes)', 'Delete']]) &&
            note.zip === 'note-disk-files.zip (the file of the disk in one zip archive)',
        'a file of whole sectors says so: ' + JSON.stringify(note));
  const noteBytes = note.href ? Buffer.from(await tab.evaluate(async (href) =>
    [...new Uint8Array(await (await fetch(href)).arrayBuffer())], note.href)) : Buffer.alloc(0);
  const noteGot = path.join(work, 'note-got');
  fs.mkdirSync(noteGot);
  execFileSync(path.join(bin, 'd88fs'), ['get', '-C', noteGot, n88], {env});
  check(noteBytes.equals(n88Raw.subarray(5 * 4096, 5 * 4096 + 512)) &&
            noteBytes.equals(fs.readFileSync(path.join(noteGot, 'NOTE'))),
        "NOTE is its two sectors, as d88fs get writes it");

  console.log('== files put onto a FAT12 disk, replaced and deleted' +
              (canPut ? '' : ' (this d88fs puts no file: the images are checked by d88fs ' +
                                 'get and fsck.fat)'));
  await editOnPage(tab, session);

  console.log('== the sample disk, which boots its own format');
  await cut(tab, sample);
  const none = await tab.evaluate(() => ({
    hidden: document.getElementById('disk-files').hidden,
    rows: document.querySelectorAll('#disk-files-table tbody tr').length,
    summary: document.getElementById('summary').textContent,
  }));
  check(sampleWhy === 'the disk boots its own format', 'd88fs finds none: ' + sampleWhy);
  check(none.summary === '10 of 10 files cut from sample.d88. No file system: this disk ' +
                             'boots its own format.' && none.hidden && none.rows === 0,
        'the verdict says the disk holds no file system, and no table is left: ' +
            none.summary);
  check(remote.length === 0, 'no request to any other host: ' + remote.join(' '));
  check(pageErrors.length === 0, 'no error on the page: ' + pageErrors.join(' '));
} finally {
  await browser.close();
  fs.rmSync(work, {recursive: true, force: true});
}
console.log(failures === 0 ? 'all passed' : failures + ' failed');
process.exit(failures === 0 ? 0 : 1);
