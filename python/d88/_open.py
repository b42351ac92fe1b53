"""d88.open: a disk from a path, from bytes, or from a binary file object,
and from the one disk image of a gzip or zip file, each told by its
content, never by its name."""

import builtins
import gzip
import io
import os
import stat
import zipfile
import zlib

from . import _d88  # type: ignore[attr-defined]  # the extension

# The most bytes an archive's disk image is unpacked to: a file that
# unpacks to more is refused rather than held in memory.
LARGEST_UNPACKED = 1 << 30

_GZIP = b"\x1f\x8b\x08"  # gzip's signature and its one method, deflate
_ZIP = (b"PK\x03\x04", b"PK\x05\x06")  # a first entry, or an empty archive

# What the unpacking libraries raise for a damaged or unusual archive.
_DAMAGED: tuple[type[Exception], ...] = (
    OSError, EOFError, zlib.error, zipfile.BadZipFile,
    NotImplementedError, RuntimeError, ValueError)


def _archive_error(words, filename=None, members=()):
    error = _d88.ArchiveError(None, words, filename) if filename is not None \
        else _d88.ArchiveError(words)
    error._words = words
    error.members = list(members)
    return error


def _kind(head):
    if head.startswith(_GZIP):
        return "gzip"
    if head[:4] in _ZIP:
        return "zip"
    return None


def _is_file_object(source):
    return hasattr(source, "read") and \
        not isinstance(source, (str, bytes, os.PathLike))


def _read_whole(source):
    content = source.read()
    if isinstance(content, str):
        raise TypeError("d88.open() takes a binary file object (opened "
                        "with 'rb'), not a text one")
    if not isinstance(content, (bytes, bytearray, memoryview)):
        raise TypeError("the file object's read() gave %s, not bytes"
                        % type(content).__name__)
    return bytes(content)


def _file_name(source):
    name = getattr(source, "name", None)
    if isinstance(name, (str, bytes, os.PathLike)):
        return os.fsdecode(name)
    return "<file>"


def _gunzip(stream, shown, filename):
    try:
        with gzip.GzipFile(fileobj=stream, mode="rb") as unpacked:
            data = unpacked.read(LARGEST_UNPACKED + 1)
    except _DAMAGED as error:
        refusal = _archive_error("%s is a damaged gzip file (it cannot be "
                                 "decompressed: %s)" % (shown, error),
                                 filename)
        refusal._unreadable = True
        raise refusal from None
    if len(data) > LARGEST_UNPACKED:
        raise _archive_error("%s unpacks to more than %d bytes, more than "
                             "d88 unpacks in memory: unpack it first"
                             % (shown, LARGEST_UNPACKED), filename)
    return data


def _member_bytes(archive, info, shown, filename):
    where = "%s in %s" % (info.filename, shown)
    if info.flag_bits & 1:
        raise _archive_error(where + " is encrypted", filename)
    if info.file_size > LARGEST_UNPACKED:
        raise _archive_error("%s is %d bytes unpacked, more than d88 unpacks "
                             "in memory: take it out of the archive first"
                             % (where, info.file_size), filename)
    try:
        with archive.open(info) as member:
            return member.read(LARGEST_UNPACKED + 1)
    except _DAMAGED as error:
        raise _archive_error("%s is damaged (%s)" % (where, error),
                             filename) from None


def _is_disk(data):
    try:
        _d88.open(data=data).close()
    except _d88.NotADiskImageError:
        return False
    return True


def _unzip(stream, shown, filename, member):
    """The bytes and name of the disk image the zip archive in `stream`
    holds: `member`, or its one file, or its one file that is a D88 image."""
    try:
        archive = zipfile.ZipFile(stream)
        files = [i for i in archive.infolist()
                 if not i.is_dir() and not i.filename.startswith("__MACOSX/")]
    except _DAMAGED as error:
        refusal = _archive_error("%s is a damaged zip archive (%s)"
                                 % (shown, error), filename)
        refusal._unreadable = True
        raise refusal from None
    with archive:
        names = [i.filename for i in files]
        if member is not None:
            chosen = [i for i in files if i.filename == member]
            if not chosen:
                raise _archive_error(
                    "%s holds no file %s (it holds %s)"
                    % (shown, member, ", ".join(names) or "no file"),
                    filename, names)
            info = chosen[0]
            return _member_bytes(archive, info, shown, filename), info.filename
        if len(files) == 1:
            info = files[0]
            return _member_bytes(archive, info, shown, filename), info.filename
        disks = []
        for info in files:
            if info.flag_bits & 1 or info.file_size > LARGEST_UNPACKED:
                continue
            data = _member_bytes(archive, info, shown, filename)
            if _is_disk(data):
                disks.append((info.filename, data))
        if len(disks) == 1:
            return disks[0][1], disks[0][0]
        if not files:
            raise _archive_error("%s holds no file" % shown, filename)
        if not disks:
            raise _archive_error("%s holds %d files and no D88 disk image"
                                 % (shown, len(files)), filename)
        found = [name for name, _ in disks]
        raise _archive_error(
            "%s holds %d D88 disk images: %s (name one with member=)"
            % (shown, len(found), ", ".join(found)), filename, found)


def _unpack(kind, stream, shown, filename, member):
    if kind == "gzip":
        return _gunzip(stream, shown, filename), shown
    data, inner = _unzip(stream, shown, filename, member)
    return data, "%s/%s" % (shown, inner)


def open(path=None, *, data=None, name=None, member=None):
    """Opens a D88 file: a path (str, bytes as os.fsencode gives them, or
    os.PathLike), an image held in memory given as data= (bytes, an mmap,
    any C-contiguous buffer: a read-only one is read in place and held
    until the disk is closed, a writable one copied), or a binary file
    object, read whole. A gzip file is opened as the image it unpacks to;
    a zip archive as its one file, or its one file that is a D88 image, or
    the file `member` names (each told by its content, not its name).
    `name` is what messages and the JSON call it (the path, '<bytes>', the
    file object's name; 'archive.zip/member' for a zip archive's).
    d88.OpenError when it cannot be opened, d88.NotADiskImageError when it
    is no D88 image, d88.ArchiveError when a gzip or zip file gives none."""
    if path is not None and data is None and _is_file_object(path):
        if name is None:
            name = _file_name(path)
        data = _read_whole(path)
        path = None
    if (path is None) == (data is None):
        return _d88.open(path, data=data, name=name)  # says what to give
    if data is not None and member is not None:
        with memoryview(data) as view:
            if not view.c_contiguous:
                raise TypeError("data must be a C-contiguous buffer (bytes() "
                                "copies a strided one)")
    if member is not None and not isinstance(member, str):
        raise TypeError("member= names a file of a zip archive (str), not %s"
                        % type(member).__name__)
    disk = None
    if member is None:
        try:
            disk = _d88.open(path, data=data, name=name)
        except _d88.NotADiskImageError:
            if _archive_head(path, data) is None:
                raise
        else:
            # Most files are disks: their first bytes are what the reader
            # holds already.
            if _kind(_d88._first_bytes(disk, 4)) is None:
                return disk
    kind = _archive_head(path, data)
    filename = None if path is None else os.fspath(path)
    if name is not None:
        shown = os.fsdecode(name)
    elif path is not None:
        shown = os.fsdecode(filename)
    else:
        shown = "<bytes>"
    if kind is None or (member is not None and kind != "zip"):
        if member is not None:
            raise _archive_error("%s is not a zip archive: member= names a "
                                 "file inside one" % shown, filename)
        return disk if disk is not None else \
            _d88.open(path, data=data, name=name)
    try:
        if path is not None:
            with builtins.open(path, "rb") as f:
                content, inner = _unpack(kind, f, shown, filename, member)
        else:
            with memoryview(data) as view:
                content, inner = _unpack(kind, io.BytesIO(view), shown, None,
                                         member)
    except _d88.ArchiveError as refusal:
        # A file that starts as an archive does but is none may be a disk
        # whose first bytes look so.
        if disk is not None and getattr(refusal, "_unreadable", False):
            return disk
        if disk is not None:
            disk.close()
        raise
    if disk is not None:
        disk.close()
    return _d88.open(data=content, name=inner)


def _archive_head(path, data):
    """The kind of archive ("gzip", "zip") the file or bytes start as, or
    None. Only a regular file is read again: a pipe's bytes are gone."""
    if data is not None:
        with memoryview(data) as view:
            return _kind(bytes(view[:4]))
    if not isinstance(path, (str, bytes, os.PathLike)):
        return None  # refused as no path (an int would name a descriptor)
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        with builtins.open(path, "rb") as f:
            return _kind(f.read(4))
    except (OSError, ValueError):
        return None  # refused with the reader's words
