// morvane.bin patches: diff two databases, apply several patches with their conflicts.

#include "Definitions.h"

#include <Morvane/BIN/Patch.h>
#include <Morvane/PatchFile/PatchFile.h>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Morvane::Python {

namespace {

using BIN::ApplyResult;
using BIN::Conflict;
using BIN::Patch;

// Matching is exact, letter case included: "first" gives First, while "First" or an empty string
// raises ValueError with the text that was passed. None is a choice of its own, which settles no
// conflict for either side.
BIN::Preference PreferenceOf(const std::optional<std::string>& prefer) {
    if (!prefer)
        return BIN::Preference::None;
    if (*prefer == "first")
        return BIN::Preference::First;
    if (*prefer == "last")
        return BIN::Preference::Last;
    throw py::value_error("prefer must be None, 'first' or 'last', not '" + *prefer + "'");
}

// No constructor is bound, so a script gets a Patch from diff, load, from_json or reversed. The
// lambdas here take the Patch as const and no setter is bound, so a Patch stays as it was made
// once Python holds it.
void BindPatch(py::module_& m) {
    py::class_<Patch>(m, "Patch", R"doc(
What a mod changes in a definitions database, against the database it was made from: items
about entries named by name and definition, never by index. len() is the number of items.
)doc")
        .def_static(
            "diff",
            [](const PyBINFile& base, const PyBINFile& changed) {
                // A PyBINFile takes its guard from its names table, so two databases over one
                // table have the same guard. The second pointer is null in that case, which names
                // the shared guard once instead of twice; this also covers diffing a database with
                // itself.
                GuardLock lock(base.GuardPointer(), changed.GuardPointer() == base.GuardPointer()
                                                        ? nullptr
                                                        : changed.GuardPointer());
                // Released after the guard is taken, so that other Python threads run during the
                // comparison while the guard keeps them off both databases. On return the locals
                // go in reverse order: the GIL is taken back first, then the guard is let go, and
                // pybind11 converts the Patch with the GIL held.
                py::gil_scoped_release release;
                return Patch::Diff(base, changed);
            },
            py::arg("base"), py::arg("changed"),
            "The patch that turns `base` into `changed`: applied to `base`, it gives a file "
            "that saves as `changed` does.")
        .def_static(
            "load",
            [](const std::filesystem::path& path) {
                // The path is a C++ value by now, so nothing in this scope touches a Python
                // object. If Load throws, leaving the scope takes the GIL back before pybind11
                // turns the exception into a Python one.
                py::gil_scoped_release release;
                return PatchFile::Load(path);
            },
            py::arg("path"),
            "Reads a patch file. OSError when it cannot be read, FormatError naming the offset "
            "of what is wrong in a damaged one.")
        .def_static(
            "from_json",
            [](const std::string& text, const std::filesystem::path& name) {
                return PatchFile::FromJson(text, name);
            },
            py::arg("text"), py::arg("name") = std::filesystem::path("<patch>"),
            "Reads the JSON form; `name` stands for the file in errors.")
        .def("to_json", &PatchFile::ToJson, "The JSON form, as save writes it.")
        .def(
            "save",
            [](const Patch& self, const std::filesystem::path& path) {
                // The call's own arguments keep the Patch alive while the file is written. No
                // guard is taken, unlike for a database, because no binding here changes a Patch.
                py::gil_scoped_release release;
                PatchFile::Save(self, path);
            },
            py::arg("path"),
            "Writes the JSON form; the old file is replaced only once all of it "
            "was written.")
        .def(
            "reversed",
            [](const Patch& self) {
                // The ValueError carries the message of the C++ exception unchanged, so Reversed
                // words what the script reads. The Patch itself is const here and a failed call
                // leaves it as it was; success returns a new Patch.
                try {
                    return self.Reversed();
                } catch (const std::invalid_argument& error) {
                    throw py::value_error(error.what());
                }
            },
            "The patch that takes this one back, against the database as this one leaves it: "
            "changed bytes, names and definitions return, additions are removed, removals "
            "added again where the entries stood (moves stay). ValueError for a removal that "
            "does not record its data (a patch of an earlier version).")
        .def_property_readonly(
            "platform", [](const Patch& self) { return self.Platform; },
            "'pc' or 'xbox': where it was made (it applies to both).")
        .def("__len__", [](const Patch& self) { return self.Items.size(); })
        .def("__repr__", [](const Patch& self) {
            return "<Patch of " + std::to_string(self.Items.size()) + " items>";
        });
}

// Conflicts come out of apply_patches and are read-only in Python. An entry is told by name,
// definition and occurrence together: the second of two entries with the same name and definition
// has occurrence 1.
void BindConflict(py::module_& m) {
    py::class_<Conflict>(m, "Conflict", R"doc(
A change that could not be applied as it stands: against the database ('missing entry',
'data mismatch', 'removed entry changed') or between patches ('data overlap', 'remove
against change', 'rename against change', 'definition against change', 'placement against
placement', 'added twice'). Patches are positions in the list given to apply_patches.
)doc")
        .def_property_readonly(
            "kind",
            [](const Conflict& self) { return std::string(BIN::ConflictKindName(self.Kind)); })
        .def_property_readonly(
            "name", [](const Conflict& self) { return self.Entry.Name; }, "The entry's name.")
        .def_property_readonly(
            "definition", [](const Conflict& self) { return self.Entry.Definition; },
            "The entry's definition.")
        .def_property_readonly(
            "occurrence", [](const Conflict& self) { return self.Entry.Occurrence; },
            "Which of the entries with that name and definition, from 0.")
        .def_property_readonly(
            "range",
            [](const Conflict& self) -> py::object {
                // The presence of a range is tested, not its length, so a range of length 0 at
                // offset 12 gives (12, 0) and not None. The lambda names py::object as its result
                // because its two returns have different types.
                if (!self.Range)
                    return py::none();
                return py::make_tuple(self.Range->Offset, self.Range->Length);
            },
            "(offset, length) of the bytes in question (length 0: an insertion point), or None "
            "for the whole entry.")
        .def_readonly("patches", &Conflict::Patches, "The patches involved.")
        .def_readonly("what", &Conflict::What, "One sentence saying what clashes.")
        .def_property_readonly(
            "before",
            [](const Conflict& self) -> py::object {
                if (!self.Before)
                    return py::none();
                // Copies the bytes, so the Python object does not depend on the conflict. The
                // length is passed explicitly, which keeps zero bytes inside the data, and a range
                // that held nothing gives b'' where a missing one gives None.
                return py::bytes(reinterpret_cast<const char*>(self.Before->data()),
                                 self.Before->size());
            },
            "For a conflict about bytes: what the range held before (bytes), or None.")
        .def_property_readonly(
            "sides",
            [](const Conflict& self) {
                // A new list is built at each read, so a script that edits it does not change the
                // conflict.
                py::list sides;
                // The test is whether a side has a patch, not the patch's value: the first patch
                // of the list gives (0, bytes), and the database gives (None, bytes). Both arms
                // are wrapped as py::object because a conditional expression needs one common
                // type.
                for (const auto& side : self.Sides)
                    sides.append(py::make_tuple(
                        side.Patch ? py::object(py::int_(*side.Patch)) : py::object(py::none()),
                        py::bytes(reinterpret_cast<const char*>(side.Bytes.data()),
                                  side.Bytes.size())));
                return sides;
            },
            "For a conflict about bytes: (patch, bytes) for each side, the patch None for the "
            "database (first when it is a side); empty otherwise.")
        .def_readonly("settled", &Conflict::Settled, "Whether a preference settled it.")
        .def_readonly("kept", &Conflict::Kept, "The patches whose change was applied.")
        .def_readonly("dropped", &Conflict::Dropped,
                      "The patches whose change was left out (against the database: the "
                      "database was kept).")
        .def("__repr__", [](const Conflict& self) {
            // Going through Python's repr puts the name in quotes and escapes quotes and line
            // breaks in it, so the text stays on one line.
            return "<Conflict " + std::string(BIN::ConflictKindName(self.Kind)) + " at " +
                   py::repr(py::str(self.Entry.Name)).cast<std::string>() + ">";
        });

    py::class_<ApplyResult>(m, "PatchResult", "What apply_patches did or found.")
        .def_readonly("conflicts", &ApplyResult::Conflicts,
                      "Every conflict, settled or not, in the order of the entries.")
        .def_readonly("applied", &ApplyResult::Applied,
                      "Whether the database was changed (not after a dry run, nor with a "
                      "conflict left).")
        .def_readonly("changed", &ApplyResult::Changed)
        .def_readonly("added", &ApplyResult::Added)
        .def_readonly("removed", &ApplyResult::Removed)
        .def_readonly("moved", &ApplyResult::Moved)
        .def_readonly("already_applied", &ApplyResult::AlreadyApplied,
                      "Items whose changes were in the database already: no conflict, nothing "
                      "to do.")
        .def_property_readonly("unsettled", &ApplyResult::HasUnsettled,
                               "Whether a conflict is left unsettled.")
        .def("__repr__", [](const ApplyResult& self) {
            // Adds the plural: 0 gives "0 conflicts", 1 gives "1 conflict", 2 gives "2 conflicts".
            // The other numbers below are followed by words such as "changed", which need no
            // plural.
            const auto count = [](std::size_t n, const char* what) {
                return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
            };
            // The explicit std::string makes the additions join text; two character pointers
            // cannot be added. Two conflicts left over an untouched database read "<PatchResult
            // not applied: 0 changed, 0 added, 0 removed, 0 moved, 2 conflicts (unsettled)>".
            return std::string("<PatchResult ") + (self.Applied ? "applied" : "not applied") +
                   ": " + std::to_string(self.Changed) + " changed, " + std::to_string(self.Added) +
                   " added, " + std::to_string(self.Removed) + " removed, " +
                   std::to_string(self.Moved) + " moved, " +
                   count(self.Conflicts.size(), "conflict") +
                   (self.HasUnsettled() ? " (unsettled)" : "") + ">";
        });
}

} // namespace

// The classes are registered before the function, so that the signature pybind11 writes into the
// help of apply_patches shows their Python names. The function takes its patches as a C++ vector
// converted from the list, so a script that changes the list meanwhile does not disturb a running
// call.
void BindPatches(py::module_& m) {
    BindPatch(m);
    BindConflict(m);
    m.def(
        "apply_patches",
        [](PyBINFile& defs, const std::vector<Patch>& patches,
           const std::optional<std::string>& prefer, bool dryRun, bool revert) {
            // Read first, so that a wrong `prefer` raises before a patch is reversed or the
            // database is locked.
            const BIN::ApplyOptions options{PreferenceOf(prefer), dryRun};
            // Stays empty unless `revert` is set. The reversed patches keep the order of the list,
            // so the positions that a Conflict reports still fit the list the caller passed.
            std::vector<Patch> reversed;
            if (revert) {
                // Reversal is finished for the whole list before the database is touched: if the
                // third patch cannot be reversed, the first two have not been applied either.
                try {
                    for (const Patch& patch : patches)
                        reversed.push_back(patch.Reversed());
                } catch (const std::invalid_argument& error) {
                    throw py::value_error(error.what());
                }
            }
            // This is the guard of the names table, so other databases over the same table are
            // kept out too while names may be added to it.
            GuardLock lock(defs.GuardPointer());
            py::gil_scoped_release release;
            // The conditional picks one of two vectors by reference and copies neither.
            return BIN::ApplyPatches(defs, revert ? reversed : patches, options);
        },
        py::arg("defs"), py::arg("patches"), py::kw_only(), py::arg("prefer") = py::none(),
        py::arg("dry_run") = false, py::arg("revert") = false,
        R"doc(
Applies `patches`, all made against `defs` as it is now, together: changes to different
entries or bytes merge, identical ones count once, and changes already in the database are
no conflict (they count in already_applied). The file is changed only when no conflict is
left: prefer='first' settles them for the database and earlier patches, 'last' for later
patches. revert=True takes the patches back instead (Patch.reversed). Returns a PatchResult. ValueError for a name without an 8-bit form, or a record
that no save can write; nothing is changed then.
)doc");
}

} // namespace Morvane::Python
