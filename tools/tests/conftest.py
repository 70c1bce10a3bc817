"""Shared helpers of the end-to-end tests: run the morvane program, parse its JSON output,
write sample workspaces."""

import json
import os
import subprocess
from pathlib import Path

import pytest

PROGRAM = os.environ.get("MORVANE", "morvane")

SAMPLE_FILES = ("names.bin", "defs.bin", "names_xbox.bin", "defs_xbox.bin",
                "archive.bbb", "levels.stb", "world.wld")


def run(*args, status=0, cwd=None):
    """Runs the program; checks its exit status and returns the finished process."""
    result = subprocess.run([PROGRAM, *map(str, args)], capture_output=True, text=True,
                            cwd=cwd, timeout=120)
    assert result.returncode == status, (
        f"morvane {' '.join(map(str, args))}: exit {result.returncode}, expected {status}\n"
        f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")
    return result


def run_json(*args):
    """Runs the program, which must succeed, and parses its standard output as JSON."""
    return json.loads(run(*args).stdout)


def write_sample(folder: Path) -> Path:
    run("sample", folder)
    return folder


@pytest.fixture(scope="session")
def sample(tmp_path_factory) -> Path:
    """A sample workspace that tests only read."""
    return write_sample(tmp_path_factory.mktemp("sample"))


@pytest.fixture
def workspace(tmp_path) -> Path:
    """A sample workspace of the test's own, to change."""
    return write_sample(tmp_path / "workspace")


def file_bytes(folder: Path):
    """Every file under `folder` (relative path -> bytes)."""
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}
