#pragma once

#include <Morvane/BBB/BBBEntry.h>
#include <Morvane/BBB/BBBFile.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/ByteReader.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Morvane::BBB::internal {

/// The fixed parts of the archive's layout, shared by its readers and its writer. The
/// archive header, BBBFile::HeaderSize bytes at offset 0:
inline constexpr std::size_t BlockSizeAt = 16;       ///< uint32 BlockSize
inline constexpr std::size_t ProgressStepsAt = 20;   ///< int32 ProgressSteps
inline constexpr std::size_t FileCountAt = 24;       ///< uint32 FileCount
inline constexpr std::size_t DirectoryOffsetAt = 28; ///< uint32 DirectoryOffset
/// The directory starts with a BBBDevHeader, not interpreted.
inline constexpr std::size_t DevHeaderSize = 12;

/// An entry record's fixed part, BBBEntry::HeaderSize bytes:
inline constexpr std::size_t FileSizeAt = 12;   ///< uint32 FileSize
inline constexpr std::size_t FileOffsetAt = 16; ///< uint32 FileOffset
inline constexpr std::size_t NameLengthAt = 24; ///< uint32 NameLength
/// After the name: two values, dropped, then uint32 DevNameLength.
inline constexpr std::size_t MiddleSize = 12;
inline constexpr std::size_t DevNameLengthAt = 8; ///< in the middle part
/// The fixed bytes of a record with empty names: the fixed part, the middle, ExtraSize.
inline constexpr std::uint64_t MinimumRecordSize = BBBEntry::HeaderSize + MiddleSize + 4;

/// The directory is read in windows of this size rather than one read per field.
inline constexpr std::size_t DirectoryWindow = 64 * 1024;

using ArchiveHeader = std::array<std::uint8_t, BBBFile::HeaderSize>;
using DevHeader = std::array<std::uint8_t, DevHeaderSize>;

/// Reads the archive header at the start of `file` into `header`, checks its
/// DirectoryOffset against the file, and returns a cursor at the directory's start.
/// Throws CLRCore::FormatError naming the file, the offset and the field.
CLRCore::detail::ByteReader OpenDirectory(CLRCore::FileStream& file, ArchiveHeader& header);

/// Reads the directory's BBBDevHeader into `devHeader` and checks that the file holds room
/// for the header's FileCount records.
void ReadDevHeader(CLRCore::detail::ByteReader& directory, const ArchiveHeader& header,
                   DevHeader& devHeader);

} // namespace Morvane::BBB::internal
