"""morvane.wld: reading, walking and writing a world script, and the lifetime of its parts."""

import gc
import io

import pytest

import _morvane_helpers as helpers
from morvane.wld import Map, Parser, Region, WLDFile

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
