#include "ArchiveLayout.h"
#include "FileCopy.h"
#include "StagedFolders.h"
#include "TargetFolder.h"

#include <Morvane/BBB/BBBFile.h>
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/detail/AlignedBuffer.h>
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/FormatError.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Morvane::BBB {

using CLRCore::FileControl;
using CLRCore::FileStream;
using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;
namespace core = CLRCore::detail;

namespace {
/// Bounds of the copy buffer of ExtractFile, whatever BlockSize says: a tiny block would
/// turn a copy into millions of calls, a huge one would take that much memory (and leave
/// the processor's caches).
constexpr std::size_t SmallestCopyBlock = 64 * 1024;
constexpr std::size_t LargestCopyBlock = 1024 * 1024;

/// Files up to this size are written from a window of the archive read ahead (ReadWindow)
/// of WindowSize bytes; larger ones are copied by the system or through a buffer.
constexpr std::size_t LargestWindowCopy = 64 * 1024;
constexpr std::size_t WindowSize = 256 * 1024;

std::size_t CopyBlockSize(std::uint32_t blockSize) {
    if (blockSize == 0)
        return LargestCopyBlock;
    const std::size_t block =
        std::clamp<std::size_t>(blockSize, SmallestCopyBlock, LargestCopyBlock);
    return (block + 63) / 64 * 64;
}

/// Closes the folders of an extraction on the way out where an open folder could be
/// neither moved nor removed meanwhile (Windows); elsewhere they stay open for the next.
class FoldersReleased {
public:
    explicit FoldersReleased(internal::TargetFolders& folders) : m_Folders(folders) {}
    ~FoldersReleased() {
        if (!core::Platform::OpenFoldersStayMovable())
            m_Folders.Clear();
    }
    FoldersReleased(const FoldersReleased&) = delete;
    FoldersReleased& operator=(const FoldersReleased&) = delete;

private:
    internal::TargetFolders& m_Folders;
};

[[noreturn]] void ThrowShortRead(FileStream& archive, const BBBEntry& entry) {
    core::ThrowFormatError(archive.Path(), entry.FileOffset(),
                           "the data of entry \"" + detail::EscapeControls(entry.FileName()) +
                               "\" came up short (the archive shrank while it was read)");
}
} // namespace

BBBFile::BBBFile() = default;

BBBFile::~BBBFile() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; a read-only file loses nothing when its close fails.
    }
}

/*
 * Archive header, 32 bytes at offset 0, little-endian:
 *
 *   offset  width  field
 *   0       16     not interpreted
 *   16      4      BlockSize        block by which ExtractFile copies a stored file
 *   20      4      ProgressSteps    (signed) step count for the progress sink
 *   24      4      FileCount        number of entry records
 *   28      4      DirectoryOffset  absolute offset of the directory
 *
 * The directory at DirectoryOffset: a 12-byte BBBDevHeader (not interpreted), then
 * FileCount entry records back to back (BBBEntry::ReadHeader).
 */
void BBBFile::Open(const std::filesystem::path& fileName, CLRCore::ProgressInterface* progress) {
    Close();
    m_File =
        std::make_unique<FileStream>(fileName, FileStream::Mode::Open, FileStream::Access::Read);
    m_Name = fileName;
    try {
        ByteReader cursor(*m_File, internal::DirectoryWindow);
        ReadDirectory(cursor, progress);
    } catch (...) {
        Close();
        throw;
    }
}

void BBBFile::Open(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                   CLRCore::ProgressInterface* progress) {
    Close();
    m_Bytes.assign(bytes.begin(), bytes.end());
    m_Name = name;
    m_InMemory = true;
    try {
        ByteReader cursor(m_Bytes, m_Name);
        ReadDirectory(cursor, progress);
    } catch (...) {
        Close();
        throw;
    }
}

void BBBFile::OpenBeside(const BBBFile& other) {
    if (&other == this || !other.m_File)
        throw std::logic_error("BBBFile::OpenBeside: the other archive has no file open");
    Close();
    auto file = std::make_unique<FileStream>(other.m_Name, FileStream::Mode::Open,
                                             FileStream::Access::Read);
    // Another file under that name since `other` opened it would hold other data.
    const core::FileIdentity identity = core::IdentityOf(*file);
    const core::FileIdentity others = core::IdentityOf(*other.m_File);
    if (identity.m_Device != others.m_Device || identity.m_Inode != others.m_Inode)
        throw CLRCore::FileChangedError(other.m_Name,
                                        "the archive was replaced on disk since it was opened");
    m_File = std::move(file);
    m_Name = other.m_Name;
    m_Header = other.m_Header;
}

void BBBFile::ReadDirectory(ByteReader& cursor, CLRCore::ProgressInterface* progress) {
    internal::OpenDirectory(cursor, m_Header);
    if (progress != nullptr)
        progress->Begin(LoadLE<std::int32_t>(m_Header, internal::ProgressStepsAt));
    internal::DevHeader devHeader;
    internal::ReadDevHeader(cursor, m_Header, devHeader);
    const auto fileCount = LoadLE<std::uint32_t>(m_Header, internal::FileCountAt);
    m_Entries.reserve(fileCount);
    // The records are read first, extra blocks included; then each non-empty block is handed
    // to its entry's hook on the file, so that a directory without extra blocks costs no seek.
    std::vector<std::pair<BBBEntry*, BBBEntry::ExtraBlock>> extras;
    internal::EntryRecord record;
    for (std::uint32_t i = 0; i < fileCount; ++i) {
        auto entry = CreateEntry();
        if (!entry)
            throw std::logic_error("BBBFile::CreateEntry returned no entry");
        const BBBEntry::ExtraBlock extra = entry->ReadRecord(cursor, record);
        if (extra.size > 0)
            extras.emplace_back(entry.get(), extra);
        m_Entries.push_back(std::move(entry));
    }
    if (m_File) {
        cursor.SyncFile();
        for (const auto& [entry, extra] : extras)
            entry->ReadExtra(*m_File, extra);
        if (!extras.empty()) // the file is left after the directory, whatever the hooks did
            m_File->SetPosition(static_cast<std::int64_t>(cursor.Position()));
    }
    if (progress != nullptr)
        progress->End();
    ++m_OpenCount;
}

void BBBFile::Close() {
    m_Entries.clear();
    m_InMemory = false;
    std::vector<std::uint8_t>().swap(m_Bytes);
    m_Name.clear();
    m_FileLength.reset();
    m_PositionOwed.reset();
    m_Folders.reset();
    m_Window.reset();
    if (m_File) {
        auto file = std::move(m_File);
        file->Close();
    }
}

FileStream* BBBFile::File() {
    if (m_File && m_PositionOwed) {
        m_File->SetPosition(static_cast<std::int64_t>(*m_PositionOwed));
        m_PositionOwed.reset();
    }
    return m_File.get();
}

std::unique_ptr<BBBEntry> BBBFile::CreateEntry() {
    return std::make_unique<BBBEntry>();
}

BBBEntry& BBBFile::Entries(std::int32_t index) {
    return const_cast<BBBEntry&>(std::as_const(*this).Entries(index));
}

const BBBEntry& BBBFile::Entries(std::int32_t index) const {
    if (index < 0 || index >= EntryCount())
        throw std::out_of_range("BBBFile::Entries: index " + std::to_string(index) +
                                " outside the " + std::to_string(EntryCount()) + " entries");
    return *m_Entries[static_cast<std::size_t>(index)];
}

BBBEntry* BBBFile::Entries(const std::string& name) {
    return const_cast<BBBEntry*>(std::as_const(*this).Entries(name));
}

const BBBEntry* BBBFile::Entries(const std::string& name) const {
    for (const auto& entry : m_Entries)
        if (core::EqualsIgnoreCase(entry->FileName(), name))
            return entry.get();
    return nullptr;
}

void BBBFile::RequireOpen() const {
    if (!IsOpen())
        throw std::logic_error("BBBFile: the archive is not open");
}

std::uint64_t BBBFile::Length() {
    if (!m_File)
        return m_Bytes.size();
    if (!m_FileLength) // the archive is read only: its length is asked once
        m_FileLength = static_cast<std::uint64_t>(m_File->Length());
    return *m_FileLength;
}

// The copy reads only the entry's own bytes; the archive is then left where reads of whole
// BlockSize blocks (at least one, the last one cut by the end of the file) would have left
// it, or after the entry's bytes with a BlockSize of 0.
std::uint64_t BBBFile::PositionAfter(const BBBEntry& entry) {
    const std::uint32_t blockSize = LoadLE<std::uint32_t>(m_Header, internal::BlockSizeAt);
    if (blockSize == 0)
        return std::uint64_t{entry.FileOffset()} + entry.FileSize();
    const std::uint64_t blocks =
        std::max<std::uint64_t>(1, (std::uint64_t{entry.FileSize()} + blockSize - 1) / blockSize);
    return std::min<std::uint64_t>(std::uint64_t{entry.FileOffset()} + blocks * blockSize,
                                   Length());
}

ByteReader BBBFile::ArchiveReader(std::uint64_t offset, std::size_t window) {
    RequireOpen();
    if (m_File) {
        m_PositionOwed.reset();
        m_File->SetPosition(static_cast<std::int64_t>(offset));
        return ByteReader(*m_File, window);
    }
    if (offset > m_Bytes.size()) // nothing left: the first read fails at `offset`
        return ByteReader(std::span<const std::uint8_t>(), m_Name, offset);
    ByteReader cursor(m_Bytes, m_Name);
    cursor.Seek(offset, "archive offset");
    return cursor;
}

void BBBFile::RequireData(const BBBEntry& entry) {
    RequireOpen();
    const std::uint64_t end = std::uint64_t{entry.FileOffset()} + entry.FileSize();
    const std::uint64_t length = Length();
    if (end > length)
        core::ThrowFormatError(m_Name, entry.FileOffset(),
                               "the data of entry \"" + detail::EscapeControls(entry.FileName()) +
                                   "\" (FileSize " + std::to_string(entry.FileSize()) +
                                   ") run past the end of the archive (length " +
                                   std::to_string(length) + ")");
}

std::span<const std::uint8_t> BBBFile::DataInMemory(const BBBEntry& entry) const {
    return std::span(m_Bytes).subspan(entry.FileOffset(), entry.FileSize());
}

void BBBFile::ExtractFile(const std::filesystem::path& path, const BBBEntry& entry) {
    Extract(path, entry, nullptr);
}

void BBBFile::Extract(const std::filesystem::path& path, const BBBEntry& entry,
                      const std::shared_ptr<const internal::StagedFolders>& job) {
    const auto relative = detail::SafeRelativePath(entry.FileName(), path);
    const auto target = path / relative;
    RequireData(entry);

    // Below `path` nothing is followed: each folder is opened from its parent without
    // following a link, and the file is made in the last one the same way. The folders stay
    // open for the next entry where that keeps nobody from moving them.
    if (!m_Folders)
        m_Folders = std::make_unique<internal::TargetFolders>();
    const FoldersReleased released(*m_Folders);
    const internal::TargetFolder folder = m_Folders->Open(path, relative, target, job);
    if (folder.staged) {
        // The folder takes its place only once the job is complete: the file is made
        // directly under its name.
        internal::NewFile out(folder.handle, relative.filename(), target);
        CopyData(entry, out.Handle(), target);
        out.Keep();
        return;
    }
    core::AtomicFile out(folder.handle, relative.filename(), target,
                         core::AtomicFile::Naming::Unnamed, folder.leftovers);
    out.SetDurability(core::AtomicFile::Durability::WhenReplacing);
    CopyData(entry, core::HandleOf(out.Stream()), target);
    out.CommitUnwatched();
}

void BBBFile::CopyData(const BBBEntry& entry, core::NativeHandle to,
                       const std::filesystem::path& target) {
    if (!m_File) {
        internal::WriteAt(to, 0, DataInMemory(entry), target);
        return;
    }
    const internal::FileEnd from{core::HandleOf(*m_File), entry.FileOffset(), m_Name};
    try {
        if (entry.FileSize() <= LargestWindowCopy) {
            if (!m_Window)
                m_Window = std::make_unique<internal::ReadWindow>(WindowSize);
            internal::WriteAt(
                to, 0, m_Window->At(from.file, from.offset, entry.FileSize(), Length(), m_Name),
                target);
        } else if (entry.FileSize() <= internal::LargestSystemCopy)
            internal::CopyRange(from, {to, 0, target}, entry.FileSize(), nullptr, nullptr);
        else
            internal::CopyThroughBuffer(
                from, {to, 0, target}, entry.FileSize(), nullptr, nullptr,
                CopyBlockSize(LoadLE<std::uint32_t>(m_Header, internal::BlockSizeAt)));
    } catch (const internal::SourceShort&) {
        ThrowShortRead(*m_File, entry);
    }
    m_PositionOwed = PositionAfter(entry);
}

std::vector<std::uint8_t> BBBFile::ExtractData(const BBBEntry& entry) {
    RequireData(entry);
    if (!m_File) {
        const auto data = DataInMemory(entry);
        return {data.begin(), data.end()};
    }
    m_PositionOwed.reset();
    m_File->SetPosition(entry.FileOffset());
    std::vector<std::uint8_t> data;
    data.reserve(entry.FileSize());
    core::AdviseHugePages(data.data(), data.capacity());
    data.resize(entry.FileSize());
    if (FileControl::Read(*m_File, data.data(), entry.FileSize()) != entry.FileSize())
        ThrowShortRead(*m_File, entry);
    return data;
}

} // namespace Morvane::BBB
