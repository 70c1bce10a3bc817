#pragma once

#include "Output.h"

#include <Morvane/BIN.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace CLI {
class App;
}

namespace Morvane::Tool {

/// A names table and the definitions file loaded over it, each with a progress bar.
class LoadedDatabase {
public:
    /// Loads the names table, then the definitions file over it, whose entries may take
    /// `loadLimit` bytes (0: the library's default bound). Throws what the loaders throw
    /// (filesystem_error for a missing file, runtime_error for a damaged one); a file past
    /// the bound is refused with a message that names --load-limit. Either path may be "-",
    /// standard input; `quiet` draws no progress bars.
    LoadedDatabase(const std::filesystem::path& namesPath, const std::filesystem::path& defsPath,
                   std::uint64_t loadLimit = 0, bool quiet = false);

    LoadedDatabase(const LoadedDatabase&) = delete;
    LoadedDatabase& operator=(const LoadedDatabase&) = delete;

    BIN::NamesBINFile& Names() { return m_Names; }
    BIN::BINFile& Defs() { return *m_Defs; }
    const std::filesystem::path& NamesPath() const { return m_NamesPath; }
    const std::filesystem::path& DefsPath() const { return m_DefsPath; }

    /// Saves the definitions file and the names table that its save may have grown, back
    /// to the paths they were loaded from. The new definitions file is written and flushed
    /// first, then the names table replaced, then the definitions file: at every instant
    /// the two files on disk load together, with the old content or the new (a grown names
    /// table still serves the old definitions file). Refused with FileChangedError when
    /// another program saved either file since the load.
    void Save();

private:
    std::filesystem::path m_NamesPath;
    std::filesystem::path m_DefsPath;
    BIN::NamesBINFile m_Names;
    std::unique_ptr<BIN::BINFile> m_Defs;
    bool m_Quiet;
};

/// Adds --load-limit SIZE to `command`, read into `bytes`: the memory that loading a
/// definitions file may take, raised past its default bound for a file whose blocks hold
/// data that compresses far.
void AddLoadLimitOption(CLI::App& command, std::uint64_t& bytes);

/// "pc" or "xbox".
const char* PlatformName(const BIN::BINFile& defs);

/// An entry's index, name, definition, name enumeration value and length, as JSON.
Json EntrySummaryJson(const BIN::BINEntry& entry);

} // namespace Morvane::Tool
