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

# What the sample world without its first EndMap loses: each key of the second map replaces
# one of the first map's, and the three references to the second map's level name find no map.
FOLDED_KEYS = ["MapX", "MapY", "LevelName", "LevelScriptName", "MapUID", "IsSea",
               "LoadedOnPlayerProximity"]


def folded_problems(path, line):
    """The lines of world check for the script of without_first_end_map."""
    opened = line - 9
    lines = [f"{path}:{line}: NewMap inside the block of map 1 opened at line {opened}, which "
             "has no EndMap before it: ignored; map keys up to the next EndMap go to map 1"]
    lines += [f"{path}:{line + 1 + i}: {key} read again in the block of map 1 opened at line "
              f"{opened}: this value replaces the one of line {opened + 1 + i}, which a save drops"
              for i, key in enumerate(FOLDED_KEYS)]
    text = path.read_bytes().split(b"\r\n")
    for number, content in enumerate(text, 1):
        if content.endswith(b' "Greywater_Harbour";') and b"Map " in content:
            key = content.split(b" ")[0].decode()
            lines.append(f'{path}:{number}: {key} "Greywater_Harbour" names no map: no map has '
                         "this level name, so the entry refers to no map and a save leaves it out")
    return lines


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
    expected = folded_problems(path, line)
    assert len(expected) == 11  # the NewMap line, seven keys and three references
    assert result.stdout.splitlines() == expected
    assert result.stderr == f"morvane: {path}: 11 problems, where the reader had to guess\n"
    listed = json.loads(run("world", "check", path, "--json", status=1).stdout)
    assert listed["problemCount"] == 11
    assert listed["problems"][0]["line"] == line
    assert [p["kind"] for p in listed["problems"]] == (
        ["nested-block"] + ["repeated-key"] * 7 + ["unresolved-reference"] * 3)


def test_check_fails_on_a_truncated_script_and_on_a_binary_file(workspace, tmp_path):
    truncated = tmp_path / "truncated.wld"
    truncated.write_bytes((workspace / "world.wld").read_bytes()[:1000])
    kinds = [p["kind"] for p in
             json.loads(run("world", "check", truncated, "--json", status=1).stdout)["problems"]]
    # The cut line has no ';', and what is left of it is no key.
    assert kinds == ["missing-terminator", "unknown-line", "unclosed-block"]

    binary = tmp_path / "binary.wld"
    binary.write_bytes(bytes(range(256)) * 64)
    for command in ("check", "show", "export", "save", "plot"):
        result = run("world", command, binary, status=1)
        assert result.stdout == ""
        assert result.stderr.splitlines() == [
            f"morvane: {binary}: not a text file " + result.stderr.split("not a text file ")[1]
            .rstrip("\n")]
        assert "so no world script" in result.stderr
    # Another of the game's files is named by what it looks like.
    game_file = tmp_path / "archive.wld"
    game_file.write_bytes((workspace / "archive.bbb").read_bytes())
    result = run("world", "show", game_file, status=1)
    assert "looks like an archive" in result.stderr


def test_show_and_export_warn_of_problems_on_standard_error(sample, workspace):
    clean = run("world", "show", sample / "world.wld")
    assert clean.stderr == ""
    path, line = without_first_end_map(workspace)
    shown = run("world", "show", path)
    assert shown.stdout.startswith("Region 1: Harbour")
    assert shown.stderr.splitlines() == [
        f"morvane: warning: {problem}" for problem in folded_problems(path, line)]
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

    expected = folded_problems(path, line)
    forced = run("world", "save", path, "--force")
    assert forced.stdout == f"Wrote 6 maps and 3 regions to {path}\n"
    # Every line whose content the save drops is named before it saves.
    assert forced.stderr.splitlines() == [f"morvane: warning: {problem}" for problem in expected]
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


# The lines of the issue that a save dropped without a word: each is a problem of its line,
# world save refuses while there is one, and --force names every one of them before it saves.
DROPPED = [
    (b"NewRegion 9;", None),
    (b"ContainsMap Greywater_Bay;", "unresolved-reference"),  # its map comes later
    (b"EndRegion;", None),
    (b"START_INITIAL_QUESTS;", None),
    (b"Q_One;", None),
    (b"QuestFlag 1;", "unknown-line"),
    (b"END_INITIAL_QUESTS;", None),
    (b"NewMap 1;", None),
    (b"MapXX 10;", "unknown-line"),
    (b"Map\0X 11;", "unknown-line"),
    (b'LevelScriptName "S\x1b[2J";', "control-character"),
    (b"LevelName Greywater_Bay;", None),
    (b"EndMap;", None),
    (b"NewRegion 2;", None),
    (b"RegionName Harbour;", None),
    (b'SeesMap "Greywater_Bay"', "missing-terminator unresolved-reference"),
    (b"EndMap;", "unknown-line"),  # in a region block
    (b"ContainsMap Nowhere;", "unresolved-reference"),
    (b"MapUIDCount 5;", "unknown-line"),  # a header key in a block
    (b"EndRegion;", None),
]


def test_every_line_that_a_save_drops_is_a_problem(tmp_path):
    path = tmp_path / "world.wld"
    path.write_bytes(b"\n".join(line for line, _ in DROPPED) + b"\n")
    expected = [(number, kind) for number, (_, kinds) in enumerate(DROPPED, 1)
                for kind in (kinds.split() if kinds else [])]
    listed = json.loads(run("world", "check", path, "--json", status=1).stdout)["problems"]
    assert [(p["line"], p["kind"]) for p in listed] == expected

    before = path.read_bytes()
    refused = run("world", "save", path, status=1)
    assert "not saved" in refused.stderr and path.read_bytes() == before

    forced = run("world", "save", path, "--force")
    named = {int(line.split(":")[3]) for line in forced.stderr.splitlines()}
    assert named == {number for number, _ in expected}
    assert all(line.startswith(f"morvane: warning: {path}:") for line in forced.stderr.splitlines())
    assert b"\0" not in forced.stderr.encode()
    # What was written lost every line named; only the value that the model keeps, control
    # character and all, is still a problem.
    kept = json.loads(run("world", "check", path, "--json", status=1).stdout)["problems"]
    assert [p["kind"] for p in kept] == ["control-character"]
    assert "LevelScriptName" in kept[0]["what"]


def test_show_escapes_what_names_hold(tmp_path):
    path = tmp_path / "world.wld"
    path.write_bytes(b'NewMap 1;\nLevelName "A\x1b[2J\0B";\nEndMap;\nNewRegion 2;\n'
                     b'RegionName "R\x1b]0;title\x07\xff";\nRegionDef "D\x1b[2J";\n'
                     b'ContainsMap "A\x1b[2J\0B";\nEndRegion;\n')
    shown = subprocess.run([PROGRAM, "world", "show", str(path)], capture_output=True, check=True)
    for stream in (shown.stdout, shown.stderr):
        assert b"\x1b" not in stream and b"\0" not in stream and b"\x07" not in stream
        stream.decode("utf-8")  # the byte that is no UTF-8 reads as U+FFFD
    assert shown.stdout.decode().splitlines() == [
        "Region 2: R\\x1B]0;title\\x07\ufffd [D\\x1B[2J]",
        "  contains: A\\x1B[2J\\x00B (map 1)",
        "  sees:     -"]


# world import: an edited export applied to the script and saved as world save saves it.

def export_to(script, target):
    run("world", "export", script, "-o", target, "--quiet")
    return json.loads(target.read_text())


def write_json(path, document):
    path.write_text(json.dumps(document))
    return path


def test_import_of_an_unchanged_export_writes_nothing(workspace, tmp_path):
    script = workspace / "world.wld"
    exported = tmp_path / "world.json"
    export_to(script, exported)
    before, stamp = script.read_bytes(), script.stat().st_mtime_ns
    time.sleep(0.05)
    done = run("world", "import", script, exported)
    assert done.stdout == f"{script}: unchanged by {exported}, nothing written\n"
    assert script.read_bytes() == before and script.stat().st_mtime_ns == stamp


def test_import_of_one_changed_map_x_changes_that_line_only(workspace, tmp_path):
    script = workspace / "world.wld"
    document = export_to(script, tmp_path / "world.json")
    before = script.read_bytes().split(b"\r\n")
    document["maps"][1]["x"] += 7
    run("world", "import", script, write_json(tmp_path / "edited.json", document))
    after = script.read_bytes().split(b"\r\n")
    changed = [(old, new) for old, new in zip(before, after) if old != new]
    assert len(after) == len(before)
    assert changed == [(f"MapX {document['maps'][1]['x'] - 7};".encode(),
                        f"MapX {document['maps'][1]['x']};".encode())]


def test_import_adds_and_removes_maps_and_regions(workspace, tmp_path):
    script = workspace / "world.wld"
    original = export_to(script, tmp_path / "original.json")
    before = script.read_bytes()
    added = json.loads(json.dumps(original))
    added["maps"].append(dict(added["maps"][0], id=900, uid=901, x=-5, y=6,
                              levelName="New_Level", levelScriptName=None))
    new_map = len(added["maps"]) - 1
    added["regions"].append(dict(added["regions"][0], id=77, regionName="New_Region",
                                 containsMaps=[new_map], seesMaps=[0, new_map]))
    done = run("world", "import", script, write_json(tmp_path / "added.json", added))
    assert done.stdout == (f"Wrote {len(added['maps'])} maps and {len(added['regions'])} "
                           f"regions to {script}\n")
    again = export_to(script, tmp_path / "again.json")
    removed = json.loads(json.dumps(again))
    for document in (again, added):
        document.pop("file"), document.pop("exported")
    assert again == added
    # Removed again from a new export: the script is what it was, byte for byte.
    del removed["maps"][new_map], removed["regions"][-1]
    run("world", "import", script, write_json(tmp_path / "removed.json", removed))
    assert script.read_bytes() == before


BAD_IMPORTS = [
    ("/maps/0/x", "must be an integer", lambda d: d["maps"][0].update(x="12")),
    ("/maps/0/x", "must be an integer", lambda d: d["maps"][0].update(x=2**31)),
    ("/maps/1/isSea", "must be true or false", lambda d: d["maps"][1].update(isSea=1)),
    ("/maps/0/colour", "unknown field", lambda d: d["maps"][0].update(colour="red")),
    ("/extra", "unknown field", lambda d: d.update(extra=[])),
    ("/regions/0/regionName", "must be a string or null",
     lambda d: d["regions"][0].update(regionName=5)),
    ("/regions/1/containsMaps/0", "must be an integer from 0 to",
     lambda d: d["regions"][1]["containsMaps"].__setitem__(0, len(d["maps"]))),
    ("/regions/0/miniMapScale", "give a number",
     lambda d: d["regions"][0].update(miniMapScale=None)),
    ("/regions/0/seesMaps", "missing", lambda d: d["regions"][0].pop("seesMaps")),
    ("/quests", "must be an array", lambda d: d.update(quests="Q")),
]


def test_import_refuses_bad_json_naming_the_file_and_the_path(workspace, tmp_path):
    script = workspace / "world.wld"
    original = export_to(script, tmp_path / "world.json")
    before, stamp = script.read_bytes(), script.stat().st_mtime_ns
    for path, what, change in BAD_IMPORTS:
        document = json.loads(json.dumps(original))
        document["maps"][0]["x"] += 1  # a change that the bad value must not let through
        change(document)
        bad = write_json(tmp_path / "bad.json", document)
        refused = run("world", "import", script, bad, status=1)
        assert refused.stderr.startswith(f"morvane: {bad}: {path}: "), (path, refused.stderr)
        assert what in refused.stderr and "nothing written" in refused.stderr, refused.stderr
        assert refused.stdout == ""
    # A value of the right type that no line of the script reads back, which the save finds.
    document = json.loads(json.dumps(original))
    document["quests"][0] = "two words"
    bad = write_json(tmp_path / "bad.json", document)
    refused = run("world", "import", script, bad, status=1)
    assert refused.stderr.startswith(f"morvane: {bad}: ") and "quest 0" in refused.stderr
    (tmp_path / "broken.json").write_text('{"maps": [')
    refused = run("world", "import", script, tmp_path / "broken.json", status=1)
    assert f"{tmp_path / 'broken.json'}: not valid JSON" in refused.stderr
    assert script.read_bytes() == before and script.stat().st_mtime_ns == stamp


def test_import_refuses_a_script_with_problems_unless_forced_and_dry_run_writes_nothing(
        workspace, tmp_path):
    script = workspace / "world.wld"
    document = export_to(script, tmp_path / "world.json")
    document["maps"][0]["y"] += 3
    edited = write_json(tmp_path / "edited.json", document)
    clean = script.read_bytes()
    dry = run("world", "import", script, edited, "--dry-run")
    assert dry.stdout.startswith("Would write ") and script.read_bytes() == clean

    # Applied as it stands to a script that differs from the exported one.
    document.pop("exported")
    edited = write_json(tmp_path / "edited.json", document)
    path, _ = without_first_end_map(workspace)
    before = path.read_bytes()
    refused = run("world", "import", path, edited, status=1)
    assert "not saved" in refused.stderr and "--force" in refused.stderr
    assert path.read_bytes() == before
    run("world", "import", path, edited, "--force")
    assert run("world", "check", path).stdout == f"{path}: no problems\n"


def test_import_with_no_wait_fails_while_another_run_holds_the_script(workspace, tmp_path):
    script = workspace / "world.wld"
    document = export_to(script, tmp_path / "world.json")
    document["maps"][0]["x"] += 1
    edited = write_json(tmp_path / "edited.json", document)
    before = script.read_bytes()
    folder = os.open(workspace, os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        busy = run("world", "import", script, edited, "--no-wait", status=1)
        assert "busy" in busy.stderr and script.read_bytes() == before
    finally:
        os.close(folder)


# Imports merge: only what the user changed since the export is applied, to the script as it
# is now.

def edited_copy(document, change):
    copy = json.loads(json.dumps(document))
    change(copy)
    return copy


# Two edits of one export, each imported in turn: (what, first edit, second edit, the check).
TWO_EDITS = [
    ("maps x", lambda d: d["maps"][0].update(x=d["maps"][0]["x"] + 5),
     lambda d: d["maps"][1].update(x=d["maps"][1]["x"] + 7),
     lambda old, new: (new["maps"][0]["x"], new["maps"][1]["x"]) ==
     (old["maps"][0]["x"] + 5, old["maps"][1]["x"] + 7)),
    ("counters", lambda d: d.update(mapUIDCount=d["mapUIDCount"] + 1),
     lambda d: d.update(thingManagerUIDCount=d["thingManagerUIDCount"] + 2),
     lambda old, new: (new["mapUIDCount"], new["thingManagerUIDCount"]) ==
     (old["mapUIDCount"] + 1, old["thingManagerUIDCount"] + 2)),
    ("region and quest", lambda d: d["regions"][0].update(miniMapScale=2.5),
     lambda d: d["quests"].append("Q_Added"),
     lambda old, new: new["regions"][0]["miniMapScale"] == 2.5 and
     new["quests"] == old["quests"] + ["Q_Added"]),
]


def test_two_imports_of_one_export_keep_both_changes(workspace, tmp_path):
    script = workspace / "world.wld"
    original = export_to(script, tmp_path / "world.json")
    pristine = script.read_bytes()
    for what, first, second, check in TWO_EDITS:
        script.write_bytes(pristine)
        run("world", "import", script, write_json(tmp_path / "a.json", edited_copy(original, first)))
        run("world", "import", script,
            write_json(tmp_path / "b.json", edited_copy(original, second)))
        assert check(original, export_to(script, tmp_path / "now.json")), what


def test_a_conflict_writes_nothing_unless_settled_either_way(workspace, tmp_path):
    script = workspace / "world.wld"
    original = export_to(script, tmp_path / "world.json")
    x = original["maps"][0]["x"]
    uid = original["maps"][0]["uid"]
    run("world", "import", script, write_json(tmp_path / "disk.json", edited_copy(
        original, lambda d: d["maps"][0].update(x=x + 1))))
    edited = write_json(tmp_path / "edited.json", edited_copy(
        original, lambda d: (d["maps"][0].update(x=x + 2), d["maps"][1].update(y=-3))))
    before, stamp = script.read_bytes(), script.stat().st_mtime_ns
    for flags in ([], ["--dry-run"]):
        refused = run("world", "import", script, edited, *flags, status=1)
        assert refused.stdout == (f"conflict: map with uid {uid}: changed both in the script "
                                  "since the export and in the import file\n")
        assert "1 conflict left, nothing written" in refused.stderr and "--prefer" in refused.stderr
        assert script.read_bytes() == before and script.stat().st_mtime_ns == stamp
    kept = run("world", "import", script, edited, "--prefer", "first")
    assert "the script's kept" in kept.stdout
    now = export_to(script, tmp_path / "now.json")
    assert (now["maps"][0]["x"], now["maps"][1]["y"]) == (x + 1, -3)  # the rest applied
    script.write_bytes(before)
    taken = run("world", "import", script, edited, "--prefer", "last")
    assert "the import file's taken" in taken.stdout
    now = export_to(script, tmp_path / "now.json")
    assert (now["maps"][0]["x"], now["maps"][1]["y"]) == (x + 2, -3)


def test_a_removal_takes_what_the_user_removed_and_keeps_what_was_added_since(
        workspace, tmp_path):
    script = workspace / "world.wld"
    original = export_to(script, tmp_path / "world.json")
    # Added on disk since the export: a map and a region that contains it.
    added = edited_copy(original, lambda d: (
        d["maps"].append(dict(d["maps"][0], id=900, uid=901, levelName="New_Level")),
        d["regions"].append(dict(d["regions"][0], regionName="New_Region",
                                 containsMaps=[len(d["maps"]) - 1], seesMaps=[]))))
    run("world", "import", script, write_json(tmp_path / "added.json", added))
    # The user removes the last region of the export and a quest.
    removed = edited_copy(original, lambda d: (d["regions"].pop(), d["quests"].pop(0)))
    run("world", "import", script, write_json(tmp_path / "removed.json", removed))
    now = export_to(script, tmp_path / "now.json")
    names = [r["regionName"] for r in now["regions"]]
    assert names == [r["regionName"] for r in original["regions"][:-1]] + ["New_Region"]
    assert now["quests"] == original["quests"][1:]
    assert [m["uid"] for m in now["maps"]] == [m["uid"] for m in original["maps"]] + [901]
    new_region = now["regions"][-1]
    assert [now["maps"][i]["uid"] for i in new_region["containsMaps"]] == [901]


def test_a_region_s_maps_are_the_maps_it_named_wherever_they_are_now(workspace, tmp_path):
    """The script changed since the export: a map added first (every map one further on) and
    the last map removed. A region that the user changed names the maps it named in the file;
    one that names the map removed since is refused."""
    script = workspace / "world.wld"
    original = export_to(script, tmp_path / "world.json")
    last = len(original["maps"]) - 1

    def moved(d):
        removed = d["maps"].pop()
        d["maps"].insert(0, dict(removed, id=900, uid=901, levelName="New_Level"))
        for region in d["regions"]:
            for key in ("containsMaps", "seesMaps"):
                region[key] = [i + 1 for i in region[key] if i != last]
    run("world", "import", script, write_json(tmp_path / "disk.json", edited_copy(original, moved)))
    uids = [m["uid"] for m in original["maps"]]
    seen = write_json(tmp_path / "seen.json", edited_copy(
        original, lambda d: d["regions"][2].update(seesMaps=[5, 2])))
    run("world", "import", script, seen)
    now = export_to(script, tmp_path / "now.json")
    assert [now["maps"][i]["uid"] for i in now["regions"][2]["seesMaps"]] == [uids[5], uids[2]]
    before = script.read_bytes()
    gone = write_json(tmp_path / "gone.json", edited_copy(
        original, lambda d: d["regions"][1].update(seesMaps=[last])))
    refused = run("world", "import", script, gone, status=1)
    assert (f'names in "seesMaps" the map with uid {uids[last]}, which the script no longer '
            "has") in refused.stderr
    assert script.read_bytes() == before


def test_an_export_without_fingerprints_is_imported_as_it_stands_with_a_warning(
        workspace, tmp_path):
    script = workspace / "world.wld"
    original = export_to(script, tmp_path / "world.json")
    x = original["maps"][0]["x"]
    run("world", "import", script, write_json(tmp_path / "disk.json", edited_copy(
        original, lambda d: d["maps"][0].update(x=x + 1))))
    old = edited_copy(original, lambda d: (d.pop("exported"), d["maps"][1].update(y=-3)))
    done = run("world", "import", script, write_json(tmp_path / "old.json", old))
    assert "records no fingerprints" in done.stderr and "as it stands" in done.stderr
    now = export_to(script, tmp_path / "now.json")
    assert (now["maps"][0]["x"], now["maps"][1]["y"]) == (x, -3)  # the disk change overwritten
