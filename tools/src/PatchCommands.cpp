// defs diff and defs patch: mods as patches of the definitions database.

#include "Commands.h"
#include "Database.h"
#include "FileLock.h"
#include "Output.h"

#include <Morvane/BIN/Patch.h>
#include <Morvane/PatchFile/PatchFile.h>

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <stdexcept>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

struct DiffOptions {
    fs::path baseNames, baseDefs, newNames, newDefs;
    fs::path output;
    std::uint64_t loadLimit = 0;
};

struct PatchOptions {
    fs::path names, defs;
    std::vector<fs::path> patches;
    std::string prefer = "none";
    bool dryRun = false;
    bool json = false;
    bool noWait = false;
    std::uint64_t loadLimit = 0;
};

/// "1 patch", "2 patches".
std::string Patches(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " patch" : " patches");
}

/// "3 changed, 1 added, 2 removed, 1 moved".
std::string Summary(std::size_t changed, std::size_t added, std::size_t removed,
                    std::size_t moved) {
    return std::to_string(changed) + " changed, " + std::to_string(added) + " added, " +
           std::to_string(removed) + " removed, " + std::to_string(moved) + " moved";
}

void Diff(const DiffOptions& options) {
    // The databases go once the patch is made: it and its text are held, not all four.
    const BIN::Patch patch = [&] {
        LoadedDatabase base(options.baseNames, options.baseDefs, options.loadLimit);
        LoadedDatabase target(options.newNames, options.newDefs, options.loadLimit);
        return BIN::Patch::Diff(base.Defs(), target.Defs());
    }();
    if (options.output.empty() || options.output == "-") {
        PatchFile::WriteJson(patch, [](std::string_view piece) { std::cout << piece; });
        return;
    }
    std::size_t changed = 0, added = 0, removed = 0, moved = 0;
    for (const auto& item : patch.Items) {
        if (const auto* change = std::get_if<BIN::EntryChange>(&item)) {
            moved += change->Move ? 1 : 0;
            changed += change->Name || change->Definition || !change->Data.empty() ? 1 : 0;
        } else {
            (std::holds_alternative<BIN::EntryAddition>(item) ? added : removed) += 1;
        }
    }
    PatchFile::Save(patch, options.output);
    std::cout << "Wrote " << options.output.string() << ": "
              << Summary(changed, added, removed, moved) << '\n';
}

// ---------------------------------------------------------------------------------------
// patch

/// The entry as a modder names it: its name ("(no name)" for none), and which of several
/// entries of that name and definition it is when not the first.
std::string EntryCell(const BIN::EntryKey& key) {
    std::string cell = key.Name.empty() ? "(no name)" : key.Name;
    if (key.Occurrence > 0)
        cell += " #" + std::to_string(key.Occurrence + 1);
    return cell;
}

/// "4-8" for bytes 4 to 8, "at 10" for an insertion, "" for a whole entry.
std::string RangeCell(const std::optional<BIN::ByteRange>& range) {
    if (!range)
        return "";
    if (range->Length == 0)
        return "at " + std::to_string(range->Offset);
    return std::to_string(range->Offset) + "-" +
           std::to_string(std::uint64_t{range->Offset} + range->Length - 1);
}

bool AgainstDatabase(BIN::ConflictKind kind) {
    return kind == BIN::ConflictKind::MissingEntry || kind == BIN::ConflictKind::DataMismatch ||
           kind == BIN::ConflictKind::RemovedEntryChanged;
}

class PatchNames {
public:
    explicit PatchNames(const std::vector<fs::path>& files) : m_Files(files) {}

    std::string Name(std::size_t patch) const { return m_Files[patch].filename().string(); }
    std::string List(const std::vector<std::size_t>& patches) const {
        std::string text;
        for (const std::size_t patch : patches)
            text += (text.empty() ? "" : ", ") + Name(patch);
        return text;
    }
    Json Array(const std::vector<std::size_t>& patches) const {
        Json list = Json::array();
        for (const std::size_t patch : patches)
            list.push_back(m_Files[patch].string());
        return list;
    }

    /// How a preference settled `conflict`.
    std::string Settlement(const BIN::Conflict& conflict) const {
        if (!conflict.Settled)
            return "";
        if (AgainstDatabase(conflict.Kind))
            return conflict.Kept.empty() ? "kept the database, dropped " + List(conflict.Dropped)
                                         : "applied " + List(conflict.Kept) + " anyway";
        if (conflict.Kept.empty())
            return "dropped " + List(conflict.Dropped);
        std::string text = "kept " + List(conflict.Kept);
        if (!conflict.Dropped.empty())
            text += "; dropped " + List(conflict.Dropped);
        return text;
    }

private:
    const std::vector<fs::path>& m_Files;
};

Json ConflictJson(const BIN::Conflict& conflict, const PatchNames& names) {
    return Json{{"kind", BIN::ConflictKindName(conflict.Kind)},
                {"entry", Json{{"name", conflict.Entry.Name},
                               {"definition", conflict.Entry.Definition},
                               {"occurrence", conflict.Entry.Occurrence}}},
                {"range", conflict.Range ? Json{{"offset", conflict.Range->Offset},
                                                {"length", conflict.Range->Length}}
                                         : Json(nullptr)},
                {"patches", names.Array(conflict.Patches)},
                {"what", conflict.What},
                {"isSettled", conflict.Settled},
                {"kept", names.Array(conflict.Kept)},
                {"dropped", names.Array(conflict.Dropped)}};
}

void PrintConflicts(const std::vector<BIN::Conflict>& conflicts, const PatchNames& names,
                    bool settled) {
    std::vector<Table::Column> columns{
        {"entry"}, {"definition"}, {"bytes", Table::Align::Right}, {"patches"}, {"conflict"}};
    if (settled)
        columns.push_back({"settled"});
    Table out(columns);
    for (const auto& conflict : conflicts) {
        std::vector<std::string> row{EntryCell(conflict.Entry), conflict.Entry.Definition,
                                     RangeCell(conflict.Range), names.List(conflict.Patches),
                                     conflict.What};
        if (settled)
            row.push_back(names.Settlement(conflict));
        out.Add(std::move(row));
    }
    out.Print(std::cout);
}

BIN::Preference ParsePreference(const std::string& text) {
    if (text == "first")
        return BIN::Preference::First;
    if (text == "last")
        return BIN::Preference::Last;
    return BIN::Preference::None;
}

void ApplyPatchFiles(const PatchOptions& options) {
    // A dry run only reads; a real run holds the lock over its whole read-change-save.
    std::optional<FileLock> lock;
    if (!options.dryRun)
        lock.emplace(std::vector<fs::path>{options.names, options.defs}, !options.noWait);
    LoadedDatabase database(options.names, options.defs, options.loadLimit);
    std::vector<BIN::Patch> patches;
    for (const auto& file : options.patches)
        patches.push_back(PatchFile::Load(file));

    const BIN::ApplyOptions apply{ParsePreference(options.prefer), options.dryRun};
    BIN::ApplyResult result;
    try {
        result = BIN::ApplyPatches(database.Defs(), patches, apply);
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(options.defs.string() +
                                 ": cannot apply the patches: " + error.what());
    } catch (const std::length_error& error) {
        throw std::runtime_error(options.defs.string() +
                                 ": cannot apply the patches: " + error.what());
    }
    std::vector<BIN::Patch>().swap(patches); // applied: not held beside the save's image
    const PatchNames names(options.patches);
    const bool unsettled = result.HasUnsettled();
    if (result.Applied && !options.dryRun)
        database.Save();

    if (options.json) {
        Json conflicts = Json::array();
        for (const auto& conflict : result.Conflicts)
            conflicts.push_back(ConflictJson(conflict, names));
        PrintJson(std::cout, Json{{"file", options.defs.string()},
                                  {"names", options.names.string()},
                                  {"patches", names.Array([&] {
                                       std::vector<std::size_t> all(options.patches.size());
                                       for (std::size_t i = 0; i < all.size(); ++i)
                                           all[i] = i;
                                       return all;
                                   }())},
                                  {"prefer", options.prefer},
                                  {"isDryRun", options.dryRun},
                                  {"isApplied", result.Applied},
                                  {"changed", result.Changed},
                                  {"added", result.Added},
                                  {"removed", result.Removed},
                                  {"moved", result.Moved},
                                  {"conflicts", std::move(conflicts)}});
    } else {
        if (!result.Conflicts.empty()) {
            PrintConflicts(result.Conflicts, names, apply.Prefer != BIN::Preference::None);
            std::cout << '\n';
        }
        const std::string counts =
            Summary(result.Changed, result.Added, result.Removed, result.Moved);
        if (options.dryRun && !unsettled)
            std::cout << "Dry run: " << Patches(options.patches.size()) << " would apply to "
                      << options.defs.string() << ": " << counts << "; nothing was saved\n";
        else if (result.Applied)
            std::cout << "Applied " << Patches(options.patches.size()) << " to "
                      << options.defs.string() << ": " << counts << "; saved "
                      << options.defs.string() << " and " << options.names.string() << '\n';
    }
    if (unsettled) {
        std::size_t left = 0;
        for (const auto& conflict : result.Conflicts)
            left += conflict.Settled ? 0 : 1;
        throw std::runtime_error(options.defs.string() + ": " + Count(left, "conflict") +
                                 " left, nothing was changed (settle them with --prefer first "
                                 "or --prefer last)");
    }
}

} // namespace

void AddPatchCommands(CLI::App& defs) {
    auto diff = std::make_shared<DiffOptions>();
    auto* diffCommand = defs.add_subcommand(
        "diff", "Write the patch that turns one database into another: what a mod changes");
    diffCommand->add_option("BASE_NAMES", diff->baseNames, "The names table of the base")
        ->required();
    diffCommand->add_option("BASE_DEFS", diff->baseDefs, "The definitions file of the base")
        ->required();
    diffCommand->add_option("NEW_NAMES", diff->newNames, "The names table of the changed one")
        ->required();
    diffCommand->add_option("NEW_DEFS", diff->newDefs, "The definitions file of the changed one")
        ->required();
    diffCommand->add_option("-o,--output", diff->output,
                            "The patch file to write (standard output when absent or -)");
    AddLoadLimitOption(*diffCommand, diff->loadLimit);
    diffCommand->callback([diff] { Diff(*diff); });

    auto patch = std::make_shared<PatchOptions>();
    auto* patchCommand = AddJsonSubcommand(
        defs, "patch",
        "Apply patches (as defs diff writes them), all made against this database, "
        "together: changes to different entries or bytes merge, conflicts are listed "
        "and, unless settled with --prefer, change nothing (exit status 1)",
        patch->json, "Write the outcome and the conflicts as JSON");
    patchCommand->add_option("NAMES", patch->names, "The names table")->required();
    patchCommand->add_option("DEFS", patch->defs, "The definitions file (PC or Xbox)")->required();
    patchCommand->add_option("PATCH", patch->patches, "The patch files, applied in this order")
        ->required();
    patchCommand->add_flag("--dry-run", patch->dryRun,
                           "Find the conflicts and count the changes, saving nothing");
    patchCommand
        ->add_option("--prefer", patch->prefer,
                     "Settle conflicts: first keeps the database over a patch and an earlier "
                     "patch over a later one, last the other way round")
        ->check(CLI::IsMember({"first", "last"}));
    patchCommand->add_flag("--no-wait", patch->noWait,
                           "Fail at once when another morvane run is changing these files, "
                           "instead of waiting for it");
    AddLoadLimitOption(*patchCommand, patch->loadLimit);
    patchCommand->callback([patch] { ApplyPatchFiles(*patch); });
}

} // namespace Morvane::Tool
