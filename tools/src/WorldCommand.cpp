#include "Commands.h"
#include "FileKind.h"
#include "FileLock.h"
#include "Level.h"
#include "PlotCommands.h"
#include "StandardStreams.h"
#include "World.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

std::string Text(const std::optional<std::string>& value) {
    return value.value_or("");
}

std::string MapLabel(const WLD::Map* map) {
    if (!map)
        return "(no such map)";
    return Text(map->LevelName()) + " (map " + std::to_string(map->ID()) + ")";
}

void PrintMapList(const char* label, const std::vector<WLD::Map*>& maps, std::ostream& out) {
    out << "  " << label;
    if (maps.empty())
        out << " -";
    for (std::size_t i = 0; i < maps.size(); ++i)
        out << (i == 0 ? " " : ", ") << MapLabel(maps[i]);
    out << '\n';
}

Json MapRef(const WLD::Map* map) {
    if (!map)
        return nullptr;
    return Json{{"id", map->ID()}, {"levelName", OptionalText(map->LevelName())}};
}

} // namespace

void LoadWorld(WLD::WLDFile& world, const fs::path& path, bool refuseOtherKinds) {
    const auto withFile = [&](const std::exception& error) {
        const std::string message = error.what();
        return message.find(path.string()) == std::string::npos ? path.string() + ": " + message
                                                                : message;
    };
    try {
        // The reader takes any bytes, noting what it had to guess; another of the game's
        // files is refused first, by its shape.
        if (IsStandardStream(path)) {
            const std::vector<std::uint8_t> bytes = ReadWholeInput(path);
            if (refuseOtherKinds)
                RequireKind(InputName(path), SniffBytes(bytes), FileKind::WorldScript);
            world.Load(bytes, InputName(path));
        } else {
            if (refuseOtherKinds)
                RequireKind(path, SniffFile(path), FileKind::WorldScript);
            world.Load(path);
        }
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(withFile(error));
    } catch (const std::out_of_range& error) {
        throw std::runtime_error(withFile(error));
    }
}

void PrintRegions(WLD::WLDFile& world, std::ostream& out) {
    for (std::int32_t i = 0; i < world.RegionCount(); ++i) {
        auto& region = world.Regions(i);
        out << "Region " << region.ID() << ": " << Text(region.RegionName());
        if (region.RegionDef())
            out << " [" << *region.RegionDef() << "]";
        if (region.AppearOnWorldMap())
            out << ", on the world map";
        out << '\n';
        PrintMapList("contains:", region.ContainsMaps(), out);
        PrintMapList("sees:    ", region.SeesMaps(), out);
    }
}

Json RegionsJson(WLD::WLDFile& world, const fs::path& path) {
    Json regions = Json::array();
    for (std::int32_t i = 0; i < world.RegionCount(); ++i) {
        auto& region = world.Regions(i);
        Json contains = Json::array();
        for (const auto* map : region.ContainsMaps())
            contains.push_back(MapRef(map));
        Json sees = Json::array();
        for (const auto* map : region.SeesMaps())
            sees.push_back(MapRef(map));
        regions.push_back(Json{{"index", i},
                               {"id", region.ID()},
                               {"name", OptionalText(region.RegionName())},
                               {"contains", std::move(contains)},
                               {"sees", std::move(sees)}});
    }
    return Json{{"file", path.string()},
                {"regionCount", world.RegionCount()},
                {"regions", std::move(regions)}};
}

Json WorldJson(WorldScript& world, const fs::path& path) {
    const auto& maps = world.Maps();
    const auto indexOf = [&](const WLD::Map* map) -> Json {
        for (std::size_t i = 0; i < maps.size(); ++i)
            if (maps[i].get() == map)
                return i;
        return nullptr; // a reference that resolved to no map
    };
    Json mapList = Json::array();
    for (const auto& map : maps)
        mapList.push_back(Json{{"id", map->ID()},
                               {"uid", map->UID()},
                               {"x", map->X()},
                               {"y", map->Y()},
                               {"levelName", OptionalText(map->LevelName())},
                               {"levelScriptName", OptionalText(map->LevelScriptName())},
                               {"isSea", map->IsSea()},
                               {"isLoadedOnProximity", map->LoadedOnProximity()}});
    Json regions = Json::array();
    for (std::int32_t i = 0; i < world.RegionCount(); ++i) {
        auto& region = world.Regions(i);
        Json contains = Json::array();
        for (const auto* map : region.ContainsMaps())
            contains.push_back(indexOf(map));
        Json sees = Json::array();
        for (const auto* map : region.SeesMaps())
            sees.push_back(indexOf(map));
        regions.push_back(Json{{"id", region.ID()},
                               {"regionName", OptionalText(region.RegionName())},
                               {"newDisplayName", OptionalText(region.NewDisplayName())},
                               {"regionDef", OptionalText(region.RegionDef())},
                               {"isOnWorldMap", region.AppearOnWorldMap()},
                               {"miniMap", OptionalText(region.MiniMap())},
                               {"miniMapScale", FloatJson(region.MiniMapScale())},
                               {"miniMapOffsetX", FloatJson(region.MiniMapOffsetX())},
                               {"miniMapOffsetY", FloatJson(region.MiniMapOffsetY())},
                               {"worldMapOffsetX", FloatJson(region.WorldMapOffsetX())},
                               {"worldMapOffsetY", FloatJson(region.WorldMapOffsetY())},
                               {"nameGraphicOffsetX", FloatJson(region.NameGraphicOffsetX())},
                               {"nameGraphicOffsetY", FloatJson(region.NameGraphicOffsetY())},
                               {"containsMaps", std::move(contains)},
                               {"seesMaps", std::move(sees)}});
    }
    return Json{{"file", path.string()},
                {"mapUIDCount", world.MapUIDCount()},
                {"thingManagerUIDCount", world.ThingManagerUIDCount()},
                {"quests", world.Quests()},
                {"maps", std::move(mapList)},
                {"regions", std::move(regions)}};
}

namespace {

struct WorldOptions {
    fs::path script;
    fs::path output;
    bool json = false;
    bool force = false;
    bool noWait = false;
    bool quiet = false;
};

// "FILE:LINE: what", as compilers write it, or "FILE: what" for the file as a whole.
std::string ProblemText(const fs::path& path, const WLD::Problem& problem) {
    return path.string() + (problem.m_Line > 0 ? ":" + std::to_string(problem.m_Line) : "") + ": " +
           problem.m_What;
}

// "1 problem", "3 problems", or "more than 1000 problems" when the list was cut short.
std::string ProblemCount(const std::vector<WLD::Problem>& problems) {
    if (!problems.empty() && problems.back().m_Kind == WLD::Problem::Kind::TooMany)
        return "more than " + std::to_string(problems.size() - 1) + " problems";
    return Count(problems.size(), "problem");
}

// The problems of the last load as warnings on standard error, one a line: the command goes
// on with what the reader made of the script.
void WarnOfProblems(const WLD::WLDFile& world, const fs::path& path) {
    for (const WLD::Problem& problem : world.Problems())
        std::cerr << "morvane: warning: " << ProblemText(path, problem) << '\n';
}

void ShowWorld(const WorldOptions& options) {
    WLD::WLDFile world;
    LoadWorld(world, options.script);
    WarnOfProblems(world, options.script);
    if (options.json)
        PrintJson(std::cout, RegionsJson(world, options.script), "world-show");
    else
        PrintRegions(world, std::cout);
}

void ExportWorld(const WorldOptions& options) {
    WorldScript world;
    LoadWorld(world, options.script);
    WarnOfProblems(world, options.script);
    const Json json = WithSchema(WorldJson(world, options.script), "world-export");
    if (options.output.empty() || options.output == "-") {
        PrintJson(std::cout, json);
        return;
    }
    WriteTextFile(options.output, json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    if (!options.quiet)
        std::cout << "Exported " << options.script.string() << " to " << options.output.string()
                  << '\n';
}

// Lists what the reader had to guess; a script with any fails the command (exit status 1).
void CheckWorld(const WorldOptions& options) {
    WLD::WLDFile world;
    LoadWorld(world, options.script, false); // lists whatever the reader makes of the bytes
    const std::vector<WLD::Problem>& problems = world.Problems();
    if (options.json) {
        Json list = Json::array();
        for (const WLD::Problem& problem : problems)
            list.push_back(Json{{"line", problem.m_Line},
                                {"kind", std::string(WLD::Problem::KindName(problem.m_Kind))},
                                {"what", problem.m_What}});
        PrintJson(std::cout,
                  Json{{"file", options.script.string()},
                       {"problemCount", problems.size()},
                       {"problems", std::move(list)}},
                  "world-check");
    } else {
        for (const WLD::Problem& problem : problems)
            std::cout << ProblemText(options.script, problem) << '\n';
        if (problems.empty())
            std::cout << options.script.string() << ": no problems\n";
    }
    if (!problems.empty())
        throw std::runtime_error(options.script.string() + ": " + ProblemCount(problems) +
                                 ", where the reader had to guess");
}

// Load, check and save under one lock, so that two runs on the script take turns.
void SaveWorld(const WorldOptions& options) {
    const fs::path target = options.output.empty() ? options.script : options.output;
    if (IsStandardStream(target))
        throw CLI::ValidationError("--output", "a script is saved through a file renamed into "
                                               "place, which standard output is not: name a "
                                               "file with -o");
    const FileLock lock({options.script, target}, !options.noWait);
    WorldScript world;
    LoadWorld(world, options.script);
    const std::vector<WLD::Problem>& problems = world.Problems();
    if (!problems.empty() && !options.force) {
        const std::string of =
            problems.size() == 1 ? "" : " (the first of " + ProblemCount(problems) + ")";
        throw std::runtime_error(ProblemText(options.script, problems.front()) + of +
                                 "; not saved, since the script would lose what the reader "
                                 "guessed at: 'morvane world check' lists it all, --force saves "
                                 "all the same");
    }
    WarnOfProblems(world, options.script);
    world.Save(target);
    if (!options.quiet)
        std::cout << "Wrote " << Count(world.Maps().size(), "map") << " and "
                  << Count(static_cast<std::size_t>(world.RegionCount()), "region") << " to "
                  << target.string() << '\n';
}

} // namespace

void AddWorldCommand(CLI::App& app) {
    auto* world = app.add_subcommand("world", "Read and write the world script");
    world->require_subcommand(1, 1);

    auto show = std::make_shared<WorldOptions>();
    auto* showCommand =
        AddJsonSubcommand(*world, "show", "Show the regions and their maps", show->json);
    showCommand->add_option("WLD", show->script, "The world script")->required();
    showCommand->callback([show] { ShowWorld(*show); });

    auto check = std::make_shared<WorldOptions>();
    auto* checkCommand = AddJsonSubcommand(
        *world, "check", "List what the reader had to guess (exit status 1 when it had to)",
        check->json);
    checkCommand->add_option("WLD", check->script, "The world script")->required();
    checkCommand->callback([check] { CheckWorld(*check); });

    auto exportOptions = std::make_shared<WorldOptions>();
    auto* exportCommand = world->add_subcommand(
        "export", "Write everything the script holds as JSON: counters, quests, maps, regions");
    exportCommand->add_option("WLD", exportOptions->script, "The world script")->required();
    exportCommand->add_option("-o,--output", exportOptions->output,
                              "The JSON file to write (standard output when absent or -)");
    AddQuietFlag(*exportCommand, exportOptions->quiet);
    exportCommand->callback([exportOptions] { ExportWorld(*exportOptions); });

    auto save = std::make_shared<WorldOptions>();
    auto* saveCommand =
        world->add_subcommand("save", "Read the script and write it back in the library's form");
    saveCommand->add_option("WLD", save->script, "The world script")->required();
    saveCommand->add_option("-o,--output", save->output,
                            "Where to write it (the script itself when absent)");
    saveCommand->add_flag("--force", save->force,
                          "Save a script that 'world check' finds problems in all the same");
    saveCommand->add_flag("--no-wait", save->noWait,
                          "Fail at once when another morvane run is changing the script, "
                          "instead of waiting for it");
    AddQuietFlag(*saveCommand, save->quiet);
    saveCommand->callback([save] { SaveWorld(*save); });

    AddWorldPlotCommand(*world);
}

} // namespace Morvane::Tool
