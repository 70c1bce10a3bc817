#include "ArchiveLayout.h"
#include "TargetFolder.h"

#include <Morvane/BBB/BBBFile.h>
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/detail/AlignedBuffer.h>
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/FormatError.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace Morvane::BBB {

using CLRCore::FileControl;
using CLRCore::FileStream;
using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;
namespace core = CLRCore::detail;

namespace {
/// Bounds of the copy buffer of ExtractFile, whatever BlockSize says: a tiny block would
/// turn a copy into millions of calls, a huge one would take that much memory.
constexpr std::size_t SmallestCopyBlock = 64 * 1024;
constexpr std::size_t LargestCopyBlock = 1024 * 1024;

std::size_t CopyBlockSize(std::uint32_t blockSize) {
    if (blockSize == 0)
        return LargestCopyBlock;
    const std::size_t block =
        std::clamp<std::size_t>(blockSize, SmallestCopyBlock, LargestCopyBlock);
    return (block + 63) / 64 * 64;
}

/// The copy reads only the entry's own bytes; this then puts the archive where reads of
/// whole BlockSize blocks (at least one, the last one cut by the end of the file) would
/// have left it. With a BlockSize of 0 the copy's own position stands.
void LeaveAfterWholeBlocks(FileStream& archive, const BBBEntry& entry, std::uint32_t blockSize) {
    if (blockSize == 0)
        return;
    const std::uint64_t blocks =
        std::max<std::uint64_t>(1, (std::uint64_t{entry.FileSize()} + blockSize - 1) / blockSize);
    const std::uint64_t end = std::uint64_t{entry.FileOffset()} + blocks * blockSize;
    archive.SetPosition(static_cast<std::int64_t>(
        std::min<std::uint64_t>(end, static_cast<std::uint64_t>(archive.Length()))));
}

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
    try {
        FileStream& file = *m_File;
        ByteReader directory = internal::OpenDirectory(file, m_Header);
        if (progress != nullptr)
            progress->Begin(LoadLE<std::int32_t>(m_Header, internal::ProgressStepsAt));
        internal::DevHeader devHeader;
        internal::ReadDevHeader(directory, m_Header, devHeader);
        const auto fileCount = LoadLE<std::uint32_t>(m_Header, internal::FileCountAt);
        m_Entries.reserve(fileCount);
        for (std::uint32_t i = 0; i < fileCount; ++i) {
            auto entry = CreateEntry();
            if (!entry)
                throw std::logic_error("BBBFile::CreateEntry returned no entry");
            entry->ReadHeader(directory);
            m_Entries.push_back(std::move(entry));
        }
        directory.SyncFile();
        if (progress != nullptr)
            progress->End();
        ++m_OpenCount;
    } catch (...) {
        Close();
        throw;
    }
}

void BBBFile::Close() {
    m_Entries.clear();
    if (m_File) {
        auto file = std::move(m_File);
        file->Close();
    }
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

FileStream& BBBFile::OpenFile() {
    if (!m_File)
        throw std::logic_error("BBBFile: the archive is not open");
    return *m_File;
}

void BBBFile::RequireData(const BBBEntry& entry) {
    FileStream& archive = OpenFile();
    const std::uint64_t end = std::uint64_t{entry.FileOffset()} + entry.FileSize();
    const std::int64_t length = archive.Length();
    if (end > static_cast<std::uint64_t>(length))
        core::ThrowFormatError(archive.Path(), entry.FileOffset(),
                               "the data of entry \"" + detail::EscapeControls(entry.FileName()) +
                                   "\" (FileSize " + std::to_string(entry.FileSize()) +
                                   ") run past the end of the archive (length " +
                                   std::to_string(length) + ")");
}

void BBBFile::ExtractFile(const std::filesystem::path& path, const BBBEntry& entry) {
    const auto relative = detail::SafeRelativePath(entry.FileName(), path);
    const auto target = path / relative;
    FileStream& archive = OpenFile();
    RequireData(entry);

    // Below `path` nothing is followed: each folder is opened from its parent without
    // following a link, and the file is made in the last one the same way.
    const internal::FolderDescriptor folder =
        internal::OpenTargetFolder(path, relative.parent_path(), target);
    core::AtomicFile out(folder.Get(), relative.filename(), target);
    out.SetDurability(core::AtomicFile::Durability::WhenReplacing);
    const std::size_t block = CopyBlockSize(LoadLE<std::uint32_t>(m_Header, internal::BlockSizeAt));
    core::AlignedBuffer buffer(block);
    archive.SetPosition(entry.FileOffset());
    std::uint64_t remaining = entry.FileSize();
    while (remaining > 0) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, block));
        if (FileControl::Read(archive, buffer.Data(), count) != count)
            ThrowShortRead(archive, entry);
        errno = 0;
        if (FileControl::Write(out.Stream(), buffer.Data(), count) != count)
            throw std::filesystem::filesystem_error(
                "cannot write the extracted file", target,
                std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
        remaining -= count;
    }
    LeaveAfterWholeBlocks(archive, entry, LoadLE<std::uint32_t>(m_Header, internal::BlockSizeAt));
    out.Commit();
}

std::vector<std::uint8_t> BBBFile::ExtractData(const BBBEntry& entry) {
    FileStream& archive = OpenFile();
    RequireData(entry);
    archive.SetPosition(entry.FileOffset());
    std::vector<std::uint8_t> data;
    data.reserve(entry.FileSize());
    core::AdviseHugePages(data.data(), data.capacity());
    data.resize(entry.FileSize());
    if (FileControl::Read(archive, data.data(), entry.FileSize()) != entry.FileSize())
        ThrowShortRead(archive, entry);
    return data;
}

} // namespace Morvane::BBB
