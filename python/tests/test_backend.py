"""The build backend's packing of the wheel: each library once under its SONAME, a RECORD
that pip verifies, the metadata and tag of the project and the interpreter."""

import base64
import hashlib
import importlib.util
import re
import sys
import zipfile
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
spec = importlib.util.spec_from_file_location(
    "morvane_build", SOURCE / "python" / "backend" / "morvane_build.py")
backend = importlib.util.module_from_spec(spec)
spec.loader.exec_module(backend)


@pytest.fixture
def installed(tmp_path):
    """A tree as the CMake install lays out the wheel: a library with its links."""
    root = tmp_path / "wheel"
    lib = root / "morvane" / "lib"
    lib.mkdir(parents=True)
    (root / "morvane" / "__init__.py").write_text("")
    (root / "morvane" / "__pycache__").mkdir()
    (root / "morvane" / "__pycache__" / "__init__.cpython-311.pyc").write_bytes(b"stale")
    (lib / "libMorvane.BIN.so.0.1.0").write_bytes(b"\x7fELF library")
    (lib / "libMorvane.BIN.so.0.1").symlink_to("libMorvane.BIN.so.0.1.0")
    (lib / "libMorvane.Data.so.0.1").write_bytes(b"\x7fELF unlinked")
    return root


def test_each_library_is_packed_once_under_the_name_its_link_gives(installed):
    packed = dict(backend._packed_files(installed))
    assert sorted(packed) == ["morvane/__init__.py", "morvane/lib/libMorvane.BIN.so.0.1",
                              "morvane/lib/libMorvane.Data.so.0.1"]
    assert packed["morvane/lib/libMorvane.BIN.so.0.1"].read_bytes() == b"\x7fELF library"


def test_record_lists_every_file_with_its_hash_and_the_metadata_the_project_s(installed,
                                                                               tmp_path):
    wheel_path = tmp_path / "test.whl"
    backend._write_wheel(wheel_path, installed)
    with zipfile.ZipFile(wheel_path) as wheel:
        dist_info = backend._dist_info()
        record = wheel.read(f"{dist_info}/RECORD").decode().splitlines()
        listed = {line.split(",")[0]: line for line in record}
        assert set(listed) == set(wheel.namelist())
        for name in wheel.namelist():
            if name.endswith("RECORD"):
                continue
            data = wheel.read(name)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            assert listed[name] == f"{name},sha256={digest.decode()},{len(data)}"
        metadata = wheel.read(f"{dist_info}/METADATA").decode()
        tag = re.search(r"^Tag: (.+)$", wheel.read(f"{dist_info}/WHEEL").decode(), re.M)[1]
    version = re.search(r"project\(Morvane VERSION ([0-9.]+)",
                        (SOURCE / "CMakeLists.txt").read_text())[1]
    assert f"\nVersion: {version}\n" in metadata and "Name: morvane\n" in metadata
    assert dist_info == f"morvane-{version}.dist-info"
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    assert re.fullmatch(rf"{python}-{python}[a-z]*-[a-z0-9_]+", tag)
