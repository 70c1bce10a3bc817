#pragma once

#include <Morvane/CLRCore/FileStream.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::BBB::internal {

constexpr std::size_t ArchiveHeaderSize = 32;
constexpr std::size_t DevHeaderSize = 12;
/// Offsets in an entry record of FileSize and FileOffset.
constexpr std::size_t RecordSizeField = 12;
constexpr std::size_t RecordOffsetField = 16;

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
    std::array<std::uint8_t, ArchiveHeaderSize> header{};
    std::array<std::uint8_t, DevHeaderSize> devHeader{};
    std::uint64_t length = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t directoryEnd = 0; ///< the first byte after the last record
    std::vector<SourceRecord> records;
};

/// Reads the header and the directory of the archive open in `file`, with the checks of
/// BBBFile::Open: throws CLRCore::FormatError naming the file, the offset and the field
/// when a part of them runs past the end of the file.
SourceArchive ReadSourceArchive(CLRCore::FileStream& file);

std::uint32_t LoadU32(const std::uint8_t* bytes);
void StoreU32(std::uint8_t* bytes, std::uint32_t value);

} // namespace Morvane::BBB::internal
