// _morvane_helpers: the fixture writers for the Python tests and benchmark, so that no test
// assembles a file's bytes itself, and the plain C++ load that the benchmark compares with.

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/StaticMap.h>
#include <Morvane/Fixtures/WorldScript.h>

#include <Morvane/Fixtures/Files.h>

#include <Morvane/BIN/BINFile.h>
#include <Morvane/BIN/NamesBINFile.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/WLD/WLDFile.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;
namespace Fixtures = Morvane::Fixtures;
using Morvane::CLRCore::detail::Utf8ToAnsi;

namespace {

// Turns Python values into fixture records, has the fixtures library write them as files, and
// times C++ loads of such files. Names arrive as UTF-8 and pass through Utf8ToAnsi, while contents
// arrive as Python bytes and are copied unchanged by the helper below. The sample writers skip
// that conversion and take generated records from a count or size and, in two of them, a seed.
// Both timing functions share one loop, which runs without the interpreter lock and so must not
// touch Python objects. The module block at the end binds all this to Python names and defaults.
std::vector<std::uint8_t> Bytes(const py::bytes& data) {
    // The length comes from the bytes object, not from a terminator, so zero bytes inside the data
    // survive.
    const std::string text = data;
    return {text.begin(), text.end()};
}

using FloraTuple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, float, float>;

// Entries keep the order of the Python list, and a name given twice is passed on twice.
void WriteArchive(const std::filesystem::path& path,
                  const std::vector<std::pair<std::string, py::bytes>>& entries,
                  std::uint32_t blockSize, std::int32_t progressSteps) {
    Fixtures::Archive archive;
    archive.BlockSize = blockSize;
    archive.ProgressSteps = progressSteps;
    for (const auto& [name, data] : entries)
        archive.Entries.push_back({.Name = Utf8ToAnsi(name), .Data = Bytes(data)});
    Fixtures::WriteArchive(path, archive);
}

void WriteStaticMap(const std::filesystem::path& path,
                    const std::vector<std::pair<std::string, std::vector<FloraTuple>>>& levels) {
    Fixtures::StaticMap map;
    for (const auto& [name, flora] : levels) {
        // Each level starts from a fresh block with the same three fixed values, which callers
        // cannot choose; only the flora varies.
        Fixtures::LevelBlock block{.Third = 3, .ThirdSize = 33, .ThirdOffset = 333};
        for (const auto& [g1, g2, g3, rx, ry] : flora)
            block.Flora.push_back({.Graphics = {g1, g2, g3}, .RX = rx, .RY = ry});
        // The block is moved, so this has to follow the loop that fills its flora.
        map.Levels.push_back({Utf8ToAnsi(name), std::move(block)});
    }
    Fixtures::WriteArchive(path, Fixtures::StaticMapArchive(map));
}

// Both files come from a single BuildDatabase result and belong together. The names table is
// written first, so an exception while writing the definitions leaves it already written.
void WriteDatabase(const std::filesystem::path& names, const std::filesystem::path& defs,
                   const std::vector<Fixtures::DatabaseEntry>& entries, bool xbox) {
    const auto database = Fixtures::BuildDatabase(entries, xbox);
    Fixtures::WriteNamesTable(names, database.Names);
    Fixtures::WriteDefinitionsFile(defs, database.Definitions);
}

/// Seconds of each of `repeats` calls of `load`, which makes and loads a file object in C++ and
/// returns it: destroyed outside the timing, as the Python side does.
template <class Load> std::vector<double> TimeEach(int repeats, const Load& load) {
    // Holds until the function is left, also by an exception, so the lock is back before pybind11
    // converts the result or translates the error.
    py::gil_scoped_release release;
    std::vector<double> seconds;
    // Zero or negative `repeats` runs nothing and gives an empty list.
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto file = load();
        const auto stop = std::chrono::steady_clock::now();
        // Converts clock ticks to fractional seconds: 1.5 ms is stored as 0.0015. Growth of the
        // vector falls after `stop` and is not measured.
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    return seconds;
}

/// Seconds of each of `repeats` constructions and loads of `defs` over the names table `names`, in
/// C++.
std::vector<double> TimeLoads(const std::filesystem::path& names, const std::filesystem::path& defs,
                              int repeats) {
    // Loaded once before the timed calls, so no figure includes the cost of the names table.
    Morvane::BIN::NamesBINFile table;
    table.Load(names);
    // Capturing by reference is sound because TimeEach finishes all calls before it returns, while
    // `table` and `defs` still exist.
    return TimeEach(repeats, [&] {
        auto file = std::make_unique<Morvane::BIN::BINFile>(table);
        file->Load(defs);
        return file;
    });
}

/// Seconds of each of `repeats` constructions and loads of the world script `path`, in C++.
std::vector<double> TimeWorldLoads(const std::filesystem::path& path, int repeats) {
    return TimeEach(repeats, [&] {
        auto world = std::make_unique<Morvane::WLD::WLDFile>();
        world->Load(path);
        return world;
    });
}

} // namespace

// The name here must match the file name of the built extension, since Python's import derives the
// init function from it.
PYBIND11_MODULE(_morvane_helpers, m) {
    // This binds the function of the unnamed namespace above, not the one in Fixtures that it
    // calls.
    m.def("write_archive", &WriteArchive, py::arg("path"), py::arg("entries"),
          py::arg("block_size") = 65536, py::arg("progress_steps") = 1,
          "An archive of (name, data) entries.");
    m.def(
        "write_sample_archive",
        [](const std::filesystem::path& path, std::size_t count, std::uint32_t seed) {
            Fixtures::WriteArchive(path, Fixtures::SampleArchive(count, seed));
        },
        py::arg("path"), py::arg("count"), py::arg("seed") = 1);
    m.def("write_static_map", &WriteStaticMap, py::arg("path"), py::arg("levels"),
          "A static map archive of (level name, [(gfx1, gfx2, gfx3, rx, ry), ...]) levels.");
    m.def(
        "write_sample_world",
        [](const std::filesystem::path& path, std::int32_t maps, std::int32_t regions) {
            Fixtures::WriteFile(path,
                                Fixtures::WriteWorldScript(Fixtures::SampleWorld(maps, regions)));
        },
        py::arg("path"), py::arg("maps"), py::arg("regions"));
    // The tuples are converted while the interpreter lock is held, as reading py::bytes requires.
    // An entry whose data is a str is refused with a TypeError before either file is written.
    m.def(
        "write_database",
        [](const std::filesystem::path& names, const std::filesystem::path& defs,
           const std::vector<std::tuple<std::string, std::string, py::bytes>>& entries, bool xbox) {
            std::vector<Fixtures::DatabaseEntry> records;
            for (const auto& [name, definition, data] : entries)
                records.push_back({Utf8ToAnsi(name), Utf8ToAnsi(definition), Bytes(data)});
            WriteDatabase(names, defs, records, xbox);
        },
        py::arg("names"), py::arg("defs"), py::arg("entries"), py::arg("xbox") = false,
        "A names table and a definitions file of (name, definition, data) entries.");
    m.def(
        "write_sample_database",
        [](const std::filesystem::path& names, const std::filesystem::path& defs, std::size_t count,
           std::uint32_t seed,
           bool xbox) { WriteDatabase(names, defs, Fixtures::SampleEntries(count, seed), xbox); },
        py::arg("names"), py::arg("defs"), py::arg("count"), py::arg("seed") = 1,
        py::arg("xbox") = false);
    // The vector of doubles reaches Python as a list of floats, one per repeat in call order.
    m.def("time_cpp_loads", &TimeLoads, py::arg("names"), py::arg("defs"), py::arg("repeats"));
    m.def("time_cpp_world_loads", &TimeWorldLoads, py::arg("path"), py::arg("repeats"));
}
