/*
 * Draws a world script's maps and a level's flora as SVG pictures, and adds the two "plot"
 * subcommands that ask for them. Each subcommand fills a PlotOptions, and its callback passes that
 * to PlotWorld or PlotLevel. These load the input, have the Plot library make the whole picture as
 * one string and hand it to WritePicture. An unknown region or a malformed list of graphics names
 * throws before any of the picture is written.
 */
#include "PlotCommands.h"

#include "Commands.h"
#include "Level.h"
#include "Suggest.h"
#include "World.h"

#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/Plot/LevelPlot.h>
#include <Morvane/Plot/WorldPlot.h>

#include <Morvane/Tool/TextFile.h>

#include "Cli.h"

#include <charconv>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace Morvane::Tool {

namespace fs = std::filesystem;

// The two lists only borrow the maps and regions from `world`, so it must stay alive and unchanged
// until WorldSvg returns.
std::string WorldPicture(const WorldScript& world, const Plot::WorldPlotOptions& options) {
    std::vector<const WLD::Map*> maps;
    for (const auto& map : world.Maps())
        maps.push_back(map.get());
    std::vector<const WLD::Region*> regions;
    for (const auto& region : world.RegionList())
        regions.push_back(region.get());
    return Plot::WorldSvg(maps, regions, options);
}

namespace {

// One set of options serves both subcommands: region and sees are filled only for a world, level
// and graphicsNames only for a level.
struct PlotOptions {
    fs::path input;
    std::string level;
    // Unset means that the whole world is drawn.
    std::optional<std::string> region;
    fs::path graphicsNames;
    bool sees = false;
    fs::path output;
    bool quiet = false;
};

// The picture to standard output when no file (or "-") is named, else to the file, replaced
// only once it is whole.
void WritePicture(const PlotOptions& options, const std::string& svg, const std::string& what) {
    const fs::path& output = options.output;
    // On standard output the picture stands alone, with or without --quiet: the "Wrote" line would
    // end up inside the SVG.
    if (output.empty() || output == "-") {
        std::cout << svg;
        return;
    }
    WriteTextFile(output, svg);
    if (!options.quiet)
        std::cout << "Wrote " << output.string() << ": " << what << '\n';
}

// The error for a region that the script does not name, with the nearest name and every name.
// Only made when it is thrown: the names together are as large as the script.
NotFound NoSuchRegion(const PlotOptions& options, WorldScript& world) {
    // `names` is the text for the message and shows regions without a name as "(no name)"; `named`
    // holds only real names, so that this placeholder is never suggested as the nearest one.
    std::string names;
    std::vector<std::string> named;
    for (std::int32_t i = 0; i < world.RegionCount(); ++i) {
        const std::optional<std::string>& name = world.Regions(i).RegionName();
        names += i == 0 ? "" : ", ";
        names += name ? *name : "(no name)";
        if (name)
            named.push_back(*name);
    }
    return NotFound(options.input.string() + ": no region named '" + *options.region + "'" +
                    DidYouMean(*options.region, named, true) +
                    (names.empty() ? "; the script has no regions" : "; its regions: " + names));
}

void PlotWorld(const PlotOptions& options) {
    WorldScript world;
    LoadWorld(world, options.input);
    // The warning does not stop the drawing. It goes to standard error, so an SVG on standard
    // output stays whole, and --quiet does not silence it.
    if (const std::size_t problems = world.Problems().size(); problems > 0)
        std::cerr << "morvane: warning: " << BBB::detail::EscapeControls(options.input.string())
                  << ": the reader had to guess "
                  << (problems == 1 ? "once" : "in " + Count(problems, "place"))
                  << "; 'morvane world check' lists where\n";

    // This check has to come before the region is used: further down its lookup is dereferenced
    // without another test.
    if (options.region && world.Regions(*options.region) == nullptr)
        throw NoSuchRegion(options, world);
    Plot::WorldPlotOptions plot;
    plot.title = options.input.filename().string();
    plot.region = options.region;
    plot.sees = options.sees;
    const std::string svg = WorldPicture(world, plot);
    if (options.region) {
        const auto& contains = world.Regions(*options.region)->ContainsMaps();
        // The list may hold a map twice, or a null. The set counts each map once and the null is
        // then taken off: A, A, null, B makes a set of 3, reported as 2 maps.
        const std::set<const WLD::Map*> shown(contains.begin(), contains.end());
        WritePicture(options, svg,
                     "region " + *options.region + ", " +
                         Count(shown.size() - shown.count(nullptr), "map"));
    } else {
        WritePicture(options, svg,
                     Count(world.Maps().size(), "map") + ", " +
                         Count(world.RegionList().size(), "region"));
    }
}

// A list of graphics names: one "ID NAME" a line (the name is the rest of the line), blank
// lines and lines starting with "#" skipped.
std::map<std::uint32_t, std::string> ReadGraphicsNames(const fs::path& path) {
    std::map<std::uint32_t, std::string> names;
    std::istringstream lines(ReadTextFile(path));
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        // getline cuts at the line feed only, so a file with Windows line ends leaves a carriage
        // return that would become part of the name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blanks before the id or the "#" are allowed. They are skipped here because from_chars
        // does not skip them itself.
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::uint32_t id = 0;
        const char* first = line.data() + start;
        const char* last = line.data() + line.size();
        // from_chars takes no sign for an unsigned number and reports 4294967296 as out of range,
        // so both end in the error below.
        const auto [end, error] = std::from_chars(first, last, id);
        const std::size_t nameAt = line.find_first_not_of(" \t", end - line.data());
        // "12 Oak" gives id 12 and the name "Oak". "12Oak" fails because a blank must follow the
        // digits, and "12" fails for want of a name. The test for the end of the line comes before
        // *end is read, so nothing past the line is looked at.
        if (error != std::errc{} || end == last || (*end != ' ' && *end != '\t') ||
            nameAt == std::string::npos)
            throw std::runtime_error(path.string() + ": line " + std::to_string(number) +
                                     ": expected a graphics id (0 to 4294967295) and a name");
        // emplace leaves an existing entry alone and reports false, so a repeated id is an error
        // even when both names are the same. Blanks at the end of a line stay in the name.
        if (!names.emplace(id, line.substr(nameAt)).second)
            throw std::runtime_error(path.string() + ": line " + std::to_string(number) +
                                     ": graphics id " + std::to_string(id) + " named twice");
    }
    return names;
}

void PlotLevel(const PlotOptions& options) {
    LevelArchive archive;
    OpenLevelArchive(archive, options.input);
    const LevelLookup lookup = LookUpLevel(archive, options.input, options.level);
    Plot::LevelPlotOptions plot;
    plot.title = options.level + " (" + options.input.filename().string() + ")";
    // The names are optional: without a list, the plot options keep their default.
    if (!options.graphicsNames.empty())
        plot.graphicsNames = ReadGraphicsNames(options.graphicsNames);
    const std::string svg = Plot::LevelSvg(*lookup.level, plot);
    WritePicture(options, svg,
                 Count(static_cast<std::size_t>(lookup.level->FloraCount()), "flora record"));
}

// The output path stays empty when the option is absent, which WritePicture takes as standard
// output.
void AddOutput(CLI::App& command, PlotOptions& options) {
    AddQuietFlag(command, options.quiet);
    command.add_option("-o,--output", options.output,
                       "The SVG file to write (standard output when absent or -)");
}

} // namespace

void AddWorldPlotCommand(CLI::App& world) {
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned. The callback's copy of the pointer keeps them alive until then; locals on the
    // stack would be gone.
    auto options = std::make_shared<PlotOptions>();
    auto* command =
        world.add_subcommand("plot", "Draw the maps on their grid, by region, as an SVG picture");
    command->add_option("WLD", options->input, "The world script")->required();
    command->add_option("--region", options->region,
                        "Only this region's maps (its name, letter case included)");
    command->add_flag("--sees", options->sees,
                      "Draw each region's links to the maps it sees, as dashed lines");
    AddOutput(*command, *options);
    command->callback([options] { PlotWorld(*options); });
}

void AddLevelPlotCommand(CLI::App& level) {
    auto options = std::make_shared<PlotOptions>();
    auto* command =
        level.add_subcommand("plot", "Draw a level's flora at their positions as an SVG picture");
    command->add_option("STB", options->input, "The static map archive")->required();
    command->add_option("NAME", options->level, "The level's name (letter case ignored)")
        ->required();
    command->add_option("--graphics-names", options->graphicsNames,
                        "A list of graphics names, one \"ID NAME\" a line, shown beside the ids");
    AddOutput(*command, *options);
    // Capturing the pointer by value matters here too: it is what keeps the bound fields alive for
    // parsing.
    command->callback([options] { PlotLevel(*options); });
}

} // namespace Morvane::Tool
