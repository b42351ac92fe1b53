"""Builds the extension d88._d88 for pip (see pyproject.toml).

The version and the library's sources are read from CMakeLists.txt, which
stays their one source: the package is the one CMake builds, with the
same C++20 sources and the same version."""

import pathlib
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent


def cmake_facts():
    text = (HERE / "CMakeLists.txt").read_text(encoding="utf-8")
    version = re.search(r"^project\(d88cut VERSION (\S+)", text, re.M)
    library = re.search(r"^add_library\(d88 STATIC\s+([^)]*)\)", text, re.M)
    if not version or not library:
        raise SystemExit("setup.py: CMakeLists.txt has no project(d88cut "
                         "VERSION ...) or add_library(d88 STATIC ...)")
    sources = library.group(1).split()
    # The sources the library adds to those on every system but the web
    # page's (its Shift_JIS decoder is the browser's).
    sources += [s for s in re.findall(r"target_sources\(d88 PRIVATE (\S+)\)",
                                      text) if not s.startswith("web/")]
    return version.group(1), sources


VERSION, LIBRARY_SOURCES = cmake_facts()

# Every core compiles: the library is some thirty C++ files.
ParallelCompile("D88CUT_BUILD_JOBS").install()

setup(
    version=VERSION,
    ext_modules=[
        Pybind11Extension(
            "d88._d88",
            ["python/d88_module.cc", *LIBRARY_SOURCES],
            include_dirs=["."],
            define_macros=[("D88CUT_VERSION", '"%s"' % VERSION)],
            cxx_std=20,
            # The init alone is exported, as in the CMake build.
            extra_link_args=["-Wl,--version-script=python/exports.map"],
        )
    ],
    cmdclass={"build_ext": build_ext},
)
