"""morvane.stb: levels, flora and the content manager that names their graphics."""

import gc

import pytest

from morvane.bbb import BBBFile
from morvane.stb import ContentManager, ContentObject, Flora, Level, LinkDestination, STBFile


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
