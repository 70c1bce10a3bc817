/*
 * Reads an archive's header and directory through one cursor, so the order of the steps matters:
 * each read starts where the one before it stopped.
 */
#include "SourceArchive.h"

namespace Morvane::BBB::internal {

using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;

SourceArchive ReadSourceArchive(CLRCore::FileStream& file) {
    SourceArchive archive;
    file.SetPosition(0);
    ByteReader cursor(file, DirectoryWindow);
    OpenDirectory(cursor, archive.header);
    archive.length = cursor.Size();
    // Taken before ReadDevHeader can move the cursor, so whatever that call consumes counts as
    // part of the directory.
    archive.directoryOffset = cursor.Position();
    ReadDevHeader(cursor, archive.header, archive.devHeader);
    const auto fileCount = LoadLE<std::uint32_t>(archive.header, FileCountAt);
    archive.records.reserve(fileCount);
    for (std::uint32_t i = 0; i < fileCount; ++i)
        archive.records.push_back(EntryRecord::Read(cursor));
    // With a file count of 0 this is where ReadDevHeader left the cursor.
    archive.directoryEnd = cursor.Position();
    return archive;
}

} // namespace Morvane::BBB::internal
