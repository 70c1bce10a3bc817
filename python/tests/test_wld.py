"""morvane.wld: reading, walking and writing a world script, and the lifetime of its parts."""

import gc
import io
import json

import pytest

import _morvane_helpers as helpers
from morvane.wld import Map, Parser, Region, WLDFile, export_json, import_json

SCRIPT = """\
MapUIDCount 10;
NewMap 1;
MapX -12;
LevelName "Harbour_Docks";
LevelScriptName Docks_Script;
MapUID 4294967295;
IsSea true;
EndMap;
NewRegion 7;
RegionName "Harbour";
MiniMapScale 0,5;
ContainsMap "Harbour_Docks";
ContainsMap Later_Map;
SeesMap Harbour_Docks;
EndRegion;
NewRegion 8;
EndRegion;
"""


@pytest.fixture
def world(tmp_path) -> WLDFile:
    path = tmp_path / "world.wld"
    path.write_text(SCRIPT)
    world = WLDFile()
    world.load(path)
    return world


def test_regions_and_their_maps(world):
    assert len(world) == world.region_count == 2
    harbour = world["Harbour"]
    assert harbour == world[0] and world.region(None) == world[-1]
    assert (harbour.id, harbour.mini_map_scale, harbour.region_def) == (7, 5.0, None)
    docks, missing = harbour.contains_maps
    assert missing is None  # its block does not come before the region
    assert harbour.sees_maps == (docks,)
    assert (docks.id, docks.x, docks.y, docks.uid) == (1, -12, 0, 4294967295)
    assert (docks.level_name, docks.level_script_name, docks.is_sea) == (
        "Harbour_Docks", "Docks_Script", True)
    assert [r.id for r in world] == [7, 8]


def test_lookups_that_find_nothing(world):
    assert world.region("harbour") is None
    with pytest.raises(KeyError):
        world["harbour"]
    with pytest.raises(IndexError):
        world[2]


def test_map_block_written_to_a_text_writer():
    map = Map()
    map.id, map.x, map.is_sea = 3, -5, True
    map.level_name = 'Say "hi"'
    out = io.StringIO()
    map.save(out)
    assert out.getvalue().splitlines() == [
        "NewMap 3;", "MapX -5;", "MapY 0;", 'LevelName "Say "hi"";', "LevelScriptName ;",
        "MapUID 0;", "IsSea TRUE;", "LoadedOnPlayerProximity FALSE;", "EndMap;", ""]
    map.level_name = "two\nlines"
    with pytest.raises(ValueError):
        map.save(io.StringIO())


def test_a_region_of_your_own():
    region = Region()
    assert (region.region_name, region.contains_maps, region.mini_map_scale) == (None, (), 0.0)
    region.region_name = "Moor"
    region.appear_on_world_map = True
    out = io.StringIO()
    region.save(out)
    assert 'RegionName "Moor";' in out.getvalue()


def test_whole_world_round_trip(world, tmp_path):
    world[0].contains_maps[0].x = 99
    world.save(tmp_path / "saved.wld")
    again = WLDFile()
    again.load(str(tmp_path / "saved.wld"))
    assert again["Harbour"].contains_maps[0].x == 99
    assert len(again) == 2


@pytest.mark.parametrize("line, error", [
    ("MapX 1.0;", ValueError),
    ("IsSea 1;", ValueError),
    ("MapX 2147483648;", IndexError),
])
def test_bad_values_end_the_load(tmp_path, line, error):
    path = tmp_path / "bad.wld"
    path.write_text(f"NewMap 1;\n{line}\nEndMap;\nNewRegion 2;\nEndRegion;\n")
    world = WLDFile()
    with pytest.raises(error):
        world.load(path)
    assert len(world) == 0  # the lines after the bad one are not read


def test_load_bytes_reads_a_script_from_an_archive(world, tmp_path):
    from morvane.bbb import BBBFile, BBBWriter
    writer = BBBWriter()
    writer.add("world.wld", SCRIPT.encode())
    writer.add("bad.wld", b"NewMap 1;\n\nIsSea yes;\n")
    writer.save(tmp_path / "data.bbb")
    with BBBFile() as archive:
        archive.open(tmp_path / "data.bbb")
        stored, bad = archive.extract_data(archive["world.wld"]), archive.extract_data(archive["bad.wld"])
    from_archive = WLDFile()
    from_archive.load_bytes(memoryview(stored), "data.bbb/world.wld")
    assert [(r.id, r.region_name, len(r.contains_maps)) for r in from_archive] == [
        (r.id, r.region_name, len(r.contains_maps)) for r in world]
    with pytest.raises(ValueError, match=r"^data\.bbb/bad\.wld, line 3: IsSea"):
        WLDFile().load_bytes(bad, "data.bbb/bad.wld")


def test_missing_file_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError) as error:
        WLDFile().load(tmp_path / "none.wld")
    assert error.value.filename == str(tmp_path / "none.wld")


def test_maps_and_regions_keep_their_world_alive(tmp_path):
    path = tmp_path / "sample.wld"
    helpers.write_sample_world(path, 40, 5)
    world = WLDFile()
    world.load(path)
    region = world[4]
    map = world[0].contains_maps[0]
    del world
    gc.collect()
    assert region.region_name == "REGION_4"
    assert map.level_name == "Level_0"
    assert len(region.sees_maps) == 4


class Collect(Parser):
    """Records the hooks' calls; the command TAKE takes the next line itself."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def parse_argument(self, argument, value):
        self.calls.append((argument, value))

    def parse_command(self, command):
        self.calls.append(command)
        if command == "TAKE":
            self.calls.append(("took", self.next_line()))
        elif command == "FAIL":
            raise KeyError(command)
        elif command == "AGAIN":
            self.load(self.path)


def test_parser_hooks_written_in_python(tmp_path):
    path = tmp_path / "script.txt"
    path.write_text('MapX 12;\r\n  EndMap;\rQuote "a b";\nTAKE;\nskipped line;\n;\n'
                    "Name \u00e9\u20ac\U0001F600;\nTAKE;\n\u00a0Caf\u00e9 ;\n",
                    encoding="utf-8-sig")
    parser = Collect()
    parser.load(path)
    # The hooks' text comes as str of its own, decoded from UTF-8, kept after the load.
    assert parser.calls == [("MapX", "12"), "EndMap", ("Quote", '"a b"'), "TAKE",
                            ("took", "skipped line;"), "", ("Name", "\u00e9\u20ac\U0001F600"),
                            "TAKE", ("took", "Caf\u00e9 ;")]
    texts = [text for call in parser.calls for text in (call if isinstance(call, tuple) else
                                                         (call,))]
    assert all(type(text) is str for text in texts)
    assert parser.next_line() is None  # no load runs


def test_parse_line_override_sees_every_line_and_can_defer(tmp_path):
    class Lines(Collect):
        def parse_line(self, line):
            self.calls.append(("line", line))
            super().parse_line(line)

    path = tmp_path / "script.txt"
    path.write_text("A 1;\n\nB;\n")
    parser = Lines()
    parser.load(path)
    assert parser.calls == [("line", "A 1;"), ("A", "1"), ("line", ""), ("line", "B;"), "B"]


@pytest.mark.parametrize("command, error", [("FAIL", KeyError), ("AGAIN", RuntimeError)])
def test_errors_in_hooks_end_the_load(tmp_path, command, error):
    path = tmp_path / "script.txt"
    path.write_text(f"first;\n{command};\nnever;\n")
    parser = Collect()
    parser.path = path
    with pytest.raises(error):
        parser.load(path)
    assert parser.calls == ["first", command]


def test_problems_name_the_line_and_what_the_reader_guessed(world, tmp_path):
    # The fixture's script is as the writer writes it, but for a reference to no map.
    (unresolved,) = world.problems
    assert (unresolved.line, unresolved.kind) == (13, "unresolved-reference")
    assert unresolved.what.startswith('ContainsMap "Later_Map" names no map')
    path = tmp_path / "folded.wld"
    path.write_bytes(b"NewMap 1;\r\nLevelName A;\r\nNewMap 2;\r\nEndMap;\r\nStray;\r\n")
    folded = WLDFile()
    folded.load(path)
    nested, stray = folded.problems
    assert (nested.line, nested.kind) == (3, "nested-block")
    assert nested.what.startswith("NewMap inside the block of map 1 opened at line 1")
    assert (stray.line, stray.kind, stray.what) == (
        5, "unknown-line", 'unknown command "Stray" outside any block: ignored')
    assert "nested-block" in repr(nested)
    # The script's CR LF line ends are what save writes.
    assert folded.line_end == "\r\n"
    folded.save(path)
    assert path.read_bytes().count(b"\n") == path.read_bytes().count(b"\r\n") > 0
    folded.line_end = "\n"
    with pytest.raises(ValueError):
        folded.line_end = "\n\r"
    assert folded.line_end == "\n"
    folded.load(path)  # what save wrote holds no guess; the list is cleared by each load
    assert folded.problems == []


# A script as save writes it, so that an import changes only the lines of what it changes.
SAVED = """\
MapUIDCount 10;
ThingManagerUIDCount 3;
START_INITIAL_QUESTS;
Q_One;
END_INITIAL_QUESTS;
NewMap 1;
MapX -12;
LevelName "Harbour_Docks";
EndMap;
NewMap 2;
LevelName "Cliffs";
IsSea true;
EndMap;
NewRegion 7;
RegionName "Harbour";
MiniMapScale 0.5;
ContainsMap "Harbour_Docks";
SeesMap "Cliffs";
EndRegion;
NewRegion 8;
RegionName "Cliffs";
EndRegion;
"""


@pytest.fixture
def saved(tmp_path):
    """The path of a script in the form that save writes, and its export."""
    world = WLDFile()
    path = tmp_path / "world.wld"
    path.write_text(SAVED)
    world.load(path)
    world.save(path)
    return path, json.loads(export_json(path))


def import_edited(path, document, **options):
    edited = path.with_suffix(".json")
    edited.write_text(json.dumps(document))
    return import_json(path, edited, **options)


def test_export_holds_everything_and_an_unchanged_import_writes_nothing(saved):
    path, document = saved
    assert document["$schema"] == "urn:morvane:schema:world-export"
    assert (document["mapUIDCount"], document["thingManagerUIDCount"], document["quests"]) == (
        10, 3, ["Q_One"])
    assert [(m["id"], m["x"], m["levelName"], m["isSea"]) for m in document["maps"]] == [
        (1, -12, "Harbour_Docks", False), (2, 0, "Cliffs", True)]
    harbour = document["regions"][0]
    assert (harbour["miniMapScale"], harbour["containsMaps"], harbour["seesMaps"]) == (
        0.5, [0], [1])
    before = path.stat().st_mtime_ns, path.read_bytes()
    assert import_edited(path, document) is False
    assert (path.stat().st_mtime_ns, path.read_bytes()) == before


def test_a_changed_map_x_is_the_only_line_that_changes(saved):
    path, document = saved
    lines = path.read_text().splitlines()
    document["maps"][0]["x"] = 5
    assert import_edited(path, document) is True
    changed = path.read_text().splitlines()
    assert len(changed) == len(lines)
    assert [(a, b) for a, b in zip(lines, changed) if a != b] == [("MapX -12;", "MapX 5;")]


def test_maps_regions_and_quests_added_removed_and_changed(saved):
    path, document = saved
    document["maps"].append(dict(document["maps"][1], id=3, levelName="Moor", isSea=False))
    document["regions"][0]["containsMaps"] = [0, 2]
    document["regions"][0]["regionName"] = "Bay"
    del document["regions"][1]
    document["quests"] = ["Q_Two", "Q_One"]
    document["mapUIDCount"] = 11
    assert import_edited(path, document) is True
    world = WLDFile()
    world.load(path)
    assert world.problems == []
    assert [r.region_name for r in world] == ["Bay"]
    assert [m.level_name for m in world[0].contains_maps] == ["Harbour_Docks", "Moor"]
    again = json.loads(export_json(path))
    assert (again["quests"], again["mapUIDCount"], len(again["maps"])) == (
        ["Q_Two", "Q_One"], 11, 3)
    # What was written exports as what was imported, but for the file's name.
    assert dict(again, file=None, exported=None) == dict(document, file=None, exported=None)


def test_imports_of_one_export_merge_and_a_conflict_is_settled_by_prefer(saved):
    path, document = saved
    first = json.loads(json.dumps(document))
    first["maps"][0]["x"] = 5
    second = json.loads(json.dumps(document))
    second["maps"][1]["x"] = 6
    assert import_edited(path, first) is True and import_edited(path, second) is True
    now = json.loads(export_json(path))
    assert [m["x"] for m in now["maps"]] == [5, 6]
    # Both sides changed map 0 since the export: nothing written unless settled.
    second["maps"][0]["x"] = 7
    before = path.read_bytes()
    with pytest.raises(RuntimeError, match=r"1 conflict left, nothing written.*map with uid"):
        import_edited(path, second)
    assert path.read_bytes() == before
    assert import_edited(path, second, prefer="first") is False
    assert import_edited(path, second, prefer="last") is True
    assert json.loads(export_json(path))["maps"][0]["x"] == 7
    with pytest.raises(ValueError, match="prefer must be"):
        import_edited(path, second, prefer="both")


def test_an_export_without_fingerprints_is_imported_as_it_stands_with_a_warning(saved):
    path, document = saved
    changed = json.loads(json.dumps(document))
    changed["maps"][0]["x"] = 5
    import_edited(path, changed)
    del document["exported"]
    document["maps"][1]["x"] = 6
    with pytest.warns(UserWarning, match="records no fingerprints"):
        assert import_edited(path, document) is True
    assert [m["x"] for m in json.loads(export_json(path))["maps"]] == [-12, 6]


@pytest.mark.parametrize("edit, error", [
    (lambda d: d["maps"][0].update(x=2**31), r"/maps/0/x: must be an integer from"),
    (lambda d: d["maps"][0].update(colour="red"), r"/maps/0/colour: unknown field"),
    (lambda d: d["regions"][0].update(isOnWorldMap="yes"), r"/regions/0/isOnWorldMap: must be"),
    (lambda d: d["regions"][0]["containsMaps"].append(9), r"/regions/0/containsMaps/1: must be"),
    (lambda d: d["regions"][0].update(miniMapScale=1e39), r"/regions/0/miniMapScale: beyond"),
    (lambda d: d.pop("quests"), r"/quests: missing"),
    (lambda d: d["maps"][1].update(levelName="two\nlines"), r"nothing written"),
])
def test_bad_values_are_refused_naming_their_place_and_nothing_is_written(saved, edit, error):
    path, document = saved
    before = path.read_bytes()
    edit(document)
    with pytest.raises(ValueError, match=error) as raised:
        import_edited(path, document)
    assert "world.json" in str(raised.value)
    assert path.read_bytes() == before


def test_text_that_is_no_json_and_a_missing_file(saved, tmp_path):
    path, _ = saved
    (tmp_path / "bad.json").write_text('{"maps": [')
    with pytest.raises(ValueError, match=r"bad\.json: not valid JSON"):
        import_json(path, tmp_path / "bad.json")
    with pytest.raises(FileNotFoundError):
        import_json(path, tmp_path / "none.json")


def test_a_script_the_reader_guessed_at_is_refused_unless_forced(world, tmp_path):
    # The fixture's script names a map that comes later: the save would drop that guess.
    path = tmp_path / "world.wld"
    document = json.loads(export_json(path))
    document["maps"][0]["x"] = 1
    before = path.read_bytes()
    with pytest.raises(RuntimeError, match=r"world\.wld:13: .*not saved.*force=True"):
        import_edited(path, document)
    assert path.read_bytes() == before
    assert import_edited(path, document, dry_run=True, force=True) is True
    assert path.read_bytes() == before
    assert import_edited(path, document, force=True) is True
    assert "MapX 1;" in path.read_text()
