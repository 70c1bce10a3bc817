/*
 * Builds the defs subcommands list, show, export and import, and runs them. Each has its own
 * DefsOptions, which the parser fills and the callback reads, and each loads the database afresh.
 * Export writes the entries together with a fingerprint of each. Import checks that JSON as a
 * whole before it touches an entry, then takes one of two ways: MergeImport when fingerprints are
 * recorded, or changes by index in ImportDefs when they are not. Both ways work on the loaded
 * copy, and the disk is reached only through Save at the end.
 */
#include "Commands.h"
#include "Database.h"
#include "FileLock.h"
#include "Glob.h"
#include "ImportMerge.h"
#include "Output.h"
#include "PatchReport.h"
#include "StandardStreams.h"
#include "Suggest.h"
#include <Morvane/Tool/Base64.h>
#include <Morvane/Tool/JsonText.h>

#include <Morvane/CLRCore/detail/AnsiText.h>

#include "Cli.h"

#include <iostream>
#include <limits>
#include <map>
#include <optional>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

// Shared by the four commands: each reads the fields whose options it registers, and the others
// keep their defaults.
struct DefsOptions {
    fs::path names;
    fs::path defs;
    // Optional, so that an option left out differs from an empty one: an empty --definition still
    // filters, while an empty pattern below means no filter.
    std::optional<std::string> definition;
    std::string pattern;
    std::optional<std::string> entryName;
    std::optional<std::int32_t> index;
    fs::path output;
    fs::path input;
    bool json = false;
    bool noWait = false;
    bool dryRun = false;
    // With "none" a conflict stays unsettled, and the import is refused.
    std::string prefer = "none";
    bool quiet = false;
    std::uint64_t loadLimit = 0;
};

// Copies every name, in index order, for the suggestion in FindEntry. The cost is paid only after
// a lookup by name has failed.
std::vector<std::string> EntryNames(BIN::BINFile& defs) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < defs.EntryCount(); ++i)
        names.push_back(defs.Entries(i)->Name());
    return names;
}

// Needs either index or entryName to be set, which the callback of show checks before calling
// ShowDef. The index wins if both are there.
std::shared_ptr<BIN::BINEntry> FindEntry(BIN::BINFile& defs, const DefsOptions& options) {
    if (options.index) {
        // In a file of 3 entries, 0 to 2 pass, while -1 and 3 end in NotFound.
        if (*options.index < 0 || *options.index >= defs.EntryCount())
            throw NotFound(options.defs.string() + ": no entry at index " +
                           std::to_string(*options.index) + " (it holds " +
                           std::to_string(defs.EntryCount()) + ")");
        return defs.Entries(*options.index);
    }
    auto entry = defs.GetEntryByName(*options.entryName);
    if (!entry)
        throw NotFound(options.defs.string() + ": no entry named '" + *options.entryName + "'" +
                       DidYouMean(*options.entryName, EntryNames(defs), true));
    return entry;
}

void ListDefs(const DefsOptions& options) {
    LoadedDatabase database(options.names, options.defs, options.loadLimit, options.quiet);
    auto& defs = database.Defs();
    std::vector<std::shared_ptr<BIN::BINEntry>> entries;
    // The definition filter picks the starting set and the name pattern then thins it out, so with
    // both given an entry must match both.
    if (options.definition) {
        entries = defs.GetEntriesByDefinition(*options.definition);
    } else {
        for (std::int32_t i = 0; i < defs.EntryCount(); ++i)
            entries.push_back(defs.Entries(i));
    }
    if (!options.pattern.empty())
        std::erase_if(entries, [&](const auto& entry) {
            return !GlobMatch(options.pattern, entry->Name(), false);
        });

    if (options.json) {
        Json list = Json::array();
        for (const auto& entry : entries)
            list.push_back(EntrySummaryJson(*entry));
        // "entryCount" is the total in the file, not the length of the list: with a filter,
        // "entries" may hold fewer.
        PrintJson(std::cout,
                  Json{{"file", options.defs.string()},
                       {"platform", PlatformName(defs)},
                       {"entryCount", defs.EntryCount()},
                       {"entries", std::move(list)}},
                  "defs-list");
        return;
    }
    Table out({{"index", Table::Align::Right},
               {"name"},
               {"definition"},
               {"length", Table::Align::Right}});
    for (const auto& entry : entries)
        out.Add({std::to_string(entry->ID()), entry->Name(), entry->Definition(),
                 std::to_string(entry->Length())});
    out.Print(std::cout);
}

void ShowDef(const DefsOptions& options) {
    LoadedDatabase database(options.names, options.defs, options.loadLimit, options.quiet);
    const auto entry = FindEntry(database.Defs(), options);
    const auto data = entry->Data();
    if (options.json) {
        // Starts from the same summary as an item of the list command, so the two outputs share
        // their keys and "data" is the one addition.
        Json json = EntrySummaryJson(*entry);
        json["data"] = EncodeBase64(data);
        PrintJson(std::cout, json, "defs-show");
        return;
    }
    std::cout << "index       " << entry->ID() << "\nname        " << entry->Name()
              << "\ndefinition  " << entry->Definition() << "\nenum        "
              << Hex32(entry->NameEnum()) << "\nlength      " << entry->Length() << "\n\n";
    HexDump(std::cout, data);
}

// The exchange form of a whole database: every entry with its index at export, so that an
// import can tell changed entries from added (no index) and removed (index absent) ones,
// and, under "exported", what the export held of each (its key and a fingerprint of its
// name, definition and data), so that an import applies only what the user changed.
constexpr std::string_view kExportFormat = "morvane-definitions";
// ReadImport accepts 1 up to this number. Whether an import is merged depends on the "exported"
// array being there, not on the version.
constexpr int kExportVersion = 2;

/// Writes the export through `write`, made and written an entry at a time (the entries'
/// data are the bulk of it).
template <class Write> void WriteExport(BIN::BINFile& defs, const fs::path& defsPath, Write write) {
    // Only the file's name is written, without its directories. ReadImport does not read "file"
    // back; it does check "format", "version" and "platform".
    const Json head = WithSchema(Json{{"format", kExportFormat},
                                      {"version", kExportVersion},
                                      {"file", defsPath.filename().string()},
                                      {"platform", PlatformName(defs)},
                                      {"entryCount", defs.EntryCount()}},
                                 "definitions-export");
    JsonObjectWriter<Json, Write> object(head, std::move(write));
    const auto count = static_cast<std::size_t>(defs.EntryCount());
    object.Array("entries", count, [&](std::size_t i) {
        const auto index = static_cast<std::int32_t>(i);
        const auto entry = defs.Entries(index);
        // "enum" is there for the reader: ReadImport ignores it, so editing it has no effect on an
        // import.
        return Json{{"index", index},
                    {"name", entry->Name()},
                    {"definition", entry->Definition()},
                    {"enum", entry->NameEnum()},
                    {"data", EncodeBase64(DataOf(*entry))}};
    });
    // Keyed by the entries' own texts, which outlive the export: no copy of each.
    std::map<std::pair<std::string_view, std::string_view>, std::uint32_t> occurrences;
    // Runs over the entries in the same order as the array above, so the item at position i
    // describes the entry exported with index i. ReadImport depends on this when it checks indices
    // against the length of this array.
    object.Array("exported", count, [&](std::size_t i) {
        const auto entry = defs.Entries(static_cast<std::int32_t>(i));
        // Tells apart entries that share both name and definition. Three such entries get 0, 1 and
        // 2 in index order, because a new map value starts at 0 and is raised after it is read.
        const std::uint32_t occurrence = occurrences[{entry->Name(), entry->Definition()}]++;
        Json record{{"name", entry->Name()}, {"definition", entry->Definition()}};
        // The first of its kind goes without the field, and ReadExported takes an absent field as
        // 0.
        if (occurrence > 0)
            record["occurrence"] = occurrence;
        record["fingerprint"] =
            EntryFingerprint(entry->Name(), entry->Definition(), DataOf(*entry));
        return record;
    });
    object.Close();
}

void ExportDefs(const DefsOptions& options) {
    LoadedDatabase database(options.names, options.defs, options.loadLimit, options.quiet);
    // No summary is printed on this path, since it would land in the same stream as the JSON and
    // spoil it.
    if (options.output.empty() || options.output == "-") {
        WriteExport(database.Defs(), options.defs,
                    [](std::string_view piece) { std::cout << piece; });
        return;
    }
    TextFileWriter file(options.output);
    WriteExport(database.Defs(), options.defs, [&](std::string_view piece) { file.Write(piece); });
    // Reached only when the whole export was written: an exception from WriteExport leaves the
    // function before the commit.
    file.Commit();
    if (!options.quiet)
        std::cout << "Exported " << database.Defs().EntryCount() << " entries of "
                  << options.defs.string() << " to " << options.output.string() << '\n';
}

// Being noreturn, it lets callers go on after a failed check without a return of their own, as
// RequireText does when it uses the iterator it has just tested.
[[noreturn]] void ImportError(const fs::path& file, const std::string& where,
                              const std::string& what) {
    throw std::runtime_error(file.string() + ": " + where + ": " + what);
}

// The reference points into `object`, so it holds only while that JSON value lives unchanged.
// Callers that keep the text copy it into their own strings.
const std::string& RequireText(const Json& object, const char* key, const fs::path& file,
                               const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        ImportError(file, where, std::string("'") + key + "' must be a string");
    return it->get_ref<const std::string&>();
}

// Names and definitions are stored as 8-bit text: refuse what has no 8-bit form now
// rather than half way through the changes.
void RequireStorable(const std::string& text, const char* key, const fs::path& file,
                     const std::string& where) {
    // Tested apart from the conversion below, so that the message can say what is wrong with a
    // zero character.
    if (text.find('\0') != std::string::npos)
        ImportError(file, where,
                    std::string("'") + key +
                        "' holds a zero character, which ends a name in the game's files");
    // Only the exception matters here. The converted text is dropped, and the entry keeps its
    // UTF-8 form.
    try {
        (void)CLRCore::detail::Utf8ToAnsi(text);
    } catch (const std::invalid_argument&) {
        ImportError(file, where,
                    std::string("'") + key +
                        "' holds a character that the game's "
                        "8-bit text cannot store");
    }
}

// What an import file asks for: its entries, and how many entries the file held when it was
// exported (entries added since then, by another run, are not the import's to remove), with
// what the export held of each when it records that (none for an earlier version's export).
struct Import {
    std::vector<ImportedEntry> entries;
    // Used only by the import without fingerprints, as the end of its search for removed entries.
    // MergeImport works from `exported` instead.
    std::size_t exportedCount = 0;
    std::optional<std::vector<ExportedEntry>> exported;
};

// Keeps the order of the list, because an entry's "index" in the import is a position in it. An
// item that cannot be read therefore ends the import instead of being skipped, which would shift
// all the later positions.
std::vector<ExportedEntry> ReadExported(const Json& list, const fs::path& file) {
    if (!list.is_array())
        ImportError(file, "top level", "'exported' must be an array");
    std::vector<ExportedEntry> exported;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& item = list[i];
        const std::string where = "exported[" + std::to_string(i) + "]";
        if (!item.is_object())
            ImportError(file, where, "must be an object");
        // The occurrence starts at 0 and is replaced only if the item carries one.
        ExportedEntry entry{{RequireText(item, "name", file, where),
                             RequireText(item, "definition", file, where), 0},
                            RequireText(item, "fingerprint", file, where)};
        RequireStorable(entry.Key.Name, "name", file, where);
        RequireStorable(entry.Key.Definition, "definition", file, where);
        if (const auto occurrence = item.find("occurrence"); occurrence != item.end()) {
            // The type test refuses -1, 1.5 and text. The range test must come before the
            // narrowing below, where 4294967296 would otherwise turn into 0 and point at a
            // different entry.
            if (!occurrence->is_number_unsigned() ||
                occurrence->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
                ImportError(file, where, "'occurrence' must be a number from 0");
            entry.Key.Occurrence = occurrence->get<std::uint32_t>();
        }
        exported.push_back(std::move(entry));
    }
    return exported;
}

// Turns the JSON into an Import without changing the database, which it sees as const. `path` is
// what gets read, while `file` is the name shown in messages, as the path may be "-".
Import ReadImport(const fs::path& path, const BIN::BINFile& defs) {
    const fs::path file = InputName(path);
    Json json;
    try {
        json = Json::parse(ReadWholeInputText(path));
    } catch (const Json::exception& error) { // a syntax error, or a number past a double's range
        throw std::runtime_error(file.string() + ": not valid JSON: " + error.what());
    }
    // The object test comes first because value() throws on anything else. A "format" that is not
    // text throws too, and ImportDefs catches that.
    if (!json.is_object() || json.value("format", "") != kExportFormat)
        ImportError(file, "top level",
                    "not a definitions export (no \"format\": \"" + std::string(kExportFormat) +
                        "\")");
    // A missing version reads as 0 and is refused with the others out of range.
    const int version = json.value("version", 0);
    if (version < 1 || version > kExportVersion)
        ImportError(file, "top level",
                    "unsupported version (expected 1 to " + std::to_string(kExportVersion) + ")");
    // A file without a platform is taken to match the database.
    if (const auto platform = json.value("platform", std::string(PlatformName(defs)));
        platform != PlatformName(defs))
        ImportError(file, "top level",
                    "exported from a " + platform + " file, but the definitions file is " +
                        PlatformName(defs));
    const auto entries = json.find("entries");
    if (entries == json.end() || !entries->is_array())
        ImportError(file, "top level", "'entries' must be an array");

    Import result;
    // Starts as the size of the database and can only get smaller. With 12 entries now and 10 at
    // export it becomes 10, so the two newer entries are not taken for removed ones. With 8 now
    // and 10 at export it stays 8, which keeps the removal loop inside the database.
    result.exportedCount = static_cast<std::size_t>(defs.EntryCount());
    if (const auto count = json.find("entryCount"); count != json.end()) {
        if (!count->is_number_integer() || count->get<std::int64_t>() < 0)
            ImportError(file, "top level", "'entryCount' must be a number from 0");
        result.exportedCount =
            std::min<std::size_t>(result.exportedCount, count->get<std::uint64_t>());
    }
    if (const auto exported = json.find("exported"); exported != json.end())
        result.exported = ReadExported(*exported, file);
    // Indices count the entries of the export when it records them, else of the database.
    const std::int64_t indices = result.exported
                                     ? static_cast<std::int64_t>(result.exported->size())
                                     : std::int64_t{defs.EntryCount()};
    // Has one flag for each valid index, the same bound that the check on "index" below uses, so a
    // value that passes it is within this vector.
    std::vector<bool> seen(static_cast<std::size_t>(indices), false);
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const Json& item = (*entries)[i];
        const std::string where = "entries[" + std::to_string(i) + "]";
        if (!item.is_object())
            ImportError(file, where, "must be an object");
        ImportedEntry entry;
        // The entry copies its texts, so the Import does not depend on the parsed JSON, which is
        // gone when this function returns.
        entry.name = RequireText(item, "name", file, where);
        entry.definition = RequireText(item, "definition", file, where);
        RequireStorable(entry.name, "name", file, where);
        RequireStorable(entry.definition, "definition", file, where);
        try {
            // A missing or non-text "data" is a runtime_error from RequireText, so it passes the
            // catch below with its own message. Only a decoding failure gets the base64 wording.
            entry.data = DecodeBase64(RequireText(item, "data", file, where));
        } catch (const std::invalid_argument& error) {
            ImportError(file, where, std::string("'data' is not base64: ") + error.what());
        }
        // Refused here, naming the entry of the file, rather than by the merge or the save.
        const std::size_t record =
            entry.data.size() +
            (defs.IsXBox() ? CLRCore::detail::Utf8ToAnsi(entry.name).size() + 1 : 0);
        // On Xbox the record also counts the name in its 8-bit form plus one byte. 100 bytes of
        // data under a 5-letter name make 106 there and 100 on PC. The conversion cannot fail at
        // this point, as RequireStorable has already tried it on the same name.
        if (record > BIN::BINFile::MaxRecordSize)
            ImportError(file, where,
                        "the entry would need a record of " + std::to_string(record) +
                            " bytes, more than the " + std::to_string(BIN::BINFile::MaxRecordSize) +
                            " that a save writes");
        // An absent index and a null one mean the same: entry.index stays empty and the entry is
        // an addition.
        if (const auto index = item.find("index"); index != item.end() && !index->is_null()) {
            if (!index->is_number_integer() || index->get<std::int64_t>() < 0)
                ImportError(file, where,
                            "'index' must be a number from 0, or null for a new entry");
            const auto value = index->get<std::int64_t>();
            // Has to come before the value is used as a position in `seen`. With 10 entries, 9 is
            // the last index that passes.
            if (value >= indices)
                ImportError(file, where,
                            "'index' " + std::to_string(value) + " is past the " +
                                std::to_string(indices) +
                                (result.exported ? " entries of the export"
                                                 : " entries of the definitions file") +
                                " (use null for a new entry)");
            // Two items with one index would ask for two different contents of the same entry.
            if (seen[static_cast<std::size_t>(value)])
                ImportError(file, where, "entry " + std::to_string(value) + " appears twice");
            seen[static_cast<std::size_t>(value)] = true;
            entry.index = static_cast<std::int32_t>(value);
        }
        result.entries.push_back(std::move(entry));
    }
    return result;
}

// True as soon as one conflict lacks a settlement, and false for an empty list.
bool HasUnsettled(const std::vector<BIN::Conflict>& conflicts) {
    return std::any_of(conflicts.begin(), conflicts.end(),
                       [](const BIN::Conflict& conflict) { return !conflict.Settled; });
}

// An import that records what it exported: the user's changes, merged into the database as
// it is now.
void MergeImport(const DefsOptions& options, LoadedDatabase& database, const Import& import) {
    // Plans the user's changes from the fingerprints, applies them to the loaded database, reports
    // conflicts, and saves last. Each way out before the save leaves the files on disk alone.
    auto& defs = database.Defs();
    const BIN::Preference prefer = ParsePreference(options.prefer);
    // Needs import.exported to hold a value, which ImportDefs tests before calling. The same
    // preference goes to the plan and to ApplyPatches, so both settle conflicts the same way.
    ImportPlan plan = PlanImport(defs, *import.exported, import.entries, prefer);
    BIN::ApplyResult result;
    try {
        // The second value is true for a dry run, and also when the plan already holds an
        // unsettled conflict, since those conflicts reach RefuseUnsettled below.
        const BIN::ApplyOptions apply{prefer, options.dryRun || HasUnsettled(plan.Conflicts)};
        result = BIN::ApplyPatches(defs, std::vector{plan.Changes}, apply);
    } catch (const std::invalid_argument& error) {
        ImportError(options.input, "entries", error.what());
    } catch (const std::length_error& error) {
        ImportError(options.input, "entries", error.what());
    }
    // The conflicts found against the export's fingerprints come first: they are the entries
    // changed on both sides.
    result.Conflicts.insert(result.Conflicts.begin(), plan.Conflicts.begin(), plan.Conflicts.end());
    // Changes found to be in place by the plan and by ApplyPatches are added up, so that the
    // report gives one number for both.
    result.AlreadyApplied += plan.AlreadyApplied;
    const bool changes = ChangesAnything(result);
    const PatchNames names({options.input});
    // Printed before RefuseUnsettled, so the user has seen the conflicts by the time the import is
    // refused. Settled ones are listed too.
    if (!result.Conflicts.empty()) {
        PrintConflicts(std::cout, result.Conflicts, names, prefer != BIN::Preference::None);
        std::cout << '\n';
    }
    RefuseUnsettled(result, options.input,
                    "--prefer first for the database or --prefer last for the import file");
    const std::string counts = std::to_string(result.Changed) + " changed, " +
                               std::to_string(result.Added) + " added, " +
                               std::to_string(result.Removed) + " removed";
    const std::string already =
        result.AlreadyApplied > 0
            ? "; " + Count(result.AlreadyApplied, "change") + " in the database already"
            : "";
    // Comes before the dry-run test, so a dry run that finds nothing to do gives this same
    // message. Returning here also avoids rewriting both files with the content they have.
    if (!changes) {
        std::cout << InputName(options.input).string() << ": nothing to import, "
                  << (result.AlreadyApplied > 0
                          ? "its changes are all in " + options.defs.string() + " already"
                          : "it changes nothing")
                  << " (" << counts << already << "); no file was written\n";
        return;
    }
    if (options.dryRun) {
        std::cout << "Dry run: importing " << InputName(options.input).string() << " would give "
                  << counts << already << "; nothing was saved\n";
        return;
    }
    database.Save();
    if (!options.quiet)
        std::cout << "Imported " << InputName(options.input).string() << ": " << counts << already
                  << "; saved " << options.defs.string() << " and " << options.names.string()
                  << '\n';
}

void ImportDefs(const DefsOptions& options) {
    // Covers the import file as well as the two that LoadedDatabase checks for itself, and does so
    // before a lock is taken or waited for.
    RequireOneStandardInput({options.names, options.defs, options.input});
    // A dry run only reads; a real run holds the lock over its whole read-change-save.
    const auto lock =
        LockUnlessDryRun({options.names, options.defs}, options.dryRun, !options.noWait);
    // Loaded after the lock is taken. The other way round, a program that held the lock could save
    // between this read and the Save below.
    LoadedDatabase database(options.names, options.defs, options.loadLimit, options.quiet);
    auto& defs = database.Defs();
    // The lambda keeps the try around the reading alone and still lets `import` be const.
    const Import import = [&] {
        try {
            return ReadImport(options.input, defs);
        } catch (const Json::exception& error) { // a field of another type than it reads
            throw std::runtime_error(options.input.string() + ": " + error.what());
        }
    }();
    // From here on the two kinds of import part: everything after this block is for a file without
    // "exported".
    if (import.exported) {
        MergeImport(options, database, import);
        return;
    }
    // Goes to standard error and is shown even with --quiet, which here drops the progress bars
    // and the closing summary.
    std::cerr << "warning: " << InputName(options.input).string()
              << " records no fingerprints (an export of an earlier version): it is imported "
                 "as it stands, over what changed in the database since it was exported\n";
    const auto& imported = import.entries;
    const auto exportedCount = import.exportedCount;

    // Changes first, by the indices of the loaded file; then removals, which shift indices;
    // then additions at the end.
    // A change that an entry refuses (data too long for a record) names the import file
    // and the entry.
    const auto apply = [&](std::size_t i, const auto& change) {
        // `i` is the item's position in the import file, not its index in the database, so the
        // message leads to the place to edit. Both exception types are turned into the same kind
        // of error.
        try {
            change();
        } catch (const std::invalid_argument& error) {
            ImportError(InputName(options.input), "entries[" + std::to_string(i) + "]",
                        error.what());
        } catch (const std::length_error& error) {
            ImportError(InputName(options.input), "entries[" + std::to_string(i) + "]",
                        error.what());
        }
    };
    // Covers the whole database. Without "exported", ReadImport allows only indices below the
    // entry count, and exportedCount is never above it, so both loops that use this vector stay in
    // range.
    std::vector<bool> kept(static_cast<std::size_t>(defs.EntryCount()), false);
    int changed = 0;
    for (std::size_t i = 0; i < imported.size(); ++i) {
        const auto& item = imported[i];
        if (!item.index)
            continue;
        // Set for an unedited item too; without it, the removal loop would take each unchanged
        // entry for one that was left out.
        kept[static_cast<std::size_t>(*item.index)] = true;
        const auto entry = defs.Entries(*item.index);
        // Counts an entry once, however many of its three parts changed. Each part is compared
        // before it is set, so importing an unedited export over an unchanged database counts
        // nothing and saves nothing.
        bool differs = false;
        apply(i, [&] {
            if (entry->Name() != item.name) {
                entry->SetName(item.name);
                differs = true;
            }
            if (entry->Definition() != item.definition) {
                entry->SetDefinition(item.definition);
                differs = true;
            }
            if (entry->Data() != item.data) {
                entry->SetData(item.data);
                differs = true;
            }
        });
        changed += differs ? 1 : 0;
    }
    // The entries are gathered first and removed in one call, because removing them one at a time
    // would shift the indices still to be looked up. With 5 entries at export and now, and items
    // for 0, 2 and 4, entries 1 and 3 are removed.
    std::vector<std::shared_ptr<BIN::BINEntry>> removals;
    for (std::size_t i = 0; i < exportedCount; ++i)
        if (!kept[i])
            removals.push_back(defs.Entries(static_cast<std::int32_t>(i)));
    defs.RemoveEntries(removals);
    int added = 0;
    for (std::size_t i = 0; i < imported.size(); ++i)
        if (const auto& item = imported[i]; !item.index) {
            // An addition that is refused throws out of apply, so the count below rises only for
            // entries that went in.
            apply(i, [&] { defs.AddEntry(item.name, item.definition, item.data); });
            ++added;
        }

    const std::string counts = std::to_string(changed) + " changed, " + std::to_string(added) +
                               " added, " + std::to_string(removals.size()) + " removed";
    if (changed == 0 && added == 0 && removals.empty()) {
        std::cout << InputName(options.input).string() << ": nothing to import (" << counts
                  << "); no file was written\n";
        return;
    }
    // The changes have been made by now, but only to the loaded copy, which is dropped on return.
    // The counts are therefore those of changes really carried out, and an entry that refuses its
    // data fails a dry run as well.
    if (options.dryRun) {
        std::cout << "Dry run: importing " << InputName(options.input).string() << " would give "
                  << counts << "; nothing was saved\n";
        return;
    }
    database.Save();
    if (!options.quiet)
        std::cout << "Imported " << InputName(options.input).string() << ": " << counts
                  << "; saved " << options.defs.string() << " and " << options.names.string()
                  << '\n';
}

} // namespace

void AddDefsCommand(CLI::App& app) {
    auto* defs = app.add_subcommand("defs", "Look into, export and import a definitions file");
    // Exactly one subcommand must be given: plain "defs" is an error, not a default action.
    defs->require_subcommand(1, 1);
    // Plain arguments are filled in the order they are added, so this runs before a command adds
    // its own: NAMES and DEFS come first, then PATTERN, ENTRY or JSON.
    const auto addFiles = [](CLI::App* command, DefsOptions& options) {
        command->add_option("NAMES", options.names, "The names table (- for standard input)")
            ->required();
        command
            ->add_option("DEFS", options.defs,
                         "The definitions file, PC or Xbox (- for "
                         "standard input)")
            ->required();
        AddQuietFlag(*command, options.quiet);
        AddLoadLimitOption(*command, options.loadLimit);
    };

    // The options are shared because the parser writes into them and the callback reads them after
    // this function has returned. The callback's copy of the pointer keeps them alive; a local
    // object would leave the parser with dangling references.
    auto list = std::make_shared<DefsOptions>();
    auto* listCommand = AddJsonSubcommand(
        *defs, "list", "List the entries: index, name, definition, length", list->json);
    addFiles(listCommand, *list);
    listCommand->add_option("--definition", list->definition,
                            "Only entries of this definition (exact)");
    AddNamePattern(*listCommand, list->pattern, "entries whose name");
    listCommand->callback([list] { ListDefs(*list); });

    auto show = std::make_shared<DefsOptions>();
    auto* showCommand = AddJsonSubcommand(*defs, "show", "Show one entry and its data as hex",
                                          show->json, "Write JSON (data as base64)");
    addFiles(showCommand, *show);
    auto* name =
        showCommand->add_option("ENTRY", show->entryName,
                                "The entry's name (exact: letter case counts, as the game's "
                                "names are)");
    auto* index = showCommand->add_option("--index", show->index, "The entry's index instead");
    // Giving both is an error from the parser. Giving neither is caught in the callback, since
    // neither option can be marked as required on its own.
    name->excludes(index);
    showCommand->callback([show] {
        if (!show->entryName && !show->index)
            throw CLI::RequiredError("ENTRY or --index");
        ShowDef(*show);
    });

    auto exportOptions = std::make_shared<DefsOptions>();
    auto* exportCommand = defs->add_subcommand(
        "export", "Write the whole database as JSON: names, definitions, enumeration values, "
                  "data as base64");
    addFiles(exportCommand, *exportOptions);
    // Left out, the path stays empty, which ExportDefs treats just as "-".
    exportCommand->add_option("-o,--output", exportOptions->output,
                              "The JSON file to write (standard output when absent or -)");
    exportCommand->callback([exportOptions] { ExportDefs(*exportOptions); });

    auto import = std::make_shared<DefsOptions>();
    auto* importCommand = defs->add_subcommand(
        "import",
        "Apply what was edited in an exported JSON file: entries changed are changed, entries "
        "without an index (or with null) are added, entries left out are removed, against the "
        "database as it is now; an entry also changed in the database since the export is a "
        "conflict, which changes nothing (exit status 1) unless settled with --prefer");
    addFiles(importCommand, *import);
    importCommand
        ->add_option("JSON", import->input,
                     "The JSON file, as export writes it (- for standard input)")
        ->required();
    importCommand->add_flag("--dry-run", import->dryRun,
                            "Say what the import would change and find its conflicts, saving "
                            "nothing");
    // The default "none" from DefsOptions stands when the option is absent, and MergeImport parses
    // the word. An import without fingerprints does not look at it, as it finds no conflicts.
    AddPreferOption(*importCommand, import->prefer, "entries", "database");
    AddNoWaitFlag(*importCommand, import->noWait);
    importCommand->callback([import] { ImportDefs(*import); });
}

} // namespace Morvane::Tool
