"""level: the level table and a level's flora, as a table or JSON."""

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
