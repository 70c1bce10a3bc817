#pragma once

#include <Morvane/BBB/BBBEntry.h>
#include <Morvane/BBB/Export.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/ProgressInterface.h>
#include <Morvane/CLRCore/detail/ByteReader.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Morvane::BBB {

namespace internal {
class ReadWindow;
class StagedFolders;
class TargetFolders;
} // namespace internal
class ExtractionJob;

/// An archive opened for reading: its header, its directory of entries and the extraction
/// of stored files. The file stays open (read only, shared read) until Close, the next
/// Open or destruction; an archive opened from memory keeps a copy of its bytes instead.
/// Derive from it to read archive contents through ArchiveReader (or File(), for an archive
/// in a file); override CreateEntry to use a derived entry class.
class MORVANE_BBB_API BBBFile {
public:
    /// Size of the archive header (BBBHeader).
    static constexpr std::size_t HeaderSize = 32;

    /// A closed archive: no file, no entries, a zero-filled header.
    BBBFile();
    virtual ~BBBFile();

    BBBFile(const BBBFile&) = delete;
    BBBFile& operator=(const BBBFile&) = delete;

    /// Closes the archive that is open, then opens `fileName` and reads its directory.
    /// Calls `progress->Begin(ProgressSteps)` before the directory and `End()` after it.
    /// Throws std::filesystem::filesystem_error when the file cannot be opened, and
    /// std::runtime_error naming the file, the offset and the field when the header or the
    /// directory runs past the end of the file. After any failure the archive is closed.
    void Open(const std::filesystem::path& fileName,
              CLRCore::ProgressInterface* progress = nullptr);
    /// Closes the archive that is open, then opens the archive held in `bytes`, which are
    /// copied: the caller may drop them once Open returns. `name` stands for the file in
    /// errors. Reads as the other Open does, with the same errors (but for the file's), except
    /// that File() stays nullptr and ReadHeaderExtra, which reads from a file, is not called:
    /// extra blocks are skipped.
    void Open(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
              CLRCore::ProgressInterface* progress = nullptr);
    /// Closes the archive that is open, then opens the file that `other` has open once more,
    /// with `other`'s header and no entries of its own: an object through which another
    /// thread extracts entries of `other` (ExtractFile, ExtractData), which it only reads,
    /// while `other` is used on its own thread, without reading the directory again. Called
    /// on the thread that uses `other`, as it looks at `other`'s file. Errors name the archive
    /// as `other`'s do. Throws std::logic_error when `other` has no file
    /// open (or is this object), std::filesystem::filesystem_error when the file cannot be
    /// opened, and CLRCore::FileChangedError when its path now leads to another file.
    void OpenBeside(const BBBFile& other);
    /// Closes the file, if one is open, and drops the entries. The header is kept.
    void Close();

    /// Writes the data of `entry` to the file named by the entry's name under the folder
    /// `path`, creating the folders that the name's '\' or '/' parts need (and `path`
    /// itself; an empty `path` is the current folder). `path` may be or pass through a
    /// symbolic link; below it no link is followed, not to a folder and not as the file
    /// itself. An existing file of that name is replaced only once the copy is complete and
    /// flushed. The archive's position is left where reads of whole BlockSize blocks would
    /// leave it (at least one block; the last one cut by the end of the archive).
    /// Throws std::invalid_argument naming the entry and `path`, before anything is created,
    /// for a name that is empty, holds a control character, is absolute, has a drive letter,
    /// names a folder or climbs out of `path` with ".." steps (detail::SafeRelativePath);
    /// CLRCore::FormatError naming the archive when the entry's data run past its end;
    /// std::filesystem::filesystem_error (a std::system_error) when a folder or the target
    /// cannot be created or written: a link in the way (ELOOP) or a file where a folder goes
    /// (ENOTDIR) is named as path1 with the target as path2, before anything of the file is
    /// written; a folder in the file's place (EISDIR) and failures of the file itself name
    /// the target. No partial target is left. std::logic_error when the archive is not open.
    void ExtractFile(const std::filesystem::path& path, const BBBEntry& entry);
    /// The data of `entry`, read with one pass. Throws std::runtime_error naming the archive
    /// when the data run past its end, std::logic_error when the archive is not open.
    std::vector<std::uint8_t> ExtractData(const BBBEntry& entry);

    /// The number of entries (0 while closed).
    std::int32_t EntryCount() const { return static_cast<std::int32_t>(m_Entries.size()); }
    /// The entry at `index` in directory order; throws std::out_of_range outside the list.
    BBBEntry& Entries(std::int32_t index);
    const BBBEntry& Entries(std::int32_t index) const;
    /// The first entry, in directory order, whose name equals `name` with letter case
    /// ignored; nullptr when there is none.
    BBBEntry* Entries(const std::string& name);
    const BBBEntry* Entries(const std::string& name) const;

protected:
    /// A new, empty entry for one directory record; Open calls it once per record.
    virtual std::unique_ptr<BBBEntry> CreateEntry();

    /// The open archive file, or nullptr while closed (and for an archive opened from memory),
    /// at the position that the last read or extraction left.
    CLRCore::FileStream* File();

    /// Whether an archive is open, from a file or from memory.
    bool IsOpen() const { return m_File != nullptr || m_InMemory; }
    /// The open archive's path, or the name given to Open from memory.
    const std::filesystem::path& ArchiveName() const { return m_Name; }
    /// A bounds-checked cursor over the open archive from `offset`: over its bytes in
    /// memory, or over its file (moved to `offset`) read in windows of `window` bytes. Past
    /// the end nothing is left, and the first read fails naming `offset`. std::logic_error
    /// while closed.
    CLRCore::detail::ByteReader ArchiveReader(std::uint64_t offset, std::size_t window);

    /// How many times Open has succeeded on this object, so that a derived class that
    /// keeps what it read from the archive can tell when another archive was opened.
    std::uint64_t OpenCount() const { return m_OpenCount; }

    /// BBBHeader: 16 bytes not interpreted, BlockSize (u32), ProgressSteps (i32),
    /// FileCount (u32), DirectoryOffset (u32).
    std::array<std::uint8_t, HeaderSize> m_Header{};
    std::vector<std::unique_ptr<BBBEntry>> m_Entries;
    std::unique_ptr<CLRCore::FileStream> m_File;

private:
    friend class ExtractionJob;
    /// ExtractFile as one file of the job that staged `job` (none: a call on its own).
    void Extract(const std::filesystem::path& path, const BBBEntry& entry,
                 const std::shared_ptr<const internal::StagedFolders>& job);
    /// Copies the data of `entry` to the start of the open file `to` (named `target`).
    void CopyData(const BBBEntry& entry, CLRCore::detail::NativeHandle to,
                  const std::filesystem::path& target);
    /// Reads the header and the directory through `cursor`, at the archive's start.
    void ReadDirectory(CLRCore::detail::ByteReader& cursor, CLRCore::ProgressInterface* progress);
    void RequireOpen() const;
    std::uint64_t Length();
    void RequireData(const BBBEntry& entry);
    /// Where ExtractFile leaves the archive's position after `entry`.
    std::uint64_t PositionAfter(const BBBEntry& entry);
    /// The position ExtractFile left, set on the file only when File() hands it out: the
    /// copies read at offsets, so that a run of extractions moves the file once.
    std::optional<std::uint64_t> m_PositionOwed;
    /// The entry's data in an archive opened from memory (checked by RequireData).
    std::span<const std::uint8_t> DataInMemory(const BBBEntry& entry) const;

    std::uint64_t m_OpenCount = 0;
    std::filesystem::path m_Name;
    bool m_InMemory = false;
    std::vector<std::uint8_t> m_Bytes;         ///< an archive opened from memory
    std::optional<std::uint64_t> m_FileLength; ///< the archive file's length, once asked
    /// The folders that ExtractFile wrote into last, kept open for the next entry.
    std::unique_ptr<internal::TargetFolders> m_Folders;
    /// The stretch of the archive that the last small file was copied out of.
    std::unique_ptr<internal::ReadWindow> m_Window;
};

} // namespace Morvane::BBB
