// morvane.bbb: the archive container.

#include "Archive.h"

#include <Morvane/BBB/BBBWriter.h>
#include <Morvane/BBB/detail/ExtractPath.h>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace Morvane::Python {

// Exposes archive reading and writing to Python through pybind11. An archive object carries an
// ArchiveState beside the BBBFile, and StateOf reaches it by a cast, so functions that receive
// only a BBBFile can lock its guard. Loading, closing and extraction run under that guard, and the
// long file operations also let go of the GIL while they hold it. Entries handed to Python record
// the state's generation, which is bumped before each open or close here, and they refuse use once
// it has moved on. The writer is bound separately, with a guard of its own and no generations.
ArchiveState& StateOf(BBB::BBBFile& archive) {
    // A cross-cast: BBBFile and ArchiveState are unrelated bases of PyBBBFile, so only the
    // object's dynamic type can lead from one to the other.
    auto* state = dynamic_cast<ArchiveState*>(&archive);
    if (state == nullptr)
        throw std::logic_error("an archive that the module did not make");
    return *state;
}

// Looks names up by key, building the index on first use, so archives that are never searched by
// name don't pay for it. The caller holds the guard, since even a lookup may write m_ByKey.
const BBB::BBBEntry* ArchiveState::Find(const BBB::BBBFile& archive, std::string_view name) {
    if (!m_ByKey) {
        auto& index = m_ByKey.emplace();
        index.reserve(static_cast<std::size_t>(archive.EntryCount()));
        // emplace leaves an existing key alone, so the lowest index wins. If entries 0 and 3 share
        // a key, the map holds 0 and a lookup returns entry 0.
        for (std::int32_t i = 0; i < archive.EntryCount(); ++i)
            index.emplace(BBB::detail::SameFileKey(archive.Entries(i).FileName()), i);
    }
    const auto found = m_ByKey->find(BBB::detail::SameFileKey(name));
    // The map stores positions, and the pointer returned reaches into the archive's own directory.
    // It is good only until the next open or close, which is why callers wrap it in an
    // ArchiveEntry while still holding the guard.
    return found == m_ByKey->end() ? nullptr : &archive.Entries(found->second);
}

void OpenArchive(BBB::BBBFile& self, const std::filesystem::path& fileName,
                 const ProgressObject& progress) {
    // The guard comes first and is held to the end, so no other call that takes it sees the
    // archive between dropping the old directory and recording the new path.
    auto& state = StateOf(self);
    GuardLock lock(state.GuardPointer());
    ProgressArgument sink(progress);
    // Done before Open and not after it: if Open throws, the old entries are already invalid and
    // the path and index are already cleared, so the state reads as closed.
    state.DropEntries();
    {
        // The inner block ends the release before the state is updated. When Open throws,
        // unwinding takes the GIL back the same way, before pybind11 turns the exception into a
        // Python one.
        py::gil_scoped_release release;
        self.Open(fileName, sink.Sink());
    }
    // Reached only when Open returned normally, so a path that is set marks a successful open.
    // __repr__ relies on this to tell open from closed.
    state.Opened(fileName);
}

namespace {

using BBB::BBBEntry;
using BBB::BBBFile;

/// A directory entry as Python holds it: the entry, the archive object that owns it (kept
/// alive) and the generation of the directory it came from. The entry is reached only while
/// that directory is the archive's current one, so an entry of a closed or reopened archive
/// raises ValueError instead of reaching a freed entry.
class ArchiveEntry {
public:
    // Call with the archive's guard held: the generation read here must belong to the same
    // directory as `entry`.
    ArchiveEntry(py::object owner, BBBFile& archive, const BBBEntry& entry)
        : m_Owner(std::move(owner)), m_Archive(&archive), m_State(&StateOf(archive)),
          m_Entry(&entry), m_Generation(m_State->Generation()) {}

    // Needs no guard and no generation check, because it never touches the entry. It therefore
    // still works after the archive is closed.
    const py::object& Owner() const { return m_Owner; }
    BBBFile& Archive() const { return *m_Archive; }
    Guard* ArchiveGuard() const { return m_State->GuardPointer(); }

    /// The entry; the caller holds the archive's guard.
    const BBBEntry& Get() const {
        // For example, BBBFile(path) moves the generation from 0 to 1 and an entry read then
        // stores 1. close() makes it 2 and a later load() 3, so the entry raises from then on,
        // even if the same file is loaded again.
        if (m_State->Generation() != m_Generation)
            throw py::value_error("the archive was closed or reopened since this entry was read");
        return *m_Entry;
    }

private:
    // A strong reference to the Python object. It keeps the archive alive, and with it the two raw
    // pointers below.
    py::object m_Owner;
    BBBFile* m_Archive;
    // Must stay declared before m_Generation: members are initialised in declaration order, and
    // the generation is read through this pointer.
    ArchiveState* m_State;
    // May dangle once the directory is replaced, so it is dereferenced only in Get, after the
    // generation test.
    const BBBEntry* m_Entry;
    std::uint64_t m_Generation;
};

/// The entry `entry` of `self`, checked to come from its current directory.
const BBBEntry& EntryOf(BBBFile& self, const ArchiveEntry& entry) {
    // Tested before Get: the caller holds the guard of `self`, and only when both archives are the
    // same object does that guard also cover the generation Get reads.
    if (&entry.Archive() != &self)
        throw py::value_error("the entry belongs to another archive");
    return entry.Get();
}

// Takes the Python object instead of a BBBFile&, because the entry it returns must hold a
// reference to its owner. get, the name form of __getitem__ and __contains__ all go through it and
// differ only in how they treat None.
py::object EntryByName(const py::object& self, const std::string& name) {
    auto& archive = self.cast<BBBFile&>();
    auto& state = StateOf(archive);
    GuardLock lock(state.GuardPointer());
    const BBBEntry* entry = state.Find(archive, name);
    if (entry == nullptr)
        return py::none();
    // Built before the lock goes out of scope, so the pointer and the generation stored with it
    // match.
    return py::cast(ArchiveEntry(self, archive, *entry));
}

constexpr const char* OpenDoc =
    "Closes the archive that is open, then opens `file_name` and reads its directory. "
    "OSError when the file cannot be opened, RuntimeError for a damaged archive; the "
    "archive is closed after a failure. `progress`: None, a callable that receives the "
    "fraction done (a float from 0 to 1), or a morvane.core.ProgressInterface.";

// No constructor is bound, so Python code gets entries only from an archive. The properties that
// read the entry lock first and call Get second, so the directory can't be replaced between the
// generation test and the read.
void BindEntry(py::module_& m) {
    py::class_<ArchiveEntry>(m, "BBBEntry", R"doc(
One directory entry of an archive. It keeps its archive alive; once the archive is closed or
reopened, using the entry raises ValueError.
)doc")
        .def_property_readonly(
            "file_name",
            [](const ArchiveEntry& self) {
                GuardLock lock(self.ArchiveGuard());
                return self.Get().FileName();
            },
            "The entry's name, which may hold folder parts separated by '\\' or '/'.")
        .def_property_readonly(
            "file_offset",
            [](const ArchiveEntry& self) {
                GuardLock lock(self.ArchiveGuard());
                return self.Get().FileOffset();
            },
            "Offset of the stored file's data in the archive.")
        .def_property_readonly(
            "file_size",
            [](const ArchiveEntry& self) {
                GuardLock lock(self.ArchiveGuard());
                return self.Get().FileSize();
            },
            "Length of the stored file's data in bytes.")
        .def_property_readonly(
            "archive", [](const ArchiveEntry& self) { return self.Owner(); },
            "The archive the entry belongs to.")
        .def("__repr__", [](const ArchiveEntry& self) {
            GuardLock lock(self.ArchiveGuard());
            // repr of a Python str adds the quotes and escapes control characters. A stale entry
            // raises ValueError here too, since the name is read through Get.
            return "<BBBEntry " + py::repr(py::str(self.Get().FileName())).cast<std::string>() +
                   ">";
        });
}

void BindFile(py::module_& m) {
    // The binding is declared for BBBFile, but the constructors create a PyBBBFile behind that
    // pointer. This is what lets StateOf succeed on objects made from Python.
    WithArchiveConstructors<PyBBBFile>(py::class_<BBBFile>(m, "BBBFile", R"doc(
An archive opened for reading: BBBFile(path), or BBBFile() and then load(path) as the other
file classes load. The file stays open until close(), the next load() or the object's end;
`with BBBFile(path) as archive:` closes it on leaving. len(), iteration and archive[index]
walk the entries; archive[name] finds one as extraction names files: letter case ignored,
'\\' and '/' alike.
)doc"))
        .def("load", &OpenArchive, py::arg("file_name"), py::arg("progress") = py::none(), OpenDoc)
        .def("open", &OpenArchive, py::arg("file_name"), py::arg("progress") = py::none(),
             "The same as load().")
        .def(
            "close",
            [](BBBFile& self) {
                auto& state = StateOf(self);
                GuardLock lock(state.GuardPointer());
                // Invalidates the entries before Close, so none still passes the generation test
                // once the directory is gone.
                state.DropEntries();
                self.Close();
            },
            "Closes the file and drops the entries.")
        .def("__enter__", [](const py::object& self) { return self; })
        .def("__exit__",
             [](BBBFile& self, const py::args&) {
                 // The exception details passed by `with` are ignored. The lambda returns nothing,
                 // which Python sees as None, so an exception raised in the block carries on after
                 // the close.
                 auto& state = StateOf(self);
                 GuardLock lock(state.GuardPointer());
                 state.DropEntries();
                 self.Close();
             })
        .def(
            "extract_file",
            [](BBBFile& self, const std::filesystem::path& path, const ArchiveEntry& entry) {
                GuardLock lock(StateOf(self).GuardPointer());
                // Checked while the GIL is held and the guard is taken. The reference stays good
                // through the extraction, because load and close must wait for the same guard.
                const BBBEntry& stored = EntryOf(self, entry);
                // Declared after the lock, so it is destroyed first: the GIL is back before the
                // guard is let go.
                py::gil_scoped_release release;
                self.ExtractFile(path, stored);
            },
            py::arg("path"), py::arg("entry"),
            "Writes the entry's data to the file named by its name under the folder `path`. "
            "ValueError for a name that would leave `path` and for an entry of another "
            "archive; OSError when a folder or the file cannot be written.")
        .def(
            "extract_data",
            [](BBBFile& self, const ArchiveEntry& entry) {
                // Lives outside the block so that the bytes object is made after both the GIL is
                // back and the guard is free. The vector owns its data, so a close at that point
                // can't affect it.
                std::vector<std::uint8_t> data;
                {
                    GuardLock lock(StateOf(self).GuardPointer());
                    const BBBEntry& stored = EntryOf(self, entry);
                    py::gil_scoped_release release;
                    data = self.ExtractData(stored);
                }
                return ToBytes(data);
            },
            py::arg("entry"), "The entry's data.")
        .def_property_readonly(
            "entry_count",
            [](BBBFile& self) {
                // Needed even for a plain count: a load in another thread runs without the GIL and
                // may be replacing the directory.
                GuardLock lock(StateOf(self).GuardPointer());
                return self.EntryCount();
            },
            "The number of entries (0 while closed).")
        .def("__len__",
             [](BBBFile& self) {
                 GuardLock lock(StateOf(self).GuardPointer());
                 return self.EntryCount();
             })
        .def(
            "__getitem__",
            [](const py::object& self, std::int64_t index) {
                auto& archive = self.cast<BBBFile&>();
                GuardLock lock(StateOf(archive).GuardPointer());
                // The count and the entry are read under one hold of the guard, so the position
                // worked out from the count still fits when Entries is called.
                const auto position = ListIndex(index, archive.EntryCount());
                return ArchiveEntry(self, archive, archive.Entries(position));
            },
            py::arg("index"))
        .def(
            "__getitem__",
            [](const py::object& self, const std::string& name) {
                // pybind11 tries overloads in the order they were registered. A str doesn't
                // convert to the integer of the first one and so ends up here. EntryByName takes
                // the guard itself.
                auto entry = EntryByName(self, name);
                if (entry.is_none())
                    throw py::key_error(name);
                return entry;
            },
            py::arg("name"))
        .def("get", &EntryByName, py::arg("name"),
             "The first entry that names the same file as `name`, or None: letter case "
             "ignored and '\\' and '/' alike, as extraction and the tool compare names.")
        .def(
            "__contains__",
            [](const py::object& self, const std::string& name) {
                return !EntryByName(self, name).is_none();
            },
            py::arg("name"))
        .def("__repr__",
             [](const py::object& self) {
                 auto& archive = self.cast<BBBFile&>();
                 auto& state = StateOf(archive);
                 GuardLock lock(state.GuardPointer());
                 // Asks the Python type for its name, so a subclass shows its own name instead of
                 // BBBFile.
                 const std::string kind = py::str(self.get_type().attr("__name__"));
                 if (state.FileName() == nullptr)
                     return "<" + kind + " closed>";
                 return "<" + kind + " " +
                        py::repr(py::str(state.FileName()->string())).cast<std::string>() + " of " +
                        std::to_string(archive.EntryCount()) + " entries>";
             })
        .def("__iter__", [](const py::object& self) {
            auto& archive = self.cast<BBBFile&>();
            // Iteration walks a list filled up front, so the guard isn't held while the caller's
            // loop runs. If the archive is closed midway, the loop still yields the remaining
            // entries, and each raises when its data are used.
            py::list entries;
            {
                GuardLock lock(StateOf(archive).GuardPointer());
                for (std::int32_t i = 0; i < archive.EntryCount(); ++i)
                    entries.append(ArchiveEntry(self, archive, archive.Entries(i)));
            }
            return py::iter(entries);
        });
}

/// A writer as Python holds it, with the guard that keeps a second thread out while a save
/// runs without the GIL.
class WriterObject : public Guarded {
public:
    WriterObject() = default;
    explicit WriterObject(const std::filesystem::path& source) : m_Writer(source) {}
    // Hands out the writer unguarded: callers hold the guard for as long as they use the
    // reference.
    BBB::BBBWriter& Get() { return m_Writer; }

private:
    BBB::BBBWriter m_Writer;
};

void BindWriter(py::module_& m) {
    using Layout = BBB::BBBWriter::Layout;
    py::class_<WriterObject>(m, "BBBWriter", R"doc(
Writes archives that BBBFile reads. BBBWriter() starts a new archive, BBBWriter(source) an
existing one whose records, header and (with the default layout) every byte outside its
directory are kept. add() and remove() change the entries in memory; save() writes a new file
beside the target and renames it in, update() changes the source in place for the cost of the
change.
)doc")
        .def(py::init<>())
        .def(py::init([](const std::filesystem::path& source) {
                 // Reading the source may take a while, so other Python threads run meanwhile. No
                 // guard is needed, since no other thread can reach the object before it is
                 // returned.
                 py::gil_scoped_release release;
                 return std::make_unique<WriterObject>(source);
             }),
             py::arg("source"),
             "The archive at `source`: OSError when it cannot be opened, FormatError when it "
             "is damaged.")
        .def_property_readonly(
            "entry_count",
            [](WriterObject& self) {
                GuardLock lock(self.GuardPointer());
                return self.Get().EntryCount();
            },
            "The number of entries the next save writes.")
        .def("__len__",
             [](WriterObject& self) {
                 GuardLock lock(self.GuardPointer());
                 return self.Get().EntryCount();
             })
        .def_property_readonly(
            "names",
            [](WriterObject& self) {
                GuardLock lock(self.GuardPointer());
                // Copies the names in one hold of the guard, so the list shows a single state of
                // the writer and not a mix from before and after a change.
                std::vector<std::string> names;
                for (std::int32_t i = 0; i < self.Get().EntryCount(); ++i)
                    names.push_back(self.Get().EntryName(i));
                return names;
            },
            "The entries' names in directory order.")
        .def(
            "__contains__",
            [](WriterObject& self, const std::string& name) {
                GuardLock lock(self.GuardPointer());
                // Find gives a position, and 0 is a valid one, so a negative result alone means
                // absent.
                return self.Get().Find(name) >= 0;
            },
            py::arg("name"),
            "Whether an entry names the same file as `name` (letter case ignored by the code "
            "page's rule, '/' and '\\' alike, as extraction compares names).")
        .def_property(
            "block_size",
            [](WriterObject& self) {
                GuardLock lock(self.GuardPointer());
                return self.Get().BlockSize();
            },
            [](WriterObject& self, std::uint32_t blockSize) {
                GuardLock lock(self.GuardPointer());
                self.Get().SetBlockSize(blockSize);
            },
            "The header's BlockSize (65536 for a new archive); ValueError for 0.")
        .def(
            "add",
            [](WriterObject& self, const std::string& name, const py::object& data) {
                // The path test comes before the buffer test, so an object that offers both counts
                // as a path. "a.bin" names a file to read, while b"a.bin" is five bytes of data.
                const bool isPath =
                    py::isinstance<py::str>(data) || py::hasattr(data, "__fspath__");
                if (isPath) {
                    // Converted before the lock is taken, because a path-like object's __fspath__
                    // may run arbitrary Python code, which should not happen while the guard is
                    // held.
                    const auto file = data.cast<std::filesystem::path>();
                    GuardLock lock(self.GuardPointer());
                    self.Get().Add(name, file);
                } else if (py::isinstance<py::buffer>(data)) {
                    // Copies the buffer, so changing a bytearray after add() doesn't change what
                    // is saved. The copy, too, is made before locking.
                    std::vector<std::uint8_t> bytes = BytesOf(data.cast<py::buffer>());
                    GuardLock lock(self.GuardPointer());
                    self.Get().Add(name, std::move(bytes));
                } else {
                    throw py::type_error("add: data must be bytes-like or a path");
                }
            },
            py::arg("name"), py::arg("data"),
            "Adds the entry `name` from bytes-like `data` or from the file at a path (`str` or "
            "os.PathLike, read when the archive is saved); the first entry that names the same "
            "file (as `in`) gets the new data and keeps its record and spelling, and later "
            "entries of that file are removed. ValueError naming the name for one that is "
            "empty, holds a control character, has no 8-bit form or is refused by extraction "
            "(absolute, a drive letter, '..' climbing out, a Windows device name, a component "
            "ending in a dot or a space); OSError for a path that is not a regular file.")
        .def(
            "remove",
            [](WriterObject& self, const std::string& name) {
                GuardLock lock(self.GuardPointer());
                return self.Get().Remove(name);
            },
            py::arg("name"),
            "Removes every entry that names the same file as `name` (as `in`); returns whether "
            "there was one.")
        .def(
            "remove_at",
            [](WriterObject& self, std::int32_t index) {
                // The index is passed on as given, without the ListIndex step that archive[index]
                // uses.
                GuardLock lock(self.GuardPointer());
                self.Get().RemoveAt(index);
            },
            py::arg("index"),
            "Removes the entry at `index` alone, in directory order: the way to keep one of two "
            "entries of one file. IndexError outside the entries.")
        .def(
            "save",
            [](WriterObject& self, const std::filesystem::path& target,
               const ProgressObject& progress, bool compact, bool discardUncovered) {
                GuardLock lock(self.GuardPointer());
                // Made from the Python argument while the GIL is still held. It is declared before
                // the release, so it also outlives the save and is destroyed with the GIL back.
                ProgressArgument sink(progress);
                // `discard_uncovered` counts only together with `compact`: false with either value
                // gives Keep, true with false gives Compact, and true with true gives
                // CompactDiscardingUncovered.
                const Layout layout = !compact           ? Layout::Keep
                                      : discardUncovered ? Layout::CompactDiscardingUncovered
                                                         : Layout::Compact;
                py::gil_scoped_release release;
                self.Get().Save(target, sink.Sink(), layout);
            },
            py::arg("target"), py::arg("progress") = py::none(), py::arg("compact") = false,
            py::kw_only(), py::arg("discard_uncovered") = false,
            "Writes the archive to `target` (which may be the source) through a new file renamed "
            "in. By default every byte of the source outside its directory stays at its offset; "
            "with `compact` only the entries' data are written, back to back, and RuntimeError "
            "names the first range of the source that no entry covers unless "
            "`discard_uncovered` drops such bytes. FileChangedError when another program changed "
            "the source or the target since it was read.")
        .def(
            "update",
            [](WriterObject& self, const ProgressObject& progress) {
                // Held for the whole update, GIL released or not, so an add() or remove() from
                // another thread waits and can't change the entries while they are being written.
                GuardLock lock(self.GuardPointer());
                ProgressArgument sink(progress);
                py::gil_scoped_release release;
                self.Get().Update(sink.Sink());
            },
            py::arg("progress") = py::none(),
            "Changes the source in place: new data and directory appended and flushed, then the "
            "header rewritten. RuntimeError for a writer without a source.")
        .def("__repr__", [](WriterObject& self) {
            GuardLock lock(self.GuardPointer());
            return "<BBBWriter of " + std::to_string(self.Get().EntryCount()) + " entries>";
        });
}

} // namespace

// BBBEntry is registered before BBBFile because pybind11 writes signatures into docstrings as
// methods are defined. In the other order, extract_file would show the C++ type name for its entry
// argument.
void BindArchive(py::module_& m) {
    m.doc() = "The archive container: directory, lookup, extraction, writing.";
    BindEntry(m);
    BindFile(m);
    BindWriter(m);
}

} // namespace Morvane::Python
