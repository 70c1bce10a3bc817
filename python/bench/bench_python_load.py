"""Loading a 50,000-entry definitions file and a 58 MB world script from Python, against the
same loads in C++.

Each pair is measured in turns in one process over the same file, so that both see the same
page cache, clock and allocator; each turn makes the file object, loads it, and destroys it
outside the timing. The world script is written by another process, so that its writing leaves
nothing in this one's allocator. Prints the medians and their ratios and exits with status 1
when a Python load costs more than its limit times the C++ one.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import _morvane_helpers as helpers
from morvane.bin import BINFile, NamesBINFile
from morvane.wld import WLDFile

ENTRIES = 50_000
ROUNDS = 21
LIMIT = 1.1
WORLD_MAPS, WORLD_REGIONS = 180_000, 45_000  # 57.7 MB of script
WORLD_ROUNDS = 9
WORLD_LIMIT = 1.05


def timed(load):
    start = time.perf_counter()
    loaded = load()
    return time.perf_counter() - start, loaded


def load_definitions(names, path):
    defs = BINFile(names)
    defs.load(path)
    return defs


def load_world(path):
    world = WLDFile()
    world.load(path)
    return world


def compare(what, size, rounds, limit, cpp_load, python_load):
    """Medians of `rounds` turns of both loads (after one that warms the cache); True when the
    Python one is within `limit` times the C++ one."""
    cpp, python = [], []
    for turn in range(rounds + 1):
        cpp_seconds = cpp_load()
        python_seconds, loaded = timed(python_load)
        del loaded
        if turn:
            cpp.append(cpp_seconds)
            python.append(python_seconds)
    cpp_median, python_median = statistics.median(cpp), statistics.median(python)
    ratio = python_median / cpp_median
    print(f"{what}, {size} bytes, {rounds} turns")
    print(f"C++ load:    median {cpp_median * 1e3:8.3f} ms  min {min(cpp) * 1e3:8.3f} ms")
    print(f"Python load: median {python_median * 1e3:8.3f} ms  min {min(python) * 1e3:8.3f} ms")
    print(f"ratio Python / C++ (medians): {ratio:.3f} (limit {limit})")
    return ratio <= limit


def main():
    with tempfile.TemporaryDirectory() as folder:
        names_path, defs_path = Path(folder) / "names.bin", Path(folder) / "defs.bin"
        helpers.write_sample_database(names_path, defs_path, ENTRIES)
        names = NamesBINFile()
        names.load(names_path)
        definitions_ok = compare(
            f"definitions file of {ENTRIES} entries", defs_path.stat().st_size, ROUNDS, LIMIT,
            lambda: helpers.time_cpp_loads(names_path, defs_path, 1)[0],
            lambda: load_definitions(names, defs_path))

        world_path = Path(folder) / "world.wld"
        subprocess.run(
            [sys.executable, "-c",
             "import sys, _morvane_helpers as h; "
             "h.write_sample_world(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))",
             str(world_path), str(WORLD_MAPS), str(WORLD_REGIONS)],
            check=True, env=os.environ)
        world_ok = compare(
            f"world script of {WORLD_MAPS} maps and {WORLD_REGIONS} regions",
            world_path.stat().st_size, WORLD_ROUNDS, WORLD_LIMIT,
            lambda: helpers.time_cpp_world_loads(world_path, 1)[0],
            lambda: load_world(world_path))
    return 0 if definitions_ok and world_ok else 1


if __name__ == "__main__":
    sys.exit(main())
