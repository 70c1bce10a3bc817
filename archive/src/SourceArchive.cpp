#include "SourceArchive.h"

#include "DirectoryCursor.h"

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/CLRCore/detail/FormatError.h>

#include <algorithm>
#include <cstring>

namespace Morvane::BBB::internal {

namespace core = CLRCore::detail;

namespace {
constexpr std::size_t DirectoryWindow = 64 * 1024;
constexpr std::uint64_t FixedRecordSize = 28;
constexpr std::uint64_t MinimumRecordSize = FixedRecordSize + 12 + 4;

/// Appends the next `count` bytes of the directory to `record` and returns where they start.
std::size_t Append(DirectoryCursor& cursor, std::vector<std::uint8_t>& record, std::uint64_t count,
                   const std::string& field) {
    cursor.Require(count, field);
    const std::size_t start = record.size();
    record.resize(start + static_cast<std::size_t>(count));
    cursor.Read(std::span(record).subspan(start), field);
    return start;
}

/// The record at the cursor (the layout is in BBBEntry.cpp).
SourceRecord ReadRecord(DirectoryCursor& cursor) {
    SourceRecord record;
    auto& bytes = record.bytes;
    Append(cursor, bytes, FixedRecordSize, "entry record");
    const std::uint32_t nameLength = LoadU32(bytes.data() + 24);
    const std::size_t nameAt =
        Append(cursor, bytes, nameLength, "entry name of NameLength " + std::to_string(nameLength));
    const auto name = std::span(bytes).subspan(nameAt, nameLength);
    record.name = core::AnsiToUtf8(name.first(static_cast<std::size_t>(
        std::find(name.begin(), name.end(), std::uint8_t{0}) - name.begin())));
    const std::size_t middle = Append(cursor, bytes, 12, "entry record after the name");
    const std::uint32_t devLength = LoadU32(bytes.data() + middle + 8);
    Append(cursor, bytes, devLength, "dev file name of DevNameLength " + std::to_string(devLength));
    const std::size_t extraAt = Append(cursor, bytes, 4, "ExtraSize");
    const std::uint32_t extraSize = LoadU32(bytes.data() + extraAt);
    Append(cursor, bytes, extraSize, "extra block of ExtraSize " + std::to_string(extraSize));
    record.size = LoadU32(bytes.data() + RecordSizeField);
    record.offset = LoadU32(bytes.data() + RecordOffsetField);
    return record;
}
} // namespace

std::uint32_t LoadU32(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, 4); // files are little-endian
    return value;
}

void StoreU32(std::uint8_t* bytes, std::uint32_t value) {
    std::memcpy(bytes, &value, 4);
}

SourceArchive ReadSourceArchive(CLRCore::FileStream& file) {
    SourceArchive archive;
    file.SetPosition(0);
    core::ReadRecord(file, archive.header, "archive header");
    archive.length = static_cast<std::uint64_t>(file.Length());
    const std::uint32_t fileCount = LoadU32(archive.header.data() + 24);
    archive.directoryOffset = LoadU32(archive.header.data() + 28);
    if (archive.directoryOffset > archive.length)
        core::ThrowFormatError(file.Path(), 28,
                               "DirectoryOffset " + std::to_string(archive.directoryOffset) +
                                   " lies past the end of the archive (length " +
                                   std::to_string(archive.length) + ")");
    file.SetPosition(static_cast<std::int64_t>(archive.directoryOffset));
    DirectoryCursor cursor(file, DirectoryWindow);
    cursor.Read(archive.devHeader, "directory header (BBBDevHeader)");
    cursor.Require(fileCount * MinimumRecordSize,
                   "directory of FileCount " + std::to_string(fileCount) + " entries");
    archive.records.reserve(fileCount);
    for (std::uint32_t i = 0; i < fileCount; ++i)
        archive.records.push_back(ReadRecord(cursor));
    archive.directoryEnd = cursor.Position();
    return archive;
}

} // namespace Morvane::BBB::internal
