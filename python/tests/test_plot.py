"""WLDFile.to_svg and Level.to_svg: the pictures as SVG text, read back with an XML parser."""

import xml.etree.ElementTree as ET

import pytest

from conftest import LEVELS
from morvane.stb import Level, STBFile
from morvane.wld import WLDFile

SVG = "{http://www.w3.org/2000/svg}"

# Names from game files are untrusted: markup, quotes and a byte that is not UTF-8.
EVIL = '<b>"Docks" & Co</b>'
SCRIPT = f"""\
NewMap 1;
MapX 0;
MapY 0;
LevelName "{EVIL}";
MapUID 501;
EndMap;
NewMap 2;
MapX 1;
MapY 0;
LevelName "Open_Sea";
MapUID 502;
IsSea TRUE;
EndMap;
NewMap 3;
MapX 0;
MapY 0;
LevelName "Docks_Cellar";
MapUID 503;
EndMap;
NewRegion 1;
RegionName "Harbour & <Docks>";
ContainsMap "{EVIL}";
ContainsMap "Docks_Cellar";
EndRegion;
""".encode() + b"NewRegion 2;\nRegionName \"Caf\xff\";\nEndRegion;\n"


def with_class(root, name):
    return [e for e in root.iter() if name in e.get("class", "").split()]


def cells(root):
    return {int(c.get("data-id")): c for c in with_class(root, "map")}


@pytest.fixture
def world(tmp_path) -> WLDFile:
    path = tmp_path / "world.wld"
    path.write_bytes(SCRIPT)
    world = WLDFile()
    world.load(path)
    return world


def test_world_picture_holds_every_map_and_untrusted_names_as_text(world):
    svg = world.to_svg()
    assert isinstance(svg, str)
    root = ET.fromstring(svg.encode())
    drawn = cells(root)
    # The sea map is in no region, which Python cannot reach, and still has its cell.
    assert set(drawn) == {1, 2}
    assert drawn[2].get("class") == "map sea" and drawn[1].get("class") == "map land"
    title = drawn[1].find(SVG + "title").text
    assert EVIL in title and "UID 501" in title and "region Harbour & <Docks>" in title
    assert [e.get("data-id") for e in with_class(root, "unplaced")] == ["3"]
    assert [p.get("data-region") for p in with_class(root, "region-outline")] == \
        ["Harbour & <Docks>"]
    assert "<b>" not in svg
    # The byte that is no UTF-8 is a replacement character (the reader's, or the plot's).
    assert "Caf\ufffd" in svg


def test_world_picture_follows_changes_and_picks_out_a_region(world):
    world["Harbour & <Docks>"].contains_maps[0].x = 5
    drawn = cells(ET.fromstring(world.to_svg().encode()))
    assert drawn[1].get("data-x") == "5"
    assert set(drawn) == {1, 2, 3}  # the cellar has its place to itself now

    picked = ET.fromstring(world.to_svg(region="Harbour & <Docks>").encode())
    assert set(cells(picked)) == {1, 3}
    with pytest.raises(ValueError, match="no region named 'Nowhere'"):
        world.to_svg(region="Nowhere")
    assert ET.fromstring(WLDFile().to_svg().encode()) is not None


def test_level_picture_has_a_point_per_flora(levels_path):
    archive = STBFile()
    archive.open(levels_path)
    name, records = LEVELS[0]
    level = archive.get_level(name)
    root = ET.fromstring(level.to_svg(name).encode())
    points = with_class(root, "flora")
    assert [(float(p.get("data-x")), float(p.get("data-y"))) for p in points] == \
        [(rx, ry) for *_, rx, ry in records]
    assert [p.get("data-graphics") for p in points] == \
        [f"{a} {b} {c}" for a, b, c, *_ in records]
    assert root.find(SVG + "text").text == name
    assert {e.get("data-graphics") for e in with_class(root, "legend-graphics")} == \
        {str(r[0]) for r in records}

    empty = ET.fromstring(Level().to_svg().encode())
    assert with_class(empty, "flora") == [] and with_class(empty, "no-flora")
