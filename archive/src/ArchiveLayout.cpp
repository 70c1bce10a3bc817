/*
 * Reads and writes the directory of an archive at byte level. OpenDirectory must come first, with
 * the cursor at the archive's start, since it fills the header and moves to the directory;
 * ReadDevHeader then takes FileCount from that header, and EntryRecord reads the records that
 * follow. A record keeps its names as raw 8-bit bytes and converts them to UTF-8 only on request,
 * so writing it back does not alter them.
 */
#include "ArchiveLayout.h"

#include <Morvane/CLRCore/detail/AnsiText.h>

#include <algorithm>
#include <string>

namespace Morvane::BBB::internal {

using CLRCore::detail::ByteReader;
using CLRCore::detail::ByteWriter;
using CLRCore::detail::LoadLE;
using CLRCore::detail::StoreLE;

namespace {
/// Reads the next `length` bytes into `bytes`, checked against the end before they are
/// allocated.
void ReadPart(ByteReader& cursor, std::uint32_t length, const char* field,
              std::vector<std::uint8_t>& bytes) {
    // Testing first builds the message only on failure. A length of 4,000,000,000 with 100 bytes
    // left throws here, before resize could allocate it.
    if (length > cursor.Remaining())
        cursor.Require(length, std::string(field) + " " + std::to_string(length)); // throws
    bytes.resize(length);
    cursor.Copy(bytes, field);
}

/// 8-bit text up to its first zero byte, as UTF-8.
std::string TextOf(std::span<const std::uint8_t> bytes) {
    // Without a zero byte the whole span is taken; the bytes 'a', 'b', 0, 'c' give "ab".
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return CLRCore::detail::AnsiToUtf8(bytes.first(static_cast<std::size_t>(end - bytes.begin())));
}
} // namespace

EntryRecord EntryRecord::Read(ByteReader& cursor) {
    EntryRecord record;
    record.ReadFrom(cursor);
    return record;
}

void EntryRecord::ReadFrom(ByteReader& cursor) {
    offset = cursor.Position();
    cursor.Copy(fixed, "entry record");
    ReadPart(cursor, LoadLE<std::uint32_t>(fixed, NameLengthAt), "entry name of NameLength", name);
    cursor.Require(MiddleSize, "entry record after the name");
    cursor.Copy(dropped, "entry record after the name");
    ReadPart(cursor, cursor.U32("DevNameLength"), "dev file name of DevNameLength", devName);
    const std::uint32_t extraSize = cursor.U32("ExtraSize");
    // Taken before the block is read, while the cursor still stands on its first byte.
    extraOffset = cursor.Position();
    ReadPart(cursor, extraSize, "extra block of ExtraSize", extra);
}

void EntryRecord::Write(ByteWriter& out) const {
    // The writer may already hold other data, so NameLength is patched relative to this record's
    // start: for a record starting at 100, the field at byte 24 lands at 124. Lengths come from
    // the vectors, not from stored fields.
    const std::size_t at = out.Size();
    out.Bytes(fixed)
        .PatchU32(at + NameLengthAt, static_cast<std::uint32_t>(name.size()))
        .Bytes(name)
        .Bytes(dropped)
        .U32(static_cast<std::uint32_t>(devName.size()))
        .Bytes(devName)
        .U32(static_cast<std::uint32_t>(extra.size()))
        .Bytes(extra);
}

std::uint32_t EntryRecord::FileSize() const {
    return LoadLE<std::uint32_t>(fixed, FileSizeAt);
}
std::uint32_t EntryRecord::FileOffset() const {
    return LoadLE<std::uint32_t>(fixed, FileOffsetAt);
}
void EntryRecord::SetFileSize(std::uint32_t size) {
    StoreLE(std::span(fixed), FileSizeAt, size);
}
void EntryRecord::SetFileOffset(std::uint32_t offset) {
    StoreLE(std::span(fixed), FileOffsetAt, offset);
}
std::string EntryRecord::Name() const {
    return TextOf(name);
}
std::string EntryRecord::DevName() const {
    return TextOf(devName);
}

void OpenDirectory(ByteReader& cursor, ArchiveHeader& header) {
    cursor.Copy(header, "archive header");
    const auto directoryOffset = LoadLE<std::uint32_t>(header, DirectoryOffsetAt);
    // An offset equal to the length passes here; reading the directory header then fails. The
    // error points at the header field, not at the cursor.
    if (directoryOffset > cursor.Size())
        cursor.Fail(DirectoryOffsetAt, "DirectoryOffset " + std::to_string(directoryOffset) +
                                           " lies past the end of the archive (length " +
                                           std::to_string(cursor.Size()) + ")");
    cursor.Seek(directoryOffset, "DirectoryOffset");
}

void ReadDevHeader(ByteReader& directory, const ArchiveHeader& header, DevHeader& devHeader) {
    directory.Copy(devHeader, "directory header (BBBDevHeader)");
    const auto fileCount = LoadLE<std::uint32_t>(header, FileCountAt);
    // Checks the count against the smallest possible records before any is read.
    directory.Require(fileCount * MinimumRecordSize,
                      "directory of FileCount " + std::to_string(fileCount) + " entries");
}

} // namespace Morvane::BBB::internal
