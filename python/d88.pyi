"""D88 floppy-disk images read, cut, shown, put back, compared and patched
with the rules, bounds and messages of d88cut, d88info, d88put and d88diff."""

import os
from typing import Any, Mapping, Optional, Union

__version__: str

Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview]
ImageLike = Union[Source, "Disk"]

class Error(Exception):
    """A D88 file that cannot be opened, read, put or patched."""

class OpenError(Error): ...
class ReadError(Error): ...
class PutError(Error): ...
class PatchError(Error): ...
class DiffError(Error): ...
class Warning(UserWarning): ...

class Record:
    """One sector record of a track, in record order."""
    c: int
    h: int
    r: int
    n: int
    count: int
    density: int
    deleted: int
    status: int
    length: int
    occurrence: int
    marks: list[str]
    data: bytes

class Track:
    """The records of one track index (0 to 163) of an image."""
    index: int
    records: list[Record]

class Image:
    """One disk image of the file."""
    index: int
    offset: int
    name: str
    name_bytes: bytes
    media: int
    media_name: str
    write_protection: int
    write_protected: bool
    size: int
    quirks: list[str]
    tracks: list[Track]

class Disk:
    """An open D88 file."""
    path: Optional[str]
    name: str
    size: int
    images: list[Image]
    def cut(self) -> dict[str, bytes]: ...
    def plan(self) -> list[dict[str, Any]]: ...
    def info(self) -> dict[str, Any]: ...
    def text(self, tracks: bool = False) -> str: ...
    def svg(self, image: int = 0) -> str: ...
    def read_sectors(self, track: int, c: int, h: int, r: int, length: int,
                     n: int = 1, image: int = 0, first: int = 1,
                     last: int = 16) -> bytes: ...
    def __enter__(self) -> "Disk": ...
    def __exit__(self, *args: object) -> bool: ...

def open(source: Source, name: Optional[str] = None) -> Disk: ...
def put(image: ImageLike, files: Mapping[str, bytes]) -> bytes: ...
def put_plan(image: ImageLike,
             files: Mapping[str, bytes]) -> list[dict[str, Any]]: ...
def diff(a: ImageLike, b: ImageLike, image_a: int = 0,
         image_b: int = 0) -> dict[str, Any]: ...
def diff_text(a: ImageLike, b: ImageLike, image_a: int = 0,
              image_b: int = 0) -> str: ...
def make_patch(a: ImageLike, b: ImageLike, image_a: int = 0,
               image_b: int = 0) -> str: ...
def apply_patch(image: ImageLike, patch: Union[str, bytes],
                image_index: int = 0) -> bytes: ...
