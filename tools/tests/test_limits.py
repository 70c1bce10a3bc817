"""Limits of the process: a write past the file-size limit fails, and the file stays as it was."""

import os
import resource
import subprocess
from pathlib import Path

import pytest

from conftest import PROGRAM, file_bytes, run


def run_limited(args, cwd, file_size_limit):
    """Runs the program with writes limited to `file_size_limit` bytes per file (ulimit -f).
    The child starts with the default disposition of SIGXFSZ (Python's own is to ignore it),
    as from a shell."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    return subprocess.run([PROGRAM, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          timeout=120, preexec_fn=limit, restore_signals=True)


# Each case: the command line, and the file-size limit given the sample's archive size.
CASES = {
    "archive add": (["archive", "add", "archive.bbb", "big.dat"], lambda size: size + 4096),
    "archive create over the archive": (["archive", "create", "archive.bbb", "big.dat"],
                                        lambda size: 100_000),
    "archive compact": (["archive", "compact", "archive.bbb", "-o", "archive.bbb"],
                        lambda size: size // 2),
    "archive extract": (["archive", "extract", "-o", "out", "archive.bbb"], lambda size: 64),
}


@pytest.mark.parametrize("case", CASES)
def test_a_write_past_the_file_size_limit_fails_and_changes_nothing(workspace, case):
    args, limit = CASES[case]
    (workspace / "big.dat").write_bytes(os.urandom(200_000))
    before = file_bytes(workspace)
    result = run_limited(args, workspace, limit((workspace / "archive.bbb").stat().st_size))
    assert result.returncode == 1, (result.returncode, result.stderr)
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and "File too large" in lines[0] and "ulimit -f" in lines[0], lines
    after = file_bytes(workspace)
    # Extraction may have written the small files whole; nothing it left is cut short.
    assert {name: data for name, data in after.items() if not name.startswith("out/")} == before
    for name in after:
        if name.startswith("out/"):
            assert len(after[name]) <= 64


def test_an_update_under_the_limit_still_succeeds(workspace):
    (workspace / "small.dat").write_bytes(b"x" * 100)
    size = (workspace / "archive.bbb").stat().st_size
    result = run_limited(["archive", "add", "archive.bbb", "small.dat"], workspace, size + 4096)
    assert result.returncode == 0, result.stderr
    assert "small.dat" in run("archive", "list", workspace / "archive.bbb").stdout
