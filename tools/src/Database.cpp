/*
 * Loads a names file and the definitions that depend on it, saves both together, and describes
 * entries as JSON.
 */
#include "Database.h"
#include "ProgressBar.h"

#include <stdexcept>

namespace Morvane::Tool {

namespace fs = std::filesystem;

LoadedDatabase::LoadedDatabase(const fs::path& namesPath, const fs::path& defsPath)
    : m_NamesPath(namesPath), m_DefsPath(defsPath) {
    {
        // The inner block ends this progress bar before the second one starts.
        ProgressBar bar("Loading " + namesPath.filename().string());
        m_Names.Load(namesPath, bar.Start());
    }
    // Built after the names are loaded, because it takes them in its constructor.
    m_Defs = std::make_unique<BIN::BINFile>(m_Names);
    ProgressBar bar("Loading " + defsPath.filename().string());
    m_Defs->Load(defsPath, bar.Start());
}

void LoadedDatabase::Save() {
    try {
        ProgressBar bar("Saving " + m_DefsPath.filename().string());
        // The definitions' Save receives the saving of the names as a callback.
        m_Defs->Save(m_DefsPath, m_Names, bar.Start(), [&] { m_Names.Save(m_NamesPath); });
    } catch (const std::length_error& error) {
        // Adds the file's path and changes the type to runtime_error.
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
