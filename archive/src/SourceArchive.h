#pragma once

#include "ArchiveLayout.h"

#include <Morvane/CLRCore/FileStream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::BBB::internal {

/// One entry record of an archive, kept whole so that a writer can write it back byte for
/// byte.
struct SourceRecord {
    std::string name; ///< as BBBFile reads it: the 8-bit bytes up to the first zero, as UTF-8
    std::vector<std::uint8_t> bytes;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

/// An archive's header and directory as they are on disk.
struct SourceArchive {
    ArchiveHeader header{};
    DevHeader devHeader{};
    std::uint64_t length = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t directoryEnd = 0; ///< the first byte after the last record
    std::vector<SourceRecord> records;
};

/// Reads the header and the directory of the archive open in `file`, with the checks of
/// BBBFile::Open: throws CLRCore::FormatError naming the file, the offset and the field
/// when a part of them runs past the end of the file.
SourceArchive ReadSourceArchive(CLRCore::FileStream& file);

} // namespace Morvane::BBB::internal
