"""The JSON Schemas in tools/schemas/: every JSON output of the tool, run on a sample
workspace, is valid against its schema; the schemas themselves are valid and all in use;
and an import file that breaks its schema is refused by the tool."""

import base64
import json
from pathlib import Path

import pytest
from jsonschema import Draft202012Validator

from conftest import run

SCHEMAS = Path(__file__).resolve().parent.parent / "schemas"
TESTS = Path(__file__).resolve().parent
ENTRY = "OBJECT_SWORD_IRON"


def validator(name):
    return Draft202012Validator(json.loads((SCHEMAS / f"{name}.schema.json").read_text()))


def truncated_world(ws, tmp):
    """The sample world cut off inside a block, which world check reports."""
    path = tmp / "truncated.wld"
    path.write_bytes((ws / "world.wld").read_bytes()[:1000])
    return path


def world_with_unknown_map(ws, tmp):
    """The sample world with a region that names no map of the script and gives no text keys,
    so that the outputs hold their nulls."""
    path = tmp / "unknown_map.wld"
    path.write_bytes((ws / "world.wld").read_bytes() +
                     b'NewRegion 9;\r\nContainsMap "No_Such_Level";\r\nEndRegion;\r\n')
    return path


def tree(tmp):
    folder = tmp / "tree"
    (folder / "textures").mkdir(parents=True)
    (folder / "textures" / "new.dds").write_bytes(b"new texture")
    (folder / "readme.txt").write_bytes(b"replaced")
    return folder


def exported_levels(ws, tmp, edit=False):
    """The levels' export, with one record moved when `edit`."""
    document = json.loads(run("level", "export", ws / "levels.stb").stdout)
    if edit:
        flora = document["levels"][0]["flora"]
        flora.append(flora.pop(0))
    path = tmp / "levels.json"
    path.write_text(json.dumps(document))
    return path


# (schema, command line on the workspace `ws` and a scratch folder `tmp`, exit status).
CASES = [
    ("sample", lambda ws, tmp: ["sample", tmp / "new", "--json"], 0),
    ("names-list", lambda ws, tmp: ["names", "list", ws / "names.bin", "--json"], 0),
    ("names-list", lambda ws, tmp: ["names", "list", ws / "names_xbox.bin", "--json"], 0),
    ("names-find", lambda ws, tmp: ["names", "find", ws / "names.bin", "--name", ENTRY,
                                    "--json"], 0),
    ("defs-list", lambda ws, tmp: ["defs", "list", ws / "names.bin", ws / "defs.bin",
                                   "--json"], 0),
    ("defs-list", lambda ws, tmp: ["defs", "list", ws / "names_xbox.bin", ws / "defs_xbox.bin",
                                   "--definition", "WEAPON", "--json"], 0),
    ("defs-show", lambda ws, tmp: ["defs", "show", ws / "names.bin", ws / "defs.bin", ENTRY,
                                   "--json"], 0),
    ("defs-show", lambda ws, tmp: ["defs", "show", ws / "names_xbox.bin", ws / "defs_xbox.bin",
                                   "--index", "0", "--json"], 0),
    ("definitions-export", lambda ws, tmp: ["defs", "export", ws / "names.bin",
                                            ws / "defs.bin"], 0),
    ("definitions-export", lambda ws, tmp: ["defs", "export", ws / "names_xbox.bin",
                                            ws / "defs_xbox.bin"], 0),
    ("archive-list", lambda ws, tmp: ["archive", "list", ws / "archive.bbb", "--json"], 0),
    ("archive-list", lambda ws, tmp: ["archive", "list", ws / "levels.stb", "--json"], 0),
    ("archive-extract", lambda ws, tmp: ["archive", "extract", ws / "archive.bbb",
                                         "-o", tmp / "out", "--json"], 0),
    ("archive-create", lambda ws, tmp: ["archive", "create", tmp / "new.bbb", "-C", tree(tmp),
                                        ".", "--json"], 0),
    ("archive-create", lambda ws, tmp: ["archive", "create", tmp / "new.bbb", "-C", tree(tmp),
                                        ".", "--dry-run", "--json"], 0),
    ("archive-add", lambda ws, tmp: ["archive", "add", ws / "archive.bbb", "-C", tree(tmp), ".",
                                     "--json"], 0),
    ("archive-remove", lambda ws, tmp: ["archive", "remove", ws / "archive.bbb", "textures/*",
                                        "--json"], 0),
    ("archive-compact", lambda ws, tmp: ["archive", "compact", ws / "archive.bbb",
                                         "-o", tmp / "compact.bbb", "--json"], 0),
    ("level", lambda ws, tmp: ["level", ws / "levels.stb", "greywater_market", "--json"], 0),
    ("level-list", lambda ws, tmp: ["level", ws / "levels.stb", "--list", "--json"], 0),
    ("level-export", lambda ws, tmp: ["level", "export", ws / "levels.stb"], 0),
    ("level-export", lambda ws, tmp: ["level", "export", ws / "levels.stb", "EMPTY_CELLAR"], 0),
    ("level-import", lambda ws, tmp: ["level", "import", ws / "levels.stb",
                                      exported_levels(ws, tmp), "--json"], 0),
    ("level-import", lambda ws, tmp: ["level", "import", ws / "levels.stb",
                                      exported_levels(ws, tmp, edit=True), "--dry-run",
                                      "--json"], 0),
    ("world-show", lambda ws, tmp: ["world", "show", ws / "world.wld", "--json"], 0),
    ("world-show", lambda ws, tmp: ["world", "show", world_with_unknown_map(ws, tmp),
                                    "--json"], 0),
    ("world-check", lambda ws, tmp: ["world", "check", ws / "world.wld", "--json"], 0),
    ("world-check", lambda ws, tmp: ["world", "check", truncated_world(ws, tmp), "--json"], 1),
    ("world-export", lambda ws, tmp: ["world", "export", ws / "world.wld"], 0),
    ("world-export", lambda ws, tmp: ["world", "export", world_with_unknown_map(ws, tmp)], 0),
    ("definitions-patch", lambda ws, tmp: ["defs", "diff", ws / "names.bin", ws / "defs.bin",
                                           ws / "names_xbox.bin", ws / "defs_xbox.bin"], 0),
]


def case_id(case):
    return case[0]


@pytest.mark.parametrize("name, command, status", CASES, ids=map(case_id, CASES))
def test_the_output_is_valid_against_its_schema(workspace, tmp_path, name, command, status):
    output = json.loads(run(*command(workspace, tmp_path), status=status).stdout)
    assert output["$schema"] == f"urn:morvane:schema:{name}"  # each output names its schema
    errors = [f"{'/'.join(map(str, error.absolute_path))}: {error.message}"
              for error in validator(name).iter_errors(output)]
    assert not errors, "\n".join(errors)


def test_the_cases_reach_the_nulls_and_problems_their_schemas_allow(workspace, tmp_path):
    # Without these, the schemas' null and problem forms would go untested.
    check = json.loads(run("world", "check", truncated_world(workspace, tmp_path), "--json",
                           status=1).stdout)
    assert check["problems"]
    shown = run("world", "show", world_with_unknown_map(workspace, tmp_path), "--json").stdout
    assert json.loads(shown)["regions"][-1] == {"index": 3, "id": 9, "name": None,
                                                "contains": [None], "sees": []}


SCHEMA_FILES = sorted(SCHEMAS.glob("*.schema.json"))


@pytest.mark.parametrize("path", SCHEMA_FILES, ids=lambda p: p.name)
def test_each_schema_is_a_valid_schema_named_after_its_file(path):
    schema = json.loads(path.read_text())
    Draft202012Validator.check_schema(schema)
    assert schema["$schema"] == "https://json-schema.org/draft/2020-12/schema"
    assert schema["$id"] == "urn:morvane:schema:" + path.name.removesuffix(".schema.json")
    assert schema["title"] and schema["description"] and schema["type"] == "object"


def test_every_schema_is_checked_by_some_test():
    # By a case above, or by name in another test file (schemas that other commands' tests
    # check on their own).
    used = {name for name, _, _ in CASES}
    others = " ".join(p.read_text() for p in TESTS.glob("test_*.py")
                      if p.name != Path(__file__).name)
    unused = [p.name for p in SCHEMA_FILES
              if p.name.removesuffix(".schema.json") not in used and p.name not in others]
    assert not unused, f"no test checks an output against {unused}"


# The import file: what the schema admits, the tool takes; what it refuses, the tool refuses.

def exported(workspace):
    return json.loads(run("defs", "export", workspace / "names.bin", workspace / "defs.bin").stdout)


def test_an_import_file_with_only_the_required_keys_is_valid_and_imported(workspace, tmp_path):
    document = exported(workspace)
    for key in ("file", "platform", "entryCount"):
        del document[key]
    for entry in document["entries"]:
        del entry["enum"]
    del document["entries"][0]["index"]  # added, as with "index": null
    document["entries"].append({"index": None, "name": "OBJECT_NEW", "definition": "WEAPON",
                                "data": base64.b64encode(b"new").decode()})
    validator("definitions-export").validate(document)
    path = tmp_path / "import.json"
    path.write_text(json.dumps(document))
    result = run("defs", "import", workspace / "names.bin", workspace / "defs.bin", path)
    assert "0 changed, 2 added, 1 removed" in result.stdout


def _break(document, how):
    entries = document["entries"]
    if how == "negative index":
        entries[0]["index"] = -1
    elif how == "no data":
        del entries[0]["data"]
    elif how == "data with a line break":
        entries[0]["data"] = entries[0]["data"][:4] + "\n" + entries[0]["data"][4:]
    elif how == "other version":
        document["version"] = 3
    elif how == "not an export":
        document["format"] = "morvane-names"
    return document


@pytest.mark.parametrize("how", ["negative index", "no data", "data with a line break",
                                 "other version", "not an export"])
def test_an_import_file_that_breaks_the_schema_is_refused(workspace, tmp_path, how):
    document = _break(exported(workspace), how)
    assert not validator("definitions-export").is_valid(document)
    path = tmp_path / "import.json"
    path.write_text(json.dumps(document))
    names, defs = workspace / "names.bin", workspace / "defs.bin"
    before = names.read_bytes(), defs.read_bytes()
    result = run("defs", "import", names, defs, path, status=1)
    assert "import.json" in result.stderr
    assert (names.read_bytes(), defs.read_bytes()) == before


# The level import file: what the schema admits, the tool takes; what it refuses, the tool
# refuses.

def test_a_level_file_with_only_the_required_keys_is_valid_and_imported(workspace, tmp_path):
    document = json.loads(run("level", "export", workspace / "levels.stb").stdout)
    minimal = {"levels": [{"name": "New_Level", "flora": document["levels"][0]["flora"]}]}
    validator("level-export").validate(minimal)
    path = tmp_path / "levels.json"
    path.write_text(json.dumps(minimal))
    result = json.loads(run("level", "import", workspace / "levels.stb", path, "--json").stdout)
    assert result["added"] == ["New_Level"] and result["removed"] == []


@pytest.mark.parametrize("how", ["byte out of range", "unknown field", "short fields",
                                 "no flora"])
def test_a_level_file_that_breaks_the_schema_is_refused(workspace, tmp_path, how):
    archive = workspace / "levels.stb"
    document = json.loads(run("level", "export", archive).stdout)
    level = document["levels"][0]
    if how == "byte out of range":
        level["flora"][0]["u2"] = 256
    elif how == "unknown field":
        level["flora"][0]["colour"] = "green"
    elif how == "short fields":
        level["fields"] = "00"
    elif how == "no flora":
        del level["flora"]
    assert not validator("level-export").is_valid(document)
    path = tmp_path / "levels.json"
    path.write_text(json.dumps(document))
    before = archive.read_bytes()
    result = run("level", "import", archive, path, status=1)
    assert "levels.json: level 0" in result.stderr
    assert archive.read_bytes() == before
