#pragma once

#include <Morvane/BBB/BBBWriter.h>
#include <Morvane/CLRCore/ProgressInterface.h>
#include <Morvane/STB/Export.h>
#include <Morvane/STB/Level.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Morvane::STB {

/// Edits the levels of a static map archive and writes them back through BBBWriter: a
/// level's flora changed, a level added or removed.
///
/// A write rewrites the entry "__STATIC_MAP_COMMON_HEADER__": its level table, followed by
/// the block of every level changed or added since the archive was read (the block's bytes
/// ahead of FloraCount kept as the level holds them, FloraCount and the records new). Every
/// other entry and every other level's block stay byte for byte at their offsets (with
/// BBBWriter::Layout::Keep and Update; the compacting layouts move whole entries, and the
/// table follows the blocks inside them). Level names keep their stored spelling; letter case
/// is ignored in lookups, by the code page's rule as STBFile::GetLevel ignores it.
///
/// The archive stays open (read only) for the writer's life, but for the moments that a save
/// or an update writes it. Nothing here writes diagnostic lines.
class MORVANE_STB_API STBWriter {
public:
    /// Reads the directory and the level table of the archive at `archive`. Throws
    /// std::filesystem::filesystem_error when it cannot be opened, CLRCore::FormatError
    /// (naming the file, the offset and the field) when the directory or the level table is
    /// damaged or there is no "__STATIC_MAP_COMMON_HEADER__" entry, and
    /// CLRCore::FileChangedError when another program replaced it while it was read.
    explicit STBWriter(const std::filesystem::path& archive);
    ~STBWriter();
    STBWriter(STBWriter&&) noexcept;
    STBWriter& operator=(STBWriter&&) noexcept;
    STBWriter(const STBWriter&) = delete;
    STBWriter& operator=(const STBWriter&) = delete;

    /// The archive's path.
    const std::filesystem::path& FileName() const;

    /// The levels' names in table order, as stored (UTF-8); a name that several pairs of the
    /// table hold is listed once, where its last pair (the one that readers use) stands.
    std::vector<std::string> LevelNames() const;
    /// The level `name` (letter case ignored) with the changes made so far, read from the
    /// archive when unchanged (no diagnostic lines); nullptr when there is none. Throws
    /// CLRCore::FormatError when its block runs past the end of the archive.
    std::unique_ptr<Level> GetLevel(const std::string& name) const;

    /// Gives the level `name` (letter case ignored) the fields and flora of `level`, or adds
    /// it at the end of the table when there is none. A level equal to the one there changes
    /// nothing. Throws std::invalid_argument naming the level, with nothing changed, for a
    /// name that the archive's 8-bit text cannot hold, that holds a zero byte or that is
    /// longer than 255 bytes in it; CLRCore::FormatError when the level there cannot be read.
    void SetLevel(const std::string& name, const Level& level);
    /// Throws what SetLevel throws for `name` when the level table cannot hold it (to check
    /// many levels before setting any).
    static void CheckLevelName(const std::string& name);
    /// Removes the level `name` (letter case ignored; every pair of that name) from the
    /// table; its block stays where it is. Returns whether there was one.
    bool RemoveLevel(const std::string& name);

    /// Whether levels were changed, added or removed since the archive was read or last
    /// written in place.
    bool Modified() const;

    /// Writes the archive with the changes to `target` (which may be the archive itself)
    /// through BBBWriter::Save: a new file renamed in once complete, `target` left as it was
    /// by a failure. After a save onto the archive the writer goes on from the new file.
    /// A level block that the write would move or overwrite in part (one that starts in the
    /// archive header, runs into the directory or, compacting, lies in no entry) is written
    /// into the table entry too, byte for byte.
    /// Throws what BBBWriter::Save throws; CLRCore::FormatError when the start of a level's
    /// block runs past the end of the archive; std::length_error when the table entry would
    /// pass 4 GiB.
    void Save(const std::filesystem::path& target, CLRCore::ProgressInterface* progress = nullptr,
              BBB::BBBWriter::Layout layout = BBB::BBBWriter::Layout::Keep);
    /// Writes the changes into the archive in place through BBBWriter::Update, for the cost of
    /// the changed levels and the table: the new table entry and directory appended, the
    /// header rewritten last. Writes nothing when nothing changed. Throws what
    /// BBBWriter::Update throws.
    void Update(CLRCore::ProgressInterface* progress = nullptr);

private:
    class Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace Morvane::STB
