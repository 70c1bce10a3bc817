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
