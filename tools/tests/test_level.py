"""level: the level table and a level's flora, as a table or JSON; levels exported as JSON
and imported back."""

import json
import subprocess

from conftest import PROGRAM, run, run_json

LEVEL = "Greywater_Harbour"


def test_list_gives_the_level_table(sample):
    levels = run_json("level", sample / "levels.stb", "--list", "--json")["levels"]
    assert LEVEL.lower() in [level["name"] for level in levels]
    assert len(levels) >= 3


def test_json_holds_the_flora_and_no_diagnostic_lines(sample):
    level = run_json("level", sample / "levels.stb", LEVEL, "--json")
    assert level["floraCount"] == len(level["flora"]) > 0
    first = level["flora"][0]
    assert len(first["graphics"]) == 3 and isinstance(first["x"], float)
    # Letter case is ignored.
    assert run_json("level", sample / "levels.stb", LEVEL.upper(), "--json")["flora"] == \
        level["flora"]


def test_dump_shows_the_readers_lines_only_when_asked(sample):
    plain = run("level", sample / "levels.stb", LEVEL).stdout
    assert "STB Level:" not in plain and " gfx1:" not in plain
    assert plain.splitlines()[1].split() == ["index", "gfx1", "gfx2", "gfx3", "x", "y"]
    assert "STB Level:" in run("level", sample / "levels.stb", LEVEL, "--dump").stdout
    with_json = run("level", sample / "levels.stb", LEVEL, "--json", "--dump")
    assert "STB Level:" in with_json.stderr
    assert with_json.stdout.lstrip().startswith("{")


def test_unknown_level_exits_1(sample):
    result = run("level", sample / "levels.stb", "No_Such_Level", "--json", status=1)
    assert result.stdout == "" and "No_Such_Level" in result.stderr


def test_list_escapes_control_characters_in_level_names(workspace):
    # A level table name holding an escape sequence that would clear the screen.
    path = workspace / "levels.stb"
    data = path.read_bytes()
    at = data.index(b"Greywater_Market")
    path.write_bytes(data[:at] + b"Gr\x1b[2Jter_Market" + data[at + 16:])
    listed = subprocess.run([PROGRAM, "level", str(path), "--list"], capture_output=True,
                            check=True).stdout
    assert b"\x1b" not in listed
    assert b"gr\\x1B[2jter_market" in listed


# -- export and import --------------------------------------------------------------------

def export(workspace, *levels):
    return json.loads(run("level", "export", workspace / "levels.stb", *levels).stdout)


def write_json(path, document):
    path.write_text(json.dumps(document))
    return path


def test_an_unchanged_export_imports_as_no_change_and_writes_nothing(workspace, tmp_path):
    archive = workspace / "levels.stb"
    before = archive.read_bytes()
    run("level", "export", archive, "-o", tmp_path / "all.json", "-q")
    result = run("level", "import", archive, tmp_path / "all.json")
    assert "unchanged by" in result.stdout and "nothing written" in result.stdout
    summary = run_json("level", "import", archive, tmp_path / "all.json", "--json")
    assert summary["isWritten"] is False and summary["changed"] == []
    assert archive.read_bytes() == before


def test_an_edited_export_changes_adds_and_removes_levels(workspace, tmp_path):
    archive = workspace / "levels.stb"
    document = export(workspace)
    names = [level["name"] for level in document["levels"]]
    first = document["levels"][0]
    first["flora"][0]["rx"] = 1.25
    first["flora"].reverse()
    added = json.loads(json.dumps(first))
    added["name"] = "New_Level"
    document["levels"].pop()  # the last level goes: the export was complete
    document["levels"].append(added)
    edit = write_json(tmp_path / "edit.json", document)

    before = archive.read_bytes()
    dry = run_json("level", "import", archive, edit, "--dry-run", "--json")
    assert (dry["isDryRun"], dry["isWritten"]) == (True, False)
    assert archive.read_bytes() == before
    summary = run_json("level", "import", archive, edit, "--json", "--no-wait")
    assert summary["changed"] == [names[0]] and summary["added"] == ["New_Level"]
    assert summary["removed"] == [names[-1]] and summary["isWritten"]
    # Updated in place: the archive's old bytes stay, but for its header.
    after = archive.read_bytes()
    assert after[32:len(before)] == before[32:]

    levels = {level["name"]: level for level in export(workspace)["levels"]}
    assert names[-1] not in levels
    assert levels[names[0]]["flora"] == first["flora"]
    assert levels["New_Level"]["flora"] == first["flora"]
    shown = run_json("level", archive, names[0], "--json")["flora"]
    assert shown[-1]["x"] == 1.25  # the reader sees the change
    # A second import of the same document changes nothing.
    assert not run_json("level", "import", archive, edit, "--json")["isWritten"]


def extracted(archive, name):
    return subprocess.run([PROGRAM, "archive", "extract", str(archive), name, "-O"],
                          capture_output=True, check=True).stdout


def entries(archive):
    listed = run_json("archive", "list", archive, "--json")["entries"]
    return {entry["name"]: entry for entry in listed}


def table_block(archive, level):
    """The bytes of `level`'s block where the level table points, as readers find it."""
    data = archive.read_bytes()
    at = entries(archive)["__STATIC_MAP_COMMON_HEADER__"]["offset"]
    base, count = at, int.from_bytes(data[at:at + 4], "little")
    at += 4
    blocks = {}
    for _ in range(count):
        end = data.index(b"\0", at)
        name = data[at:end].decode("latin-1")
        offset = (base + int.from_bytes(data[end + 1:end + 5], "little")) % 2**32
        flora = int.from_bytes(data[offset + 170:offset + 174], "little")
        blocks[name.lower()] = data[offset:offset + 174 + 64 * flora]
        at = end + 5
    return blocks[level.lower()]


def test_an_imported_level_replaces_the_entry_that_held_it(workspace, tmp_path):
    archive = workspace / "levels.stb"
    entry = f"levels\\{LEVEL}.lev"
    before = entries(archive)
    old = {name: extracted(archive, name) for name in before}
    sizes = []
    for rx in (1.5, 2.5, 3.5):
        document = export(workspace, LEVEL)
        document["levels"][0]["flora"][0]["rx"] = rx
        run("level", "import", archive, write_json(tmp_path / "edit.json", document), "-q")
        sizes.append(archive.stat().st_size)
        # The entry holds the new block, the one the table points at; every other entry's
        # data as they were, the table entry of the table alone.
        assert extracted(archive, entry) == table_block(archive, LEVEL) != old[entry]
        after = entries(archive)
        for name in before:
            if name not in (entry, "__STATIC_MAP_COMMON_HEADER__"):
                assert extracted(archive, name) == old[name], name
        assert after["__STATIC_MAP_COMMON_HEADER__"]["size"] == \
            before["__STATIC_MAP_COMMON_HEADER__"]["size"]
        assert export(workspace, LEVEL)["levels"][0]["flora"][0]["rx"] == rx
    # Each update appends the level, the table and the directory; never what earlier ones did.
    assert sizes[2] - sizes[1] == sizes[1] - sizes[0]


def test_an_export_of_some_levels_removes_none(workspace, tmp_path):
    document = export(workspace, "GREYWATER_HARBOUR")
    assert [level["name"] for level in document["levels"]] == ["Greywater_Harbour"]
    assert document["complete"] is False
    document["levels"][0]["flora"].pop()
    result = run_json("level", "import", workspace / "levels.stb",
                      write_json(tmp_path / "one.json", document), "--json")
    assert result["changed"] == ["Greywater_Harbour"] and result["removed"] == []
    missing = run("level", "export", workspace / "levels.stb", "Greywater_Harbor", status=1)
    assert "no level named 'Greywater_Harbor' (did you mean 'greywater_harbour'?)" in \
        missing.stderr and missing.stdout == ""


def test_a_bad_document_is_refused_naming_level_and_record_and_writes_nothing(workspace,
                                                                              tmp_path):
    archive = workspace / "levels.stb"
    document = export(workspace)
    document["levels"][0]["flora"][0]["rx"] = 7.5  # a good change, not applied either
    document["levels"][1]["flora"][2]["u4"] = 256
    document["levels"][2]["flora"][0]["shade"] = 1
    document["levels"][2]["name"] = document["levels"][0]["name"].upper()
    before = archive.read_bytes()
    result = run("level", "import", archive, write_json(tmp_path / "bad.json", document),
                 "--json", status=1)
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    second = document["levels"][1]["name"]
    assert any(f'level 1 "{second}", flora record 2: /levels/1/flora/2/u4: must be an integer '
               "from 0 to 255, not 256" in line for line in lines)
    assert any("flora record 0: /levels/2/flora/0/shade: unknown field" in line for line in lines)
    assert any("/levels/2/name: names the level of level 0" in line for line in lines)
    assert lines[-1].endswith("3 problems; nothing written")
    assert archive.read_bytes() == before


# -- imports that merge what was changed since the export --------------------------------

def edited(document, change):
    """A copy of the exported `document` with `change` made to it."""
    copy = json.loads(json.dumps(document))
    change(copy)
    return copy


def set_rx(record, value):
    def change(document):
        document["levels"][0]["flora"][record]["rx"] = value
    return change


def test_two_imports_of_one_export_keep_both_changes(workspace, tmp_path):
    archive = workspace / "levels.stb"
    base = export(workspace)
    fields = base["levels"][0]["fields"]
    cases = [  # (first import, second import, what the level has after both)
        (set_rx(0, 1.5), set_rx(1, 2.5), lambda level: [r["rx"] for r in level["flora"][:2]]
         == [1.5, 2.5]),
        (set_rx(0, 3.5), lambda d: d["levels"][0].update(fields="00" + fields[2:]),
         lambda level: level["flora"][0]["rx"] == 3.5 and level["fields"][:2] == "00"),
    ]
    for first, second, holds in cases:
        base = export(workspace)
        a = write_json(tmp_path / "a.json", edited(base, first))
        b = write_json(tmp_path / "b.json", edited(base, second))
        assert "Updated" in run("level", "import", archive, a).stdout
        result = run("level", "import", archive, b)
        assert "Updated" in result.stdout and result.stderr == ""
        assert holds(export(workspace)["levels"][0])
        # Imported again, each document finds its change made already.
        assert not run_json("level", "import", archive, a, "--json")["isWritten"]


def test_a_level_changed_on_both_sides_is_a_conflict_settled_by_prefer(workspace, tmp_path):
    archive = workspace / "levels.stb"
    base = export(workspace)
    cases = [  # (the second import's change, the records listed, rx of record 0 taken last)
        (set_rx(0, 2.5), [0], 2.5),
        (lambda d: d["levels"][0]["flora"].pop(), [], base["levels"][0]["flora"][0]["rx"]),
    ]
    for change, records, taken in cases:
        run("level", "import", archive,
            write_json(tmp_path / "undo.json", export(workspace) | {"levels": base["levels"]}),
            "-q")
        run("level", "import", archive, write_json(tmp_path / "a.json", edited(base, set_rx(0, 1.5))))
        b = write_json(tmp_path / "b.json", edited(base, change))
        before = archive.read_bytes()
        result = run("level", "import", archive, b, status=1)
        assert f"conflict: level '{LEVEL}' changed both in the archive" in result.stdout
        assert ("(flora record 0)" in result.stdout) == bool(records)
        assert "1 conflict left, nothing was written" in result.stderr
        listed = json.loads(run("level", "import", archive, b, "--json", status=1).stdout)
        assert listed["isWritten"] is False and listed["changed"] == []
        assert [(c["level"], c["records"], c["isSettled"]) for c in listed["conflicts"]] == \
            [(LEVEL, records, False)]
        assert archive.read_bytes() == before

        assert run("level", "import", archive, b, "--prefer", "first").stdout.startswith(
            f"conflict: level '{LEVEL}'")
        assert export(workspace)["levels"][0]["flora"][0]["rx"] == 1.5
        settled = run_json("level", "import", archive, b, "--prefer", "last", "--json")
        assert settled["conflicts"][0]["isSettled"] and settled["changed"] == [LEVEL]
        level = export(workspace)["levels"][0]
        assert level["flora"][0]["rx"] == taken
        assert len(level["flora"]) == len(base["levels"][0]["flora"]) - (not records)


def test_a_removed_level_goes_and_one_added_since_the_export_stays(workspace, tmp_path):
    archive = workspace / "levels.stb"
    base = export(workspace)
    gone, changed = base["levels"][-1]["name"], base["levels"][-2]["name"]
    added = edited(base, lambda d: d.update(complete=False, levels=[d["levels"][0]]))
    added["levels"][0]["name"] = "New_Level"
    del added["exported"]  # the level is new to this document
    run("level", "import", archive, write_json(tmp_path / "add.json", added), "-q")
    # Another run changes the second-to-last level on disk; the user removes both.
    run("level", "import", archive, write_json(tmp_path / "c.json", edited(
        export(workspace, changed), lambda d: d["levels"][0]["flora"].pop())), "-q")
    removal = write_json(tmp_path / "rm.json",
                         edited(base, lambda d: d.update(levels=d["levels"][:-2])))
    result = run("level", "import", archive, removal, status=1)
    assert f"conflict: level '{changed}' removed in the document, and changed" in result.stdout
    summary = run_json("level", "import", archive, removal, "--json", "--prefer", "first")
    assert summary["removed"] == [gone]
    names = [level["name"] for level in export(workspace)["levels"]]
    assert gone not in names and changed in names and "New_Level" in names


def test_an_export_without_fingerprints_is_imported_as_it_stands_with_a_warning(workspace,
                                                                                tmp_path):
    archive = workspace / "levels.stb"
    base = export(workspace)
    run("level", "import", archive, write_json(tmp_path / "a.json", edited(base, set_rx(0, 1.5))))
    old = edited(base, set_rx(1, 2.5))
    del old["exported"]
    result = run("level", "import", archive, write_json(tmp_path / "old.json", old))
    assert "records no fingerprints" in result.stderr and "Updated" in result.stdout
    flora = export(workspace)["levels"][0]["flora"]
    assert (flora[0]["rx"], flora[1]["rx"]) == (base["levels"][0]["flora"][0]["rx"], 2.5)
