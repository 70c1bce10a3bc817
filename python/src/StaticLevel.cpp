// morvane.stb: the static map archive, its levels and flora records, and the content
// manager that names the flora's graphics.

#include "Archive.h"

#include <Morvane/ContentManagement/ContentManager.h>
#include <Morvane/STB/STBFile.h>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace Morvane::Python {

namespace {

using ContentManagement::ContentManager;
using ContentManagement::ContentObject;
using ContentManagement::LinkDestination;
using STB::Flora;
using STB::Level;
using STB::STBFile;

/// An STBFile as Python makes it.
class PySTBFile final : public STBFile, public ArchiveState {};

/// The guard of the process's one content manager, which GetLevel reads without the GIL.
Guard& ContentGuard() {
    static Guard guard;
    return guard;
}

py::object FloraOf(const py::object& level, std::int64_t index) {
    auto& self = level.cast<Level&>();
    auto& flora = self.Flora(ListIndex(index, self.FloraCount()));
    return py::cast(&flora, py::return_value_policy::reference_internal, level);
}

void BindContent(py::module_& m) {
    py::enum_<LinkDestination>(m, "LinkDestination", "The kind of object a content key names.")
        .value("Graphics", LinkDestination::Graphics);

    py::class_<ContentObject>(m, "ContentObject", "One object of the content manager.")
        .def(py::init<std::string>(), py::arg("name"))
        .def_property_readonly("name", &ContentObject::Name)
        .def("__repr__", [](const ContentObject& self) {
            return "<ContentObject " + py::repr(py::str(self.Name())).cast<std::string>() + ">";
        });

    py::class_<ContentManager, std::unique_ptr<ContentManager, py::nodelete>>(
        m, "ContentManager",
        "The process's one table of content objects, which names the graphics of flora "
        "dumps. Reach it with ContentManager.instance().")
        .def_static("instance", &ContentManager::Instance, py::return_value_policy::reference)
        .def(
            "find_entry",
            [](ContentManager& self, LinkDestination destination,
               std::uint32_t key) -> std::optional<ContentObject> {
                GuardLock lock(&ContentGuard());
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
                GuardLock lock(&ContentGuard());
                self.AddObject(destination, key, std::move(name));
            },
            py::arg("destination"), py::arg("key"), py::arg("name"),
            "Adds an object named `name`, or renames the one stored under that key.")
        .def(
            "clear",
            [](ContentManager& self) {
                GuardLock lock(&ContentGuard());
                self.Clear();
            },
            "Forgets every object.");
}

void BindLevel(py::module_& m) {
    py::class_<Flora>(m, "Flora", "One flora record of a level.")
        .def(py::init<>())
        .def("graphics_id", &Flora::GraphicsID, py::arg("index"),
             "Graphics id `index` (0, 1 or 2); IndexError for another index.")
        .def("set_graphics_id", &Flora::SetGraphicsID, py::arg("index"), py::arg("value"))
        .def_property("x", &Flora::X, &Flora::SetX, "The float at offset 28 (dumped as rx).")
        .def_property("y", &Flora::Y, &Flora::SetY, "The float at offset 32 (dumped as ry).")
        .def("__repr__", [](const Flora& self) {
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
        .def_property_readonly("flora_count", &Level::FloraCount)
        .def("__len__", &Level::FloraCount)
        .def("flora", &FloraOf, py::arg("index"), "The flora at `index`.")
        .def("__getitem__", &FloraOf, py::arg("index"))
        .def("__iter__",
             [](const py::object& level) {
                 auto& self = level.cast<Level&>();
                 py::list flora;
                 for (std::int32_t i = 0; i < self.FloraCount(); ++i)
                     flora.append(FloraOf(level, i));
                 return py::iter(flora);
             })
        .def("__repr__", [](const Level& self) {
            return "<Level of " + std::to_string(self.FloraCount()) + " flora>";
        });

    WithArchiveConstructors<PySTBFile>(py::class_<STBFile, BBB::BBBFile>(m, "STBFile", R"doc(
An archive of static map data, whose entry "__STATIC_MAP_COMMON_HEADER__" holds the table of
levels. Opened, walked and closed as a morvane.bbb.BBBFile.
)doc"))
        .def(
            "get_level",
            [](STBFile& self, const std::string& name) {
                std::unique_ptr<Level> level;
                {
                    GuardLock lock(StateOf(self).GuardPointer(), &ContentGuard());
                    py::gil_scoped_release release;
                    level = self.GetLevel(name);
                    std::cout.flush();
                }
                return level;
            },
            py::arg("name"),
            "A new Level with the flora of the level `name` (letter case ignored), or None "
            "when the table has no such level. Writes the diagnostic lines and each flora's "
            "dump to standard output. RuntimeError for a damaged table or level.");
}

} // namespace

void BindStaticLevel(py::module_& m) {
    m.doc() = "The static map archive: level lookup, flora records, the content manager.";
    BindContent(m);
    BindLevel(m);
}

} // namespace Morvane::Python
