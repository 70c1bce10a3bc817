/*
 * Reads an archive's directory into memory, keeping the raw bytes of each record beside the few
 * fields decoded from it. One ByteReader runs through the file in order: header, dev header, then
 * as many records as the header counts. Each length is decoded from bytes already appended and
 * sets how much is read next, so the order of the steps is fixed.
 */
#include "SourceArchive.h"

#include <Morvane/CLRCore/detail/AnsiText.h>

#include <algorithm>

namespace Morvane::BBB::internal {

using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;

namespace {

/// Appends the next `count` bytes of the directory to `record` and returns where they start.
std::size_t Append(ByteReader& cursor, std::vector<std::uint8_t>& record, std::uint64_t count,
                   const std::string& field) {
    // Comes before the resize, so a count that Require rejects is not allocated.
    cursor.Require(count, field);
    // An index rather than a pointer, because a later resize may move the bytes.
    const std::size_t start = record.size();
    record.resize(start + static_cast<std::size_t>(count));
    cursor.Copy(std::span(record).subspan(start), field);
    return start;
}

/// The record at the cursor (the layout is in BBBEntry.cpp).
SourceRecord ReadRecord(ByteReader& cursor) {
    SourceRecord record;
    auto& bytes = record.bytes;
    Append(cursor, bytes, BBBEntry::HeaderSize, "entry record");
    const auto nameLength = LoadLE<std::uint32_t>(bytes, NameLengthAt);
    const std::size_t nameAt =
        Append(cursor, bytes, nameLength, "entry name of NameLength " + std::to_string(nameLength));
    // This view lasts only until the next Append, which may reallocate `bytes`; the name is
    // therefore converted before reading on.
    const auto name = std::span(bytes).subspan(nameAt, nameLength);
    // Without a zero byte the whole field is the name. The raw bytes keep what follows a zero, so
    // "abc\0def" is named "abc" but still stored as seven bytes.
    record.name = CLRCore::detail::AnsiToUtf8(name.first(static_cast<std::size_t>(
        std::find(name.begin(), name.end(), std::uint8_t{0}) - name.begin())));
    const std::size_t middle = Append(cursor, bytes, MiddleSize, "entry record after the name");
    const auto devLength = LoadLE<std::uint32_t>(bytes, middle + DevNameLengthAt);
    Append(cursor, bytes, devLength, "dev file name of DevNameLength " + std::to_string(devLength));
    const std::size_t extraAt = Append(cursor, bytes, 4, "ExtraSize");
    const auto extraSize = LoadLE<std::uint32_t>(bytes, extraAt);
    Append(cursor, bytes, extraSize, "extra block of ExtraSize " + std::to_string(extraSize));
    record.size = LoadLE<std::uint32_t>(bytes, FileSizeAt);
    record.offset = LoadLE<std::uint32_t>(bytes, FileOffsetAt);
    return record;
}

} // namespace

SourceArchive ReadSourceArchive(CLRCore::FileStream& file) {
    SourceArchive archive;
    ByteReader cursor = OpenDirectory(file, archive.header);
    archive.length = cursor.Size();
    // Taken before ReadDevHeader moves the cursor, so it marks the dev header, not the first
    // record.
    archive.directoryOffset = cursor.Position();
    ReadDevHeader(cursor, archive.header, archive.devHeader);
    const auto fileCount = LoadLE<std::uint32_t>(archive.header, FileCountAt);
    archive.records.reserve(fileCount);
    for (std::uint32_t i = 0; i < fileCount; ++i)
        archive.records.push_back(ReadRecord(cursor));
    archive.directoryEnd = cursor.Position();
    return archive;
}

} // namespace Morvane::BBB::internal
