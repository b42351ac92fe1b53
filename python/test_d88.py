"""The module's answers against the programs' files, JSON and pictures.

Run by ctest with D88CUT_BIN naming the folder of the programs and of
make_sample_d88, and PYTHONPATH the folder of the built module.
"""

import datetime
import errno
import gzip
import inspect
import io
import json
import mmap
import os
import shutil
import pathlib
import stat
import struct
import subprocess
import sys
import threading
import types
import warnings
import zipfile

import pytest

import d88

BIN = pathlib.Path(os.environ.get("D88CUT_BIN", "build"))
NAMES = ["PROG", "DRIVER"] + ["MUS%02d" % i for i in range(8)]


def program(name, *args, cwd=None, check=True):
    done = subprocess.run([str(BIN / name), *map(str, args)], cwd=cwd,
                          capture_output=True)
    if check and done.returncode not in (0, 1):
        raise AssertionError(done.stderr.decode())
    return done


def record_at(image, track, r):
    """File offset of the header of sector R on `track` of image 0, found
    with the format's literal offsets: the track table at 0x20, 16-byte
    record headers with the data length at +14."""
    (position,) = struct.unpack_from("<I", image, 0x20 + 4 * track)
    while True:
        if image[position + 2] == r:
            return position
        (length,) = struct.unpack_from("<H", image, position + 14)
        position += 16 + length


@pytest.fixture(scope="session")
def disks(tmp_path_factory):
    folder = tmp_path_factory.mktemp("disks")
    sample = folder / "sample.d88"
    subprocess.run([str(BIN / "make_sample_d88"), str(sample)], check=True)
    data = sample.read_bytes()
    # Cut short in the middle of PROG's second track.
    (track2,) = struct.unpack_from("<I", data, 0x20 + 4 * 2)
    (folder / "short.d88").write_bytes(data[: track2 + 5 * 272])
    # PROG's first sector recorded with a CRC error, DRIVER's first with
    # deleted data.
    marked = bytearray(data)
    marked[record_at(marked, 1, 2) + 8] = 0xA0
    marked[record_at(marked, 77, 7) + 7] = 0x10
    (folder / "marked.d88").write_bytes(bytes(marked))
    (folder / "two.d88").write_bytes(data + data)
    return folder


KINDS = ["sample", "short", "marked", "two"]


@pytest.mark.parametrize("kind", KINDS)
def test_cut_is_what_d88cut_writes(disks, kind, tmp_path):
    path = disks / (kind + ".d88")
    told = program("d88cut", path, cwd=tmp_path).stderr.decode()
    written = {n: (tmp_path / n).read_bytes() for n in NAMES
               if (tmp_path / n).exists()}
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        files = d88.open(path).cut()
        assert d88.open(data=path.read_bytes()).cut() == written
    assert files == written and files.failures == {}
    # Each warning names the disk it is about.
    lines = [line.removeprefix("d88cut: warning: ")
             for line in told.splitlines()]
    assert [str(w.message) for w in said] == \
        ["%s: %s" % (path, line) for line in lines] + \
        ["<bytes>: %s" % line for line in lines]
    assert all(w.category is d88.D88Warning is d88.Warning for w in said)


@pytest.mark.parametrize("kind", KINDS)
def test_info_svg_and_text_are_the_programs(disks, kind):
    path = disks / (kind + ".d88")
    disk = d88.open(str(path))
    assert disk.info() == json.loads(program("d88info", "--json", path).stdout)[0]
    assert disk.plan() == disk.info()["plan"]
    assert disk.svg() == program("d88info", "--svg", path).stdout.decode()
    assert disk.text() == program("d88info", path).stdout.decode()
    assert disk.text(tracks=True) == \
        program("d88info", "--tracks", path).stdout.decode()


def test_images_tracks_and_records_read_the_format(disks):
    data = (disks / "marked.d88").read_bytes()
    disk = d88.open(disks / "two.d88")
    assert [i.index for i in disk.images] == [0, 1]
    assert disk.images[1].offset == len(data)
    image = d88.open(data=data).images[0]
    assert (image.name, image.name_bytes, image.media_name, image.size) == \
        ("D88CUT SAMPLE", b"D88CUT SAMPLE", "2D", len(data))
    assert image.write_protected is False
    record = next(r for r in image.tracks[1].records if r.r == 2)
    at = record_at(data, 1, 2)
    assert (record.c, record.h, record.n, record.status, record.length) == \
        (0, 1, 1, 0xA0, 256)
    assert record.data == data[at + 16: at + 16 + 256]
    assert record.data.startswith(b"T001 C00 H1 R02")
    assert record.marks != []


def test_read_sectors_steps_as_d88cut_does(disks):
    disk = d88.open(disks / "sample.d88")
    run = disk.read_sectors(1, 0, 1, 16, 512)
    assert run[:15] == b"T001 C00 H1 R16" and run[256:271] == b"T002 C01 H0 R01"
    assert disk.read_sectors(1, 0, 1, 2, 12032) == disk.cut()["PROG"]
    assert disk.read_sectors(1, 0, 1, 17, 256) == b""  # no sector 17
    with pytest.raises(d88.NoImageError, match="has no image 3"):
        disk.read_sectors(1, 0, 1, 2, 256, image=3)


def test_put_round_trip_equals_d88put(disks, tmp_path):
    path = disks / "sample.d88"
    disk = d88.open(path)
    prog = bytearray(disk.cut()["PROG"])
    prog[0:5] = b"HELLO"
    (tmp_path / "PROG").write_bytes(bytes(prog))
    program("d88put", path, "out.d88", cwd=tmp_path)
    new = d88.put(d88.open(data=path.read_bytes()), {"PROG": bytes(prog)})
    assert new == (tmp_path / "out.d88").read_bytes()
    assert d88.open(data=new).cut()["PROG"] == bytes(prog)
    assert d88.put(disk, {"MUS00": disk.cut()["MUS00"]}) == path.read_bytes()
    # Any mapping is taken, as the stubs say; pairs are not a mapping.
    assert d88.put(disk, types.MappingProxyType({"PROG": bytes(prog)})) == new
    with pytest.raises(TypeError, match="mapping of names to bytes, not list"):
        d88.put(disk, [("PROG", bytes(prog))])
    plan = d88.put_plan(disk, {"MUS00": disk.cut()["MUS00"], "PROG": bytes(prog)})
    assert [(p["name"], p["sectors"], p["changed"]) for p in plan] == \
        [("PROG", 47, 1), ("MUS00", 1, 0)]


def test_patches_made_and_applied_as_the_programs_do(disks, tmp_path):
    a = disks / "sample.d88"
    prog = bytearray(d88.open(a).cut()["PROG"])
    prog[300] ^= 0xFF
    b = tmp_path / "b.d88"
    b.write_bytes(d88.put(a, {"PROG": bytes(prog)}))
    patch = d88.make_patch(str(a), str(b))
    assert patch == program("d88diff", "--patch", a, b).stdout.decode()
    assert d88.apply_patch(a, patch) == b.read_bytes()
    assert d88.apply_patch(b, patch) == b.read_bytes()  # patched already
    assert d88.diff(str(a), str(b)) == \
        json.loads(program("d88diff", "--json", a, b).stdout)
    assert d88.diff_text(str(a), str(a)).endswith("\nthe sectors are the same\n")
    for same in (d88.open(a), d88.open(data=a.read_bytes())):  # one Disk twice
        assert d88.diff(same, same)["sectorsDiffering"] == 0


def ips(records, truncate=None):
    """An IPS patch spelled out: "PATCH", 3-byte offset and 2-byte length
    records, "EOF", and the 3-byte length to cut the file to, if given."""
    out = b"PATCH"
    for offset, data in records:
        out += offset.to_bytes(3, "big") + len(data).to_bytes(2, "big") + data
    out += b"EOF"
    if truncate is not None:
        out += truncate.to_bytes(3, "big")
    return out


def test_ips_patches_apply_and_one_that_cuts_the_file_short_does_not(disks):
    a = disks / "sample.d88"
    data = a.read_bytes()
    # The first data byte of PROG's first sector, T1 R1 (after its 16-byte
    # header).
    at = record_at(data, 1, 1) + 16
    patched = d88.apply_patch(a, ips([(at, b"\xAA\xBB")]))
    assert patched == data[:at] + b"\xAA\xBB" + data[at + 2:]
    # Cut inside the last record: that sector is no longer 256 bytes, and
    # no patch puts zeros where the cut-short file has nothing.
    with pytest.raises(d88.PatchError,
                       match="a patch carries sectors' data only, and 1 "
                             "sector is added, removed or of another length"):
        d88.apply_patch(a, ips([(at, b"\xAA")], truncate=len(data) - 100))
    # A disk whose name starts as an IPS patch does is a disk, never a
    # patch of this one.
    named = b"PATCH" + data[5:]
    with pytest.raises(d88.PatchError,
                       match="^<patch> is a D88 disk image, not an IPS or "
                             "BPS patch$"):
        d88.apply_patch(a, named)


@pytest.mark.parametrize("call, error, words", [
    (lambda d: d88.open(d / "nothing.d88"), d88.OpenError,
     "cannot open .*nothing.d88: No such file or directory"),
    (lambda d: d88.put(d / "sample.d88", {"PROG": b"x"}), d88.PutError,
     "PROG is 1 bytes; it must be 12032 bytes"),
    (lambda d: d88.put(d / "sample.d88", {"prog": b""}), d88.PutError,
     "cannot put prog: it is none of PROG"),
    (lambda d: d88.put(d / "sample.d88", {}), d88.PutError, "nothing to put"),
    (lambda d: d88.put_plan(d / "sample.d88", {"DRIVER": b""}), d88.PutError,
     "DRIVER is 0 bytes; it must be 3584 bytes"),
    (lambda d: d88.put(d / "short.d88", {"MUS07": bytes(5120)}), d88.PutError,
     "is not on the disk"),
    (lambda d: d88.apply_patch(d / "sample.d88", "d88patch 1\nend 0\n"),
     d88.PatchError, "the patch changes no sector"),
    (lambda d: d88.apply_patch(d / "sample.d88", "not a patch"),
     d88.PatchError, "<patch>"),
    (lambda d: d88.diff(d / "sample.d88", d / "sample.d88", image_b=2),
     d88.NoImageError, "has no image 2 \\(it has 1\\)"),
])
def test_refusals_raise_with_the_programs_words(disks, call, error, words):
    with pytest.raises(error, match=words) as raised:
        call(disks)
    assert isinstance(raised.value, d88.Error)


def test_a_patch_that_does_not_fit_changes_nothing(disks, tmp_path):
    a = disks / "sample.d88"
    prog = bytearray(d88.open(a).cut()["PROG"])
    prog[0] ^= 1
    patch = d88.make_patch(a, d88.open(data=d88.put(a, {"PROG": bytes(prog)})))
    other = bytearray(prog)
    other[0] ^= 2
    with pytest.raises(d88.PatchError, match="differs from both"):
        d88.apply_patch(d88.open(data=d88.put(a, {"PROG": bytes(other)})),
                        patch)


def test_threads_share_a_disk(disks):
    disk = d88.open(disks / "sample.d88")
    expected = disk.cut()
    results = []

    def work():
        for _ in range(20):
            results.append(disk.cut() == expected and bool(disk.svg()))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results and all(results)


def test_the_readme_loop_runs_on_the_sample(disks, tmp_path, monkeypatch):
    readme = (pathlib.Path(__file__).parent.parent / "README.md").read_text()
    loop = readme.split("```python\n", 1)[1].split("```", 1)[0]
    (tmp_path / "sample.d88").write_bytes((disks / "sample.d88").read_bytes())
    monkeypatch.chdir(tmp_path)
    exec(compile(loop, "README.md", "exec"), {})
    program("d88cut", "translated.d88", cwd=tmp_path)
    assert (tmp_path / "PROG").read_bytes()[:5] == b"HELLO"
    program("d88put", "--patch", "translation.d88patch", "sample.d88",
            "again.d88", cwd=tmp_path)
    assert (tmp_path / "again.d88").read_bytes() == \
        (tmp_path / "translated.d88").read_bytes()


def test_a_record_the_file_cuts_short_is_the_bytes_there_are(disks):
    data = (disks / "sample.d88").read_bytes()
    at = record_at(data, 2, 5)
    cut = data[: at + 16 + 100]
    track = d88.open(data=cut).images[0].tracks[2]
    record = next(r for r in track.records if r.r == 5)
    assert record.length == 256
    assert record.data == data[at + 16: at + 16 + 100]


def test_a_put_into_sectors_recorded_with_an_error_warns(disks, tmp_path):
    path = disks / "marked.d88"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the cut's own warnings
        files = d88.open(path).cut()
    edited = {name: bytes([files[name][0] ^ 1]) + files[name][1:]
              for name in ("PROG", "DRIVER")}
    expected = [
        "PROG: T1 C0 H1 R2 was recorded with an ID CRC error on the original "
        "disk; its new data will still read with that mark",
        "DRIVER: T77 C38 H1 R7 was recorded with deleted data on the original "
        "disk; its new data will still read with that mark",
    ]
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        new = d88.put(path, edited)
    assert [str(w.message) for w in said] == \
        ["%s: %s" % (path, w) for w in expected]
    assert all(w.category is d88.D88Warning for w in said)
    for name, content in edited.items():
        (tmp_path / name).write_bytes(content)
    done = program("d88put", path, "out.d88", cwd=tmp_path)
    assert done.stderr.decode() == "".join(
        "d88put: warning: %s\n" % w for w in expected)
    assert new == (tmp_path / "out.d88").read_bytes()
    plan = d88.put_plan(path, edited)
    assert [p["warnings"] for p in plan] == [[w] for w in expected]


def test_exception_texts_are_the_words_alone(disks):
    sample = disks / "sample.d88"
    data = d88.open(data=sample.read_bytes())
    prog = bytearray(data.cut()["PROG"])
    prog[0] ^= 1
    patch = d88.make_patch(data, d88.open(data=d88.put(data, {"PROG": bytes(prog)})))
    cases = [
        (lambda: d88.put(data, {"PROG": b"x"}), d88.PutError,
         "PROG is 1 bytes; it must be 12032 bytes, the length of its region"),
        (lambda: d88.apply_patch(data, "d88patch 1\nend 0\n"), d88.PatchError,
         "<patch>: the patch changes no sector"),
        # "No such image" is one class, whichever call meets it.
        (lambda: d88.diff(data, data, image_b=2), d88.NoImageError,
         "<bytes> has no image 2 (it has 1)"),
        (lambda: data.svg(image=1), d88.NoImageError,
         "<bytes> has no image 1 (it has 1)"),
        (lambda: data.svg(image=64), d88.NoImageError,
         "<bytes> has no image 64 (it has 1)"),
        (lambda: data.svg(image=-1), d88.NoImageError,
         "<bytes> has no image -1 (it has 1)"),
        (lambda: data.read_sectors(1, 0, 1, 2, 256, image=5), d88.NoImageError,
         "<bytes> has no image 5 (it has 1)"),
        (lambda: d88.diff(data, data, image_a=-1), d88.NoImageError,
         "<bytes> has no image -1 (it has 1)"),
        (lambda: d88.make_patch(data, data, image_b=-2), d88.NoImageError,
         "<bytes> has no image -2 (it has 1)"),
        (lambda: d88.apply_patch(data, patch, image_index=-1),
         d88.NoImageError, "<bytes> has no image -1 (it has 1)"),
    ]
    for call, error, words in cases:
        with pytest.raises(error) as raised:
            call()
        assert str(raised.value) == words


def test_buffers_are_taken_whole_and_contiguous_or_refused(disks):
    data = (disks / "sample.d88").read_bytes()
    disk = d88.open(data=data)
    expected = disk.cut()
    prog = expected["PROG"]
    patch = d88.make_patch(disk, disk)
    # A strided view is refused, never read as other bytes or out of bounds.
    refused = [
        lambda: d88.open(data=memoryview(data)[::-1]),
        lambda: d88.open(data=memoryview(data)[::2]),
        lambda: d88.put(disk, {"PROG": memoryview(prog)[::-1]}),
        lambda: d88.put_plan(disk, {"PROG": memoryview(prog + prog)[::2]}),
        lambda: d88.apply_patch(disk, memoryview(patch.encode())[::-1]),
    ]
    for number, call in enumerate(refused):
        with pytest.raises(TypeError, match="C-contiguous") as raised:
            call()
        assert "C-contiguous" in str(raised.value), number
    # A contiguous slice is its own bytes, from where it starts.
    assert d88.open(data=memoryview(b"junk" + data)[4:]).cut() == expected
    assert d88.open(data=bytearray(data)).cut() == expected
    assert d88.put(disk, {"PROG": memoryview(b"x" + prog)[1:]}) == data


def test_tracks_asked_for_the_first_time_from_two_threads(disks):
    path = disks / "sample.d88"
    data = path.read_bytes()
    # Each record's data as the file holds it, found by literal offsets.
    expected = [data[record_at(data, t, r) + 16:][:256]
                for t in range(1, 4) for r in range(1, 17)]
    for attempt in range(20):
        image = d88.open(path).images[0]
        start = threading.Barrier(2)
        seen = []

        def work():
            start.wait()
            tracks = image.tracks
            seen.append((tracks, [r.data for t in (1, 2, 3)
                                  for r in sorted(tracks[t].records,
                                                  key=lambda r: r.r)]))

        threads = [threading.Thread(target=work) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert len(seen) == 2, attempt
        assert seen[0][0] is seen[1][0], attempt  # one list, built once
        assert seen[0][1] == seen[1][1] == expected, attempt


def test_paths_are_what_the_system_gives(disks, tmp_path, monkeypatch):
    sample = disks / "sample.d88"
    expected = d88.open(sample).cut()
    # A Shift_JIS file name, not UTF-8, as os.listdir gives it back.
    raw = os.path.join(os.fsencode(tmp_path), "ゲーム.d88".encode("shift_jis"))
    with open(raw, "wb") as f:
        f.write(sample.read_bytes())
    for given in (raw, os.fsdecode(raw), pathlib.Path(os.fsdecode(raw))):
        disk = d88.open(given)
        assert disk.cut() == expected
        assert disk.path == os.fsdecode(raw) == disk.name
        assert d88.diff(disk, given)["sectorsDiffering"] == 0
        assert disk.text() == subprocess.run(
            [os.fsencode(BIN / "d88info"), raw],
            capture_output=True).stdout.decode()
    # Bytes are a path, never a disk's bytes.
    monkeypatch.chdir(disks)
    assert d88.open(b"sample.d88").cut() == expected
    assert d88.open(b"sample.d88").path == "sample.d88"
    with pytest.raises(FileNotFoundError):
        d88.open(b"nothing.d88")
    with pytest.raises(ValueError, match="null byte"):
        d88.open(b"sample.d88\0x")
    for call in (lambda: d88.open(bytearray(b"sample.d88")),
                 lambda: d88.put(memoryview(b"sample.d88"), {}),
                 lambda: d88.open(),
                 lambda: d88.open("sample.d88", data=b"")):
        with pytest.raises(TypeError):
            call()
    # The name is given by keyword only: open(p, "rb") is no disk named "rb".
    with pytest.raises(TypeError):
        d88.open("sample.d88", "rb")
    assert d88.open("sample.d88", name="x").name == "x"


def test_errors_are_the_built_in_kinds_python_users_catch(disks, tmp_path):
    missing = str(tmp_path / "nothing.d88")
    with pytest.raises(FileNotFoundError) as raised:
        d88.open(missing)
    error = raised.value
    assert isinstance(error, d88.OpenError) and isinstance(error, d88.Error)
    assert (error.errno, error.strerror, error.filename) == \
        (errno.ENOENT, "No such file or directory", missing)
    assert str(error) == "cannot open %s: No such file or directory" % missing
    with pytest.raises(IsADirectoryError) as raised:
        d88.open(tmp_path)
    assert isinstance(raised.value, d88.OpenError)
    assert raised.value.filename == str(tmp_path)
    # One class for one kind of failure, derived from the built-in one.
    assert issubclass(d88.NoImageError, IndexError)
    assert issubclass(d88.ReadError, OSError)
    assert issubclass(d88.PutError, ValueError)
    assert issubclass(d88.PatchError, ValueError)
    assert issubclass(d88.NotADiskImageError, d88.OpenError)


def test_a_read_error_in_one_region_loses_that_file_alone(disks):
    data = (disks / "sample.d88").read_bytes()
    expected = d88.open(data=data).cut()
    # The medium fails inside PROG's fifth sector (T1 R6), past its header.
    at = record_at(data, 1, 6) + 16 + 100
    disk = d88._open_failing(data, at, at + 4)
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        files = disk.cut()
    assert files == {n: b for n, b in expected.items() if n != "PROG"}
    assert files.failures == {
        "PROG": "cannot read <bytes>: Input/output error"}
    assert [str(w.message) for w in said] == [
        "cannot read <bytes>: Input/output error (not cut: PROG)"]
    with pytest.raises(d88.ReadError) as raised:
        disk.read_sectors(1, 0, 1, 2, 12032)
    assert isinstance(raised.value, OSError)
    assert raised.value.errno == errno.EIO
    assert str(raised.value) == "cannot read <bytes>: Input/output error"


def test_what_is_no_disk_image_is_said_to_be_none(disks, tmp_path):
    cases = [
        (b"", "it is shorter than the 688 bytes of the header"),
        (bytes(range(256)) * 20, "its header gives the disk a size of "),
        # A gzip file is the file it unpacks to.
        (gzip.compress(b"hello\n" * 1000),
         "its header gives the disk a size "),
        (b"hello, world\n" * 100, "its header gives the disk a size of "),
    ]
    for number, (content, why) in enumerate(cases):
        path = tmp_path / ("%d.bin" % number)
        path.write_bytes(content)
        for call, name in ((lambda: d88.open(path), str(path)),
                           (lambda: d88.open(data=content), "<bytes>")):
            with pytest.raises(d88.NotADiskImageError) as raised:
                call()
            assert str(raised.value).startswith(
                "%s is not a D88 disk image: %s" % (name, why)), number


def test_warnings_point_at_the_caller_and_name_each_disk(disks, tmp_path):
    marked = (disks / "marked.d88").read_bytes()
    paths = [tmp_path / "a.d88", tmp_path / "b.d88"]
    for path in paths:
        path.write_bytes(marked)
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("default")  # Python's own: once per text
        for path in paths:
            d88.open(path).cut(); line = sys._getframe().f_lineno  # noqa: E702
    assert len(said) == 4  # two per disk: the second's are not hidden
    assert all(w.filename == __file__ and w.lineno == line for w in said)
    assert [str(w.message).split(":")[0] for w in said] == \
        [str(paths[0])] * 2 + [str(paths[1])] * 2


def test_a_disk_closes_its_file(disks, tmp_path):
    path = disks / "sample.d88"
    # 100 disks at 64 descriptors: each with-block gives its file back.
    script = (
        "import resource, sys, d88\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))\n"
        "for _ in range(100):\n"
        "    with d88.open(sys.argv[1]) as disk:\n"
        "        assert 'PROG' in disk.cut()\n"
    )
    done = subprocess.run([sys.executable, "-c", script, str(path)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    disk = d88.open(path)
    record = disk.images[0].tracks[1].records[0]
    disk.close()
    disk.close()  # once closed, closing again is nothing
    assert disk.closed
    for use in (disk.cut, disk.info, disk.text, lambda: disk.images,
                lambda: record.data, lambda: d88.put(disk, {}),
                lambda: d88.diff(disk, path)):
        with pytest.raises(ValueError, match="the disk .* is closed"):
            use()


def test_tracks_and_records_are_listed_once_and_indexed_by_track(disks):
    data = bytearray((disks / "sample.d88").read_bytes())
    # No tracks 0 to 5: their entries in the track table (at 0x20) zero.
    data[0x20:0x20 + 4 * 6] = bytes(4 * 6)
    image = d88.open(data=bytes(data)).images[0]
    tracks = image.tracks
    assert tracks is image.tracks
    assert tracks[77].records is tracks[77].records
    assert tracks[77].index == 77
    assert tracks[77].records[0].data.startswith(b"T077 ")
    assert tracks[3].index == 3 and tracks[3].records == []
    assert 77 in tracks and 3 not in tracks
    assert [t.index for t in tracks][:2] == [6, 7]
    assert len(tracks) == len(list(tracks)) == 80 - 6
    for outside in (-1, 164):
        with pytest.raises(IndexError):
            tracks[outside]


def test_a_disk_is_its_file_and_its_buffer(disks, tmp_path, monkeypatch):
    sample = disks / "sample.d88"
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    (tmp_path / "a" / "d.d88").write_bytes(sample.read_bytes())
    other = bytearray(sample.read_bytes())
    other[record_at(other, 1, 2) + 16] ^= 0xFF
    (tmp_path / "b" / "d.d88").write_bytes(bytes(other))
    monkeypatch.chdir(tmp_path / "a")
    disk = d88.open("d.d88")
    monkeypatch.chdir(tmp_path / "b")
    # Compared with itself, not with another folder's d.d88.
    assert d88.diff(disk, disk)["sectorsDiffering"] == 0
    assert d88.diff(disk, "d.d88")["sectorsDiffering"] == 1
    # An mmap is read in place, and held while the disk is open.
    with open(sample, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    disk = d88.open(data=mapped)
    assert d88.diff(disk, disk)["sectorsDiffering"] == 0
    with pytest.raises(BufferError):
        mapped.close()
    disk.close()
    mapped.close()
    # A writable buffer is copied once: changing it later changes no disk.
    changing = bytearray(sample.read_bytes())
    disk = d88.open(data=changing)
    changing[:] = b""
    assert "PROG" in disk.cut()


def test_star_import_leaves_the_built_ins(disks):
    names = {}
    exec("from d88 import *", names)
    assert "open" not in names and "Warning" not in names
    assert "format" not in names
    assert {"Disk", "D88Warning", "Error", "put", "diff"} <= set(names)
    assert set(d88.__all__) <= set(dir(d88))


def test_records_and_tracks_are_equal_by_value(disks):
    data = (disks / "sample.d88").read_bytes()
    one = d88.open(disks / "sample.d88").images[0].tracks
    two = d88.open(data=data).images[0].tracks
    # The same place, header and data in two disks: equal, with one hash.
    assert one[1] == two[1] and one[1].records == two[1].records
    assert {*one[1].records, *two[1].records} == set(one[1].records)
    assert one[1] != one[2] and one[1].records[0] != one[1].records[1]
    assert one[1].records[0] != 1 and one[1] != one[1].records
    with pytest.raises(TypeError):
        hash(one[1])  # its records are a list, which can change
    # Each field a record is compared by, changed in turn: the data, the
    # status, the deleted mark, the density, and R (which also makes it the
    # second T1 R1, after the first).
    at = record_at(data, 1, 2)
    changes = [(at + 16, 0x55), (at + 8, 0xA0), (at + 7, 0x10), (at + 6, 0x40),
               (at + 2, 1)]
    for offset, value in changes:
        changed = bytearray(data)
        changed[offset] = value
        other = d88.open(data=bytes(changed)).images[0].tracks
        assert other[1] != one[1], hex(offset - at)
        assert [a == b for a, b in zip(other[1], one[1])] == \
            [True] + [False] + [True] * 14, hex(offset - at)
        assert other[2] == one[2]


def test_disks_and_tracks_are_sequences_of_what_they_hold(disks):
    disk = d88.open(disks / "two.d88")
    assert len(disk) == 2 and list(disk) == disk.images
    track = disk.images[0].tracks[1]
    assert len(track) == 16 and list(track) == track.records
    assert [r.track for r in track] == [1] * 16
    assert len(disk.images[0].tracks[100]) == 0
    assert not disk.images[0].tracks[100]
    # A disk is itself alone, and true closed as open (len() is refused).
    assert disk == disk and disk != d88.open(disks / "two.d88")
    disk.close()
    assert disk
    with pytest.raises(ValueError, match="is closed"):
        len(disk)


def test_cuts_are_equal_with_their_failures(disks):
    data = (disks / "sample.d88").read_bytes()
    at = record_at(data, 1, 6) + 16
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        whole = d88.open(data=data).cut()
        failed = d88._open_failing(data, at, at + 4).cut()
    assert whole == d88.open(disks / "sample.d88").cut() == dict(whole)
    files = {n: b for n, b in whole.items() if n != "PROG"}
    assert failed == files and failed != d88.Cut(files)
    assert not failed != d88.Cut(files, failed.failures)
    assert repr(failed) == "<d88.Cut {%s}; not cut: 'PROG'>" % ", ".join(
        "%r: %d bytes" % (n, len(b)) for n, b in files.items())


def test_reprs_say_what_the_object_is(disks):
    data = bytearray((disks / "sample.d88").read_bytes())
    path = disks / "two.d88"
    at = record_at(data, 1, 3)
    data[at + 2] = 2  # a second T1 R2, cut short
    image = d88.open(data=bytes(data[: at + 16 + 100])).images[0]
    closed = d88.open(path)
    closed.close()
    cases = [
        (d88.open(path), "<d88.Disk %r: 2 images>" % str(path)),
        (d88.open(data=bytes(data), name="a.d88"),
         "<d88.Disk 'a.d88': 1 image>"),
        (closed, "<d88.Disk %r closed>" % str(path)),
        (image, "<d88.Image 0 'D88CUT SAMPLE': 2D, %d bytes>" % image.size),
        (image.tracks, "<d88.Tracks: 2 tracks with records>"),
        (image.tracks[1], "<d88.Track 1: 3 records>"),
        (image.tracks[1].records[0], "<d88.Record T1 C0 H1 R1 N1, 256 bytes>"),
        (image.tracks[1].records[2],
         "<d88.Record T1 C0 H1 R2 N1, the 2nd of that ID, 100 of 256 bytes>"),
    ]
    for obj, text in cases:
        assert repr(obj) == text


def test_every_public_member_says_what_it_is():
    for name in d88.__all__ + ["open", "format"]:
        obj = getattr(d88, name)
        members = [(name, obj)]
        if isinstance(obj, type):
            members += [(name + "." + m, v) for m, v in vars(obj).items()
                        if not m.startswith("_")]
        for qualified, member in members:
            doc = inspect.getdoc(member) or ""
            # pybind11 starts a function's text with its signature.
            words = [line for line in doc.splitlines()
                     if line.strip() and
                     not line.startswith(qualified.rsplit(".")[-1] + "(")]
            assert words, qualified


def edited_prog(path):
    prog = bytearray(d88.open(path).cut()["PROG"])
    prog[0:5] = b"HELLO"
    return bytes(prog)


def test_writes_to_a_path_are_the_programs_files(disks, tmp_path):
    path = disks / "sample.d88"
    prog = edited_prog(path)
    (tmp_path / "PROG").write_bytes(prog)
    program("d88put", path, "by_d88put.d88", cwd=tmp_path)
    expected = (tmp_path / "by_d88put.d88").read_bytes()
    patch = d88.make_patch(path, d88.open(data=expected))
    program("d88put", "--patch", "-", path, "patched.d88", cwd=tmp_path)
    out = tmp_path / "out.d88"
    out.write_bytes(b"an older file")
    out.chmod(0o640)
    writes = [
        lambda: d88.put(path, {"PROG": prog}, output=out),
        lambda: d88.apply_patch(d88.open(path), patch, output=str(out)),
        # PROG's first sector, T1 C0 H1 R2, is where "HELLO" goes.
        lambda: d88.write_sector(path, 1, 0, 1, 2, 1, prog[:256],
                                 output=os.fsencode(out)),
    ]
    for number, write in enumerate(writes):
        out.write_bytes(b"an older file")
        assert write() is None, number
        assert out.read_bytes() == expected, number
        # The file's mode is kept, and no temporary file is left beside it.
        assert stat.S_IMODE(out.stat().st_mode) == 0o640, number
        assert sorted(os.listdir(tmp_path)) == \
            ["PROG", "by_d88put.d88", "out.d88"], number


def test_a_write_never_replaces_the_image_it_reads(disks, tmp_path):
    image = tmp_path / "image.d88"
    image.write_bytes((disks / "sample.d88").read_bytes())
    os.link(image, tmp_path / "hard.d88")
    os.symlink("image.d88", tmp_path / "soft.d88")
    before = image.read_bytes()
    prog = edited_prog(image)
    patch = d88.make_patch(image,
                           d88.open(data=d88.put(image, {"PROG": prog})))
    for name in ("image.d88", "hard.d88", "soft.d88"):
        target = tmp_path / name
        for write in (lambda: d88.put(image, {"PROG": prog}, output=target),
                      lambda: d88.apply_patch(image, patch, output=target),
                      lambda: d88.write_sector(d88.open(image), 1, 0, 1, 2, 1,
                                               prog[:256], output=target)):
            with pytest.raises(d88.WriteError) as raised:
                write()
            assert str(raised.value) == (
                "cannot write %s: it is the input image (write to another "
                "file, then move it over the image if that is what you "
                "want)" % target), name
            assert raised.value.filename == str(target)
    assert image.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == \
        ["hard.d88", "image.d88", "soft.d88"]
    # The system's refusal is the OSError of its kind.
    missing = tmp_path / "no folder" / "out.d88"
    with pytest.raises(FileNotFoundError) as raised:
        d88.put(image, {"PROG": prog}, output=missing)
    assert isinstance(raised.value, d88.WriteError)
    assert (raised.value.errno, raised.value.filename) == \
        (errno.ENOENT, str(missing))
    assert str(raised.value) == \
        "cannot write %s: No such file or directory" % missing


def test_a_put_larger_than_memory_copies_goes_to_a_path(disks, tmp_path):
    data = bytearray((disks / "sample.d88").read_bytes())
    # The image's size field (at 0x1C) says 1.25 GiB: the rest is a hole.
    size = 5 << 28
    data[0x1C:0x20] = struct.pack("<I", size)
    big = tmp_path / "big.d88"
    with open(big, "wb") as f:
        f.write(data)
        f.truncate(size)
    prog = edited_prog(disks / "sample.d88")
    with pytest.raises(d88.ReadError, match="too large to copy in memory"):
        d88.put(big, {"PROG": prog})
    out = tmp_path / "out.d88"
    assert d88.put(big, {"PROG": prog}, output=out) is None
    assert out.stat().st_size == size
    expected = d88.put(d88.open(data=(disks / "sample.d88").read_bytes()),
                       {"PROG": prog})
    with open(out, "rb") as f:
        head = f.read(len(data))
        f.seek(size - 65536)
        tail = f.read()
    assert head == bytes(data[:0x1C]) + struct.pack("<I", size) + \
        expected[0x20:]
    assert tail == bytes(65536)


@pytest.fixture
def twice(disks):
    """The sample with a second T1 C0 H1 R2 N1 (R3's header says R2) and R5
    recorded with a data CRC error (status 0xB0), and where each record's
    data lie, by the format's literal offsets."""
    data = bytearray((disks / "sample.d88").read_bytes())
    at = {r: record_at(data, 1, r) + 16 for r in (2, 3, 5)}
    data[at[3] - 16 + 2] = 2
    data[at[5] - 16 + 8] = 0xB0
    return bytes(data), at


def test_sectors_are_found_by_their_id(twice):
    data, at = twice
    disk = d88.open(data=data)
    image = disk.images[0]
    marked = image.sector(1, 0, 1, 5, 1)
    assert marked.data == data[at[5]:at[5] + 256]
    assert (marked.status, marked.occurrence) == (0xB0, 1)
    assert marked.marks == image.tracks[1].records[4].marks != []
    assert image.sector(1, 0, 1, 2, 1, occurrence=2) is \
        image.tracks[1].records[2]
    assert disk.read_sector(1, 0, 1, 2, 1, occurrence=2) == \
        image.read_sector(1, 0, 1, 2, 1, occurrence=2) == \
        data[at[3]:at[3] + 256]
    assert disk.read_sector(1, 0, 1, 2, 1, occurrence=1) == \
        data[at[2]:at[2] + 256]
    with pytest.raises(d88.DuplicateSectorError) as raised:
        image.sector(1, 0, 1, 2, 1)
    assert str(raised.value) == (
        "<bytes> has 2 sectors T1 C0 H1 R2 N1: say which with its "
        "occurrence, 1 to 2 in the order the track holds them")
    assert raised.value.count == 2
    absent = [
        ((1, 0, 1, 17, 1), {}, "<bytes> has no sector T1 C0 H1 R17 N1"),
        # The ID is the four bytes: N too, and the track it is on.
        ((1, 0, 1, 1, 2), {}, "<bytes> has no sector T1 C0 H1 R1 N2"),
        ((2, 0, 1, 1, 1), {}, "<bytes> has no sector T2 C0 H1 R1 N1"),
        ((1, 0, 1, 2, 1), {"occurrence": 3}, "<bytes> has no sector T1 C0 "
         "H1 R2 N1, the 3rd of that ID (it has 2 of that ID)"),
        ((1, 0, 1, 1, 1), {"occurrence": 2}, "<bytes> has no sector T1 C0 "
         "H1 R1 N1, the 2nd of that ID (it has 1 of that ID)"),
    ]
    for place, keywords, words in absent:
        with pytest.raises(d88.NoSectorError) as raised:
            image.sector(*place, **keywords)
        assert str(raised.value) == words
        assert isinstance(raised.value, LookupError)
    for place, keywords in [((164, 0, 0, 1, 1), {}), ((1, 256, 0, 1, 1), {}),
                            ((1, 0, 1, 1, 1), {"occurrence": 0})]:
        with pytest.raises(ValueError):
            image.sector(*place, **keywords)
    with pytest.raises(d88.NoImageError, match="has no image 1"):
        disk.sector(1, 0, 1, 1, 1, image=1)


def test_sectors_written_by_id_change_their_data_alone(twice, tmp_path):
    data, at = twice
    disk = d88.open(data=data)
    new = d88.write_sectors(disk, {(1, 0, 1, 2, 1, 2): b"\xAA" * 256,
                                   (1, 0, 1, 5, 1): bytearray(b"\x55" * 256)})
    expected = bytearray(data)
    expected[at[3]:at[3] + 256] = b"\xAA" * 256
    expected[at[5]:at[5] + 256] = b"\x55" * 256
    assert new == bytes(expected)
    assert d88.write_sector(disk, 1, 0, 1, 2, 1, data[at[2]:at[2] + 256],
                            occurrence=1) == data  # what it holds already
    short = d88.open(data=data[:at[5] + 100])
    refused = [
        (d88.PutError, lambda: d88.write_sector(disk, 1, 0, 1, 5, 1, b"x"),
         "T1 C0 H1 R5 N1 holds 256 bytes; the data given for it are 1 bytes"),
        (d88.DuplicateSectorError,
         lambda: d88.write_sector(disk, 1, 0, 1, 2, 1, bytes(256)),
         "<bytes> has 2 sectors T1 C0 H1 R2 N1: say which"),
        (d88.NoSectorError,
         lambda: d88.write_sectors(disk, {(1, 0, 1, 17, 1): bytes(256)}),
         "<bytes> has no sector T1 C0 H1 R17 N1"),
        (d88.PutError,
         lambda: d88.write_sectors(disk, {(1, 0, 1, 5, 1): bytes(256),
                                          (1, 0, 1, 5, 1, 1): bytes(256)}),
         "T1 C0 H1 R5 N1 is given twice"),
        (d88.PutError, lambda: d88.write_sectors(disk, {}), "nothing to write"),
        # A record the file ends inside is not a whole sector to write.
        (d88.PutError, lambda: d88.write_sector(short, 1, 0, 1, 5, 1,
                                                bytes(256)),
         "T1 C0 H1 R5 N1 holds only 100 of its 256 bytes: the file ends "
         "inside it"),
        (TypeError, lambda: d88.write_sectors(disk, {(1, 0, 1, 5): b""}),
         "a sector's place is a tuple"),
        (TypeError, lambda: d88.write_sectors(disk, [((1, 0, 1, 5, 1), b"")]),
         "the sectors must be a mapping of places"),
    ]
    for number, (error, call, words) in enumerate(refused):
        with pytest.raises(error) as raised:
            call()
        assert str(raised.value).startswith(words), number
    # Into the second image of a file, the first left as it was.
    both = d88.write_sector(d88.open(data=data + data), 1, 0, 1, 5, 1,
                            b"\x55" * 256, image_index=1)
    assert both == data + data[:at[5]] + b"\x55" * 256 + data[at[5] + 256:]
    out = tmp_path / "out.d88"
    assert d88.write_sectors(disk, {(1, 0, 1, 2, 1, 2): b"\xAA" * 256,
                                    (1, 0, 1, 5, 1): b"\x55" * 256},
                             output=out) is None
    assert out.read_bytes() == bytes(expected)


def zipped(members, method=zipfile.ZIP_DEFLATED, encrypted=False):
    """A zip archive of (name, bytes) members, made by Python's zipfile;
    `encrypted` flags the first member so (bit 0 of the flags, at 6 in its
    local header and 8 in its directory entry), encrypting nothing."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as archive:
        for name, content in members:
            archive.writestr(name, content)
    made = bytearray(out.getvalue())
    if encrypted:
        made[6] |= 1
        made[made.index(b"PK\x01\x02") + 8] |= 1
    return bytes(made)


def test_gzip_and_zip_files_open_as_the_disk_inside(disks, tmp_path):
    sample = (disks / "sample.d88").read_bytes()
    expected = d88.open(data=sample).cut()
    prog = edited_prog(disks / "sample.d88")
    other = d88.put(d88.open(data=sample), {"PROG": prog})
    cases = [
        # (what, file content, member=, the disk's name, its PROG)
        ("gzip", gzip.compress(sample), None, "{}", expected["PROG"]),
        ("a zip's one file", zipped([("A.d88", sample)],
                                    zipfile.ZIP_STORED), None,
         "{}/A.d88", expected["PROG"]),
        # Told by its content: a text beside it, any names.
        ("a zip's one disk", zipped([("read me.txt", b"hello\n"),
                                     ("disks/game.bin", other)]), None,
         "{}/disks/game.bin", prog),
        ("a zip's disk by name", zipped([("A.d88", sample), ("B.d88", other)]),
         "B.d88", "{}/B.d88", prog),
    ]
    for number, (what, content, member, name, expected_prog) in \
            enumerate(cases):
        path = tmp_path / ("%d.bin" % number)
        path.write_bytes(content)
        with open(path, "rb") as f:
            opened = [(d88.open(path, member=member), str(path)),
                      (d88.open(f, member=member), str(path)),
                      (d88.open(data=content, member=member), "<bytes>"),
                      (d88.open(io.BytesIO(content), member=member), "<file>")]
        for disk, shown in opened:
            assert disk.name == name.format(shown), what
            assert disk.cut()["PROG"] == expected_prog, what
            assert disk.path is None, what
    # A disk whose first bytes are those of a zip archive is a disk.
    pk = b"PK\x03\x04" + sample[4:]
    assert d88.open(data=pk).cut() == expected


def test_archives_that_give_no_one_disk_say_why(disks, tmp_path, monkeypatch):
    sample = (disks / "sample.d88").read_bytes()
    two = zipped([("A.d88", sample), ("notes.txt", b"x"), ("B.d88", sample)])
    cases = [
        (two, None, "{} holds 2 D88 disk images: A.d88, B.d88 (name one with "
         "member=)"),
        (two, "C.d88", "{} holds no file C.d88 (it holds A.d88, notes.txt, "
         "B.d88)"),
        (zipped([("a.txt", b"x"), ("b.txt", b"y")]), None,
         "{} holds 2 files and no D88 disk image"),
        (zipped([]), None, "{} holds no file"),
        (zipped([("A.d88", sample)], encrypted=True), None,
         "A.d88 in {} is encrypted"),
        (gzip.compress(sample)[:-100], None, "{} is a damaged gzip file"),
        (two[:len(two) // 2], None, "{} is a damaged zip archive"),
        (sample, "A.d88", "{} is not a zip archive: member= names a file "
         "inside one"),
    ]
    for number, (content, member, words) in enumerate(cases):
        path = tmp_path / ("%d.bin" % number)
        path.write_bytes(content)
        for given, shown in ((path, str(path)), (content, "<bytes>")):
            with pytest.raises(d88.ArchiveError) as raised:
                if isinstance(given, bytes):
                    d88.open(data=given, member=member)
                else:
                    d88.open(given, member=member)
            assert str(raised.value).startswith(words.format(shown)), number
            assert isinstance(raised.value, OSError)
    with pytest.raises(d88.ArchiveError) as raised:
        d88.open(data=two)
    assert raised.value.members == ["A.d88", "B.d88"]
    # The one file of an archive that is no disk is said to be none.
    with pytest.raises(d88.NotADiskImageError,
                       match="^<bytes>/a.txt is not a D88 disk image"):
        d88.open(data=zipped([("a.txt", b"hello")]))
    with pytest.raises(TypeError, match="binary file object"):
        d88.open(io.StringIO("text"))
    with pytest.raises(TypeError, match="C-contiguous"):
        d88.open(data=memoryview(two + two)[::2], member="A.d88")
    # What unpacks to more than the module holds in memory is refused.
    monkeypatch.setattr(d88._open, "LARGEST_UNPACKED", 100000)
    with pytest.raises(d88.ArchiveError,
                       match="^<bytes> unpacks to more than 100000 bytes"):
        d88.open(data=gzip.compress(sample))
    with pytest.raises(d88.ArchiveError, match="^A.d88 in <bytes> is %d "
                       "bytes unpacked" % len(sample)):
        d88.open(data=zipped([("A.d88", sample)]))


def test_blank_disks_are_the_layout_byte_by_byte():
    def layout(name, media, cylinders, sectors, n, fill=0xE5, protect=0):
        """A header of 0x2B0 bytes (the name at 0, write protection at
        0x1A, media at 0x1B, size at 0x1C, the track table at 0x20), then
        every track, each record a 16-byte header (C H R N, the sector count
        at 4, the data length at 14) and its data."""
        length = 128 << n
        track = sectors * (16 + length)
        out = bytearray(0x2B0)
        out[0:len(name)] = name
        out[0x1A] = protect
        out[0x1B] = media
        for t in range(2 * cylinders):
            struct.pack_into("<I", out, 0x20 + 4 * t, 0x2B0 + t * track)
            for r in range(1, sectors + 1):
                out += bytes([t // 2, t % 2, r, n]) + \
                    struct.pack("<H", sectors) + bytes(8) + \
                    struct.pack("<H", length) + bytes([fill]) * length
        struct.pack_into("<I", out, 0x1C, len(out))
        return bytes(out)

    cases = [
        # (the call, the layout, the file's size)
        (lambda: d88.blank(), layout(b"", 0x00, 40, 16, 1), 348848),
        (lambda: d88.blank("2DD", "WORK"), layout(b"WORK", 0x10, 80, 16, 1),
         697008),
        (lambda: d88.blank("2hd", b"PC-98 DISK"),
         layout(b"PC-98 DISK", 0x20, 77, 8, 3), 1281968),
        # A PC-8801 2HD disk: 26 sectors of 256 bytes.
        (lambda: d88.blank("2HD", "\u30b2\u30fc\u30e0", sectors=26, n=1,
                           fill=0xFF, write_protected=True),
         layout("\u30b2\u30fc\u30e0".encode("shift_jis"), 0x20, 77, 26, 1,
                0xFF, 0x10), 1089776),
        (lambda: d88.blank("2D", "A" * 16, cylinders=41),
         layout(b"A" * 16, 0x00, 41, 16, 1), 357552),
    ]
    for number, (call, expected, size) in enumerate(cases):
        made = call()
        assert len(expected) == size, number
        assert made == expected, number
        disk = d88.open(data=made)
        assert disk.images[0].quirks == [], number
    refused = [
        (lambda: d88.blank("1.44M"), "media is 2D, 2DD or 2HD, not '1.44M'"),
        (lambda: d88.blank(name="A" * 17),
         "the name is 17 bytes; a D88 header holds 16"),
        (lambda: d88.blank(name="\U0001f4be"), "cannot be written in Shift_JIS"),
        (lambda: d88.blank(name=b"A\0B"), "the name holds a 0 byte"),
        (lambda: d88.blank(n=9), "size code 9 makes sectors longer"),
        (lambda: d88.blank(cylinders=83), "a disk has 1 to 82 cylinders"),
        (lambda: d88.blank(sectors=0), "a track holds 1 to 255 sectors"),
        (lambda: d88.blank(fill=256), "fill is a byte, 0 to 255, not 256"),
    ]
    for number, (call, words) in enumerate(refused):
        with pytest.raises(ValueError) as raised:
            call()
        assert words in str(raised.value), number


def test_threads_write_to_paths_at_once(disks, tmp_path):
    path = disks / "sample.d88"
    prog = edited_prog(path)
    expected = d88.put(path, {"PROG": prog})
    shared = d88.open(path)
    failures = []

    def work(number):
        # Two threads share a disk, two have one each.
        disk = shared if number < 2 else d88.open(path)
        for round in range(5):
            out = tmp_path / ("%d-%d.d88" % (number, round))
            try:
                d88.put(disk, {"PROG": prog}, output=out)
                d88.write_sector(disk, 1, 0, 1, 2, 1, prog[:256],
                                 output=tmp_path / ("s%d-%d.d88" % (number,
                                                                    round)))
            except Exception as error:  # noqa: BLE001 (reported below)
                failures.append(error)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    written = sorted(os.listdir(tmp_path))
    assert len(written) == 40  # no temporary file left
    assert all((tmp_path / name).read_bytes() == expected for name in written)


def test_a_signal_during_a_write_to_a_path_leaves_no_temporary_file(
        disks, tmp_path):
    fault = BIN / "libd88_fault_injection.so"
    if not fault.exists():
        pytest.skip("no fault-injection library in %s" % BIN)
    path = disks / "sample.d88"
    prog = edited_prog(path)
    (tmp_path / "PROG").write_bytes(prog)
    expected = d88.put(path, {"PROG": prog})
    # A user's script, run as a user runs it; the first write to the
    # temporary file writes half, then raises the signal.
    script = ("import pathlib, sys, d88\n"
              "d88.put(sys.argv[1], {'PROG': pathlib.Path('PROG')"
              ".read_bytes()}, output='out.d88')\n")
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"),
                                     str(fault)]))
    package = str(pathlib.Path(d88.__file__).resolve().parent.parent)
    for signal, status in ((15, -15), (1, -1)):
        out = tmp_path / "out.d88"
        out.write_bytes(b"the older file")
        done = subprocess.run(
            [sys.executable, "-c", script, str(path)], cwd=tmp_path,
            capture_output=True, text=True,
            env=dict(os.environ, LD_PRELOAD=preload, PYTHONPATH=package,
                     D88CUT_SIGNAL_ON_WRITE=str(signal)))
        # It died of the signal, as it would have, and left nothing.
        assert done.returncode == status, done.stderr
        assert sorted(os.listdir(tmp_path)) == ["PROG", "out.d88"], signal
        assert out.read_bytes() == b"the older file"
    # A signal Python handles (SIGINT: KeyboardInterrupt) is Python's: the
    # write ends first, whole, and the script stops after it (dying of
    # SIGINT, as Python does for a KeyboardInterrupt not caught).
    done = subprocess.run(
        [sys.executable, "-c", script, str(path)], cwd=tmp_path,
        capture_output=True, text=True,
        env=dict(os.environ, LD_PRELOAD=preload, PYTHONPATH=package,
                 D88CUT_SIGNAL_ON_WRITE="2"))
    assert done.returncode == -2 and "KeyboardInterrupt" in done.stderr
    assert sorted(os.listdir(tmp_path)) == ["PROG", "out.d88"]
    assert (tmp_path / "out.d88").read_bytes() == expected


def d88_of_raw(raw, heads, sectors, size_code, media):
    """A D88 image of the raw sector image `raw` laid out with the format's
    literal offsets: a 0x2B0-byte header (size at 0x1C, media at 0x1B, the
    track table at 0x20), then each track's records of a 16-byte header
    (C H R N, the count at 4, the length at 14) and the data."""
    size = 128 << size_code
    track_bytes = sectors * size
    tracks = len(raw) // track_bytes
    body = bytearray()
    table = []
    for t in range(tracks):
        table.append(0x2B0 + len(body))
        for r in range(sectors):
            header = bytearray(16)
            header[0:4] = bytes([t // heads, t % heads, r + 1, size_code])
            struct.pack_into("<H", header, 4, sectors)
            struct.pack_into("<H", header, 14, size)
            at = t * track_bytes + r * size
            body += header + raw[at:at + size]
    header = bytearray(0x2B0)
    header[0x1B] = media
    struct.pack_into("<I", header, 0x1C, 0x2B0 + len(body))
    for t, offset in enumerate(table):
        struct.pack_into("<I", header, 0x20 + 4 * t, offset)
    return bytes(header + body)


def test_the_disks_own_files_are_those_d88fs_gets(tmp_path):
    if not all(shutil.which(t) for t in ("mformat", "mcopy", "mmd")):
        pytest.skip("mtools is not installed (Debian: apt-get install mtools)")
    raw = tmp_path / "disk.img"
    tools = {"MTOOLS_SKIP_CHECK": "1", **os.environ}
    # 2HD, 77 x 2 x 8 x 1024, as mformat lays it out.
    subprocess.run(["mformat", "-i", raw, "-C", "-t", "77", "-h", "2", "-s",
                    "8", "-S", "3", "::"], check=True, env=tools)
    contents = {"A.TXT": b"hello\r\n\x1a", "BIG.BIN": bytes(range(256)) * 700}
    for name, data in contents.items():
        (tmp_path / name).write_bytes(data)
        subprocess.run(["mcopy", "-i", raw, tmp_path / name, "::" + name],
                       check=True, env=tools)
    subprocess.run(["mmd", "-i", raw, "::SUB"], check=True, env=tools)
    image = tmp_path / "disk.d88"
    image.write_bytes(d88_of_raw(raw.read_bytes(), 2, 8, 3, 0x20))

    with d88.open(image) as disk:
        fs = disk.images[0].file_system
        assert fs is not None and fs.kind == "fat12"
        files = {f.name: f for f in fs if not f.deleted}
        assert set(files) == {"A.TXT", "BIG.BIN", "SUB"}
        assert files["SUB"].directory
        out = tmp_path / "got"
        out.mkdir()
        program("d88fs", "get", "-C", out, image)
        for name, data in contents.items():
            assert files[name].size == len(data) and files[name].size_exact
            assert files[name].read() == data == (out / name).read_bytes()
    with d88.open(tmp_path / "disk.d88") as plain:
        assert plain.images[0].file_system is not None
    sample = tmp_path / "sample.d88"
    subprocess.run([str(BIN / "make_sample_d88"), sample], check=True)
    with d88.open(sample) as disk:
        assert disk.images[0].file_system is None


def test_convert_is_what_d88conv_writes(disks, tmp_path):
    sample = disks / "sample.d88"
    program("d88conv", "--lossy", sample, tmp_path / "by-program.hfe")
    with pytest.warns(d88.D88Warning, match="lost: "):
        hfe = d88.convert(sample, to="hfe", lossy=True)
    # An HFE image's header at its literal offsets.
    assert hfe[:8] == b"HXCPICFE" and hfe[9] == 40 and hfe[10] == 2
    assert hfe == (tmp_path / "by-program.hfe").read_bytes()
    # And back: the disk d88diff calls the same.
    back = tmp_path / "back.d88"
    back.write_bytes(d88.convert(data=hfe, to="d88"))
    assert d88.diff(sample, back)["sectorsDiffering"] == 0
    # Raw holds no name: refused with what is lost, unless lossy.
    with pytest.raises(d88.ConvertError) as refused:
        d88.convert(sample, to="raw")
    assert isinstance(refused.value, ValueError)
    assert any(line.startswith("the disk name")
               for line in refused.value.losses), refused.value.losses
    with pytest.warns(d88.D88Warning, match="lost: the disk name"):
        raw = d88.convert(sample, to="raw", lossy=True)
    assert len(raw) == 40 * 2 * 16 * 256
    with pytest.raises(d88.ConvertError, match="no container is named"):
        d88.convert(sample, to="tap")
    with pytest.raises(d88.ConvertError, match="cannot convert"):
        d88.convert(data=b"\x00" * 1000, to="d88")


def test_marks_are_every_records_past_the_reports_limits(tmp_path):
    """d88info's JSON lists at most 50,000 records a file; the module reads
    the headers themselves, so a record past that has its marks too."""
    tracks, per_track = 52, 1000
    body = bytearray()
    table = []
    for t in range(tracks):
        table.append(0x2B0 + len(body))
        for r in range(per_track):
            header = bytearray(16)
            header[0:4] = bytes([t // 2, t % 2, r % 256, 0])
            struct.pack_into("<H", header, 4, per_track)
            if t == tracks - 1 and r == per_track - 1:
                header[8] = 0xB0  # a data CRC error
            body += header  # no data
    head = bytearray(0x2B0)
    struct.pack_into("<I", head, 0x1C, 0x2B0 + len(body))
    for t, offset in enumerate(table):
        struct.pack_into("<I", head, 0x20 + 4 * t, offset)
    path = tmp_path / "many.d88"
    path.write_bytes(bytes(head + body))
    with d88.open(path) as disk:
        last = disk.images[0].tracks[tracks - 1].records[-1]
        assert last.status == 0xB0
        assert last.marks == ["data CRC error", "data length 0"]


def raw_of_d88(image):
    """The sectors of image 0 of a D88 file one after another, each track's
    records in record order, read with the format's literal offsets (the
    track table at 0x20, the record's data length at 14 of its 16-byte
    header): a raw image, for the checkers that read those."""
    (size,) = struct.unpack_from("<I", image, 0x1C)
    raw = bytearray()
    for t in range(164):
        (position,) = struct.unpack_from("<I", image, 0x20 + 4 * t)
        if position == 0:
            continue
        (count,) = struct.unpack_from("<H", image, position + 4)
        for _ in range(count):
            (length,) = struct.unpack_from("<H", image, position + 14)
            raw += image[position + 16:position + 16 + length]
            position += 16 + length
        assert position <= size
    return bytes(raw)


def formatted(kind="fat12", media="2hd"):
    """d88.format's disk, what it lacks not warned of."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", d88.D88Warning)
        return d88.format(kind, media)


def own_files(image):
    """name -> bytes of the files (not folders or deleted entries) of image
    0's own file system, as the module reads them."""
    fs = d88.open(data=image).images[0].file_system
    assert fs is not None and fs.problems == [], fs and fs.problems
    return {f.name: f.read() for f in fs if not f.deleted and not f.directory}


def test_fs_edits_are_the_files_d88fs_writes(tmp_path):
    """Each step made by the module and by d88fs on the same disk: the same
    bytes, the host files' time being the one the module is given."""
    when = datetime.datetime(2024, 5, 6, 7, 8, 10)
    stamp = when.timestamp()  # the local time's, as a host file's is read
    start = tmp_path / "blank.d88"
    done = program("d88fs", "format", "--fs", "fat12", "--media", "2hd", start)
    assert done.returncode == 0, done.stderr
    image = start.read_bytes()
    big = bytes(range(256)) * 40
    steps = [
        ("put", {"A.TXT": b"hello\r\n\x1a", "BIG.BIN": big}),
        ("put", {"BIG.BIN": big * 3}),  # replaced, larger
        ("put", {"BIG.BIN": big[:700]}),  # and smaller
        ("mkdir", ["SUB"]),
        ("put", {"SUB/C.TXT": b"in a folder"}),
        ("rm", ["A.TXT"]),
        ("put", {"RO.TXT": b"kept"}, "read-only,hidden"),
    ]
    model = {}
    for number, (action, given, *attributes) in enumerate(steps):
        before = tmp_path / ("%d.d88" % number)
        after = tmp_path / ("%d-after.d88" % number)
        before.write_bytes(image)
        args = [action, before, after]
        if action == "put":
            for name, data in given.items():
                host = tmp_path / "host" / str(number) / name.split("/")[-1]
                host.parent.mkdir(parents=True, exist_ok=True)
                host.write_bytes(data)
                os.utime(host, (stamp, stamp))
                args += (["--as", name] if "/" in name else []) + [host]
            if attributes:
                args += ["--attributes", attributes[0]]
            image = d88.fs_put(image, given, attributes=attributes[0]
                               if attributes else None, modified=when)
            model.update(given)
        elif action == "mkdir":
            args += given
            image = d88.fs_mkdir(image, given)
        else:
            args += given
            image = d88.fs_remove(image, given)
            for name in given:
                del model[name]
        done = program("d88fs", *args)
        assert done.returncode == 0, (number, done.stderr)
        assert image == after.read_bytes(), number
        assert own_files(image) == model, number
    read_only = [f for f in d88.open(data=image).images[0].file_system
                 if f.name == "RO.TXT"]
    assert {"read-only", "hidden"} <= set(read_only[0].attributes)


MTOOLS = {"MTOOLS_SKIP_CHECK": "1", **os.environ}


def mformatted(tmp_path):
    """A 2HD FAT12 disk as mtools lays it out (77 x 2 x 8 x 1024), in a D88
    file made with the format's literal offsets."""
    raw = tmp_path / "mformat.img"
    subprocess.run(["mformat", "-i", raw, "-C", "-t", "77", "-h", "2", "-s",
                    "8", "-S", "3", "::"], check=True, env=MTOOLS)
    return d88_of_raw(raw.read_bytes(), 2, 8, 3, 0x20)


def which(tool):
    """The path of `tool`, looked for in the system's folders too, where
    fsck.fat is and a user's PATH may not look."""
    return shutil.which(tool) or shutil.which(tool, path="/usr/sbin:/sbin")


def test_fat12_disks_written_are_sound_to_fsck_and_mtools(tmp_path):
    missing = [t for t in ("mformat", "mcopy", "fsck.fat") if not which(t)]
    if missing:
        pytest.skip(", ".join(missing) + " not installed (Debian: mtools, "
                    "dosfstools)")
    fsck = which("fsck.fat")

    def checked(image, files):
        raw = tmp_path / "check.img"
        raw.write_bytes(raw_of_d88(image))
        done = subprocess.run([fsck, "-n", raw], capture_output=True,
                              text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        for name, data in files.items():
            got = subprocess.run(["mcopy", "-n", "-i", raw,
                                  "::" + name, "-"], capture_output=True,
                                 env=MTOOLS)
            assert got.returncode == 0 and got.stdout == data, name

    original = mformatted(tmp_path)
    files = {"A.TXT": b"hello\r\n\x1a", "BIG.BIN": bytes(range(256)) * 700}
    image = d88.fs_put(original, files)
    checked(image, files)
    files["BIG.BIN"] = bytes(range(251)) * 1500  # larger, then smaller
    image = d88.fs_put(image, {"BIG.BIN": files["BIG.BIN"]})
    checked(image, files)
    files["BIG.BIN"] = b"short"
    image = d88.fs_put(image, {"BIG.BIN": files["BIG.BIN"]})
    image = d88.fs_mkdir(image, ["SUB"])
    image = d88.fs_put(image, {"SUB/C.TXT": b"in a folder"})
    files["SUB/C.TXT"] = b"in a folder"
    image = d88.fs_remove(image, ["A.TXT"])
    del files["A.TXT"]
    checked(image, files)
    # The D88 header (name, media, size, track table) as it was.
    assert len(image) == len(original) and image[:0x2B0] == original[:0x2B0]
    for media in ("2dd", "2hd", "2hc", "1.44m"):
        checked(formatted("fat12", media), {})


@pytest.mark.parametrize("kind, media", [
    ("fat12", "2hd"), ("fat12", "2hc"), ("fat12", "2dd"), ("fat12", "1.44m"),
    ("n88", "2d"), ("hu", "2d"), ("hu", "2hd"), ("cpm", "2d"), ("fat12", "2d"),
])
def test_formatted_disks_are_d88fs_formats(kind, media, tmp_path):
    """The module formats what d88fs formats, or refuses it with its words;
    a blank disk made is its file system, empty, and takes a file."""
    out = tmp_path / "blank.d88"
    done = program("d88fs", "format", "--fs", kind, "--media", media, out)
    with warnings.catch_warnings(record=True) as notes:
        warnings.simplefilter("always")
        try:
            blank = d88.format(kind, media)
        except d88.FileSystemError as refused:
            assert done.returncode == 1 and not out.exists()
            assert str(refused) in done.stderr.decode()
            assert (kind, media) == ("fat12", "2d")
            return
    assert done.returncode == 0, done.stderr
    assert blank == out.read_bytes()
    assert notes and all(n.category is d88.D88Warning for n in notes)
    fs = d88.open(data=blank).images[0].file_system
    if kind == "cpm":
        # An empty CP/M directory is all 0xE5, as a blank disk is: only
        # the caller can say which it is.
        assert fs is None
    else:
        assert fs is not None and fs.kind == kind and fs.problems == []
        assert [f.name for f in fs if not f.deleted] == []
    said = ["--fs", kind] if kind == "cpm" else []
    # A file put onto it as d88fs puts it, and read back.
    data = bytes(range(256))
    when = datetime.datetime(2020, 1, 2, 3, 4, 6)
    host = tmp_path / "DATA.BIN"
    host.write_bytes(data)
    os.utime(host, (when.timestamp(),) * 2)
    done = program("d88fs", "put", *said, out, tmp_path / "put.d88", host)
    assert done.returncode == 0, done.stderr
    put = d88.fs_put(blank, {"DATA.BIN": data}, modified=when,
                     fs=kind if said else "")
    assert put == (tmp_path / "put.d88").read_bytes()
    assert own_files(put) == {"DATA.BIN": data}


def with_second_fat_changed(image):
    """`image` (2HD FAT12, 8 sectors of 1024 bytes a track) with the entry
    of cluster 2 in its second FAT copy changed, found from the boot
    sector's fields at their literal offsets."""
    boot = record_at(image, 0, 1) + 16
    (reserved,) = struct.unpack_from("<H", image, boot + 14)
    (per_fat,) = struct.unpack_from("<H", image, boot + 22)
    sector = reserved + per_fat
    at = record_at(image, sector // 8, sector % 8 + 1) + 16
    changed = bytearray(image)
    changed[at + 3] ^= 0xFF
    return bytes(changed)


def test_fs_changes_refused_say_why_with_the_class_of_their_kind(disks):
    disk = formatted()
    sample = (disks / "sample.d88").read_bytes()
    cases = [
        (lambda: d88.fs_put(sample, {"A.TXT": b""}), d88.NoFileSystemError,
         "no file system that d88fs reads"),
        (lambda: d88.fs_put(bytes(1000), {"A.TXT": b""}),
         d88.NotADiskImageError, "is not a D88 disk image"),
        (lambda: d88.fs_remove(disk, ["A.TXT"], image_index=1),
         d88.NoImageError, "has no image 1"),
        (lambda: d88.fs_put(disk, {"TOOLONGNAME.TXT": b""}),
         d88.FileSystemError, "TOOLONGNAME.TXT"),
        (lambda: d88.fs_put(disk, {"HUGE.BIN": bytes(2 * 1024 * 1024)}),
         d88.DiskFullError, "free"),
        (lambda: d88.fs_put(disk, {"NOSUCH/A.TXT": b""}),
         d88.FileSystemError, "NOSUCH"),
        (lambda: d88.fs_remove(disk, ["NOFILE.TXT"]), d88.FileSystemError,
         "NOFILE.TXT"),
        (lambda: d88.format("fat12", "2d"), d88.FileSystemError,
         "not written on 2D disks"),
        (lambda: d88.format("ntfs", "2hd"), d88.FileSystemError, "ntfs"),
    ]
    for number, (call, error, words) in enumerate(cases):
        with pytest.raises(error, match=words) as raised:
            call()
        assert isinstance(raised.value, d88.Error), number
    # A damaged disk is written to by none of them: its problems listed.
    damaged = with_second_fat_changed(d88.fs_put(disk, {"A.TXT": b"x"}))
    for call in (lambda: d88.fs_put(damaged, {"B.TXT": b""}),
                 lambda: d88.fs_remove(damaged, ["A.TXT"]),
                 lambda: d88.fs_mkdir(damaged, ["SUB"])):
        with pytest.raises(d88.DamagedFileSystemError) as raised:
            call()
        assert any("FAT copy 2 differs" in p for p in raised.value.problems)
        assert isinstance(raised.value, ValueError)


def test_fs_writes_take_bytes_and_names_as_given():
    disk = formatted()
    # Any contiguous buffer, a writable one too; a strided one refused.
    put = d88.fs_put(memoryview(b"x" + disk)[1:], {"A.TXT": bytearray(b"a")})
    assert put == d88.fs_put(bytearray(disk), {"A.TXT": b"a"})
    strided = memoryview(b"abcd")[::2]
    for call in (lambda: d88.fs_put(memoryview(disk)[::-1], {"A.TXT": b""}),
                 lambda: d88.fs_put(disk, {"A.TXT": strided})):
        with pytest.raises(TypeError, match="C-contiguous"):
            call()
    cases = [
        (lambda: d88.fs_put("disk.d88", {"A.TXT": b""}), TypeError),
        (lambda: d88.fs_remove(disk, "A.TXT"), TypeError),
        (lambda: d88.fs_put(disk, {"A.TXT": b""}, modified=0), TypeError),
        (lambda: d88.fs_put(disk, {"A.TXT": b""}, attributes={"B.TXT": ""}),
         ValueError),
        (lambda: d88.fs_put(disk, {"A.TXT": b""}, attributes=3), TypeError),
    ]
    for call, error in cases:
        with pytest.raises(error):
            call()
    # Attributes and times for every file, or by name.
    when = datetime.datetime(2001, 2, 3, 4, 5, 6)
    files = {"A.TXT": b"a", "B.TXT": b"b"}
    alike = d88.fs_put(disk, files, attributes="read-only", modified=when)
    assert alike == d88.fs_put(disk, files,
                               attributes={"A.TXT": "read-only",
                                           "B.TXT": "read-only"},
                               modified={"A.TXT": when, "B.TXT": when})
    fs = d88.open(data=alike).images[0].file_system
    assert all("read-only" in f.attributes for f in fs if not f.deleted)
    # The image named, in a file of two (a D88 file's images one after the
    # other): the other one's bytes as they were.
    two = d88.fs_put(disk + disk, {"A.TXT": b"a"}, image_index=1)
    assert two[:len(disk)] == disk and two[len(disk):] == put

