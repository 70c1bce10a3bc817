"""morvane serve: the workbench's HTTP interface, its safety checks and every route."""

import base64
import fcntl
import http.client
import json
import os
import re
import shutil
import subprocess
import uuid
from pathlib import Path

import pytest

from conftest import PROGRAM, run, run_json, write_sample

# Builds without cpp-httplib (libc++, Windows) have no workbench, and the build does not
# run this file for them; run by hand, it says so.
if "serve" not in subprocess.run([PROGRAM, "--help"], capture_output=True, text=True).stdout:
    pytest.skip("this build of the tool has no workbench", allow_module_level=True)

ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})")


class Server:
    """A running `morvane serve` and requests to it, by default as its own page makes them."""

    def __init__(self, folder: Path, *flags):
        self.folder = folder
        self.process = subprocess.Popen([PROGRAM, "serve", folder, *flags],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        found = ADDRESS.search(line)
        if not found:
            self.process.kill()
            pytest.fail(f"no address in {line!r}: {self.process.stderr.read()}")
        self.port, self.token = int(found.group(1)), found.group(2)
        self.xsrf = re.search(r'name="morvane-xsrf" content="([0-9a-f]{64})"',
                              self.request("GET", "/")[2].decode()).group(1)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)

    def request(self, method, path, body=None, headers=None, cookie=True, host=None,
                xsrf=True, content_type="application/json"):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        sent = {"Host": host or f"127.0.0.1:{self.port}"}
        if cookie:
            sent["Cookie"] = f"morvane_token={self.token}"
        if xsrf and method != "GET":
            sent["X-Morvane-XSRF"] = self.xsrf
        if body is not None and not isinstance(body, bytes):
            body = json.dumps(body).encode()
        if body is not None:
            sent["Content-Type"] = content_type
        sent.update(headers or {})
        connection.request(method, path, body=body, headers=sent)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), data

    def json(self, method, path, body=None, status=200, **options):
        code, _, data = self.request(method, path, body, **options)
        assert code == status, f"{method} {path}: {code}, expected {status}: {data[:400]!r}"
        return json.loads(data)

    def get(self, path, status=200, **params):
        query = "&".join(f"{k}={v}" for k, v in params.items())
        return self.json("GET", f"{path}?{query}" if query else path, status=status)

    def post(self, path, body, status=200):
        return self.json("POST", path, body, status=status)


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    folder = write_sample(tmp_path_factory.mktemp("served") / "work")
    server = Server(folder, "--max-upload", "4KiB")
    yield server
    server.stop()


def copy(served, name, as_name):
    shutil.copy(served.folder / name, served.folder / as_name)
    return as_name


def multipart(fields):
    boundary = uuid.uuid4().hex
    body = b""
    for name, value in fields.items():
        value = value if isinstance(value, bytes) else value.encode()
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"; "
                 f"filename=\"{name}\"\r\n\r\n").encode() + value + b"\r\n"
    return body + f"--{boundary}--\r\n".encode(), f"multipart/form-data; boundary={boundary}"


# ---------------------------------------------------------------------------------------
# Safety

def test_the_printed_address_sets_an_http_only_strict_cookie_and_drops_the_token(served):
    status, headers, _ = served.request("GET", f"/?token={served.token}", cookie=False)
    assert status == 303 and headers["Location"] == "/"
    cookie = headers["Set-Cookie"]
    assert f"morvane_token={served.token}" in cookie
    status, headers, _ = served.request("GET", f"//elsewhere.example/?token={served.token}",
                                        cookie=False)
    assert status == 303 and headers["Location"] == "/"
    assert "HttpOnly" in cookie and "SameSite=Strict" in cookie


def test_every_answer_carries_a_policy_that_allows_no_inline_script_nor_other_origins(served):
    for path in ("/", "/app.js", "/api/workspace", "/api/nothing-here"):
        _, headers, _ = served.request("GET", path)
        policy = headers["Content-Security-Policy"]
        assert "default-src 'none'" in policy and "script-src 'self';" in policy
        assert "unsafe-inline" not in policy and "frame-ancestors 'none'" in policy
        assert headers["X-Content-Type-Options"] == "nosniff"


@pytest.mark.parametrize("attack, options, status", [
    ("no token", dict(cookie=False), 401),
    ("a wrong token", dict(cookie=False, headers={"Cookie": "morvane_token=" + "0" * 64}), 401),
    ("a token of another length", dict(cookie=False, headers={"Cookie": "morvane_token=abc"}), 401),
    ("DNS rebinding: another Host", dict(host="attacker.example:80"), 421),
    ("a Host of another port", dict(host="127.0.0.1:1"), 421),
])
def test_a_read_without_the_token_or_through_another_name_gets_nothing(served, attack, options,
                                                                       status):
    code, _, data = served.request("GET", "/api/defs?names=names.bin&defs=defs.bin", **options)
    assert code == status, attack
    assert b"OBJECT_SWORD" not in data


def test_the_token_in_a_query_sets_the_cookie_only_for_a_page_load(served):
    code, _, _ = served.request("POST", f"/api/archive/remove?token={served.token}",
                                {"file": "archive.bbb", "names": ["readme.txt"]}, cookie=False)
    assert code == 401


@pytest.mark.parametrize("attack, options", [
    ("no XSRF header (a cross-site form)", dict(xsrf=False)),
    ("a wrong XSRF header", dict(headers={"X-Morvane-XSRF": "1" * 64})),
    ("another site's Origin", dict(headers={"Origin": "http://attacker.example"})),
    ("a cross-site fetch", dict(headers={"Sec-Fetch-Site": "cross-site"})),
])
def test_a_changing_request_from_elsewhere_changes_nothing(served, attack, options):
    name = copy(served, "archive.bbb", "xsrf.bbb")
    before = (served.folder / name).read_bytes()
    code, _, _ = served.request("POST", "/api/archive/remove",
                                {"file": name, "names": ["readme.txt"]}, **options)
    assert code == 403, attack
    assert (served.folder / name).read_bytes() == before
    level = level_body(served, copy(served, "levels.stb", "xsrf.stb"))
    level["after"]["flora"][0]["rx"] = 1
    before = (served.folder / "xsrf.stb").read_bytes()
    code, _, _ = served.request("POST", "/api/level/save", level, **options)
    assert code == 403, attack
    assert (served.folder / "xsrf.stb").read_bytes() == before


def test_the_page_s_own_origin_passes(served):
    name = copy(served, "archive.bbb", "origin.bbb")
    served.json("POST", "/api/archive/remove", {"file": name, "names": ["readme.txt"]},
                headers={"Origin": f"http://127.0.0.1:{served.port}",
                         "Sec-Fetch-Site": "same-origin"})


@pytest.mark.parametrize("path", ["../outside.bin", "/etc/passwd", "sub/../../outside.bin",
                                  "link-out/names.bin", "link-file.bin"])
def test_no_file_outside_the_workspace_is_read(served, path):
    outside = served.folder.parent / "outside"
    outside.mkdir(exist_ok=True)
    shutil.copy(served.folder / "names.bin", outside / "names.bin")
    shutil.copy(served.folder / "names.bin", served.folder.parent / "outside.bin")
    for link, target in (("link-out", outside), ("link-file.bin", outside / "names.bin")):
        if not (served.folder / link).is_symlink():
            (served.folder / link).symlink_to(target)
    (served.folder / "sub").mkdir(exist_ok=True)
    served.get("/api/defs", status=403, names=path, defs="defs.bin")
    served.get("/api/archive", status=403, file=path)


def test_no_file_is_written_outside_the_workspace(served):
    outside = served.folder.parent / "escape"
    outside.mkdir(exist_ok=True)
    if not (served.folder / "escape-link").is_symlink():
        (served.folder / "escape-link").symlink_to(outside)
    for output in ("../compacted.bbb", "escape-link/compacted.bbb"):
        served.post("/api/archive/compact", {"file": "archive.bbb", "output": output}, status=403)
    served.post("/api/archive/extract", {"file": "archive.bbb", "folder": "../x", "patterns": []},
                status=403)
    assert not list(outside.iterdir()) and not (served.folder.parent / "compacted.bbb").exists()
    shutil.copy(served.folder / "levels.stb", outside / "levels.stb")
    before = (outside / "levels.stb").read_bytes()
    level = level_body(served, "levels.stb")
    level["after"]["flora"][0]["rx"] = 1
    served.post("/api/level/save", dict(level, file="escape-link/levels.stb"), status=403)
    assert (outside / "levels.stb").read_bytes() == before


def test_a_link_inside_the_workspace_is_followed(served):
    if not (served.folder / "names-link.bin").is_symlink():
        (served.folder / "names-link.bin").symlink_to("names.bin")
    assert served.get("/api/defs", names="names-link.bin", defs="defs.bin")["entryCount"] == 330


def test_an_upload_past_the_bound_is_refused_and_writes_nothing(served):
    name = copy(served, "archive.bbb", "upload.bbb")
    before = (served.folder / name).read_bytes()
    body, kind = multipart({"file": name, "name": "big.bin", "data": b"x" * 8192})
    code, _, _ = served.request("POST", "/api/archive/add", body, content_type=kind)
    assert code == 413
    assert (served.folder / name).read_bytes() == before


def test_names_from_the_files_reach_the_page_as_data_only(served):
    # The page sets every name as text; the routes give them as JSON strings, never as markup.
    name = copy(served, "archive.bbb", "markup.bbb")
    body, kind = multipart({"file": name, "name": "<img src=x onerror=alert(1)>.txt", "data": b"1"})
    served.json("POST", "/api/archive/add", body, content_type=kind)
    _, headers, data = served.request("GET", f"/api/archive?file={name}")
    assert headers["Content-Type"].startswith("application/json")
    assert "<img src=x onerror=alert(1)>.txt" in [f["name"] for f in json.loads(data)["files"]]
    script = (Path(PROGRAM).resolve().parent.parent / "share/morvane/web/app.js")
    if script.exists():
        assert "innerHTML" not in script.read_text()


def test_another_host_is_taken_only_when_named_and_is_warned_of(tmp_path):
    folder = write_sample(tmp_path / "work")
    server = Server(folder, "--host", "0.0.0.0")
    try:
        assert server.get("/api/workspace")["root"] == "work"
    finally:
        server.stop()
    assert "warning: listening on 0.0.0.0" in server.process.stderr.read()


# ---------------------------------------------------------------------------------------
# Routes

def test_the_workspace_lists_its_game_files_by_content(served):
    (served.folder / "renamed.dat").write_bytes((served.folder / "archive.bbb").read_bytes())
    (served.folder / "notes.txt").write_text("just text\n")
    kinds = {f["path"]: f["kind"] for f in served.get("/api/workspace")["files"]}
    assert kinds["names.bin"] == "names" and kinds["defs_xbox.bin"] == "definitions"
    assert kinds["archive.bbb"] == "archive" and kinds["renamed.dat"] == "archive"
    assert kinds["levels.stb"] == "levels" and kinds["world.wld"] == "world"
    assert "notes.txt" not in kinds


def test_the_page_and_its_files_are_served_and_nothing_else(served):
    status, headers, data = served.request("GET", "/")
    assert status == 200 and b"app.js" in data and b"{{XSRF}}" not in data
    assert served.request("GET", "/app.js")[1]["Content-Type"].startswith("text/javascript")
    assert served.request("GET", "/missing.js")[0] == 404
    assert served.request("GET", "/..%2f..%2fetc%2fpasswd")[0] == 404


def test_definitions_come_a_page_at_a_time_and_are_searched(served):
    page = served.get("/api/defs", names="names.bin", defs="defs.bin", offset=100, limit=10)
    assert page["entryCount"] == 330 and page["matchCount"] == 330
    assert [e["index"] for e in page["entries"]] == list(range(100, 110))
    found = served.get("/api/defs", names="names.bin", defs="defs.bin", q="sword_iron")
    assert [e["name"] for e in found["entries"]] == ["OBJECT_SWORD_IRON"]
    weapons = served.get("/api/defs", names="names.bin", defs="defs.bin", q="weapon",
                         field="definition")["entries"]
    assert weapons and all(e["definition"] == "WEAPON" for e in weapons)
    enum = served.get("/api/defs", names="names.bin", defs="defs.bin", q="0xCF4454C4",
                      field="enum")["entries"]
    assert [e["name"] for e in enum] == ["OBJECT_SWORD_IRON"]


@pytest.mark.parametrize("params, status", [
    (dict(names="names.bin"), 400),
    (dict(names="names.bin", defs="defs.bin", limit="many"), 400),
    (dict(names="names.bin", defs="defs.bin", limit="100000"), 400),
    (dict(names="names.bin", defs="defs.bin", field="colour"), 400),
    (dict(names="names.bin", defs="defs.bin", field="enum", q="12abc"), 400),
    (dict(names="names.bin", defs="missing.bin"), 404),
    (dict(names="archive.bbb", defs="defs.bin"), 422),
])
def test_a_bad_definitions_query_is_refused_naming_why(served, params, status):
    assert served.get("/api/defs", status=status, **params)["error"]


def test_an_entry_comes_as_hex_with_its_text_runs(served):
    index = served.get("/api/defs", names="names.bin", defs="defs.bin",
                       q="OBJECT_SWORD_IRON")["entries"][0]["index"]
    entry = served.get("/api/defs/entry", names="names.bin", defs="defs.bin", index=index)
    shown = run("defs", "show", served.folder / "names.bin", served.folder / "defs.bin",
                "OBJECT_SWORD_IRON").stdout
    assert entry["data"].startswith("01006500") and entry["length"] == len(entry["data"]) // 2
    assert "A plain iron sword." in [r["text"] for r in entry["textRuns"]]
    assert "A plain iron" in shown and len(entry["fingerprint"]) == 16
    served.get("/api/defs/entry", status=404, names="names.bin", defs="defs.bin", index=99999)


def entry_body(served, names, defs, name, **changes):
    index = served.get("/api/defs", names=names, defs=defs, q=name)["entries"][0]["index"]
    entry = served.get("/api/defs/entry", names=names, defs=defs, index=index)
    body = {"names": names, "defs": defs, "name": entry["name"],
            "definition": entry["definition"], "occurrence": entry["occurrence"],
            "fingerprint": entry["fingerprint"], "newName": entry["name"],
            "newDefinition": entry["definition"], "data": entry["data"]}
    body.update(changes)
    return body


def export_data(folder, names, defs, name):
    exported = run_json("defs", "export", folder / names, folder / defs)
    entry = next(e for e in exported["entries"] if e["name"] == name)
    return base64.b64decode(entry["data"])


def test_an_edit_is_shown_then_saved_through_the_import_merge(served):
    names, defs = copy(served, "names.bin", "edit_names.bin"), copy(served, "defs.bin", "edit_defs.bin")
    body = entry_body(served, names, defs, "OBJECT_SWORD_IRON")
    body["data"] = "ff" + body["data"][2:]
    before = (served.folder / defs).read_bytes()
    plan = served.post("/api/defs/save", dict(body, dryRun=True))
    assert plan["changesAnything"] and plan["written"] == [] and plan["summary"].startswith("1 changed")
    assert (served.folder / defs).read_bytes() == before
    done = served.post("/api/defs/save", body)
    assert done["written"] == [defs, names]
    assert export_data(served.folder, names, defs, "OBJECT_SWORD_IRON")[0] == 0xFF


def test_an_edit_over_a_change_made_on_disk_meanwhile_is_a_conflict_never_an_overwrite(served):
    names, defs = copy(served, "names.bin", "race_names.bin"), copy(served, "defs.bin", "race_defs.bin")
    shown = entry_body(served, names, defs, "OBJECT_SWORD_IRON")
    # Another program changes the same byte on disk meanwhile.
    other = dict(shown, data="aa" + shown["data"][2:])
    served.post("/api/defs/save", other)
    mine = dict(shown, data="bb" + shown["data"][2:])
    outcome = served.post("/api/defs/save", mine)
    assert outcome["isUnsettled"] and outcome["written"] == [] and outcome["conflicts"]
    assert export_data(served.folder, names, defs, "OBJECT_SWORD_IRON")[0] == 0xAA
    # Settled in the page's favour, it is written.
    assert served.post("/api/defs/save", dict(mine, prefer="last"))["written"]
    assert export_data(served.folder, names, defs, "OBJECT_SWORD_IRON")[0] == 0xBB
    # A change on disk to another entry merges with an edit: both are kept.
    iron = entry_body(served, names, defs, "OBJECT_SWORD_IRON")
    steel = entry_body(served, names, defs, "OBJECT_SWORD_STEEL")
    served.post("/api/defs/save", dict(steel, data="cc" + steel["data"][2:]))
    assert served.post("/api/defs/save", dict(iron, data="dd" + iron["data"][2:]))["written"]
    assert export_data(served.folder, names, defs, "OBJECT_SWORD_STEEL")[0] == 0xCC
    assert export_data(served.folder, names, defs, "OBJECT_SWORD_IRON")[0] == 0xDD


@pytest.mark.parametrize("change, status", [
    ({"data": "zz"}, 400),
    ({"data": "abc"}, 400),
    ({"prefer": "loudest"}, 400),
    ({"occurrence": "first"}, 400),
    ({"occurrence": -1}, 400),
    ({"defs": "../defs.bin"}, 403),
])
def test_a_bad_edit_is_refused_and_writes_nothing(served, change, status):
    body = entry_body(served, "names.bin", "defs.bin", "OBJECT_SWORD_IRON")
    before = (served.folder / "defs.bin").read_bytes()
    served.post("/api/defs/save", dict(body, **change), status=status)
    assert (served.folder / "defs.bin").read_bytes() == before
    code, _, _ = served.request("POST", "/api/defs/save", b"{not json")
    assert code == 400


def make_patch(served, tag, offset, value):
    """A patch that sets byte `offset` of OBJECT_SWORD_IRON to `value`."""
    mod = served.folder.parent / f"mod-{tag}"
    mod.mkdir(exist_ok=True)
    for name in ("names.bin", "defs.bin"):
        shutil.copy(served.folder / name, mod / name)
    exported = run_json("defs", "export", mod / "names.bin", mod / "defs.bin")
    entry = next(e for e in exported["entries"] if e["name"] == "OBJECT_SWORD_IRON")
    data = bytearray(base64.b64decode(entry["data"]))
    data[offset] = value
    entry["data"] = base64.b64encode(bytes(data)).decode()
    (mod / "edit.json").write_text(json.dumps(exported))
    run("defs", "import", mod / "names.bin", mod / "defs.bin", mod / "edit.json")
    run("defs", "diff", served.folder / "names.bin", served.folder / "defs.bin",
        mod / "names.bin", mod / "defs.bin", "-o", served.folder / f"{tag}.json")
    return f"{tag}.json"


def test_patches_show_their_conflicts_and_apply_once_settled_then_revert(served):
    names, defs = copy(served, "names.bin", "p_names.bin"), copy(served, "defs.bin", "p_defs.bin")
    first, second = make_patch(served, "light", 2, 0x70), make_patch(served, "heavy", 2, 0x90)
    kinds = {f["path"]: f["kind"] for f in served.get("/api/workspace")["files"]}
    assert kinds[first] == "patch" and kinds[second] == "patch"
    body = {"names": names, "defs": defs, "patches": [first, second]}
    before = (served.folder / defs).read_bytes()
    unsettled = served.post("/api/defs/patch", body)
    assert unsettled["isUnsettled"] and unsettled["written"] == []
    conflict = unsettled["conflicts"][0]
    assert conflict["entry"]["name"] == "OBJECT_SWORD_IRON" and conflict["patches"] == [first, second]
    assert (served.folder / defs).read_bytes() == before
    assert served.post("/api/defs/patch", dict(body, prefer="last", dryRun=True))["written"] == []
    done = served.post("/api/defs/patch", dict(body, prefer="last"))
    assert done["written"] == [defs, names] and done["conflicts"][0]["isSettled"]
    assert export_data(served.folder, names, defs, "OBJECT_SWORD_IRON")[2] == 0x90
    served.post("/api/defs/patch", {"names": names, "defs": defs, "patches": [second],
                                    "revert": True})
    assert export_data(served.folder, names, defs, "OBJECT_SWORD_IRON")[2] == 0x65
    served.post("/api/defs/patch", dict(body, patches=[]), status=400)
    served.post("/api/defs/patch", dict(body, patches=["missing.json"]), status=404)


def test_the_archive_tree_lists_folders_then_files_and_searches_all(served):
    top = served.get("/api/archive", file="archive.bbb")
    assert [f["name"] for f in top["folders"]] == ["meshes", "scripts", "sounds", "textures"]
    assert [f["name"] for f in top["files"]] == ["readme.txt"]
    inner = served.get("/api/archive", file="archive.bbb", folder="TEXTURES/")
    assert {f["name"] for f in inner["folders"]} == {"terrain", "ui"}
    listed = run_json("archive", "list", served.folder / "archive.bbb", "--json")
    found = served.get("/api/archive", file="archive.bbb", q="DDS")
    assert found["fileCount"] == sum(1 for e in listed["entries"] if e["name"].lower().endswith(".dds"))
    served.get("/api/archive", status=422, file="world.wld")
    served.get("/api/archive", status=400, file="archive.bbb", offset="-1")


def test_an_entry_downloads_as_its_bytes(served):
    listed = run_json("archive", "list", served.folder / "archive.bbb", "--json")
    readme = next(e for e in listed["entries"] if e["name"] == "readme.txt")
    code, headers, data = served.request("GET", f"/api/archive/entry?file=archive.bbb&index={readme['index']}")
    assert code == 200 and len(data) == readme["size"]
    assert headers["Content-Disposition"] == 'attachment; filename="readme.txt"'
    assert served.request("GET", "/api/archive/entry?file=archive.bbb&index=999")[0] == 404


def test_an_upload_is_shown_then_added_or_replaced_in_place(served):
    name = copy(served, "archive.bbb", "add.bbb")
    before = (served.folder / name).read_bytes()
    body, kind = multipart({"file": name, "name": "mods\\new.txt", "data": b"new bytes", "dryRun": "true"})
    plan = served.json("POST", "/api/archive/add", body, content_type=kind)
    assert not plan["isReplaced"] and plan["written"] == []
    assert (served.folder / name).read_bytes() == before
    body, kind = multipart({"file": name, "name": "mods\\new.txt", "data": b"new bytes"})
    assert served.json("POST", "/api/archive/add", body, content_type=kind)["written"] == [name]
    body, kind = multipart({"file": name, "name": "MODS/NEW.TXT", "data": b"other"})
    replaced = served.json("POST", "/api/archive/add", body, content_type=kind)
    assert replaced["isReplaced"] and replaced["name"] == "mods\\new.txt"
    out = served.folder.parent / "add-out"
    run("archive", "extract", served.folder / name, "mods", "-o", out)
    assert (out / "mods" / "new.txt").read_bytes() == b"other"


@pytest.mark.parametrize("fields, status", [
    ({"name": "a.txt", "data": b"1"}, 400),                       # no archive
    ({"file": "add.bbb", "name": "../a.txt", "data": b"1"}, 400),  # a name extraction refuses
    ({"file": "add.bbb", "name": "CON", "data": b"1"}, 400),
    ({"file": "../add.bbb", "name": "a.txt", "data": b"1"}, 403),
])
def test_a_bad_upload_is_refused(served, fields, status):
    copy(served, "archive.bbb", "add.bbb")
    body, kind = multipart(fields)
    assert served.request("POST", "/api/archive/add", body, content_type=kind)[0] == status
    code, _, _ = served.request("POST", "/api/archive/add", {"file": "add.bbb"})
    assert code == 400


def test_entries_are_removed_extracted_and_the_archive_compacted(served):
    name = copy(served, "archive.bbb", "change.bbb")
    served.post("/api/archive/remove", {"file": name, "names": ["nothing.txt"]}, status=404)
    assert served.post("/api/archive/remove", {"file": name, "names": ["readme.txt"], "dryRun": True})["written"] == []
    assert served.post("/api/archive/remove", {"file": name, "names": ["readme.txt"]})["entryCount"] == 7
    extracted = served.post("/api/archive/extract", {"file": name, "folder": "out", "patterns": ["textures"]})
    assert len(extracted["written"]) == 3 and (served.folder / "out" / "textures").is_dir()
    (served.folder / "out" / "textures" / "terrain" / "grass_01.dds").write_bytes(b"my edit")
    refused = served.post("/api/archive/extract", {"file": name, "folder": "out", "patterns": ["textures"]},
                          status=409)
    assert refused["problems"] and (served.folder / "out/textures/terrain/grass_01.dds").read_bytes() == b"my edit"
    compacted = served.post("/api/archive/compact", {"file": name, "output": "small.bbb",
                                                     "discardUncovered": True})
    assert compacted["size"] < compacted["before"]
    assert len(run_json("archive", "list", served.folder / "small.bbb", "--json")["entries"]) == 7


def file_stamp(path):
    """What a save changes even where it writes the same bytes: a save renames a new file
    into place."""
    status = path.stat()
    return status.st_ino, status.st_mtime_ns


def world_body(served, name):
    """The page's save of `name` as it loads it: the world as loaded, and a copy to edit."""
    shown = served.get("/api/world", file=name)["document"]
    return {"file": name, "before": shown, "after": copy_json(shown)}


def test_the_world_comes_with_its_picture_values_and_problems_and_saves_an_edit(served):
    name = copy(served, "world.wld", "edit.wld")
    world = served.get("/api/world", file=name)
    assert "<svg" in world["svg"] and 'class="map' in world["svg"]
    assert world["problems"] == [] and world["document"]["maps"][0]["x"] == 10
    body = world_body(served, name)
    body["after"]["maps"][0]["x"] = 15
    before = (served.folder / name).read_bytes()
    assert served.post("/api/world/save", dict(body, dryRun=True)) == {
        "isDryRun": True, "changed": True, "written": []}
    assert (served.folder / name).read_bytes() == before
    assert served.post("/api/world/save", body)["written"] == [name]
    assert run_json("world", "export", served.folder / name)["maps"][0]["x"] == 15
    # Saved again unchanged: nothing to write, and the file is not touched.
    stamp = file_stamp(served.folder / name)
    assert served.post("/api/world/save", world_body(served, name)) == {
        "isDryRun": False, "changed": False, "written": []}
    assert file_stamp(served.folder / name) == stamp


def with_map_first(document):
    """`document` with a new map before the others, the regions' references moved along."""
    document["maps"].insert(0, dict(document["maps"][0], id=90, uid=1090, levelName="Newcomer"))
    for region in document["regions"]:
        for key in ("containsMaps", "seesMaps"):
            region[key] = [None if i is None else i + 1 for i in region[key]]
    return document


def test_two_tabs_and_the_shell_editing_different_maps_are_all_kept(served):
    """Each saves what it changed since it loaded the world; what the others saved since then
    stays, also where the shell added a map before the ones the page changed (a map is the one
    of its uid, wherever it is now)."""
    name = copy(served, "world.wld", "tabs.wld")
    first, second = world_body(served, name), world_body(served, name)
    second["after"]["maps"][1]["y"] = 7
    assert served.post("/api/world/save", second)["written"] == [name]
    exported = with_map_first(run_json("world", "export", served.folder / name))
    (served.folder / "shell.json").write_text(json.dumps(exported))
    run("world", "import", served.folder / name, served.folder / "shell.json", "--quiet")
    first["after"]["maps"][0]["x"] = 15
    first["after"]["regions"][0]["miniMapScale"] = 0.5
    assert served.post("/api/world/save", first)["written"] == [name]
    on_disk = run_json("world", "export", served.folder / name)
    maps = {m["uid"]: m for m in on_disk["maps"]}
    assert [m["uid"] for m in on_disk["maps"][:3]] == [1090, 1001, 1002]
    assert [maps[1090]["x"], maps[1001]["x"], maps[1002]["y"]] == [10, 15, 7]
    assert on_disk["regions"][0]["miniMapScale"] == 0.5


@pytest.mark.parametrize("what, edit, conflicts", [
    ("another value of the map", {"y": 9}, ["map with uid 1001"]),
    ("the value the other tab saved", {"x": 20}, ["map with uid 1001"]),
    ("the same change", {"x": 15}, []),  # on disk already: nothing to write
])
def test_a_map_that_another_tab_changed_too_is_a_conflict_that_writes_nothing(
        served, what, edit, conflicts):
    name = copy(served, "world.wld", "stale.wld")
    page, other = world_body(served, name), world_body(served, name)
    other["after"]["maps"][0]["x"] = 15
    served.post("/api/world/save", other)
    page["after"]["maps"][0].update(edit)
    before = (served.folder / name).read_bytes(), file_stamp(served.folder / name)
    answer = served.post("/api/world/save", page, status=409 if conflicts else 200)
    if conflicts:
        assert "changed on disk since the page loaded it" in answer["error"], what
        assert [c["item"] for c in answer["conflicts"]] == conflicts, what
    else:
        assert answer["written"] == [], what
    assert ((served.folder / name).read_bytes(), file_stamp(served.folder / name)) == before, what


@pytest.mark.parametrize("what, change, status", [
    ("no world as edited", lambda b: b.pop("after"), 400),
    ("the world loaded is not an object", lambda b: b.update(before=[1]), 400),
    ("a map of the world loaded without its uid", lambda b: b["before"]["maps"][0].pop("uid"), 400),
    ("a position that is no number", lambda b: b["after"]["maps"][0].update(x="far"), 422),
    ("an unknown field", lambda b: b["after"]["maps"][0].update(height=3), 422),
    ("a region naming a map that is not there", lambda b: b["after"]["regions"][0].update(
        containsMaps=[99]), 422),
])
def test_a_bad_world_edit_is_refused_and_writes_nothing(served, what, change, status):
    name = copy(served, "world.wld", "bad.wld")
    body = world_body(served, name)
    change(body)
    before = (served.folder / name).read_bytes()
    assert served.post("/api/world/save", body, status=status)["error"], what
    assert (served.folder / name).read_bytes() == before, what


def test_a_world_with_problems_lists_them_and_is_not_saved(served):
    (served.folder / "broken.wld").write_text(
        (served.folder / "world.wld").read_text() + "\nNotAKey 1;\n")
    world = served.get("/api/world", file="broken.wld")
    assert world["problems"]
    body = world_body(served, "broken.wld")
    body["after"]["maps"][0]["x"] = 11
    before = (served.folder / "broken.wld").read_bytes()
    assert served.post("/api/world/save", body, status=409)["problems"]
    assert (served.folder / "broken.wld").read_bytes() == before


def test_levels_and_their_flora_come_as_in_the_level_command(served):
    levels = served.get("/api/levels", file="levels.stb")["levels"]
    assert "greywater_harbour" in [l["name"] for l in levels]
    level = served.get("/api/level", file="levels.stb", name="Greywater_Harbour")
    expected = run_json("level", served.folder / "levels.stb", "greywater_harbour", "--json")
    assert level["flora"] == expected["flora"]
    assert "did you mean" in served.get("/api/level", status=404, file="levels.stb", name="greywater_harbor")["error"]
    served.get("/api/levels", status=422, file="defs.bin")


def level_body(served, name, level="Greywater_Harbour"):
    shown = served.get("/api/level", file=name, name=level)
    assert shown["isWritable"]
    return {"file": name, "level": level, "before": shown["document"],
            "after": copy_json(shown["document"])}


def copy_json(value):
    return json.loads(json.dumps(value))


def test_a_level_edited_on_the_page_is_saved_through_the_level_writer(served):
    """Moved, added and removed flora records: a dry run first that writes nothing, then the
    save, and the level as the level command reads it from disk afterwards."""
    name = copy(served, "levels.stb", "edit.stb")
    body = level_body(served, name)
    flora = body["after"]["flora"]
    flora[0]["rx"], flora[0]["ry"] = 99.5, -12.25  # moved
    flora.append(dict(flora[1], graphics=[1001, 0, 0], rx=7, ry=8))  # added
    del flora[2]  # removed
    before = (served.folder / name).read_bytes()
    dry = served.post("/api/level/save", dict(body, dryRun=True))
    assert dry == {"isDryRun": True, "changed": True, "floraCount": len(flora), "written": []}
    assert (served.folder / name).read_bytes() == before
    assert served.post("/api/level/save", body)["written"] == [name]
    on_disk = run_json("level", served.folder / name, "greywater_harbour", "--json")["flora"]
    assert len(on_disk) == len(flora)
    assert (on_disk[0]["x"], on_disk[0]["y"]) == (99.5, -12.25)
    assert (on_disk[-1]["graphics"], on_disk[-1]["x"], on_disk[-1]["y"]) == ([1001, 0, 0], 7, 8)
    assert served.get("/api/level", file=name, name="greywater_market")["floraCount"] > 0
    # Saved again unchanged: nothing to write.
    again = level_body(served, name)
    assert served.post("/api/level/save", again) == {
        "isDryRun": False, "changed": False, "floraCount": len(flora), "written": []}


def edited_after_another_tab(served, name, record):
    """A copy of levels.stb as `name`, the page's body for its first level, and another
    tab's save of flora `record` (rx 1) since the page read it; the page sets record 0's rx
    to 2."""
    name = copy(served, "levels.stb", name)
    body = level_body(served, name)
    other = copy_json(body)
    other["after"]["flora"][record]["rx"] = 1
    served.post("/api/level/save", other)
    body["after"]["flora"][0]["rx"] = 2
    return name, body


def test_a_level_changed_on_disk_since_the_page_read_it_is_not_overwritten(served):
    name, body = edited_after_another_tab(served, "stale.stb", 0)
    before = (served.folder / name).read_bytes()
    conflict = served.post("/api/level/save", body, status=409)
    assert "changed on disk" in conflict["error"] and conflict["onDisk"]["flora"][0]["rx"] == 1
    assert (served.folder / name).read_bytes() == before


def test_records_changed_on_disk_and_others_changed_on_the_page_are_both_kept(served):
    name, body = edited_after_another_tab(served, "merged.stb", 1)
    assert served.post("/api/level/save", body)["written"] == [name]
    on_disk = run_json("level", served.folder / name, "greywater_harbour", "--json")["flora"]
    assert (on_disk[0]["x"], on_disk[1]["x"]) == (2, 1)


@pytest.mark.parametrize("what, change, status", [
    ("no level as edited", lambda b: b.pop("after"), 400),
    ("the level shown is not an object", lambda b: b.update(before=[1]), 400),
    ("a renamed level", lambda b: b["after"].update(name="elsewhere"), 400),
    ("a level that the archive lacks", lambda b: b.update(level="nowhere"), 404),
    ("a byte field past 255", lambda b: b["after"]["flora"][0].update(u2=256), 422),
    ("a graphics id past 32 bits", lambda b: b["after"]["flora"][0].update(graphics=[2 ** 32, 0, 0]), 422),
    ("a negative graphics id", lambda b: b["after"]["flora"][0].update(graphics=[-1, 0, 0]), 422),
    ("a position that is no number", lambda b: b["after"]["flora"][0].update(rx="far"), 422),
    ("an unknown field", lambda b: b["after"]["flora"][0].update(height=3), 422),
])
def test_a_bad_level_edit_is_refused_and_writes_nothing(served, what, change, status):
    name = copy(served, "levels.stb", "bad.stb")
    body = level_body(served, name)
    change(body)
    before = (served.folder / name).read_bytes()
    refused = served.post("/api/level/save", body, status=status)
    assert refused["error"], what
    if status == 422:
        assert refused["problems"], what
    assert (served.folder / name).read_bytes() == before


def test_progress_is_reported_under_the_page_s_id_only_while_the_work_runs(served):
    assert served.get("/api/progress", id="nothing-runs")["isRunning"] is False
    served.get("/api/progress", status=400)
    name = copy(served, "archive.bbb", "progress.bbb")
    served.post("/api/archive/compact", {"file": name, "output": "p.bbb", "progress": "x" * 65},
                status=400)
    done = served.post("/api/archive/compact", {"file": name, "output": "p.bbb", "progress": "work-1"})
    assert done["written"] == ["p.bbb"]
    assert served.get("/api/progress", id="work-1")["isRunning"] is False


def test_a_file_that_another_run_holds_is_refused_at_once_naming_it(served):
    """The workbench and the tool take turns through the same lock: the page is told at once
    that the file is busy instead of waiting, and nothing is written."""
    locked = served.folder / "locked"
    locked.mkdir(exist_ok=True)
    for name in ("names.bin", "defs.bin", "world.wld", "archive.bbb", "levels.stb"):
        shutil.copy(served.folder / name, locked / name)
    level = level_body(served, "locked/levels.stb")
    level["after"]["flora"][0]["rx"] = 1
    world = world_body(served, "locked/world.wld")
    world["after"]["maps"][0]["x"] = 11
    body = entry_body(served, "locked/names.bin", "locked/defs.bin", "OBJECT_SWORD_IRON")
    before = {p.name: p.read_bytes() for p in locked.iterdir()}
    folder = os.open(locked, os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)  # as a run of the tool holds it
        busy = served.post("/api/defs/save", dict(body, data="00" + body["data"][2:]), status=409)
        assert "busy" in busy["error"]
        served.post("/api/world/save", world, status=409)
        served.post("/api/archive/remove", {"file": "locked/archive.bbb", "names": ["readme.txt"]},
                    status=409)
        served.post("/api/level/save", dict(level, file="locked/levels.stb"), status=409)
        assert {p.name: p.read_bytes() for p in locked.iterdir()} == before
    finally:
        os.close(folder)
    assert served.post("/api/defs/save", dict(body, data="00" + body["data"][2:]))["written"]
