"""The Python module's cut, in one process, beside d88cut's whole run and
beside a plain reader of the kind scripts carry now (the whole file read,
then struct over it), on the sample and on a 300 MB file.

    python3 bench/python_cut.py BUILD SAMPLE [runs]

BUILD holds d88cut and python/d88*.so. Each figure is the median of `runs`
runs and the interquartile range, in milliseconds; the plain reader must
cut what d88cut cuts before it is timed.
"""

import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

build, sample = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 50
sys.path.insert(0, os.path.join(build, "python"))
import d88  # noqa: E402

PLAN = [("PROG", 1, 0, 1, 2, 12032), ("DRIVER", 77, 38, 1, 7, 3584),
        ("MUS00", 76, 38, 0, 16, 256)] + \
    [("MUS0%d" % i, 77, 38, 1, i, 256) for i in range(1, 7)] + \
    [("MUS07", 75, 37, 1, 12, 5120)]


def plain_cut(path):
    """What such scripts do: read it all, walk each track for each sector."""
    with open(path, "rb") as f:
        data = f.read()
    tracks = struct.unpack_from("<164I", data, 0x20)
    files = {}
    for name, track, c, h, r, length in PLAN:
        out = bytearray()
        while len(out) < length:
            pos, found = tracks[track], None
            while pos + 16 <= len(data):
                ic, ih, ir, n, count = struct.unpack_from("<4BH", data, pos)
                (size,) = struct.unpack_from("<H", data, pos + 14)
                if (ic, ih, ir, n) == (c, h, r, 1):
                    found = data[pos + 16: pos + 16 + size]
                    break
                pos += 16 + size
                if count == 0 or pos >= tracks[track] + count * (16 + size):
                    break
            if found is None:
                break
            out += found[:256]
            if r == 16:
                track, r = track + 1, 1
                c, h = (c, 1) if h == 0 else (c + 1, 0)
            else:
                r += 1
        files[name] = bytes(out[:length])
    return files


def timed(job):
    times = []
    for _ in range(3):
        job()  # not counted
    for _ in range(runs):
        start = time.perf_counter()
        job()
        times.append((time.perf_counter() - start) * 1000)
    q = statistics.quantiles(times, n=4)
    return statistics.median(times), q[0], q[2]


def line(label, figures):
    m, lo, hi = figures
    print("| %s | %.3g | %.3g-%.3g |" % (label, m, lo, hi))


with tempfile.TemporaryDirectory() as work:
    big = os.path.join(work, "big.d88")
    # The sample with 300 MB after it: a dump with a long tail, as a file of
    # many images or a hard disk's image has.
    with open(sample, "rb") as f, open(big, "wb") as out:
        out.write(f.read())
        out.truncate(300_000_000)
    d88cut = os.path.join(build, "d88cut")
    subprocess.run([d88cut, os.path.abspath(sample)], cwd=work, check=True,
                   capture_output=True)
    expected = {n: open(os.path.join(work, n), "rb").read()
                for n, *_ in PLAN}
    assert plain_cut(sample) == expected == d88.open(sample).cut()
    assert plain_cut(big) == expected == d88.open(big).cut()

    print("| row | median ms | IQR ms |")
    print("|---|---|---|")
    line("d88cut, sample, whole run", timed(lambda: subprocess.run(
        [d88cut, os.path.abspath(sample)], cwd=work, check=True,
        stdout=subprocess.DEVNULL)))
    for name, path in (("sample", sample), ("300 MB", big)):
        line("d88.open(path).cut(), %s, in process" % name,
             timed(lambda: d88.open(path).cut()))
        line("plain struct reader, %s, in process" % name,
             timed(lambda: plain_cut(path)))
