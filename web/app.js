// The page: takes a file from the picker or a drop, has the worker cut it,
// and offers what d88cut would write as downloads. Nothing leaves the
// computer: the file is read by the worker in this page.
'use strict';

(function() {
const picker = document.getElementById('picker');
const dropZone = document.getElementById('drop-zone');
const status = document.getElementById('status');
const results = document.getElementById('results');
const summary = document.getElementById('summary');
const resultsHeading = document.getElementById('results-heading');
const diskFacts = document.getElementById('disk-facts');
const mainElement = document.querySelector('main');
const downloads = document.getElementById('downloads');
const messages = document.getElementById('messages');
const report = document.getElementById('report');
const chosen = document.getElementById('chosen');
const jsonReport = document.getElementById('json-report');
const jsonLink = document.getElementById('json-link');
const imagesNote = document.getElementById('images-note');
const planTable = document.getElementById('plan-table');
const picture = document.getElementById('picture');
const pictureBox = document.getElementById('picture-box');
const sectorInfo = document.getElementById('sector-info');
const zoom = document.getElementById('zoom');
const pictureChoice = document.getElementById('picture-choice');
const pictureImage = document.getElementById('picture-image');
const kSectorHint = sectorInfo.textContent;

const putSection = document.getElementById('put');
const putImage = document.getElementById('put-image');
const putPicker = document.getElementById('put-picker');
const putStatus = document.getElementById('put-status');
const putDownload = document.getElementById('put-download');
const putDetails = document.getElementById('put-details');
const putMessages = document.getElementById('put-messages');
const putOffer = document.getElementById('put-offer');
const pictureLink = document.getElementById('picture-link');
// The ten names, in d88cut's order, as the JSON of the file shown names
// them: the put section is offered only while a file is shown.
let planNames = [];
const working = document.getElementById('working');
const readCount = document.getElementById('read-count');
const cancel = document.getElementById('cancel');
const hexViews = document.getElementById('hex-views');
const choices = document.getElementById('choices');
const hexList = document.getElementById('hex-list');

const workerUrl = URL.createObjectURL(
    new Blob([self.D88_WORKER_SOURCE], {type: 'text/javascript'}));
let worker = null;
let busy = false;
const compareSection = document.getElementById('compare');
const compareImage = document.getElementById('compare-image');
const comparePicker = document.getElementById('compare-picker');
const compareStatus = document.getElementById('compare-status');
const compareTable = document.getElementById('compare-table');
const comparePicture = document.getElementById('compare-picture');
const compareFigure = document.getElementById('compare-figure');
const compareChoices = document.getElementById('compare-choices');
const compareSector = document.getElementById('compare-sector');
const kCompareHint = compareSector.textContent;
const compareDownload = document.getElementById('compare-download');
const compareDetails = document.getElementById('compare-details');
const compareReport = document.getElementById('compare-report');
const patchSection = document.getElementById('patch');
const patchImage = document.getElementById('patch-image');
const patchPicker = document.getElementById('patch-picker');
const patchStatus = document.getElementById('patch-status');
const patchDownload = document.getElementById('patch-download');
const patchDetails = document.getElementById('patch-details');
const patchMessages = document.getElementById('patch-messages');
// The most differences the table lists; d88diff's report has them all.
const kShownDifferences = 200;
let putting = false;  // the work is d88put's
let putIgnored = '';  // the files d88put was not given, said with its result
let urls = [];
// The links to the new and patched images made of the disk shown and not
// downloaded yet: they are asked about before another disk takes its place.
const notDownloaded = new Set();
function offerNewImage(a) {
  notDownloaded.add(a);
  a.addEventListener('click', () => notDownloaded.delete(a));
}
const unsavedDialog = document.getElementById('unsaved');
const unsavedText = document.getElementById('unsaved-text');
const unsavedKeep = document.getElementById('unsaved-keep');
const unsavedDownload = document.getElementById('unsaved-download');
const unsavedDiscard = document.getElementById('unsaved-discard');

// The disk shown, as the page names it: the file, or the image in a zip
// archive ("b.d88 in games.zip"); a gzip file holds the file of its name.
function shownImageName() {
  if (!currentFile) return '';
  const gzipOf = currentFile.name.replace(/\.gz$/i, '');
  const inner = currentEntry || (currentImageName && currentImageName !== currentFile.name &&
                                         currentImageName !== gzipOf ?
                                     currentImageName : '');
  return (inner ? inner + ' in ' : '') + currentFile.name;
}

function setStatus(text) {
  tell(status, text);
}

// Brings `element` (what the page says of the work, where the work goes
// on) into view when it is out of it, by the least scroll that shows it: a
// page scrolled down to a section hears and sees what happens up at the
// top, and the other way round. Done just before the next frame, in the
// order asked, so that measuring where it is costs the frame's own layout
// (a picture of thousands of sectors takes some 10 ms to lay out) rather
// than one more.
let toBringIntoView = [];
function bringIntoView(element) {
  if (toBringIntoView.length === 0) {
    requestAnimationFrame(() => {
      const elements = toBringIntoView;
      toBringIntoView = [];
      for (const e of elements) {
        const r = e.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;  // not shown
        if (r.top >= 0 && r.bottom <= window.innerHeight) continue;
        e.scrollIntoView({block: 'nearest'});
      }
    });
  }
  toBringIntoView.push(element);
}

// Says `text` in the status line `place`: the page's own status is seen
// again, not only heard, once it no longer repeats the verdict.
function tell(place, text) {
  place.textContent = text;
  place.classList.remove('in-verdict');
  bringIntoView(place);
}

// The picture of the result being shown, drawn once the verdict, the table
// and the links are on the screen: with its thousands of elements it is
// the largest part of the page, and the links are what the user came for.
// The worker draws it after sending the files, and the page shows it when
// it comes, if the result is a disk's.
let pictureToDraw = '';
let pictureWanted = false;
let pictureRound = 0;  // a result cleared since makes its drawing stale
function drawPictureThen(done) {
  const svgText = pictureToDraw;
  const round = ++pictureRound;
  pictureToDraw = '';
  // A frame is drawn first (requestAnimationFrame runs just before one).
  requestAnimationFrame(() => setTimeout(() => {
    if (round !== pictureRound) return;
    showPicture(svgText);
    done();
  }, 0));
}

// What of a result can wait for the frame that shows its links (the JSON,
// the hex views): `show` runs then, unless the result was cleared.
let resultRound = 0;
function afterLinks(show) {
  const round = resultRound;
  requestAnimationFrame(() => setTimeout(() => {
    if (round === resultRound) show();
  }, 0));
}

function clearResults() {
  ++resultRound;
  ++pictureRound;
  pictureToDraw = '';
  pictureWanted = false;
  for (const url of urls) URL.revokeObjectURL(url);
  urls = [];
  results.hidden = true;
  mainElement.classList.remove('shown');
  resultsHeading.textContent = 'Result';
  diskFacts.textContent = '';
  diskFacts.hidden = true;
  summary.textContent = '';
  downloads.replaceChildren();
  messages.textContent = '';
  hexList.replaceChildren();
  hexViews.hidden = true;
  report.textContent = '';
  jsonReport.textContent = '';
  jsonLink.replaceChildren();
  imagesNote.textContent = '';
  imagesNote.hidden = true;
  planTable.tBodies[0].replaceChildren();
  planTable.hidden = true;
  DiskFiles.clear();
  pictureBox.replaceChildren();
  pictureImage.replaceChildren();
  pictureChoice.hidden = true;
  setZoom(false);
  sectorInfo.textContent = kSectorHint;
  pictureLink.replaceChildren();
  picture.hidden = true;
  putSection.hidden = true;
  compareSection.hidden = true;
  patchSection.hidden = true;
  notDownloaded.clear();
  putDownload.replaceChildren();
  patchDownload.replaceChildren();
  clearConvert();  // convert.js
}

// The <svg> element of a picture that d88info drew (every text in it
// escaped), or null. It is parsed into a template, where nothing in it
// runs or loads, by the HTML parser, which reads the thousands of elements
// of a disk three times as fast as the XML parser; it must come out as
// one element in the SVG namespace. It is moved into the page, not copied.
function svgFrom(svgText) {
  if (!svgText) return null;
  const template = document.createElement('template');
  template.innerHTML = svgText;
  const svg = template.content.firstElementChild;
  if (!svg || template.content.childElementCount !== 1 ||
      svg.namespaceURI !== 'http://www.w3.org/2000/svg' || svg.localName !== 'svg') {
    return null;
  }
  return document.adoptNode(svg);
}

// d88info's picture of the disk, as an SVG element of the page (so that
// its tooltips show).
function showPicture(svgText) {
  const svg = svgFrom(svgText);
  if (!svg) return;
  svg.removeAttribute('width');
  svg.removeAttribute('height');
  pictureBox.replaceChildren(svg);
  currentSector = -1;
  colourSwatches(svg);
  // The picture to keep, as d88info --svg prints it.
  const name = (currentImageName ? baseName(currentImageName) : 'disk') + '.svg';
  pictureLink.replaceChildren(link(name, new Blob([svgText], {type: 'image/svg+xml'}),
                                   'the picture as SVG'));
  picture.hidden = false;
}

// Each row's swatch in the colour the picture's legend gives its file.
function colourSwatches(svg) {
  const colours = new Map();
  for (const words of svg.querySelectorAll('text')) {
    const swatch = words.previousElementSibling;
    const name = words.textContent.split(': ')[0];
    if (swatch && swatch.tagName === 'rect') colours.set(name, swatch.getAttribute('fill'));
  }
  for (const row of planTable.tBodies[0].rows) {
    const colour = colours.get(row.cells[0].textContent);
    const swatch = row.querySelector('.swatch');
    if (swatch && colour && /^#[0-9A-Fa-f]{3,8}$/.test(colour)) {
      swatch.style.background = colour;
    }
  }
}

// The sectors of file `name` stand out in the picture; null for none.
function highlightFile(name) {
  const svg = pictureBox.querySelector('svg');
  if (!svg) return;
  svg.classList.toggle('dimmed', name !== null);
  for (const sector of svg.querySelectorAll('path[data-file]')) {
    sector.classList.toggle('lit', name !== null && sector.dataset.file === name);
  }
  // And its entry in the legend: the swatch and the words after it.
  for (const words of svg.querySelectorAll('text')) {
    const lit = name !== null && words.textContent.startsWith(name + ': ');
    words.classList.toggle('lit', lit);
    const swatch = words.previousElementSibling;
    if (swatch && swatch.tagName === 'rect') swatch.classList.toggle('lit', lit);
  }
}

// What the picture says of the sector pointed at or tapped, in words
// beside it (a tooltip is never seen on a touch screen).
function showSector(event) {
  const sector = event.target.closest && event.target.closest('path[data-track]');
  if (!sector) return;
  const title = sector.querySelector('title');
  sectorInfo.textContent = 'Sector ' +
      (title ? title.textContent : 'T' + sector.dataset.track) +
      (sector.dataset.marks ? '; marks: ' + sector.dataset.marks.replaceAll(' ', ', ') : '');
}
// The picture twice as large, scrolled within its box.
function setZoom(on) {
  pictureBox.classList.toggle('zoomed', on);
  zoom.setAttribute('aria-pressed', on ? 'true' : 'false');
  zoom.textContent = on ? 'Smaller picture' : 'Larger picture';
}

// The keyboard steps through the sectors of the picture once it has the
// focus: each one is marked and described, as pointing at it does.
let currentSector = -1;
// Home and End go to the first and the last sector, Page Down and Page Up
// to the first sector of the next track and of the one before.
pictureBox.addEventListener('keydown', (event) => {
  const sectors = [...pictureBox.querySelectorAll('path[data-track]')];
  const n = sectors.length;
  const step = {ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1}[event.key];
  let to;
  if (step) {
    to = (currentSector + step + n) % n;
  } else if (event.key === 'Home') {
    to = 0;
  } else if (event.key === 'End') {
    to = n - 1;
  } else if (event.key === 'PageDown' || event.key === 'PageUp') {
    to = trackStep(sectors, currentSector, event.key === 'PageDown' ? 1 : -1);
  } else {
    return;
  }
  if (n === 0) return;
  event.preventDefault();
  if (sectors[currentSector]) sectors[currentSector].classList.remove('current');
  currentSector = to;
  const sector = sectors[currentSector];
  sector.classList.add('current');
  // In the larger picture, scrolled to where it is.
  if (pictureBox.classList.contains('zoomed')) {
    sector.scrollIntoView({block: 'nearest', inline: 'nearest'});
  }
  showSector({target: sector});
});
// The first sector of the track after (or before) that of sector `at` of
// `sectors` (in the picture's order, track by track); the first of all
// from none.
function trackStep(sectors, at, direction) {
  if (at < 0 || at >= sectors.length) return 0;
  const trackOf = (i) => sectors[i].dataset.track;
  let i = at;
  while (i > 0 && trackOf(i - 1) === trackOf(at)) i--;  // the first of its track
  if (direction > 0) {
    let next = at;
    while (next < sectors.length && trackOf(next) === trackOf(at)) next++;
    return next < sectors.length ? next : i;
  }
  if (i === 0) return 0;
  let before = i - 1;
  while (before > 0 && trackOf(before - 1) === trackOf(i - 1)) before--;
  return before;
}
zoom.addEventListener('click', () => setZoom(!pictureBox.classList.contains('zoomed')));
pictureImage.addEventListener('change', () => {
  if (busy || !currentFile) return;
  const index = Number(pictureImage.value);
  startSideWork('picture', sectorInfo,
                {type: 'picture', image: currentFile, entry: currentEntry, index},
                'Drawing image ' + index + '…');
});
pictureBox.addEventListener('pointerover', showSector);
pictureBox.addEventListener('click', showSector);

function sectorName(a) {
  return 'T' + a.track + ' C' + a.c + ' H' + a.h + ' R' + a.r;
}

// Why a file stops at sector `at`, in words a user reads. `image` is
// d88info's JSON of image 0.
function lacking(at, bytes, image) {
  if (bytes !== null && bytes !== undefined) {
    return 'sector ' + sectorName(at) + ' holds only ' + byteCount(bytes);
  }
  if (image.absent.includes(at.track)) return 'the disk has no track ' + at.track;
  const track = image.tracks.find((t) => t.track === at.track);
  if (track && track.state === 'pastEnd') return 'the file ends before track ' + at.track;
  if (track && track.state === 'ignored') {
    return 'track ' + at.track + ' lies past the size the disk gives itself';
  }
  return 'the disk has no sector ' + sectorName(at);
}

// Each file's state, from d88info's plan: complete, partial with how much
// came from the disk, missing with why; a file d88cut warns about is
// marked. `facts` is the JSON's first entry, or null.
function showPlan(facts) {
  if (!facts || !facts.plan) return;
  const image = facts.images[0] || {absent: [], tracks: []};
  for (const p of facts.plan) {
    let state;
    if (p.outcome === 'complete') {
      state = 'complete: ' + byteCount(p.length);
    } else if (p.outcome === 'partial') {
      state = 'partial: ' + byteCount(p.fromDisk) + ' of ' + byteCount(p.length) +
          ' from the disk, the rest zeros (' + lacking(p.stop, p.stopBytes, image) + ')';
    } else if (p.outcome === 'missing') {
      state = 'missing: ' + lacking(p.stop || p.start, p.stopBytes, image) + ', so no file';
    } else {
      state = 'unreadable: the disk could not be read there';
    }
    const warned = (p.warnings || []).length > 0;
    const row = planTable.tBodies[0].insertRow();
    row.dataset.outcome = p.outcome;
    if (warned) row.classList.add('warned');
    // The file's colour in the picture, beside its name: a legend that
    // reads at any width.
    const name = row.insertCell();
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.setAttribute('aria-hidden', 'true');
    name.append(swatch, p.name);
    row.insertCell().textContent = (warned ? 'warning, ' : '') + state;
    row.insertCell();  // the download, once the file is cut
    // Pointing at a file, or moving to its download with the keyboard,
    // shows its sectors in the picture (the row is no tab stop of its own).
    row.addEventListener('mouseenter', () => highlightFile(p.name));
    row.addEventListener('focusin', () => highlightFile(p.name));
    row.addEventListener('mouseleave', () => highlightFile(null));
    row.addEventListener('focusout', () => highlightFile(null));
  }
  planTable.hidden = false;
}

// Made once: toLocaleString makes a formatter at every call.
const kCountFormat = new Intl.NumberFormat('en');

function byteCount(n) {
  return kCountFormat.format(n) + (n === 1 ? ' byte' : ' bytes');
}

// The bytes of a file, typed so that the browser saves them under `name`
// as it is (an untyped blob of text gets ".txt" added).
function fileBlob(bytes) {
  return new Blob([bytes], {type: 'application/octet-stream'});
}

// "game-files.zip" for "game.d88": the archive named after the disk file.
function zipName(fileName) {
  const dot = fileName.lastIndexOf('.');
  const base = (dot > 0 ? fileName.slice(0, dot) : fileName) || 'd88cut';
  return base + '-files.zip';
}

function link(name, blob, description) {
  const url = URL.createObjectURL(blob);
  urls.push(url);
  return linkTo(url, name, description);
}

// The links to the files cut and to their zip carry the bytes in
// themselves (data: URLs): each blob URL costs the browser a round trip to
// its blob store, about a millisecond with its blob, which for the ten
// files and their zip was most of the time from the worker's answer to the
// links on the page. The plan's regions are small (some 23 KB in all), so
// the bytes are spelled out one by one.
function bytesLink(name, bytes, type, description) {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return linkTo('data:' + type + ';base64,' + btoa(text), name, description);
}

function linkTo(url, name, description) {
  const item = document.createElement('li');
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.textContent = name;
  item.append(a, ' (' + description + ')');
  return item;
}

// The JSON report, to read on the page and to take as a file.
function showJson(result) {
  jsonReport.textContent = result.json;
  const blob = new Blob([result.json], {type: 'application/json'});
  jsonLink.replaceChildren(link(result.name.replace(/\.[^.]*$/, '') + '.json', blob,
                                byteCount(blob.size)));
}

// Why `facts` (d88info's JSON of a file of `size` bytes) is no D88 disk
// image, from its header; null when it is one. A file is taken for one
// when a track of its first image holds a record, or when its header
// holds together (a size within the file) even with no track at all.
function notADiskImage(facts, size) {
  if (!facts || facts.imageCount === 0) {
    return 'it is shorter than the 688 bytes of the header a D88 image ' +
        'starts with';
  }
  const image = facts.images[0];
  const held = image.tracks.some((t) => t.state === 'listed' && t.recordCount > 0);
  if (held) return null;
  if (image.size > size) {
    return 'its header gives the disk a size of ' + byteCount(image.size) +
        ', more than the file\'s ' + byteCount(size) +
        ', and no entry of its track table leads to a sector record';
  }
  if (image.size < 688) {
    return 'its header gives the disk a size of ' + byteCount(image.size) +
        ', less than the header itself, and no track holds a sector record';
  }
  return null;
}

// What d88info says of the images after the first: real disks, or the
// empty headers a file padded with zeros seems to hold.
function imagesNoteText(facts, size) {
  if (!facts || facts.imageCount <= 1) return '';
  const images = facts.images || [];
  const capped = facts.imageCount >= 64 ? ' (the most d88info looks for)' : '';
  const empty = images.slice(1).filter((i) => i.tracks.length === 0 && i.size === 0);
  if (images.length === facts.imageCount && empty.length === images.length - 1) {
    return 'This file holds one disk image; d88info reads the ' +
        byteCount(Math.max(size - images[0].size, 0)) + ' after it as ' +
        empty.length + ' empty image headers' + capped +
        '. d88cut cuts the first image, as the command does.';
  }
  return 'This file holds ' + facts.imageCount + ' disk images' + capped +
      '; d88cut cuts the first one only, as the command does.';
}

let filesCut = 0;  // how many files the cut shown gave

function show(file, result) {
  filesCut = 0;
  results.hidden = false;
  report.textContent = result.report + result.reportErrors;
  messages.textContent = result.progress + result.messages;
  afterLinks(() => showJson(result));
  let facts = null;
  try {
    facts = JSON.parse(result.json)[0];
  } catch (e) {
    // no JSON: the report says why
  }
  // The size of the image read: that of the file inside a gzip or zip
  // file, not of the archive.
  const size = facts && typeof facts.size === 'number' ? facts.size : file.size;
  const why = size === 0 ? null : notADiskImage(facts, size);
  // The card that opens the result is headed by what was opened.
  resultsHeading.textContent = shownImageName();
  if (why) {
    // Nothing else is shown of such a file: no plan, no picture, no files.
    summary.textContent = 'This is not a D88 disk image: ' + why + '.';
    return false;
  }
  showPlan(facts);
  pictureWanted = true;
  // A file of several images: any of them can be drawn (d88cut cuts the
  // first).
  const count = facts ? facts.images.length : 0;
  pictureImage.replaceChildren(...Array.from({length: count}, (_, i) =>
    Object.assign(document.createElement('option'), {
      value: String(i),
      textContent: i + (i === 0 ? ' (the one d88cut cuts)' : ''),
    })));
  pictureChoice.hidden = count < 2;
  // Only the first image of a file is cut, as d88cut does.
  imagesNote.textContent = imagesNoteText(facts, size);
  imagesNote.hidden = imagesNote.textContent === '';
  if (size === 0) {
    summary.textContent = 'The file is empty: there is nothing to cut.';
    return false;
  }
  diskFacts.textContent = diskWords(facts.images[0]);
  diskFacts.hidden = diskFacts.textContent === '';
  mainElement.classList.add('shown');
  // The verdict: how many of the ten, and what keeps the others.
  const plan = (facts && facts.plan) || [];
  planNames = plan.map((p) => p.name);
  const image = (facts && facts.images[0]) || {absent: [], tracks: []};
  const short = plan.filter((p) => p.outcome !== 'complete');
  const pastEnd = short.find((p) => {
    const at = p.stop || p.start;
    const track = image.tracks.find((t) => t.track === at.track);
    return track && track.state === 'pastEnd';
  });
  let keeps = '';
  if (pastEnd) {
    keeps = ': the file ends at ' + sizeText(size) + ', before track ' +
        (pastEnd.stop || pastEnd.start).track + ' (cut short?)';
  } else if (short.length > 0) {
    const first = short[0];
    keeps = ': ' + (first.outcome === 'unreadable' ? 'the disk could not be read' :
                  lacking(first.stop || first.start, first.stopBytes, image)) +
        ' (' + first.name + ')';
  }
  const filler = blankFiller(plan, result.files);
  summary.textContent = result.files.length + ' of ' + plan.length +
      ' files cut from ' + shownImageName() + keeps +
      (result.status === 0 || keeps ? '.' : '; d88cut reported a problem, shown below.') +
      (filler ? ' The ten regions hold only the filler a blank disk has: this disk seems ' +
                    'to hold something else (every byte of them is ' + filler + ').' : '') +
      DiskFiles.verdict(result.fileSystem);
  DiskFiles.show(result.fileSystem, result.name);
  filesCut = result.files.length;
  if (result.files.length === 0) return true;
  // Each file's download in its row of the table.
  for (const f of result.files) {
    // What d88cut warns of the file, as d88info's JSON words it.
    const planned = plan.find((p) => p.name === f.name);
    const notes = ((planned && planned.warnings) || [])
                      .map((w) => w.slice((f.name + ': ').length));
    const row = [...planTable.tBodies[0].rows].find((r) => r.cells[0].textContent === f.name);
    const item = bytesLink(f.name, f.bytes, 'application/octet-stream',
                           [byteCount(f.bytes.length), ...notes].join('; '));
    if (row) {
      row.cells[2].replaceChildren(...item.childNodes);
    } else {
      downloads.append(item);
    }
  }
  afterLinks(() => {
    hexList.replaceChildren(...result.files.map((f) => hexView(f.name, f.bytes)));
    hexViews.hidden = false;
  });
  downloads.append(bytesLink(zipName(result.name), ZipWriter.bytes(result.files),
                             'application/zip',
                             result.files.length === 1 ?
                                 'the file in one zip archive' :
                                 'all ' + result.files.length +
                                     ' files in one zip archive'));
  return true;
}

// What the disk is, from d88info's JSON of its first image: "A 2D disk
// named “GAME”, of 348,848 bytes, write-protected."
function diskWords(image) {
  if (!image) return '';
  const media = image.mediaName ? 'A ' + image.mediaName + ' disk' : 'A disk';
  const name = image.name ? ' named \u201C' + image.name + '\u201D' : ' without a name';
  return media + name + ', of ' + byteCount(image.size) +
      (image.writeProtected ? ', write-protected' : '') + '.';
}

// A freshly formatted disk holds E5 (or FF) in every sector: when all the
// ten regions read from the disk are such filler, the files are not on
// it. The filler's words ("E5", "E5 or FF" for regions of both), or null.
// A partial file's zeros after what came from the disk do not count.
function blankFiller(plan, files) {
  const fillers = new Set();
  for (const f of files) {
    const planned = plan.find((p) => p.name === f.name);
    const fromDisk = planned && planned.outcome === 'partial' ?
        Math.min(planned.fromDisk, f.bytes.length) : f.bytes.length;
    if (fromDisk === 0) continue;
    const first = f.bytes[0];
    if (first !== 0xE5 && first !== 0xFF) return null;
    for (let i = 1; i < fromDisk; i++) {
      if (f.bytes[i] !== first) return null;
    }
    fillers.add(first);
  }
  if (fillers.size === 0) return null;
  return [...fillers].sort((a, b) => a - b)
      .map((b) => b.toString(16).toUpperCase()).join(' or ');
}

// The first bytes of a file as a hex dump, under its name: offset, 16
// bytes and their ASCII a line.
function hexView(name, bytes) {
  const block = document.createElement('section');
  block.className = 'hex';
  const title = document.createElement('h3');
  title.textContent = name;
  const lines = [];
  const shown = Math.min(bytes.length, 128);
  for (let at = 0; at < shown; at += 16) {
    const row = [...bytes.subarray(at, Math.min(at + 16, shown))];
    lines.push(at.toString(16).padStart(4, '0') + '  ' +
               row.map((b) => b.toString(16).padStart(2, '0')).join(' ').padEnd(47) + '  ' +
               row.map((b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.')).join(''));
  }
  const dump = document.createElement('pre');
  dump.tabIndex = 0;  // it may scroll sideways: the keyboard can too
  dump.setAttribute('role', 'region');
  dump.setAttribute('aria-label', 'the first bytes of ' + name);
  dump.textContent = lines.join('\n') +
      (bytes.length > shown ? '\n… ' + byteCount(bytes.length - shown) + ' more' : '');
  block.append(title, dump);
  return block;
}

function onWorkerMessage(event) {
  const message = event.data;
  if (message.type === 'progress') {
    setStatus((busyWith || currentFile).name + ': ' + message.text + '…');
    return;
  }
  if (message.type === 'read') {
    // The reader reads what it needs of a file, not always all of it: how
    // much so far, of how much in all (of the image inside an archive,
    // once the worker has said how large it is).
    const total = readTotal || (busyWith && busyWith.size) || 0;
    readCount.textContent = megabytes(message.bytes) + ' read' +
        (total > 0 ? ' of ' + megabytes(total) + ' (' +
                         Math.min(100, Math.round(100 * message.bytes / total)) + '%)' :
                     '');
    return;
  }
  if (message.type === 'size') {
    readTotal = message.bytes;
    return;
  }
  if (message.type === 'done') {
    // The files first; the picture, and the end of the work, follow.
    showRun(message);
    return;
  }
  const was = work;
  const wasPutting = putting;
  finishWork();
  // Focus stays where the user left it; a control the work disabled gets
  // it back.
  const lost = !document.activeElement || document.activeElement === document.body ||
      document.activeElement === cancel;
  if (lost) {
    // Where it was, or, when that is gone (a button of a question that the
    // work answered), the picker of the work's own section.
    const back = focusBefore && focusBefore !== document.body && focusBefore !== cancel &&
        document.contains(focusBefore) ? focusBefore :
        {compare: comparePicker, patch: patchPicker,
         fsEdit: document.getElementById('disk-put')}[was] ||
            (wasPutting ? putPicker : picker);
    const shown = back.checkVisibility ? back.checkVisibility() : !back.hidden;
    if (shown) back.focus({preventScroll: back !== focusBefore});
  }
  focusBefore = null;
  if (message.type === 'runPicture') {
    pictureToDraw = pictureWanted ? message.svg : '';
    const why = message.svg ? '' : message.messages.replace(/^d88info: /, '').trim();
    drawPictureThen(() => runDone(why));
    return;
  }
  if (message.type === 'putDone') {
    showPut(message);
    return;
  }
  if (message.type === 'diffDone') {
    showComparison(message);
    return;
  }
  if (message.type === 'patchDone') {
    showPatched(message);
    return;
  }
  if (message.type === 'fsEditDone') {
    DiskFiles.done(message, editWords);
    return;
  }
  if (message.type === 'classified') {
    routeDropped(dropped.files, message.kinds, dropped.section, dropped.place);
    return;
  }
  if (message.type === 'pictureDone') {
    if (message.svg) {
      showPicture(message.svg);
      sectorInfo.textContent = kSectorHint;
    } else {
      sectorInfo.textContent = 'No picture of image ' + message.index + ': ' +
          message.messages.replace(/^d88info: /, '').trim();
    }
    return;
  }
  if (message.type === 'choose' && was === 'compare') {
    // The other file is an archive of several images: one button each, to
    // compare with that one.
    const archive = comparing.file;
    compareChoices.replaceChildren(...message.choices.map((name) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = name;
      button.addEventListener('click', () => compareWith(archive, name));
      item.append(button);
      return item;
    }));
    compareChoices.hidden = false;
    tell(compareStatus, archive.name + ' holds ' + message.choices.length +
         ' D88 images: choose the one to compare with.');
    compareChoices.querySelector('button')?.focus();
    return;
  }
  if (message.type === 'choose') {
    // An archive of several images: one button each, to cut that one.
    const archive = pendingFile;
    choices.replaceChildren(...message.choices.map((name) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = name;
      button.addEventListener('click', () => start(archive, name));
      item.append(button);
      return item;
    }));
    choices.hidden = false;
    setStatus(archive.name + ' holds ' + message.choices.length +
              ' D88 images: choose the one to cut.');
    const first = choices.querySelector('button');
    if (first) first.focus();
    return;
  }
  if (message.type === 'failed') {
    // In plain words: a file the browser cannot hold in memory is one for
    // the commands.
    const tooLarge = /allocation failed|out of memory|Array buffer/i.test(message.text);
    const why = tooLarge ?
        'the file is too large to copy in this browser: use the command' :
        message.text;
    if (was === 'runPicture') {
      runDone(why);
    } else if (was === 'picture') {
      sectorInfo.textContent = 'No picture: ' + why + '.';
    } else if (was === 'compare') {
      tell(compareStatus, 'Cannot compare: ' + why + (tooLarge ? ' (d88diff).' : '.'));
    } else if (was === 'patch') {
      tell(patchStatus, 'No patched image: ' + why + (tooLarge ? ' (d88put --patch).' : '.'));
    } else if (was === 'fsEdit') {
      DiskFiles.failed(why + (tooLarge ? ' (d88fs put)' : ''));
    } else if (wasPutting) {
      tell(putStatus, 'No new image: ' + why + (tooLarge ? ' (d88put).' : '.'));
    } else {
      // What was shown was the last disk's, and would stand under this
      // file's name: it goes.
      clearResults();
      currentFile = null;
      currentEntry = null;
      currentImageName = '';
      planNames = [];
      setStatus('The file could not be read: ' + why + (tooLarge ? ' (d88cut).' : ''));
    }
    return;
  }
}

// The end of a cut's work, its picture drawn or not: without one the
// picture's figure stays hidden, so the status says why a disk has none
// (a file of no image has nothing to draw). It is the live region, so that
// a screen reader hears the result.
function runDone(whyNoPicture) {
  const why = whyNoPicture.replace(/\.$/, '');
  const disk = pictureWanted && pictureImage.options.length > 0;
  // "Done" is said of a cut that gave files, never of a refusal.
  setStatus((filesCut > 0 ? 'Done: ' : '') + summary.textContent +
            (disk && why ? ' No picture: ' + why + '.' : ''));
  // What the status says is the verdict's card, which shows it: it is
  // heard from the status, and seen once, in the card (unless it says more:
  // why there is no picture).
  status.classList.toggle('in-verdict', !(disk && why));
  chosen.hidden = true;
  bringIntoView(document.getElementById('verdict'));
}

// A cut's result, shown while the worker draws its picture.
function showRun(message) {
  work = 'runPicture';
  // The new result takes the old one's place only now that it is ready.
  currentFile = pendingFile;
  currentEntry = pendingEntry;
  currentImageName = message.name;
  clearResults();
  const disk = show(currentFile, message);
  bringIntoView(document.getElementById('verdict'));
  if (!disk) return;
  setStatus(shownImageName() + ': Drawing the picture…');
  // The edited files can go back into the image just cut.
  putImage.textContent = shownImageName();
  putStatus.textContent = '';
  putDownload.replaceChildren();
  putDetails.hidden = true;
  putSection.hidden = false;
  for (const [section, name, status, list] of [
    [compareSection, compareImage, compareStatus, compareDownload],
    [patchSection, patchImage, patchStatus, patchDownload]]) {
    name.textContent = shownImageName();
    status.textContent = '';
    list.replaceChildren();
    section.hidden = false;
  }
  clearComparison();
  compareDetails.hidden = true;
  patchDetails.hidden = true;
  showConvert(currentFile, currentEntry, currentImageName, shownImageName());  // convert.js
}

// The worker, made anew after a Cancel (which ends the old one mid-read).
function startWorker() {
  worker = new Worker(workerUrl);
  worker.onmessage = onWorkerMessage;
}
startWorker();

// "60 KB", "1.2 MB": a file's size in a verdict.
function sizeText(n) {
  return n < 1e6 ? Math.round(n / 1e3).toLocaleString('en') + ' KB' : megabytes(n);
}

function megabytes(n) {
  return (n / 1e6).toLocaleString('en', {maximumFractionDigits: 1}) + ' MB';
}

// What d88put made of the edited files: its words, and the new image.
function showPut(result) {
  putMessages.textContent = result.progress + result.messages;
  putDetails.hidden = false;
  putDetails.open = result.status !== 0;
  if (result.status === 0 && result.bytes) {
    // d88put's line per file, as a list, and whether anything changed.
    const lines = result.progress.split('\n').filter((l) => l.startsWith('putting ... '))
                      .map((l) => l.slice('putting ... '.length));
    const same = result.changes.every((c) => c.changed === 0);
    putDownload.replaceChildren(link(result.name, fileBlob(result.bytes),
                                     byteCount(result.bytes.length) +
                                         (same ? ', the same bytes as ' +
                                              shownImageName() : '')),
                                ...lines.map((l) => Object.assign(
                                    document.createElement('li'), {textContent: l})));
    if (!same) offerNewImage(putDownload.querySelector('a'));
    tell(putStatus, 'Done: ' + result.name + ' holds the edited files' +
        putIgnored + (same ? '; no sector changed, so it is the same as ' +
                          shownImageName() : '') + '.');
    bringIntoView(putDownload);
  } else {
    tell(putStatus, 'No new image: d88put refused, for the reason ' +
        'shown below.');
  }
}

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// A difference in words, from d88diff's JSON.
function differenceWords(d) {
  switch (d.kind) {
    case 'data':
      return d.bytes.toLocaleString('en') + ' of ' + byteCount(d.lengthA) +
          ' differ, the first at byte ' + d.firstOffset;
    case 'length':
      return 'the data length: ' + byteCount(d.lengthA) + ' here, ' +
          byteCount(d.lengthB) + ' in the other';
    case 'marks':
      return 'the marks: ' + (d.marksA.join(', ') || 'none') + ' here, ' +
          (d.marksB.join(', ') || 'none') + ' in the other';
    case 'onlyInA':
      return 'only on this disk';
    default:
      return 'only on the other disk';
  }
}

// What d88diff found: the verdict, the table, the picture and the patch.
function showComparison(result) {
  compareReport.textContent = result.report + result.errors;
  compareDetails.hidden = false;
  let facts = null;
  try {
    facts = JSON.parse(result.json);
  } catch (e) {
    // trouble: d88diff said why
  }
  if (result.status === 2 || !facts) {
    // d88diff's words, its name and its own "cannot compare" taken off;
    // a file that is no disk said so first, the reason after.
    const why = (result.errors.split('\n')[0] || '').replace(/^d88diff: (cannot compare: )?/, '')
        .replace(/\.$/, '')
        .replace(/ is not a D88 disk image: (.*)$/, ' is not a disk image ($1)') ||
        'd88diff failed';
    tell(compareStatus, 'Cannot compare: ' + why + '.');
    compareDetails.open = true;
    return;
  }
  const body = compareTable.tBodies[0];
  body.replaceChildren();
  shownDifferences = facts.differences.slice(0, kShownDifferences);
  shownDifferences.forEach((d, i) => {
    const row = body.insertRow();
    // The sector's button finds it in the picture.
    const find = document.createElement('button');
    find.type = 'button';
    find.textContent = differencePlace(d);
    find.addEventListener('click', () => markDifference(i));
    row.insertCell().append(find);
    for (const text of [differenceWords(d), d.file || 'no file']) {
      row.insertCell().textContent = text;
    }
  });
  compareTable.hidden = facts.differences.length === 0;
  const more = facts.differences.length + facts.notListed - kShownDifferences;
  const notes = facts.notes.length === 0 ? '' :
      ' (' + facts.notes.length + (facts.notes.length === 1 ? ' note' : ' notes') +
          ' on names and layout, in d88diff\'s report)';
  if (result.status === 0) {
    tell(compareStatus, 'The sectors are the same: ' + otherName() +
        ' is another dump of this disk' + notes + '.');
  } else {
    const files = facts.filesChanging.length === 0 ? 'no file of the ten changes' :
        'the files that change: ' + facts.filesChanging.join(', ');
    tell(compareStatus, facts.sectorsDiffering +
        (facts.sectorsDiffering === 1 ? ' sector differs' : ' sectors differ') +
        '; ' + files + notes + (more > 0 ? '; the table lists the first ' +
            kShownDifferences : '') + '.');
  }
  const svg = svgFrom(result.picture);
  if (svg) {
    svg.setAttribute('aria-label', 'This disk, the sectors that differ in violet');
    svg.setAttribute('width', '100%');
    svg.removeAttribute('height');
    comparePicture.replaceChildren(svg);
    compareFigure.hidden = false;
  }
  compareDownload.replaceChildren();
  // A patch only where a sector differs: one of no sector changes nothing.
  if (result.patch && result.status === 1) {
    const name = baseName(currentImageName) + '-to-' + baseName(result.nameB) + '.d88patch';
    compareDownload.append(link(name, fileBlob(new TextEncoder().encode(result.patch)),
                                'a sector patch that turns this disk into the other'));
  } else if (result.status === 1) {
    compareDownload.append(Object.assign(document.createElement('li'), {
      textContent: 'No patch: ' + result.patchErrors.replace(/^d88diff: /, '').split('\n')[0],
    }));
  }
}

// What d88put --patch made of the patch: its words, and the patched image.
function showPatched(result) {
  patchMessages.textContent = result.progress + result.messages;
  patchDetails.hidden = false;
  patchDetails.open = result.status !== 0;
  if (result.status === 0 && result.bytes) {
    patchDownload.replaceChildren(link(result.name, fileBlob(result.bytes),
                                       byteCount(result.bytes.length)));
    offerNewImage(patchDownload.querySelector('a'));
    tell(patchStatus, 'Done: ' + result.name + ' holds the patched disk.');
    bringIntoView(patchDownload);
  } else {
    tell(patchStatus, patchRefusal(result.messages));
  }
}

// Why no patched image was made, the conclusion first, then what d88put
// found, in its words without its name (all of them are below).
function patchRefusal(messages) {
  const lines = messages.split('\n').filter((l) => l)
      .map((l) => l.replace(/^d88(put|diff): /, ''));
  const first = lines[0] || '';
  const sentence = (text) =>
    text.charAt(0).toUpperCase() + text.slice(1).replace(/\.$/, '') + '.';
  // A sector patch whose places are not this disk's, or a BPS patch of
  // another file.
  const misfit = lines.find((l) => /^nothing was written: the patch does not fit /.test(l));
  const otherFile = lines.find((l) => l.includes('patch was made against another file'));
  if (misfit || otherFile) {
    const places = lines.filter((l) => l !== misfit && !/^\.\.\. and \d+ more /.test(l));
    const beyond = lines.map((l) => /^\.\.\. and (\d+) more /.exec(l)).find((m) => m);
    const others = places.length - 1 + (beyond ? Number(beyond[1]) : 0);
    const detail = (otherFile || places[0] || '').replace(/^[^:]+: (?=the BPS patch)/, '');
    return 'This patch does not fit this disk: it was made for another version of it.' +
        (detail ? ' ' + sentence(detail) : '') +
        (others > 0 ? ' And ' + others + (others === 1 ? ' more place' : ' more places') +
                          ', listed in d88put\'s words below.' : '');
  }
  // A sector patch that does not read: the line at fault, and why.
  const atLine = /^[^:]+: line (\d+): (.*)$/.exec(first);
  if (atLine && !/^a sector patch of version /.test(atLine[2])) {
    return 'This patch is damaged at line ' + atLine[1] + ': ' + atLine[2].replace(/\.$/, '') +
        '.';
  }
  const broken = /^[^:]+: (.*(damaged|cut short).*)$/.exec(first);
  if (broken) return 'This patch is damaged: ' + broken[1].replace(/\.$/, '') + '.';
  return 'No patched image: ' + first;
}

// 'compare', 'patch', 'picture', 'runPicture' or 'fsEdit' while the worker
// does it
let work = null;
// What the change to the disk's own files under way does, in words.
let editWords = '';

// Files put onto the disk's own file system or deleted from it
// (disk_files.js), in a copy: of the disk shown, or of the copy the last
// change made.
DiskFiles.setEditor({
  start(edit, text, words) {
    if (busy || !currentFile) return false;
    const copy = DiskFiles.image();
    editWords = words;
    startSideWork('fsEdit', DiskFiles.status,
                  {type: 'fsEdit', image: copy || currentFile, entry: copy ? null : currentEntry,
                   edit, output: DiskFiles.editedName()},
                  text);
    return true;
  },
  offer: offerNewImage,
  busyWords() {
    if (busy) return 'Still working on ' + (busyWith || currentFile).name;
    if (unsavedDialog.open) return 'Answer the question about the images not downloaded first';
    return '';
  },
  tell,
});

// The file being read for the work under way, for its progress; and the
// progress and Cancel shown beside that work.
let busyWith = null;
let readTotal = 0;  // the bytes the worker will read, once it says
function workBeside(element, file) {
  busyWith = file;
  readTotal = 0;
  element.after(working);
}

// While the worker works, what would act on the disk waits: the pickers
// are disabled, and the focus on one of them (or on nothing) moves to
// Cancel, shown beside the work, instead of falling to the page's body; it
// goes back when the work ends.
function holdControls() {
  const active = document.activeElement;
  focusBefore = active;
  for (const control of workControls()) control.disabled = true;
  working.hidden = false;
  if (!active || active === document.body || workControls().includes(active)) {
    cancel.focus();
  }
}

function workControls() {
  return [picker, putPicker, comparePicker, patchPicker, pictureImage, ...DiskFiles.controls()];
}

// Escape cancels the work under way (the question about images not
// downloaded takes its own Escape).
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && busy && !unsavedDialog.open && !DiskFiles.asking()) {
    event.preventDefault();
    cancel.click();
  }
});

function startSideWork(kind, status, message, text) {
  workBeside(status, message.image);
  busy = true;
  work = kind;
  holdControls();
  readCount.textContent = '';
  status.textContent = text;
  bringIntoView(status);
  bringIntoView(working);
  worker.postMessage(message);
}

// What is chosen in a picker is told by its bytes, as a drop is: the
// picker says only where what is said of it goes (and a disk chosen in
// Compare's is compared).
function takeChosen(input, section) {
  const files = [...input.files];
  // Cleared, so that choosing the same file again is a change too.
  input.value = '';
  if (files.length > 0) takeDropped(files, section);
}

comparePicker.addEventListener('change', () => takeChosen(comparePicker, compareSection));

// The differences the table lists, and the one marked in the picture.
let shownDifferences = [];
let currentDifference = -1;

// The other file as the page names it ("b.d88 in games.zip").
function otherName() {
  return (comparing.entry ? comparing.entry + ' in ' : '') +
      (comparing.file ? comparing.file.name : '');
}

function clearComparison() {
  compareChoices.replaceChildren();
  compareChoices.hidden = true;
  compareTable.hidden = true;
  compareTable.tBodies[0].replaceChildren();
  comparePicture.replaceChildren();
  compareFigure.hidden = true;
  compareSector.textContent = kCompareHint;
  shownDifferences = [];
  currentDifference = -1;
}

function differencePlace(d) {
  return 'T' + d.track + ' C' + d.c + ' H' + d.h + ' R' + d.r + ' N' + d.n +
      (d.occurrence > 1 ? ' (record ' + d.occurrence + ' of that ID)' : '');
}

// The sector of difference `d` in the picture of this disk, or null (a
// sector only on the other disk is not in it).
function differencePath(d) {
  const same = [...comparePicture.querySelectorAll('path.changed')].filter(
      (p) => p.dataset.track === String(d.track) && p.dataset.c === String(d.c) &&
          p.dataset.h === String(d.h) && p.dataset.r === String(d.r) &&
          p.dataset.n === String(d.n));
  return same[Math.min(d.occurrence || 1, same.length) - 1] || null;
}

// Difference `i` of the table marked in the picture, and said beside it.
function markDifference(i) {
  if (i < 0 || i >= shownDifferences.length) return;
  currentDifference = i;
  for (const p of comparePicture.querySelectorAll('path.current')) p.classList.remove('current');
  [...compareTable.tBodies[0].rows].forEach((r, k) => r.classList.toggle('current', k === i));
  const d = shownDifferences[i];
  const sector = differencePath(d);
  if (sector) {
    sector.classList.add('current');
    sector.scrollIntoView({block: 'nearest', inline: 'nearest'});
  }
  compareSector.textContent = 'Difference ' + (i + 1) + ' of ' + shownDifferences.length +
      ': ' + differencePlace(d) + ', ' + differenceWords(d) + ' (' + (d.file || 'no file') +
      ')' + (sector ? '.' : '; it is not in the picture of this disk.');
}

// The keyboard steps through the differences in the picture.
comparePicture.addEventListener('keydown', (event) => {
  const n = shownDifferences.length;
  if (n === 0) return;
  const at = currentDifference;
  const to = {ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1,
              Home: 0, End: n - 1}[event.key];
  if (to === undefined) return;
  event.preventDefault();
  markDifference(((to % n) + n) % n);
});

// The other file of the comparison under way or shown, and the image
// chosen in it when it is an archive of several.
let comparing = {file: null, entry: null};

// Compares the disk shown with `other` (its image `entry`, for an archive
// of several), chosen or dropped on Compare.
function compareWith(other, entry = null) {
  if (busy || !currentFile || !other) return;
  comparing = {file: other, entry};
  clearComparison();
  compareDownload.replaceChildren();
  compareDetails.hidden = true;
  startSideWork('compare', compareStatus,
                {type: 'diff', image: currentFile, entry: currentEntry, other, otherEntry: entry},
                'Comparing ' + shownImageName() + ' with ' + otherName() + '…');
}

patchPicker.addEventListener('change', () => takeChosen(patchPicker, patchSection));

// Applies `patch`, chosen or dropped anywhere, to a copy of the disk shown.
function applyPatchFile(patch) {
  if (busy || !currentFile || !patch) return;
  askBeforeDiscarding([...patchDownload.querySelectorAll('a')], {
    doing: 'Applying ' + patch.name + ' to a new copy of ' + shownImageName(),
    then: 'apply ' + patch.name,
    notDone: patch.name + ' was not applied',
    place: patchStatus,
  }, () => applyChosenPatch(patch));
}

function applyChosenPatch(patch) {
  if (busy || !currentFile) return;
  patchDownload.replaceChildren();
  patchDetails.hidden = true;
  startSideWork('patch', patchStatus, {type: 'patch', image: currentFile, entry: currentEntry, patch},
                'Applying ' + patch.name + ' to a copy of ' + shownImageName() + '…');
}

putPicker.addEventListener('change', () => takeChosen(putPicker, putSection));

// Edited files, chosen or dropped onto the put section, go into a copy of
// the disk; the disk keeps its place.
// The name of the ten that `name` is, as browsers and systems change a
// download's name ("MUS03 (1)", "mus03", "MUS03.bin"); null for none.
function likelyPlanName(name, names = planNames) {
  const bare = name.replace(/\s*\(\d+\)(\.[^.]*)?$/, '$1').replace(/\.[^.]*$/, '')
                   .toUpperCase();
  return names.includes(bare) ? bare : null;
}

function putFiles(chosenFiles) {
  if (busy || !currentFile || chosenFiles.length === 0) return;
  const names = listWords(chosenFiles.map((f) => f.name));
  askBeforeDiscarding([...putDownload.querySelectorAll('a')], {
    doing: 'Putting ' + names + ' into a new copy of ' + shownImageName(),
    then: 'put ' + names,
    notDone: names + (chosenFiles.length === 1 ? ' was' : ' were') + ' not put',
    place: putStatus,
  }, () => putChosenFiles(chosenFiles));
}

function putChosenFiles(chosenFiles) {
  if (busy || !currentFile) return;
  putDownload.replaceChildren();
  putMessages.textContent = '';
  putDetails.hidden = true;
  putOffer.replaceChildren();
  putOffer.hidden = true;
  // A file whose name is one of the ten but for what a download did to it
  // is offered under that name: asked, never taken silently.
  const named = new Set(chosenFiles.map((f) => f.name));
  const matches = chosenFiles
      .filter((f) => !planNames.includes(f.name))
      .map((f) => ({file: f, as: likelyPlanName(f.name)}))
      .filter((m) => m.as && !named.has(m.as));
  if (matches.length > 0) {
    const words = matches.map((m) => m.file.name + ' as ' + m.as).join(', ');
    const take = document.createElement('button');
    take.type = 'button';
    take.textContent = 'Put ' + words;
    take.addEventListener('click', () => {
      const renamed = matches.map((m) => new File([m.file], m.as));
      const taken = new Set(matches.map((m) => m.file));
      putFiles([...chosenFiles.filter((f) => !taken.has(f)), ...renamed]);
    });
    const skip = document.createElement('button');
    skip.type = 'button';
    skip.textContent = 'Leave ' + (matches.length === 1 ? 'it' : 'them') + ' out';
    skip.addEventListener('click', () => {
      const left = new Set(matches.map((m) => m.file));
      putFiles(chosenFiles.filter((f) => !left.has(f)));
    });
    tell(putStatus, (matches.length === 1 ? 'A file is' : 'Files are') +
        ' named like one of the ten, but not quite: ' + words + '?');
    putOffer.append(take, ' ', skip);
    putOffer.hidden = false;
    take.focus();
    return;
  }
  const edited = chosenFiles.filter((f) => planNames.includes(f.name));
  const others = chosenFiles.filter((f) => !planNames.includes(f.name));
  const ignored = others.length === 0 ? '' :
      ' (' + others.map((f) => f.name).join(', ') +
          (others.length === 1 ? ' is' : ' are') +
          ' not one of the ten names, and left out)';
  putIgnored = ignored;
  if (edited.length === 0) {
    tell(putStatus, 'None of the files is named PROG, DRIVER or ' +
        'MUS00 to MUS07' + ignored + '.');
    return;
  }
  workBeside(putStatus, currentFile);
  busy = true;
  putting = true;
  holdControls();
  readCount.textContent = '';
  tell(putStatus, 'Putting ' + edited.length +
      (edited.length === 1 ? ' file' : ' files') + ' into a copy of ' +
      shownImageName() + ignored + '…');
  worker.postMessage({type: 'put', image: currentFile, entry: currentEntry, files: edited});
}

// The sections a drop can fall on: each is lit while a file is over it.
// What a dropped file is for is told by its bytes (takeDropped), wherever
// it falls; only a disk dropped on Compare is compared rather than opened.
for (const section of [putSection, compareSection, patchSection]) {
  section.addEventListener('dragover', () => section.classList.add('over'));
  section.addEventListener('dragleave', () => section.classList.remove('over'));
  section.addEventListener('drop', () => section.classList.remove('over'));
}

function finishWork() {
  busy = false;
  putting = false;
  work = null;
  picker.disabled = false;
  putPicker.disabled = false;
  comparePicker.disabled = false;
  patchPicker.disabled = false;
  pictureImage.disabled = false;
  for (const control of DiskFiles.controls()) control.disabled = false;
  working.hidden = true;
}

cancel.addEventListener('click', () => {
  if (!busy) return;
  const wasPutting = putting;
  const was = work;
  worker.terminate();
  startWorker();
  finishWork();
  if (wasPutting) {
    tell(putStatus, 'Cancelled: no new image was made.');
  } else if (was === 'compare') {
    tell(compareStatus, 'Cancelled: the images were not compared.');
  } else if (was === 'patch') {
    tell(patchStatus, 'Cancelled: no patched image was made.');
  } else if (was === 'fsEdit') {
    tell(DiskFiles.status, 'Cancelled: the disk was not changed.');
  } else if (was === 'runPicture') {
    setStatus('Cancelled: the picture of ' + shownImageName() + ' was not drawn.');
  } else if (was === 'classify') {
    tell(dropped.place, 'Cancelled: nothing was done with ' +
        dropped.files.map((f) => f.name).join(', ') + '.');
  } else {
    setStatus('Cancelled: ' + pendingFile.name + ' was not cut' +
              (currentFile ? '; what is shown is still ' + shownImageName() : '') +
              '. Choose or drop a file.');
  }
  const back = focusBefore && focusBefore !== document.body && focusBefore !== cancel &&
      document.contains(focusBefore) ? focusBefore : picker;
  focusBefore = null;
  back.focus();
});

let currentFile = null;  // the file whose result is shown
let pendingFile = null;  // the file being cut
let currentEntry = null;  // the image chosen in the archive shown, if one was
// The name of the image shown as it was read: the file's, or that of the
// image inside a gzip or zip file ("b.d88"), which the files made of it
// are named after.
let currentImageName = '';
let pendingEntry = null;
let focusBefore = null;  // where the focus was when the work began

function start(file, entry = null) {
  if (busy || !file) return;
  choices.replaceChildren();
  choices.hidden = true;
  workBeside(status, file);
  busy = true;
  // The result shown stays until the new one is ready; what would act on
  // it waits.
  holdControls();
  pendingFile = file;
  pendingEntry = entry;
  chosen.textContent = 'File: ' + file.name;
  chosen.hidden = false;
  setStatus('Working on ' + file.name + ' (' + byteCount(file.size) + ')…');
  readCount.textContent = '';
  bringIntoView(working);
  worker.postMessage({file, entry});
}

// The project's sample disk, as make_sample_d88 writes it: one 2D disk of
// 40 cylinders named "D88CUT SAMPLE", 16 sectors of 256 bytes a track,
// each filled with its address ("T077 C38 H1 R07\n", repeated).
function sampleDisk() {
  const kHeader = 0x2B0, kTracks = 80, kRecord = 16 + 256;
  const bytes = new Uint8Array(kHeader + kTracks * 16 * kRecord);
  const view = new DataView(bytes.buffer);
  bytes.set(new TextEncoder().encode('D88CUT SAMPLE'), 0);
  view.setUint32(0x1C, bytes.length, true);
  let at = kHeader;
  const pad = (n, width) => String(n).padStart(width, '0');
  for (let t = 0; t < kTracks; t++) {
    view.setUint32(0x20 + 4 * t, at, true);
    const c = t >> 1, h = t & 1;
    for (let r = 1; r <= 16; r++) {
      bytes.set([c, h, r, 1], at);
      view.setUint16(at + 4, 16, true);
      view.setUint16(at + 14, 256, true);
      const label = new TextEncoder().encode(
          'T' + pad(t, 3) + ' C' + pad(c, 2) + ' H' + h + ' R' + pad(r, 2) + '\n');
      for (let i = 0; i < 256; i++) bytes[at + 16 + i] = label[i % label.length];
      at += kRecord;
    }
  }
  return new File([bytes], 'sample.d88');
}

document.getElementById('sample').addEventListener('click', () => openDisk(sampleDisk()));

picker.addEventListener('change', () => takeChosen(picker, null));

// Opens `file` as the disk, once the new and patched images made of the
// disk shown that were not downloaded are kept, downloaded or discarded,
// as the user says: never lost without a word.
function openDisk(file) {
  if (busy || !file) return;
  askBeforeDiscarding([...notDownloaded], {
    doing: 'Opening ' + file.name + ' in place of ' + shownImageName(),
    then: 'open ' + file.name,
    notDone: file.name + ' was not opened',
    place: status,
  }, () => start(file));
}

// Asks what becomes of `links` (new images not downloaded) before the work
// `what` describes takes their place: kept (nothing is done, and `place`
// says so), downloaded, or discarded; then `proceed` runs. With nothing
// left to download it runs at once.
function askBeforeDiscarding(links, what, proceed) {
  const left = links.filter((a) => a.isConnected && notDownloaded.has(a));
  if (left.length === 0) {
    proceed();
    return;
  }
  const names = left.map((a) => a.getAttribute('download'));
  const one = left.length === 1;
  const it = one ? 'it' : 'them';
  unsavedText.textContent = listWords(names) + (one ? ' has' : ' have') +
      ' not been downloaded. ' + what.doing + ' would discard ' + it + '.';
  unsavedKeep.textContent = 'Keep ' + it;
  unsavedDownload.textContent = 'Download ' + it + ', then ' + what.then;
  unsavedDiscard.textContent = 'Discard ' + it + ' and ' + what.then;
  const before = document.activeElement;
  unsavedDialog.returnValue = '';
  unsavedDialog.onclose = () => {
    unsavedDialog.onclose = null;
    // Escape, or the dialog closed any other way, keeps them.
    const answer = unsavedDialog.returnValue || 'keep';
    if (before && before !== document.body && document.contains(before)) before.focus();
    if (answer === 'keep') {
      tell(what.place, 'Kept ' + listWords(names) + ', still to download below: ' +
          what.notDone + '.');
      return;
    }
    for (const a of left) {
      if (answer === 'download') a.click();
      notDownloaded.delete(a);
    }
    proceed();
  };
  unsavedDialog.showModal();
}
for (const button of [unsavedKeep, unsavedDownload, unsavedDiscard]) {
  button.addEventListener('click', () => unsavedDialog.close(button.value));
}

// "a", "a and b", "a, b and c".
function listWords(words) {
  return words.length <= 1 ? words.join('') :
      words.slice(0, -1).join(', ') + ' and ' + words[words.length - 1];
}

// A drop anywhere on the page is taken (the browser would otherwise open or
// save the file), and one that cannot be taken says why.
function refusal(transfer) {
  if (busy) {
    return 'Still working on ' + (busyWith || currentFile).name +
        ': drop the next file when this one is done.';
  }
  if (unsavedDialog.open) {
    return 'Answer the question about the images not downloaded first, then drop the file ' +
        'again.';
  }
  if (DiskFiles.asking()) return 'Answer the question first, then drop the file again.';
  const items = [...(transfer.items || [])].filter((i) => i.kind === 'file');
  const count = Math.max(items.length, transfer.files.length);
  if (count === 0) return 'That was no file: drop a D88 file.';
  const folder = items.some((i) => {
    const entry = i.webkitGetAsEntry && i.webkitGetAsEntry();
    return entry && entry.isDirectory;
  });
  if (folder) return 'That is a folder: drop a D88 file from it.';
  return null;
}

// The ten names d88cut cuts: a dropped file named as one is an edited file.
const kRegionNames = ['PROG', 'DRIVER', 'MUS00', 'MUS01', 'MUS02', 'MUS03', 'MUS04',
                      'MUS05', 'MUS06', 'MUS07'];
const kPatchName = /\.(d88patch|ips|bps)$/i;

// The files dropped and being looked at: where they fell, and where what is
// said of them goes (the status of the section they fell on, or the page's).
let dropped = null;

function takeDropped(files, section) {
  const place = section === putSection ? putStatus :
      section === compareSection ? compareStatus :
      section === patchSection ? patchStatus : status;
  dropped = {files, section, place};
  workBeside(place, files[0]);
  busy = true;
  work = 'classify';
  holdControls();
  // Said beside the progress, not in the place's status: the work the
  // files are for may be said elsewhere, and a screen reader hears only
  // what is done with them.
  readCount.textContent = 'Looking at ' + listWords(files.map((f) => f.name)) + '…';
  bringIntoView(working);
  worker.postMessage({type: 'classify', files});
}

// What the dropped files are for, from what the worker found in them
// (`contents`: 'disk', 'patch' or 'other' each) and their names: a disk
// opens (or, dropped on Compare, is compared), a patch applies to the disk
// shown, files named as the ten go back into it; anything else is said.
function routeDropped(files, contents, section, place) {
  const kinds = files.map((f, i) => {
    const edited = likelyPlanName(f.name, kRegionNames) !== null && !kPatchName.test(f.name);
    if (contents[i] === 'disk') return 'disk';
    if (contents[i] === 'patch' && !edited) return 'patch';
    return edited ? 'edited' : 'other';
  });
  const say = (text) => tell(place, text);
  // Work done in a section the files did not fall on is brought into view.
  const inView = (target, statusOf) => {
    if (section !== target) statusOf.scrollIntoView({block: 'nearest'});
  };
  const diskShown = currentFile !== null && !putSection.hidden;
  const names = files.map((f) => f.name);
  if (files.length === 1) {
    const [file] = files;
    if (kinds[0] === 'disk') {
      if (section === compareSection && diskShown) {
        compareWith(file);
      } else {
        openDisk(file);
      }
    } else if (kinds[0] === 'patch') {
      if (diskShown) {
        applyPatchFile(file);
        inView(patchSection, patchStatus);
      } else {
        say(file.name + ' is a patch: open the disk it is for, then choose or drop it ' +
            'again.');
      }
    } else if (kinds[0] === 'edited') {
      if (diskShown) {
        putFiles([file]);
        inView(putSection, putStatus);
      } else {
        say(file.name + ' is named as a file of a disk: open the disk, then choose or ' +
            'drop it again to put it back.');
      }
    } else if (section === compareSection && diskShown) {
      // d88diff says what it is.
      compareWith(file);
    } else if (!diskShown) {
      // Nothing is lost: d88info and d88cut say why it is no disk.
      openDisk(file);
    } else {
      say(file.name + ' is not a disk image or a patch, and no file of this disk has ' +
          'its name.');
    }
    return;
  }
  const opened = kinds.filter((k) => k === 'disk' || k === 'patch').length;
  if (opened > 0) {
    say('Choose or drop one disk image or one patch at a time (' + files.length +
        ' files were given).');
  } else if (!kinds.includes('edited')) {
    say(listWords(names) + ' are not disk images or patches' +
        (diskShown ? ', and no file of this disk has their names.' : '.'));
  } else if (diskShown) {
    putFiles(files);
    inView(putSection, putStatus);
  } else {
    say(listWords(names.filter((n, i) => kinds[i] === 'edited')) +
        ' are named as files of a disk: open the disk, then choose or drop them again ' +
        'to put them back.');
  }
}

for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (event) => {
    event.preventDefault();
    dropZone.classList.add('over');
  });
}
for (const type of ['dragleave', 'drop']) {
  document.addEventListener(type, () => dropZone.classList.remove('over'));
}
document.addEventListener('drop', (event) => {
  event.preventDefault();
  const section = event.target.closest ?
      event.target.closest('#put, #compare, #patch') : null;
  const why = refusal(event.dataTransfer);
  // Files dropped on the disk's own files go onto the disk, whatever they
  // hold.
  const onDiskFiles = event.target.closest && event.target.closest('#disk-files');
  if (why) {
    tell(onDiskFiles ? DiskFiles.status : status, why);
    return;
  }
  if (onDiskFiles) {
    DiskFiles.put([...event.dataTransfer.files]);
    return;
  }
  takeDropped([...event.dataTransfer.files], section);
});
setStatus('Ready: choose or drop a D88 file.');
})();
