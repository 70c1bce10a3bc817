"""morvane.stb: levels, flora and the content manager that names their graphics."""

import gc
import json
import math
import struct

import pytest

from morvane.bbb import BBBFile
from morvane.stb import (ContentManager, ContentObject, Flora, Level, LinkDestination, STBFile,
                         STBWriter)


@pytest.fixture
def content():
    manager = ContentManager.instance()
    manager.clear()
    yield manager
    manager.clear()


def opened(path) -> STBFile:
    archive = STBFile()
    archive.open(path)
    return archive


def test_level_lookup_and_flora(levels_path, capfd):
    archive = opened(levels_path)
    assert isinstance(archive, BBBFile) and "__STATIC_MAP_COMMON_HEADER__" in archive
    level = archive.get_level("greywater_HARBOUR")
    assert len(level) == level.flora_count == 2
    first, second = level
    assert [first.graphics_id(i) for i in range(3)] == [11, 12, 13]
    assert (first.x, first.y) == (1.5, -2.25)
    assert level[-1].graphics_id(2) == second.graphics_id(2) == 23
    assert repr(level) == "<Level of 2 flora>"
    assert repr(first) == "<Flora graphics (11, 12, 13) at (1.5, -2.25)>"
    assert "STB Level: greywater_HARBOUR" in capfd.readouterr().out
    assert len(archive.get_level("Empty_Cave")) == 0


def test_static_archive_opens_from_its_constructor(levels_path, capfd):
    archive = STBFile(levels_path)
    assert repr(archive) == f"<STBFile {str(levels_path)!r} of 3 entries>"
    assert len(archive.get_level("Empty_Cave")) == 0


def test_unknown_level_is_none(levels_path, capfd):
    assert opened(levels_path).get_level("Nowhere") is None
    assert "STB: Level Nowhere not found" in capfd.readouterr().out


def test_errors(levels_path):
    archive = opened(levels_path)
    flora = archive.get_level("Greywater_Harbour")[0]
    with pytest.raises(IndexError):
        flora.graphics_id(3)
    with pytest.raises(IndexError):
        archive.get_level("Empty_Cave")[0]
    archive.close()
    with pytest.raises(RuntimeError, match="not open"):
        archive.get_level("Greywater_Harbour")


def test_flora_setters_and_a_flora_of_your_own():
    flora = Flora()
    assert (flora.graphics_id(0), flora.x, flora.y) == (0, 0.0, 0.0)
    flora.set_graphics_id(1, 42)
    flora.x = 3.5
    assert (flora.graphics_id(0), flora.graphics_id(1), flora.x) == (0, 42, 3.5)
    assert len(Level()) == 0


def test_level_outlives_its_archive_and_flora_its_level(levels_path):
    level = opened(levels_path).get_level("Greywater_Harbour")
    flora = level[1]
    del level
    gc.collect()
    assert flora.graphics_id(0) == 21


def test_content_manager_names_graphics_in_the_dump(levels_path, content, capfd):
    content.add_object(LinkDestination.Graphics, 12, "TREE_OAK")
    opened(levels_path).get_level("Greywater_Harbour")
    out = capfd.readouterr().out
    assert " gfx2: 12 TREE_OAK" in out and " gfx1: 11 ?" in out
    found = content.find_entry(LinkDestination.Graphics, 12)
    content.clear()
    # A copy: it stays valid after the manager forgot the object.
    assert isinstance(found, ContentObject) and found.name == "TREE_OAK"
    assert content.find_entry(LinkDestination.Graphics, 12) is None


# -- writing levels back ------------------------------------------------------------------

def read_back(path, name):
    archive = opened(path)
    return archive.get_level(name)


def test_a_level_edited_in_python_is_written_back_byte_for_byte(levels_path, capfd):
    writer = STBWriter(levels_path)
    assert writer.level_names() == ["Greywater_Harbour", "Empty_Cave"]
    level = writer.get_level("GREYWATER_HARBOUR")
    first, second = level
    odd = Flora(first.record)
    odd.set_field("unused24", b"\xa1\xb2\xc3\xd4")
    odd.set_field("u5", 255)
    odd.record = odd.record[:12] + struct.pack("<I", 0x7FC01234) + odd.record[16:]  # a NaN
    fields = bytes(range(170))
    edited = Level([second, odd, first], fields=fields)  # reordered, one added
    writer.set_level("greywater_harbour", edited)
    writer.set_level("New_Level", Level([odd]))
    assert writer.remove_level("empty_cave") and writer.modified
    writer.update()
    assert not writer.modified

    back = read_back(levels_path, "Greywater_Harbour")
    assert [flora.record for flora in back] == [second.record, odd.record, first.record]
    assert back.fields == fields and back.block() == edited.block()
    assert math.isnan(back[1].field("x")) and back[1].field("unused24") == b"\xa1\xb2\xc3\xd4"
    assert STBWriter(levels_path).level_names() == ["Greywater_Harbour", "New_Level"]
    assert read_back(levels_path, "Empty_Cave") is None


def test_bad_names_and_values_are_refused(levels_path):
    writer = STBWriter(levels_path)
    for name in ["\u65e5\u672c", "a\0b", "n" * 256]:
        with pytest.raises(ValueError, match="level"):
            writer.set_level(name, Level())
    assert not writer.modified
    flora = Flora()
    with pytest.raises(ValueError, match="from 0 to 255"):
        flora.set_field("u2", 256)
    with pytest.raises(ValueError):
        flora.set_field("gfx1", -1)
    with pytest.raises(KeyError):
        flora.field("colour")
    with pytest.raises(ValueError, match="64 bytes"):
        Flora(b"short")
    with pytest.raises(ValueError, match="170 bytes"):
        Level([], fields=b"short")
    assert Flora.field_names()[:4] == ["gfx1", "gfx2", "gfx3", "x"]


def test_json_export_and_import_as_the_tool_does(levels_path):
    writer = STBWriter(levels_path)
    text = writer.export_json()
    assert writer.import_json(text) == {"changed": [], "added": [], "removed": [],
                                        "conflicts": []}
    assert not writer.modified
    document = json.loads(text)
    document["levels"][0]["flora"][0]["rx"] = 4.5
    document["levels"][0]["flora"][1]["u2"] = 300
    with pytest.raises(ValueError, match='level 0 "Greywater_Harbour", flora record 1'):
        writer.import_json(json.dumps(document), "edit.json")
    assert not writer.modified
    document["levels"][0]["flora"][1]["u2"] = 3
    assert writer.import_json(json.dumps(document))["changed"] == ["Greywater_Harbour"]
    writer.save(levels_path)
    assert read_back(levels_path, "Greywater_Harbour")[0].x == 4.5
    assert json.loads(STBWriter(levels_path).export_json(["empty_cave"]))["complete"] is False
    with pytest.raises(KeyError):
        writer.export_json(["Nowhere"])


def test_json_import_merges_what_changed_since_the_export(levels_path):
    writer = STBWriter(levels_path)
    base = json.loads(writer.export_json())

    def with_rx(record, value, fingerprints=True):
        document = json.loads(json.dumps(base))
        document["levels"][0]["flora"][record]["rx"] = value
        if not fingerprints:
            del document["exported"]
        return json.dumps(document)

    def rx():
        level = writer.get_level("Greywater_Harbour")
        return [level[0].field("rx"), level[1].field("rx")]

    old = rx()
    writer.import_json(with_rx(0, 5.25))
    assert writer.import_json(with_rx(1, 2.5))["changed"] == ["Greywater_Harbour"]
    assert rx() == [5.25, 2.5]
    with pytest.raises(ValueError, match="level 'Greywater_Harbour' changed both"):
        writer.import_json(with_rx(0, 3.75), "b.json")
    assert rx() == [5.25, 2.5]
    kept = writer.import_json(with_rx(0, 3.75), prefer="first")
    assert kept["changed"] == [] and kept["conflicts"][0]["records"] == [0]
    assert writer.import_json(with_rx(0, 3.75), prefer="last")["changed"] == ["Greywater_Harbour"]
    assert rx() == [3.75, 2.5]
    with pytest.raises(ValueError, match="prefer must be"):
        writer.import_json(with_rx(0, 3.75), prefer="mine")
    with pytest.warns(UserWarning, match="records no fingerprints"):
        writer.import_json(with_rx(1, 4.5, fingerprints=False))
    assert rx() == [old[0], 4.5]
