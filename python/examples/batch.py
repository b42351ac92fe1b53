"""What a user's script does with a folder of D88 disks: lists each disk's
images, cuts its files into a folder of its own, puts PROG back with its
first byte changed into a copy, and compares that copy with the disk,
keeping the sector patch between them. Prints what it did as JSON.

    python3 batch.py DISKS OUT
"""

import json
import pathlib
import sys
import warnings
from typing import Any

import d88


def one_disk(path: pathlib.Path, out: pathlib.Path) -> dict[str, Any]:
    done: dict[str, Any] = {"file": path.name}
    try:
        disk = d88.open(path)
    except d88.NotADiskImageError as error:
        done["error"] = str(error)
        return done
    with disk, warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always", d88.D88Warning)
        done["images"] = [{"name": image.name, "media": image.media_name,
                           "tracks": len(image.tracks)}
                          for image in disk.images]
        files = disk.cut()
        folder = out / path.stem
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (folder / name).write_bytes(data)
        done["cut"] = {name: len(data) for name, data in files.items()}
        done["warnings"] = [str(w.message) for w in said]
        if "PROG" in files:
            prog = bytearray(files["PROG"])
            prog[0] ^= 0xFF
            edited = out / (path.stem + "-edited.d88")
            d88.put(disk, {"PROG": bytes(prog)}, output=edited)
            done["differing"] = d88.diff(disk, edited)["sectorsDiffering"]
            (out / (path.stem + ".d88patch")).write_text(
                d88.make_patch(disk, edited))
    return done


def main(argv: list[str]) -> int:
    disks, out = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    report = [one_disk(path, out) for path in sorted(disks.iterdir())]
    json.dump(report, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
