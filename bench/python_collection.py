"""The Python module over a folder of disk images in one interpreter (open,
info(), cut(), close, each file in turn), beside one run of d88info over
the same files: wall times, the interpreter's peak memory at a tenth of the
files and at all of them, and the descriptors it holds after each file.

    python3 bench/python_collection.py BUILD DIR [rounds]

BUILD holds d88info and python/d88*.so; DIR the images (bench/collection.cc
writes such a folder). `--peak N` in place of rounds runs the module
over the first N files once and prints its peak memory in KiB. Each figure is the median of `rounds` rounds, the
module's and d88info's interleaved.
"""

import os
import resource
import statistics
import subprocess
import sys
import time

build, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
rounds = int(sys.argv[3]) if len(sys.argv) == 4 else 5
sys.path.insert(0, os.path.join(build, "python"))
import d88  # noqa: E402

paths = sorted(os.path.join(folder, name) for name in os.listdir(folder))
d88info = os.path.join(build, "d88info")


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def module(files, most=None):
    """Each file opened, described, cut and closed; the most descriptors
    held after one, if `most` is a list to keep it in."""
    for path in files:
        disk = d88.open(path)
        disk.info()
        try:
            disk.cut()
        except d88.Error:
            pass  # a file without the plan's sectors: what a script meets
        disk.close()
        if most is not None:
            most[0] = max(most[0], descriptors())


def peak_kib(count):
    """The peak memory of a fresh interpreter over the first `count` files."""
    out = subprocess.run([sys.executable, __file__, build, folder, "--peak",
                          str(count)], check=True, capture_output=True,
                         text=True).stdout
    return int(out)


if len(sys.argv) == 5 and sys.argv[3] == "--peak":
    module(paths[:int(sys.argv[4])])
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    sys.exit(0)
module_ms, info_ms = [], []
before = descriptors()
most = [before]
module(paths, most)  # not counted
for _ in range(rounds):
    start = time.perf_counter()
    module(paths)
    module_ms.append((time.perf_counter() - start) * 1000)
    start = time.perf_counter()
    subprocess.run([d88info] + paths, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    info_ms.append((time.perf_counter() - start) * 1000)
m, i = statistics.median(module_ms), statistics.median(info_ms)
print(f"module over {len(paths)} files: {m:.0f} ms, d88info over them: "
      f"{i:.0f} ms ({m / i:.2f} times)")
print(f"descriptors: {before} before, at most {most[0]} after a file")
tenth = len(paths) // 10
print(f"peak memory: {peak_kib(tenth)} KiB at {tenth} files, "
      f"{peak_kib(len(paths))} KiB at {len(paths)}")
