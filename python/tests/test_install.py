"""The installed package works from a fresh prefix, without anything of the build tree."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

BUILD_DIR = os.environ.get("MORVANE_BUILD_DIR")
pytestmark = pytest.mark.skipif(
    not BUILD_DIR or os.environ.get("MORVANE_INSTALL") != "1",
    reason="needs a build tree with install rules")

JOB = """
import morvane, morvane.bbb, morvane.bin, morvane.core, morvane.data, morvane.stb, morvane.wld
from morvane.bin import NamesBINFile
from morvane.data import ZLib
assert morvane.__file__.startswith(site), morvane.__file__
names = NamesBINFile()
names.add_entry("OBJECT_SWORD")
names.save("names.bin")
again = NamesBINFile()
again.load("names.bin", lambda value: None)
assert again[0].name == "OBJECT_SWORD"
assert ZLib.uncompress(ZLib.compress(b"abc" * 100), 300) == b"abc" * 100
loaded = [line.split()[-1] for line in open("/proc/self/maps") if "libMorvane." in line]
assert loaded and all(path.startswith(site_prefix) for path in loaded), loaded
"""


def test_installed_package_imports_from_a_fresh_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    for component in ("runtime", "python"):
        subprocess.run([os.environ["MORVANE_CMAKE"], "--install", BUILD_DIR, "--prefix", prefix,
                        "--component", component, "--config", os.environ["MORVANE_CONFIG"]],
                       check=True, capture_output=True)
    site = prefix / os.environ["MORVANE_PYTHON_INSTALL_DIR"]
    package = {p.name for p in (site / "morvane").iterdir()}
    stubs = {f"{name}.pyi" for name in ("__init__", "bin", "bbb", "core", "data", "stb", "wld")}
    assert stubs | {"__init__.py", "py.typed"} <= package
    work = tmp_path / "work"
    work.mkdir()
    env = {"PATH": os.environ["PATH"], "PYTHONPATH": str(site), "PYTHONDONTWRITEBYTECODE": "1"}
    code = f"site = {str(site)!r}\nsite_prefix = {str(prefix)!r}\n" + JOB
    result = subprocess.run([sys.executable, "-c", code], cwd=work, env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
