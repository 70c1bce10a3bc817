"""Loading a 50,000-entry definitions file from Python, against the same load in C++.

The two are measured in turns in one process over the same files, so that both see the same
page cache and clock; each turn makes the definitions file object over a loaded names table
and loads it, and destroys it outside the timing. Prints the medians and their ratio and
exits with status 1 when the Python load costs more than LIMIT times the C++ one.
"""

import statistics
import sys
import tempfile
import time
from pathlib import Path

import _morvane_helpers as helpers
from morvane.bin import BINFile, NamesBINFile

ENTRIES = 50_000
ROUNDS = 21
LIMIT = 1.1


def python_load(names, path):
    start = time.perf_counter()
    defs = BINFile(names)
    defs.load(path)
    return time.perf_counter() - start, defs


def main():
    with tempfile.TemporaryDirectory() as folder:
        names_path, defs_path = Path(folder) / "names.bin", Path(folder) / "defs.bin"
        helpers.write_sample_database(names_path, defs_path, ENTRIES)
        size = defs_path.stat().st_size
        names = NamesBINFile()
        names.load(names_path)
        cpp, python = [], []
        for turn in range(ROUNDS + 1):
            cpp_seconds = helpers.time_cpp_loads(names_path, defs_path, 1)[0]
            python_seconds, defs = python_load(names, defs_path)
            assert len(defs) == ENTRIES
            del defs
            if turn:  # the first turn warms the cache
                cpp.append(cpp_seconds)
                python.append(python_seconds)
    cpp_median, python_median = statistics.median(cpp), statistics.median(python)
    ratio = python_median / cpp_median
    print(f"definitions file of {ENTRIES} entries, {size} bytes, {ROUNDS} turns")
    print(f"C++ load:    median {cpp_median * 1e3:8.3f} ms  min {min(cpp) * 1e3:8.3f} ms")
    print(f"Python load: median {python_median * 1e3:8.3f} ms  min {min(python) * 1e3:8.3f} ms")
    print(f"ratio Python / C++ (medians): {ratio:.3f} (limit {LIMIT})")
    return 0 if ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
