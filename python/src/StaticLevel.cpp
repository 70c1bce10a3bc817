// morvane.stb: the static map archive, its levels and flora records, and the content
// manager that names the flora's graphics.

#include "Archive.h"

#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/ContentManagement/ContentManager.h>
#include <Morvane/LevelFile/LevelFile.h>
#include <Morvane/STB/STBFile.h>
#include <Morvane/STB/STBWriter.h>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace Morvane::Python {

namespace {

// Takes the same words as apply_patches: 'first' stands for what the archive holds now, 'last' for
// the edited document. With None the conflicts stay unsettled, which import_json then reports as a
// ValueError.
LevelFile::Preference LevelPreferenceOf(const std::optional<std::string>& prefer) {
    if (!prefer)
        return LevelFile::Preference::None;
    if (*prefer == "first")
        return LevelFile::Preference::Archive;
    if (*prefer == "last")
        return LevelFile::Preference::Document;
    throw py::value_error("prefer must be None, 'first' or 'last', not '" + *prefer + "'");
}

using CLRCore::detail::LoadLE;
using CLRCore::detail::StoreLE;
using ContentManagement::ContentManager;
using ContentManagement::ContentObject;
using ContentManagement::LinkDestination;
using STB::Flora;
using STB::FloraField;
using STB::Level;
using STB::STBFile;
using STB::STBWriter;

/// An STBFile as Python makes it.
class PySTBFile final : public STBFile, public ArchiveState {};

/// The guard of the process's one content manager, which GetLevel reads without the GIL.
Guard& ContentGuard() {
    // Made at the first call and kept until the process ends, so all callers lock the same object
    // and the returned reference stays valid.
    static Guard guard;
    return guard;
}

/// `data`'s bytes, which must be `size` long (ValueError naming `what` otherwise).
template <std::size_t N>
std::array<std::uint8_t, N> FixedBytes(const py::buffer& data, const char* what) {
    // Works on a copy of the buffer, so the length that is checked and the bytes that are returned
    // belong together. A 3-byte value for a 4-byte field gives "flora field 'unused24' must be 4
    // bytes, not 3".
    const std::vector<std::uint8_t> bytes = BytesOf(data);
    if (bytes.size() != N)
        throw py::value_error(std::string(what) + " must be " + std::to_string(N) + " bytes, not " +
                              std::to_string(bytes.size()));
    // The length test above has made sure that the copy fills the array exactly; without it a
    // longer buffer would be written past the end.
    std::array<std::uint8_t, N> fixed{};
    std::copy(bytes.begin(), bytes.end(), fixed.begin());
    return fixed;
}

// Builds the string from a pair of iterators, not from a character pointer, so a zero byte in the
// record does not end it early.
template <std::size_t N> py::bytes BytesObject(const std::array<std::uint8_t, N>& bytes) {
    return py::bytes(std::string(bytes.begin(), bytes.end()));
}

/// The field `name` of the record (KeyError for another name).
const FloraField& FieldNamed(const std::string& name) {
    // A plain search that compares names exactly, letter case included. The result refers into the
    // table that Flora::Fields() gives, so the table must outlive this call.
    for (const FloraField& field : Flora::Fields())
        if (name == field.m_Name)
            return field;
    throw py::key_error("no flora record field named '" + name + "'");
}

// The field table decides both where to read and which Python type comes out, so a field of an
// existing kind that is added to the table needs no change here. An unknown name raises KeyError
// in FieldNamed before the record is read.
py::object FieldOf(const Flora& flora, const std::string& name) {
    const FloraField& field = FieldNamed(name);
    const Flora::Record& record = flora.Bytes();
    switch (field.m_Kind) {
    case FloraField::Kind::U32:
        return py::int_(LoadLE<std::uint32_t>(record, field.m_At));
    case FloraField::Kind::F32:
        return py::float_(LoadLE<float>(record, field.m_At));
    case FloraField::Kind::U8:
        return py::int_(record[field.m_At]);
    case FloraField::Kind::Bytes:
        // Takes the four bytes from m_At up to, but not including, m_At + 4. The casts are there
        // because iterator arithmetic is signed while m_At is not.
        return py::bytes(std::string(record.begin() + static_cast<std::ptrdiff_t>(field.m_At),
                                     record.begin() + static_cast<std::ptrdiff_t>(field.m_At + 4)));
    }
    // Reached only for a kind that has no case above.
    return py::none();
}

// The counterpart of FieldOf. It edits a copy of the record and puts the whole copy back as its
// last step, so an exception on the way leaves the flora as it was.
void SetFieldOf(Flora& flora, const std::string& name, const py::object& value) {
    const FloraField& field = FieldNamed(name);
    Flora::Record record = flora.Bytes();
    // Checks an integer against 0 and `high` and gives it back as a C++ number. It serves the U32
    // and U8 fields, which differ only in the limit they pass.
    const auto unsignedValue = [&](std::uint64_t high) {
        // Python's bool is a subclass of int, so it is excluded by name; otherwise True would be
        // stored as 1.
        if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
            throw py::type_error("flora field '" + name + "' takes an int");
        const py::int_ number = value.cast<py::int_>();
        // Compares as Python integers, which have no size limit. A value such as 2**70 therefore
        // gets the message with the allowed range, where converting it first would fail for not
        // fitting 64 bits.
        if (number < py::int_(0) || number > py::int_(high))
            throw py::value_error("flora field '" + name + "' must be from 0 to " +
                                  std::to_string(high) + ", not " +
                                  py::repr(number).cast<std::string>());
        // Cannot overflow, as the value is known to lie between 0 and `high`.
        return number.cast<std::uint64_t>();
    };
    switch (field.m_Kind) {
    case FloraField::Kind::U32:
        // The limit is the largest 32-bit number, so the narrowing cast loses nothing: 4294967295
        // is stored and 4294967296 has already raised ValueError.
        StoreLE(std::span(record), field.m_At,
                static_cast<std::uint32_t>(unsignedValue(0xFFFFFFFFu)));
        break;
    case FloraField::Kind::U8:
        // 255 is the most that one byte holds; with a higher limit the cast would wrap, turning
        // 256 into 0.
        record[field.m_At] = static_cast<std::uint8_t>(unsignedValue(255));
        break;
    case FloraField::Kind::F32:
        // A Python float has double precision and the field single, so reading a field back may
        // give a slightly different number from the one that was set.
        StoreLE(std::span(record), field.m_At, value.cast<float>());
        break;
    case FloraField::Kind::Bytes: {
        // The label is a temporary string that lives to the end of this full expression, which
        // includes the call, so FixedBytes may use its pointer but must not keep it.
        const auto bytes =
            FixedBytes<4>(value.cast<py::buffer>(), ("flora field '" + name + "'").c_str());
        std::copy(bytes.begin(), bytes.end(),
                  record.begin() + static_cast<std::ptrdiff_t>(field.m_At));
        break;
    }
    }
    // The one place where the flora changes, reached after the value has passed its checks.
    flora.SetBytes(record);
}

/// A static map writer as Python holds it, with the guard that keeps a second thread out
/// while a write runs without the GIL.
class LevelWriterObject : public Guarded {
public:
    // Opens the archive while the object is being made. No other thread can know the object yet,
    // so its guard is not needed here.
    explicit LevelWriterObject(const std::filesystem::path& archive) : m_Writer(archive) {}
    // Takes no lock itself. Callers hold a GuardLock on GuardPointer() for as long as they use the
    // reference, as the bindings below do.
    STBWriter& Get() { return m_Writer; }

private:
    STBWriter m_Writer;
};

// Gives a reference into the level, not a copy: setting a field on the result changes the level's
// own record. reference_internal ties the Flora to `level`, so the level lives as long as a script
// holds one of its flora. No bound method of Level adds or removes records, which would put such
// references at risk.
py::object FloraOf(const py::object& level, std::int64_t index) {
    auto& self = level.cast<Level&>();
    auto& flora = self.Flora(ListIndex(index, self.FloraCount()));
    return py::cast(&flora, py::return_value_policy::reference_internal, level);
}

// The bindings of the content manager's table take ContentGuard even though they keep the GIL,
// because STBFile.get_level reads that table with the GIL released. A change to the table in that
// time would otherwise meet a running read.
void BindContent(py::module_& m) {
    py::enum_<LinkDestination>(m, "LinkDestination", "The kind of object a content key names.")
        .value("Graphics", LinkDestination::Graphics);

    py::class_<ContentObject>(m, "ContentObject", "One object of the content manager.")
        .def(py::init<std::string>(), py::arg("name"))
        .def_property_readonly("name", &ContentObject::Name)
        .def("__repr__", [](const ContentObject& self) {
            return "<ContentObject " + py::repr(py::str(self.Name())).cast<std::string>() + ">";
        });

    // The nodelete holder keeps Python from destroying the manager when the last script reference
    // goes; the object belongs to the C++ side. No constructor is bound, so instance() is the way
    // to it.
    py::class_<ContentManager, std::unique_ptr<ContentManager, py::nodelete>>(
        m, "ContentManager",
        "The process's one table of content objects, which names the graphics of flora "
        "dumps. Reach it with ContentManager.instance().")
        .def_static("instance", &ContentManager::Instance, py::return_value_policy::reference)
        .def(
            "find_entry",
            [](ContentManager& self, LinkDestination destination,
               std::uint32_t key) -> std::optional<ContentObject> {
                // Held until the function has returned its value, so the copy below is made while
                // the table cannot change.
                GuardLock lock(&ContentGuard());
                // The object is copied out of the table instead of being referred to, so that what
                // the script holds does not dangle or change after a later add_object or clear.
                if (const ContentObject* object = self.FindEntry(destination, key))
                    return *object;
                return std::nullopt;
            },
            py::arg("destination"), py::arg("key"),
            "A copy of the object stored under `destination` and `key`, or None.")
        .def(
            "add_object",
            [](ContentManager& self, LinkDestination destination, std::uint32_t key,
               std::string name) {
                // Keeps the table from changing under a get_level that is running in another
                // thread.
                GuardLock lock(&ContentGuard());
                self.AddObject(destination, key, std::move(name));
            },
            py::arg("destination"), py::arg("key"), py::arg("name"),
            "Adds an object named `name`, or renames the one stored under that key.")
        .def(
            "clear",
            [](ContentManager& self) {
                // The same guard as for add_object; emptying the table during a read would pull
                // the objects away from it.
                GuardLock lock(&ContentGuard());
                self.Clear();
            },
            "Forgets every object.");
}

// Flora is registered first, then Level, which is made of them, then STBFile, which returns
// levels. STBFile names BBB::BBBFile as its base, and pybind11 refuses a class whose base is not
// registered yet, so morvane.bbb has to be bound before this runs.
void BindLevel(py::module_& m) {
    py::class_<Flora>(m, "Flora", R"doc(
One flora record of a level: its 64 bytes, kept as they are (floats by their bits, the two
runs that nothing interprets included) when its level is written back.
)doc")
        .def(py::init<>())
        .def(py::init([](const py::buffer& record) {
                 // The length is checked before SetBytes, so a buffer of 60 bytes raises "a flora
                 // record must be 64 bytes, not 60" and no Flora is made.
                 Flora flora;
                 flora.SetBytes(FixedBytes<Flora::RecordSize>(record, "a flora record"));
                 return flora;
             }),
             py::arg("record"), "A flora of the 64 bytes of `record`; ValueError for another size.")
        .def_property(
            "record", [](const Flora& self) { return BytesObject(self.Bytes()); },
            [](Flora& self, const py::buffer& record) {
                // Replaces the record as a whole or, when the length is wrong, not at all.
                self.SetBytes(FixedBytes<Flora::RecordSize>(record, "a flora record"));
            },
            "The record's 64 bytes.")
        .def_static(
            "field_names",
            [] {
                // Read from the same table that FieldNamed searches, so the names listed here are
                // exactly those that field and set_field accept.
                std::vector<std::string> names;
                for (const FloraField& field : Flora::Fields())
                    names.emplace_back(field.m_Name);
                return names;
            },
            "The record's fields in record order, as its dump labels them (gfx1, x, rx, ...; "
            "unused24 and unused60 for the bytes that nothing interprets).")
        .def("field", &FieldOf, py::arg("name"),
             "The field `name`: an int, a float, or 4 bytes for unused24 and unused60. KeyError "
             "for another name.")
        .def("set_field", &SetFieldOf, py::arg("name"), py::arg("value"),
             "Sets the field `name`: ValueError for an integer outside its range or bytes not 4 "
             "long, TypeError for a value of another kind, KeyError for another name.")
        .def("graphics_id", &Flora::GraphicsID, py::arg("index"),
             "Graphics id `index` (0, 1 or 2); IndexError for another index.")
        .def("set_graphics_id", &Flora::SetGraphicsID, py::arg("index"), py::arg("value"))
        .def_property("x", &Flora::X, &Flora::SetX, "The float at offset 28 (dumped as rx).")
        .def_property("y", &Flora::Y, &Flora::SetY, "The float at offset 32 (dumped as ry).")
        .def("__repr__", [](const Flora& self) {
            // The coordinates are shown as Python prints the double that the stored
            // single-precision float widens to, so a stored 0.1 appears as 0.10000000149011612.
            return "<Flora graphics (" + std::to_string(self.GraphicsID(0)) + ", " +
                   std::to_string(self.GraphicsID(1)) + ", " + std::to_string(self.GraphicsID(2)) +
                   ") at (" + py::repr(py::float_(self.X())).cast<std::string>() + ", " +
                   py::repr(py::float_(self.Y())).cast<std::string>() + ")>";
        });

    py::class_<Level>(m, "Level", R"doc(
The flora records of one level, in file order: len(), iteration and level[index]. It does
not depend on the archive it was read from; a Flora keeps its level alive.
)doc")
        .def(py::init<>())
        .def(py::init([](const std::vector<Flora>& flora, const std::optional<py::buffer>& fields) {
                 // Held by a unique_ptr while it is filled, so the level is freed if a wrong
                 // length of `fields` throws.
                 auto level = std::make_unique<Level>();
                 // pybind11 has already copied the flora into the vector. The same Flora listed
                 // twice therefore becomes two separate records, and later changes to the script's
                 // object do not reach the level.
                 for (const Flora& item : flora)
                     level->AddFlora(item);
                 // When `fields` is None the new level keeps the fields it was constructed with.
                 if (fields)
                     level->SetFields(FixedBytes<Level::BlockFieldsSize>(*fields, "fields"));
                 return level;
             }),
             py::arg("flora"), py::arg("fields") = py::none(),
             "A level of copies of `flora`, in that order, with the block's 170 bytes ahead of "
             "FloraCount from `fields` (zeros when None): how a level's flora are changed, "
             "added, removed or reordered, and the level then set with STBWriter.set_level.")
        .def_property(
            "fields", [](const Level& self) { return BytesObject(self.Fields()); },
            [](Level& self, const py::buffer& fields) {
                self.SetFields(FixedBytes<Level::BlockFieldsSize>(fields, "fields"));
            },
            "The level block's 170 bytes ahead of FloraCount: the three level headers and the "
            "fields, kept byte for byte when the level is written back.")
        .def(
            "block",
            [](const Level& self) {
                // The block is put together anew at each call, and the result is a copy: it does
                // not follow later changes to the level.
                const std::vector<std::uint8_t> block = self.Block();
                return py::bytes(std::string(block.begin(), block.end()));
            },
            "The level's block as a write puts it: the fields, FloraCount, the records.")
        .def_property_readonly("flora_count", &Level::FloraCount)
        .def("__len__", &Level::FloraCount)
        .def("flora", &FloraOf, py::arg("index"), "The flora at `index`.")
        .def("__getitem__", &FloraOf, py::arg("index"))
        .def("__iter__",
             [](const py::object& level) {
                 // Builds the full list of flora first and iterates over that. The elements come
                 // from FloraOf, so they refer to the level's records, and changing one inside a
                 // loop changes the level.
                 auto& self = level.cast<Level&>();
                 py::list flora;
                 for (std::int32_t i = 0; i < self.FloraCount(); ++i)
                     flora.append(FloraOf(level, i));
                 // The iterator holds its own reference to the list, which therefore outlives this
                 // function.
                 return py::iter(flora);
             })
        .def("__repr__", [](const Level& self) {
            return "<Level of " + std::to_string(self.FloraCount()) + " flora>";
        });

    // Scripts make the PySTBFile class, which adds the state that StateOf finds again below, while
    // the methods are bound on STBFile and take that.
    WithArchiveConstructors<PySTBFile>(py::class_<STBFile, BBB::BBBFile>(m, "STBFile", R"doc(
An archive of static map data, whose entry "__STATIC_MAP_COMMON_HEADER__" holds the table of
levels. Opened, walked and closed as a morvane.bbb.BBBFile.
)doc"))
        .def(
            "get_level",
            [](STBFile& self, const std::string& name) {
                // Declared outside the inner block so that the result survives it. The block ends
                // before the return, and by then the GIL is back and both guards are free.
                std::unique_ptr<Level> level;
                {
                    // Two guards, because GetLevel reads both the archive and the process's
                    // content objects. They are taken while the GIL is still held, before the long
                    // work starts.
                    GuardLock lock(StateOf(self).GuardPointer(), &ContentGuard());
                    py::gil_scoped_release release;
                    level = self.GetLevel(name);
                    // C++ and Python buffer standard output separately. Flushing here lets the
                    // level's dump appear ahead of what the script prints after the call.
                    std::cout.flush();
                }
                // A null pointer becomes None in Python, which is how a missing level is reported.
                return level;
            },
            py::arg("name"),
            "A new Level with the flora of the level `name` (letter case ignored), or None "
            "when the table has no such level. Writes the diagnostic lines and each flora's "
            "dump to standard output. RuntimeError for a damaged table or level.");
}

// Save and Update run without the GIL, so another Python thread can call a method of the same
// writer in the meantime. That is why even the short methods below take the writer's guard. They
// keep the GIL, since their work is brief or makes Python objects.
void BindWriter(py::module_& m) {
    using Layout = BBB::BBBWriter::Layout;
    py::class_<LevelWriterObject>(m, "STBWriter", R"doc(
Edits the levels of a static map archive and writes them back: set_level() changes or adds a
level, remove_level() removes one; update() writes the changes into the archive in place for
the cost of the changed levels, save() writes a new file renamed in. A changed level's new
block replaces the data of the entry that held its old one, and the level table points there;
every other entry and level block stays byte for byte at its offset. Level names keep their stored spelling, and
letter case is ignored in lookups.
)doc")
        .def(py::init([](const std::filesystem::path& archive) {
                 // Reading the archive needs no Python object, so other threads may run meanwhile.
                 // The release ends with this function, before pybind11 stores the new object.
                 py::gil_scoped_release release;
                 return std::make_unique<LevelWriterObject>(archive);
             }),
             py::arg("archive"),
             "The archive at `archive`: OSError when it cannot be opened, FormatError when its "
             "directory or level table is damaged or it has none.")
        .def(
            "level_names",
            [](LevelWriterObject& self) {
                // The names are returned as a C++ list made under the guard and converted to
                // Python afterwards.
                GuardLock lock(self.GuardPointer());
                return self.Get().LevelNames();
            },
            "The levels' names in table order, as stored.")
        .def(
            "get_level",
            [](LevelWriterObject& self, const std::string& name) {
                GuardLock lock(self.GuardPointer());
                return self.Get().GetLevel(name);
            },
            py::arg("name"),
            "A new Level of the level `name` (letter case ignored) with the changes made so far, "
            "read without diagnostic lines; None when there is none.")
        .def(
            "set_level",
            [](LevelWriterObject& self, const std::string& name, const Level& level) {
                // Changes the writer's own picture of the archive; the file is written by save or
                // update.
                GuardLock lock(self.GuardPointer());
                self.Get().SetLevel(name, level);
            },
            py::arg("name"), py::arg("level"),
            "Gives the level `name` the fields and flora of `level` (copied), or adds it at the "
            "end of the table. ValueError naming the level for a name that the 8-bit text "
            "cannot hold, with a zero character, or longer than 255 bytes in it.")
        .def(
            "remove_level",
            [](LevelWriterObject& self, const std::string& name) {
                GuardLock lock(self.GuardPointer());
                return self.Get().RemoveLevel(name);
            },
            py::arg("name"), "Removes the level `name`; returns whether there was one.")
        .def_property_readonly(
            "modified",
            [](LevelWriterObject& self) {
                // Even this yes-or-no answer takes the guard, since an update in another thread
                // may be changing it.
                GuardLock lock(self.GuardPointer());
                return self.Get().Modified();
            },
            "Whether levels were changed, added or removed since the archive was read or "
            "updated.")
        .def(
            "export_json",
            [](LevelWriterObject& self, const std::optional<std::vector<std::string>>& levels,
               const std::optional<std::string>& name) {
                GuardLock lock(self.GuardPointer());
                try {
                    // None and an empty list both reach Export as an empty vector, so the two mean
                    // the same to it. Without a name, the document carries the archive's path.
                    return LevelFile::Export(self.Get(),
                                             levels.value_or(std::vector<std::string>()),
                                             name.value_or(self.Get().FileName().string()));
                } catch (const std::out_of_range& missing) {
                    // pybind11 would turn std::out_of_range into IndexError by itself. A level is
                    // looked up by name, so it is made a KeyError here.
                    throw py::key_error(missing.what());
                }
            },
            py::arg("levels") = py::none(), py::arg("name") = py::none(),
            "The levels `levels` (every level when None) as JSON text, as 'morvane level export' "
            "writes it; `name` is the document's \"file\" (the archive's path when None). "
            "KeyError naming a level that the archive lacks.")
        .def(
            "import_json",
            [](LevelWriterObject& self, const std::string& text, const std::string& name,
               const std::optional<std::string>& prefer) {
                // Checked before the guard is taken and the text is read, so a misspelt `prefer`
                // fails at once.
                const LevelFile::Preference preference = LevelPreferenceOf(prefer);
                GuardLock lock(self.GuardPointer());
                // Declared outside the try block because the checks and the result below need it
                // after the import.
                LevelFile::ImportResult result;
                try {
                    result = LevelFile::Import(self.Get(), text, name, preference);
                } catch (const LevelFile::ImportError& refused) {
                    // Joins the refusal and its problems into one message with a line for each
                    // problem, so a script's user can mend the whole document in one go.
                    std::string message = refused.what();
                    for (const std::string& problem : refused.Problems())
                        message += "\n" + problem;
                    throw py::value_error(message);
                }
                // Conflicts left open are reported through the result, not by an exception from
                // Import, so they are turned into one here. With a preference given, the settled
                // conflicts do not end up here but in the returned dict.
                if (result.Unsettled()) {
                    std::string message = name + ": conflicts left, nothing applied (settle "
                                                 "them with prefer='first' or prefer='last')";
                    // Adds a line for each conflict, which starts with the level's name in quotes
                    // and goes on with what clashes.
                    for (const LevelFile::LevelConflict& conflict : result.m_Conflicts)
                        message += "\nlevel '" + conflict.m_Level + "' " + conflict.m_What;
                    throw py::value_error(message);
                }
                // A warning can itself be turned into an error by Python's filters. PyErr_WarnEx
                // then returns nonzero with the Python error set, and error_already_set carries
                // that error on. The call needs the GIL, which this function does not release.
                if (!result.m_Merged &&
                    PyErr_WarnEx(PyExc_UserWarning,
                                 (name + " records no fingerprints (an export of an earlier "
                                         "version): it is imported as it stands")
                                     .c_str(),
                                 1) != 0)
                    throw py::error_already_set();
                // Plain lists and dicts are built here, so the import's result types need no
                // Python classes of their own.
                py::list conflicts;
                for (const LevelFile::LevelConflict& conflict : result.m_Conflicts) {
                    py::dict item;
                    item["level"] = conflict.m_Level;
                    item["what"] = conflict.m_What;
                    item["records"] = conflict.m_Records;
                    item["fields"] = conflict.m_Fields;
                    conflicts.append(item);
                }
                // The three lists of levels and the list of conflicts are present even when empty,
                // so a script can read the four keys without testing for them.
                py::dict changes;
                changes["changed"] = result.m_Changed;
                changes["added"] = result.m_Added;
                changes["removed"] = result.m_Removed;
                changes["conflicts"] = conflicts;
                return changes;
            },
            py::arg("text"), py::arg("name") = "<json>", py::kw_only(),
            py::arg("prefer") = py::none(),
            "Applies what was edited in the JSON `text` that export_json wrote to the archive as "
            "it is now, without writing it: a dict of the levels 'changed', 'added' and "
            "'removed', and the 'conflicts' that `prefer` settled (each a dict of its 'level', "
            "'what', the flora 'records' and whether the 'fields' clash). A level changed both "
            "in the archive since the export and in the text is merged record by record when "
            "both kept its count of records, else a conflict: prefer='first' keeps the "
            "archive's, 'last' takes the text's, and None raises ValueError listing the "
            "conflicts, nothing applied. ValueError listing each problem with its level and "
            "record, nothing applied, for a bad document; a document of an earlier version, "
            "without fingerprints, is applied as it stands with a UserWarning.")
        .def(
            "save",
            [](LevelWriterObject& self, const std::filesystem::path& target,
               const ProgressObject& progress, bool compact) {
                // The order of these three locals matters. The guard comes first, then the
                // progress argument, which is built from a Python object and needs the GIL, and
                // then the GIL is released. They go in reverse, so the GIL is back before the
                // progress argument and the guard are destroyed.
                GuardLock lock(self.GuardPointer());
                ProgressArgument sink(progress);
                py::gil_scoped_release release;
                // `compact` selects between two layouts: False gives Keep, True gives
                // CompactDiscardingUncovered, which leaves out bytes that belong to no entry.
                self.Get().Save(target, sink.Sink(),
                                compact ? Layout::CompactDiscardingUncovered : Layout::Keep);
            },
            py::arg("target"), py::arg("progress") = py::none(), py::arg("compact") = false,
            "Writes the archive with the changes to `target` (which may be the archive) through "
            "a new file renamed in. By default every other byte stays at its offset; with "
            "`compact` only the entries' data are written, back to back: level blocks that lie "
            "in no entry go into the level table's entry, and other bytes outside every entry "
            "(replaced data, old directories) are dropped.")
        .def(
            "update",
            [](LevelWriterObject& self, const ProgressObject& progress) {
                // Guard, progress and GIL follow the same order as in save, for the same reasons.
                GuardLock lock(self.GuardPointer());
                ProgressArgument sink(progress);
                py::gil_scoped_release release;
                self.Get().Update(sink.Sink());
            },
            py::arg("progress") = py::none(),
            "Writes the changes into the archive in place (nothing when there are none). "
            "FileChangedError when another program changed it since it was read.")
        .def("__repr__", [](LevelWriterObject& self) {
            // Printing a writer reads its path and level table, so it takes the guard like the
            // other methods.
            GuardLock lock(self.GuardPointer());
            return "<STBWriter " +
                   py::repr(py::str(self.Get().FileName().string())).cast<std::string>() + " of " +
                   std::to_string(self.Get().LevelNames().size()) + " levels>";
        });
}

} // namespace

// Content comes first and the writer last, so that the classes a signature mentions are registered
// when pybind11 writes its help text: the writer's get_level and set_level mention Level. The
// to_svg method is added to Level later by BindPlots, which needs the class to exist.
void BindStaticLevel(py::module_& m) {
    m.doc() = "The static map archive: level lookup, flora records, the content manager.";
    BindContent(m);
    BindLevel(m);
    BindWriter(m);
}

} // namespace Morvane::Python
