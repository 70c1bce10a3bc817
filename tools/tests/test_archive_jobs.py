"""archive create and extract with --jobs: any number of threads writes what one writes, and
refuses and fails as one does."""

import random
import struct

import pytest

from conftest import file_bytes, run, run_json
from test_archive import directory, snapshot, write_archive

JOBS = (1, 3, 8)


def make_tree(folder, count=600):
    """Files of 0 to 9,000 bytes, 40 to a folder in two levels, with a few of 70 KiB (copied
    alone, not gathered) and one of 1.5 MiB among them."""
    rng = random.Random(count)
    for i in range(count):
        path = folder / f"set{i // 200}" / f"group{i // 40 % 5}" / f"file{i:04}.dat"
        path.parent.mkdir(parents=True, exist_ok=True)
        size = 70000 if i % 97 == 5 else (3 << 19) if i == 300 else rng.randint(0, 9000)
        path.write_bytes(rng.randbytes(size))
    return folder


def test_any_job_count_creates_and_extracts_the_same_bytes(tmp_path):
    tree = make_tree(tmp_path / "tree")
    archives = {}
    for jobs in JOBS:
        archive = tmp_path / f"jobs{jobs}.bbb"
        summary = run_json("archive", "create", archive, "-C", tree, ".", "--jobs", jobs,
                           "--json")
        summary.pop("archive")
        archives[jobs] = (archive.read_bytes(), summary)
    assert all(archives[jobs] == archives[1] for jobs in JOBS)

    expected = file_bytes(tree)
    reports = {}
    for jobs in JOBS:
        out = tmp_path / f"out{jobs}"
        report = run_json("archive", "extract", tmp_path / "jobs1.bbb", "-o", out, "--jobs", jobs,
                          "--json")
        assert file_bytes(out) == expected
        report.pop("folder")
        reports[jobs] = report
    assert all(reports[jobs] == reports[1] for jobs in JOBS)
    assert len(reports[1]["extracted"]) == 600


def test_any_job_count_keeps_replaces_and_supersedes_alike(tmp_path):
    entries = [(f"maps\\m{i:03}.txt", b"map %d" % i) for i in range(200)]
    entries.append(("maps/m007.txt", b"the later spelling wins"))
    archive = write_archive(tmp_path / "a.bbb", entries)
    reports = []
    for jobs in JOBS:
        out = tmp_path / f"out{jobs}"
        (out / "maps").mkdir(parents=True)
        (out / "maps" / "m001.txt").write_bytes(b"map 1")  # as stored: left alone
        (out / "maps" / "m002.txt").write_bytes(b"edited")  # differs: replaced
        report = run_json("archive", "extract", archive, "-o", out, "--overwrite", "--jobs",
                          jobs, "--json")
        report.pop("folder")
        reports.append((report, file_bytes(out)))
    assert all(r == reports[0] for r in reports)
    report, files = reports[0]
    assert report["unchanged"] == ["maps\\m001.txt"]
    assert report["replaced"] == ["maps\\m002.txt"]
    assert report["superseded"] == ["maps\\m007.txt"]
    assert files["maps/m007.txt"] == b"the later spelling wins"


def test_refusals_are_the_same_at_any_job_count_and_nothing_is_written(tmp_path):
    # Extraction: a name climbing out and a file that differs, among many good entries.
    entries = [(f"data\\d{i:03}.bin", bytes([i % 256]) * 100) for i in range(300)]
    entries[150] = ("..\\outside.bin", b"x")
    archive = write_archive(tmp_path / "a.bbb", entries)
    out = tmp_path / "out"
    (out / "data").mkdir(parents=True)
    (out / "data" / "d250.bin").write_bytes(b"the user's edit")
    before = snapshot(tmp_path)
    errors = {run("archive", "extract", archive, "-o", out, "--jobs", jobs, status=1).stderr
              for jobs in JOBS}
    assert len(errors) == 1
    assert "nothing was extracted: 2 problems" in errors.pop()
    assert snapshot(tmp_path) == before

    # Creation: a name that cannot be stored among many good files.
    tree = make_tree(tmp_path / "tree", 200)
    (tree / "set0" / "tab\there.dat").write_bytes(b"1")
    target = tmp_path / "out.bbb"
    target.write_bytes(b"an older file that must stay")
    before = snapshot(tmp_path)
    errors = {run("archive", "create", target, "-C", tree, ".", "--jobs", jobs, status=1).stderr
              for jobs in JOBS}
    assert len(errors) == 1
    assert "nothing was written" in errors.pop()
    assert snapshot(tmp_path) == before


def test_creation_walks_and_refuses_the_same_at_any_job_count(tmp_path):
    # Folders from one to four levels deep, so that threads walk some below the top, with a
    # problem of each kind at several depths, and the archive written inside the tree.
    tree = make_tree(tmp_path / "tree", 400)
    for depth in range(1, 5):
        folder = tree.joinpath(*[f"deep{level}" for level in range(depth)])
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"kept{depth}.dat").write_bytes(b"k" * depth)
        (folder / f"back\\slash{depth}.dat").write_bytes(b"b")
        (folder / f"link{depth}").symlink_to(tree / "set0", target_is_directory=True)
    (tree / "set1" / "group1" / "FILE0240.DAT").write_bytes(b"the same name in capitals")
    target = tree / "set0" / "out.bbb"
    target.write_bytes(b"an older file that must stay")
    before = snapshot(tmp_path)
    errors = {run("archive", "create", target, "-C", tree, ".", "--jobs", jobs, status=1).stderr
              for jobs in JOBS}
    assert len(errors) == 1
    error = errors.pop()
    assert "nothing was written: 9 problems" in error
    for depth in range(1, 5):
        for what in (f"slash{depth}.dat: a backslash", f"link{depth}: a link to a folder"):
            assert what in error
    assert "FILE0240.DAT and " in error and "file0240.dat give the same entry name" in error
    assert snapshot(tmp_path) == before

    # Without the problems, every job count stores the same, the archive itself left out.
    for path in sorted(tree.rglob("*"), reverse=True):
        if path.name.startswith(("back", "link", "FILE")):
            path.unlink()
    archives = set()
    for jobs in JOBS:
        target.write_bytes(b"an older file that must stay")
        summary = run_json("archive", "create", target, "-C", tree, ".", "--jobs", jobs,
                           "--json")
        assert summary["entryCount"] == 404
        archives.add(target.read_bytes())
    assert len(archives) == 1


def test_a_failure_is_the_first_in_directory_order_at_any_job_count(tmp_path):
    entries = [(f"data\\d{i:03}.bin", bytes([i % 256]) * 300) for i in range(400)]
    archive = write_archive(tmp_path / "a.bbb", entries)
    # Two entries whose data run past the end of the archive: the earlier one is reported.
    data = bytearray(archive.read_bytes())
    records = directory(archive)
    for index in (120, 310):
        struct.pack_into("<I", data, records[index][3] + 4, len(data))
    archive.write_bytes(bytes(data))
    results = []
    for jobs in JOBS:
        out = tmp_path / f"out{jobs}"
        error = run("archive", "extract", archive, "-o", out, "--jobs", jobs, status=1).stderr
        written = file_bytes(out)
        results.append(error)
        # Every entry before the failing one was written, whatever else was.
        assert all(f"data/d{i:03}.bin" in written for i in range(120))
        assert "data/d120.bin" not in written
    assert len(set(results)) == 1
    assert "d120.bin" in results[0] and "d310.bin" not in results[0]


@pytest.mark.parametrize("jobs", ["0", "-2", "many"])
def test_a_job_count_below_one_is_a_bad_argument(tmp_path, jobs):
    tree = make_tree(tmp_path / "tree", 3)
    run("archive", "create", tmp_path / "a.bbb", "-C", tree, ".", "--jobs", jobs, status=2)
    assert not (tmp_path / "a.bbb").exists()
