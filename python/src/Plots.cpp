// WLDFile.to_svg and Level.to_svg: the tool's pictures, added to the classes that World.cpp
// and StaticLevel.cpp bind.

#include "Plots.h"

#include <Morvane/Plot/LevelPlot.h>
#include <Morvane/Plot/WorldPlot.h>
#include <Morvane/STB/Level.h>
#include <Morvane/WLD/WLDFile.h>

#include <pybind11/stl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Morvane::Python {

namespace py = pybind11;

namespace {

/// A world read from a script, with the maps that WLDFile keeps for derived classes: the
/// bound class shows only those that regions reach, and the picture shows every map.
class WorldCopy final : public WLD::WLDFile {
public:
    std::vector<const WLD::Map*> Maps() const {
        std::vector<const WLD::Map*> maps;
        for (const auto& map : m_Maps)
            maps.push_back(map.get());
        return maps;
    }
    std::vector<const WLD::Region*> RegionList() {
        std::vector<const WLD::Region*> regions;
        for (std::int32_t i = 0; i < RegionCount(); ++i)
            regions.push_back(&Regions(i));
        return regions;
    }
};

/// A temporary folder of Python's tempfile module, removed when this goes.
class TemporaryFolder {
public:
    TemporaryFolder() : m_Folder(py::module_::import("tempfile").attr("TemporaryDirectory")()) {}
    ~TemporaryFolder() {
        try {
            m_Folder.attr("cleanup")();
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable(__func__);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::filesystem::path Path() const {
        return std::filesystem::path(m_Folder.attr("name").cast<std::string>());
    }

private:
    py::object m_Folder;
};

// The world is copied through the script that its own save writes, which holds every map
// and region, and which save writes under the world's guard.
std::string WorldToSvg(const py::object& world, const std::optional<std::string>& region) {
    const TemporaryFolder folder;
    const std::filesystem::path script = folder.Path() / "world.wld";
    world.attr("save")(py::str(script.string()));
    WorldCopy copy;
    copy.Load(script);
    Plot::WorldPlotOptions options;
    options.region = region;
    return Plot::WorldSvg(copy.Maps(), copy.RegionList(), options);
}

std::string LevelToSvg(const STB::Level& level, const std::optional<std::string>& name) {
    Plot::LevelPlotOptions options;
    options.title = name.value_or("");
    return Plot::LevelSvg(level, options);
}

// Adds `function` to `cls` as the method `name`.
template <class Function, class... Extra>
void AddMethod(py::object cls, const char* name, Function&& function, const Extra&... extra) {
    cls.attr(name) =
        py::cpp_function(std::forward<Function>(function), py::name(name), py::is_method(cls),
                         py::sibling(py::getattr(cls, name, py::none())), extra...);
}

} // namespace

void BindPlots(py::module_& wld, py::module_& stb) {
    AddMethod(wld.attr("WLDFile"), "to_svg", &WorldToSvg, py::arg("region") = py::none(),
              "The world as an SVG picture, as text: every map a cell at its grid place "
              "(MapX, MapY), sea and land told apart, each region's maps outlined in its own "
              "colour with its name, each map's level name and UID in its tooltip; maps "
              "without a cell of their own (at a place an earlier map has) are listed beside. "
              "`region` shows only the maps of the first region of that name. ValueError for "
              "a region that the world lacks, and where save would refuse the world.");
    AddMethod(stb.attr("Level"), "to_svg", &LevelToSvg, py::arg("name") = py::none(),
              "The level's flora as an SVG picture, as text: every flora a point at its "
              "position (x, y), coloured by its first graphics id, with axes and a legend; "
              "`name` is the heading.");
}

} // namespace Morvane::Python
