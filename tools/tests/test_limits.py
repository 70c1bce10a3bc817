"""Limits of the process: a write past the file-size limit fails, and the file stays as it was."""

import json
import os
import resource
import struct
import subprocess
import zlib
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


def zero_block_database(folder: Path, names: Path, count=4000, size=32768) -> Path:
    """A PC definitions file of `count` entries of `size` zero bytes, one entry per block: a
    few hundred kilobytes on disk, `count * size` bytes once loaded, past the default bound."""
    listing = run("names", "list", "--json", names).stdout
    definition = next(n["offset"] for n in json.loads(listing)["names"]
                      if not n["name"].startswith(("CREATURE_", "OBJECT_")))
    block = zlib.compress(struct.pack("<H", 2) + bytes(size), 9)
    main = b"".join(struct.pack("<III", definition, 0xFFFFFFFF, 0) for _ in range(count))
    rows = b"".join(struct.pack("<II", i, i * len(block)) for i in range(count))
    rows += struct.pack("<II", count, count * len(block))
    data = (bytes(9) + struct.pack("<I", count) + main + struct.pack("<I", count + 1) + rows
            + struct.pack("<I", count * len(block)) + block * count)
    path = folder / "zeros.bin"
    path.write_bytes(data)
    return path


def test_the_load_bound_is_named_and_raised_with_load_limit(workspace):
    names = workspace / "names.bin"
    defs = zero_block_database(workspace, names)
    assert defs.stat().st_size < 400_000
    refused = run("defs", "list", names, defs, status=1)
    lines = refused.stderr.strip().splitlines()
    assert len(lines) == 1 and "zeros.bin" in lines[0], lines
    assert "--load-limit SIZE raises it" in lines[0], lines
    assert "SetExpansionLimit" not in lines[0]
    listed = run("defs", "list", "--json", "--load-limit", "256MiB", names, defs)
    assert '"entryCount": 4000' in listed.stdout
    # Too low a bound refuses again; every command that loads a database takes the option.
    run("defs", "list", "--load-limit", "100MiB", names, defs, status=1)
    for command in (["defs", "show", "--index", "0"], ["defs", "export"], ["defs", "import"],
                    ["defs", "diff"], ["defs", "patch"]):
        assert "--load-limit" in run(*command, "--help").stdout, command
