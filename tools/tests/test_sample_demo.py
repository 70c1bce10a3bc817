"""sample and demo, and the progress bars that appear only on a terminal."""

import base64
import json
import os
import pty
import subprocess
import threading

from conftest import PROGRAM, SAMPLE_FILES, run, run_json, write_sample


def test_sample_writes_every_file(tmp_path):
    folder = write_sample(tmp_path / "new" / "folder")
    assert sorted(p.name for p in folder.iterdir()) == sorted(SAMPLE_FILES)
    assert all((folder / name).stat().st_size > 0 for name in SAMPLE_FILES)


def test_demo_runs_to_its_end_without_bars_when_piped():
    result = run("demo")
    assert result.stderr == ""
    lines = result.stdout.strip().splitlines()
    assert lines[-1].startswith("Done.")
    assert any("as saved" in line for line in lines)


def test_demo_keeps_its_workspace_with_the_change_saved(tmp_path):
    kept = tmp_path / "kept"
    run("demo", "--keep", kept)
    fresh = write_sample(tmp_path / "fresh")
    entry = ["OBJECT_SWORD_IRON", "--json"]
    changed = run_json("defs", "show", kept / "names.bin", kept / "defs.bin", *entry)
    original = run_json("defs", "show", fresh / "names.bin", fresh / "defs.bin", *entry)
    a, b = base64.b64decode(changed["data"]), base64.b64decode(original["data"])
    assert a[0] == b[0] ^ 0xFF and a[1:] == b[1:]
    assert (kept / "extracted").is_dir()


def test_progress_bars_are_drawn_on_a_terminal(sample):
    controller, terminal = pty.openpty()
    drawn = bytearray()

    def read():
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                return
            if not chunk:
                return
            drawn.extend(chunk)

    reader = threading.Thread(target=read)
    reader.start()
    process = subprocess.run(
        [PROGRAM, "defs", "list", sample / "names.bin", sample / "defs.bin", "--json"],
        stdout=subprocess.PIPE, stderr=terminal, timeout=120)
    os.close(terminal)
    reader.join(timeout=10)
    os.close(controller)
    assert process.returncode == 0
    assert json.loads(process.stdout)["entryCount"] > 0
    text = drawn.decode()
    assert "Loading names.bin [" in text and "Loading defs.bin [" in text and "100%" in text
    # Each bar is wiped when its work ends: what is left on the screen ends in blanks.
    assert text.rstrip("\r\n").endswith(" ") or text.endswith("\r")
    screen = text.split("\r")[-1]
    assert "[" not in screen


def test_sample_over_a_folder_in_the_way_gives_the_systems_reason(tmp_path):
    (tmp_path / "work" / "names.bin").mkdir(parents=True)
    result = run("sample", tmp_path / "work", "--force", status=1)
    assert len(result.stderr.splitlines()) == 1
    assert "names.bin" in result.stderr and "Is a directory" in result.stderr


def test_sample_keeps_files_of_the_same_names_unless_forced(tmp_path):
    folder = tmp_path / "work"
    folder.mkdir()
    (folder / "defs.bin").write_bytes(b"my own work")
    result = run("sample", folder, status=1)
    assert len(result.stderr.splitlines()) == 1
    assert "defs.bin" in result.stderr and "--force" in result.stderr
    assert (folder / "defs.bin").read_bytes() == b"my own work"
    assert sorted(p.name for p in folder.iterdir()) == ["defs.bin"]
    run("sample", folder, "--force")
    assert sorted(p.name for p in folder.iterdir()) == sorted(SAMPLE_FILES)


def test_sample_lists_its_files_as_json(tmp_path):
    listing = run_json("sample", tmp_path / "work", "--json")
    assert [f["file"] for f in listing["files"]] == list(SAMPLE_FILES)
    assert all(f["bytes"] == (tmp_path / "work" / f["file"]).stat().st_size
               for f in listing["files"])
