"""defs diff and defs patch: mods as patches, applied together, with their conflicts."""

import base64
import fcntl
import json
import os
import re
import shutil
from pathlib import Path

import pytest
from jsonschema import Draft202012Validator

from conftest import run, run_json

SCHEMAS = Path(__file__).resolve().parent.parent / "schemas"
PATCH_SCHEMA = Draft202012Validator(
    json.loads((SCHEMAS / "definitions-patch.schema.json").read_text()))
OUTPUT_SCHEMA = Draft202012Validator(json.loads((SCHEMAS / "defs-patch.schema.json").read_text()))
PLATFORMS = {"pc": ("names.bin", "defs.bin"), "xbox": ("names_xbox.bin", "defs_xbox.bin")}
SWORD = "OBJECT_SWORD_IRON"


def files(folder, platform="pc"):
    names, defs = PLATFORMS[platform]
    return folder / names, folder / defs


def copy(folder, to):
    shutil.copytree(folder, to)
    return to


def edited(workspace, tmp_path, name, edit, platform="pc"):
    """A copy of the workspace's database edited through export and import: `edit` changes
    the exported entries in place."""
    folder = copy(workspace, tmp_path / name)
    document = run_json("defs", "export", *files(folder, platform))
    edit(document["entries"])
    path = tmp_path / f"{name}.json"
    path.write_text(json.dumps(document))
    run("defs", "import", *files(folder, platform), path)
    return folder


def entry(entries, name):
    return next(e for e in entries if e["name"] == name)


def set_bytes(entries, name, offset, new):
    target = entry(entries, name)
    data = bytearray(base64.b64decode(target["data"]))
    data[offset:offset + len(new)] = new
    target["data"] = base64.b64encode(bytes(data)).decode()


def diff(base, changed, out, platform="pc"):
    run("defs", "diff", *files(base, platform), *files(changed, platform), "-o", out)
    return out


def snapshot(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}


@pytest.mark.parametrize("platform", PLATFORMS)
def test_diff_then_patch_reproduces_the_changed_files_byte_for_byte(workspace, tmp_path, platform):
    def edit(entries):
        set_bytes(entries, SWORD, 2, b"\x7f")
        entries[3]["name"] = "OBJECT_RENAMED_BY_MOD"
        entries[7]["definition"] = "MOVED_BY_MOD"
        del entries[12]
        entries.append({"index": None, "name": "OBJECT_NEW_BY_MOD", "definition": "WEAPON",
                        "data": base64.b64encode(b"new").decode()})
    changed = edited(workspace, tmp_path, "changed", edit, platform)
    mod = diff(workspace, changed, tmp_path / "mod.json", platform)
    document = json.loads(mod.read_text())
    PATCH_SCHEMA.validate(document)
    assert document["platform"] == platform
    assert {next(iter(item)) for item in document["changes"]} == {"change", "add", "remove"}
    # Without -o the patch goes to standard output, the same text.
    assert run("defs", "diff", *files(workspace, platform), *files(changed, platform)).stdout \
        == mod.read_text()

    result = run("defs", "patch", *files(workspace, platform), mod)
    assert "1 patch to" in result.stdout
    assert "3 changed, 1 added, 1 removed, 0 moved" in result.stdout
    for path in files(workspace, platform):
        assert path.read_bytes() == (changed / path.name).read_bytes(), path.name


def _two_mods(workspace, tmp_path, second_offset):
    """Mod A changes byte 0 of the sword and adds an entry; mod B changes the sword at
    `second_offset` and another entry."""
    a = edited(workspace, tmp_path, "a", lambda entries: (
        set_bytes(entries, SWORD, 0, b"\xaa"),
        entries.append({"index": None, "name": "OBJECT_AXE_OF_MOD_A", "definition": "WEAPON",
                        "data": base64.b64encode(b"axe").decode()})))
    b = edited(workspace, tmp_path, "b", lambda entries: (
        set_bytes(entries, SWORD, second_offset, b"\xbb"),
        set_bytes(entries, "OBJECT_SWORD_STEEL", 1, b"\xbb")))
    return diff(workspace, a, tmp_path / "mod_a.json"), diff(workspace, b, tmp_path / "mod_b.json")


def test_two_mods_that_change_different_bytes_apply_together(workspace, tmp_path):
    mod_a, mod_b = _two_mods(workspace, tmp_path, 5)
    before = base64.b64decode(run_json("defs", "show", *files(workspace), SWORD, "--json")["data"])
    outcome = run_json("defs", "patch", *files(workspace), mod_a, mod_b, "--json")
    OUTPUT_SCHEMA.validate(outcome)
    assert outcome["isApplied"] and outcome["conflicts"] == []
    assert (outcome["changed"], outcome["added"]) == (2, 1)
    after = base64.b64decode(run_json("defs", "show", *files(workspace), SWORD, "--json")["data"])
    assert after == b"\xaa" + before[1:5] + b"\xbb" + before[6:]
    run("defs", "show", *files(workspace), "OBJECT_AXE_OF_MOD_A")


def test_a_conflict_is_listed_and_leaves_the_files_untouched(workspace, tmp_path):
    mod_a, mod_b = _two_mods(workspace, tmp_path, 0)
    before = snapshot(workspace)
    result = run("defs", "patch", *files(workspace), mod_a, mod_b, status=1)
    lines = result.stdout.splitlines()
    assert lines[0].split() == ["entry", "definition", "bytes", "patches", "conflict", "values"]
    row = next(line for line in lines if SWORD in line)
    assert "mod_a.json, mod_b.json" in row and "overlapping bytes" in row and " 0-0 " in row
    assert "1 conflict left, nothing was changed" in result.stderr
    assert len(result.stderr.splitlines()) == 1
    assert snapshot(workspace) == before

    outcome = json.loads(run("defs", "patch", *files(workspace), mod_a, mod_b, "--json",
                             status=1).stdout)
    OUTPUT_SCHEMA.validate(outcome)
    conflict, = outcome["conflicts"]
    assert conflict["kind"] == "data overlap" and not conflict["isSettled"]
    assert conflict["entry"] == {"name": SWORD, "definition": "WEAPON", "occurrence": 0}
    assert conflict["range"] == {"offset": 0, "length": 1}
    assert [Path(p).name for p in conflict["patches"]] == ["mod_a.json", "mod_b.json"]
    assert snapshot(workspace) == before


@pytest.mark.parametrize("prefer, winner, byte", [("first", "mod_a.json", 0xAA),
                                                  ("last", "mod_b.json", 0xBB)])
def test_prefer_settles_each_conflict_and_says_how(workspace, tmp_path, prefer, winner, byte):
    mod_a, mod_b = _two_mods(workspace, tmp_path, 0)
    before = snapshot(workspace)
    dry = run("defs", "patch", *files(workspace), mod_a, mod_b, "--prefer", prefer, "--dry-run")
    assert "Dry run: 2 patches would apply" in dry.stdout and snapshot(workspace) == before
    result = run("defs", "patch", *files(workspace), mod_a, mod_b, "--prefer", prefer)
    row = next(line for line in result.stdout.splitlines() if SWORD in line)
    assert row.endswith(f"kept {winner}; dropped " +
                        ("mod_b.json" if winner == "mod_a.json" else "mod_a.json"))
    data = base64.b64decode(run_json("defs", "show", *files(workspace), SWORD, "--json")["data"])
    assert data[0] == byte
    # What did not clash applied from both.
    run("defs", "show", *files(workspace), "OBJECT_AXE_OF_MOD_A")
    steel = run_json("defs", "show", *files(workspace), "OBJECT_SWORD_STEEL", "--json")
    assert base64.b64decode(steel["data"])[1] == 0xBB


def test_a_patch_made_on_the_pc_applies_to_the_xbox_database(workspace, tmp_path):
    changed = edited(workspace, tmp_path, "changed", lambda entries: (
        set_bytes(entries, SWORD, 3, b"\x01\x02"),
        entries.append({"index": None, "name": "OBJECT_PORTED", "definition": "WEAPON",
                        "data": base64.b64encode(b"ported").decode()})))
    mod = diff(workspace, changed, tmp_path / "mod.json")
    run("defs", "patch", *files(workspace, "xbox"), mod)
    xbox = run_json("defs", "show", *files(workspace, "xbox"), SWORD, "--json")
    pc = run_json("defs", "show", *files(changed), SWORD, "--json")
    assert xbox["data"] == pc["data"]
    run("defs", "show", *files(workspace, "xbox"), "OBJECT_PORTED")


def byte_mod(workspace, tmp_path, name, byte):
    """The patch that sets the sword's first byte to `byte`."""
    changed = edited(workspace, tmp_path, name,
                     lambda entries: set_bytes(entries, SWORD, 0, bytes([byte])))
    return diff(workspace, changed, tmp_path / f"{name}.json")


def stamps(folder):
    """Every file's bytes and modification time."""
    return {p.name: (p.read_bytes(), p.stat().st_mtime_ns) for p in folder.iterdir()
            if p.is_file()}


def _every_kind(entries):
    set_bytes(entries, SWORD, 0, b"\x55")
    target = entry(entries, "OBJECT_SWORD_STEEL")
    target["data"] = base64.b64encode(base64.b64decode(target["data"]) + b"longer").decode()
    entries[3]["name"] = "OBJECT_RENAMED_BY_MOD"
    del entries[12]
    entries.append({"index": None, "name": "OBJECT_NEW_BY_MOD", "definition": "WEAPON",
                    "data": base64.b64encode(b"new").decode()})


@pytest.mark.parametrize("prefer", [[], ["--prefer", "first"], ["--prefer", "last"]])
def test_the_same_patch_twice_writes_nothing_the_second_time(workspace, tmp_path, prefer):
    changed = edited(workspace, tmp_path, "changed", _every_kind)
    mod = diff(workspace, changed, tmp_path / "mod.json")
    run("defs", "patch", *files(workspace), mod)
    before = stamps(workspace)
    result = run("defs", "patch", *files(workspace), mod, *prefer)
    assert "Already applied: 1 patch changes nothing" in result.stdout
    assert "no file was written" in result.stdout
    assert stamps(workspace) == before
    outcome = run_json("defs", "patch", *files(workspace), mod, "--json", *prefer)
    OUTPUT_SCHEMA.validate(outcome)
    assert outcome["conflicts"] == [] and not outcome["isApplied"]
    assert outcome["alreadyApplied"] == 5
    assert (outcome["changed"], outcome["added"], outcome["removed"]) == (0, 0, 0)
    # One entry added, once.
    listing = run_json("defs", "list", *files(workspace), "--json")["entries"]
    assert [e["name"] for e in listing].count("OBJECT_NEW_BY_MOD") == 1
    assert stamps(workspace) == before


def test_a_conflict_with_the_database_shows_the_bytes_of_each_side(workspace, tmp_path):
    ours, theirs = byte_mod(workspace, tmp_path, "mod", 0x55), byte_mod(workspace, tmp_path,
                                                                         "other", 0x66)
    original = base64.b64decode(
        run_json("defs", "show", *files(workspace), SWORD, "--json")["data"])[0]
    run("defs", "patch", *files(workspace), theirs)
    before = stamps(workspace)
    result = run("defs", "patch", *files(workspace), ours, status=1)
    row = next(line for line in result.stdout.splitlines() if SWORD in line)
    assert "does not hold the bytes" in row
    assert row.endswith(f"before {original:02X}; database 66; mod.json 55")
    outcome = json.loads(run("defs", "patch", *files(workspace), ours, "--json",
                             status=1).stdout)
    OUTPUT_SCHEMA.validate(outcome)
    conflict, = outcome["conflicts"]
    assert conflict["before"] == {"hex": f"{original:02X}", "length": 1}
    assert conflict["sides"] == [{"hex": "66", "length": 1, "patch": None},
                                 {"hex": "55", "length": 1, "patch": str(ours)}]
    assert stamps(workspace) == before


def test_an_overlap_between_patches_shows_what_each_makes_of_the_bytes(workspace, tmp_path):
    mod_a, mod_b = _two_mods(workspace, tmp_path, 0)
    outcome = json.loads(run("defs", "patch", *files(workspace), mod_a, mod_b, "--json",
                             status=1).stdout)
    conflict, = outcome["conflicts"]
    assert [(side["hex"], Path(side["patch"]).name) for side in conflict["sides"]] == [
        ("AA", "mod_a.json"), ("BB", "mod_b.json")]
    assert conflict["before"]["length"] == 1


def test_a_long_run_of_bytes_is_shortened_in_the_table(workspace, tmp_path):
    def replace(data):
        return lambda entries: entry(entries, SWORD).update(
            data=base64.b64encode(data).decode())
    ours = diff(workspace, edited(workspace, tmp_path, "ours", replace(b"\x01" * 300)),
                tmp_path / "mod.json")
    theirs = diff(workspace, edited(workspace, tmp_path, "theirs", replace(b"\xff" * 200)),
                  tmp_path / "other.json")
    run("defs", "patch", *files(workspace), theirs)
    result = run("defs", "patch", *files(workspace), ours, status=1)
    row = next(line for line in result.stdout.splitlines() if SWORD in line)
    assert "; database FF FF FF FF FF FF FF FF ... FF FF FF FF (" in row
    assert re.search(r"; mod\.json 01 01 01 01 01 01 01 01 \.\.\. 01 01 01 01 \(\d+ bytes\)$", row)


def test_patch_then_revert_gives_the_entries_back(workspace, tmp_path):
    original = run_json("defs", "export", *files(workspace))["entries"]
    _, defs = files(workspace)
    original_defs = defs.read_bytes()
    changed = edited(workspace, tmp_path, "changed", _every_kind)
    mod = diff(workspace, changed, tmp_path / "mod.json")
    run("defs", "patch", *files(workspace), mod)
    dry = run("defs", "patch", *files(workspace), mod, "--revert", "--dry-run")
    assert "Dry run: 1 patch would be reverted" in dry.stdout
    result = run("defs", "patch", *files(workspace), mod, "--revert")
    assert "Reverted 1 patch in" in result.stdout
    assert "3 changed, 1 added, 1 removed" in result.stdout
    assert run_json("defs", "export", *files(workspace))["entries"] == original
    # The names table keeps the names the patch added; the definitions file is as before.
    assert defs.read_bytes() == original_defs
    before = stamps(workspace)
    again = run("defs", "patch", *files(workspace), mod, "--revert")
    assert "Nothing to revert" in again.stdout and stamps(workspace) == before


def test_revert_conflicts_with_an_entry_changed_since(workspace, tmp_path):
    mod, later = byte_mod(workspace, tmp_path, "mod", 0x55), byte_mod(workspace, tmp_path,
                                                                       "later", 0x77)
    run("defs", "patch", *files(workspace), mod)
    run("defs", "patch", *files(workspace), later, "--prefer", "last")
    before = stamps(workspace)
    result = run("defs", "patch", *files(workspace), mod, "--revert", status=1)
    row = next(line for line in result.stdout.splitlines() if SWORD in line)
    assert "database 77; mod.json" in row
    assert stamps(workspace) == before


def test_revert_of_a_removal_without_its_data_says_so(workspace, tmp_path):
    changed = edited(workspace, tmp_path, "changed", lambda entries: entries.pop(12))
    mod = diff(workspace, changed, tmp_path / "mod.json")
    run("defs", "patch", *files(workspace), mod)
    document = json.loads(mod.read_text())
    document["version"] = 1  # as earlier versions wrote it
    for item in document["changes"]:
        item.pop("data", None)
        item.pop("after", None)
    old = tmp_path / "old.json"
    old.write_text(json.dumps(document))
    before = stamps(workspace)
    result = run("defs", "patch", *files(workspace), old, "--revert", status=1)
    assert "old.json" in result.stderr and "does not record its data" in result.stderr
    assert stamps(workspace) == before


@pytest.mark.parametrize("text, what", [
    ("{ not json", "not valid JSON"),
    ('{"format": "morvane-definitions-patch", "version": 9, "changes": []}', "version 9"),
    ('{"format": "morvane-definitions-patch", "version": 1, "changes": ['
     '{"add": {"name": "X", "definition": "Y", "data": "*"}, "after": null}]}', "base64"),
])
def test_a_damaged_patch_file_is_refused_naming_it(workspace, tmp_path, text, what):
    bad = tmp_path / "bad.json"
    bad.write_text(text)
    before = snapshot(workspace)
    result = run("defs", "patch", *files(workspace), bad, status=1)
    assert len(result.stderr.splitlines()) == 1
    assert "bad.json" in result.stderr and what in result.stderr
    assert snapshot(workspace) == before


def test_patch_waits_for_the_lock_or_with_no_wait_fails(workspace, tmp_path):
    changed = edited(workspace, tmp_path, "changed",
                     lambda entries: set_bytes(entries, SWORD, 0, b"\x55"))
    mod = diff(workspace, changed, tmp_path / "mod.json")
    folder = os.open(workspace, os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)  # as another run would hold it
        result = run("defs", "patch", *files(workspace), mod, "--no-wait", status=1)
        assert "busy" in result.stderr
    finally:
        os.close(folder)
    run("defs", "patch", *files(workspace), mod, "--no-wait")
