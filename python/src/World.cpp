// morvane.wld: the world definition script, its maps and regions.

#include "Common.h"

#include <Morvane/CLRCore/detail/WriteLock.h>
#include <Morvane/Tool/TextFile.h>
#include <Morvane/WLD/WLDFile.h>
#include <Morvane/WorldJson/WorldJson.h>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace Morvane::Python {

namespace {

using WLD::Map;
using WLD::Region;
using WLD::WLDFile;

/// A WLDFile as Python makes it.
class PyWLDFile final : public WLDFile, public Guarded {};

/// The line parser as Python derives from it: each hook calls the Python override, if the
/// class has one, with the GIL taken for the call (the load runs without it). The hooks'
/// views reach Python as new `str` objects, which outlive the views.
class PyParser : public Script::Parser, public Guarded {
public:
    using Parser::NextLine;

    // The qualified call skips virtual dispatch. When a Python override of parse_line calls
    // super().parse_line(line), it lands here and gets the base sorting, rather than being sent
    // back to the override through the virtual ParseLine. The wrapper is also what makes the
    // protected base method reachable for the binding.
    void BaseParseLine(std::string_view line) { Parser::ParseLine(line); }

protected:
    // The hooks are looked up on the Python object of this class (the registered one), and
    // fall back to the base versions when the Python class does not override them.
    void ParseLine(std::string_view line) override {
        // The macro takes the GIL, looks for a Python method of this name and, if it finds one,
        // calls it and returns from ParseLine. The next statement is therefore reached just when
        // there is no override, and by then the macro's GIL scope has ended.
        PYBIND11_OVERRIDE_IMPL(void, PyParser, "parse_line", line);
        Parser::ParseLine(line);
    }
    void ParseArgument(std::string_view argument, std::string_view value) override {
        // Without an override the function simply ends, so an argument line is dropped. An
        // exception raised by the Python method leaves this call as a C++ exception and travels up
        // through the running Load.
        PYBIND11_OVERRIDE_IMPL(void, PyParser, "parse_argument", argument, value);
    }
    void ParseCommand(std::string_view command) override {
        PYBIND11_OVERRIDE_IMPL(void, PyParser, "parse_command", command);
    }
};

void BindParser(py::module_& m) {
    py::class_<PyParser>(m, "Parser", R"doc(
The line parser that the game's text scripts share. Derive from it and override
parse_argument(argument, value) and parse_command(command) (and parse_line(line) to see
every trimmed line first); load(path) calls them for each line, in file order. A hook may
take further lines with next_line(). An exception raised in a hook ends the load.
)doc")
        .def(py::init<>())
        .def(
            "load",
            [](PyParser& self, const std::filesystem::path& fileName) {
                // The guard is declared before the GIL release, and locals are destroyed in
                // reverse order: on return or on an exception the GIL is retaken first and the
                // guard is given up after it.
                GuardLock lock(self.GuardPointer());
                py::gil_scoped_release release;
                // Runs the virtual hooks on this same thread while it holds no GIL, which is why
                // they must take it themselves before they touch a Python object.
                self.Load(fileName);
            },
            py::arg("file_name"),
            "Reads the whole script and calls the hooks for each of its lines. OSError when "
            "the file cannot be opened.")
        .def(
            "next_line",
            [](PyParser& self) {
                // From a hook of this parser's load, whose thread holds the guard and waits.
                Guard& guard = *self.GuardPointer();
                // Inside a hook this thread already holds the guard through load, so null is
                // passed instead of locking it a second time. Called from elsewhere, the guard is
                // taken as in the other methods.
                GuardLock lock(guard.HeldHere() ? nullptr : &guard);
                return self.NextLine();
            },
            "The next trimmed line of the load in progress, which the load then skips; None "
            "at the end of the text or when no load runs.")
        .def("parse_line", &PyParser::BaseParseLine, py::arg("line"),
             "Sorts a trimmed line into an argument or a command line and calls its hook.")
        .def(
            "parse_argument", [](PyParser&, std::string_view, std::string_view) {},
            py::arg("argument"), py::arg("value"), "Hook for argument lines; does nothing.")
        .def(
            "parse_command", [](PyParser&, std::string_view) {}, py::arg("command"),
            "Hook for command lines; does nothing.");
}

/// A map or region as Python holds it: either one that Python made (and this object owns),
/// or one of a world file, which this object keeps alive and whose guard it holds around
/// every access (a load on another thread may be adding to it).
template <class T> class WorldItem {
public:
    using Type = T;

    // m_Item is initialised from m_Own, which works because m_Own is declared first: members are
    // initialised in declaration order, whatever the order written here. World and guard stay null
    // for such an item.
    WorldItem() : m_Own(std::make_shared<T>()), m_Item(m_Own.get()) {}
    // Here m_Own stays empty: the item belongs to the world, and the stored Python reference to
    // that world is what keeps the pointer from dangling after the script drops its own WLDFile
    // variable.
    WorldItem(py::object world, std::shared_ptr<Guard> guard, T* item)
        : m_World(std::move(world)), m_Guard(std::move(guard)), m_Item(item) {}

    // Gives a mutable item from a const wrapper, since the wrapper is just a handle. The caller
    // must hold ItemGuard() while it reads or writes through the reference, but does not need it
    // to compare the address.
    T& Get() const { return *m_Item; }
    // Null for an item made in Python, which belongs to no world and so shares no guard with a
    // load.
    Guard* ItemGuard() const { return m_Guard.get(); }
    const py::object& World() const { return m_World; }
    const std::shared_ptr<Guard>& SharedGuard() const { return m_Guard; }

private:
    // Shared rather than unique, so that a copy of the wrapper refers to the same item and m_Item
    // stays valid in each copy.
    std::shared_ptr<T> m_Own;
    // A Python reference, so wrappers must be copied and destroyed with the GIL held.
    py::object m_World;
    std::shared_ptr<Guard> m_Guard;
    // A raw address, which is also the item's identity in __eq__ and __hash__. It stays good only
    // as long as the world keeps the item in the same place, also while later loads add more.
    T* m_Item;
};

using MapItem = WorldItem<Map>;
using RegionItem = WorldItem<Region>;

/// A read-write property over a getter and a setter of the item's class.
template <class Item, class Get, class Set>
void Field(py::class_<Item>& cls, const char* name, Get get, Set set, const char* doc) {
    using Value = std::decay_t<std::invoke_result_t<Get, const typename Item::Type&>>;
    // Both accessors are captured by value in the lambdas, because the property outlives this
    // call. Value is the getter's result without reference or const, so a getter that returns a
    // const std::string& is exposed as a std::string of its own.
    cls.def_property(
        name,
        [get](const Item& self) {
            // The lock covers the getter and the copy into Value. The conversion to a Python
            // object happens after the lambda has returned, when the guard is already free, so it
            // must not work on a reference into the item.
            GuardLock lock(self.ItemGuard());
            return Value(std::invoke(get, std::as_const(self.Get())));
        },
        [set](const Item& self, Value value) {
            // Python's value has already been converted to Value when the lambda starts, so an
            // argument of the wrong type is a TypeError that neither takes the guard nor touches
            // the item.
            GuardLock lock(self.ItemGuard());
            std::invoke(set, self.Get(), std::move(value));
        },
        doc);
}

/// Identity, repr and save of a map or region.
template <class Item> void Common(py::class_<Item>& cls, const char* kind) {
    // Identity goes by the item's address, because lookups build a new wrapper each time: world[0]
    // == world[0] is True although the two Python objects differ, while two separate Map() objects
    // with equal fields are unequal. __hash__ uses the same address, so equal wrappers meet in a
    // set or a dict.
    cls.def(py::init<>())
        .def("__eq__",
             [](const Item& self, const py::object& other) {
                 // The type test comes first because the cast throws for a foreign object.
                 // Comparing a map with a string or with None thus gives False instead of an
                 // exception.
                 return py::isinstance<Item>(other) &&
                        &other.cast<const Item&>().Get() == &self.Get();
             })
        .def("__hash__", [](const Item& self) { return std::hash<const void*>{}(&self.Get()); })
        .def(
            "save",
            [](const Item& self, const py::object& writer) {
                // The block is built in memory first. If Save throws, the writer has not been
                // called and holds no partial block.
                std::ostringstream text;
                {
                    GuardLock lock(self.ItemGuard());
                    self.Get().Save(text);
                }
                // Runs after the inner scope has released the guard, since write is arbitrary
                // Python code: it may take long or use the same world.
                writer.attr("write")(text.str());
            },
            py::arg("writer"),
            (std::string("Writes the ") + kind +
             "'s block of script lines, each ended by '\\n', with writer.write(text). "
             "ValueError, before anything is written, for a value that cannot be written.")
                .c_str());
}

// Wraps a map that belongs to the given world, with the world's own guard, so that the result
// locks and keeps alive the same things as the region it was reached from.
py::object MaybeMap(const py::object& world, const std::shared_ptr<Guard>& guard, Map* map) {
    if (map == nullptr)
        return py::none();
    return py::cast(MapItem(world, guard, map));
}

/// The region's list as a tuple of maps, None for an entry that refers to no map.
py::tuple MapList(const RegionItem& self, std::vector<Map*>& (Region::*list)()) {
    // The pointers are copied under the guard and wrapped after it. A load that adds to the
    // region's list in the meantime changes the list, not this copy, so the size and the loop
    // below agree.
    std::vector<Map*> maps;
    {
        GuardLock lock(self.ItemGuard());
        maps = (self.Get().*list)();
    }
    // Positions match the region's list, with duplicates and null entries kept: a list of map A,
    // null, map A becomes (A, None, A), where the two A wrappers are distinct objects that compare
    // equal.
    py::tuple result(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i)
        result[i] = MaybeMap(self.World(), self.SharedGuard(), maps[i]);
    return result;
}

void BindMap(py::module_& m) {
    py::class_<MapItem> cls(m, "Map", R"doc(
One map of the world. A map of a WLDFile keeps the file alive; Map() makes one of your own.
A string field is None while absent, which is not the same as empty.
)doc");
    // Adds the constructor, identity and save that maps and regions share; the fields below then
    // differ just by their accessors and their documentation.
    Common(cls, "map");
    Field(cls, "id", &Map::ID, &Map::SetID, "The value of NewMap.");
    Field(cls, "uid", &Map::UID, &Map::SetUID, "MapUID (unsigned 32-bit).");
    Field(cls, "x", &Map::X, &Map::SetX, "MapX.");
    Field(cls, "y", &Map::Y, &Map::SetY, "MapY.");
    Field(cls, "level_name", &Map::LevelName, &Map::SetLevelName, "LevelName, or None.");
    Field(cls, "level_script_name", &Map::LevelScriptName, &Map::SetLevelScriptName,
          "LevelScriptName, or None.");
    Field(cls, "is_sea", &Map::IsSea, &Map::SetIsSea, "IsSea.");
    Field(cls, "loaded_on_proximity", &Map::LoadedOnProximity, &Map::SetLoadedOnProximity,
          "LoadedOnPlayerProximity.");
    cls.def("__repr__", [](const MapItem& self) {
        GuardLock lock(self.ItemGuard());
        // The name goes through Python's repr, so quotes and line breaks are escaped and an absent
        // name is told from a text: ID 7 gives <Map 7 'Harbor'> or, without a level name, <Map 7
        // None>.
        return "<Map " + std::to_string(self.Get().ID()) + " " +
               py::repr(py::cast(self.Get().LevelName())).cast<std::string>() + ">";
    });
}

void BindRegion(py::module_& m) {
    py::class_<RegionItem> cls(m, "Region", R"doc(
One region of the world. A region of a WLDFile keeps the file alive; Region() makes one of
your own (whose map lists stay empty). A string field is None while absent.
)doc");
    Common(cls, "region");
    Field(cls, "id", &Region::ID, &Region::SetID, "The value of NewRegion.");
    Field(cls, "appear_on_world_map", &Region::AppearOnWorldMap, &Region::SetAppearOnWorldMap,
          "AppearOnWorldMap.");
    Field(cls, "region_name", &Region::RegionName, &Region::SetRegionName, "RegionName.");
    Field(cls, "new_display_name", &Region::NewDisplayName, &Region::SetNewDisplayName,
          "NewDisplayName.");
    Field(cls, "region_def", &Region::RegionDef, &Region::SetRegionDef, "RegionDef.");
    Field(cls, "mini_map", &Region::MiniMap, &Region::SetMiniMap, "MiniMapGraphic.");
    Field(cls, "mini_map_scale", &Region::MiniMapScale, &Region::SetMiniMapScale, "MiniMapScale.");
    Field(cls, "mini_map_offset_x", &Region::MiniMapOffsetX, &Region::SetMiniMapOffsetX,
          "MiniMapOffsetX.");
    Field(cls, "mini_map_offset_y", &Region::MiniMapOffsetY, &Region::SetMiniMapOffsetY,
          "MiniMapOffsetY.");
    Field(cls, "world_map_offset_x", &Region::WorldMapOffsetX, &Region::SetWorldMapOffsetX,
          "WorldMapOffsetX.");
    Field(cls, "world_map_offset_y", &Region::WorldMapOffsetY, &Region::SetWorldMapOffsetY,
          "WorldMapOffsetY.");
    Field(cls, "name_graphic_offset_x", &Region::NameGraphicOffsetX, &Region::SetNameGraphicOffsetX,
          "NameGraphicOffsetX.");
    Field(cls, "name_graphic_offset_y", &Region::NameGraphicOffsetY, &Region::SetNameGraphicOffsetY,
          "NameGraphicOffsetY.");
    // The tuple is a snapshot, but the maps in it are live: region.contains_maps[0].x = 5 changes
    // the map in the world, while a load that extends the list shows up just on the next read of
    // the property.
    cls.def_property_readonly(
        "contains_maps",
        [](const RegionItem& self) {
            // The cast picks the overload that takes a mutable region and returns a reference to
            // its list, the pointer type that MapList expects.
            return MapList(self,
                           static_cast<std::vector<Map*>& (Region::*)()>(&Region::ContainsMaps));
        },
        "The maps the region contains, in file order (None for a name that matched no map).");
    cls.def_property_readonly(
        "sees_maps",
        [](const RegionItem& self) {
            return MapList(self, static_cast<std::vector<Map*>& (Region::*)()>(&Region::SeesMaps));
        },
        "The maps seen from the region, in file order (None for a name that matched no map).");
    cls.def("__repr__", [](const RegionItem& self) {
        GuardLock lock(self.ItemGuard());
        return "<Region " + std::to_string(self.Get().ID()) + " " +
               py::repr(py::cast(self.Get().RegionName())).cast<std::string>() + ">";
    });
}

// Takes the world as a Python object because the wrapper stores that reference to keep it alive.
// The callers obtain the region under the world's guard; this function itself does not lock.
RegionItem RegionAt(const py::object& world, Region& region) {
    return RegionItem(world, world.cast<PyWLDFile&>().SharedGuard(), &region);
}

// The optional is handed on as it is, so None is a search of its own for a region without a name,
// not a missing argument.
py::object RegionByName(const py::object& world, const std::optional<std::string>& name) {
    auto& self = world.cast<PyWLDFile&>();
    GuardLock lock(self.GuardPointer());
    Region* region = self.Regions(name);
    if (region == nullptr)
        return py::none();
    return py::cast(RegionAt(world, *region));
}

void BindProblem(py::module_& m) {
    using WLD::Problem;
    // The getters take no guard: the object is a copy made by WLDFile.problems and shares nothing
    // with a running load.
    py::class_<Problem>(m, "Problem", R"doc(
One thing that WLDFile.load had to guess about a script (WLDFile.problems): its line, its
kind and what happened. A copy: it does not change with the world.
)doc")
        .def_property_readonly(
            "line", [](const Problem& self) { return self.m_Line; },
            "The line, counting from 1; 0 for the file as a whole.")
        .def_property_readonly(
            "kind", [](const Problem& self) { return std::string(Problem::KindName(self.m_Kind)); },
            "\"nested-block\", \"unclosed-block\", \"unknown-line\", \"repeated-key\", "
            "\"no-block\", \"invalid-text\", \"too-many\", \"missing-terminator\", "
            "\"unresolved-reference\" or \"control-character\".")
        .def_property_readonly(
            "what", [](const Problem& self) { return self.m_What; },
            "What the reader found and what it did about it, one line of text.")
        .def("__repr__", [](const Problem& self) {
            return "<Problem line " + std::to_string(self.m_Line) + " " +
                   std::string(Problem::KindName(self.m_Kind)) + ": " +
                   py::repr(py::cast(self.m_What)).cast<std::string>() + ">";
        });
}

void BindWorldFile(py::module_& m) {
    py::class_<PyWLDFile>(m, "WLDFile", R"doc(
A world definition script in memory: len(), iteration, world[index] and world[name] give its
regions, and through them their maps. Loads accumulate.
)doc")
        .def(py::init<>())
        .def(
            "load",
            [](PyWLDFile& self, const std::filesystem::path& fileName) {
                // Held for the whole load, so fields, lookups and saves on other threads find the
                // world before or after the load and not in the middle of it. As in Parser.load,
                // it is declared before the GIL release so that it is given up last.
                GuardLock lock(self.GuardPointer());
                py::gil_scoped_release release;
                self.Load(fileName);
            },
            py::arg("file_name"),
            "Reads the script on top of what earlier loads read. OSError when the file cannot "
            "be opened; ValueError for a value without its form and IndexError for a number "
            "beyond its range end the load at that line.")
        .def(
            "load_bytes",
            [](PyWLDFile& self, const py::buffer& data, const std::filesystem::path& name) {
                // The vector owns its bytes, so another thread that changes a bytearray while the
                // GIL is released does not alter the script being parsed. The copy must be made
                // here, as reading a Python buffer needs the GIL.
                const std::vector<std::uint8_t> bytes = BytesOf(data); // held while unlocked
                GuardLock lock(self.GuardPointer());
                py::gil_scoped_release release;
                self.Load(bytes, name);
            },
            py::arg("data"), py::arg("name"),
            "Reads a script held in memory (any bytes-like object, such as an archive's "
            "extracted file) as load reads a file, name standing for the file in errors. No "
            "file is read, so none is remembered for save's check.")
        .def(
            "save",
            [](const PyWLDFile& self, const std::filesystem::path& fileName) {
                // Saving only reads the world, but it takes the guard as well: a setter running on
                // another thread could otherwise change a field between two lines of the output.
                GuardLock lock(self.GuardPointer());
                py::gil_scoped_release release;
                self.Save(fileName);
            },
            py::arg("file_name"),
            "Writes the whole world as a script that load reads back into an equal model, lines "
            "ended by line_end; the old file is replaced only once all of it was written.")
        .def_property_readonly(
            "problems",
            [](const PyWLDFile& self) {
                GuardLock lock(self.GuardPointer());
                // The lambda returns by value, so the list is copied before the guard goes, and
                // the next load, which clears the problems, does not change a list that Python
                // already has.
                return self.Problems();
            },
            "What the last load had to guess, in the order found, as a list of Problem; at "
            "most 1000, and then one of kind \"too-many\". Cleared by each load.")
        .def_property(
            "line_end",
            [](const PyWLDFile& self) {
                GuardLock lock(self.GuardPointer());
                // Copied into a std::string while the guard is held, so the result does not depend
                // on the world's state once the lambda has returned.
                return std::string(self.LineEnd());
            },
            [](PyWLDFile& self, const std::string& lineEnd) {
                GuardLock lock(self.GuardPointer());
                self.SetLineEnd(lineEnd);
            },
            "The line break that save writes: \"\\n\" for a new world, else the first one of "
            "the last script loaded; ValueError for anything but \"\\r\\n\", \"\\n\" or "
            "\"\\r\".")
        .def_property_readonly("region_count",
                               [](const PyWLDFile& self) {
                                   GuardLock lock(self.GuardPointer());
                                   return self.RegionCount();
                               })
        .def("__len__",
             [](const PyWLDFile& self) {
                 GuardLock lock(self.GuardPointer());
                 return self.RegionCount();
             })
        .def(
            "__getitem__",
            [](const py::object& world, std::int64_t index) {
                // pybind11 tries the overloads in order of definition: an int is taken here, a str
                // fails this conversion and goes on to the overload below, and None fits neither,
                // so world[None] is a TypeError, unlike world.region(None).
                auto& self = world.cast<PyWLDFile&>();
                GuardLock lock(self.GuardPointer());
                // The count and the lookup share one lock, so the index is resolved against a
                // count that still holds when the region is fetched.
                return RegionAt(world, self.Regions(ListIndex(index, self.RegionCount())));
            },
            py::arg("index"))
        .def(
            "__getitem__",
            [](const py::object& world, const std::string& name) {
                auto region = RegionByName(world, name);
                // Subscripting by name follows dict manners and raises KeyError, whereas
                // region(name) reports the same miss as None.
                if (region.is_none())
                    throw py::key_error(name);
                return region;
            },
            py::arg("name"))
        .def("region", &RegionByName, py::arg("name"),
             "The first region whose region_name equals `name` exactly (None finds the first "
             "region without a name), or None.")
        .def("__iter__", [](const py::object& world) {
            auto& self = world.cast<PyWLDFile&>();
            // Iteration runs over a list filled at the start, so regions that a load adds later
            // are not visited, and the loop body in Python runs without the guard and may itself
            // load or save.
            py::list regions;
            {
                GuardLock lock(self.GuardPointer());
                for (std::int32_t i = 0; i < self.RegionCount(); ++i)
                    regions.append(RegionAt(world, self.Regions(i)));
            }
            return py::iter(regions);
        });
}

/// A fault of the JSON (a wrong value, a name that no line can hold) as ValueError.
template <class Call> auto RefusingValues(Call&& call) {
    // pybind11 turns std::invalid_argument into ValueError but a plain std::runtime_error into
    // RuntimeError, so changing the type here changes what Python catches. The message is kept;
    // exceptions of other families pass through as they are.
    try {
        return call();
    } catch (const std::runtime_error& error) {
        throw std::invalid_argument(error.what());
    }
}

// "first" stands for the script's side of a conflict and "last" for the JSON's. The match is
// exact, so "First" or an empty string is refused like any other word.
WorldJson::Preference PreferenceOf(const std::optional<std::string>& prefer) {
    if (!prefer)
        return WorldJson::Preference::None;
    if (*prefer == "first")
        return WorldJson::Preference::Script;
    if (*prefer == "last")
        return WorldJson::Preference::Document;
    throw py::value_error("prefer must be None, 'first' or 'last', not '" + *prefer + "'");
}

void BindWorldJson(py::module_& m) {
    m.def(
        "export_json",
        [](const std::filesystem::path& script) {
            // No guard is needed: the world below is local to this call. The result becomes a
            // Python str after the lambda has ended and the GIL is held again.
            py::gil_scoped_release release;
            WorldJson::WorldScript world;
            world.Load(script);
            return WorldJson::ToJson(world, script);
        },
        py::arg("script"),
        "Everything the script holds as the JSON text that 'morvane world export' writes: "
        "counters, quests, every map and every region with every field, a region's map lists "
        "as indices into the maps (null for a name that matched no map). Errors as "
        "WLDFile.load raises them.");
    m.def(
        "import_json",
        [](const std::filesystem::path& script, const std::filesystem::path& json, bool force,
           bool dryRun, const std::optional<std::string>& prefer) {
            // Resolved before any file is read or locked, so a misspelt prefer fails at once.
            const WorldJson::Preference preference = PreferenceOf(prefer);
            // Declared outside the block because the flags it carries are needed after the block
            // ends, once the GIL is held again.
            WorldJson::ImportResult result;
            {
                py::gil_scoped_release release;
                const std::string text = Tool::ReadTextFile(json);
                // One lock over the read, the change and the save, as for every writer of the
                // script; a dry run only reads.
                std::optional<CLRCore::detail::WriteLock> lock;
                // The optional stays empty for a dry run. Otherwise the lock lives to the end of
                // the block, past the save, and must be taken before the script is loaded, or
                // another writer's change made between the two would be overwritten.
                if (!dryRun)
                    lock.emplace(std::vector{script});
                WorldJson::WorldScript world;
                world.Load(script);
                // Changes the model in memory only, so an error here, or in the checks below,
                // leaves the script file as it was.
                result = RefusingValues(
                    [&] { return WorldJson::ImportJson(world, text, json, preference); });
                std::string unsettled;
                std::size_t left = 0;
                for (const auto& conflict : result.conflicts)
                    if (!conflict.settled) {
                        // Each entry brings its own leading separator, so the text can be appended
                        // straight to the closing bracket of the message: two open conflicts a and
                        // b end it with "; a: ..." and "; b: ...".
                        unsettled += "; " + conflict.item + ": " + conflict.what;
                        ++left;
                    }
                // Thrown outside RefusingValues on purpose of type: it stays a std::runtime_error
                // and reaches Python as RuntimeError, not ValueError. It must come before the
                // save, as the message promises that nothing was written.
                if (left > 0)
                    throw std::runtime_error(json.string() + ": " + std::to_string(left) +
                                             (left == 1 ? " conflict" : " conflicts") +
                                             " left, nothing written (settle them with "
                                             "prefer='first' for the script or 'last' for the "
                                             "JSON)" +
                                             unsettled);
                if (result.changed) {
                    // Checked in a dry run too, so that it meets the same refusal as the real
                    // import. An import that changes nothing skips the check, and a script that
                    // had to be guessed at then raises no error.
                    WorldJson::RequireSavable(world, script, force,
                                              {"WLDFile.problems lists it all", "force=True"});
                    if (!dryRun)
                        RefusingValues([&] {
                            WorldJson::SaveImported(world, script, json);
                            return true;
                        });
                }
            }
            // Has to stand outside the block above, since PyErr_WarnEx needs the GIL. A non-zero
            // result means that a warning filter raised an exception, which error_already_set
            // picks up and passes on.
            if (!result.merged &&
                PyErr_WarnEx(PyExc_UserWarning,
                             (json.string() + " records no fingerprints (an export of an earlier "
                                              "version): imported as it stands, over what "
                                              "changed in the script since it was exported")
                                 .c_str(),
                             1) != 0)
                throw py::error_already_set(); // warnings turned into errors
            // In a dry run True means that the import would have changed the script.
            return result.changed;
        },
        py::arg("script"), py::arg("json"), py::kw_only(), py::arg("force") = false,
        py::arg("dry_run") = false, py::arg("prefer") = py::none(),
        "Applies what was edited in the JSON that export_json (or 'morvane world export') wrote "
        "to the script as it is now and saves it as WLDFile.save does: counters, quests, maps "
        "(by uid) and regions (by name) changed, added or removed in the JSON are so in the "
        "script; what the JSON leaves as exported stays as the script has it now. An item also "
        "changed in the script since the export is a conflict: RuntimeError listing them, "
        "nothing written, unless prefer='first' (keep the script's) or 'last' (take the "
        "JSON's). A JSON without fingerprints (of an earlier version) is applied as it stands, "
        "with a UserWarning. A JSON that changes nothing writes nothing. Returns whether "
        "anything changed (and, unless dry_run, was written). ValueError naming the JSON file "
        "and the path of the first value at fault (a wrong type, an unknown field, a number "
        "out of range, a map index that names no map), RuntimeError for a script that the "
        "reader had to guess at unless force: both before anything is written.");
}

} // namespace

// Region and Problem are registered before WLDFile, so the signatures that pybind11 writes into
// the docstrings of its methods can show their Python names instead of C++ type names.
void BindWorld(py::module_& m) {
    m.doc() = "The world definition script: regions, maps; read and write. The line parser.";
    BindParser(m);
    BindMap(m);
    BindRegion(m);
    BindProblem(m);
    BindWorldFile(m);
    BindWorldJson(m);
}

} // namespace Morvane::Python
