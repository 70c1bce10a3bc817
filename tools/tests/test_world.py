"""world show / check / export / save."""

import fcntl
import json
import os
import subprocess
import time

from conftest import PROGRAM, run, run_json

REGION = "Harbour"


def regions(path):
    return run_json("world", "show", path, "--json")["regions"]


def test_show_gives_regions_with_the_maps_they_contain_and_see(sample):
    shown = regions(sample / "world.wld")
    harbour = next(r for r in shown if r["name"] == REGION)
    assert harbour["contains"] and harbour["sees"]
    assert all(m is not None and m["levelName"] for m in harbour["contains"] + harbour["sees"])
    text = run("world", "show", sample / "world.wld").stdout
    assert f": {REGION}" in text and "contains:" in text and "sees:" in text


def test_export_gives_every_map_and_region_field(sample):
    world = run_json("world", "export", sample / "world.wld")
    maps = world["maps"]
    shown = regions(sample / "world.wld")
    assert len(world["regions"]) == len(shown)
    for exported, listed in zip(world["regions"], shown):
        assert exported["regionName"] == listed["name"]
        assert [maps[i]["levelName"] for i in exported["containsMaps"]] == \
            [m["levelName"] for m in listed["contains"]]
    assert world["quests"] and world["mapUIDCount"] > 0
    assert {"uid", "x", "y", "levelScriptName", "isSea", "isLoadedOnProximity"} <= set(maps[0])


def test_save_writes_a_script_that_reads_back_the_same(workspace, tmp_path):
    original = workspace / "world.wld"
    copy = tmp_path / "copy.wld"
    run("world", "save", original, "-o", copy)
    first = run_json("world", "export", original)
    again = run_json("world", "export", copy)
    first.pop("file"), again.pop("file")
    assert again == first
    # In place, too.
    run("world", "save", original)
    in_place = run_json("world", "export", original)
    in_place.pop("file")
    assert in_place == first


# What the reader had to guess: world check lists it, world show warns of it, world save
# refuses to write a script that has any unless --force.

def without_first_end_map(workspace):
    """The sample world with its first EndMap line deleted: the next map folds into it.
    Returns the path and the line of the NewMap that the open block swallows."""
    path = workspace / "world.wld"
    text = path.read_bytes()
    assert b"\r\n" in text  # the sample's lines end with CR LF
    path.write_bytes(text.replace(b"EndMap;\r\n", b"", 1))
    lines = path.read_bytes().split(b"\r\n")
    return path, lines.index(b"NewMap 2;") + 1


def test_check_finds_nothing_in_the_sample(sample):
    path = sample / "world.wld"
    assert run("world", "check", path).stdout == f"{path}: no problems\n"
    assert run_json("world", "check", path, "--json") == {
        "$schema": "urn:morvane:schema:world-check", "file": str(path), "problemCount": 0,
        "problems": []}


def test_check_lists_a_block_opened_inside_another_and_fails(workspace):
    path, line = without_first_end_map(workspace)
    result = run("world", "check", path, status=1)
    assert result.stdout == (
        f"{path}:{line}: NewMap inside the block of map 1 opened at line {line - 9}, which has "
        "no EndMap before it: ignored; map keys up to the next EndMap go to map 1\n")
    assert result.stderr == f"morvane: {path}: 1 problem, where the reader had to guess\n"
    listed = json.loads(run("world", "check", path, "--json", status=1).stdout)
    assert listed["problemCount"] == 1
    assert listed["problems"][0]["line"] == line
    assert listed["problems"][0]["kind"] == "nested-block"


def test_check_fails_on_a_truncated_script_and_on_a_binary_file(workspace, tmp_path):
    truncated = tmp_path / "truncated.wld"
    truncated.write_bytes((workspace / "world.wld").read_bytes()[:1000])
    kinds = [p["kind"] for p in
             json.loads(run("world", "check", truncated, "--json", status=1).stdout)["problems"]]
    assert kinds == ["unclosed-block"]

    binary = tmp_path / "binary.wld"
    binary.write_bytes((workspace / "archive.bbb").read_bytes())
    result = run("world", "check", binary, status=1)
    assert "text that is not valid in the file's encoding" in result.stdout
    assert all(line.startswith(f"{binary}:") for line in result.stdout.splitlines())
    assert len(result.stderr.splitlines()) == 1 and str(binary) in result.stderr


def test_show_and_export_warn_of_problems_on_standard_error(sample, workspace):
    clean = run("world", "show", sample / "world.wld")
    assert clean.stderr == ""
    path, line = without_first_end_map(workspace)
    shown = run("world", "show", path)
    assert shown.stdout.startswith("Region 1: Harbour")
    assert shown.stderr.splitlines() == [
        f"morvane: warning: {path}:{line}: NewMap inside the block of map 1 opened at line "
        f"{line - 9}, which has no EndMap before it: ignored; map keys up to the next EndMap go "
        "to map 1"]
    exported = run("world", "export", path)
    assert json.loads(exported.stdout)["maps"] and exported.stderr == shown.stderr


def test_save_refuses_a_script_with_problems_unless_forced(workspace, tmp_path):
    path, line = without_first_end_map(workspace)
    before = path.read_bytes()
    for target in ((), ("-o", tmp_path / "copy.wld")):
        refused = run("world", "save", path, *target, status=1)
        assert len(refused.stderr.splitlines()) == 1
        assert refused.stderr.startswith(f"morvane: {path}:{line}: NewMap inside the block")
        assert "not saved" in refused.stderr and "--force" in refused.stderr
        assert refused.stdout == ""
    assert path.read_bytes() == before
    assert not (tmp_path / "copy.wld").exists()

    forced = run("world", "save", path, "--force")
    assert forced.stdout == f"Wrote 6 maps and 3 regions to {path}\n"
    assert f"morvane: warning: {path}:{line}:" in forced.stderr
    # What was written is what the reader made of it, and holds no guess any more.
    assert run("world", "check", path).stdout == f"{path}: no problems\n"


def test_save_keeps_the_line_ends_of_the_script(workspace):
    path = workspace / "world.wld"
    run("world", "save", path)
    text = path.read_bytes()
    assert text.count(b"\n") > 20 and text.count(b"\n") == text.count(b"\r\n")
    path.write_bytes(text.replace(b"\r\n", b"\n"))
    run("world", "save", path)
    assert b"\r" not in path.read_bytes()


def test_save_waits_for_another_run_or_with_no_wait_fails_naming_the_script(workspace):
    script = workspace / "world.wld"
    before = script.read_bytes()
    folder = os.open(workspace, os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)  # as another run would hold it
        busy = run("world", "save", script, "--no-wait", status=1)
        assert len(busy.stderr.splitlines()) == 1
        assert "busy" in busy.stderr and "world.wld" in busy.stderr
        assert script.read_bytes() == before
        waiting = subprocess.Popen([PROGRAM, "world", "save", str(script)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        assert waiting.poll() is None, "the run did not wait for the lock"
    finally:
        os.close(folder)
    assert waiting.wait(timeout=60) == 0, waiting.stderr.read()
