// The disk's own files on the page: the table "Files on this disk" (name,
// size and kind as d88fs ls gives them, a download of each file as d88fs
// get writes it) and a zip of them all, folders kept, from what the worker
// read with the disk's own file system; and the verdict's words on it.
// Files put onto the disk (the "Put files…" button, or dropped on the
// table) and files deleted (a button a row) go into a copy of it, as
// d88fs put and rm make it: the table then lists the copy's files, and the
// copy is offered to download. A classic script (the page runs from
// file://), as the global DiskFiles; it needs crc32.js and zip_writer.js,
// and the page's editor (setEditor) to run the changes in its worker.
'use strict';

const DiskFiles = (() => {
const kCount = new Intl.NumberFormat('en');
const kProblemsSaid = 3;
let urls = [];

function byteCount(n) {
  return kCount.format(n) + (n === 1 ? ' byte' : ' bytes');
}

function counted(n, one, many) {
  return kCount.format(n) + ' ' + (n === 1 ? one : many);
}

// The last component of a path that d88fs get writes: what a single file
// is saved as (its folders are kept in the zip).
function leaf(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

function blobLink(name, bytes, type, description) {
  const url = URL.createObjectURL(new Blob([bytes], {type}));
  urls.push(url);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.textContent = name;
  return [a, ' (' + description + ')'];
}

// The verdict's words on the file system of the disk: its name and how
// many files and folders it holds, or why the disk holds none.
function verdict(fileSystem) {
  if (!fileSystem) return '';
  if (!fileSystem.found) {
    const why = (fileSystem.why || 'none was recognised').replace(/^the disk /, 'this disk ');
    return ' No file system: ' + why + '.';
  }
  const files = fileSystem.files.filter((f) => !f.directory).length;
  const folders = fileSystem.files.length - files;
  return ' Its own file system, ' + fileSystem.name + ', holds ' +
      counted(files, 'file', 'files') +
      (folders > 0 ? ' and ' + counted(folders, 'folder', 'folders') : '') + '.' +
      (fileSystem.readError ? ' Not all of it could be read: ' + fileSystem.readError + '.' : '');
}

const section = document.getElementById('disk-files');
const table = document.getElementById('disk-files-table');
const caption = table.caption;
const kCaption = caption.textContent;
const putButton = document.getElementById('disk-put');
const putPicker = document.getElementById('disk-put-picker');
const editStatus = document.getElementById('disk-files-status');
const newDisk = document.getElementById('disk-files-new');
const askDialog = document.getElementById('disk-ask');
const askHeading = document.getElementById('disk-ask-heading');
const askText = document.getElementById('disk-ask-text');
const askYes = document.getElementById('disk-ask-yes');
const askNo = document.getElementById('disk-ask-no');

// The page's side of a change: start(edit, text, words) hands the change
// `edit` to the worker, `text` said while it works and `words` what it
// does (false when the worker is busy), offer(a) marks the new disk's link
// as not downloaded yet, busyWords() says what keeps a change from starting
// now ('' for nothing), and tell(place, text) says a thing in a status
// line.
let editor = null;
function setEditor(e) {
  editor = e;
}

// The files listed, and the copy they are on once a change was made:
// {bytes, name, changes: [words of each change]}, or null for the disk as
// opened (`diskName`).
let listed = null;
let diskName = '';
let edited = null;

function tellStatus(text) {
  if (editor) {
    editor.tell(editStatus, text);
  } else {
    editStatus.textContent = text;
  }
}

function clear() {
  for (const url of urls) URL.revokeObjectURL(url);
  urls = [];
  table.tBodies[0].replaceChildren();
  document.getElementById('disk-files-zip').replaceChildren();
  section.hidden = true;
  section.classList.remove('over');
  caption.textContent = kCaption;
  editStatus.textContent = '';
  newDisk.replaceChildren();
  listed = null;
  diskName = '';
  edited = null;
  if (askDialog.open) askDialog.close('no');
}

// The table of the disk's files and the zip of all, the disk file named
// `name` (the disk opened): nothing where no file system was found.
function show(fileSystem, name) {
  clear();
  diskName = name;
  render(fileSystem, name);
}

// "game" for "game.d88".
function baseOf(name) {
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name) || 'disk';
}

// The table and the zip of `fileSystem`, the files of the disk file named
// `name`. A Delete button that had the focus gives it to the one now in
// its place (the next file's), or to Put files… when none is left.
function render(fileSystem, name) {
  const active = document.activeElement;
  const focusedRow = active && table.contains(active) && active.dataset.row !== undefined ?
      Number(active.dataset.row) : -1;
  for (const url of urls) URL.revokeObjectURL(url);
  urls = [];
  table.tBodies[0].replaceChildren();
  document.getElementById('disk-files-zip').replaceChildren();
  listed = fileSystem && fileSystem.found ? fileSystem : null;
  if (!listed) {
    section.hidden = true;
    return;
  }
  const body = table.tBodies[0];
  const deletes = [];
  for (const f of fileSystem.files) {
    const row = body.insertRow();
    row.insertCell().textContent = f.name + (f.directory ? '/' : '');
    row.insertCell().textContent = f.directory ? '' :
        byteCount(f.size) + (f.sizeExact ? '' : ' (whole sectors)');
    row.insertCell().textContent = f.directory ? 'folder' : f.kind;
    const cell = row.insertCell();
    // The link is named as the file is saved; a name not the disk's says why.
    const notes = [...(f.why ? ['renamed: ' + f.why] : []), ...f.notes];
    if (f.directory) {
      cell.textContent = 'a folder of the zip';
    } else if (f.bytes) {
      cell.append(...blobLink(leaf(f.path), f.bytes, 'application/octet-stream',
                              [byteCount(f.bytes.length), ...notes].join('; ')));
    } else {
      cell.textContent = notes.join('; ') || 'not read';
    }
    const change = row.insertCell();
    if (!f.directory) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Delete';
      button.setAttribute('aria-label', 'Delete ' + f.name);
      button.dataset.row = String(deletes.length);
      button.addEventListener('click', () => askDelete(f));
      change.append(button);
      deletes.push(button);
    }
  }
  // Every folder and every file read, under the paths d88fs get writes.
  const entries = [];
  for (const f of fileSystem.files) {
    if (f.directory && f.path) entries.push({name: f.path + '/', bytes: new Uint8Array(0)});
    if (!f.directory && f.bytes) entries.push({name: f.path, bytes: f.bytes});
  }
  const read = entries.filter((e) => !e.name.endsWith('/')).length;
  const folders = entries.length > read ? ', folders kept' : '';
  if (entries.length > 0) {
    const item = document.createElement('li');
    item.append(...blobLink(baseOf(name) + '-disk-files.zip', ZipWriter.bytes(entries),
                            'application/zip',
                            (read === 1 ? 'the file' : 'all ' + kCount.format(read) + ' files') +
                                ' of the disk in one zip archive' + folders));
    document.getElementById('disk-files-zip').append(item);
  }
  section.hidden = false;
  if (focusedRow >= 0) {
    (deletes[Math.min(focusedRow, deletes.length - 1)] || putButton).focus();
  }
}

// The buttons that change the disk: held while the worker works.
function controls() {
  return [putButton, ...table.tBodies[0].querySelectorAll('button')];
}

// Asks `question` ({heading, text, yes}) in the page's dialog; `then` runs
// on Yes, `otherwise` on Cancel, Escape or any other close. The focus goes
// back where it was.
function ask(question, then, otherwise) {
  askHeading.textContent = question.heading;
  askText.textContent = question.text;
  askYes.textContent = question.yes;
  const before = document.activeElement;
  askDialog.returnValue = '';
  askDialog.onclose = () => {
    askDialog.onclose = null;
    if (before && before !== document.body && document.contains(before)) before.focus();
    if (askDialog.returnValue === 'yes') {
      then();
    } else {
      otherwise();
    }
  };
  askDialog.showModal();
}
for (const button of [askYes, askNo]) {
  button.addEventListener('click', () => askDialog.close(button.value));
}

// "a", "a and b", "a, b and c".
function listWords(words) {
  return words.length <= 1 ? words.join('') :
      words.slice(0, -1).join(', ') + ' and ' + words[words.length - 1];
}

// Whether the disk can be changed now; if not, says why.
function ready() {
  if (!listed || !editor) return false;
  const busy = editor.busyWords();
  if (busy) {
    tellStatus(busy + ': put or delete files when it is done.');
    return false;
  }
  return true;
}

// The disk file a change is made to: the copy made by the last change, or
// null for the disk as opened.
function image() {
  return edited ? new File([edited.bytes], edited.name) : null;
}

// "game-edited.d88" for "game.d88": the changed disk is never the opened
// one's name.
function editedName() {
  const dot = diskName.lastIndexOf('.');
  return dot > 0 ? diskName.slice(0, dot) + '-edited' + diskName.slice(dot) :
                   diskName + '-edited';
}

// A host file's time, as the disk records it: [year, month, day, hour,
// minute, second] of the computer's own clock.
function hostTime(file) {
  const t = new Date(file.lastModified || Date.now());
  return [t.getFullYear(), t.getMonth() + 1, t.getDate(), t.getHours(), t.getMinutes(),
          t.getSeconds()];
}

// Puts `files` (host files, under their own names) onto the disk; a file
// of the disk of the same name is replaced only once the user says so.
function put(files) {
  if (files.length === 0 || !ready()) return;
  const names = files.map((f) => f.name);
  if (names.some((n) => n.includes('\n'))) {
    tellStatus('Nothing was put onto the disk: a file name holds a line break.');
    return;
  }
  const there = listed.files.filter((f) => !f.directory && names.includes(f.name));
  const go = () => {
    if (!ready()) return;
    const replaced = there.map((f) => f.name);
    const added = names.filter((n) => !replaced.includes(n));
    const words = [...(added.length > 0 ? [listWords(added) + ' put'] : []),
                   ...(replaced.length > 0 ? [listWords(replaced) + ' replaced'] : [])]
                      .join(', ');
    editor.start({action: 'put', files: files.map((f) => ({name: f.name, file: f,
                                                           time: hostTime(f)}))},
                 'Putting ' + listWords(names) + ' onto ' + (edited ? edited.name :
                     'a copy of the disk') + '…', words);
  };
  if (there.length === 0) {
    go();
    return;
  }
  const one = there.length === 1;
  ask({
    heading: 'Replace ' + listWords(there.map((f) => f.name)) + '?',
    text: 'The disk holds ' + listWords(there.map((f) => f.name + ' (' +
        (f.directory ? 'a folder' : byteCount(f.size)) + ')')) + ' already: ' +
        (one ? 'the file you chose replaces it' : 'the files you chose replace them') +
        ' on the copy. Your file is not changed.',
    yes: one ? 'Replace it' : 'Replace them',
  }, go, () => tellStatus('Nothing was put onto the disk: ' +
      listWords(there.map((f) => f.name)) + (one ? ' is' : ' are') + ' kept as ' +
      (one ? 'it is.' : 'they are.')));
}

// Deletes file `f` of the disk from a copy of it, once the user says so.
function askDelete(f) {
  if (!ready()) return;
  ask({
    heading: 'Delete ' + f.name + '?',
    text: f.name + ' (' + byteCount(f.size) + ') is deleted from ' +
        (edited ? edited.name : 'a copy of the disk') + '. Your file is not changed.',
    yes: 'Delete',
  }, () => {
    if (!ready()) return;
    editor.start({action: 'remove', names: [f.name]},
                 'Deleting ' + f.name + ' from ' + (edited ? edited.name :
                     'a copy of the disk') + '…', f.name + ' deleted');
  }, () => tellStatus('Nothing was deleted: ' + f.name + ' is kept.'));
}

// What the worker made of the change `words` describes (its fsEditDone
// message): the copy's files in the table and the copy to download, or
// why it was refused, in the library's words.
function done(message, words) {
  if (message.status !== 0 || !message.bytes) {
    const problems = (message.problems || '').split('\n').filter((p) => p);
    // The first few of a damaged disk's problems: d88fs check lists all.
    const shown = problems.slice(0, kProblemsSaid).map((p) => p.replace(/\.$/, ''));
    const more = problems.length - shown.length;
    const why = (message.why || 'the change was refused').replace(/\.$/, '') +
        (shown.length > 0 ? ': ' + shown.join('; ') : '') +
        (more > 0 ? '; and ' + kCount.format(more) + ' more, which d88fs check lists' : '');
    tellStatus((message.action === 'put' ? 'Nothing was put onto the disk: ' :
                                           'Nothing was deleted: ') + why + '.');
    return;
  }
  edited = {bytes: message.bytes, name: message.name,
            changes: [...(edited ? edited.changes : []), words]};
  caption.textContent = 'Files on this disk with your changes (' + edited.name +
      '), read from its own file system';
  render(message.fileSystem, edited.name);
  const item = document.createElement('li');
  item.append(...blobLink(edited.name, edited.bytes, 'application/octet-stream',
                          byteCount(edited.bytes.length) + ': this disk with ' +
                              listWords(edited.changes)));
  newDisk.replaceChildren(item);
  if (editor) editor.offer(item.querySelector('a'));
  tellStatus('Done: ' + words + '. ' + edited.name + ' holds the disk as it is now: ' +
      'download it below. Your file is not changed.');
}

function failed(why) {
  tellStatus('Nothing was changed on the disk: ' + why.replace(/\.$/, '') + '.');
}

putButton.addEventListener('click', () => {
  if (ready()) putPicker.click();
});
putPicker.addEventListener('change', () => {
  const files = [...putPicker.files];
  putPicker.value = '';  // the same file chosen again is a change too
  put(files);
});
section.addEventListener('dragover', () => section.classList.add('over'));
section.addEventListener('dragleave', () => section.classList.remove('over'));
section.addEventListener('drop', () => section.classList.remove('over'));

return {verdict, show, clear, controls, put, image, editedName, done, failed, setEditor,
        status: editStatus, asking: () => askDialog.open};
})();
