"""world show / export / save."""

from conftest import run, run_json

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
    assert {"uid", "x", "y", "levelScriptName", "isSea", "loadedOnProximity"} <= set(maps[0])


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
