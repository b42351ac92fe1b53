"""D88 floppy-disk images read, cut, shown, put back, compared and patched
with the rules, bounds and messages of d88cut, d88info, d88put and d88diff."""

from ._d88 import *  # noqa: F401,F403 (the names of __all__)
from ._d88 import Warning, __all__, __version__, _open_failing  # noqa: F401
# Left out of __all__, as open is, so that a star-import keeps the built-in.
from ._d88 import format  # noqa: F401
from . import _d88
from ._open import open

# The classes and functions are the package's own: d88.Disk, not
# d88._d88.Disk, in reprs, help() and tracebacks.
for _name in __all__:
    getattr(_d88, _name).__module__ = __name__
open.__module__ = format.__module__ = __name__
del _name
