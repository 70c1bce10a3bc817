"""archive list / extract."""

import struct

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
