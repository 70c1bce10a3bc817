#pragma once

#include "FileLock.h"

#include <Morvane/CLRCore/ProgressInterface.h>
#include <Morvane/LevelFile/LevelFile.h>
#include <Morvane/STB/STBWriter.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace Morvane::Tool {

/// Opens the static map archive at `path` for writing levels; a file of another kind is
/// named as what it looks like.
STB::STBWriter OpenLevelWriter(const std::filesystem::path& path);

/// One import of a level document into a static map archive, as 'level import' and the
/// workbench make it: the archive's lock (none for a dry run) held from the read to the write.
class LevelImport {
public:
    /// Locks the archive unless `dryRun` (waiting for another run's lock when `wait`, else
    /// Busy) and reads it.
    LevelImport(const std::filesystem::path& archive, bool dryRun, bool wait);

    /// The archive as read, with what Apply changed.
    const STB::STBWriter& Writer() const { return m_Writer; }

    /// Applies the document `text` (`name` stands for it in errors) without writing; throws
    /// Refused, with nothing applied, listing each problem of a document that is refused.
    /// A level changed both on disk since the export and in the document is merged record by
    /// record where it can be, else a conflict settled by `prefer`; while one is unsettled
    /// nothing is applied.
    LevelFile::ImportResult Apply(std::string_view text, const std::filesystem::path& name,
                                  LevelFile::Preference prefer = LevelFile::Preference::None);

    /// Whether Write will write: something changed and this is no dry run.
    bool WillWrite() const { return !m_DryRun && m_Writer.Modified(); }
    /// Updates the archive in place when WillWrite; returns whether it wrote.
    bool Write(CLRCore::ProgressInterface* progress);

private:
    bool m_DryRun;
    std::optional<FileLock> m_Lock;
    STB::STBWriter m_Writer;
};

} // namespace Morvane::Tool
