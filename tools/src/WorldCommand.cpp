#include "Commands.h"
#include "FileKind.h"
#include "FileLock.h"
#include "Level.h"
#include "PlotCommands.h"
#include "StandardStreams.h"
#include "World.h"

#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/Tool/TextFile.h>
#include <Morvane/WorldJson/Document.h>
#include <Morvane/WorldJson/WorldJson.h>

#include "Cli.h"

#include <array>
#include <fstream>
#include <iostream>
#include <memory>
#include <utility>

namespace Morvane::Tool {

namespace fs = std::filesystem;

using BBB::detail::EscapeControls;

namespace {

// A name from the script as the listing prints it: control characters escaped, so that no
// name moves the cursor, clears the screen or splits its line.
std::string Text(const std::optional<std::string>& value) {
    return value ? EscapeControls(*value) : std::string();
}

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when it is none (an
// overlong form, a surrogate, a code point past U+10FFFF, or a sequence cut short: also one
// that the end of `text` cuts, which the caller allows for).
std::size_t Utf8Sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    const unsigned second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

// Refuses a file that is no text, before the reader makes a problem of each of its lines: in
// its first 64 KiB, more than one byte in ten is a control character that text does not hold
// (white space, ESC and DEL aside) or no part of valid UTF-8. A script with a byte-order mark
// of UTF-16 or UTF-32 is taken as text (the reader decodes it); one stray control character or
// Latin-1 letter in a script is far below the limit, and the reader lists it as a problem.
void RequireText(const std::string& name, std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, 64 * 1024);
    static constexpr std::array<std::string_view, 3> kWideMarks = {
        "\xFF\xFE", "\xFE\xFF", std::string_view("\0\0\xFE\xFF", 4)};
    for (const std::string_view mark : kWideMarks)
        if (sample.starts_with(mark))
            return;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < sample.size();) {
        const auto byte = static_cast<unsigned char>(sample[i]);
        if (byte < 0x20 && !(byte >= '\t' && byte <= '\r') && byte != 0x1B) {
            ++bad;
            ++i;
            continue;
        }
        const std::size_t length = Utf8Sequence(sample.substr(i));
        if (length == 0 && sample.size() - i >= 4) // not a sequence that the sample cuts
            ++bad;
        i += length == 0 ? 1 : length;
    }
    if (bad * 10 > sample.size())
        throw std::runtime_error(EscapeControls(name) + ": not a text file (" +
                                 std::to_string(bad) + " of its first " +
                                 std::to_string(sample.size()) +
                                 " bytes are neither text nor UTF-8), so no world script");
}

void RequireText(const fs::path& path) {
    std::array<char, 64 * 1024> buffer;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return; // the load names the error
    file.read(buffer.data(), buffer.size());
    RequireText(path.string(),
                std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
}

// A map with level name Arn and ID 3 becomes "Arn (map 3)". Null stands for a reference that
// resolved to no map and has to be handled, since the region lists can contain it.
std::string MapLabel(const WLD::Map* map) {
    if (!map)
        return "(no such map)";
    return Text(map->LevelName()) + " (map " + std::to_string(map->ID()) + ")";
}

void PrintMapList(const char* label, const std::vector<WLD::Map*>& maps, std::ostream& out) {
    out << "  " << label;
    // The dash marks an empty list, so that it can't be mistaken for a map whose label is blank.
    if (maps.empty())
        out << " -";
    for (std::size_t i = 0; i < maps.size(); ++i)
        out << (i == 0 ? " " : ", ") << MapLabel(maps[i]);
    out << '\n';
}

// Null becomes a JSON null instead of being skipped, so the list keeps its length and order and a
// reader can see the broken reference.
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
        // files is refused first, by its shape, and then anything that is not text.
        if (IsStandardStream(path)) {
            const std::vector<std::uint8_t> bytes = ReadWholeInput(path);
            if (refuseOtherKinds)
                RequireKind(InputName(path), SniffBytes(bytes), FileKind::WorldScript);
            RequireText(
                InputName(path).string(),
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            world.Load(bytes, InputName(path));
        } else {
            if (refuseOtherKinds)
                RequireKind(path, SniffFile(path), FileKind::WorldScript);
            RequireText(path);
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
            out << " [" << Text(region.RegionDef()) << "]";
        if (region.AppearOnWorldMap())
            out << ", on the world map";
        out << '\n';
        PrintMapList("contains:", region.ContainsMaps(), out);
        PrintMapList("sees:    ", region.SeesMaps(), out);
    }
}

// Texts and lists are moved into an object whose keys are all in place: adding a key grows the
// object's list of members, which copies every value already in it (its members cannot be
// moved), and a list of pairs copies each value too. A script's names may be huge.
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
        Json entry = {{"index", i},
                      {"id", region.ID()},
                      {"name", nullptr},
                      {"contains", nullptr},
                      {"sees", nullptr}};
        entry["name"] = OptionalText(region.RegionName());
        entry["contains"] = std::move(contains);
        entry["sees"] = std::move(sees);
        regions.push_back(std::move(entry));
    }
    Json result = {
        {"file", path.string()}, {"regionCount", world.RegionCount()}, {"regions", nullptr}};
    result["regions"] = std::move(regions);
    return result;
}

namespace {

struct WorldOptions {
    fs::path script;
    fs::path output;
    bool json = false;
    bool force = false;
    bool noWait = false;
    bool quiet = false;
    fs::path input;
    bool dryRun = false;
    std::string prefer; ///< "first", "last" or none
};

using WorldJson::ProblemCount;
using WorldJson::ProblemText;

// The problems of the last load as warnings on standard error, one a line: the command goes
// on with what the reader made of the script.
void WarnOfProblems(const WLD::WLDFile& world, const fs::path& path) {
    for (const WLD::Problem& problem : world.Problems())
        std::cerr << "morvane: warning: " << ProblemText(path, problem) << '\n';
}

// Hands what a serializer writes to a file a piece at a time.
class TextFileOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit TextFileOutput(TextFileWriter& file) : m_File(file) {}
    void write_character(char c) override { m_File.Write(std::string_view(&c, 1)); }
    void write_characters(const char* s, std::size_t length) override {
        m_File.Write(std::string_view(s, length));
    }

private:
    TextFileWriter& m_File;
};

// `value` as PrintJson writes it (indented, invalid UTF-8 replaced, a line break last), into
// `adapter` a piece at a time: no whole text is held beside the document.
template <class Adapter> void DumpJson(Adapter&& adapter, const Json& value) {
    nlohmann::detail::serializer<Json> serializer(std::forward<Adapter>(adapter), ' ',
                                                  Json::error_handler_t::replace);
    serializer.dump(value, true, false, 2);
}

// `value` on `out` as PrintJson writes it, a piece at a time.
void StreamJson(std::ostream& out, const Json& value) {
    DumpJson(nlohmann::detail::output_adapter<char>(out), value);
    out << '\n';
}

void ShowWorld(const WorldOptions& options) {
    WLD::WLDFile world;
    LoadWorld(world, options.script);
    WarnOfProblems(world, options.script);
    if (options.json)
        StreamJson(std::cout, WithSchema(RegionsJson(world, options.script), "world-show"));
    else
        PrintRegions(world, std::cout);
}

// The model is let go once the document holds what it had, and the document is written
// without a copy of its text beside it, to a file as to standard output, so that a script of
// one huge line costs about twice its size (three times for a name the document holds twice).
void ExportWorld(const WorldOptions& options) {
    auto world = std::make_unique<WorldScript>();
    LoadWorld(*world, options.script);
    WarnOfProblems(*world, options.script);
    const Json json = WorldJson::Export(*world, options.script);
    world.reset();
    if (options.output.empty() || options.output == "-") {
        StreamJson(std::cout, json);
        return;
    }
    TextFileWriter file(options.output);
    DumpJson(std::make_shared<TextFileOutput>(file), json);
    file.Write("\n");
    file.Commit();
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

// Refuses to save a script that the reader had to guess at, unless forced; with --force,
// names every line whose content the save drops.
void RequireSavable(const WLD::WLDFile& world, const WorldOptions& options) {
    WorldJson::RequireSavable(world, options.script, options.force,
                              {"'morvane world check' lists it all", "--force"});
    WarnOfProblems(world, options.script);
}

void PrintWritten(const WorldScript& world, const fs::path& target, const char* verb) {
    std::cout << verb << " " << Count(world.Maps().size(), "map") << " and "
              << Count(world.RegionList().size(), "region") << " to " << target.string() << '\n';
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
    RequireSavable(world, options);
    world.Save(target);
    if (!options.quiet)
        PrintWritten(world, target, "Wrote");
}

// Applies an edited export to the script and saves it as 'world save' does, under the same
// lock; a document that changes nothing writes nothing.
void ImportWorld(const WorldOptions& options) {
    if (IsStandardStream(options.script))
        throw CLI::ValidationError("WLD", "a script is saved through a file renamed into place, "
                                          "which standard input is not: name a file");
    const Json document =
        WorldJson::Parse(ReadWholeInputText(options.input), InputName(options.input));
    const FileLock lock({options.script}, !options.noWait);
    WorldScript world;
    LoadWorld(world, options.script);
    const auto prefer = options.prefer == "first"  ? WorldJson::Preference::Script
                        : options.prefer == "last" ? WorldJson::Preference::Document
                                                   : WorldJson::Preference::None;
    const auto result = WorldJson::Import(world, document, InputName(options.input), prefer);
    if (!result.merged)
        std::cerr << "warning: " << InputName(options.input).string()
                  << " records no fingerprints (an export of an earlier version): it is imported "
                     "as it stands, over what changed in the script since it was exported\n";
    std::size_t unsettled = 0;
    for (const auto& conflict : result.conflicts) {
        std::cout << "conflict: " << conflict.item << ": " << conflict.what;
        if (conflict.settled)
            std::cout << (prefer == WorldJson::Preference::Script ? "; the script's kept"
                                                                  : "; the import file's taken");
        std::cout << '\n';
        unsettled += conflict.settled ? 0 : 1;
    }
    if (unsettled > 0)
        throw std::runtime_error(InputName(options.input).string() + ": " +
                                 Count(unsettled, "conflict") +
                                 " left, nothing written (settle them with --prefer first for "
                                 "the script or --prefer last for the import file)");
    if (!result.changed) {
        WarnOfProblems(world, options.script);
        if (!options.quiet)
            std::cout << options.script.string() << ": unchanged by "
                      << InputName(options.input).string() << ", nothing written\n";
        return;
    }
    RequireSavable(world, options);
    if (!options.dryRun)
        WorldJson::SaveImported(world, options.script, InputName(options.input));
    if (!options.quiet)
        PrintWritten(world, options.script, options.dryRun ? "Would write" : "Wrote");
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
    AddNoWaitFlag(*saveCommand, save->noWait);
    AddQuietFlag(*saveCommand, save->quiet);
    saveCommand->callback([save] { SaveWorld(*save); });

    auto import = std::make_shared<WorldOptions>();
    auto* importCommand = world->add_subcommand(
        "import",
        "Apply what was edited in a 'world export' to the script as it is now and save it as "
        "'world save' does: counters, quests, maps (by uid) and regions (by name) changed, added "
        "or removed in the file are so in the script, the rest stays as the script has it; an "
        "item also changed in the script since the export is a conflict, which changes nothing "
        "(exit status 1) unless settled with --prefer");
    importCommand->add_option("WLD", import->script, "The world script")->required();
    importCommand
        ->add_option("JSON", import->input,
                     "The JSON that 'world export' wrote, edited (- for standard input)")
        ->required();
    importCommand->add_flag("--dry-run", import->dryRun,
                            "Check the JSON and say what would be written, writing nothing");
    importCommand->add_flag("--force", import->force,
                            "Save a script that 'world check' finds problems in "
                            "all the same");
    AddPreferOption(*importCommand, import->prefer, "items", "script");
    AddNoWaitFlag(*importCommand, import->noWait);
    AddQuietFlag(*importCommand, import->quiet);
    importCommand->callback([import] { ImportWorld(*import); });

    AddWorldPlotCommand(*world);
}

} // namespace Morvane::Tool
