#include "DiagnosticStream.h"

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/CLRCore/detail/FormatError.h>
#include <Morvane/STB/STBFile.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace Morvane::STB {

using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;
namespace detail = CLRCore::detail;

namespace {
constexpr const char* CommonHeaderName = "__STATIC_MAP_COMMON_HEADER__";
/// The archive header's DirectoryOffset, named in the error for a missing level table.
constexpr std::size_t DirectoryOffsetAt = 28;
/// A level name holds at most 255 bytes before its zero byte.
constexpr std::size_t MaxLevelName = 255;
/// The shortest pair of the level table: an empty name's zero byte and the offset.
constexpr std::uint64_t MinimumPairSize = 1 + 4;
/// Levels that the table is made room for before they are read (1 MiB of buckets).
constexpr std::uint32_t MaxReservedLevels = 128 * 1024;
/// The level table and a level's block are read in windows of this size rather than one
/// read per field.
constexpr std::size_t ReadWindow = 64 * 1024;
/// The parts of a level block ahead of its first field, not interpreted.
constexpr std::uint64_t BaseHeaderSize = 40;
constexpr std::uint64_t SectionHeaderSize = 56;
constexpr std::uint64_t OffsetHeaderSize = 21;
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
    if (!IsOpen())
        throw std::logic_error("STBFile::GetLevel: the archive is not open");
    if (m_Offsets && m_OffsetsOpen == OpenCount())
        return;
    m_Offsets.reset();
    const BBB::BBBEntry* header = Entries(std::string(CommonHeaderName));
    if (header == nullptr)
        detail::ThrowFormatError(ArchiveName(), LoadLE<std::uint32_t>(m_Header, DirectoryOffsetAt),
                                 std::string("the directory has no entry named ") +
                                     CommonHeaderName);

    const std::uint32_t base = header->FileOffset();
    ByteReader reader = ArchiveReader(base, ReadWindow);
    const std::uint32_t levelCount = reader.U32("LevelCount of the level table");
    reader.Require(levelCount * MinimumPairSize,
                   "level table of LevelCount " + std::to_string(levelCount) + " pairs");

    std::unordered_map<std::string, std::uint32_t> table;
    // A count is only a claim: room for at most MaxReservedLevels is made ahead.
    table.reserve(std::min<std::uint32_t>(levelCount, MaxReservedLevels));
    for (std::uint32_t i = 0; i < levelCount; ++i) {
        const auto name = reader.ZString("level name", MaxLevelName);
        const std::uint32_t offset = reader.U32("level offset");
        table.insert_or_assign(detail::Lower(detail::AnsiToUtf8(name)),
                               static_cast<std::uint32_t>(base + offset));
    }
    if (File() != nullptr)
        reader.SyncFile(); // after the table, not the read-ahead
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

    ByteReader block = ArchiveReader(found->second, ReadWindow);
    block.Skip(BaseHeaderSize, "STBLevBaseHeader");
    block.Skip(SectionHeaderSize, "STBLevSectionHeader");
    block.Skip(OffsetHeaderSize, "STBLevOffsetHeader");
    block.Skip(4, "level value at block offset 117");
    block.Skip(4, "level value at block offset 121");
    for (int i = 0; i < 5; ++i)
        block.Skip(4, "level float at block offset 125");
    block.Skip(4, "level value at block offset 145");
    out << "3rd: " << internal::Decimal(block.U32("Third")) << '\n';
    out << "3rdsize: " << internal::Decimal(block.U32("ThirdSize")) << '\n';
    out << "offset 3rd: " << internal::Decimal(block.U32("ThirdOffset")) << '\n';
    block.Skip(4, "level value at block offset 161");
    block.Skip(2, "level value at block offset 165");
    block.Skip(2, "level value at block offset 167");
    block.Skip(1, "level value at block offset 169");
    const std::uint32_t floraCount = block.U32("FloraCount");
    block.Require(floraCount * std::uint64_t{Flora::RecordSize},
                  "FloraCount " + std::to_string(floraCount) + " flora records");

    auto level = std::make_unique<Level>();
    level->Reserve(floraCount);
    out << "STB Level: " << name << '\n';
    for (std::uint32_t i = 0; i < floraCount; ++i) {
        STB::Flora flora;
        flora.Read(block);
        level->Add(flora);
    }
    if (File() != nullptr)
        block.SyncFile();
    return level;
}

} // namespace Morvane::STB
