// The disk's own files on the page: the table "Files on this disk" (name,
// size and kind as d88fs ls gives them, a download of each file as d88fs
// get writes it) and a zip of them all, folders kept, from what the worker
// read with the disk's own file system; and the verdict's words on it. A
// classic script (the page runs from file://), as the global DiskFiles; it
// needs crc32.js and zip_writer.js.
'use strict';

const DiskFiles = (() => {
const kCount = new Intl.NumberFormat('en');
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

function clear() {
  for (const url of urls) URL.revokeObjectURL(url);
  urls = [];
  const table = document.getElementById('disk-files-table');
  table.tBodies[0].replaceChildren();
  document.getElementById('disk-files-zip').replaceChildren();
  document.getElementById('disk-files').hidden = true;
}

// The table of the disk's files and the zip of all, under `diskName` (the
// disk file's name); nothing where no file system was found.
function show(fileSystem, diskName) {
  clear();
  if (!fileSystem || !fileSystem.found) return;
  const body = document.getElementById('disk-files-table').tBodies[0];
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
    const dot = diskName.lastIndexOf('.');
    const base = (dot > 0 ? diskName.slice(0, dot) : diskName) || 'disk';
    const item = document.createElement('li');
    item.append(...blobLink(base + '-disk-files.zip', ZipWriter.bytes(entries),
                            'application/zip',
                            (read === 1 ? 'the file' : 'all ' + kCount.format(read) + ' files') +
                                ' of the disk in one zip archive' + folders));
    document.getElementById('disk-files-zip').append(item);
  }
  document.getElementById('disk-files').hidden = false;
}

return {verdict, show, clear};
})();
