#pragma once

#include <Morvane/BBB/BBBEntry.h>
#include <Morvane/BBB/BBBFile.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/CLRCore/detail/ByteWriter.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

/// One entry record of the directory, kept whole: the one place that reads and writes its
/// layout, so that what a writer writes back is byte for byte what was read.
///
/// Little-endian; N is NameLength, D is DevNameLength:
///
///   offset    width    field
///   0         12       not interpreted
///   12        4        FileSize       length of the stored file's data
///   16        4        FileOffset     absolute offset of the data
///   20        4        not interpreted
///   24        4        NameLength
///   28        N        name, 8-bit text without terminator (a zero byte ends it early)
///   28+N      8        two values, not interpreted
///   36+N      4        DevNameLength
///   40+N      D        dev file name, 8-bit text without terminator
///   40+N+D    4        ExtraSize
///   44+N+D    ExtraSize  extra block
struct EntryRecord {
    /// BBBFileHeaderA; its NameLength is the name's size once read, and is written as such.
    std::array<std::uint8_t, BBBEntry::HeaderSize> fixed{};
    std::vector<std::uint8_t> name;
    std::array<std::uint8_t, DevNameLengthAt> dropped{}; ///< the two values after the name
    std::vector<std::uint8_t> devName;
    std::vector<std::uint8_t> extra;
    /// Where the record and its extra block started in the archive it was read from.
    std::uint64_t offset = 0;
    std::uint64_t extraOffset = 0;

    /// Reads the record at the cursor, checking each length against the end before
    /// anything is allocated; throws CLRCore::FormatError naming the file, the offset and
    /// the field.
    static EntryRecord Read(CLRCore::detail::ByteReader& cursor);
    /// Read into this record, reusing its storage (for a reader of many records).
    void ReadFrom(CLRCore::detail::ByteReader& cursor);
    /// Appends the record, with the lengths of its parts.
    void Write(CLRCore::detail::ByteWriter& out) const;
    /// The number of bytes Write appends.
    std::size_t Size() const {
        return MinimumRecordSize + name.size() + devName.size() + extra.size();
    }

    std::uint32_t FileSize() const;
    std::uint32_t FileOffset() const;
    void SetFileSize(std::uint32_t size);
    void SetFileOffset(std::uint32_t offset);
    /// The name and the dev file name as UTF-8, up to their first zero byte.
    std::string Name() const;
    std::string DevName() const;
};

using ArchiveHeader = std::array<std::uint8_t, BBBFile::HeaderSize>;
using DevHeader = std::array<std::uint8_t, DevHeaderSize>;

/// Reads the archive header at the start of `cursor` into `header`, checks its
/// DirectoryOffset against the archive, and moves the cursor to the directory's start.
/// Throws CLRCore::FormatError naming the file, the offset and the field.
void OpenDirectory(CLRCore::detail::ByteReader& cursor, ArchiveHeader& header);

/// Reads the directory's BBBDevHeader into `devHeader` and checks that the file holds room
/// for the header's FileCount records.
void ReadDevHeader(CLRCore::detail::ByteReader& directory, const ArchiveHeader& header,
                   DevHeader& devHeader);

} // namespace Morvane::BBB::internal
