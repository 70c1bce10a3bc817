"""archive create / add / remove / compact."""

import fcntl
import json
import os
import struct
import subprocess
from pathlib import Path

import pytest

from conftest import PROGRAM, file_bytes, run, run_json
from test_archive import directory, write_archive


def entries(archive):
    """The archive's entries as name -> bytes, read through the tool's own extraction."""
    data = archive.read_bytes()
    return {name: data[offset:offset + size] for name, size, offset, _ in directory(archive)}


def make_tree(folder: Path, files):
    for name, data in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return folder


TREE = {
    "textures/trees/oak.dds": b"bark" * 1000,
    "textures/Stone.dds": b"stone",
    "readme.txt": b"hello",
    "sounds/empty.wav": b"",
    "\u00e9t\u00e9.txt": b"summer",
}


def test_create_walks_folders_sorts_and_uses_backslashes(tmp_path):
    make_tree(tmp_path / "mod", TREE)
    out = tmp_path / "mod.bbb"
    summary = run_json("archive", "create", out, "-C", tmp_path / "mod", ".", "--json")
    names = [r[0] for r in directory(out)]
    assert names == sorted(names)
    assert entries(out) == {name.replace("/", "\\"): data for name, data in TREE.items()}
    assert summary["entryCount"] == len(TREE) and summary["size"] == out.stat().st_size
    assert summary["bytes"] == sum(map(len, TREE.values()))

    # --separator /, a file and a folder named on their own, the archive itself left out
    slashed = tmp_path / "mod" / "slashed.bbb"
    run("archive", "create", slashed, "-C", tmp_path / "mod", "textures", "readme.txt",
        "--separator", "/")
    run("archive", "create", slashed, "-C", tmp_path / "mod", ".", "--separator", "/")
    assert sorted(entries(slashed)) == sorted(TREE)


def test_the_modders_round_trip_extract_edit_add_back(sample, tmp_path):
    original = sample / "archive.bbb"
    work = tmp_path / "work.bbb"
    work.write_bytes(original.read_bytes())
    out = tmp_path / "out"
    run("archive", "extract", work, "-o", out)

    # Creating again from the extracted files gives every entry back byte for byte.
    again = tmp_path / "again.bbb"
    run("archive", "create", again, "-C", out, ".")
    assert {n.replace("/", "\\"): d for n, d in entries(again).items()} == {
        n.replace("/", "\\"): d for n, d in entries(work).items()}

    # Edit one file and add it back: the entry keeps its place, the archive grows by the
    # new data and a directory.
    name, size, _, _ = directory(work)[0]
    edited = out / name.replace("\\", "/")
    edited.write_bytes(b"an edited texture, longer than before" * 100)
    before = work.stat().st_size
    summary = run_json("archive", "add", work, "-C", out, name.replace("\\", "/"), "--json")
    assert summary["replaced"] == [name] and summary["added"] == []
    assert [r[0] for r in directory(work)] == [r[0] for r in directory(original)]
    assert entries(work)[name] == edited.read_bytes()
    data = work.read_bytes()
    assert directory(work)[0][2] == before  # the new data went after the old end
    assert struct.unpack_from("<I", data, 28)[0] == before + len(edited.read_bytes())
    assert data[32:before] == original.read_bytes()[32:]  # and nothing before it changed
    check = tmp_path / "check"
    run("archive", "extract", work, "-o", check)
    assert file_bytes(check) == file_bytes(out)


def test_add_with_a_name_and_remove_by_pattern(workspace, tmp_path):
    archive = workspace / "archive.bbb"
    new = tmp_path / "new.bin"
    new.write_bytes(b"brand new")
    run("archive", "add", archive, new, "--name", "data\\New.bin")
    assert entries(archive)["data\\New.bin"] == b"brand new"
    kept = [r[0] for r in directory(archive) if not r[0].lower().startswith("textures")]

    summary = run_json("archive", "remove", archive, "TEXTURES/*", "--json")
    assert [r[0] for r in directory(archive)] == kept
    assert summary["entryCount"] == len(kept) and len(summary["removed"]) == 3

    before = archive.read_bytes()
    result = run("archive", "remove", archive, "data/*", "no_such_*", status=1)
    assert "no_such_*" in result.stderr
    assert archive.read_bytes() == before


@pytest.mark.parametrize("command", [
    ["create", "{out}", "-C", "{tree}", "."],
    ["add", "{archive}", "-C", "{tree}", "."],
    ["remove", "{archive}", "textures/*"],
    ["compact", "{archive}", "-o", "{out}"],
], ids=lambda c: c[0])
def test_a_dry_run_writes_nothing(workspace, tmp_path, command):
    tree = make_tree(tmp_path / "tree", TREE)
    archive = workspace / "archive.bbb"
    out = tmp_path / "out.bbb"
    before = file_bytes(workspace)
    args = [a.format(out=out, tree=tree, archive=archive) for a in command]
    summary = run_json("archive", *args, "--dry-run", "--json")
    assert summary["isDryRun"] is True
    assert file_bytes(workspace) == before
    assert not out.exists()
    text = run("archive", *args, "--dry-run").stdout
    assert "Would " in text


REFUSED = [
    ({"A.txt": b"1", "a.txt": b"2"}, "same entry name"),
    ({"tab\there.txt": b"1"}, "control character"),
    ({"\u65e5\u672c.txt": b"1"}, "8-bit text"),
    ({"back\\slash.txt": b"1"}, "backslash"),
    # names that extraction refuses: the archive written could not be extracted
    ({"CON": b"1"}, "device name"),
    ({"maps/nul.txt": b"1"}, "device name"),
    ({"trail.": b"1"}, "ends a component with a dot or a space"),
    ({"folder. /x.txt": b"1"}, "ends a component with a dot or a space"),
]


@pytest.mark.parametrize("files, why", REFUSED, ids=[w for _, w in REFUSED])
def test_names_that_cannot_be_stored_are_refused_before_anything_is_written(tmp_path, files, why):
    tree = make_tree(tmp_path / "tree", {"good.txt": b"fine", **files})
    out = tmp_path / "out.bbb"
    out.write_bytes(b"an older file that must stay")
    result = run("archive", "create", out, "-C", tree, ".", status=1)
    assert why in result.stderr
    assert "nothing was written" in result.stderr.splitlines()[-1]
    assert out.read_bytes() == b"an older file that must stay"
    archive = tmp_path / "a"
    archive.mkdir()
    run("archive", "create", archive / "a.bbb", "-C", tree, "good.txt")
    before = (archive / "a.bbb").read_bytes()
    run("archive", "add", archive / "a.bbb", "-C", tree, ".", status=1)
    assert (archive / "a.bbb").read_bytes() == before


def test_paths_outside_the_folder_and_missing_ones_are_refused(tmp_path):
    make_tree(tmp_path / "tree", TREE)
    (tmp_path / "outside.txt").write_bytes(b"x")
    out = tmp_path / "out.bbb"
    result = run("archive", "create", out, "-C", tmp_path / "tree", "../outside.txt", "missing",
                 status=1)
    assert "outside the folder" in result.stderr and "no such file" in result.stderr
    assert not out.exists()


def test_compact_refuses_bytes_outside_every_entry_unless_told_to_drop_them(workspace, tmp_path):
    archive = workspace / "archive.bbb"
    run("archive", "remove", archive, "textures/*")
    out = tmp_path / "compact.bbb"
    result = run("archive", "compact", archive, "-o", out, status=1)
    assert "bytes 32 to " in result.stderr and "--discard-uncovered" in result.stderr
    assert not out.exists()
    summary = run_json("archive", "compact", archive, "-o", out, "--discard-uncovered", "--json")
    assert entries(out) == entries(archive)
    assert summary["size"] == out.stat().st_size < archive.stat().st_size

    # A static map's level blocks lie in its entries here: it compacts and reads the same.
    levels = workspace / "levels.stb"
    run("archive", "compact", levels, "-o", tmp_path / "levels.stb")
    assert entries(tmp_path / "levels.stb") == entries(levels)


def test_a_static_map_compacts_with_its_level_table_following_the_blocks(workspace, tmp_path):
    # Levels imported earlier lie in the level table entry's replaced data, outside every
    # entry; an entry removed ahead of the levels' moves their blocks.
    levels = workspace / "levels.stb"
    document = json.loads(run("level", "export", levels).stdout)
    for level in document["levels"]:
        level["flora"].reverse()
        (tmp_path / "edit.json").write_text(json.dumps(document))
        run("level", "import", levels, tmp_path / "edit.json")
    first = next(name for name in entries(levels) if name != "__STATIC_MAP_COMMON_HEADER__")
    run("archive", "remove", levels, first)
    expected = json.loads(run("level", "export", levels).stdout)["levels"]
    out = tmp_path / "compact.stb"
    run("archive", "compact", levels, "-o", out, "--discard-uncovered")
    assert out.stat().st_size < levels.stat().st_size
    assert json.loads(run("level", "export", out).stdout)["levels"] == expected


def test_changes_wait_for_the_lock_or_fail_at_once(workspace, tmp_path):
    archive = workspace / "archive.bbb"
    new = tmp_path / "new.bin"
    new.write_bytes(b"n")
    folder = os.open(workspace, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        before = archive.read_bytes()
        result = run("archive", "add", archive, new, "--name", "n.bin", "--no-wait", status=1)
        assert "busy" in result.stderr
        assert archive.read_bytes() == before
        waiting = subprocess.Popen([PROGRAM, "archive", "add", str(archive), str(new), "--name",
                                    "n.bin"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        with pytest.raises(subprocess.TimeoutExpired):
            waiting.wait(timeout=0.5)
    finally:
        os.close(folder)
    out, err = waiting.communicate(timeout=60)
    assert waiting.returncode == 0, err
    assert "Waiting" in err
    assert entries(archive)["n.bin"] == b"n"


@pytest.mark.parametrize("command", ["create", "add", "remove", "compact"])
def test_every_write_command_has_help(command):
    result = run("archive", command, "--help")
    assert "--dry-run" in result.stdout and "--no-wait" in result.stdout


def test_extract_edit_add_back_replaces_the_entry_whatever_the_separator(sample, tmp_path):
    # The sample stores sounds with '/', and 'add' names new entries with '\\'.
    work = tmp_path / "work.bbb"
    work.write_bytes((sample / "archive.bbb").read_bytes())
    out = tmp_path / "out"
    run("archive", "extract", work, "-o", out)
    names = [r[0] for r in directory(work)]
    sounds = [n for n in names if n.startswith("sounds/")]
    assert len(sounds) == 2
    (out / "sounds/ambient/harbour_gulls.wav").write_bytes(b"gulls, edited")

    summary = run_json("archive", "add", work, "-C", out, "sounds", "--json")
    assert summary["added"] == [] and sorted(summary["replaced"]) == sorted(sounds)
    assert [r[0] for r in directory(work)] == names
    assert entries(work)["sounds/ambient/harbour_gulls.wav"] == b"gulls, edited"
    text = run("archive", "add", work, "-C", out, "sounds").stdout
    assert "0 added, 2 replaced" in text
    # Extracting again over the edited folder finds every file as stored.
    result = run_json("archive", "extract", work, "-o", out, "--json")
    assert result["extracted"] == [] and len(result["unchanged"]) == len(names)


def test_add_of_a_file_stored_twice_by_older_versions_leaves_one_entry(tmp_path):
    archive = write_archive(tmp_path / "a.bbb", [
        ("sounds/gulls.wav", b"old"), ("keep", b"k"), ("SOUNDS\\Gulls.wav", b"older edit")])
    make_tree(tmp_path / "out", {"sounds/gulls.wav": b"new"})
    summary = run_json("archive", "add", archive, "-C", tmp_path / "out", ".", "--json")
    assert summary["replaced"] == ["sounds/gulls.wav"] and summary["entryCount"] == 2
    assert entries(archive) == {"sounds/gulls.wav": b"new", "keep": b"k"}


def test_remove_takes_every_spelling_of_a_file(tmp_path):
    archive = write_archive(tmp_path / "a.bbb", [
        ("a/x.txt", b"1"), ("keep", b"k"), ("A\\X.TXT", b"2")])
    summary = run_json("archive", "remove", archive, "a\\x.txt", "--json")
    assert summary["removed"] == ["a/x.txt", "A\\X.TXT"]
    assert list(entries(archive)) == ["keep"]
    result = run("archive", "remove", archive, status=2)
    assert "PATTERN or --index" in result.stderr
