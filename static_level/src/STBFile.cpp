#include "DiagnosticStream.h"

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/CLRCore/detail/FormatError.h>
#include <Morvane/STB/STBFile.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <span>
#include <stdexcept>
#include <vector>

namespace Morvane::STB {

using CLRCore::FileStream;
namespace detail = CLRCore::detail;

namespace {
constexpr const char* CommonHeaderName = "__STATIC_MAP_COMMON_HEADER__";
/// A level name holds at most 255 bytes before its zero byte.
constexpr std::size_t MaxLevelName = 255;
/// The shortest pair of the level table: an empty name's zero byte and the offset.
constexpr std::uint64_t MinimumPairSize = 1 + 4;
/// Levels that the table is made room for before they are read (1 MiB of buckets).
constexpr std::uint32_t MaxReservedLevels = 128 * 1024;
/// The level table is read in windows of this size rather than one read per pair.
constexpr std::size_t TableWindow = 64 * 1024;

std::uint32_t LoadU32(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, 4); // files are little-endian
    return value;
}

/// Reads one field of `size` bytes (at most 56) and returns its first four bytes as u32.
std::uint32_t ReadField(FileStream& file, std::size_t size, const char* field) {
    std::uint8_t bytes[56] = {};
    detail::ReadRecord(file, std::span(bytes, size), field);
    return LoadU32(bytes);
}
} // namespace

STBFile::STBFile() = default;
STBFile::~STBFile() = default;

/*
 * Level table: the data of the entry "__STATIC_MAP_COMMON_HEADER__", little-endian.
 *
 *   offset  width     field
 *   0       4         LevelCount
 *   4       variable  LevelCount pairs:
 *                       level name  1 to 256 bytes, 8-bit text ending with a zero byte
 *                       offset      4 bytes, the level block's position counted from the
 *                                   start of the entry's data (summed as unsigned 32-bit)
 *
 * A later pair with the same name (letter case ignored) replaces an earlier one.
 */
void STBFile::CheckOffsets() {
    FileStream* file = File();
    if (file == nullptr)
        throw std::logic_error("STBFile::GetLevel: the archive is not open");
    if (m_Offsets && m_OffsetsOpen == OpenCount())
        return;
    m_Offsets.reset();
    const BBB::BBBEntry* header = Entries(std::string(CommonHeaderName));
    if (header == nullptr)
        detail::ThrowFormatError(file->Path(), LoadU32(m_Header.data() + 28),
                                 std::string("the directory has no entry named ") +
                                     CommonHeaderName);

    const std::uint32_t base = header->FileOffset();
    const std::int64_t length = file->Length();
    file->SetPosition(base);
    std::uint8_t count[4];
    detail::ReadRecord(*file, count, "LevelCount of the level table");
    const std::uint32_t levelCount = LoadU32(count);
    detail::RequireBytes(*file, levelCount * MinimumPairSize,
                         "level table of LevelCount " + std::to_string(levelCount) + " pairs");

    std::unordered_map<std::string, std::uint32_t> table;
    // A count is only a claim: room for at most MaxReservedLevels is made ahead.
    table.reserve(std::min<std::uint32_t>(levelCount, MaxReservedLevels));
    std::uint64_t position = std::uint64_t{base} + 4;
    // The pairs are read in windows of many at a time, each pair then parsed by a checked
    // cursor over what the longest pair could need (or what is left of the file).
    constexpr std::size_t LongestPair = MaxLevelName + 1 + 4;
    std::vector<std::uint8_t> window(TableWindow);
    std::uint64_t windowStart = position;
    std::size_t windowFill = 0;
    for (std::uint32_t i = 0; i < levelCount; ++i) {
        const std::uint64_t left = static_cast<std::uint64_t>(length) - position;
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(LongestPair, left));
        if (position + size > windowStart + windowFill) {
            windowStart = position;
            windowFill = static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), left));
            file->SetPosition(static_cast<std::int64_t>(position));
            detail::ReadRecord(*file, std::span(window.data(), windowFill), "level table pair");
        }
        const std::span<const std::uint8_t> bytes(
            window.data() + static_cast<std::size_t>(position - windowStart), size);
        detail::ByteReader reader(bytes, file->Path(), position);
        const auto name = reader.ZString("level name", MaxLevelName);
        const std::uint32_t offset = reader.U32("level offset");
        table.insert_or_assign(detail::Lower(detail::AnsiToUtf8(name)),
                               static_cast<std::uint32_t>(base + offset));
        position += reader.Position();
    }
    file->SetPosition(static_cast<std::int64_t>(position)); // after the table, not the read-ahead
    m_Offsets = std::move(table);
    m_OffsetsOpen = OpenCount();
}

/*
 * Level block at the table's offset, little-endian, offsets from the block's start:
 *
 *   offset  width   field
 *   0       40      STBLevBaseHeader      not interpreted
 *   40      56      STBLevSectionHeader   not interpreted
 *   96      21      STBLevOffsetHeader    not interpreted (so the fields below are odd)
 *   117     4, 4    two values, dropped
 *   125     5 x 4   five floats, dropped
 *   145     4       dropped
 *   149     4       Third         written as "3rd: {0}"
 *   153     4       ThirdSize     written as "3rdsize: {0}"
 *   157     4       ThirdOffset   written as "offset 3rd: {0}"
 *   161     4, 2, 2, 1            dropped
 *   170     4       FloraCount
 *   174     64 x FloraCount       flora records (Flora::Read)
 */
std::unique_ptr<Level> STBFile::GetLevel(const std::string& name) {
    CheckOffsets();
    const auto found = m_Offsets->find(detail::Lower(name));
    std::ostream& out = std::cout;
    if (found == m_Offsets->end()) {
        out << "STB: Level " << name << " not found\n";
        return nullptr;
    }

    FileStream& file = *File();
    file.SetPosition(found->second);
    ReadField(file, 40, "STBLevBaseHeader");
    ReadField(file, 56, "STBLevSectionHeader");
    ReadField(file, 21, "STBLevOffsetHeader");
    ReadField(file, 4, "level value at block offset 117");
    ReadField(file, 4, "level value at block offset 121");
    for (int i = 0; i < 5; ++i)
        ReadField(file, 4, "level float at block offset 125");
    ReadField(file, 4, "level value at block offset 145");
    out << "3rd: " << internal::Decimal(ReadField(file, 4, "Third")) << '\n';
    out << "3rdsize: " << internal::Decimal(ReadField(file, 4, "ThirdSize")) << '\n';
    out << "offset 3rd: " << internal::Decimal(ReadField(file, 4, "ThirdOffset")) << '\n';
    ReadField(file, 4, "level value at block offset 161");
    ReadField(file, 2, "level value at block offset 165");
    ReadField(file, 2, "level value at block offset 167");
    ReadField(file, 1, "level value at block offset 169");
    const std::uint32_t floraCount = ReadField(file, 4, "FloraCount");
    detail::RequireBytes(file, floraCount * std::uint64_t{Flora::RecordSize},
                         "FloraCount " + std::to_string(floraCount) + " flora records");

    auto level = std::make_unique<Level>();
    level->Reserve(floraCount);
    out << "STB Level: " << name << '\n';
    for (std::uint32_t i = 0; i < floraCount; ++i) {
        STB::Flora flora;
        flora.Read(file);
        level->Add(flora);
    }
    return level;
}

} // namespace Morvane::STB
