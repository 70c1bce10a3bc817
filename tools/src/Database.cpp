/*
 * Loads a names table and the definitions file that refers to it, and writes the pair back. The
 * names come first because the BINFile is built over the table that holds them, and Save passes
 * that same table on. Both ends turn library errors into messages that fit a command line: a
 * refused load names the option that raises the bound, and a failed save names the file.
 */
#include "Database.h"
#include "DatabaseFiles.h"
#include "ProgressBar.h"
#include "StandardStreams.h"

#include <Morvane/CLRCore/FormatError.h>

#include "Cli.h"

#include <stdexcept>
#include <string_view>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {
// Has to match the wording inside the library's message; where it does not, WithToolRemedy leaves
// that message as it is.
constexpr std::string_view LibraryRemedy = "BINFile::SetExpansionLimit raises it";
constexpr const char* LoadLimitOption = "--load-limit";

/// The refusal of a load past its bound, with the library's remedy replaced by the tool's.
CLRCore::FormatError WithToolRemedy(const CLRCore::FormatError& error) {
    // An error made with empty text yields just the location that FormatError puts in front.
    // Cutting that length off leaves the bare text, so the error rebuilt below does not carry its
    // location twice.
    const std::string prefix = CLRCore::FormatError(error.File(), error.Offset(), "").what();
    std::string what = std::string(error.what()).substr(prefix.size());
    // Format errors of other kinds do not hold the phrase and keep their text.
    if (const auto at = what.find(LibraryRemedy); at != std::string::npos)
        what.replace(at, LibraryRemedy.size(),
                     std::string(LoadLimitOption) + " SIZE raises it, e.g. " + LoadLimitOption +
                         " 2GiB");
    return CLRCore::FormatError(error.File(), error.Offset(), what);
}
} // namespace

LoadedDatabase::LoadedDatabase(const fs::path& namesPath, const fs::path& defsPath,
                               std::uint64_t loadLimit, bool quiet)
    : m_NamesPath(namesPath), m_DefsPath(defsPath), m_Quiet(quiet) {
    RequireOneStandardInput({namesPath, defsPath});
    {
        // The inner block ends this bar before the one for the definitions file is made.
        ProgressBar bar("Loading " + namesPath.filename().string(), quiet);
        LoadNamesTable(m_Names, namesPath, bar.Start());
    }
    m_Defs = std::make_unique<BIN::BINFile>(m_Names);
    m_Defs->SetExpansionLimit(loadLimit);
    ProgressBar bar("Loading " + defsPath.filename().string(), quiet);
    try {
        LoadDefinitions(*m_Defs, defsPath, bar.Start());
    } catch (const CLRCore::FormatError& error) {
        throw WithToolRemedy(error);
    }
}

void AddLoadLimitOption(CLI::App& command, std::uint64_t& bytes) {
    command
        .add_option(LoadLimitOption, bytes,
                    "The memory that loading the definitions file may take, e.g. 2GiB (default: "
                    "100 times the file's size, at least 64 MiB); raise it for a file that "
                    "is refused as expanding past it")
        ->transform(CLI::AsSizeValue(false))
        ->type_name("SIZE");
}

void LoadedDatabase::Save() {
    // Both paths are checked before anything is written, so a refusal leaves both files as they
    // were.
    for (const auto& path : {m_NamesPath, m_DefsPath})
        if (IsStandardStream(path))
            throw std::invalid_argument("a file read from standard input ('-') cannot be "
                                        "saved: name the file to change");
    try {
        ProgressBar bar("Saving " + m_DefsPath.filename().string(), m_Quiet);
        m_Defs->Save(m_DefsPath, m_Names, bar.Start(), [&] { m_Names.Save(m_NamesPath); });
    } catch (const std::length_error& error) {
        // A length_error is no runtime_error and is rethrown without a path of its own, so it
        // becomes one here, with the file's path in front.
        throw std::runtime_error(m_DefsPath.string() + ": cannot save: " + error.what());
    }
}

const char* PlatformName(const BIN::BINFile& defs) {
    return defs.IsXBox() ? "xbox" : "pc";
}

Json EntrySummaryJson(const BIN::BINEntry& entry) {
    return Json{{"index", entry.ID()},
                {"name", entry.Name()},
                {"definition", entry.Definition()},
                {"enum", entry.NameEnum()},
                {"length", entry.Length()}};
}

} // namespace Morvane::Tool
