"""morvane.bin patches: diff, apply together, conflicts as objects, the JSON form."""

import pytest

import _morvane_helpers as helpers
from morvane.bin import BINFile, Conflict, NamesBINFile, Patch, PatchResult, apply_patches
from morvane.core import FormatError

ENTRIES = [
    ("OBJECT_SWORD_IRON", "WEAPON", b"0123456789"),
    ("OBJECT_SHIELD", "ARMOUR", b"shield data"),
    ("", "WEAPON", b"unnamed"),
]


@pytest.fixture(params=[False, True], ids=["pc", "xbox"])
def files(request, tmp_path):
    names, defs = tmp_path / "names.bin", tmp_path / "defs.bin"
    helpers.write_database(names, defs, ENTRIES, xbox=request.param)
    return names, defs


def load(files):
    names = NamesBINFile()
    names.load(files[0])
    defs = BINFile(names)
    defs.load(files[1])
    return names, defs


def contents(defs):
    return [(e.name, e.definition, e.data) for e in defs]


def mod(files, edit):
    """The patch of one edit of the database."""
    _, base = load(files)
    _, changed = load(files)
    edit(changed)
    return Patch.diff(base, changed)


def test_diff_then_apply_gives_the_changed_entries_and_the_json_form_reads_back(files, tmp_path):
    def edit(defs):
        defs[0].data = b"0123456789 and more"
        defs[1].name = "OBJECT_BUCKLER"
        defs.remove_entry(defs[2])
        defs.add_entry("OBJECT_AXE", "WEAPON", b"axe")
    _, expected = load(files)
    edit(expected)
    patch = mod(files, edit)
    assert len(patch) == 4 and patch.platform in ("pc", "xbox")
    patch.save(tmp_path / "mod.json")
    again = Patch.load(tmp_path / "mod.json")
    assert again.to_json() == patch.to_json() == Patch.from_json(patch.to_json()).to_json()

    _, defs = load(files)
    result = apply_patches(defs, [again])
    assert isinstance(result, PatchResult) and result.applied and not result.unsettled
    assert (result.changed, result.added, result.removed, result.moved) == (2, 1, 1, 0)
    assert repr(result) == ("<PatchResult applied: 2 changed, 1 added, 1 removed, 0 moved, "
                            "0 conflicts>")
    assert contents(defs) == contents(expected)


def test_conflicts_are_objects_and_change_nothing_until_settled(files):
    first = mod(files, lambda defs: setattr(defs[0], "data", b"0AAA456789"))
    second = mod(files, lambda defs: setattr(defs[0], "data", b"01BBB56789"))
    renamed = mod(files, lambda defs: setattr(defs[0], "name", "OBJECT_SWORD_RUSTY"))
    _, defs = load(files)
    before = contents(defs)
    result = apply_patches(defs, [first, second, renamed])
    assert not result.applied and result.unsettled and contents(defs) == before
    assert repr(result) == ("<PatchResult not applied: 0 changed, 0 added, 0 removed, 0 moved, "
                            "2 conflicts (unsettled)>")
    kinds = {c.kind: c for c in result.conflicts}
    assert set(kinds) == {"data overlap", "rename against change"}
    overlap = kinds["data overlap"]
    assert isinstance(overlap, Conflict)
    assert (overlap.name, overlap.definition, overlap.occurrence) == ("OBJECT_SWORD_IRON",
                                                                      "WEAPON", 0)
    assert overlap.range == (1, 4) and overlap.patches == [0, 1] and not overlap.settled
    assert kinds["rename against change"].range is None
    assert kinds["rename against change"].patches == [0, 1, 2]

    dry = apply_patches(defs, [first, second, renamed], prefer="last", dry_run=True)
    assert not dry.applied and not dry.unsettled and contents(defs) == before
    result = apply_patches(defs, [first, second, renamed], prefer="last")
    assert result.applied and all(c.settled for c in result.conflicts)
    assert {c.kind: (c.kept, c.dropped) for c in result.conflicts} == {
        "data overlap": ([], [0, 1]), "rename against change": ([2], [0, 1])}
    assert (defs[0].name, defs[0].data) == ("OBJECT_SWORD_RUSTY", b"0123456789")


def test_a_damaged_patch_raises_format_error_and_bad_arguments_value_error(files):
    with pytest.raises(FormatError, match="mod.json: offset 0x0: top level: unsupported"):
        Patch.from_json('{"format": "morvane-definitions-patch", "version": 7, "changes": []}',
                        "mod.json")
    _, defs = load(files)
    with pytest.raises(ValueError, match="prefer"):
        apply_patches(defs, [], prefer="middle")
    huge = mod(files, lambda d: d.add_entry("OBJECT_HUGE", "WEAPON", b"x" * 30000))
    bigger = Patch.from_json(huge.to_json().replace("OBJECT_HUGE", "OBJECT_HUGE" + "E" * 3000))
    before = contents(defs)
    if defs.is_xbox:  # the name is part of the record there
        with pytest.raises(ValueError, match="more than"):
            apply_patches(defs, [bigger])
        assert contents(defs) == before


def test_a_patch_applied_again_changes_nothing_and_reverted_gives_the_entries_back(files):
    def edit(defs):
        defs[0].data = b"01234++56789"
        defs[1].name = "OBJECT_BUCKLER"
        defs.remove_entry(defs[2])
        defs.add_entry("OBJECT_AXE", "WEAPON", b"axe")
    patch = mod(files, edit)
    _, defs = load(files)
    original = contents(defs)
    assert apply_patches(defs, [patch]).applied
    patched = contents(defs)
    again = apply_patches(defs, [patch], prefer="first")
    assert again.conflicts == [] and again.already_applied == 4
    assert (again.changed, again.added, again.removed, again.moved) == (0, 0, 0, 0)
    assert contents(defs) == patched

    assert apply_patches(defs, [patch.reversed()]).applied
    assert contents(defs) == original
    assert apply_patches(defs, [patch], revert=True).already_applied == 4
    assert contents(defs) == original


def test_conflict_values_and_a_removal_that_cannot_be_taken_back(files):
    patch = mod(files, lambda defs: setattr(defs[0], "data", b"0X23456789"))
    _, defs = load(files)
    defs[0].data = b"0Y23456789"
    conflict, = apply_patches(defs, [patch]).conflicts
    assert conflict.kind == "data mismatch" and conflict.before == b"1"
    assert conflict.sides == [(None, b"Y"), (0, b"X")]

    removal = Patch.from_json('{"format": "morvane-definitions-patch", "version": 1, "changes": ['
                              '{"remove": {"name": "OBJECT_SHIELD", "definition": "ARMOUR"}, '
                              '"length": 11, "crc32": 0}]}')
    with pytest.raises(ValueError, match="does not record its data"):
        removal.reversed()
    with pytest.raises(ValueError, match="does not record its data"):
        apply_patches(defs, [removal], revert=True)
