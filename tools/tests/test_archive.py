"""archive list / extract."""

import os
import struct
from pathlib import Path

import pytest

from conftest import file_bytes, run, run_json


def directory(path):
    """The archive's records as (name, size, offset, position of the size field)."""
    data = path.read_bytes()
    count, position = struct.unpack_from("<II", data, 24)
    position += 12
    records = []
    for _ in range(count):
        size, offset = struct.unpack_from("<II", data, position + 12)
        name_length = struct.unpack_from("<I", data, position + 24)[0]
        name = data[position + 28:position + 28 + name_length].decode("cp1252")
        dev_at = position + 28 + name_length + 8
        dev_length = struct.unpack_from("<I", data, dev_at)[0]
        extra_at = dev_at + 4 + dev_length
        extra_length = struct.unpack_from("<I", data, extra_at)[0]
        records.append((name, size, offset, position + 12))
        position = extra_at + 4 + extra_length
    return records


def test_list_gives_names_sizes_and_offsets(sample):
    archive = sample / "archive.bbb"
    listing = run_json("archive", "list", archive, "--json")
    assert [(e["name"], e["size"], e["offset"]) for e in listing["entries"]] == [
        r[:3] for r in directory(archive)]
    assert any(e["name"].replace("\\", "/").count("/") >= 2 for e in listing["entries"])
    text = run("archive", "list", archive).stdout.splitlines()
    assert text[0].split() == ["index", "size", "offset", "name"]
    assert len(text) == listing["entryCount"] + 1


def test_extract_all_writes_each_file_under_its_folders(sample, tmp_path):
    archive = sample / "archive.bbb"
    data = archive.read_bytes()
    out = tmp_path / "out"
    run("archive", "extract", archive, "-o", out)
    expected = {name.replace("\\", "/"): data[offset:offset + size]
                for name, size, offset, _ in directory(archive)}
    assert file_bytes(out) == expected


def test_extract_matching_patterns_ignores_case_and_slash_direction(sample, tmp_path):
    archive = sample / "archive.bbb"
    names = [r[0].replace("\\", "/") for r in directory(archive)]
    folder = next(n.split("/")[0] for n in names if "/" in n)
    out = tmp_path / "out"
    result = run_json("archive", "extract", archive, folder.upper() + "/*", "-o", out, "--json")
    wanted = [n for n in names if n.lower().startswith(folder.lower() + "/")]
    assert sorted(file_bytes(out)) == sorted(wanted)
    assert [n.replace("\\", "/") for n in result["extracted"]] == wanted


def test_a_pattern_that_matches_nothing_extracts_nothing(sample, tmp_path):
    out = tmp_path / "out"
    result = run("archive", "extract", sample / "archive.bbb", "*", "no_such_*", "-o", out,
                 status=1)
    assert "no_such_*" in result.stderr
    assert not out.exists() or file_bytes(out) == {}


def test_entry_data_past_the_end_leaves_no_partial_file(workspace, tmp_path):
    archive = workspace / "archive.bbb"
    data = bytearray(archive.read_bytes())
    records = directory(archive)
    name, _, _, size_at = records[-1]
    struct.pack_into("<I", data, size_at, len(data))  # runs past the end of the file
    archive.write_bytes(bytes(data))
    out = tmp_path / "out"
    result = run("archive", "extract", archive, "-o", out, status=1)
    assert "archive.bbb" in result.stderr and len(result.stderr.splitlines()) == 1
    extracted = file_bytes(out) if out.exists() else {}
    assert name.replace("\\", "/") not in extracted
    good = {n.replace("\\", "/"): bytes(data[o:o + s]) for n, s, o, _ in records[:-1]}
    assert all(good.get(path) == content for path, content in extracted.items())


def write_archive(path, entries, block_size=65536):
    """Writes an archive of (name, data) pairs, names as 8-bit text: the 32-byte header, the
    data back to back, then the directory (12-byte dev header, one record per entry, with no
    dev name and no extra block)."""
    data = b""
    records = b""
    for name, content in entries:
        raw = name.encode("cp1252")
        records += (bytes(12) + struct.pack("<II", len(content), 32 + len(data)) + bytes(4) +
                    struct.pack("<I", len(raw)) + raw + bytes(8) + struct.pack("<II", 0, 0))
        data += content
    header = bytes(16) + struct.pack("<IiII", block_size, 1, len(entries), 32 + len(data))
    path.write_bytes(header + data + bytes(12) + records)
    return path


def snapshot(folder):
    """Every item under `folder`, links not followed: a file's bytes, a link's target or
    None for a folder."""
    items = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = Path(root) / name
            key = path.relative_to(folder).as_posix()
            items[key] = (os.readlink(path) if path.is_symlink() else
                          None if path.is_dir() else path.read_bytes())
    return items


def outside_link(out, name):
    """A link `name` under `out` to a folder beside it, which extraction must not reach."""
    outside = out.parent / "outside"
    outside.mkdir(exist_ok=True)
    (out / name).parent.mkdir(parents=True, exist_ok=True)
    (out / name).symlink_to(outside)


REFUSED = [
    # entries, extra arguments, something to put in the way under out, the problem lines
    pytest.param([("a.txt", b"1"), ("a.txt", b"2")], [], None,
                 ['entry 0 "a.txt" and entry 1 "a.txt" name the same file'], id="same name"),
    pytest.param([("d/a.txt", b"1"), ("d\\a.txt", b"2")], [], None,
                 ['entry 0 "d/a.txt" and entry 1 "d\\a.txt" name the same file'],
                 id="slash direction"),
    pytest.param([("Tex/A.dds", b"1"), ("x", b""), ("tex\\a.DDS", b"2")], [], None,
                 ['entry 0 "Tex/A.dds" and entry 2 "tex\\a.DDS" name the same file '
                  '(letter case ignored)'], id="letter case"),
    pytest.param([("\u00c9t\u00e9.txt", b"1"), ("\u00e9T\u00c9.TXT", b"2")], [], None,
                 ['entry 0 "\u00c9t\u00e9.txt" and entry 1 "\u00e9T\u00c9.TXT" name the same '
                  'file (letter case ignored)'], id="letter case beyond ASCII"),
    pytest.param([("a", b"1"), ("a/b", b"2")], ["--overwrite"], None,
                 ['entry 0 "a" is a file where entry 1 "a/b" needs a folder'],
                 id="a file and a folder of the same name"),
    pytest.param([("Maps/Level/x.bin", b"1"), ("maps\\level", b"2")], ["--overwrite"], None,
                 ['entry 1 "maps\\level" is a file where entry 0 "Maps/Level/x.bin" needs a '
                  'folder (letter case ignored)'], id="a folder, then a file of its name"),
    pytest.param([("line\nbreak.txt", b"1"), ("ok.txt", b"2")], [], None,
                 ['cannot extract entry "line\\nbreak.txt" under OUT: the name holds a control '
                  'character'], id="a newline"),
    pytest.param([("ok.txt", b""), ("../up.txt", b"1"), ("/abs\x1b.txt", b"2"), ("", b"3")],
                 ["--overwrite"], None,
                 ['cannot extract entry "../up.txt" under OUT: the name climbs out of the folder',
                  'cannot extract entry "/abs\\x1B.txt" under OUT: the name holds a control '
                  'character',
                  'cannot extract entry "" under OUT: the name is empty'],
                 id="names the library refuses"),
    pytest.param([("first.txt", b"1"), ("taken.txt", b"2")], ["--overwrite"],
                 lambda out: (out / "taken.txt" / "inner").mkdir(parents=True),
                 ['entry 1 "taken.txt": OUT/taken.txt is a folder'], id="a folder in the way"),
    pytest.param([("first.txt", b"1"), ("maps/a.bin", b"2")], [],
                 lambda out: (out / "maps").write_bytes(b"a file"),
                 ['entry 1 "maps/a.bin": OUT/maps is a file where a folder goes'],
                 id="a file in the way"),
    pytest.param([("first.txt", b"1"), ("textures\\evil.dds", b"2"), ("ui/b.dds", b"3")], [],
                 lambda out: (outside_link(out, "textures"), outside_link(out, "ui/b.dds")),
                 ['entry 1 "textures\\evil.dds": OUT/textures is a link, which extraction does '
                  'not follow',
                  'entry 2 "ui/b.dds": OUT/ui/b.dds is a link, which extraction does not follow'],
                 id="links in the way"),
]


@pytest.mark.parametrize("entries, arguments, in_the_way, problems", REFUSED)
def test_names_that_cannot_all_be_written_extract_nothing(tmp_path, entries, arguments,
                                                          in_the_way, problems):
    archive = write_archive(tmp_path / "a.bbb", entries)
    out = tmp_path / "out"
    if in_the_way:
        out.mkdir()
        in_the_way(out)
    before = snapshot(tmp_path)
    result = run("archive", "extract", archive, "-o", out, *arguments, status=1)
    lines = result.stderr.splitlines()
    assert lines[:-1] == [f"morvane: {archive}: " + p.replace("OUT", str(out)) for p in problems]
    assert lines[-1].startswith(f"morvane: {archive}: nothing was extracted")
    assert snapshot(tmp_path) == before


def test_with_overwrite_the_later_of_two_entries_of_the_same_file_wins(tmp_path):
    archive = write_archive(tmp_path / "a.bbb", [
        ("a.txt", b"first"), ("sub/B.txt", b"1"), ("A.TXT", b"second"), ("keep", b"k"),
        ("sub\\b.txt", b"2")])
    out = tmp_path / "out"
    result = run_json("archive", "extract", archive, "-o", out, "--overwrite", "--json")
    assert file_bytes(out) == {"A.TXT": b"second", "keep": b"k", "sub/b.txt": b"2"}
    assert result["extracted"] == ["A.TXT", "keep", "sub\\b.txt"]
    assert result["superseded"] == ["a.txt", "sub/B.txt"] and result["replaced"] == []
    assert result["bytes"] == 8
    text = run("archive", "extract", archive, "-o", tmp_path / "again", "--overwrite").stdout
    assert "2 earlier entries replaced by later ones of the same name" in text


def test_listings_show_control_characters_escaped_and_json_keeps_them(tmp_path):
    names = ["line\nbreak.txt", "tab\there", "bell\x07\x7f", "plain\u00e9.txt"]
    archive = write_archive(tmp_path / "a.bbb", [(name, b"x") for name in names])
    lines = run("archive", "list", archive).stdout.splitlines()
    assert len(lines) == len(names) + 1
    assert [line.split("  ")[-1] for line in lines[1:]] == [
        "line\\nbreak.txt", "tab\\there", "bell\\x07\\x7F", "plain\u00e9.txt"]
    listing = run_json("archive", "list", archive, "--json")
    assert [entry["name"] for entry in listing["entries"]] == names


def test_two_entries_of_one_file_refuse_extraction_and_say_how_to_repair_it(tmp_path):
    archive = write_archive(tmp_path / "a.bbb", [
        ("sounds/gulls.wav", b"old"), ("keep", b"k"), ("sounds\\gulls.wav", b"edited")])
    out = tmp_path / "out"
    summary = run("archive", "extract", archive, "-o", out, status=1).stderr.splitlines()[-1]
    assert f"morvane archive remove {archive} --index N" in summary
    assert not out.exists()
    run("archive", "remove", archive, "--index", "0")
    assert [r[0] for r in directory(archive)] == ["keep", "sounds\\gulls.wav"]
    run("archive", "extract", archive, "-o", out)
    assert file_bytes(out) == {"keep": b"k", "sounds/gulls.wav": b"edited"}
    result = run("archive", "remove", archive, "--index", "2", status=1)
    assert "no entry 2" in result.stderr and len(directory(archive)) == 2


def stamps(folder):
    """Each file's inode and modification time: a file rewritten or replaced changes them."""
    return {p.relative_to(folder).as_posix(): (p.stat().st_ino, p.stat().st_mtime_ns)
            for p in folder.rglob("*") if p.is_file()}


def test_extraction_over_edited_files_replaces_them_only_with_overwrite(sample, tmp_path):
    archive = sample / "archive.bbb"
    out = tmp_path / "out"
    first = run_json("archive", "extract", archive, "-o", out, "--json")
    assert first["replaced"] == [] and first["unchanged"] == []
    original = file_bytes(out)
    (out / "readme.txt").write_bytes(b"my own notes")
    (out / "sounds/ambient/harbour_gulls.wav").write_bytes(b"an edited sound")
    before = stamps(out)

    # Without --overwrite: the edited files are listed and nothing is written.
    result = run("archive", "extract", archive, "-o", out, status=1)
    lines = result.stderr.splitlines()
    assert lines[:-1] == [
        f'morvane: {archive}: entry 4 "sounds/ambient/harbour_gulls.wav": '
        f'{out}/sounds/ambient/harbour_gulls.wav exists and differs from the entry',
        f'morvane: {archive}: entry 7 "readme.txt": {out}/readme.txt exists and differs from '
        'the entry']
    assert "--overwrite replaces the files that differ" in lines[-1]
    assert stamps(out) == before and (out / "readme.txt").read_bytes() == b"my own notes"

    # With it: only those two are written, and both outputs name them; the others stay as
    # they are, not even rewritten.
    result = run_json("archive", "extract", archive, "-o", out, "--overwrite", "--json")
    assert result["replaced"] == result["extracted"] == [
        "sounds/ambient/harbour_gulls.wav", "readme.txt"]
    assert len(result["unchanged"]) == len(original) - 2 and result["superseded"] == []
    assert file_bytes(out) == original
    after = stamps(out)
    assert {k for k in after if after[k] != before[k]} == {
        "readme.txt", "sounds/ambient/harbour_gulls.wav"}

    (out / "readme.txt").write_bytes(b"edited again")
    text = run("archive", "extract", archive, "-o", out, "--overwrite").stdout
    assert "Replaced readme.txt, which differed from its entry" in text
    assert "1 replaced; 7 files already as stored, left alone" in text
    # A folder that holds the archive's files already: nothing to do, nothing written.
    again = stamps(out)
    run("archive", "extract", archive, "-o", out)
    assert stamps(out) == again
