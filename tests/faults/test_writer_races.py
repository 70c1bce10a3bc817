"""Writers that race on one file: the tool against itself through a symbolic link in another
folder, against a Python writer, and two patch runs through linked paths. Whatever order the
writers take turns in, nothing that a successful run reported is lost and every entry holds
its own writer's bytes. Each race runs a bounded number of tries and times nothing. And each
save and update of the libraries, given a path through a link, waits for the lock of the
folder where the file really lies, and refuses the file that the lock's holder saved."""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from morvane.bbb import BBBWriter
from morvane.bin import BINFile, NamesBINFile
from morvane.core import FileChangedError
from morvane.wld import WLDFile

PROGRAM = os.environ["MORVANE"]
TRIES = 16
SWORD = "OBJECT_SWORD_IRON"
STAGGER = 0.0003  # seconds between the starts of two writers, one try to the next


def run(*args):
    result = subprocess.run([PROGRAM, *map(str, args)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    return result


def start(*args):
    return subprocess.Popen([PROGRAM, *map(str, args)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def finish(process):
    out, err = process.communicate(timeout=120)
    return process.returncode, out, err


def linked(tmp_path, real: Path, names):
    """A folder beside `real` whose `names` are links to the files of `real`."""
    links = tmp_path / "links"
    links.mkdir()
    for name in names:
        (links / name).symlink_to(os.path.relpath(real / name, links))
    return links


@pytest.fixture
def workspace(tmp_path) -> Path:
    folder = tmp_path / "real"
    run("sample", folder)
    return folder


def entries(archive: Path):
    """The archive's entries as name -> bytes."""
    listed = json.loads(run("archive", "list", archive, "--json").stdout)
    data = archive.read_bytes()
    return {e["name"]: data[e["offset"]:e["offset"] + e["size"]] for e in listed["entries"]}


class Tally:
    """Tries, and the successful writes whose result is on disk (held) or not (failed)."""

    def __init__(self, what):
        self.what, self.tries, self.held, self.failed = what, 0, 0, []

    def check(self, written, found):
        """`written`: name -> bytes of each write that reported success."""
        self.tries += 1
        for name, data in written.items():
            if found.get(name) == data:
                self.held += 1
            else:
                self.failed.append((self.tries, name))

    def report(self):
        print(f"{self.what}: {self.tries} tries, {self.held} held, {len(self.failed)} failed")
        assert not self.failed, f"{self.what}: lost or spoiled writes {self.failed}"


def payload(writer, attempt):
    return f"{writer} {attempt} ".encode() * (100 + 37 * attempt)


def added(result, name):
    """Whether `archive add` reported adding `name`."""
    status, out, _ = result
    return status == 0 and "1 added" in out


def test_two_tool_runs_through_a_link_keep_both_entries(workspace, tmp_path):
    links = linked(tmp_path, workspace, ["archive.bbb"])
    sources = tmp_path / "sources"
    sources.mkdir()
    tally = Tally("archive add against archive add through a link")
    for attempt in range(TRIES):
        written = {}
        runs = []
        for writer, archive in (("direct", workspace), ("linked", links)):
            name = f"{writer}{attempt}.bin"
            source = sources / name
            source.write_bytes(payload(writer, attempt))
            runs.append((name, source.read_bytes(),
                         start("archive", "add", archive / "archive.bbb", source, "--name", name)))
        for name, data, process in runs:
            if added(finish(process), name):
                written[name] = data
        tally.check(written, entries(workspace / "archive.bbb"))
    tally.report()


# A Python program that adds one entry through BBBWriter.update() once it reads a line, after
# it said that it is ready (the interpreter started, the module imported), so that it races
# the tool rather than its own start.
PYTHON_WRITER = """
import sys
from morvane.bbb import BBBWriter
from morvane.core import FileChangedError
archive, name, data = sys.argv[1], sys.argv[2], sys.argv[3].encode()
print("ready", flush=True)
sys.stdin.readline()
try:
    writer = BBBWriter(archive)
    writer.add(name, data)
    writer.update()
    print("updated")
except FileChangedError:
    print("refused")
"""


def test_a_tool_run_and_a_python_writer_keep_both_entries(workspace, tmp_path):
    links = linked(tmp_path, workspace, ["archive.bbb"])
    source = tmp_path / "tool.bin"
    tally = Tally("archive add against BBBWriter.update()")
    refused = 0
    for attempt in range(TRIES):
        written = {}
        ours = f"python{attempt}.bin"
        data = payload("python", attempt).decode()
        python = subprocess.Popen(
            [sys.executable, "-c", PYTHON_WRITER, str(links / "archive.bbb"), ours, data],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert python.stdout.readline() == "ready\n"
        name = f"tool{attempt}.bin"
        source.write_bytes(payload("tool", attempt))
        process = start("archive", "add", workspace / "archive.bbb", source, "--name", name)
        # Released a little later at each try, so that the tries cover the tool's whole run.
        time.sleep(attempt * STAGGER)
        python.stdin.write("\n")
        python.stdin.flush()
        said, _ = python.communicate(timeout=120)
        assert python.returncode == 0
        if said.strip() == "updated":
            written[ours] = data.encode()
        else:
            refused += 1  # the tool saved in between: refused, nothing lost
        if added(finish(process), name):
            written[name] = source.read_bytes()
        tally.check(written, entries(workspace / "archive.bbb"))
    print(f"python writer refused as changed: {refused}")
    tally.report()


def test_two_patch_runs_through_linked_paths_keep_both_patches(workspace, tmp_path):
    database = ("names.bin", "defs.bin")
    exported = json.loads(run("defs", "export", *(workspace / n for n in database)).stdout)
    others = [e["name"] for e in exported["entries"]
              if e["name"] != SWORD and base64.b64decode(e["data"])]
    patches = []
    for writer, name in (("direct", SWORD), ("linked", others[0])):
        changed = tmp_path / f"changed-{writer}"
        shutil.copytree(workspace, changed)
        document = json.loads(json.dumps(exported))
        target = next(e for e in document["entries"] if e["name"] == name)
        data = bytearray(base64.b64decode(target["data"]))
        data[0] ^= 0x5A
        target["data"] = base64.b64encode(bytes(data)).decode()
        edit = tmp_path / f"{writer}.json"
        edit.write_text(json.dumps(document))
        run("defs", "import", *(changed / n for n in database), edit)
        mod = tmp_path / f"{writer}-mod.json"
        run("defs", "diff", *(workspace / n for n in database),
            *(changed / n for n in database), "-o", mod)
        patches.append((name, bytes(data), mod))
    original = {n: (workspace / n).read_bytes() for n in database}
    links = linked(tmp_path, workspace, database)
    tally = Tally("defs patch against defs patch through links")
    for _ in range(TRIES):
        for n in database:
            (workspace / n).write_bytes(original[n])
        runs = [(name, data, start("defs", "patch", *(folder / n for n in database), mod))
                for (name, data, mod), folder in zip(patches, (workspace, links))]
        written = {name: data for name, data, process in runs if finish(process)[0] == 0}
        now = json.loads(run("defs", "export", *(workspace / n for n in database)).stdout)
        tally.check(written, {e["name"]: base64.b64decode(e["data"]) for e in now["entries"]})
    tally.report()


def _names(path):
    names = NamesBINFile()
    names.load(path)
    return lambda: names.save(path)


def _defs(path):
    names = NamesBINFile()
    names.load(path.parent / "names.bin")
    defs = BINFile(names)
    defs.load(path)
    return lambda: defs.save(path)


def _world(path):
    world = WLDFile()
    world.load(path)
    return lambda: world.save(path)


def _archive(update):
    def load(path):
        writer = BBBWriter(path)
        writer.add("late.bin", b"late")
        return writer.update if update else lambda: writer.save(path)
    return load


@pytest.mark.parametrize("name, load", [
    ("names.bin", _names), ("defs.bin", _defs), ("world.wld", _world),
    ("archive.bbb", _archive(update=True)), ("archive.bbb", _archive(update=False)),
], ids=["names save", "defs save", "world save", "archive update", "archive save"])
def test_a_library_writer_waits_for_the_lock_and_refuses_what_its_holder_saved(
        workspace, tmp_path, name, load):
    links = linked(tmp_path, workspace, [name])
    if name == "defs.bin":
        (links / "names.bin").symlink_to(os.path.relpath(workspace / "names.bin", links))
    write = load(links / name)
    outcome = []

    def writer():
        try:
            write()
            outcome.append("saved")
        except FileChangedError:
            outcome.append("refused")

    folder = os.open(workspace, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)  # as another program that saves the file holds it
        thread = threading.Thread(target=writer)
        thread.start()
        thread.join(timeout=0.5)
        assert thread.is_alive(), f"the {name} writer did not wait for the lock: {outcome}"
        theirs = (workspace / name).read_bytes() + b"\0"
        (tmp_path / "theirs").write_bytes(theirs)
        (tmp_path / "theirs").replace(workspace / name)  # their save, under their lock
    finally:
        os.close(folder)
    thread.join(timeout=120)
    assert outcome == ["refused"]
    assert (workspace / name).read_bytes() == theirs
