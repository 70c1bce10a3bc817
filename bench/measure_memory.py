#!/usr/bin/env python3
"""Peak memory (resident set) of each morvane command at three input sizes, against the bound
that README's Guarantees state: at most 3 times the input plus 64 MiB, and for the archive
commands that keep a record of every entry or file (extract, create, add, remove, compact)
1 KiB more per entry.

    bench/measure_memory.py build/default/tools/morvane [--scale 1 4 16] [--only 'defs patch']

Builds its inputs with the tool itself in a scratch folder (in memory, /dev/shm, where there
is one), runs each command once per size and prints one row per run; exits 1 when a peak is
past its bound. The input of a command is the bytes of the files it reads; for `archive
create` and `archive add` the files stored, and the archive. The world commands are measured
apart (bench_world and the world measurements)."""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

MiB = 1024 * 1024
PerEntry = 1024


def peak_rss(args, cwd):
    """Runs `args` under GNU time, which forks it from a small process: a child forked from
    this one would count this one's pages, shared before the exec, into its peak. Returns
    the peak resident set in bytes."""
    report = Path(cwd) / ".peak"
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *map(str, args)],
                            cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))}: exit {result.returncode}\n"
                 f"{result.stderr.decode('utf-8', 'replace')}")
    peak = int(report.read_text().split()[-1]) * 1024  # kilobytes
    report.unlink()
    return peak


def size_of(paths):
    total = 0
    for path in paths:
        path = Path(path)
        if path.is_dir():
            total += sum(p.stat().st_size for p in path.rglob("*") if p.is_file())
        else:
            total += path.stat().st_size
    return total


class Workspace:
    """The inputs of one size: `scale` grows every one of them in proportion."""

    def __init__(self, tool, folder: Path, scale: int):
        self.tool, self.folder, self.scale = tool, folder, scale
        folder.mkdir(parents=True)
        self.run("sample", ".")
        self.grow_database()
        self.grow_levels()
        self.make_files()

    def run(self, *args):
        subprocess.run([self.tool, *map(str, args)], cwd=self.folder, check=True,
                       stdout=subprocess.DEVNULL)

    def grow_database(self):
        """defs.bin with 2,000 x scale entries more (of 1 to 4 KiB each); the patch between the
        sample's database and it adds them all."""
        shutil.copy(self.folder / "names.bin", self.folder / "base_names.bin")
        shutil.copy(self.folder / "defs.bin", self.folder / "base_defs.bin")
        self.run("defs", "export", "names.bin", "defs.bin", "-o", "export.json")
        exported = json.loads((self.folder / "export.json").read_text())
        template = exported["entries"][0]
        for i in range(2000 * self.scale):
            data = os.urandom(1024 + (i * 37) % 3072)
            exported["entries"].append({"index": None, "name": f"GROWN_{i:07}",
                                        "definition": template["definition"],
                                        "data": base64.b64encode(data).decode()})
        (self.folder / "grow.json").write_text(json.dumps(exported))
        self.run("defs", "import", "names.bin", "defs.bin", "grow.json")
        self.run("defs", "export", "names.bin", "defs.bin", "-o", "export.json")
        self.run("defs", "diff", "base_names.bin", "base_defs.bin", "names.bin", "defs.bin",
                 "-o", "patch.json")

    def grow_levels(self):
        """levels.stb with 20,000 x scale flora records more in its first level, and its
        export with one record's "x" edited (levels.json), which `level import` merges."""
        self.run("level", "export", "levels.stb", "-o", "levels.json")
        exported = json.loads((self.folder / "levels.json").read_text())
        flora = exported["levels"][0]["flora"]
        template = flora[0]
        for i in range(20_000 * self.scale):
            flora.append(dict(template, x=i % 4096, y=i // 4096, rz=i * 0.25))
        (self.folder / "levels.json").write_text(json.dumps(exported))
        del exported, flora
        self.run("level", "import", "levels.stb", "levels.json")
        self.run("level", "export", "levels.stb", "-o", "levels.json")
        text = (self.folder / "levels.json").read_bytes()
        edited = text.replace(b'"x": 0,', b'"x": 1,', 1)
        assert edited != text
        (self.folder / "levels.json").write_bytes(edited)

    def make_files(self):
        """files/: 10,000 x scale files of 40 bytes in 100 folders, stored as big.bbb."""
        files = self.folder / "files"
        for i in range(10_000 * self.scale):
            folder = files / f"d{i % 100}"
            folder.mkdir(parents=True, exist_ok=True)
            (folder / f"f{i}.txt").write_bytes(os.urandom(40))
        (self.folder / "more").mkdir()
        for i in range(100):
            (self.folder / "more" / f"m{i}.txt").write_bytes(os.urandom(1000 * self.scale))
        self.run("archive", "create", "big.bbb", "-C", "files", ".")


# Each command: its words, the paths it reads (relative to the workspace), and for the
# archive commands that hold a record of every entry or file (the writer's, extraction's
# plan) the folders whose files are those entries: each may take PerEntry bytes beyond the
# bound of the input. Commands that change files get a copy of what they change, made
# before each run.
COMMANDS = [
    ("names list", ["names", "list", "--json", "names.bin"], ["names.bin"]),
    ("names find", ["names", "find", "names.bin", "--name", "GROWN_0000001"], ["names.bin"]),
    ("defs list", ["defs", "list", "--json", "names.bin", "defs.bin"], ["names.bin", "defs.bin"]),
    ("defs show", ["defs", "show", "--json", "names.bin", "defs.bin", "GROWN_0000001"],
     ["names.bin", "defs.bin"]),
    ("defs export", ["defs", "export", "names.bin", "defs.bin", "-o", "out.json"],
     ["names.bin", "defs.bin"]),
    ("defs import", ["defs", "import", "w_names.bin", "w_defs.bin", "export.json"],
     ["names.bin", "defs.bin", "export.json"]),
    ("defs diff", ["defs", "diff", "base_names.bin", "base_defs.bin", "names.bin", "defs.bin",
                   "-o", "out.json"],
     ["base_names.bin", "base_defs.bin", "names.bin", "defs.bin"]),
    ("defs patch", ["defs", "patch", "w_names.bin", "w_defs.bin", "patch.json"],
     ["base_names.bin", "base_defs.bin", "patch.json"]),
    ("level export", ["level", "export", "levels.stb", "-o", "out.json"], ["levels.stb"]),
    ("level import", ["level", "import", "w_levels.stb", "levels.json"],
     ["levels.stb", "levels.json"]),
    ("archive list", ["archive", "list", "--json", "big.bbb"], ["big.bbb"]),
    ("archive extract", ["archive", "extract", "-o", "out", "big.bbb"], ["big.bbb"], ["files"]),
    ("archive create", ["archive", "create", "new.bbb", "-C", "files", "."], ["files"],
     ["files"]),
    ("archive add", ["archive", "add", "w.bbb", "more"], ["big.bbb", "more"], ["files", "more"]),
    ("archive remove", ["archive", "remove", "w.bbb", "d1\\*"], ["big.bbb"], ["files"]),
    ("archive compact", ["archive", "compact", "big.bbb", "-o", "out.bbb"], ["big.bbb"],
     ["files"]),
]


def prepare(folder: Path, name):
    """Fresh copies of the files that `name` changes, and no output of an earlier run."""
    for stale in ("out", "out.json", "out.bbb", "new.bbb"):
        path = folder / stale
        if path.is_dir():
            shutil.rmtree(path)
        elif path.exists():
            path.unlink()
    if name == "defs import":
        shutil.copy(folder / "names.bin", folder / "w_names.bin")
        shutil.copy(folder / "defs.bin", folder / "w_defs.bin")
    if name == "defs patch":
        shutil.copy(folder / "base_names.bin", folder / "w_names.bin")
        shutil.copy(folder / "base_defs.bin", folder / "w_defs.bin")
    if name == "level import":
        shutil.copy(folder / "levels.stb", folder / "w_levels.stb")
    if name.startswith("archive ") and name.split()[1] in ("add", "remove"):
        shutil.copy(folder / "big.bbb", folder / "w.bbb")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool", type=Path)
    parser.add_argument("--scale", type=int, nargs="+", default=[1, 4, 16])
    parser.add_argument("--only", nargs="+", help="Only these commands (e.g. 'defs patch')")
    parser.add_argument("--folder", type=Path, default=Path("/dev/shm")
                        if Path("/dev/shm").is_dir() else None)
    options = parser.parse_args()
    tool = options.tool.resolve()
    with tempfile.TemporaryDirectory(dir=options.folder) as scratch:
        rows = []
        for scale in options.scale:
            workspace = Workspace(tool, Path(scratch) / f"x{scale}", scale)
            for name, args, inputs, *entries in COMMANDS:
                if options.only and name not in options.only:
                    continue
                prepare(workspace.folder, name)
                input_bytes = size_of(workspace.folder / p for p in inputs)
                files = sum(1 for folder in (entries[0] if entries else [])
                            for p in (workspace.folder / folder).rglob("*") if p.is_file())
                peak = peak_rss([tool, *args], workspace.folder)
                bound = 3 * input_bytes + 64 * MiB + PerEntry * files
                rows.append((name, scale, input_bytes, peak, bound))
                print(f"{name:16} x{scale:<3} input {input_bytes / MiB:8.1f} MiB"
                      f"{f' + {files} entries' if files else '':17}  "
                      f"peak {peak / MiB:7.1f} MiB  bound {bound / MiB:7.1f} MiB  "
                      f"{'ok' if peak <= bound else 'PAST THE BOUND'}", flush=True)
            shutil.rmtree(workspace.folder)
    sys.exit(0 if all(peak <= bound for *_, peak, bound in rows) else 1)


if __name__ == "__main__":
    main()
