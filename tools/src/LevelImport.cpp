/*
 * Carries out "level export" and "level import": levels leave a static map archive as JSON, and an
 * edited document goes back into it. Export checks the names asked for, then passes the text on
 * piece by piece. Import reads the document first, then builds a LevelImport, which holds the
 * archive's lock and writer, and calls Apply before Write: Apply merges the document through the
 * writer, and Write updates the archive if there is something to write. The outcome is reported
 * before unsettled conflicts end the command with an error.
 */
#include "LevelImport.h"
#include "Commands.h"
#include "Errors.h"
#include "FileKind.h"
#include "Output.h"
#include "ProgressBar.h"
#include "StandardStreams.h"
#include "Suggest.h"

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/LevelFile/LevelFile.h>
#include <Morvane/Tool/TextFile.h>

#include "Cli.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

namespace Morvane::Tool {

namespace fs = std::filesystem;

// The optional lets the writer be built inside the callback, so that LoadAs sees a failure to
// open, and still be returned from here. The explicit move is needed because *writer is not itself
// a local variable, so a plain return would ask for a copy.
STB::STBWriter OpenLevelWriter(const fs::path& path) {
    std::optional<STB::STBWriter> writer;
    LoadAs(FileKind::StaticMap, path, [&] { writer.emplace(path); });
    return std::move(*writer);
}

// The lock has to be held before the writer opens the archive, or another process could change the
// file between the two. Members are initialised in the order of their declaration, so m_Lock has
// to stay declared ahead of m_Writer.
LevelImport::LevelImport(const fs::path& archive, bool dryRun, bool wait)
    : m_DryRun(dryRun), m_Lock(LockUnlessDryRun({archive}, dryRun, wait)),
      m_Writer(OpenLevelWriter(archive)) {}

LevelFile::ImportResult LevelImport::Apply(std::string_view text, const fs::path& name,
                                           LevelFile::Preference prefer) {
    try {
        return LevelFile::Import(m_Writer, text, name, prefer);
    } catch (const LevelFile::ImportError& refused) {
        // Rethrown as the tool's own error with the list of problems kept; exceptions of other
        // types pass through unchanged.
        throw Refused(refused.what(), refused.Problems());
    }
}

// Returns whether the update was run. With nothing to write, progress goes unused and the writer
// is not asked to update. Call it after Apply, which brings in the document's changes.
bool LevelImport::Write(CLRCore::ProgressInterface* progress) {
    if (!WillWrite())
        return false;
    m_Writer.Update(progress);
    return true;
}

namespace {

// Serves both subcommands; each has its own instance and leaves the fields it does not offer at
// their defaults.
struct LevelWriteOptions {
    fs::path archive;
    // Empty stands for every level.
    std::vector<std::string> levels;
    fs::path file; // export: -o; import: the JSON
    bool dryRun = false;
    bool json = false;
    bool noWait = false;
    bool quiet = false;
    // Kept as text from the command line; PreferenceOf turns it into the enum.
    std::string prefer = "none";
};

void ExportLevels(const LevelWriteOptions& options) {
    const STB::STBWriter writer = OpenLevelWriter(options.archive);
    std::vector<std::string> names = writer.LevelNames();
    // Both sides of the search below are lower-cased, so "Town" finds "TOWN".
    for (std::string& name : names)
        name = CLRCore::detail::Lower(name); // as 'level --list' shows them
    // The names are all checked before the first piece is written, so a misspelt second level does
    // not leave half an export behind.
    for (const std::string& level : options.levels)
        if (std::find(names.begin(), names.end(), CLRCore::detail::Lower(level)) == names.end())
            throw NotFound(options.archive.string() + ": no level named '" + level + "'" +
                           DidYouMean(level, names, false));
    // Written as it is made: the text of a level's records is about six times their size.
    if (options.file.empty() || options.file == "-") {
        LevelFile::Export(writer, options.levels, options.archive.string(),
                          [](std::string_view piece) { std::cout << piece; });
        // Leaves before the closing message, which would otherwise end up behind the JSON on
        // standard output.
        return;
    }
    // The file made at the first piece, once every level was read, as a whole text was.
    std::optional<TextFileWriter> file;
    LevelFile::Export(writer, options.levels, options.archive.string(),
                      [&](std::string_view piece) {
                          // An error ahead of the first piece therefore leaves without a writer
                          // ever being made for the output path.
                          if (!file)
                              file.emplace(options.file);
                          file->Write(piece);
                      });
    // An export that gave no piece at all still needs a writer here, or the commit below would go
    // through an empty optional.
    if (!file)
        file.emplace(options.file);
    // Reached only when the export ran to its end: an exception above leaves the function without
    // a commit.
    file->Commit();
    if (!options.quiet)
        std::cout << "Exported " << (options.levels.empty() ? "every level" : "the levels")
                  << " of " << options.archive.string() << " to " << options.file.string() << '\n';
}

Json Names(const std::vector<std::string>& names) {
    return Json(names);
}

// Text other than "first" and "last" gives None, so an unknown value settles nothing instead of
// picking a side.
LevelFile::Preference PreferenceOf(const std::string& prefer) {
    if (prefer == "first")
        return LevelFile::Preference::Archive;
    if (prefer == "last")
        return LevelFile::Preference::Document;
    return LevelFile::Preference::None;
}

// Lists the record numbers in full, where PrintConflicts stops at ten.
Json ConflictsJson(const std::vector<LevelFile::LevelConflict>& conflicts) {
    Json list = Json::array();
    for (const LevelFile::LevelConflict& conflict : conflicts)
        list.push_back({{"level", conflict.m_Level},
                        {"what", conflict.m_What},
                        {"records", conflict.m_Records},
                        {"isFields", conflict.m_Fields},
                        {"isSettled", conflict.m_Settled}});
    return list;
}

/// One line per conflict: the level, what clashes, and how it was settled.
void PrintConflicts(const std::vector<LevelFile::LevelConflict>& conflicts,
                    LevelFile::Preference prefer) {
    for (const LevelFile::LevelConflict& conflict : conflicts) {
        std::cout << "conflict: level '" << conflict.m_Level << "' " << conflict.m_What;
        // With the fields and records 3 and 7 in conflict this becomes "the fields ahead of its
        // flora and flora records 3, 7". With neither it stays empty, and the brackets are left
        // out.
        std::string parts;
        if (conflict.m_Fields)
            parts = "the fields ahead of its flora";
        if (!conflict.m_Records.empty()) {
            parts += parts.empty() ? "" : " and ";
            parts += conflict.m_Records.size() == 1 ? "flora record" : "flora records";
            // Keeps the line short: of 12 records the first ten are listed, followed by "and 2
            // more".
            constexpr std::size_t Listed = 10;
            for (std::size_t i = 0; i < conflict.m_Records.size() && i < Listed; ++i)
                parts += (i == 0 ? " " : ", ") + std::to_string(conflict.m_Records[i]);
            if (conflict.m_Records.size() > Listed)
                parts += " and " + std::to_string(conflict.m_Records.size() - Listed) + " more";
        }
        if (!parts.empty())
            std::cout << " (" << parts << ")";
        // A conflict says only that it is settled, not for which side, so prefer has to be the
        // value that Apply was given.
        if (conflict.m_Settled)
            std::cout << "; settled for "
                      << (prefer == LevelFile::Preference::Document ? "the import file"
                                                                    : "the archive");
        std::cout << '\n';
    }
}

// Applies the document under the archive's lock, held from the read to the write; a
// document that changes nothing writes nothing, and a refused one writes nothing either.
void ImportLevels(const LevelWriteOptions& options) {
    // Comes first, so that the command fails before it waits for a document.
    if (IsStandardStream(options.archive))
        throw CLI::ValidationError("STB", "an archive is updated in place, which standard input "
                                          "is not: name a file");
    // Read before LevelImport takes the lock: the text may come from standard input, and a slow
    // sender would otherwise keep others out of the archive.
    const std::string text = ReadWholeInputText(options.file);
    LevelImport import(options.archive, options.dryRun, !options.noWait);
    const LevelFile::Preference prefer = PreferenceOf(options.prefer);
    const LevelFile::ImportResult result = import.Apply(text, InputName(options.file), prefer);
    // Goes to standard error, so it does not mix with the JSON, and is shown even with --quiet.
    if (!result.m_Merged)
        std::cerr << "warning: " << InputName(options.file).string()
                  << " records no fingerprints (an export of an earlier version): it is imported "
                     "as it stands, over what changed in the archive since it was exported\n";
    // Settled conflicts are reported but do not fail the command; only the ones counted here do.
    const std::size_t unsettled = static_cast<std::size_t>(std::count_if(
        result.m_Conflicts.begin(), result.m_Conflicts.end(),
        [](const LevelFile::LevelConflict& conflict) { return !conflict.m_Settled; }));
    // Asked once, ahead of the update, so that the report tells the same as what was decided here.
    const bool written = import.WillWrite();
    if (written) {
        // The bar lives in this block only, so it is gone before the report is printed.
        ProgressBar bar("Updating " + options.archive.filename().string(),
                        options.quiet || options.json);
        import.Write(bar.Start());
    }
    // Printed even when conflicts are left, so that a script gets the list along with the error.
    // The file size is read after the update: it is that of the updated archive, or of the
    // untouched one if nothing was written.
    if (options.json) {
        PrintJson(std::cout,
                  Json{{"archive", options.archive.string()},
                       {"isDryRun", options.dryRun},
                       {"isWritten", written},
                       {"changed", Names(result.m_Changed)},
                       {"added", Names(result.m_Added)},
                       {"removed", Names(result.m_Removed)},
                       {"conflicts", ConflictsJson(result.m_Conflicts)},
                       {"size", fs::file_size(options.archive)}},
                  "level-import");
    } else if (!result.m_Conflicts.empty()) {
        // Shown with --quiet too: a conflict settled for the archive means that an edit of the
        // user was not taken over.
        PrintConflicts(result.m_Conflicts, prefer);
    }
    // Thrown only after the conflicts were reported, as the message itself gives just their
    // number.
    if (unsettled > 0)
        throw std::runtime_error(InputName(options.file).string() + ": " +
                                 std::to_string(unsettled) +
                                 (unsettled == 1 ? " conflict" : " conflicts") +
                                 " left, nothing was written (settle them with --prefer first "
                                 "for the archive or --prefer last for the import file)");
    if (options.quiet || options.json)
        return;
    // With 2 levels changed, none added, 1 removed and 1 applied before, this reads "2 changed, 0
    // added, 1 removed; 1 level as the document has it already".
    const std::string counts =
        std::to_string(result.m_Changed.size()) + " changed, " +
        std::to_string(result.m_Added.size()) + " added, " +
        std::to_string(result.m_Removed.size()) + " removed" +
        (result.m_AlreadyApplied > 0 ? "; " + std::to_string(result.m_AlreadyApplied) +
                                           (result.m_AlreadyApplied == 1 ? " level" : " levels") +
                                           " as the document has it already"
                                     : "");
    // Tested ahead of dryRun, so a dry run that would change nothing is reported as unchanged too.
    if (!result.Any())
        std::cout << options.archive.string() << ": unchanged by "
                  << InputName(options.file).string() << ", nothing written"
                  << (result.m_AlreadyApplied > 0 ? " (its changes are in the archive already)"
                                                  : "")
                  << '\n';
    else if (options.dryRun)
        std::cout << "Dry run: importing " << InputName(options.file).string() << " would give "
                  << counts << "; nothing was written\n";
    else
        std::cout << "Updated " << options.archive.string() << ": " << counts << '\n';
}

} // namespace

void AddLevelWriteCommands(CLI::App& level) {
    // The callback holds a copy of the shared pointer, so the options that the parser fills
    // through references outlive this function. Import gets an instance of its own below, which
    // keeps the values of the two subcommands apart.
    auto exportOptions = std::make_shared<LevelWriteOptions>();
    auto* exportCommand = level.add_subcommand(
        "export", "Write levels as JSON: every byte of their blocks, each flora record by field");
    // Required here, unlike the STB of the parent command, whose callback returns at once when a
    // subcommand was given.
    exportCommand->add_option("STB", exportOptions->archive, "The static map archive")->required();
    exportCommand->add_option("LEVEL", exportOptions->levels,
                              "The levels to write (letter case ignored; every level when none)");
    exportCommand->add_option("-o,--output", exportOptions->file,
                              "The JSON file to write (standard output when absent or -)");
    AddQuietFlag(*exportCommand, exportOptions->quiet);
    exportCommand->callback([exportOptions] { ExportLevels(*exportOptions); });

    auto import = std::make_shared<LevelWriteOptions>();
    auto* importCommand = AddJsonSubcommand(
        level, "import",
        "Apply what was edited in a 'level export' to the archive as it is now, updating "
        "it in place; a level also changed in the archive since the export is merged record "
        "by record, or is a conflict, which changes nothing (exit status 1) unless settled "
        "with --prefer",
        import->json, "Write what was changed, added and removed as JSON");
    importCommand->add_option("STB", import->archive, "The static map archive")->required();
    importCommand
        ->add_option("JSON", import->file,
                     "The JSON that 'level export' wrote, edited (- for standard input)")
        ->required();
    // Affects the lock as well as the update: LevelImport hands this flag to LockUnlessDryRun.
    importCommand->add_flag("--dry-run", import->dryRun,
                            "Check the JSON and say what would change, writing nothing");
    AddPreferOption(*importCommand, import->prefer, "levels", "archive");
    // Stored in the negative; ImportLevels inverts it for the wait parameter of LevelImport, so
    // waiting is the default.
    AddNoWaitFlag(*importCommand, import->noWait);
    AddQuietFlag(*importCommand, import->quiet);
    importCommand->callback([import] { ImportLevels(*import); });
}

} // namespace Morvane::Tool
