#pragma once

#include "Output.h"

#include <Morvane/BIN.h>

#include <filesystem>
#include <memory>

namespace Morvane::Tool {

/// A names table and the definitions file loaded over it, each with a progress bar.
class LoadedDatabase {
public:
    /// Loads the names table, then the definitions file over it. Throws what the loaders
    /// throw (filesystem_error for a missing file, runtime_error for a damaged one).
    LoadedDatabase(const std::filesystem::path& namesPath, const std::filesystem::path& defsPath);

    LoadedDatabase(const LoadedDatabase&) = delete;
    LoadedDatabase& operator=(const LoadedDatabase&) = delete;

    BIN::NamesBINFile& Names() { return m_Names; }
    BIN::BINFile& Defs() { return *m_Defs; }
    const std::filesystem::path& NamesPath() const { return m_NamesPath; }
    const std::filesystem::path& DefsPath() const { return m_DefsPath; }

    /// Saves the definitions file and then the names table that its save may have grown,
    /// back to the paths they were loaded from. Both are first written beside their targets
    /// and only then renamed over them, the names table first: a failure at any point
    /// leaves both old files as they were, and the worst case (the second rename failing)
    /// leaves the old definitions file with a grown names table, which still reads it.
    void Save();

private:
    std::filesystem::path m_NamesPath;
    std::filesystem::path m_DefsPath;
    BIN::NamesBINFile m_Names;
    std::unique_ptr<BIN::BINFile> m_Defs;
};

/// "pc" or "xbox".
const char* PlatformName(const BIN::BINFile& defs);

/// An entry's index, name, definition, name enumeration value and length, as JSON.
Json EntrySummaryJson(const BIN::BINEntry& entry);

} // namespace Morvane::Tool
