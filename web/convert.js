// The Convert section: the open disk written in the other formats, as
// d88conv writes them, by a worker of its own (the same worker source as
// the rest of the page). Each format says what it would lose of the disk;
// one that loses something is written only when asked, and a raw image
// whose size two geometries share is written only in the geometry chosen.
'use strict';

(function() {
const workerUrl = URL.createObjectURL(
    new Blob([self.D88_WORKER_SOURCE], {type: 'text/javascript'}));
const kCountFormat = new Intl.NumberFormat('en');
function byteCount(n) {
  return kCountFormat.format(n) + (n === 1 ? ' byte' : ' bytes');
}
let convertUrls = [];

const convertSection = document.getElementById('convert');
const convertImage = document.getElementById('convert-image');
const convertStatus = document.getElementById('convert-status');
const convertTable = document.getElementById('convert-table');
const convertDetails = document.getElementById('convert-details');
const convertMessages = document.getElementById('convert-messages');

// The formats, in the order people need them.
const kConvertFormats = [
  {format: 'raw', title: 'Raw sectors', use: 'for most emulators and disk tools'},
  {format: 'hfe', title: 'HFE', use: 'for floppy-emulator hardware'},
  {format: 'fdi', title: 'FDI', use: 'for PC-98 emulators'},
  {format: 'd88', title: 'D88', use: 'written anew, every image of the file'},
  {format: 'dim', title: 'DIM', use: "the X68000's"},
  {format: 'imd', title: 'IMD', use: 'for archives'},
];

let convertWorker = null;
let convertRound = 0;  // a disk opened since makes an answer stale
let convertFile = null;
let convertEntry = null;
let convertName = '';
let convertAnswer = null;  // what to do with the worker's next answer
let convertShown = '';

// "game" of "game.d88".
function convertBase(name) {
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name) || 'disk';
}

// The extension a raw image of geometry `g` is known by.
function rawExtension(g) {
  if (!g) return 'img';
  if (g.n88 || g.sectors * g.bytes >= 15 * 512) return '2hd';
  return g.cylinders > 42 ? '2dd' : '2d';
}

// The download's name: the disk's, with the format's extension (never the
// open file's own name).
function convertedName(format, geometry) {
  const extension = format === 'raw' ? rawExtension(geometry) : format;
  const name = convertBase(convertName) + '.' + extension;
  return name.toLowerCase() === convertName.toLowerCase() ?
      convertBase(convertName) + '-converted.' + extension :
      name;
}

function clearConvert() {
  ++convertRound;
  for (const url of convertUrls) URL.revokeObjectURL(url);
  convertUrls = [];
  if (convertWorker) convertWorker.terminate();
  convertWorker = null;
  convertAnswer = null;
  convertSection.hidden = true;
  convertStatus.textContent = '';
  convertTable.tBodies[0].replaceChildren();
  convertTable.hidden = true;
  convertMessages.textContent = '';
  convertDetails.hidden = true;
}

// Sends `requests` to the worker; `then` takes the results.
function askConverter(requests, then) {
  if (!convertWorker) {
    convertWorker = new Worker(workerUrl);
    convertWorker.onmessage = (event) => {
      const type = event.data.type;
      // What is read so far, and the like: the conversion is still going.
      if (type !== 'convertDone' && type !== 'failed') return;
      const answer = convertAnswer;
      convertAnswer = null;
      if (!answer || answer.round !== convertRound) return;
      if (type === 'convertDone') {
        answer.then(event.data.results);
      } else {
        convertStatus.textContent = 'Cannot convert ' + convertShown + ': ' + event.data.text;
        setConvertBusy(false);
      }
    };
  }
  convertAnswer = {round: convertRound, then};
  setConvertBusy(true);
  convertWorker.postMessage({type: 'convert', image: convertFile, entry: convertEntry,
                             requests});
}

function setConvertBusy(busy) {
  for (const control of convertTable.querySelectorAll('button, select')) {
    control.disabled = busy;
  }
}

// Shows the Convert section for the disk just opened (`file`, the image
// `entry` of an archive), named `imageName`, shown as `shown`.
function showConvert(file, entry, imageName, shown) {
  clearConvert();
  convertFile = file;
  convertEntry = entry;
  convertName = imageName;
  convertShown = shown;
  convertImage.textContent = shown;
  convertSection.hidden = false;
  convertStatus.textContent = 'Looking at what each format holds of ' + shown + '…';
  askConverter(kConvertFormats.map((f) => ({format: f.format, name: convertedName(f.format, null),
                                            geometry: null, lossy: false})),
               (results) => {
                 const body = convertTable.tBodies[0];
                 results.forEach((r, i) => body.append(convertRow(kConvertFormats[i], r)));
                 convertTable.hidden = false;
                 convertStatus.textContent =
                     'The formats that hold the whole disk are ready to download; ' +
                     'the others say what they would lose.';
                 // What d88conv warns of a file cut short, the same for every format.
                 const warned = results.length > 0 ? results[0].messages.split('\n')
                     .filter((line) => line.startsWith('d88conv: warning: ')) : [];
                 if (warned.length > 0) {
                   convertStatus.textContent += ' The file is cut short: see what d88conv says.';
                   showConvertWords({progress: '', messages: warned.join('\n') + '\n'});
                 }
                 setConvertBusy(false);
               });
}

// A download of the converted file `result` made (its bytes, its name).
function convertLink(result) {
  const list = document.createElement('ul');
  list.className = 'convert-link';
  const url = URL.createObjectURL(new Blob([result.bytes], {type: 'application/octet-stream'}));
  convertUrls.push(url);
  const item = document.createElement('li');
  const a = document.createElement('a');
  a.href = url;
  a.download = result.name;
  a.textContent = result.name;
  item.append(a, ' (' + byteCount(result.bytes.length) + ')');
  list.append(item);
  return list;
}

// Shows what d88conv said of the last conversion asked for.
function showConvertWords(result) {
  convertMessages.textContent = result.progress + result.messages;
  convertDetails.hidden = convertMessages.textContent === '';
}

// The row of format `f`, from the worker's first answer `r`.
function convertRow(f, r) {
  const row = document.createElement('tr');
  row.id = 'convert-' + f.format;
  const name = document.createElement('th');
  name.scope = 'row';
  name.append(f.title, document.createElement('br'));
  const use = document.createElement('span');
  use.className = 'note';
  use.textContent = f.use;
  name.append(use);
  // Two columns, so that the table fits a phone: what the format loses,
  // and under it the download (or the question).
  const cell = document.createElement('td');
  const lost = document.createElement('div');
  lost.className = 'convert-losses';
  const take = document.createElement('div');
  take.className = 'convert-take';
  cell.append(lost, take);
  row.append(name, cell);
  const same = (r.facts && r.facts.sameSize) || [];
  if (f.format === 'raw' && same.length > 1) {
    offerGeometries(f, r, lost, take, same);
  } else {
    fillRow(f, r, lost, take, null);
  }
  return row;
}

// A raw image of a size two geometries share: the user chooses which one
// it is written in, and it is converted only then.
function offerGeometries(f, r, lost, take, same) {
  const size = same[0].size;
  const note = document.createElement('p');
  note.textContent = 'A raw image of ' + byteCount(size) + ' may be ' +
      same.slice(0, -1).map((g) => g.text).join(', ') + ' or ' + same[same.length - 1].text +
      ': a program that reads one by its size cannot tell which. Choose the layout to write.';
  const label = document.createElement('label');
  label.append('Geometry ');
  const select = document.createElement('select');
  select.id = 'convert-geometry';
  const none = document.createElement('option');
  none.value = '';
  none.textContent = 'Choose one';
  select.append(none);
  same.forEach((g, i) => {
    const option = document.createElement('option');
    option.value = String(i);
    option.textContent = g.text + (i === 0 ? " (the disk's own)" : '');
    select.append(option);
  });
  label.append(select);
  const answer = document.createElement('div');
  lost.append(note, label, answer);
  select.addEventListener('change', () => {
    take.replaceChildren();
    answer.replaceChildren();
    if (select.value === '') return;
    const g = same[Number(select.value)];
    convertOne(f, g, false, (result) => fillRow(f, result, answer, take, g));
  });
}

// Converts the disk into format `f` (in geometry `g`, or the disk's),
// `lossy` or not; `then` takes the result. The file is named for geometry
// `named`.
function convertOne(f, g, lossy, then, named = g) {
  const name = convertedName(f.format, named);
  convertStatus.textContent = 'Converting ' + convertShown + ' to ' + f.title + '…';
  askConverter([{format: f.format, name, geometry: g, lossy}], (results) => {
    const result = results[0];
    setConvertBusy(false);
    showConvertWords(result);
    convertStatus.textContent = result.bytes ?
        name + ' is ready to download (' + byteCount(result.bytes.length) + ').' :
        'Not converted to ' + f.title + ': see what it would lose.';
    then(result);
  });
}

// Fills the losses cell `lost` and the download cell `take` of format `f`
// from result `r` (converted in geometry `g`, or the disk's).
function fillRow(f, r, lost, take, g) {
  const facts = r.facts || {};
  const losses = facts.losses || [];
  const named = g || facts.geometry || null;
  if (facts.problem) {
    const p = document.createElement('p');
    p.textContent = (facts.inputProblem ? 'Not converted: ' : 'It cannot hold this disk: ') +
        facts.problem.replace(/^cannot [^:]*: /, '');
    lost.append(p);
    return;
  }
  if (losses.length === 0) {
    const p = document.createElement('p');
    p.textContent = 'Nothing: it holds the whole disk.';
    lost.append(p);
    if (r.bytes) {
      // The name of the first answer was a guess for a raw image.
      take.replaceChildren(convertLink({...r, name: convertedName(f.format, named)}));
    }
    return;
  }
  const intro = document.createElement('p');
  intro.textContent = f.title + ' cannot hold:';
  const list = document.createElement('ul');
  list.className = 'convert-loss-list';
  for (const line of losses) {
    const item = document.createElement('li');
    item.textContent = line;
    list.append(item);
  }
  lost.append(intro, list);
  if (r.bytes) {
    take.replaceChildren(convertLink(r));
    return;
  }
  const anyway = document.createElement('button');
  anyway.type = 'button';
  anyway.textContent = 'Convert anyway';
  anyway.setAttribute('aria-label', 'Convert anyway to ' + f.title + ', losing what is listed');
  anyway.addEventListener('click', () => {
    convertOne(f, g, true, (result) => {
      if (result.bytes) take.replaceChildren(convertLink(result));
    }, named);
  });
  take.replaceChildren(anyway);
}

// The hooks app.js calls.
self.showConvert = showConvert;
self.clearConvert = clearConvert;
})();
