"""The module's answers against the programs' files, JSON and pictures.

Run by ctest with D88CUT_BIN naming the folder of the programs and of
make_sample_d88, and PYTHONPATH the folder of the built module.
"""

import json
import os
import pathlib
import struct
import subprocess
import threading
import warnings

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
        assert d88.open(path.read_bytes()).cut() == written
    assert files == written
    assert ["d88cut: warning: %s\n" % w.message for w in said] == \
        2 * told.splitlines(keepends=True)
    assert all(w.category is d88.Warning for w in said)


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
    image = d88.open(data).images[0]
    assert (image.name, image.name_bytes, image.media_name, image.size) == \
        ("D88CUT SAMPLE", b"D88CUT SAMPLE", "2D", len(data))
    assert image.write_protected is False
    track = next(t for t in image.tracks if t.index == 1)
    record = next(r for r in track.records if r.r == 2)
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
    with pytest.raises(IndexError, match="has no image 3"):
        disk.read_sectors(1, 0, 1, 2, 256, image=3)


def test_put_round_trip_equals_d88put(disks, tmp_path):
    path = disks / "sample.d88"
    disk = d88.open(path)
    prog = bytearray(disk.cut()["PROG"])
    prog[0:5] = b"HELLO"
    (tmp_path / "PROG").write_bytes(bytes(prog))
    program("d88put", path, "out.d88", cwd=tmp_path)
    new = d88.put(path.read_bytes(), {"PROG": bytes(prog)})
    assert new == (tmp_path / "out.d88").read_bytes()
    assert d88.open(new).cut()["PROG"] == bytes(prog)
    assert d88.put(disk, {"MUS00": disk.cut()["MUS00"]}) == path.read_bytes()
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
    for same in (d88.open(a), d88.open(a.read_bytes())):  # one Disk twice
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
     d88.DiffError, "has no image 2 \\(it has 1\\)"),
])
def test_refusals_raise_with_the_programs_words(disks, call, error, words):
    with pytest.raises(error, match=words) as raised:
        call(disks)
    assert isinstance(raised.value, d88.Error)


def test_a_patch_that_does_not_fit_changes_nothing(disks, tmp_path):
    a = disks / "sample.d88"
    prog = bytearray(d88.open(a).cut()["PROG"])
    prog[0] ^= 1
    patch = d88.make_patch(a, d88.put(a, {"PROG": bytes(prog)}))
    other = bytearray(prog)
    other[0] ^= 2
    with pytest.raises(d88.PatchError, match="differs from both"):
        d88.apply_patch(d88.put(a, {"PROG": bytes(other)}), patch)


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
    track = next(t for t in d88.open(cut).images[0].tracks if t.index == 2)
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
    assert [str(w.message) for w in said] == expected
    assert all(w.category is d88.Warning for w in said)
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
    data = sample.read_bytes()
    prog = bytearray(d88.open(data).cut()["PROG"])
    prog[0] ^= 1
    patch = d88.make_patch(data, d88.put(data, {"PROG": bytes(prog)}))
    cases = [
        (lambda: d88.put(data, {"PROG": b"x"}), d88.PutError,
         "PROG is 1 bytes; it must be 12032 bytes, the length of its region"),
        (lambda: d88.apply_patch(data, "d88patch 1\nend 0\n"), d88.PatchError,
         "<patch>: the patch changes no sector"),
        (lambda: d88.diff(data, data, image_b=2), d88.DiffError,
         "<bytes> has no image 2 (it has 1)"),
        (lambda: d88.open(data).svg(image=1), d88.ReadError,
         "<bytes> has no image 1 (it has 1)"),
        (lambda: d88.open(data).svg(image=64), d88.ReadError,
         "<bytes> has no image 64 (it has 1)"),
        (lambda: d88.open(data).svg(image=-1), d88.ReadError,
         "<bytes> has no image -1 (it has 1)"),
        (lambda: d88.diff(data, data, image_a=-1), d88.DiffError,
         "<bytes> has no image -1 (it has 1)"),
        (lambda: d88.make_patch(data, data, image_b=-2), d88.DiffError,
         "<bytes> has no image -2 (it has 1)"),
        (lambda: d88.apply_patch(data, patch, image_index=-1), d88.PatchError,
         "<bytes> has no image -1 (it has 1)"),
    ]
    for call, error, words in cases:
        with pytest.raises(error) as raised:
            call()
        assert str(raised.value) == words
