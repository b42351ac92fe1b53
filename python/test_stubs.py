"""The type stubs against the built package: stubtest, and the values the
objects give against the types the stubs declare for them (which stubtest
cannot see in an extension).

Run by ctest with PYTHONPATH the folder of the built package d88 and
D88CUT_BIN that of make_sample_d88.
"""

import ast
import builtins
import os
import pathlib
import subprocess
import sys

import pytest

import d88

HERE = pathlib.Path(__file__).resolve().parent
STUBS = pathlib.Path(d88.__file__).with_name("__init__.pyi")


def need(condition, why):
    """Skips without `condition`, except in CI, where it fails."""
    if not condition:
        if os.environ.get("CI"):
            pytest.fail(why + " (CI installs it: see .ci/run)")
        pytest.skip(why)


def test_stubtest_finds_no_mismatch(tmp_path):
    try:
        import mypy.stubtest  # noqa: F401
    except ImportError:
        need(False, "mypy's stubtest is not installed (python3-mypy)")
    # The package imported here, whatever folder the test runs from.
    env = dict(os.environ, PYTHONPATH=str(STUBS.parent.parent))
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "d88", "--allowlist",
         str(HERE / "stubtest_allowlist.txt")],
        cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def stub_classes():
    """Each class of the stubs: {name: {member: annotation}} for its
    properties and for its methods that need no argument."""
    classes = {}
    for node in ast.parse(STUBS.read_text()).body:
        if isinstance(node, ast.ClassDef):
            members = classes.setdefault(node.name, {})
            for f in node.body:
                if not isinstance(f, ast.FunctionDef) or f.returns is None:
                    continue
                a = f.args
                no_argument = len(a.args) - 1 == len(a.defaults) and \
                    not a.kwonlyargs
                if any(getattr(d, "id", "") == "property"
                       for d in f.decorator_list):
                    members[f.name] = ("property", f.returns)
                elif no_argument and f.name != "close" and (
                        not f.name.startswith("_") or
                        f.name in ("__len__", "__iter__")):
                    members[f.name] = ("method", f.returns)
    return classes


def conforms(value, annotation):
    """Whether `value` is of the stub's type `annotation` (an AST)."""
    if isinstance(annotation, ast.Constant) and annotation.value is None:
        return value is None
    if isinstance(annotation, ast.Name):
        name = annotation.id
        if name == "Any":
            return True
        kind = getattr(d88, name, None) or getattr(builtins, name)
        return isinstance(value, kind) and not (kind is int and
                                                isinstance(value, bool))
    assert isinstance(annotation, ast.Subscript), ast.unparse(annotation)
    outer = annotation.value.id
    inner = annotation.slice
    args = inner.elts if isinstance(inner, ast.Tuple) else [inner]
    if outer == "Optional":
        return value is None or conforms(value, args[0])
    if outer == "Union":
        return any(conforms(value, a) for a in args)
    if outer == "list":
        return isinstance(value, list) and \
            all(conforms(v, args[0]) for v in value)
    if outer == "dict":
        return isinstance(value, dict) and all(
            conforms(k, args[0]) and conforms(v, args[1])
            for k, v in value.items())
    if outer == "Iterator":
        return all(conforms(v, args[0]) for v in value)
    raise AssertionError("no check for " + ast.unparse(annotation))


def test_values_are_of_the_types_the_stubs_declare(tmp_path):
    bin_folder = pathlib.Path(os.environ.get("D88CUT_BIN", "build"))
    sample = tmp_path / "sample.d88"
    subprocess.run([str(bin_folder / "make_sample_d88"), str(sample)],
                   check=True)
    disk = d88.open(sample)
    image = disk.images[0]
    # Cut short: an image with quirks.
    short = d88.open(data=sample.read_bytes()[:100000]).images[0]
    assert short.quirks
    objects = {"Disk": [disk, d88.open(data=sample.read_bytes())],
               "Image": [image, short], "Tracks": [image.tracks],
               "Track": [image.tracks[1], image.tracks[0]],
               "Record": image.tracks[1].records[:2],
               "Cut": [disk.cut()]}
    checked = []
    for cls, members in stub_classes().items():
        for obj in objects.get(cls, []):
            for name, (kind, annotation) in members.items():
                value = getattr(obj, name)
                if kind == "method":
                    value = value()
                assert conforms(value, annotation), \
                    "%s.%s is %r, not %s" % (cls, name, value,
                                             ast.unparse(annotation))
                checked.append((cls, name))
    # Every class with objects here was looked at, with its members.
    assert {c for c, _ in checked} == set(objects) - {"Cut"}
    assert ("Image", "quirks") in checked and ("Disk", "plan") in checked
