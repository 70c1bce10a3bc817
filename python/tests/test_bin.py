"""morvane.bin: the typical job on both variants, edits and saves, errors and entry lifetimes."""

import gc

import pytest

import _morvane_helpers as helpers
from morvane.bbb import BBBFile, BBBWriter
from morvane.bin import BINEntry, BINFile, NamesBINEntry, NamesBINFile
from morvane.core import FileChangedError, FormatError

ENTRIES = [
    ("OBJECT_SWORD_IRON", "WEAPON", b"\x01\x02\x03\x04"),
    ("OBJECT_SHIELD", "ARMOUR", b"shield data"),
    ("OBJECT_SWORD_IRON", "WEAPON", b"the later one"),
    ("", "WEAPON", b""),
]


@pytest.fixture(params=[False, True], ids=["pc", "xbox"])
def database(request, tmp_path):
    names, defs = tmp_path / "names.bin", tmp_path / "defs.bin"
    helpers.write_database(names, defs, ENTRIES, xbox=request.param)
    return names, defs, request.param


def load(names_path, defs_path, progress=None):
    names = NamesBINFile()
    names.load(names_path)
    defs = BINFile(names)
    defs.load(defs_path, progress)
    return names, defs


def test_entries_as_loaded(database):
    names_path, defs_path, xbox = database
    names, defs = load(str(names_path), defs_path)
    assert names.is_pc and defs.is_xbox == xbox
    assert len(defs) == defs.entry_count == 4 and defs.original_file_name == defs_path
    assert [(e.name, e.definition, e.data) for e in defs] == list(ENTRIES)
    assert defs.get_entry_by_name("OBJECT_SWORD_IRON").data == b"the later one"
    first = defs[0]
    assert defs.get_entry_by_enum(first.name_enum) == first
    assert [e.id for e in defs.get_entries_by_definition("WEAPON")] == [0, 2, 3]
    assert defs.get_entries_by_definition("NOTHING") == []
    assert defs.get_entry_by_name("nothing") is None
    assert (first.length, first.is_xbox, first.modified) == (4, xbox, False)
    weapon = names.get_entry_by_name("WEAPON")
    assert isinstance(weapon, NamesBINEntry) and names.get_entry_by_offset(weapon.offset).name == "WEAPON"
    assert "ARMOUR" in [n.name for n in names]
    assert names[-1].name == names[len(names) - 1].name


def test_edit_add_remove_save_and_reload(database, tmp_path):
    names_path, defs_path, _ = database
    names, defs = load(names_path, defs_path)
    sword = defs[0]
    changed = bytearray(sword.data)
    changed[0] ^= 1
    sword.data = changed
    assert sword.modified and defs.modified
    added = defs.add_entry("OBJECT_NEW", "POTION", memoryview(b"new!"))
    assert added.id == 4 and defs.get_entry_by_name("OBJECT_NEW") == added
    removed = defs[1]
    assert defs.remove_entry(removed) and not defs.remove_entry(removed)
    count = len(names)
    defs.save(tmp_path / "saved.bin")
    assert len(names) > count and names.modified  # the save added the names it lacked
    names.save(tmp_path / "saved_names.bin")
    _, again = load(tmp_path / "saved_names.bin", tmp_path / "saved.bin")
    assert [(e.name, e.definition, e.data) for e in again] == [
        (e.name, e.definition, e.data) for e in defs]
    assert again[0].data == bytes(changed)


def test_save_against_another_names_table_leaves_the_own_untouched(database, tmp_path):
    names_path, defs_path, _ = database
    names, defs = load(names_path, defs_path)
    defs.add_entry("OBJECT_OTHER", "MISC", b"x")
    other = NamesBINFile()
    other.load(names_path)
    count = len(names)
    defs.save(tmp_path / "other.bin", names=other)
    assert len(names) == count and len(other) > count


def test_progress_tells_a_callable_each_value_once(database, recorder):
    names_path, defs_path, _ = database
    load(names_path, defs_path, recorder)
    assert recorder.values == [1.0]  # one block; End reports 1.0 again, which is not repeated


def test_an_index_out_of_range_says_how_many_there_are(database):
    names, defs = load(*database[:2])
    with pytest.raises(IndexError, match=f"99999 out of range: there are {len(defs)}"):
        defs[99999]
    with pytest.raises(IndexError, match=f"there are {len(names)}"):
        names[-len(names) - 1]


def test_entries_outlive_their_files(database):
    names_path, defs_path, xbox = database
    names, defs = load(names_path, defs_path)
    entry, removed = defs[0], defs[1]
    defs.remove_entry(removed)
    assert removed.id == -1 and removed.name == "OBJECT_SHIELD"
    name = names[0]
    text = name.name
    del names, defs
    gc.collect()
    assert (entry.id, entry.is_xbox, entry.data) == (-1, False, b"\x01\x02\x03\x04")
    entry.name = "RENAMED"
    assert entry.name == "RENAMED" and name.name == text


def test_definitions_file_keeps_its_names_table_alive(database):
    names_path, defs_path, _ = database
    names, defs = load(names_path, defs_path)
    del names
    gc.collect()
    defs.add_entry("OBJECT_LATE", "LATE", b"")
    defs.save(defs_path)  # resolves against the table given at construction


def test_errors(database, tmp_path):
    names_path, defs_path, _ = database
    names, defs = load(names_path, defs_path)
    with pytest.raises(FileNotFoundError) as error:
        defs.load(tmp_path / "missing.bin")
    assert error.value.filename == str(tmp_path / "missing.bin")
    assert len(defs) == 4  # unchanged
    with pytest.raises(IndexError):
        names[len(names)]
    with pytest.raises(IndexError):
        defs[4]
    with pytest.raises(ValueError):
        defs[0].name = "\u4e00"  # no 8-bit form
    with pytest.raises(ValueError):
        names.add_entry("zero\0inside")
    damaged = tmp_path / "damaged.bin"
    damaged.write_bytes(defs_path.read_bytes()[:30])
    with pytest.raises(FormatError, match="damaged.bin") as error:
        defs.load(damaged)
    assert error.value.file == str(damaged) and error.value.offset > 0
    assert [e.name for e in defs][:2] == ["OBJECT_SWORD_IRON", "OBJECT_SHIELD"]


def test_failing_save_leaves_the_old_file(database, tmp_path):
    names_path, defs_path, _ = database
    _, defs = load(names_path, defs_path)
    before = defs_path.read_bytes()
    folder = tmp_path / "folder"
    folder.mkdir()
    with pytest.raises(OSError):
        defs.save(folder)
    assert defs_path.read_bytes() == before


def test_names_table_of_your_own(tmp_path):
    names = NamesBINFile()
    assert (len(names), names.is_pc, names.original_file_name) == (0, False, None)
    first = names.add_entry("ALPHA")
    assert (first.offset, names.add_entry("BETA").offset) == (4, 14)
    names.save(tmp_path / "own.bin")
    again = NamesBINFile()
    again.load(tmp_path / "own.bin")
    assert [(n.offset, n.enum, n.name) for n in again] == [(n.offset, n.enum, n.name) for n in names]


def test_a_save_over_another_programs_save_is_refused(database, tmp_path):
    names_path, defs_path, _ = database
    names, defs = load(names_path, defs_path)
    theirs = defs_path.read_bytes() + b""
    replaced = tmp_path / "theirs.bin"
    replaced.write_bytes(theirs)
    replaced.replace(defs_path)  # another program saves the file meanwhile
    with pytest.raises(FileChangedError) as error:
        defs.save(defs_path)
    assert error.value.file == str(defs_path)
    assert defs_path.read_bytes() == theirs
    defs.load(defs_path)
    defs.save(defs_path)  # after a new load, and twice in a row
    defs.save(defs_path)


def test_a_load_past_the_expansion_limit_is_refused(database):
    names_path, defs_path, _ = database
    names = NamesBINFile()
    names.load(names_path)
    defs = BINFile(names)
    assert defs.expansion_limit == 0
    defs.expansion_limit = 16
    with pytest.raises(FormatError, match="limit") as error:
        defs.load(defs_path)
    assert error.value.file == str(defs_path)
    defs.expansion_limit = 0
    defs.load(defs_path)
    assert len(defs) == len(ENTRIES)


def test_load_bytes_of_files_kept_in_an_archive(database, tmp_path, recorder):
    names_path, defs_path, xbox = database
    writer = BBBWriter()
    writer.add("db\\names.bin", names_path.read_bytes())
    writer.add("db\\defs.bin", defs_path.read_bytes())
    writer.save(tmp_path / "db.bbb")
    with BBBFile() as archive:
        archive.open(tmp_path / "db.bbb")
        names = NamesBINFile()
        names.load_bytes(archive.extract_data(archive["db\\names.bin"]), "db.bbb/names.bin")
        defs = BINFile(names)
        defs.load_bytes(bytearray(archive.extract_data(archive["db\\defs.bin"])), "db.bbb/defs.bin",
                        recorder)
    disk_names, disk_defs = load(names_path, defs_path)
    assert (str(names.original_file_name), str(defs.original_file_name)) == (
        "db.bbb/names.bin", "db.bbb/defs.bin")
    assert [(n.offset, n.enum, n.name) for n in names] == [(n.offset, n.enum, n.name) for n in disk_names]
    assert [(e.name, e.name_enum, e.definition, e.data) for e in defs] == [
        (e.name, e.name_enum, e.definition, e.data) for e in disk_defs]
    assert defs.is_xbox == xbox and recorder.values
    defs.save(tmp_path / "saved.bin")
    assert (tmp_path / "saved.bin").read_bytes() == defs_path.read_bytes()


def test_load_bytes_errors_name_the_given_name(database):
    names_path, defs_path, _ = database
    names, defs = load(names_path, defs_path)
    with pytest.raises(FormatError, match="^inside: offset 0x") as error:
        defs.load_bytes(memoryview(defs_path.read_bytes()[:30]), "inside")
    assert error.value.file == "inside"
    with pytest.raises(FormatError):
        names.load_bytes(b"short", "names inside")
    assert len(defs) == len(ENTRIES)
    with pytest.raises(TypeError):
        defs.load_bytes("not bytes", "inside")
