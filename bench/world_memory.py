#!/usr/bin/env python3
"""Peak memory of the world commands on scripts with one huge line, at three sizes.

Usage: bench/world_memory.py MORVANE [SIZE_MB ...]   (sizes default to 25 50 100)

Each script is the sample world (`morvane sample`) with one line grown to the size: a level
name in a map block, a region name, and a line that no rule takes. Every command runs in its
own process, whose peak resident size (wait4's ru_maxrss) is compared with the bound that the
README states for the world commands: 3 times the input plus 64 MiB. Prints one row per
script and command; exits 1 when a peak passes the bound.
"""

import contextlib
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

MIB = 1024 * 1024
COMMANDS = [["check"], ["check", "--json"], ["show"], ["show", "--json"], ["plot"], ["export"],
            ["export", "-o", "{out}.json"], ["save", "--force", "-o", "{out}.wld"]]


SHAPES = {
    "level name": lambda base, grow: base.replace(b'LevelName "Greywater_Harbour";',
                                                  b'LevelName "Greywater_Harbour' + grow + b'";', 1),
    "region name": lambda base, grow: base.replace(b'RegionName "Harbour";',
                                                   b'RegionName "Harbour' + grow + b'";', 1),
    "unknown line": lambda base, grow: base + b"\r\n" + grow + b";\r\n",
}


def write_script(path: Path, base: bytes, shape: str, size: int) -> int:
    """Writes the script of `shape`, about `size` bytes; returns its size. Its bytes are
    dropped before any command runs: a child starts as a copy of this process, and its peak
    would count them."""
    text = SHAPES[shape](base, b"x" * max(0, size - len(base)))
    path.write_bytes(text)
    return len(text)


# Runs each command it reads (one JSON list a line) with its output discarded and answers with
# its exit status, peak RSS in KiB and wall time in seconds. A child starts as a copy of its
# parent, whose size Linux counts in the child's peak: this small process, started before any
# script is made, is the parent of every command measured.
LAUNCHER = """
import json, os, subprocess, sys, time
for line in sys.stdin:
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen(json.loads(line), stdout=null, stderr=null)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
    print(os.waitstatus_to_exitcode(status), usage.ru_maxrss, seconds, flush=True)
"""


class Launcher:
    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-c", LAUNCHER], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def run(self, argv):
        """Runs argv; returns its exit status, peak RSS in KiB and wall time in seconds."""
        self.process.stdin.write(json.dumps([str(a) for a in argv]) + "\n")
        self.process.stdin.flush()
        status, kib, seconds = self.process.stdout.readline().split()
        return int(status), int(kib), float(seconds)

    def peak_kib(self, argv):
        """Runs argv; returns its exit status and peak RSS in KiB."""
        status, kib, _ = self.run(argv)
        return status, kib

    def close(self):
        self.process.stdin.close()
        self.process.wait()


@contextlib.contextmanager
def launched(prefix):
    """A Launcher, started first, and a scratch folder named with `prefix`; both gone after."""
    launcher = Launcher()
    folder = Path(tempfile.mkdtemp(prefix=prefix))
    try:
        yield launcher, folder
    finally:
        launcher.close()
        shutil.rmtree(folder)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    sizes = [int(s) * 1000 * 1000 for s in sys.argv[2:]] or [25_000_000, 50_000_000, 100_000_000]
    failed = False
    with launched("world-memory-") as (launcher, folder):
        subprocess.run([program, "sample", str(folder / "sample")], check=True,
                       stdout=subprocess.DEVNULL)
        base = (folder / "sample" / "world.wld").read_bytes()
        print(f"{'script':<14}{'size MB':>9}  {'command':<16}{'peak MiB':>9}{'bound MiB':>10}"
              f"{'peak / size':>12}")
        for size in sizes:
            for shape in SHAPES:
                script = folder / "world.wld"
                length = write_script(script, base, shape, size)
                bound = (3 * length + 64 * MIB) / MIB
                for command in COMMANDS:
                    argv = [program, "world", command[0], script] + [
                        a.format(out=folder / "out") for a in command[1:]]
                    status, kib = launcher.peak_kib(argv)
                    peak = kib / 1024
                    over = peak > bound
                    failed |= over
                    name = " ".join(command[:2]) if command[1:2] in (["-o"], ["--json"]) \
                        else command[0]
                    print(f"{shape:<14}{length / 1e6:>9.0f}  {name:<16}{peak:>9.0f}"
                          f"{bound:>10.0f}{kib * 1024 / length:>12.2f}"
                          f"{'  OVER THE BOUND' if over else ''}"
                          f"{'' if status in (0, 1) else f'  exit {status}'}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
