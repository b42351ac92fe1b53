"""pip install of the sources in a new virtual environment, as a user
installs the package, then a user's script (examples/batch.py) run there on
a folder of disks, its answers held against the programs'.

Run by ctest with D88CUT_SOURCE naming the sources and D88CUT_BIN the
folder of the programs and of make_sample_d88. Needs python3-venv,
python3-pip, python3-setuptools, python3-wheel and python3-pybind11 (and
python3-mypy for the type check): skipped without them, except in CI.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

BIN = pathlib.Path(os.environ.get("D88CUT_BIN", "build")).resolve()
SOURCE = pathlib.Path(os.environ.get(
    "D88CUT_SOURCE", pathlib.Path(__file__).resolve().parent.parent))
NAMES = ["PROG", "DRIVER"] + ["MUS%02d" % i for i in range(8)]


def need(condition, why):
    """Skips without `condition`, except in CI, where it fails."""
    if not condition:
        if os.environ.get("CI"):
            pytest.fail(why + " (CI installs it: see .ci/run)")
        pytest.skip(why)


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True,
                          text=True, **kwargs)


def has(module):
    return run(sys.executable, "-c", "import " + module).returncode == 0


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A new virtual environment with the package pip-installed from a copy
    of the sources (the build writes into the tree it builds)."""
    for module, package in (("ensurepip", "python3-venv"),
                            ("setuptools", "python3-setuptools"),
                            ("wheel", "python3-wheel"),
                            ("pybind11", "python3-pybind11")):
        need(has(module), "%s is not installed (%s)" % (module, package))
    top = tmp_path_factory.mktemp("install")
    clone = top / "d88cut"
    shutil.copytree(SOURCE, clone, ignore=shutil.ignore_patterns(
        ".git", "build*", "node_modules", "*.egg-info", "__pycache__"))
    # Debian's setuptools, wheel and pybind11 seen from inside it.
    made = run(sys.executable, "-m", "venv", "--system-site-packages",
               top / "venv")
    assert made.returncode == 0, made.stdout + made.stderr
    python = top / "venv" / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    done = run(python, "-m", "pip", "install", "--no-build-isolation",
               "--no-index", clone, env=env, cwd=top)
    assert done.returncode == 0, done.stdout + done.stderr
    return python, env, top


def test_the_installed_package_is_the_programs(venv):
    python, env, top = venv
    facts = run(python, "-c",
                "import d88, importlib.metadata as m, json, sys; "
                "meta = m.metadata('d88'); "
                "print(json.dumps([d88.__file__, d88.__version__, "
                "m.version('d88'), meta['License'], meta['Requires-Python'], "
                "sorted(p.name for p in m.files('d88'))]))",
                env=env, cwd=top)
    assert facts.returncode == 0, facts.stderr
    where, version, metadata_version, licence, pythons, files = \
        json.loads(facts.stdout)
    assert pathlib.Path(where).is_relative_to(top / "venv")
    programs = run(BIN / "d88info", "--version").stdout.split()[1]
    assert version == metadata_version == programs
    assert licence == "MIT" and pythons
    assert {"__init__.py", "_open.py", "__init__.pyi", "py.typed"} <= set(files)
    assert any(f.startswith("_d88.") and f.endswith(".so") for f in files)


def test_a_users_script_answers_as_the_programs_do(venv, tmp_path):
    python, env, top = venv
    disks = tmp_path / "disks"
    disks.mkdir()
    sample = disks / "sample.d88"
    subprocess.run([str(BIN / "make_sample_d88"), str(sample)], check=True)
    data = sample.read_bytes()
    (disks / "short.d88").write_bytes(data[:100000])  # PROG alone, cut short
    (disks / "two.d88").write_bytes(data + data)
    (disks / "notes.txt").write_text("not a disk\n" * 100)
    out = tmp_path / "out"
    # Run from elsewhere than the sources, as a user's script is.
    script = tmp_path / "batch.py"
    shutil.copy(SOURCE / "python" / "examples" / "batch.py", script)
    done = run(python, script, disks, out, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    report = {entry["file"]: entry for entry in json.loads(done.stdout)}
    assert sorted(report) == ["notes.txt", "sample.d88", "short.d88",
                              "two.d88"]
    assert report["notes.txt"]["error"].startswith(
        "%s is not a D88 disk image: " % (disks / "notes.txt"))
    for name in ("sample", "short", "two"):
        path = disks / (name + ".d88")
        entry = report[path.name]
        info = json.loads(run(BIN / "d88info", "--json", path).stdout)[0]
        assert entry["images"] == [
            {"name": i["name"], "media": i["mediaName"],
             "tracks": sum(1 for t in i["tracks"] if t.get("records"))}
            for i in info["images"]]
        # The files d88cut writes, and its warnings.
        cut = tmp_path / ("cut-" + name)
        cut.mkdir()
        told = run(BIN / "d88cut", path, cwd=cut).stderr
        assert {n: (cut / n).read_bytes() for n in NAMES
                if (cut / n).exists()} == \
            {p.name: p.read_bytes() for p in (out / name).iterdir()}
        assert entry["warnings"] == [
            "%s: %s" % (path, line.removeprefix("d88cut: warning: "))
            for line in told.splitlines()]
        # PROG put back as d88put puts it, compared as d88diff compares.
        edited = out / (name + "-edited.d88")
        prog = bytearray((out / name / "PROG").read_bytes())
        prog[0] ^= 0xFF
        (cut / "PROG").write_bytes(bytes(prog))
        put = run(BIN / "d88put", path, cut / "put.d88", cwd=cut)
        assert put.returncode == 0, put.stderr
        assert edited.read_bytes() == (cut / "put.d88").read_bytes()
        assert entry["differing"] == json.loads(run(
            BIN / "d88diff", "--json", path, edited).stdout)["sectorsDiffering"]
        assert (out / (name + ".d88patch")).read_text() == \
            run(BIN / "d88diff", "--patch", path, edited).stdout


def test_type_checkers_find_the_installed_stubs(venv, tmp_path):
    python, env, top = venv
    need(has("mypy"), "mypy is not installed (python3-mypy)")
    script = tmp_path / "batch.py"
    shutil.copy(SOURCE / "python" / "examples" / "batch.py", script)
    # Found through py.typed in the environment's site-packages alone.
    done = run(python, "-m", "mypy", "--strict", "--no-incremental", script,
               env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import d88\n"
                     "size: str = d88.open('x').size\n"
                     "d88.put('x', {'PROG': 1})\n")
    done = run(python, "-m", "mypy", "--no-incremental", wrong, env=env,
               cwd=tmp_path)
    assert done.returncode == 1
    assert "wrong.py:2: error: Incompatible types" in done.stdout
    assert "wrong.py:3: error: Dict entry 0 has incompatible type" in \
        done.stdout
