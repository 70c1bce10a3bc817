#!/usr/bin/env python3
"""How fast the workbench (morvane serve) answers, at three sizes: the first page of a
definitions database and of an archive's folder, and a search of each, timed from the request
to the last byte of the answer over the loopback address.

    bench/serve_speed.py build/default/tools/morvane [--scale 1 4 10]

Scale 10 is the case the workbench is made for: 500,000 definitions entries and an archive of
200,000 entries. Builds its inputs with the tool itself in a scratch folder (in memory,
/dev/shm, where there is one). The first request of a file loads it (`cold`); later ones find it
loaded while the file is unchanged on disk (`warm`, the median of 9); `cold` is shown for the
first request of each file. Exits 1 when a warm
figure, or the first page of a file requested a second after the start (`opened`: the server
loads the workspace's files as it starts, while the browser opens the page), is past its goal:
100 ms for a first page, 50 ms for a search."""

import argparse
import base64
import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEFS_PER_SCALE = 50_000
ARCHIVE_PER_SCALE = 20_000
GOALS = {"page": 100.0, "search": 50.0}


def grow_database(tool, folder: Path, count: int):
    """defs.bin and names.bin of the sample grown to `count` entries of 16 to 64 bytes."""
    exported = json.loads(subprocess.run([tool, "defs", "export", folder / "names.bin",
                                          folder / "defs.bin"], capture_output=True, check=True).stdout)
    template = exported["entries"][0]
    for i in range(count - len(exported["entries"])):
        data = bytes((i + k) & 0xFF for k in range(16 + i % 49))
        exported["entries"].append({"index": None, "name": f"GROWN_{i:07}",
                                    "definition": template["definition"],
                                    "data": base64.b64encode(data).decode()})
    (folder / "grow.json").write_text(json.dumps(exported))
    subprocess.run([tool, "defs", "import", folder / "names.bin", folder / "defs.bin",
                    folder / "grow.json", "-q"], check=True, stdout=subprocess.DEVNULL)
    (folder / "grow.json").unlink()


def make_archive(tool, folder: Path, count: int):
    """big.bbb of `count` small files in 100 folders."""
    source = folder.parent / (folder.name + "-files")
    for i in range(count):
        sub = source / f"folder_{i % 100:03}"
        if i < 100:
            sub.mkdir(parents=True)
        (sub / f"file_{i:07}.dat").write_bytes(b"%d" % i)
    subprocess.run([tool, "archive", "create", folder / "big.bbb", "-C", source, ".", "-q"],
                   check=True)
    shutil.rmtree(source)


class Served:
    def __init__(self, tool, folder):
        self.process = subprocess.Popen([tool, "serve", folder], stdout=subprocess.PIPE, text=True)
        found = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", self.process.stdout.readline())
        self.port, self.token = int(found.group(1)), found.group(2)
        self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)

    def timed(self, path):
        start = time.perf_counter()
        self.connection.request("GET", path, headers={
            "Host": f"127.0.0.1:{self.port}", "Cookie": f"morvane_token={self.token}"})
        response = self.connection.getresponse()
        body = response.read()
        elapsed = (time.perf_counter() - start) * 1000
        if response.status != 200:
            sys.exit(f"{path}: {response.status} {body[:200]!r}")
        return elapsed, json.loads(body)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("--scale", type=int, nargs="+", default=[1, 4, 10])
    args = parser.parse_args()
    tool = str(Path(args.tool).resolve())
    scratch = Path("/dev/shm") if Path("/dev/shm").is_dir() else None
    late = False
    print(f"{'what':34} {'entries':>9} {'cold ms':>9} {'warm ms':>9}  goal")
    with tempfile.TemporaryDirectory(dir=scratch) as root:
        for scale in args.scale:
            folder = Path(root) / f"scale{scale}"
            subprocess.run([tool, "sample", folder], check=True, stdout=subprocess.DEVNULL)
            grow_database(tool, folder, DEFS_PER_SCALE * scale)
            make_archive(tool, folder, ARCHIVE_PER_SCALE * scale)
            server = Served(tool, folder)
            try:
                cases = [
                    ("definitions, first page", "page", DEFS_PER_SCALE * scale,
                     "/api/defs?names=names.bin&defs=defs.bin&offset=0&limit=200"),
                    ("definitions, search by name", "search", DEFS_PER_SCALE * scale,
                     "/api/defs?names=names.bin&defs=defs.bin&q=sword_iron&limit=200"),
                    ("definitions, search by definition", "search", DEFS_PER_SCALE * scale,
                     "/api/defs?names=names.bin&defs=defs.bin&q=weapon&field=definition&limit=200"),
                    ("archive, first page of the top", "page", ARCHIVE_PER_SCALE * scale,
                     "/api/archive?file=big.bbb&limit=200"),
                    ("archive, first page of a folder", "page", ARCHIVE_PER_SCALE * scale,
                     "/api/archive?file=big.bbb&folder=folder_042&limit=200"),
                    ("archive, search", "search", ARCHIVE_PER_SCALE * scale,
                     "/api/archive?file=big.bbb&q=file_00012&limit=200"),
                ]
                loaded = set()
                for name, kind, entries, path in cases:
                    cold, _ = server.timed(path)
                    file = path.split("?")[0]
                    cold_text = "-" if file in loaded else f"{cold:9.1f}"
                    loaded.add(file)
                    warm = statistics.median(server.timed(path)[0] for _ in range(9))
                    ok = warm <= GOALS[kind]
                    late = late or not ok
                    print(f"{name:34} {entries:9,} {cold_text:>9} {warm:9.1f}  "
                          f"{GOALS[kind]:.0f} ms {'ok' if ok else 'LATE'}", flush=True)
            finally:
                server.stop()
            # As a person opens the page: a moment after the address is printed, by when the
            # workspace's files are loaded.
            server = Served(tool, folder)
            try:
                time.sleep(1)
                for name, path in (("definitions, first page, opened", cases[0][3]),
                                   ("archive, first page, opened", cases[3][3])):
                    first, _ = server.timed(path)
                    late = late or first > GOALS["page"]
                    print(f"{name:34} {'':9} {first:9.1f} {'-':>9}  {GOALS['page']:.0f} ms "
                          f"{'ok' if first <= GOALS['page'] else 'LATE'}", flush=True)
            finally:
                server.stop()
            shutil.rmtree(folder)
    sys.exit(1 if late else 0)


if __name__ == "__main__":
    main()
