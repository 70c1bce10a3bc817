/*
 * Adds the names command with two subcommands: list, which prints the entries of a names table
 * that fit a pattern, and find, which looks up one entry by text, enumeration value or offset.
 * AddNamesCommand binds each subcommand to its own NamesOptions, and the parser's callback later
 * hands them to ListNames or FindName. Both load a fresh table through LoadTable, collect entries
 * and end in PrintNames, which writes JSON or an aligned text table. FindName relies on its
 * callback having checked that a key was given.
 */
#include "Commands.h"
#include "DatabaseFiles.h"
#include "Glob.h"
#include "Output.h"
#include "ProgressBar.h"
#include "Suggest.h"

#include <Morvane/BIN.h>

#include "Cli.h"

#include <iostream>
#include <optional>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

// The enumeration value stays a plain number in JSON, while the text table passes it through
// Hex32: 255 here is 0x000000FF there.
Json NameJson(const BIN::NamesBINEntry& entry) {
    return Json{{"offset", entry.Offset()}, {"enum", entry.Enum()}, {"name", entry.Name()}};
}

// The count in the JSON is the whole table's, not that of `entries`: a pattern that keeps 3 of 500
// names gives nameCount 500 and three names.
void PrintNames(const std::vector<std::shared_ptr<BIN::NamesBINEntry>>& entries, bool json,
                const BIN::NamesBINFile& table, std::string_view schema) {
    if (json) {
        Json list = Json::array();
        for (const auto& entry : entries)
            list.push_back(NameJson(*entry));
        PrintJson(std::cout,
                  Json{{"file", table.OriginalFileName()->string()},
                       {"platform", table.IsPC() ? "pc" : "xbox"},
                       {"nameCount", table.EntryCount()},
                       {"names", std::move(list)}},
                  schema);
        return;
    }
    Table out({{"offset", Table::Align::Right}, {"enum"}, {"name"}});
    for (const auto& entry : entries)
        out.Add({std::to_string(entry->Offset()), Hex32(entry->Enum()), entry->Name()});
    out.Print(std::cout);
}

// Serves both subcommands: list reads `pattern`, find reads the three optional keys. They are
// optional so that an absent key differs from a given 0.
struct NamesOptions {
    fs::path names;
    std::string pattern;
    std::optional<std::string> name;
    std::optional<std::uint32_t> enumValue;
    std::optional<std::uint32_t> offset;
    bool json = false;
    bool quiet = false;
};

// The bar is a local, so it is gone before the caller prints any entry.
void LoadTable(BIN::NamesBINFile& table, const NamesOptions& options) {
    ProgressBar bar("Loading " + options.names.filename().string(), options.quiet);
    LoadNamesTable(table, options.names, bar.Start());
}

void ListNames(const NamesOptions& options) {
    BIN::NamesBINFile table;
    LoadTable(table, options);
    // Entries keep the table's order. With no match the list stays empty and is still printed: an
    // empty array in JSON, only the headings as text.
    std::vector<std::shared_ptr<BIN::NamesBINEntry>> entries;
    for (std::int32_t i = 0; i < table.EntryCount(); ++i) {
        auto entry = table.Entries(i);
        if (options.pattern.empty() || GlobMatch(options.pattern, entry->Name(), false))
            entries.push_back(std::move(entry));
    }
    PrintNames(entries, options.json, table, "names-list");
}

// Copies every name in the table, so FindName calls it only after an exact lookup has failed.
std::vector<std::string> AllNames(const BIN::NamesBINFile& table) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < table.EntryCount(); ++i)
        names.push_back(table.Entries(i)->Name());
    return names;
}

// Tries name, then enumeration value, then offset. The last branch reads `offset` untested because
// the callback refuses a call without any key. `what` completes the error text: --enum 42 without
// a match ends in "no name with enumeration value 0x0000002A".
void FindName(const NamesOptions& options) {
    BIN::NamesBINFile table;
    LoadTable(table, options);
    std::shared_ptr<BIN::NamesBINEntry> entry;
    std::string what;
    if (options.name) {
        entry = table.GetEntryByName(*options.name);
        what = "named '" + *options.name + "'";
        if (!entry)
            what += DidYouMean(*options.name, AllNames(table), true);
    } else if (options.enumValue) {
        entry = table.GetEntryByEnum(*options.enumValue);
        what = "with enumeration value " + Hex32(*options.enumValue);
    } else {
        entry = table.GetEntryByOffset(*options.offset);
        what = "at offset " + std::to_string(*options.offset);
    }
    if (!entry)
        throw NotFound(table.OriginalFileName()->string() + ": no name " + what);
    PrintNames({entry}, options.json, table, "names-find");
}

// Rewrites the argument as decimal in place, so 0x10 reaches the option's own conversion as 16.
// CLI11 takes an empty returned string as success and any other as the error message, hence the
// exception becomes its text.
CLI::Validator UInt32Number() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            try {
                text = std::to_string(ParseUInt32(text));
                return {};
            } catch (const std::invalid_argument& error) {
                return error.what();
            }
        },
        "UINT32", "UInt32");
}

constexpr const char* kNamesTableHelp = "The names table (- reads it from standard input)";

} // namespace

void AddNamesCommand(CLI::App& app) {
    auto* names = app.add_subcommand("names", "Look into a names table");
    names->require_subcommand(1, 1);

    // The parser keeps references to these fields and runs the callback after this function has
    // returned; the shared pointer captured by the callback keeps them alive until then.
    auto list = std::make_shared<NamesOptions>();
    auto* listCommand = AddJsonSubcommand(
        *names, "list", "List the names: offset, enumeration value, name", list->json);
    listCommand->add_option("NAMES", list->names, kNamesTableHelp)->required();
    AddNamePattern(*listCommand, list->pattern, "names whose text");
    AddQuietFlag(*listCommand, list->quiet);
    listCommand->callback([list] { ListNames(*list); });

    auto find = std::make_shared<NamesOptions>();
    auto* findCommand = AddJsonSubcommand(
        *names, "find", "Find one name by its text, enumeration value or names-table offset",
        find->json);
    findCommand->add_option("NAMES", find->names, kNamesTableHelp)->required();
    auto* byName = findCommand->add_option(
        "NAME", find->name, "The name (exact: letter case counts, as the game's names are)");
    auto* byNameOption =
        findCommand->add_option("--name", find->name, "The same as NAME (older spelling)");
    byNameOption->excludes(byName);
    auto* byEnum = findCommand
                       ->add_option("--enum", find->enumValue,
                                    "The name enumeration value (decimal or 0x hex)")
                       ->transform(UInt32Number());
    auto* byOffset =
        findCommand
            ->add_option("--offset", find->offset, "The names-table offset (decimal or 0x hex)")
            ->transform(UInt32Number());
    // An exclusion in CLI11 works in both directions, so each pair is stated once; any two of
    // NAME, --name, --enum and --offset together are refused.
    byName->excludes(byEnum)->excludes(byOffset);
    byNameOption->excludes(byEnum)->excludes(byOffset);
    AddQuietFlag(*findCommand, find->quiet);
    byEnum->excludes(byOffset);
    findCommand->callback([find] {
        // No key is marked required, since any one will do, so the case of none is caught here.
        if (!find->name && !find->enumValue && !find->offset)
            throw CLI::RequiredError("one of NAME, --enum or --offset");
        FindName(*find);
    });
}

} // namespace Morvane::Tool
