"""morvane.bbb: walking and extracting an archive, its errors and the lifetime of entries."""

import gc
import os
import struct
from pathlib import Path

import pytest

import _morvane_helpers as helpers
from conftest import ARCHIVE_ENTRIES
from morvane.bbb import BBBEntry, BBBFile, BBBWriter
from morvane.core import FileChangedError, FormatError


def opened(path) -> BBBFile:
    archive = BBBFile()
    archive.open(path)
    return archive


def test_directory_as_a_sequence(archive_path):
    archive = opened(str(archive_path))
    assert len(archive) == archive.entry_count == 3
    assert [e.file_name for e in archive] == [name for name, _ in ARCHIVE_ENTRIES]
    assert archive[-1].file_name == "sounds/wind.wav"
    assert [e.file_size for e in archive] == [len(data) for _, data in ARCHIVE_ENTRIES]
    with pytest.raises(IndexError):
        archive[3]


def test_lookup_by_name_ignores_letter_case(archive_path):
    archive = opened(archive_path)
    assert archive["TEXTURES\\stone.DDS"].file_name == "textures\\Stone.dds"
    assert "README.TXT" in archive and "nothing" not in archive
    assert archive.get("nothing") is None
    with pytest.raises(KeyError):
        archive["nothing"]


@pytest.mark.parametrize("spelling, stored", [
    ("textures/stone.dds", "textures\\Stone.dds"),
    ("TEXTURES\\STONE.DDS", "textures\\Stone.dds"),
    ("Sounds\\Wind.WAV", "sounds/wind.wav"),
    ("./sounds//wind.wav", "sounds/wind.wav"),
])
def test_lookup_takes_both_separators_as_extraction_does(archive_path, spelling, stored):
    archive = opened(archive_path)
    assert archive.get(spelling).file_name == stored
    assert archive[spelling].file_name == stored and spelling in archive


def test_archive_loads_as_the_other_file_classes_and_from_its_constructor(archive_path,
                                                                          recorder):
    names = [name for name, _ in ARCHIVE_ENTRIES]
    loaded = BBBFile()
    loaded.load(archive_path)
    assert [e.file_name for e in loaded] == names
    with BBBFile(archive_path, recorder) as archive:
        assert [e.file_name for e in archive] == names
    assert recorder.values == [1.0] and len(archive) == 0
    with pytest.raises(FileNotFoundError):
        BBBFile(archive_path.with_name("missing.bbb"))


def test_archive_repr_names_its_file(archive_path):
    archive = BBBFile(str(archive_path))
    assert repr(archive) == f"<BBBFile {str(archive_path)!r} of 3 entries>"
    archive.close()
    assert repr(archive) == "<BBBFile closed>"


def test_extraction_to_memory_and_to_folders(archive_path, tmp_path):
    archive = opened(archive_path)
    for name, data in ARCHIVE_ENTRIES:
        assert archive.extract_data(archive[name]) == data
    out = tmp_path / "out"
    for entry in archive:
        archive.extract_file(out, entry)
    assert (out / "textures" / "Stone.dds").read_bytes() == ARCHIVE_ENTRIES[1][1]
    assert (out / "sounds" / "wind.wav").read_bytes() == b""
    archive.extract_file(str(out / "again"), archive[0])  # a str path serves as well
    assert (out / "again" / "readme.txt").read_bytes() == b"hello archive"


@pytest.mark.parametrize("name", ["../escape.txt", "/absolute.txt", "a\\..\\..\\up.txt"])
def test_names_that_leave_the_folder_are_value_errors(tmp_path, name):
    path = tmp_path / "bad.bbb"
    helpers.write_archive(path, [(name, b"x")])
    archive = opened(path)
    with pytest.raises(ValueError):
        archive.extract_file(tmp_path / "out", archive[0])
    assert not (tmp_path / "out").exists()


def test_missing_file_is_file_not_found_with_its_path(tmp_path):
    missing = tmp_path / "missing.bbb"
    with pytest.raises(FileNotFoundError) as error:
        BBBFile().open(missing)
    assert error.value.filename == str(missing)
    with pytest.raises(IsADirectoryError):
        BBBFile().open(tmp_path)


def test_damaged_archive_is_runtime_error_naming_the_file(archive_path):
    data = archive_path.read_bytes()
    archive_path.write_bytes(data[:-5])  # the directory's last record runs past the end
    archive = BBBFile()
    with pytest.raises(RuntimeError, match=str(archive_path.name)):
        archive.open(archive_path)
    assert len(archive) == 0


def test_progress_callable_and_sink(archive_path, recorder, sink):
    BBBFile().open(archive_path, recorder)
    assert recorder.values == [1.0]  # Begin(3), End: the directory reports no steps
    BBBFile().open(archive_path, progress=sink)
    assert sink.values == [1.0]
    with pytest.raises(TypeError):
        BBBFile().open(archive_path, progress=42)


def test_error_raised_by_the_progress_callable_reaches_the_caller(archive_path):
    class Stop(Exception):
        pass

    def stop(value):
        raise Stop(value)

    archive = BBBFile()
    with pytest.raises(Stop):
        archive.open(archive_path, stop)


def test_entry_keeps_its_archive_alive(archive_path, tmp_path):
    entry = opened(archive_path)[1]
    gc.collect()
    assert entry.file_name == "textures\\Stone.dds"
    assert entry.archive.extract_data(entry) == ARCHIVE_ENTRIES[1][1]


def test_entries_of_a_closed_or_reopened_archive_are_refused(archive_path, tmp_path):
    archive = opened(archive_path)
    entry = archive[0]
    archive.close()
    with pytest.raises(ValueError, match="closed or reopened"):
        entry.file_name
    with pytest.raises(ValueError):
        archive.extract_data(entry)
    archive.open(archive_path)
    with pytest.raises(ValueError):
        entry.file_size
    fresh = archive[0]
    with BBBFile() as other:
        other.open(archive_path)
        with pytest.raises(ValueError, match="another archive"):
            other.extract_data(fresh)
        kept = other[0]
    with pytest.raises(ValueError):
        kept.file_name  # leaving the with block closed it


def contents(path):
    with BBBFile() as archive:
        archive.open(path)
        return [(e.file_name, archive.extract_data(e)) for e in archive]


def test_writer_creates_an_archive_from_bytes_and_paths(tmp_path, recorder):
    (tmp_path / "big.bin").write_bytes(b"\x5a" * 200000)
    writer = BBBWriter()
    writer.add("data\\big.bin", tmp_path / "big.bin")
    writer.add("notes.txt", str(tmp_path / "big.bin"))  # a str is a path
    writer.add("NOTES.TXT", bytearray(b"replaced"))      # letter case ignored
    writer.add("view.bin", memoryview(b"abc"))
    writer.block_size = 4096
    assert writer.names == ["data\\big.bin", "notes.txt", "view.bin"]
    assert len(writer) == writer.entry_count == 3 and "Notes.txt" in writer
    writer.save(tmp_path / "new.bbb", progress=recorder)
    assert contents(tmp_path / "new.bbb") == [
        ("data\\big.bin", b"\x5a" * 200000), ("notes.txt", b"replaced"), ("view.bin", b"abc")]
    assert recorder.values[-1] == 1.0 and recorder.values == sorted(recorder.values)


@pytest.mark.parametrize("name, data, error", [
    ("", b"x", ValueError),
    ("tab\there", b"x", ValueError),
    ("\u65e5\u672c", b"x", ValueError),
    ("fine", 42, TypeError),
    ("fine", "/no/such/file", FileNotFoundError),
    # names that extraction refuses
    ("..\\x", b"x", ValueError),
    ("CON", b"x", ValueError),
    ("trail.", b"x", ValueError),
    ("maps/lpt1.txt", b"x", ValueError),
    ("C:x.txt", b"x", ValueError),
    ("/abs.txt", b"x", ValueError),
])
def test_writer_refuses_what_it_cannot_store(name, data, error):
    writer = BBBWriter()
    with pytest.raises(error):
        writer.add(name, data)
    assert len(writer) == 0


def test_writer_takes_two_spellings_of_one_file_as_one_entry(tmp_path):
    writer = BBBWriter()
    writer.add("sounds/ambient/gulls.wav", b"old")
    writer.add("Sounds\\Ambient\\GULLS.wav", b"edited")
    assert writer.names == ["sounds/ambient/gulls.wav"]
    assert "sounds\\ambient\\gulls.wav" in writer
    writer.save(tmp_path / "one.bbb")
    assert contents(tmp_path / "one.bbb") == [("sounds/ambient/gulls.wav", b"edited")]
    assert writer.remove("SOUNDS\\ambient/gulls.wav") and len(writer) == 0


def test_writer_keeps_one_of_two_entries_of_one_file(tmp_path):
    # Older versions stored both spellings; extraction refuses such an archive.
    doubled = tmp_path / "doubled.bbb"
    records = b""
    for i, name in enumerate([b"a/x.txt", b"keep", b"A\\X.txt"]):
        records += (bytes(12) + struct.pack("<II", 1, 32 + i) + bytes(4) +
                    struct.pack("<I", len(name)) + name + bytes(8) + bytes(8))
    doubled.write_bytes(bytes(16) + struct.pack("<IiII", 64, 3, 3, 35) + b"123" + bytes(12) +
                        records)
    writer = BBBWriter(doubled)
    writer.remove_at(0)
    with pytest.raises(IndexError):
        writer.remove_at(2)
    writer.save(tmp_path / "kept.bbb")
    assert contents(tmp_path / "kept.bbb") == [("keep", b"2"), ("A\\X.txt", b"3")]


def test_writer_updates_in_place_and_compacts(archive_path, tmp_path):
    before = archive_path.read_bytes()
    writer = BBBWriter(archive_path)
    assert writer.block_size == 64
    writer.add("readme.txt", b"a new readme")
    assert writer.remove("SOUNDS/WIND.WAV") and not writer.remove("sounds/wind.wav")
    writer.update()
    after = archive_path.read_bytes()
    assert after[32:len(before)] == before[32:]  # only the header of the old bytes changed
    expected = [("readme.txt", b"a new readme"), ARCHIVE_ENTRIES[1]]
    assert contents(archive_path) == expected

    with pytest.raises(RuntimeError, match="bytes 32 to 45"):
        writer.save(tmp_path / "compact.bbb", compact=True)
    writer.save(tmp_path / "compact.bbb", compact=True, discard_uncovered=True)
    assert contents(tmp_path / "compact.bbb") == expected
    assert (tmp_path / "compact.bbb").stat().st_size < len(after)
    with pytest.raises(RuntimeError):
        BBBWriter().update()


def test_writer_refuses_a_source_that_changed_or_is_damaged(archive_path, tmp_path):
    writer = BBBWriter(archive_path)
    writer.add("x", b"x")
    other = BBBWriter(archive_path)
    other.add("y", b"y")
    other.update()
    with pytest.raises(FileChangedError):
        writer.update()
    archive_path.write_bytes(archive_path.read_bytes()[:-5])
    with pytest.raises(FormatError):
        BBBWriter(archive_path)
