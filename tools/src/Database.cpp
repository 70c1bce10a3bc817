#include "Database.h"
#include "DatabaseFiles.h"
#include "ProgressBar.h"
#include "StandardStreams.h"

#include <stdexcept>

namespace Morvane::Tool {

namespace fs = std::filesystem;

LoadedDatabase::LoadedDatabase(const fs::path& namesPath, const fs::path& defsPath, bool quiet)
    : m_NamesPath(namesPath), m_DefsPath(defsPath), m_Quiet(quiet) {
    RequireOneStandardInput({namesPath, defsPath});
    {
        ProgressBar bar("Loading " + namesPath.filename().string(), quiet);
        LoadNamesTable(m_Names, namesPath, bar.Start());
    }
    m_Defs = std::make_unique<BIN::BINFile>(m_Names);
    ProgressBar bar("Loading " + defsPath.filename().string(), quiet);
    LoadDefinitions(*m_Defs, defsPath, bar.Start());
}

void LoadedDatabase::Save() {
    for (const auto& path : {m_NamesPath, m_DefsPath})
        if (IsStandardStream(path))
            throw std::invalid_argument("a file read from standard input ('-') cannot be "
                                        "saved: name the file to change");
    try {
        ProgressBar bar("Saving " + m_DefsPath.filename().string(), m_Quiet);
        m_Defs->Save(m_DefsPath, m_Names, bar.Start(), [&] { m_Names.Save(m_NamesPath); });
    } catch (const std::length_error& error) {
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
