"""The shell's conventions that every command keeps, as tar and git users expect them:
- for standard input and output, folders selecting archive members, --quiet, the folder of
-C named when it is missing, one help naming every command, "did you mean" for names not
found, files of the wrong kind named as what they look like, and JSON outputs naming
their schemas."""

import json
import subprocess
from pathlib import Path

import pytest

from conftest import PROGRAM, file_bytes, run, run_json

ENTRY = "OBJECT_SWORD_IRON"


def run_with_input(*args, stdin: bytes, status=0):
    """Runs the program with `stdin` as its standard input; returns stdout and stderr as
    bytes."""
    result = subprocess.run([PROGRAM, *map(str, args)], input=stdin, capture_output=True,
                            timeout=120)
    assert result.returncode == status, (
        f"morvane {' '.join(map(str, args))}: exit {result.returncode}, expected {status}\n"
        f"stderr:\n{result.stderr.decode(errors='replace')}")
    return result


def entry_data(archive: Path, name: str) -> bytes:
    """The stored bytes of the entry `name`, from the archive's own listing."""
    listing = run_json("archive", "list", archive, "--json")
    entry = next(e for e in listing["entries"] if e["name"] == name)
    return archive.read_bytes()[entry["offset"]:entry["offset"] + entry["size"]]


def names_under(archive: Path, folder: str):
    listing = run_json("archive", "list", archive, "--json")
    return [e["name"] for e in listing["entries"]
            if e["name"].replace("\\", "/").lower().startswith(folder + "/")]


# -- "-" as standard input ----------------------------------------------------------------

def test_a_names_table_is_read_from_standard_input(sample):
    from_file = run("names", "list", sample / "names.bin", "--json").stdout
    piped = run_with_input("names", "list", "-", "--json",
                           stdin=(sample / "names.bin").read_bytes())
    document = json.loads(piped.stdout)
    assert document["file"] == "standard input"
    assert document["names"] == json.loads(from_file)["names"]


def test_a_definitions_file_is_read_from_standard_input(sample):
    piped = run_with_input("defs", "show", sample / "names.bin", "-", ENTRY, "--json",
                           stdin=(sample / "defs.bin").read_bytes())
    assert json.loads(piped.stdout)["data"] == run_json(
        "defs", "show", sample / "names.bin", sample / "defs.bin", ENTRY, "--json")["data"]


def test_an_import_file_is_read_from_standard_input(workspace):
    names, defs = workspace / "names.bin", workspace / "defs.bin"
    document = run_json("defs", "export", names, defs)
    document["entries"].append({"index": None, "name": "OBJECT_PIPED", "definition": "WEAPON",
                                "data": "AAEC"})
    result = run_with_input("defs", "import", names, defs, "-",
                            stdin=json.dumps(document).encode())
    assert b"Imported standard input: 0 changed, 1 added, 0 removed" in result.stdout
    assert run_json("defs", "show", names, defs, "OBJECT_PIPED", "--json")["data"] == "AAEC"


def test_a_patch_is_read_from_standard_input(workspace, tmp_path):
    names, defs = workspace / "names.bin", workspace / "defs.bin"
    changed = tmp_path / "changed"
    run("sample", changed)
    document = run_json("defs", "export", changed / "names.bin", changed / "defs.bin")
    document["entries"][0]["data"] = "AAEC"
    (tmp_path / "edit.json").write_text(json.dumps(document))
    run("defs", "import", changed / "names.bin", changed / "defs.bin", tmp_path / "edit.json")
    patch = run("defs", "diff", names, defs, changed / "names.bin", changed / "defs.bin").stdout
    result = run_with_input("defs", "patch", names, defs, "-", stdin=patch.encode())
    assert b"Applied 1 patch" in result.stdout
    assert (names.read_bytes(), defs.read_bytes()) == (
        (changed / "names.bin").read_bytes(), (changed / "defs.bin").read_bytes())


@pytest.mark.parametrize("args", [
    ["defs", "list", "-", "-"],
    ["defs", "import", "{ws}/names.bin", "{ws}/defs.bin", "-", "--no-wait"],
], ids=["two inputs", "a database file to save"])
def test_standard_input_that_cannot_serve_is_refused_and_changes_nothing(workspace, args):
    before = file_bytes(workspace)
    if args[1] == "import":
        args = [a.format(ws=workspace) for a in args]
        args[2] = "-"  # the names table from standard input, which the import would save
        stdin = (workspace / "names.bin").read_bytes()
        export = run_json("defs", "export", workspace / "names.bin", workspace / "defs.bin")
        del export["entries"][-1]  # a change, which the import would save
        (workspace / "import.json").write_text(json.dumps(export))
        args[4] = str(workspace / "import.json")
        before = file_bytes(workspace)
    else:
        stdin = (workspace / "names.bin").read_bytes()
    result = run_with_input(*args, stdin=stdin, status=1)
    assert b"standard input" in result.stderr
    assert file_bytes(workspace) == before


def test_a_world_script_is_read_from_standard_input(sample, tmp_path):
    piped = run_with_input("world", "show", "-", "--json",
                           stdin=(sample / "world.wld").read_bytes())
    document = json.loads(piped.stdout)
    assert document["file"] == "-"
    assert document["regions"] == run_json("world", "show", sample / "world.wld",
                                           "--json")["regions"]
    run_with_input("world", "save", "-", "-o", tmp_path / "saved.wld",
                   stdin=(sample / "world.wld").read_bytes())
    assert (tmp_path / "saved.wld").exists()


@pytest.mark.parametrize("args", [
    ["archive", "create", "-", "-C", "{s}", "world.wld"],
    ["archive", "compact", "{s}/archive.bbb", "-o", "-"],
    ["world", "save", "{s}/world.wld", "-o", "-"],
    ["world", "save", "-"],
], ids=["create", "compact", "world save", "world save from standard input"])
def test_a_file_saved_by_rename_is_not_written_to_a_file_named_minus(sample, tmp_path, args):
    result = run_with_input(*[a.format(s=sample) for a in args], stdin=b"", status=2)
    assert b"standard output" in result.stderr
    assert not (tmp_path / "-").exists() and not Path("-").exists()


# -- archive extract to standard output, and folders selecting members ---------------------

@pytest.mark.parametrize("flag", [["-O"], ["--to-stdout"], ["-o", "-"]])
def test_extract_writes_the_matching_entries_bytes_to_standard_output(sample, tmp_path, flag):
    archive = sample / "archive.bbb"
    result = subprocess.run([PROGRAM, "archive", "extract", str(archive), "readme.txt",
                             "textures/ui/*", *flag], capture_output=True, cwd=tmp_path,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    listing = run_json("archive", "list", archive, "--json")["entries"]
    chosen = [e["name"] for e in listing
              if e["name"] == "readme.txt" or e["name"].startswith("textures\\ui\\")]
    assert result.stdout == b"".join(entry_data(archive, name) for name in chosen)
    assert list(tmp_path.iterdir()) == []  # no folder named "-", nothing written


@pytest.mark.parametrize("folder", ["textures", "textures/", "TEXTURES\\", "textures/ui"])
def test_a_folder_name_selects_its_members_on_extract(sample, tmp_path, folder):
    archive = sample / "archive.bbb"
    run("archive", "extract", archive, folder, "-o", tmp_path / "out")
    expected = names_under(archive, folder.replace("\\", "/").rstrip("/").lower())
    assert expected
    assert sorted(file_bytes(tmp_path / "out")) == sorted(n.replace("\\", "/")
                                                          for n in expected)


def test_a_folder_name_selects_its_members_on_remove(workspace):
    archive = workspace / "archive.bbb"
    run("archive", "remove", archive, "sounds")
    assert names_under(archive, "sounds") == []
    assert names_under(archive, "textures")


def test_a_folder_name_does_not_select_a_file_that_only_begins_with_it(sample, tmp_path):
    result = run("archive", "extract", sample / "archive.bbb", "textures/ui/icon", "-o",
                 tmp_path / "out", status=1)
    assert "no entry matches 'textures/ui/icon'" in result.stderr
    assert "did you mean 'textures/ui/icons'?" in result.stderr


# -- --quiet, and the folder of -C ---------------------------------------------------------

@pytest.mark.parametrize("command", [
    lambda ws, tmp: ["archive", "extract", ws / "archive.bbb", "-o", tmp / "out"],
    lambda ws, tmp: ["archive", "create", tmp / "new.bbb", "-C", ws, "world.wld"],
    lambda ws, tmp: ["archive", "add", ws / "archive.bbb", "-C", ws, "world.wld"],
    lambda ws, tmp: ["archive", "remove", ws / "archive.bbb", "readme.txt"],
    lambda ws, tmp: ["archive", "compact", ws / "archive.bbb", "-o", tmp / "c.bbb",
                     "--discard-uncovered"],
    lambda ws, tmp: ["defs", "export", ws / "names.bin", ws / "defs.bin", "-o", tmp / "e.json"],
    lambda ws, tmp: ["defs", "diff", ws / "names.bin", ws / "defs.bin", ws / "names.bin",
                     ws / "defs.bin", "-o", tmp / "p.json"],
    lambda ws, tmp: ["sample", tmp / "again"],
    lambda ws, tmp: ["world", "export", ws / "world.wld", "-o", tmp / "w.json"],
    lambda ws, tmp: ["world", "save", ws / "world.wld", "-o", tmp / "w.wld"],
    lambda ws, tmp: ["world", "plot", ws / "world.wld", "-o", tmp / "w.svg"],
    lambda ws, tmp: ["level", "plot", ws / "levels.stb", "greywater_market", "-o",
                     tmp / "l.svg"],
], ids=["extract", "create", "add", "remove", "compact", "export", "diff", "sample",
        "world export", "world save", "world plot", "level plot"])
def test_quiet_leaves_out_the_summary(workspace, tmp_path, command):
    args = command(workspace, tmp_path)
    assert run(*args).stdout != ""
    if args[0] == "archive" and args[1] in ("add", "remove"):
        run("sample", workspace, "--force")  # the same change once more
    elif args[0] == "sample":
        args = ["sample", tmp_path / "third"]
    result = run(*args, "--quiet")
    assert (result.stdout, result.stderr) == ("", "")


def test_quiet_patch_and_import_say_nothing_and_still_change_the_files(workspace, tmp_path):
    names, defs = workspace / "names.bin", workspace / "defs.bin"
    export = tmp_path / "e.json"
    run("defs", "export", names, defs, "-o", export)
    document = json.loads(export.read_text())
    del document["entries"][-1]
    export.write_text(json.dumps(document))
    result = run("defs", "import", names, defs, export, "-q")
    assert (result.stdout, result.stderr) == ("", "")
    assert run_json("defs", "list", names, defs, "--json")["entryCount"] == len(
        document["entries"])


def test_a_missing_folder_of_minus_c_is_named(workspace, tmp_path):
    before = file_bytes(workspace)
    result = run("archive", "add", workspace / "archive.bbb", "-C", tmp_path / "nowhere", ".",
                 status=1)
    assert result.stderr == f"morvane: {tmp_path / 'nowhere'}: no such folder (given with -C)\n"
    assert file_bytes(workspace) == before


# -- help, arguments of one kind, did you mean -----------------------------------------------

def test_the_top_level_help_names_every_command_and_the_conventions():
    text = run("--help").stdout
    for line in ["names list|find", "defs list|show|export|import|diff|patch",
                 "archive list|extract|create|add|remove|compact", "level [plot|export|import]",
                 "world show|check|export|save|import|plot"]:
        assert line in text
    assert "letter case" in text and "--quiet" in text


@pytest.mark.parametrize("args", [
    ["names", "find", "{s}/names.bin", ENTRY],
    ["names", "find", "{s}/names.bin", "--name", ENTRY],  # the older spelling
])
def test_names_find_takes_the_name_as_defs_show_does(sample, args):
    found = run_json(*[a.format(s=sample) for a in args], "--json")
    assert [n["name"] for n in found["names"]] == [ENTRY]


@pytest.mark.parametrize("command", ["names", "defs"])
def test_list_takes_the_pattern_as_extract_does_and_keeps_name(sample, command):
    files = [sample / "names.bin"] + ([sample / "defs.bin"] if command == "defs" else [])
    key = "names" if command == "names" else "entries"
    positional = run_json(command, "list", *files, "*SWORD_IRON", "--json")[key]
    option = run_json(command, "list", *files, "--name", "*SWORD_IRON", "--json")[key]
    assert [e["name"] for e in positional] == [e["name"] for e in option] == [ENTRY]


@pytest.mark.parametrize("args, hint", [
    (["names", "find", "{s}/names.bin", "OBJECT_SWORD_IRN"], "did you mean 'OBJECT_SWORD_IRON'?"),
    (["names", "find", "{s}/names.bin", "object_sword_iron"],
     "did you mean 'OBJECT_SWORD_IRON'? letter case counts"),
    (["defs", "show", "{s}/names.bin", "{s}/defs.bin", "OBJECT_SWORD_IRN"],
     "did you mean 'OBJECT_SWORD_IRON'?"),
    (["level", "{s}/levels.stb", "greywater_markt"], "did you mean 'greywater_market'?"),
    (["level", "plot", "{s}/levels.stb", "greywater_markt"], "did you mean 'greywater_market'?"),
    (["world", "plot", "{s}/world.wld", "--region", "Harbor"], "did you mean 'Harbour'?"),
    (["archive", "extract", "{s}/archive.bbb", "readme.text", "-o", "{t}/out"],
     "did you mean 'readme.txt'?"),
    (["archive", "remove", "{s}/archive.bbb", "textures/terain"],
     "did you mean 'textures/terrain'?"),
], ids=["name", "name case", "entry", "level", "level plot", "region", "extract", "remove"])
def test_a_name_not_found_gets_the_nearest(sample, tmp_path, args, hint):
    result = run(*[a.format(s=sample, t=tmp_path) for a in args], status=1)
    assert hint in result.stderr


# -- files of the wrong kind --------------------------------------------------------------

@pytest.mark.parametrize("args, file, looks, expected", [
    (["defs", "list", "{s}/archive.bbb", "{s}/defs.bin"], "archive.bbb", "an archive",
     "a names table"),
    (["defs", "list", "{s}/defs.bin", "{s}/names.bin"], "defs.bin", "a definitions file",
     "a names table"),
    (["defs", "list", "{s}/names.bin", "{s}/names.bin"], "names.bin", "a names table",
     "a definitions file"),
    (["names", "list", "{s}/levels.stb"], "levels.stb", "a static map archive", "a names table"),
    (["names", "list", "{s}/world.wld"], "world.wld", "a world script", "a names table"),
    (["archive", "list", "{s}/names_xbox.bin"], "names_xbox.bin", "a names table",
     "an archive"),
    (["archive", "list", "{s}/defs_xbox.bin"], "defs_xbox.bin", "a definitions file",
     "an archive"),
    (["archive", "add", "{s}/defs.bin", "-C", "{s}", "world.wld"], "defs.bin",
     "a definitions file", "an archive"),
    (["level", "{s}/names.bin", "greywater_market"], "names.bin", "a names table",
     "a static map archive"),
    (["world", "show", "{s}/archive.bbb"], "archive.bbb", "an archive", "a world script"),
    (["world", "save", "{s}/names.bin", "--force"], "names.bin", "a names table",
     "a world script"),
], ids=["archive as names", "defs as names", "names as defs", "levels as names",
        "world as names", "xbox names as archive", "xbox defs as archive",
        "defs as archive to add to", "names as levels", "archive as world",
        "names as world to save"])
def test_a_file_of_the_wrong_kind_says_what_it_looks_like(workspace, args, file, looks,
                                                          expected):
    before = file_bytes(workspace)
    result = run(*[a.format(s=workspace) for a in args], status=1)
    assert result.stderr == (f"morvane: {workspace / file}: looks like {looks}, not {expected} "
                             "(arguments swapped?)\n")
    assert file_bytes(workspace) == before


def test_a_damaged_file_of_the_right_kind_keeps_its_own_message(tmp_path, sample):
    damaged = tmp_path / "names.bin"
    damaged.write_bytes((sample / "names.bin").read_bytes()[:-3])
    result = run("names", "list", damaged, status=1)
    assert "looks like" not in result.stderr and str(damaged) in result.stderr


# -- the schemas: installed, and named by each output ---------------------------------------

def test_the_schemas_are_installed_with_the_tool():
    installed = Path(PROGRAM).resolve().parent.parent / "share" / "morvane" / "schemas"
    if not (Path(PROGRAM).resolve().parent.parent / "share").exists():
        pytest.skip("the program under test is not an installed one")
    source = Path(__file__).resolve().parent.parent / "schemas"
    assert sorted(p.name for p in installed.glob("*.schema.json")) == sorted(
        p.name for p in source.glob("*.schema.json"))


def test_a_patch_file_names_its_schema_and_loads_back(workspace, tmp_path):
    names, defs = workspace / "names.bin", workspace / "defs.bin"
    patch = tmp_path / "p.json"
    run("defs", "diff", names, defs, names, defs, "-o", patch)
    assert json.loads(patch.read_text())["$schema"] == "urn:morvane:schema:definitions-patch"
    run("defs", "patch", names, defs, patch)  # loads with its "$schema"
