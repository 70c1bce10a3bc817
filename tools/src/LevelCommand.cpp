/*
 * Implements the "level" command, which lists a static map archive's levels or prints one level's
 * flora, as a table or as JSON. The parser fills a shared LevelOptions; the command's callback
 * checks it and calls ShowLevel, which opens the archive and goes on either to ListLevels or
 * through LookUpLevel to the flora output. Reading a level can write diagnostics to std::cout, so
 * LookUpLevel does it under a CoutCapture and hands them back as text.
 */
#include "Commands.h"
#include "FileKind.h"
#include "Level.h"
#include "PlotCommands.h"
#include "Suggest.h"

#include <Morvane/BBB/detail/ExtractPath.h>

#include "Cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace Morvane::Tool {

namespace fs = std::filesystem;

// Relies on m_Buffer being declared before m_Previous: its buffer has to exist when std::cout is
// switched to it.
CoutCapture::CoutCapture() : m_Previous(std::cout.rdbuf(m_Buffer.rdbuf())) {}

CoutCapture::~CoutCapture() {
    // Runs on an exception as well; without it std::cout would go on writing to a buffer that is
    // destroyed with this object.
    std::cout.rdbuf(m_Previous);
}

std::vector<std::pair<std::string, std::uint32_t>> LevelArchive::LevelTable() {
    // Has to come before m_Offsets is read; if that is null even then, the table is empty.
    CheckOffsets();
    std::vector<std::pair<std::string, std::uint32_t>> table;
    if (m_Offsets)
        table.assign(m_Offsets->begin(), m_Offsets->end());
    // The name breaks ties, so levels that share an offset come out in a fixed order, whatever
    // order m_Offsets has.
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return table;
}

void OpenLevelArchive(LevelArchive& archive, const fs::path& path) {
    LoadAs(FileKind::StaticMap, path, [&] { archive.Open(path, nullptr); });
}

LevelLookup LookUpLevel(LevelArchive& archive, const fs::path& archivePath,
                        const std::string& name) {
    LevelLookup result;
    {
        // The block ends the capture before anything else can print. Text has to be taken inside
        // it, as the buffer goes with the capture; should GetLevel throw, std::cout is restored
        // all the same.
        CoutCapture capture;
        result.level = archive.GetLevel(name);
        result.diagnostics = capture.Text();
    }
    // The level names are gathered only on a failed lookup, to feed the suggestion in the message.
    if (!result.level) {
        std::vector<std::string> levels;
        for (const auto& [level, offset] : archive.LevelTable())
            levels.push_back(level);
        throw NotFound(archivePath.string() + ": no level named '" + name + "'" +
                       DidYouMean(name, levels, false));
    }
    return result;
}

namespace {
// Without a precision, to_chars gives the shortest text that reads back as the same float. That
// fits in 32 characters but has no closing zero, so the string is built from the end pointer.
std::string FloatText(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}
} // namespace

void PrintFloraTable(STB::Level& level, std::ostream& out) {
    Table table({{"index", Table::Align::Right},
                 {"gfx1", Table::Align::Right},
                 {"gfx2", Table::Align::Right},
                 {"gfx3", Table::Align::Right},
                 {"x", Table::Align::Right},
                 {"y", Table::Align::Right}});
    for (std::int32_t i = 0; i < level.FloraCount(); ++i) {
        // The columns gfx1 to gfx3 show the graphics ids 0 to 2.
        auto& flora = level.Flora(i);
        table.Add({std::to_string(i), std::to_string(flora.GraphicsID(0)),
                   std::to_string(flora.GraphicsID(1)), std::to_string(flora.GraphicsID(2)),
                   FloatText(flora.X()), FloatText(flora.Y())});
    }
    table.Print(out);
}

// The name goes in as the caller gave it, not as the level table spells it.
Json LevelJson(STB::Level& level, const std::string& name, const fs::path& archivePath) {
    Json flora = Json::array();
    for (std::int32_t i = 0; i < level.FloraCount(); ++i) {
        auto& item = level.Flora(i);
        flora.push_back(
            Json{{"index", i},
                 {"graphics", {item.GraphicsID(0), item.GraphicsID(1), item.GraphicsID(2)}},
                 {"x", FloatJson(item.X())},
                 {"y", FloatJson(item.Y())}});
    }
    return Json{{"file", archivePath.string()},
                {"level", name},
                {"floraCount", level.FloraCount()},
                {"flora", std::move(flora)}};
}

namespace {

struct LevelOptions {
    fs::path archive;
    // Empty when not given, which the callback accepts only together with --list.
    std::optional<std::string> name;
    bool list = false;
    bool json = false;
    bool dump = false;
};

void ListLevels(LevelArchive& archive, const LevelOptions& options) {
    const auto table = archive.LevelTable();
    if (options.json) {
        Json levels = Json::array();
        for (const auto& [name, offset] : table)
            levels.push_back(Json{{"name", name}, {"offset", offset}});
        PrintJson(std::cout,
                  Json{{"file", options.archive.string()},
                       {"levelCount", table.size()},
                       {"levels", std::move(levels)}},
                  "level-list");
        return;
    }
    Table out({{"offset", Table::Align::Right}, {"level"}});
    // Control characters in a name are escaped for the text table; the JSON above holds the name
    // itself.
    for (const auto& [name, offset] : table)
        out.Add({std::to_string(offset), BBB::detail::EscapeControls(name)});
    out.Print(std::cout);
}

void ShowLevel(const LevelOptions& options) {
    LevelArchive archive;
    OpenLevelArchive(archive, options.archive);
    if (options.list) {
        ListLevels(archive, options);
        return;
    }
    // Set whenever list is false, as the command's callback throws otherwise.
    const std::string& name = *options.name;
    const auto lookup = LookUpLevel(archive, options.archive, name);
    if (options.json) {
        // Kept off standard output, which has to hold the JSON alone.
        if (options.dump)
            std::cerr << lookup.diagnostics;
        PrintJson(std::cout, LevelJson(*lookup.level, name, options.archive), "level");
        return;
    }
    if (options.dump)
        std::cout << lookup.diagnostics;
    std::cout << "Level " << BBB::detail::EscapeControls(name) << ": " << lookup.level->FloraCount()
              << " flora\n";
    PrintFloraTable(*lookup.level, std::cout);
}

} // namespace

void AddLevelCommand(CLI::App& app) {
    auto options = std::make_shared<LevelOptions>();
    auto* command = AddJsonSubcommand(
        app, "level", "Look a level up in a static map archive and show its flora", options->json);
    // Not required by the parser: "level plot STB LEVEL" names it after the subcommand.
    auto* archive = command->add_option("STB", options->archive, "The static map archive");
    auto* name =
        command->add_option("NAME", options->name, "The level's name (letter case ignored)");
    auto* list = command->add_flag("--list", options->list,
                                   "List the level table (names and block offsets) instead");
    name->excludes(list);
    command->add_flag("--dump", options->dump,
                      "Also show the reader's record dump (on standard error with --json)");
    AddLevelPlotCommand(*command);
    AddLevelWriteCommands(*command);
    // Holding the shared pointer keeps the options alive after this function returns, when the
    // parser writes into them.
    command->callback([options, command, archive] {
        // A parent command's callback runs for its subcommands too, so it has to step aside for
        // them.
        if (!command->get_subcommands().empty())
            return; // "plot", "export" or "import" did the work
        // Stands in for required() and has to follow the subcommand check, since a subcommand
        // takes its own STB.
        if (archive->count() == 0)
            throw CLI::RequiredError("STB");
        if (!options->name && !options->list)
            throw CLI::RequiredError("NAME or --list");
        ShowLevel(*options);
    });
}

} // namespace Morvane::Tool
