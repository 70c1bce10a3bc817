#pragma once

#include "ArchiveLayout.h"

#include <Morvane/CLRCore/FileStream.h>

#include <cstdint>
#include <vector>

namespace Morvane::BBB::internal {

/// An archive's header and directory as they are on disk.
struct SourceArchive {
    ArchiveHeader header{};
    DevHeader devHeader{};
    std::uint64_t length = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t directoryEnd = 0; ///< the first byte after the last record
    std::vector<EntryRecord> records;
};

/// Reads the header and the directory of the archive open in `file`, with the checks of
/// BBBFile::Open: throws CLRCore::FormatError naming the file, the offset and the field
/// when a part of them runs past the end of the file.
SourceArchive ReadSourceArchive(CLRCore::FileStream& file);

} // namespace Morvane::BBB::internal
