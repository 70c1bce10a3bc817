"""The PEP 517 backend of the morvane package: builds the libraries and the extension with
the project's CMake and packs what CMake installs into a wheel.

Only the standard library is used, so the build needs no Python package at all (and so no
network). What it needs of the machine is what a CMake build needs: cmake, a C++ compiler,
pybind11 and the Python headers (scripts/setup-deps.sh installs them).

The wheel holds the package `morvane` with the extension and the stubs, and the project's
shared libraries in morvane/lib, which the extension finds through its RPATH ($ORIGIN/lib).

config_settings: "build-dir" names the CMake build folder (default build/wheel-<tag> in the
source tree, kept between builds so that a second install builds only what changed).
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
# Where the CMake install puts the package and the libraries, relative to its prefix: the
# package folder and its lib folder, so that the extension's RPATH is $ORIGIN/lib.
PACKAGE_ROOT = "wheel"
LIBRARY_DIR = f"{PACKAGE_ROOT}/morvane/lib"


class BuildError(RuntimeError):
    """A build step that failed; the message says which."""


def _project() -> dict:
    with open(SOURCE / "pyproject.toml", "rb") as file:
        return tomllib.load(file)


def _version() -> str:
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*Morvane\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise BuildError("CMakeLists.txt: no VERSION in the project() call")
    return found.group(1)


def _distribution() -> str:
    return re.sub(r"[-_.]+", "_", _project()["project"]["name"]).lower()


def _tag() -> str:
    """The wheel's tag: the extension is built for this interpreter, its ABI and platform."""
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    if sys.implementation.name != "cpython":
        raise BuildError(f"the extension is built for CPython, not {sys.implementation.name}")
    abi = interpreter + getattr(sys, "abiflags", "")
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return f"{interpreter}-{abi}-{platform}"


def _metadata() -> str:
    project = _project()["project"]
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {_version()}",
        f"Summary: {project['description']}",
    ]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    return "\n".join(lines) + "\n"


def _dist_info() -> str:
    return f"{_distribution()}-{_version()}.dist-info"


def _run(command: list[str], what: str) -> None:
    print("+", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=SOURCE)
    if result.returncode != 0:
        raise BuildError(f"{what} failed (exit {result.returncode}): {' '.join(command)}")


def _cmake() -> str:
    cmake = shutil.which("cmake")
    if cmake is None:
        raise BuildError("cmake is not on PATH (scripts/setup-deps.sh installs it)")
    return cmake


def _build_and_install(build_dir: Path, stage: Path) -> None:
    cmake = _cmake()
    options = list(_project().get("tool", {}).get("morvane-build", {}).get("cmake-options", []))
    configure = [cmake, "-S", str(SOURCE), "-B", str(build_dir),
                 f"-DPython3_EXECUTABLE={sys.executable}",
                 f"-DMORVANE_PYTHON_INSTALL_DIR={PACKAGE_ROOT}",
                 f"-DCMAKE_INSTALL_LIBDIR={LIBRARY_DIR}", *options]
    if not (build_dir / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    _run(configure, "configuring with CMake")
    _run([cmake, "--build", str(build_dir), "--target", "morvane_python"], "the build")
    for component in ("runtime", "python"):
        _run([cmake, "--install", str(build_dir), "--prefix", str(stage),
              "--component", component], f"installing the {component} files")


def _packed_files(root: Path) -> list[tuple[str, Path]]:
    """Each file under `root` as (name in the wheel, file to read). A zip holds no symbolic
    links: a library's links are packed as copies of what they name, and the file they name
    is left out, so that each library is in the wheel once, under its SONAME."""
    linked = {p.resolve() for p in root.rglob("*") if p.is_symlink()}
    files = []
    for path in sorted(root.rglob("*")):
        if path.is_dir() or (not path.is_symlink() and path.resolve() in linked):
            continue
        if "__pycache__" in path.parts:
            continue
        files.append((path.relative_to(root).as_posix(), path))
    return files


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(wheel_path: Path, root: Path) -> None:
    dist_info = _dist_info()
    generated = {
        f"{dist_info}/METADATA": _metadata().encode(),
        f"{dist_info}/WHEEL": (
            "Wheel-Version: 1.0\nGenerator: morvane_build\nRoot-Is-Purelib: false\n"
            f"Tag: {_tag()}\n").encode(),
    }
    record = []
    with zipfile.ZipFile(wheel_path, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
        for name, path in _packed_files(root):
            data = path.read_bytes()
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if os.access(path, os.X_OK) else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            record.append(_record_line(name, data))
        for name, data in generated.items():
            wheel.writestr(name, data)
            record.append(_record_line(name, data))
        record.append(f"{dist_info}/RECORD,,")
        wheel.writestr(f"{dist_info}/RECORD", "\n".join(record) + "\n")


# The PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None) -> list[str]:
    return []


def get_requires_for_build_sdist(config_settings=None) -> list[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None) -> str:
    folder = Path(metadata_directory) / _dist_info()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "METADATA").write_text(_metadata(), encoding="utf-8")
    return folder.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    settings = config_settings or {}
    build_dir = Path(settings.get("build-dir") or SOURCE / "build" / f"wheel-{_tag()}")
    name = f"{_distribution()}-{_version()}-{_tag()}.whl"
    with tempfile.TemporaryDirectory(prefix="morvane-wheel-") as stage:
        _build_and_install(build_dir.resolve(), Path(stage))
        root = Path(stage) / PACKAGE_ROOT
        if not (root / "morvane" / "__init__.py").exists():
            raise BuildError("the CMake install put no morvane package in the wheel's folder")
        target = Path(wheel_directory) / name
        partial = target.with_name(target.name + ".part")
        _write_wheel(partial, root)
        partial.replace(target)
    return name


def build_sdist(sdist_directory, config_settings=None) -> str:
    """The tracked files of the source tree (git ls-files) and PKG-INFO."""
    base = f"{_distribution()}-{_version()}"
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE, capture_output=True)
    if listed.returncode != 0:
        raise BuildError("an sdist is made from a git checkout: git ls-files failed")
    names = [n for n in listed.stdout.decode().split("\0") if n and (SOURCE / n).is_file()]
    target = Path(sdist_directory) / f"{base}.tar.gz"
    partial = target.with_name(target.name + ".part")
    with tarfile.open(partial, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for name in names:
            sdist.add(SOURCE / name, arcname=f"{base}/{name}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(data))
    partial.replace(target)
    return target.name
