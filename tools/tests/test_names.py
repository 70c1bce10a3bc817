"""names list / find."""

import pytest

from conftest import run, run_json


def test_list_gives_every_name_with_its_chained_offset(sample):
    listing = run_json("names", "list", sample / "names.bin", "--json")
    names = listing["names"]
    assert listing["platform"] == "pc"
    assert listing["nameCount"] == len(names) > 10
    # Offsets are derived from positions: 4, then each name's length plus 5 further.
    assert names[0]["offset"] == 4
    for before, after in zip(names, names[1:]):
        assert after["offset"] == before["offset"] + len(before["name"].encode("cp1252")) + 5


def test_list_filters_by_pattern(sample):
    names = run_json("names", "list", sample / "names.bin", "--name", "OBJECT_*", "--json")["names"]
    assert names and all(n["name"].startswith("OBJECT_") for n in names)


@pytest.mark.parametrize("by", ["name", "enum-decimal", "enum-hex", "offset"])
def test_find_by_name_enum_or_offset(sample, by):
    table = sample / "names.bin"
    wanted = run_json("names", "list", table, "--json")["names"][7]
    option, value = {
        "name": ("--name", wanted["name"]),
        "enum-decimal": ("--enum", str(wanted["enum"])),
        "enum-hex": ("--enum", hex(wanted["enum"])),
        "offset": ("--offset", str(wanted["offset"])),
    }[by]
    assert run_json("names", "find", table, option, value, "--json")["names"] == [wanted]


@pytest.mark.parametrize("option,value", [("--name", "NO_SUCH_NAME"), ("--enum", "0x0"),
                                          ("--offset", "5")])
def test_find_nothing_exits_1(sample, option, value):
    result = run("names", "find", sample / "names.bin", option, value, status=1)
    assert "names.bin" in result.stderr and result.stdout == ""


def test_text_listing_has_a_heading_and_one_line_per_name(sample):
    lines = run("names", "list", sample / "names.bin").stdout.splitlines()
    count = run_json("names", "list", sample / "names.bin", "--json")["nameCount"]
    assert lines[0].split() == ["offset", "enum", "name"]
    assert len(lines) == count + 1
