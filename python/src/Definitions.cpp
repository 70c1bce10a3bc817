// morvane.bin: the names table and the definitions database.

#include "Definitions.h"
#include "Common.h"

#include <Morvane/BIN/BINFile.h>
#include <Morvane/BIN/NamesBINFile.h>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace Morvane::Python {

namespace {

using BIN::BINEntry;
using BIN::BINFile;
using BIN::NamesBINEntry;
using BIN::NamesBINFile;

/// An entry of a definitions file as Python holds it: the shared entry, which outlives its
/// file, and the guard of the file's family, held around every access (a save on another
/// thread may be reading it).
class DefinitionEntry {
public:
    DefinitionEntry(std::shared_ptr<BINEntry> entry, std::shared_ptr<Guard> guard)
        : m_Entry(std::move(entry)), m_Guard(std::move(guard)) {}

    // A const handle still gives a mutable entry, because the setters receive self as const. The
    // caller must hold EntryGuard for as long as it uses the reference.
    BINEntry& Get() const { return *m_Entry; }
    // Needs no guard: no method here reassigns the pointer after construction, and only the entry
    // behind it changes.
    const std::shared_ptr<BINEntry>& Shared() const { return m_Entry; }
    Guard* EntryGuard() const { return m_Guard.get(); }

private:
    std::shared_ptr<BINEntry> m_Entry;
    std::shared_ptr<Guard> m_Guard;
};

// Makes a new Python object on each call, so defs[0] taken twice gives two handles on one entry;
// __eq__ and __hash__ below make them act as one. The entry gets the guard of the file, so access
// to it excludes a load or save of that file. Needs the GIL.
py::object Wrap(const PyBINFile& file, std::shared_ptr<BINEntry> entry) {
    if (!entry)
        return py::none();
    return py::cast(DefinitionEntry(std::move(entry), file.SharedGuard()));
}

/// A read-write property of an entry.
template <class Get, class Set>
void EntryField(py::class_<DefinitionEntry>& cls, const char* name, Get get, Set set,
                const char* doc) {
    using Value = std::decay_t<std::invoke_result_t<Get, const BINEntry&>>;
    // The getter may return a reference into the entry. Value strips reference and const, so the
    // getter lambda returns a copy and the setter receives a converted value of the same type.
    cls.def_property(
        name,
        [get](const DefinitionEntry& self) {
            GuardLock lock(self.EntryGuard());
            // The copy is made while the guard is held. pybind11 converts it to a Python object
            // only after the lambda has returned and the guard is free, when a reference could see
            // another thread's change.
            return Value(std::invoke(get, std::as_const(self.Get())));
        },
        [set](const DefinitionEntry& self, const Value& value) {
            // value was converted from Python before this call, so an argument of the wrong type
            // raises TypeError without waiting for the guard.
            GuardLock lock(self.EntryGuard());
            std::invoke(set, self.Get(), value);
        },
        doc);
}

template <class Get>
void EntryReadOnly(py::class_<DefinitionEntry>& cls, const char* name, Get get, const char* doc) {
    cls.def_property_readonly(
        name,
        [get](const DefinitionEntry& self) {
            GuardLock lock(self.EntryGuard());
            // The lambda's deduced return type drops references, so here too a copy leaves the
            // guard.
            return std::invoke(get, std::as_const(self.Get()));
        },
        doc);
}

/// `load` of either file of the database: read without the GIL, under the file's guard.
template <class File>
void LoadFile(File& self, const std::filesystem::path& filename, const ProgressObject& progress) {
    // The order of these locals matters. The guard and the sink need the GIL to be set up, so the
    // GIL is released last. Destruction runs backwards: the GIL comes back first, then the sink is
    // freed, then the file. If ProgressArgument refuses its argument, the unwinding releases the
    // file's guard.
    GuardLock lock(self.GuardPointer());
    ProgressArgument sink(progress);
    py::gil_scoped_release release;
    // While this runs, a set_value called on this thread that touches the same file gets
    // RuntimeError from Guard::Lock, since the thread already holds the guard.
    self.Load(filename, sink.Sink());
}

/// `load_bytes` of either file: as `load`, from the bytes of `data` (see ReadOnlyBytes).
template <class File>
void LoadBytes(File& self, const py::buffer& data, const std::filesystem::path& name,
               const ProgressObject& progress) {
    // Declared ahead of the release for two reasons: fetching the buffer needs the GIL, and so
    // does giving it back, which happens after release is destroyed. A buffer that cannot be read
    // raises before the guard is waited for.
    const ReadOnlyBytes bytes(data);
    GuardLock lock(self.GuardPointer());
    ProgressArgument sink(progress);
    py::gil_scoped_release release;
    self.Load(bytes.Get(), name, sink.Sink());
}

void BindNames(py::module_& m) {
    // The shared_ptr holder lets an entry kept by Python outlive its table. The properties take no
    // guard, which relies on an entry not changing once it is made.
    py::class_<NamesBINEntry, std::shared_ptr<NamesBINEntry>>(
        m, "NamesBINEntry", "One name of the names table; it never changes.")
        .def_property_readonly("offset", &NamesBINEntry::Offset,
                               "The position of the name in the names table file minus 20.")
        .def_property_readonly("enum", &NamesBINEntry::Enum, "The name enumeration value.")
        .def_property_readonly("name", &NamesBINEntry::Name)
        .def("__repr__", [](const NamesBINEntry& self) {
            // py::repr adds quotes and escapes: offset 40 and name HERO give <NamesBINEntry 40
            // 'HERO'>.
            return "<NamesBINEntry " + std::to_string(self.Offset()) + " " +
                   py::repr(py::str(self.Name())).cast<std::string>() + ">";
        });

    py::class_<PyNamesBINFile>(m, "NamesBINFile", R"doc(
The names table of the definitions database. len(), iteration and names[index] walk its
entries. A table that was never loaded is empty and can be filled with add_entry and saved.
)doc")
        .def(py::init<>())
        .def("load", &LoadFile<PyNamesBINFile>, py::arg("filename"),
             py::arg("progress") = py::none(),
             "Reads the table. OSError when the file cannot be opened, RuntimeError for a "
             "damaged file; the table is unchanged after a failure.")
        .def("load_bytes", &LoadBytes<PyNamesBINFile>, py::arg("data"), py::arg("name"),
             py::arg("progress") = py::none(),
             "Reads the table from bytes-like `data` (an entry extracted from an archive, say); "
             "`name` stands for the file in original_file_name and in errors. FormatError for "
             "damaged data; the table is unchanged after a failure. A later save is not "
             "refused as a changed file.")
        .def(
            "save",
            [](PyNamesBINFile& self, const std::filesystem::path& filename) {
                // The guard is held for longer than the GIL is released, so other Python threads
                // go on running, but one that touches this table waits until the file is written.
                GuardLock lock(self.GuardPointer());
                py::gil_scoped_release release;
                self.Save(filename);
            },
            py::arg("filename"),
            "Writes the table; the old file is replaced only once all of it was written.")
        .def(
            "add_entry",
            [](PyNamesBINFile& self, const std::string& name) {
                // Short calls need the guard as well, although they keep the GIL: a load or save
                // on another thread works on the table without it.
                GuardLock lock(self.GuardPointer());
                return self.AddEntry(name);
            },
            py::arg("name"),
            "Appends `name` and returns its entry. ValueError for a name without an 8-bit "
            "form or with a zero character.")
        .def(
            "get_entry_by_enum",
            [](const PyNamesBINFile& self, std::uint32_t value) {
                GuardLock lock(self.GuardPointer());
                return self.GetEntryByEnum(value);
            },
            py::arg("enumval"))
        .def(
            "get_entry_by_name",
            [](const PyNamesBINFile& self, const std::string& name) {
                GuardLock lock(self.GuardPointer());
                return self.GetEntryByName(name);
            },
            py::arg("name"))
        .def(
            "get_entry_by_offset",
            [](const PyNamesBINFile& self, std::uint32_t offset) {
                GuardLock lock(self.GuardPointer());
                return self.GetEntryByOffset(offset);
            },
            py::arg("offset"))
        .def(
            "get_entry",
            [](const PyNamesBINFile& self, std::uint32_t id) {
                GuardLock lock(self.GuardPointer());
                return self.GetEntry(id);
            },
            py::arg("id"), "By offset on a PC table, by name enumeration value otherwise.")
        .def_property_readonly("entry_count",
                               [](const PyNamesBINFile& self) {
                                   GuardLock lock(self.GuardPointer());
                                   return self.EntryCount();
                               })
        .def("__len__",
             [](const PyNamesBINFile& self) {
                 GuardLock lock(self.GuardPointer());
                 return self.EntryCount();
             })
        .def(
            "__getitem__",
            [](const PyNamesBINFile& self, std::int64_t index) {
                GuardLock lock(self.GuardPointer());
                // The count and the fetch share one lock, so the table cannot shrink between the
                // range check and the access. On 3 entries, -1 gives entry 2 and 3 raises
                // IndexError.
                return self.Entries(ListIndex(index, self.EntryCount()));
            },
            py::arg("index"))
        .def("__iter__",
             [](const PyNamesBINFile& self) {
                 py::list entries;
                 GuardLock lock(self.GuardPointer());
                 for (std::int32_t i = 0; i < self.EntryCount(); ++i)
                     entries.append(self.Entries(i));
                 // Iterates over a snapshot: the guard is free while the body of the Python loop
                 // runs, which may therefore add entries or save. Names added after iter() are not
                 // visited.
                 return py::iter(entries);
             })
        .def_property(
            "modified",
            [](const PyNamesBINFile& self) {
                GuardLock lock(self.GuardPointer());
                return self.Modified();
            },
            [](PyNamesBINFile& self, bool modified) {
                GuardLock lock(self.GuardPointer());
                self.SetModified(modified);
            })
        .def_property_readonly(
            "original_file_name",
            [](const PyNamesBINFile& self) {
                GuardLock lock(self.GuardPointer());
                // Returned by value, so the copy is complete before the guard opens.
                return self.OriginalFileName();
            },
            "The path given to the last load, or None.")
        .def_property_readonly("is_pc", [](const PyNamesBINFile& self) {
            GuardLock lock(self.GuardPointer());
            return self.IsPC();
        });
}

void BindEntry(py::module_& m) {
    // There is no py::init, so Python cannot make an entry on its own; entries come from BINFile,
    // with its guard.
    py::class_<DefinitionEntry> cls(m, "BINEntry", R"doc(
One entry of a definitions file. It stays usable after its file removed it or is gone
(id is then -1, and is_xbox False once the file is gone).
)doc");
    cls.def_property(
        "data",
        [](const DefinitionEntry& self) {
            GuardLock lock(self.EntryGuard());
            const BINEntry& entry = self.Get();
            // Pointer and length are read under the same guard and copied at once, so a set_data
            // on another thread cannot leave them out of step.
            return ToBytes({entry.GetData(), static_cast<std::size_t>(entry.Length())});
        },
        [](const DefinitionEntry& self, const py::buffer& data) {
            // Copied before the guard is taken, so a buffer that cannot be read leaves the entry
            // as it was.
            const auto bytes = BytesOf(data);
            GuardLock lock(self.EntryGuard());
            self.Get().SetData(bytes);
        },
        "A copy of the data bytes (bytes); setting them (any bytes-like object) marks the "
        "entry modified.");
    EntryField(cls, "name", &BINEntry::Name, &BINEntry::SetName,
               "The name ('' for none); setting it recomputes name_enum.");
    EntryField(cls, "definition", &BINEntry::Definition, &BINEntry::SetDefinition,
               "The name of the entry's definition.");
    EntryField(cls, "modified", &BINEntry::Modified, &BINEntry::SetModified,
               "Set when the data were replaced; only you clear it.");
    EntryReadOnly(cls, "id", &BINEntry::ID, "The position in its file, -1 when none holds it.");
    EntryReadOnly(cls, "name_enum", &BINEntry::NameEnum, "The name enumeration value.");
    EntryReadOnly(cls, "is_xbox", &BINEntry::IsXBox, "The file's is_xbox.");
    EntryReadOnly(cls, "length", &BINEntry::Length, "The number of data bytes.");
    cls.def(
           "set_data",
           [](const DefinitionEntry& self, const py::buffer& data) {
               const auto bytes = BytesOf(data);
               GuardLock lock(self.EntryGuard());
               self.Get().SetData(bytes);
           },
           py::arg("data"), "Replaces the data with a copy of `data` and marks the entry modified.")
        .def("__eq__",
             [](const DefinitionEntry& self, const py::object& other) {
                 // Compares the address of the shared entry, not its content: two entries with the
                 // same name and data differ. The type test comes first, so comparison with None
                 // or a string gives False instead of a cast error.
                 return py::isinstance<DefinitionEntry>(other) &&
                        other.cast<const DefinitionEntry&>().Shared() == self.Shared();
             })
        .def("__hash__",
             [](const DefinitionEntry& self) {
                 // Hashes the address that __eq__ compares, so equal handles hash alike. Name and
                 // data play no part, so an entry can still be found in a dict or set after those
                 // are changed.
                 return std::hash<const void*>{}(self.Shared().get());
             })
        .def("__repr__", [](const DefinitionEntry& self) {
            // An entry HERO with the definition OBJECT gives <BINEntry 'HERO' of 'OBJECT'>.
            GuardLock lock(self.EntryGuard());
            return "<BINEntry " + py::repr(py::str(self.Get().Name())).cast<std::string>() +
                   " of " + py::repr(py::str(self.Get().Definition())).cast<std::string>() + ">";
        });
}

void BindFile(py::module_& m) {
    // keep_alive<1, 2> on the constructor makes the new file (1) hold the names object (2). The
    // constructor takes the table by reference, so without this the table could be collected while
    // the file still exists.
    py::class_<PyBINFile>(m, "BINFile", R"doc(
The definitions file, PC or Xbox variant, over its names table (kept alive). len(),
iteration and defs[index] walk its entries.
)doc")
        .def(py::init<PyNamesBINFile&>(), py::arg("names"), py::keep_alive<1, 2>())
        .def("load", &LoadFile<PyBINFile>, py::arg("filename"), py::arg("progress") = py::none(),
             "Reads the file over the names table. OSError when it cannot be opened, "
             "RuntimeError for a damaged file; the file is unchanged after a failure.")
        .def("load_bytes", &LoadBytes<PyBINFile>, py::arg("data"), py::arg("name"),
             py::arg("progress") = py::none(),
             "Reads the file over the names table from bytes-like `data`; `name` stands for the "
             "file in original_file_name and in errors. FormatError for damaged data; the file "
             "is unchanged after a failure. A later save is not refused as a changed file.")
        .def(
            "save",
            [](PyBINFile& self, const std::filesystem::path& filename,
               const ProgressObject& progress, PyNamesBINFile* names) {
                // Saving can add names to the table passed in, so that table has to be guarded
                // too. Without the argument the second pointer is null. When both objects share
                // one guard, GuardLock takes it once; two different guards are taken in address
                // order, so two saves with their tables crossed cannot deadlock.
                GuardLock lock(self.GuardPointer(), names ? names->GuardPointer() : nullptr);
                ProgressArgument sink(progress);
                py::gil_scoped_release release;
                if (names)
                    self.Save(filename, *names, sink.Sink());
                else
                    self.Save(filename, sink.Sink());
            },
            py::arg("filename"), py::arg("progress") = py::none(), py::kw_only(),
            py::arg("names") = py::none(),
            "Writes the file, resolving names and definitions in `names` (the table given at "
            "construction by default), which gains the names it lacks: save the table "
            "afterwards. The old file is replaced only once all of it was written.")
        .def_property_readonly("is_xbox",
                               [](const PyBINFile& self) {
                                   GuardLock lock(self.GuardPointer());
                                   return self.IsXBox();
                               })
        .def_property(
            "expansion_limit",
            [](const PyBINFile& self) {
                GuardLock lock(self.GuardPointer());
                return self.ExpansionLimit();
            },
            [](PyBINFile& self, std::uint64_t bytes) {
                // Waits for a load that runs on another thread, so the limit does not change
                // halfway through it.
                GuardLock lock(self.GuardPointer());
                self.SetExpansionLimit(bytes);
            },
            "The memory in bytes that a load may take for its entries; 0 (the default) means "
            "100 times the file's size, at least 64 MiB. A file that would take more is "
            "refused with FormatError.")
        .def_property_readonly("modified",
                               [](const PyBINFile& self) {
                                   GuardLock lock(self.GuardPointer());
                                   return self.Modified();
                               })
        .def_property_readonly("entry_count",
                               [](const PyBINFile& self) {
                                   GuardLock lock(self.GuardPointer());
                                   return self.EntryCount();
                               })
        .def_property_readonly(
            "original_file_name",
            [](const PyBINFile& self) {
                GuardLock lock(self.GuardPointer());
                return self.OriginalFileName();
            },
            "The path given to load, or None.")
        .def("__len__",
             [](const PyBINFile& self) {
                 GuardLock lock(self.GuardPointer());
                 return self.EntryCount();
             })
        .def(
            "__getitem__",
            [](const PyBINFile& self, std::int64_t index) {
                GuardLock lock(self.GuardPointer());
                return Wrap(self, self.Entries(ListIndex(index, self.EntryCount())));
            },
            py::arg("index"))
        .def("__iter__",
             [](const PyBINFile& self) {
                 py::list entries;
                 GuardLock lock(self.GuardPointer());
                 for (std::int32_t i = 0; i < self.EntryCount(); ++i)
                     entries.append(Wrap(self, self.Entries(i)));
                 // The list is a snapshot, so a loop may remove each entry that it visits from the
                 // file without skipping any.
                 return py::iter(entries);
             })
        .def(
            "get_entry_index",
            [](const PyBINFile& self, const DefinitionEntry& entry) {
                // The entry may come from another file with its own guard, so both are taken; for
                // an entry of this file the two are the same and GuardLock takes it once. Two
                // plain locks in a row would raise RuntimeError there.
                GuardLock lock(self.GuardPointer(), entry.EntryGuard());
                return self.GetEntryIndex(entry.Shared());
            },
            py::arg("entry"), "The entry's position in this file, -1 when it does not hold it.")
        .def(
            "get_entry_by_enum",
            [](const PyBINFile& self, std::uint32_t value) {
                GuardLock lock(self.GuardPointer());
                // Wrap turns a null result into None.
                return Wrap(self, self.GetEntryByEnum(value));
            },
            py::arg("value"))
        .def(
            "get_entry_by_name",
            [](const PyBINFile& self, const std::string& name) {
                GuardLock lock(self.GuardPointer());
                return Wrap(self, self.GetEntryByName(name));
            },
            py::arg("name"), "The entry of that name (of several, the last), or None.")
        .def(
            "get_entries_by_definition",
            [](const PyBINFile& self, const std::string& definition) {
                py::list entries;
                GuardLock lock(self.GuardPointer());
                // Each shared pointer is moved into its handle, which then owns a share of the
                // entry; the Python list stays as it is when the file changes later.
                for (auto& entry : self.GetEntriesByDefinition(definition))
                    entries.append(Wrap(self, std::move(entry)));
                return entries;
            },
            py::arg("definition"))
        .def(
            "add_entry",
            [](PyBINFile& self, const std::string& name, const std::string& definition,
               const py::buffer& data) {
                const auto bytes = BytesOf(data);
                GuardLock lock(self.GuardPointer());
                return Wrap(self, self.AddEntry(name, definition, bytes));
            },
            py::arg("name"), py::arg("definition"), py::arg("data"),
            "Appends a new entry with a copy of `data` and returns it.")
        .def(
            "remove_entry",
            [](PyBINFile& self, const DefinitionEntry& entry) {
                GuardLock lock(self.GuardPointer(), entry.EntryGuard());
                // Taking the entry out does not destroy it: the handle still owns a share and goes
                // on using the guard it was made with.
                return self.RemoveEntry(entry.Shared());
            },
            py::arg("entry"),
            "Takes the entry out of the file (True), or returns False when the file does not "
            "hold it.");
}

} // namespace

void BindDefinitions(py::module_& m) {
    m.doc() = "The names table and the definitions database.";
    // The order follows use: pybind11 writes signatures into the docstrings as each function is
    // bound, and a type not yet registered would appear there under its C++ name. BINFile takes
    // NamesBINFile and BINEntry arguments, so it follows both.
    BindNames(m);
    BindEntry(m);
    BindFile(m);
    BindPatches(m);
}

} // namespace Morvane::Python
