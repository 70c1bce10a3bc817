"""Arguments, help, version and the handling of missing and damaged files."""

import pytest

from conftest import run, write_sample

COMMANDS = [
    [], ["demo"], ["sample"], ["names"], ["names", "list"], ["names", "find"], ["defs"],
    ["defs", "list"], ["defs", "show"], ["defs", "export"], ["defs", "import"], ["archive"],
    ["defs", "diff"], ["defs", "patch"], ["archive", "list"], ["archive", "extract"],
    ["archive", "create"], ["archive", "add"], ["archive", "remove"], ["archive", "compact"],
    ["level"], ["level", "plot"], ["world"], ["world", "show"], ["world", "check"],
    ["world", "export"], ["world", "save"], ["world", "plot"],
]


@pytest.mark.parametrize("command", COMMANDS, ids=lambda c: " ".join(c) or "top")
def test_every_command_has_help(command):
    result = run(*command, "--help")
    assert "Usage:" in result.stdout
    assert result.stderr == ""


def test_version():
    assert run("--version").stdout.strip().startswith("morvane ")


BAD_ARGUMENTS = [
    [],
    ["frobnicate"],
    ["names", "list"],
    ["names", "find", "names.bin"],
    ["names", "find", "names.bin", "--enum", "12z"],
    ["names", "find", "names.bin", "--offset", "0x1FFFFFFFF"],
    ["names", "find", "names.bin", "--name", "A", "--enum", "1"],
    ["defs", "show", "names.bin", "defs.bin"],
    ["defs", "show", "names.bin", "defs.bin", "--index", "many"],
    ["archive", "extract"],
    ["level", "levels.stb"],
    ["level", "levels.stb", "x", "--list"],
    ["world", "show", "world.wld", "--colour"],
]


@pytest.mark.parametrize("args", BAD_ARGUMENTS, ids=lambda a: " ".join(a) or "nothing")
def test_bad_arguments_print_the_reason_and_where_help_is_and_exit_2(args, sample):
    result = run(*args, status=2, cwd=sample)
    reason, pointer = result.stderr.splitlines()
    assert reason.startswith("morvane: ")
    assert pointer.startswith("Run 'morvane") and pointer.endswith("--help' for its arguments.")
    assert result.stdout == ""


@pytest.mark.parametrize("args, word, suggestion", [
    (["frobnicate"], "frobnicate", None),
    (["nmes", "list"], "nmes", "names"),
    (["defs", "shwo"], "shwo", "show"),
    (["archive", "extrakt"], "extrakt", "extract"),
])
def test_an_unknown_command_is_named_with_the_nearest_one(args, word, suggestion):
    reason = run(*args, status=2).stderr.splitlines()[0]
    assert f"unknown command '{word}'" in reason
    if suggestion:
        assert f"did you mean '{suggestion}'?" in reason
    else:
        assert "did you mean" not in reason


# Each command that reads a file, with the file that is at fault.
READERS = [
    (["names", "list", "{w}/names.bin"], "names.bin"),
    (["defs", "list", "{w}/names.bin", "{w}/defs.bin"], "defs.bin"),
    (["defs", "list", "{w}/names_xbox.bin", "{w}/defs_xbox.bin"], "names_xbox.bin"),
    (["archive", "list", "{w}/archive.bbb"], "archive.bbb"),
    (["level", "{w}/levels.stb", "anything"], "levels.stb"),
    (["world", "show", "{w}/world.wld"], "world.wld"),
]


# A cut text script is still a script, so only the binary files are truncated.
FAULTS = [(template, fault, damage) for template, fault in READERS
          for damage in ("missing", "truncated", "folder")
          if not (damage == "truncated" and fault.endswith(".wld"))]


@pytest.mark.parametrize("template,fault,damage", FAULTS,
                         ids=[f"{f}-{d}" for _, f, d in FAULTS])
def test_missing_or_damaged_file_is_one_line_and_exit_1(template, fault, damage, tmp_path):
    folder = write_sample(tmp_path / "w")
    target = folder / fault
    if damage == "missing":
        target.unlink()
    elif damage == "truncated":
        target.write_bytes(target.read_bytes()[:23])
    else:
        target.unlink()
        target.mkdir()  # a folder where the file should be
    result = run(*[a.format(w=folder) for a in template], status=1)
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("morvane: ") and fault in lines[0]
    assert result.stdout == ""


def test_world_script_value_that_does_not_convert_names_the_file(tmp_path):
    script = tmp_path / "bad.wld"
    script.write_text("NewMap 1;\nMapX twelve;\nEndMap;\n")
    lines = run("world", "show", script, status=1).stderr.splitlines()
    assert len(lines) == 1 and "bad.wld" in lines[0]
