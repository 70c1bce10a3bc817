"""defs list / show / export / import, on the PC and the Xbox files."""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import time

import pytest

from conftest import PROGRAM, SAMPLE_FILES, run, run_json

ENTRY = "OBJECT_SWORD_IRON"
PLATFORMS = {"pc": ("names.bin", "defs.bin"), "xbox": ("names_xbox.bin", "defs_xbox.bin")}


def files(folder, platform):
    names, defs = PLATFORMS[platform]
    return folder / names, folder / defs


def export(folder, platform):
    return run_json("defs", "export", *files(folder, platform))


def stamps(folder):
    """Every file's bytes and modification time."""
    return {p.name: (p.read_bytes(), p.stat().st_mtime_ns) for p in folder.iterdir()
            if p.is_file()}


def data_of(folder, name, platform="pc"):
    return base64.b64decode(run_json("defs", "show", *files(folder, platform), name,
                                     "--json")["data"])


def write(tmp_path, name, document):
    path = tmp_path / name
    path.write_text(json.dumps(document))
    return path


def set_data(entries, name, data):
    next(e for e in entries if e["name"] == name)["data"] = base64.b64encode(data).decode()


def patch_of(workspace, tmp_path, name, edit):
    """A patch made by editing a copy of the workspace through an export of the old form."""
    copy = tmp_path / f"{name}-base"
    shutil.copytree(workspace, copy)
    changed = tmp_path / f"{name}-changed"
    shutil.copytree(workspace, changed)
    document = export(changed, "pc")
    edit(document["entries"])
    run("defs", "import", *files(changed, "pc"), write(tmp_path, f"{name}-edit.json", document))
    out = tmp_path / f"{name}.json"
    run("defs", "diff", *files(copy, "pc"), *files(changed, "pc"), "-o", out)
    return out


@pytest.mark.parametrize("platform", PLATFORMS)
def test_list_gives_every_entry_in_order(sample, platform):
    listing = run_json("defs", "list", *files(sample, platform), "--json")
    assert listing["platform"] == platform
    entries = listing["entries"]
    assert listing["entryCount"] == len(entries) > 100
    assert [e["index"] for e in entries] == list(range(len(entries)))
    assert ENTRY in {e["name"] for e in entries}


def test_list_filters_by_definition_and_name(sample):
    everything = run_json("defs", "list", *files(sample, "pc"), "--json")["entries"]
    weapons = run_json("defs", "list", *files(sample, "pc"), "--definition", "WEAPON",
                       "--json")["entries"]
    assert weapons == [e for e in everything if e["definition"] == "WEAPON"]
    swords = run_json("defs", "list", *files(sample, "pc"), "--definition", "WEAPON",
                      "--name", "*SWORD*", "--json")["entries"]
    assert swords and all("SWORD" in e["name"] for e in swords)
    assert run_json("defs", "list", *files(sample, "pc"), "--definition", "NO_SUCH",
                    "--json")["entries"] == []


def test_text_list_shows_the_columns(sample):
    lines = run("defs", "list", *files(sample, "pc")).stdout.splitlines()
    assert lines[0].split() == ["index", "name", "definition", "length"]
    assert any(ENTRY in line and "WEAPON" in line for line in lines)


@pytest.mark.parametrize("platform", PLATFORMS)
def test_show_by_name_and_by_index_agree_with_export(sample, platform):
    shown = run_json("defs", "show", *files(sample, platform), ENTRY, "--json")
    assert run_json("defs", "show", *files(sample, platform), "--index", shown["index"],
                    "--json") == shown
    exported = export(sample, platform)["entries"][shown["index"]]
    assert exported["data"] == shown["data"] and exported["name"] == ENTRY
    assert len(base64.b64decode(shown["data"])) == shown["length"]


def test_show_text_dumps_the_data_as_hex(sample):
    shown = run_json("defs", "show", *files(sample, "pc"), ENTRY, "--json")
    data = base64.b64decode(shown["data"])
    text = run("defs", "show", *files(sample, "pc"), ENTRY).stdout
    first_line = next(line for line in text.splitlines() if line.startswith("00000000"))
    assert " ".join(f"{b:02X}" for b in data[:8]) in first_line


def test_show_unknown_entry_exits_1(sample):
    run("defs", "show", *files(sample, "pc"), "NO_SUCH_ENTRY", status=1)
    run("defs", "show", *files(sample, "pc"), "--index", "100000", status=1)


@pytest.mark.parametrize("platform", PLATFORMS)
def test_export_then_import_without_edits_keeps_the_content(workspace, platform, tmp_path):
    before = export(workspace, platform)
    exported = tmp_path / "defs.json"
    run("defs", "export", *files(workspace, platform), "-o", exported)
    assert json.loads(exported.read_text()) == before
    written = stamps(workspace)
    result = run("defs", "import", *files(workspace, platform), exported)
    assert "0 changed, 0 added, 0 removed" in result.stdout
    assert "nothing to import" in result.stdout and "no file was written" in result.stdout
    assert stamps(workspace) == written
    assert export(workspace, platform) == before


@pytest.mark.parametrize("platform", PLATFORMS)
def test_import_changes_adds_and_removes_entries(workspace, platform, tmp_path):
    document = export(workspace, platform)
    entries = document["entries"]
    target = next(e for e in entries if e["name"] == ENTRY)
    target["data"] = base64.b64encode(b"\x01\x02\x03changed").decode()
    entries[3]["name"] = "OBJECT_RENAMED_BY_IMPORT"
    removed = entries.pop(5)
    entries.append({"index": None, "name": "OBJECT_NEW_BY_IMPORT",
                    "definition": "NEW_DEFINITION", "data": base64.b64encode(b"new").decode()})
    edited = tmp_path / "edited.json"
    edited.write_text(json.dumps(document))

    result = run("defs", "import", *files(workspace, platform), edited)
    assert "2 changed, 1 added, 1 removed" in result.stdout

    after = export(workspace, platform)["entries"]
    assert len(after) == len(entries)
    by_name = {e["name"]: e for e in after}
    assert base64.b64decode(by_name[ENTRY]["data"]) == b"\x01\x02\x03changed"
    assert "OBJECT_RENAMED_BY_IMPORT" in by_name
    assert removed["name"] not in by_name
    assert after[-1]["name"] == "OBJECT_NEW_BY_IMPORT"
    assert after[-1]["definition"] == "NEW_DEFINITION"
    assert base64.b64decode(after[-1]["data"]) == b"new"
    # The save added the new definition name to the names table, which was saved too.
    names, _ = files(workspace, platform)
    run("names", "find", names, "--name", "NEW_DEFINITION")


def _edit(document, how):
    entries = document["entries"]
    if how == "bad base64":
        entries[0]["data"] = "not*base64"
    elif how == "index past the end":
        entries[0]["index"] = 1_000_000
    elif how == "index twice":
        entries[1]["index"] = entries[0]["index"]
    elif how == "name without 8-bit form":
        entries[0]["name"] = "\u540d"
    elif how == "not an export":
        document.pop("format")
    elif how == "data not text":
        entries[0]["data"] = 12
    elif how == "record too large to save":
        entries[0]["data"] = base64.b64encode(bytes(40000)).decode()
    elif how == "name with a zero character":
        entries[0]["name"] = "OBJECT\u0000SWORD"
    return json.dumps(document)


@pytest.mark.parametrize("how", ["bad base64", "index past the end", "index twice",
                                 "name without 8-bit form", "not an export", "data not text",
                                 "record too large to save", "name with a zero character",
                                 "not JSON"])
def test_a_bad_import_changes_no_file(workspace, how, tmp_path):
    names, defs = files(workspace, "pc")
    before = names.read_bytes(), defs.read_bytes()
    bad = tmp_path / "bad.json"
    bad.write_text("{ not json" if how == "not JSON" else _edit(export(workspace, "pc"), how))
    result = run("defs", "import", names, defs, bad, status=1)
    assert len(result.stderr.splitlines()) == 1
    # Refused before the save, naming the import file and, for a value that an entry
    # refuses, the entry.
    assert "bad.json" in result.stderr
    if how in ("record too large to save", "name with a zero character"):
        assert "entries[0]" in result.stderr
    assert (names.read_bytes(), defs.read_bytes()) == before
    assert sorted(p.name for p in workspace.iterdir()) == sorted(SAMPLE_FILES)


def test_import_refuses_an_export_of_the_other_platform(workspace, tmp_path):
    exported = tmp_path / "pc.json"
    run("defs", "export", *files(workspace, "pc"), "-o", exported)
    result = run("defs", "import", *files(workspace, "xbox"), exported, status=1)
    assert "xbox" in result.stderr


def _adding(workspace, tmp_path, name):
    """An export of the PC pair with one entry named `name` added."""
    document = export(workspace, "pc")
    document["entries"].append({"index": None, "name": name, "definition": "WEAPON",
                                "data": base64.b64encode(name.encode()).decode()})
    edited = tmp_path / f"{name}.json"
    edited.write_text(json.dumps(document))
    return edited


def _start_import(workspace, edited, *options):
    return subprocess.Popen([PROGRAM, "defs", "import", *map(str, files(workspace, "pc")),
                             str(edited), *options],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def _import_adding(workspace, tmp_path, name, *options):
    return _start_import(workspace, _adding(workspace, tmp_path, name), *options)


def test_two_imports_at_once_keep_both_changes(workspace, tmp_path):
    # Both edits are made from the same export, then imported together: the runs take
    # turns, and the second keeps the entry that the first added after that export.
    count = len(export(workspace, "pc")["entries"])
    for attempt in range(5):
        added = [f"OBJECT_FIRST_{attempt}", f"OBJECT_SECOND_{attempt}"]
        edits = [_adding(workspace, tmp_path, name) for name in added]
        runs = [_start_import(workspace, edited) for edited in edits]
        for process in runs:
            assert process.wait(timeout=60) == 0, process.stderr.read()
        entries = export(workspace, "pc")["entries"]
        count += 2
        assert len(entries) == count
        by_name = {e["name"]: e for e in entries}
        for name in added:  # each name with its own data, not the other run's
            assert base64.b64decode(by_name[name]["data"]) == name.encode()


def test_a_run_waits_for_the_lock_or_with_no_wait_fails_naming_the_file(workspace, tmp_path):
    folder = os.open(workspace, os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)  # as another run would hold it
        busy = _import_adding(workspace, tmp_path, "OBJECT_BUSY", "--no-wait")
        assert busy.wait(timeout=60) == 1
        error = busy.stderr.read()
        assert len(error.splitlines()) == 1 and "busy" in error and "names.bin" in error
        waiting = _import_adding(workspace, tmp_path, "OBJECT_WAITED")
        time.sleep(0.5)
        assert waiting.poll() is None, "the run did not wait for the lock"
    finally:
        os.close(folder)
    assert waiting.wait(timeout=60) == 0, waiting.stderr.read()
    run("defs", "show", *files(workspace, "pc"), "OBJECT_WAITED")


STEEL = "OBJECT_SWORD_STEEL"


@pytest.mark.parametrize("platform", PLATFORMS)
def test_an_import_keeps_what_a_patch_changed_after_the_export(workspace, tmp_path, platform):
    document = export(workspace, platform)
    mod = patch_of(workspace, tmp_path, "mod", lambda entries: set_data(entries, ENTRY, b"patched"))
    run("defs", "patch", *files(workspace, platform), mod)
    set_data(document["entries"], STEEL, b"edited")
    result = run("defs", "import", *files(workspace, platform),
                 write(tmp_path, "edited.json", document))
    assert "1 changed, 0 added, 0 removed" in result.stdout
    assert data_of(workspace, ENTRY, platform) == b"patched"
    assert data_of(workspace, STEEL, platform) == b"edited"


def test_an_import_after_a_removal_changes_only_the_entry_edited(workspace, tmp_path):
    document = export(workspace, "pc")
    entries = document["entries"]
    gone = entries[5]["name"]
    mod = patch_of(workspace, tmp_path, "mod", lambda edit: edit.pop(5))
    run("defs", "patch", *files(workspace, "pc"), mod)
    after_patch = export(workspace, "pc")["entries"]
    set_data(entries, STEEL, b"edited")
    result = run("defs", "import", *files(workspace, "pc"), write(tmp_path, "edited.json", document))
    assert "1 changed, 0 added, 0 removed" in result.stdout
    now = export(workspace, "pc")["entries"]
    assert gone not in {e["name"] for e in now}
    assert [e for e in now if e["name"] != STEEL] == [e for e in after_patch if e["name"] != STEEL]
    assert data_of(workspace, STEEL) == b"edited"


def test_the_same_import_twice_adds_once_and_writes_nothing_the_second_time(workspace, tmp_path):
    document = export(workspace, "pc")
    set_data(document["entries"], ENTRY, b"edited")
    document["entries"][3]["name"] = "OBJECT_RENAMED_BY_IMPORT"
    del document["entries"][7]
    document["entries"].append({"index": None, "name": "OBJECT_NEW_BY_IMPORT",
                                "definition": "WEAPON", "data": base64.b64encode(b"new").decode()})
    edited = write(tmp_path, "edited.json", document)
    first = run("defs", "import", *files(workspace, "pc"), edited)
    assert "2 changed, 1 added, 1 removed" in first.stdout
    after = export(workspace, "pc")["entries"]
    before = stamps(workspace)
    second = run("defs", "import", *files(workspace, "pc"), edited)
    assert "nothing to import, its changes are all in" in second.stdout
    assert "4 changes in the database already" in second.stdout
    assert stamps(workspace) == before
    assert export(workspace, "pc")["entries"] == after
    assert [e["name"] for e in after].count("OBJECT_NEW_BY_IMPORT") == 1


def test_an_entry_changed_on_both_sides_is_a_conflict_that_prefer_settles(workspace, tmp_path):
    document = export(workspace, "pc")
    original = data_of(workspace, ENTRY)
    mod = patch_of(workspace, tmp_path, "mod",
                   lambda entries: set_data(entries, ENTRY, b"\x66" + original[1:]))
    run("defs", "patch", *files(workspace, "pc"), mod)
    set_data(document["entries"], ENTRY, b"\x55" + original[1:])
    set_data(document["entries"], STEEL, b"steel")
    edited = write(tmp_path, "edited.json", document)
    before = stamps(workspace)
    result = run("defs", "import", *files(workspace, "pc"), edited, status=1)
    row = next(line for line in result.stdout.splitlines() if ENTRY in line)
    assert "changed both in the database since the export and in the import file" in row
    assert "database 66 " in row and "; edited.json 55 " in row
    assert "1 conflict left, nothing was changed" in result.stderr
    assert stamps(workspace) == before

    dry = run("defs", "import", *files(workspace, "pc"), edited, "--dry-run", "--prefer", "first")
    assert "Dry run: importing" in dry.stdout and "1 changed" in dry.stdout
    assert stamps(workspace) == before
    run("defs", "import", *files(workspace, "pc"), edited, "--prefer", "first")
    assert data_of(workspace, ENTRY)[0] == 0x66 and data_of(workspace, STEEL) == b"steel"
    run("defs", "import", *files(workspace, "pc"), edited, "--prefer", "last")
    assert data_of(workspace, ENTRY)[0] == 0x55


def test_an_export_without_fingerprints_imports_as_it_stands_with_a_warning(workspace, tmp_path):
    document = export(workspace, "pc")
    document["version"] = 1
    del document["exported"]
    mod = patch_of(workspace, tmp_path, "mod", lambda entries: set_data(entries, ENTRY, b"patched"))
    run("defs", "patch", *files(workspace, "pc"), mod)
    result = run("defs", "import", *files(workspace, "pc"), write(tmp_path, "old.json", document))
    assert "warning:" in result.stderr and "records no fingerprints" in result.stderr
    assert "1 changed, 0 added, 0 removed" in result.stdout
    assert data_of(workspace, ENTRY) != b"patched"  # as earlier versions did
