"""Every error line names the file it is about, and shows file names escaped."""

import os
import subprocess

import pytest

from conftest import PROGRAM, file_bytes, run


def one_error_line(result):
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    return lines[0]


@pytest.mark.parametrize("command", [["archive", "add", "archive.bbb"],
                                     ["archive", "create", "archive.bbb"]])
def test_an_archive_past_32_bit_offsets_is_refused_naming_it(workspace, command):
    # Two sparse files of 2.5 GB: nothing of them is read before the refusal.
    for name in ("a.big", "b.big"):
        with open(workspace / name, "wb") as f:
            f.truncate(2500 * 1024 * 1024)
    before = (workspace / "archive.bbb").read_bytes()
    line = one_error_line(run(*command, "a.big", "b.big", status=1, cwd=workspace))
    assert line.startswith("morvane: archive.bbb: nothing was written: the archive would be "), line
    assert (workspace / "archive.bbb").read_bytes() == before


OVERFLOW = "1e999999"


def test_a_number_past_a_double_names_the_patch_file(workspace):
    patch = workspace / "mod.json"
    patch.write_text('{"format": "morvane-definitions-patch", "version": 1, "platform": "pc", '
                     f'"changes": [{OVERFLOW}]}}')
    before = file_bytes(workspace)
    line = one_error_line(run("defs", "patch", workspace / "names.bin", workspace / "defs.bin",
                              patch, status=1))
    assert f"{patch}: offset 0x" in line and "not valid JSON" in line and OVERFLOW in line, line
    assert file_bytes(workspace) == before


def test_a_number_past_a_double_names_the_import_file(workspace):
    names, defs = workspace / "names.bin", workspace / "defs.bin"
    exported = workspace / "export.json"
    run("defs", "export", names, defs, "-o", exported)
    exported.write_text(exported.read_text().replace('"index": 0,', f'"index": {OVERFLOW},', 1))
    before = file_bytes(workspace)
    line = one_error_line(run("defs", "import", names, defs, exported, status=1))
    assert f"{exported}: not valid JSON" in line and OVERFLOW in line, line
    assert file_bytes(workspace) == before


@pytest.mark.parametrize("field, value", [('"version"', '"2"'), ('"format"', "5"),
                                          ('"platform"', "3")])
def test_a_field_of_another_type_names_the_import_file(workspace, field, value):
    names, defs = workspace / "names.bin", workspace / "defs.bin"
    exported = workspace / "export.json"
    run("defs", "export", names, defs, "-o", exported)
    text = exported.read_text()
    start = text.index(field + ": ")
    end = text.index(",", start)
    exported.write_text(text[:start] + field + ": " + value + text[end:])
    before = file_bytes(workspace)
    line = one_error_line(run("defs", "import", names, defs, exported, status=1))
    assert line.startswith(f"morvane: {exported}: "), line
    assert file_bytes(workspace) == before


# File names that a terminal would show otherwise than they are, or act on.
HOSTILE = [(b"\xff\xfe.bin", r"\xFF\xFE.bin"),
           (b"clear\x1b[2J.bin", r"clear\x1B[2J.bin"),
           (b"caf\xc3\xa9\xc2\x9b.bin", "caf\u00e9\\xC2\\x9B.bin")]


@pytest.mark.parametrize("name, shown", HOSTILE)
@pytest.mark.parametrize("command", [["names", "list"], ["archive", "list"],
                                     ["defs", "list", "names.bin"]])
def test_error_lines_escape_file_names(workspace, name, shown, command):
    result = subprocess.run([PROGRAM, *command, name], capture_output=True, cwd=workspace,
                            timeout=120)
    assert result.returncode == 1, result
    line = result.stderr.decode("utf-8").strip()
    assert line == f"morvane: {shown}: No such file or directory", line


@pytest.mark.parametrize("name, shown", HOSTILE)
def test_refusals_of_files_to_store_escape_their_names(tmp_path, name, shown):
    folder = os.fsencode(tmp_path)
    os.symlink(b"nowhere", os.path.join(folder, name))
    result = subprocess.run([PROGRAM, "archive", "create", "out.bbb", name],
                            capture_output=True, cwd=tmp_path, timeout=120)
    assert result.returncode == 1, result
    text = result.stderr.decode("utf-8")
    assert shown in text and "\x1b" not in text, text
