// defs diff and defs patch: mods as patches of the definitions database.

#include "Commands.h"
#include "Database.h"
#include "FileLock.h"
#include "Output.h"
#include "PatchReport.h"
#include "StandardStreams.h"

#include <Morvane/BIN/Patch.h>
#include <Morvane/PatchFile/PatchFile.h>

#include "Cli.h"

#include <iostream>
#include <map>
#include <stdexcept>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

// An empty `output` and "-" mean the same to Diff: standard output.
struct DiffOptions {
    fs::path baseNames, baseDefs, newNames, newDefs;
    fs::path output;
    bool quiet = false;
    std::uint64_t loadLimit = 0;
};

// `patches` keeps the order of the command line, which is both the order of applying and the index
// by which Reversed pairs a patch with its file. `prefer` holds "none" only when the option is
// absent, as the option itself accepts just first and last.
struct PatchOptions {
    fs::path names, defs;
    std::vector<fs::path> patches;
    std::string prefer = "none";
    bool dryRun = false;
    bool revert = false;
    bool json = false;
    bool noWait = false;
    bool quiet = false;
    std::uint64_t loadLimit = 0;
};

/// "1 patch", "2 patches".
std::string Patches(std::size_t count) {
    // Count only appends an s and would give "2 patchs", so the plural is spelled out here.
    return std::to_string(count) + (count == 1 ? " patch" : " patches");
}

// Makes the patch that leads from the base to the new database and writes it to standard output or
// a file. The summary line is printed only for a file; on standard output it would follow the JSON
// and break it for whatever reads it.
void Diff(const DiffOptions& options) {
    RequireOneStandardInput(
        {options.baseNames, options.baseDefs, options.newNames, options.newDefs});
    // The databases go once the patch is made: it and its text are held, not all four.
    const BIN::Patch patch = [&] {
        // Both databases are locals of the lambda, alive while Diff compares them and destroyed
        // when it returns.
        LoadedDatabase base(options.baseNames, options.baseDefs, options.loadLimit, options.quiet);
        LoadedDatabase target(options.newNames, options.newDefs, options.loadLimit, options.quiet);
        return BIN::Patch::Diff(base.Defs(), target.Defs());
    }();
    if (options.output.empty() || options.output == "-") {
        PatchFile::WriteJson(patch, [](std::string_view piece) { std::cout << piece; });
        return;
    }
    std::size_t changed = 0, added = 0, removed = 0, moved = 0;
    // One item can count twice: an entry that moved and also has new data adds 1 to `moved` and 1
    // to `changed`, while one that only moved adds to `moved` alone. An item that is neither a
    // change nor an addition counts as removed.
    for (const auto& item : patch.Items) {
        if (const auto* change = std::get_if<BIN::EntryChange>(&item)) {
            moved += change->Move ? 1 : 0;
            changed += change->Name || change->Definition || !change->Data.empty() ? 1 : 0;
        } else {
            (std::holds_alternative<BIN::EntryAddition>(item) ? added : removed) += 1;
        }
    }
    PatchFile::Save(patch, options.output);
    // Used only to carry the four counts to Summary, so that diff words them as patch does.
    BIN::ApplyResult counts;
    counts.Changed = changed;
    counts.Added = added;
    counts.Removed = removed;
    counts.Moved = moved;
    if (!options.quiet)
        std::cout << "Wrote " << options.output.string() << ": " << Summary(counts) << '\n';
}

// ---------------------------------------------------------------------------------------
// patch

/// The patches that take `patches` back, each naming its file in an error.
std::vector<BIN::Patch> Reversed(const std::vector<BIN::Patch>& patches,
                                 const std::vector<fs::path>& files) {
    // The patches keep their order in the list; each one is turned round on its own. `files` must
    // run parallel to `patches`, since the same index picks the file named in the error.
    std::vector<BIN::Patch> reversed;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        try {
            reversed.push_back(patches[i].Reversed());
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error(files[i].string() + ": " + error.what());
        }
    }
    return reversed;
}

// Applies or reverts the patches in memory, saves the database if that changed anything, reports
// the outcome and last of all refuses unsettled conflicts. The lock is declared first and so
// released last, after the database object is gone.
void ApplyPatchFiles(const PatchOptions& options) {
    // A dry run only reads; a real run holds the lock over its whole read-change-save.
    const auto lock =
        LockUnlessDryRun({options.names, options.defs}, options.dryRun, !options.noWait);
    // The database files and the patches could each name standard input, so they are checked
    // together as one list before anything is read.
    std::vector<fs::path> inputs{options.names, options.defs};
    inputs.insert(inputs.end(), options.patches.begin(), options.patches.end());
    RequireOneStandardInput(inputs);
    LoadedDatabase database(options.names, options.defs, options.loadLimit, options.quiet);
    // All patches are read and parsed before the first one is applied, so a file that cannot be
    // read ends the run with the database untouched.
    std::vector<BIN::Patch> patches;
    for (const auto& file : options.patches)
        patches.push_back(IsStandardStream(file)
                              ? PatchFile::FromJson(ReadWholeInputText(file), InputName(file))
                              : PatchFile::Load(file));
    // From here on a revert is an ordinary apply of the reversed patches; only the wording and
    // isRevert still tell them apart.
    if (options.revert)
        patches = Reversed(patches, options.patches);

    // The dry run is passed on to ApplyPatches and also tested again before the save.
    const BIN::ApplyOptions apply{ParsePreference(options.prefer), options.dryRun};
    BIN::ApplyResult result;
    // These two exception types are rethrown with the definitions file named; others pass through
    // as they are. Nothing has been saved at this point.
    try {
        result = BIN::ApplyPatches(database.Defs(), patches, apply);
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(options.defs.string() +
                                 ": cannot apply the patches: " + error.what());
    } catch (const std::length_error& error) {
        throw std::runtime_error(options.defs.string() +
                                 ": cannot apply the patches: " + error.what());
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do. The code
    // below takes file names from options.patches and counts from `result`, so it no longer needs
    // the patches.
    std::vector<BIN::Patch>().swap(patches); // applied: not held beside the save's image
    const PatchNames names(options.patches);
    const bool unsettled = result.HasUnsettled();
    // Patches whose changes are all in the database already leave both files as they are.
    const bool changes = ChangesAnything(result);
    // The save comes before all output, so if it throws, no message or JSON has claimed success.
    if (result.Applied && changes && !options.dryRun)
        database.Save();

    // The JSON is written even with --quiet. Its isApplied is false when the patches found nothing
    // to change, so a script can tell a repeated run from one that had an effect.
    if (options.json) {
        Json conflicts = Json::array();
        for (const auto& conflict : result.Conflicts)
            conflicts.push_back(ConflictJson(conflict, names));
        PrintJson(std::cout,
                  Json{{"file", options.defs.string()},
                       {"names", options.names.string()},
                       {"patches", names.All()},
                       {"prefer", options.prefer},
                       {"isRevert", options.revert},
                       {"isDryRun", options.dryRun},
                       {"isApplied", result.Applied && changes},
                       {"changed", result.Changed},
                       {"added", result.Added},
                       {"removed", result.Removed},
                       {"moved", result.Moved},
                       {"alreadyApplied", result.AlreadyApplied},
                       {"conflicts", std::move(conflicts)}},
                  "defs-patch");
    } else {
        // Conflicts are listed even when a preference has settled them; the last argument tells
        // PrintConflicts whether one was given.
        if (!result.Conflicts.empty()) {
            PrintConflicts(std::cout, result.Conflicts, names,
                           apply.Prefer != BIN::Preference::None);
            std::cout << '\n';
        }
        const std::string verb = options.revert ? "Reverted " : "Applied ";
        // With three items already in place, an apply ends in "; 3 items applied already" and a
        // revert in "; 3 items taken back already"; with none the addition is left out.
        const std::string counts =
            Summary(result) +
            (result.AlreadyApplied > 0
                 ? "; " + Count(result.AlreadyApplied, "item") +
                       (options.revert ? " taken back already" : " applied already")
                 : "");
        // The order of the cases matters. A run without effect is tested first, so a dry run of
        // patches already in the database says "Already applied" and not "Dry run". A run with
        // unsettled conflicts and nothing applied matches no case and prints no summary.
        if (options.quiet) {
            // Quiet keeps the conflicts above, which must be seen, and drops the summary.
        } else if (!unsettled && !changes)
            std::cout << (options.revert ? "Nothing to revert: " : "Already applied: ")
                      << Patches(options.patches.size())
                      << (options.patches.size() == 1 ? " changes" : " change") << " nothing in "
                      << options.defs.string() << " (" << Count(result.AlreadyApplied, "item")
                      << " already as "
                      << (options.patches.size() == 1 ? "it leaves" : "they leave")
                      << " them); no file was written\n";
        else if (options.dryRun && !unsettled)
            std::cout << "Dry run: " << Patches(options.patches.size()) << " would "
                      << (options.revert ? "be reverted in " : "apply to ") << options.defs.string()
                      << ": " << counts << "; nothing was saved\n";
        else if (result.Applied)
            std::cout << verb << Patches(options.patches.size())
                      << (options.revert ? " in " : " to ") << options.defs.string() << ": "
                      << counts << "; saved " << options.defs.string() << " and "
                      << options.names.string() << '\n';
    }
    // Stays last so that the conflicts, as text or JSON, are already written when an unsettled one
    // makes the command fail.
    RefuseUnsettled(result, options.defs, "--prefer first or --prefer last");
}

} // namespace

// Each option set is shared with its callback, which runs during parsing after this function has
// returned; the captured pointer keeps the fields that the options write to alive.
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
    // Not required, so leaving it out hands Diff the empty path that it takes as standard output.
    diffCommand->add_option("-o,--output", diff->output,
                            "The patch file to write (standard output when absent or -)");
    AddQuietFlag(*diffCommand, diff->quiet);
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
    // Being required, the list holds at least one file, so the messages never speak of 0 patches.
    patchCommand
        ->add_option("PATCH", patch->patches,
                     "The patch files, applied in this order (- reads one from standard "
                     "input)")
        ->required();
    patchCommand->add_flag("--revert", patch->revert,
                           "Take the patches back: what they changed returns to the bytes "
                           "before, what they added is removed, what they removed returns "
                           "(moves stay)");
    patchCommand->add_flag("--dry-run", patch->dryRun,
                           "Find the conflicts and count the changes, saving nothing");
    // The check looks only at a value the user gives, so the default "none" need not be in its
    // list.
    patchCommand
        ->add_option("--prefer", patch->prefer,
                     "Settle conflicts: first keeps the database over a patch and an earlier "
                     "patch over a later one, last the other way round")
        ->check(CLI::IsMember({"first", "last"}));
    AddNoWaitFlag(*patchCommand, patch->noWait);
    AddQuietFlag(*patchCommand, patch->quiet);
    AddLoadLimitOption(*patchCommand, patch->loadLimit);
    patchCommand->callback([patch] { ApplyPatchFiles(*patch); });
}

} // namespace Morvane::Tool
