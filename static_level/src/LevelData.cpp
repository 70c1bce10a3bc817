#include "LevelData.h"
#include "DiagnosticStream.h"

#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/detail/AnsiText.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace Morvane::STB::internal {

using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;

namespace {
/// The parts of a level block ahead of its first field, not interpreted.
constexpr std::size_t BaseHeaderSize = 40;
constexpr std::size_t SectionHeaderSize = 56;
constexpr std::size_t OffsetHeaderSize = 21;
} // namespace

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
 *   174     64 x FloraCount       flora records
 *
 * The bytes ahead of FloraCount are kept whole (Level::Fields), so that a level written
 * back keeps them byte for byte.
 */
BlockStart ReadBlockStart(ByteReader& block, std::ostream* diagnostics) {
    Level::BlockFields fields{};
    std::size_t at = 0;
    const auto copy = [&](std::size_t count, const std::string& field) {
        block.Copy(std::span(fields).subspan(at, count), field);
        at += count;
    };
    const auto value = [&](const char* label, const char* field) {
        copy(4, field);
        if (diagnostics != nullptr)
            *diagnostics << label << internal::Decimal(LoadLE<std::uint32_t>(fields, at - 4))
                         << '\n';
    };
    copy(BaseHeaderSize, "STBLevBaseHeader");
    copy(SectionHeaderSize, "STBLevSectionHeader");
    copy(OffsetHeaderSize, "STBLevOffsetHeader");
    copy(4, "level value at block offset 117");
    copy(4, "level value at block offset 121");
    for (int i = 0; i < 5; ++i)
        copy(4, "level float at block offset " + std::to_string(125 + 4 * i));
    copy(4, "level value at block offset 145");
    value("3rd: ", "Third");
    value("3rdsize: ", "ThirdSize");
    value("offset 3rd: ", "ThirdOffset");
    copy(4, "level value at block offset 161");
    copy(2, "level value at block offset 165");
    copy(2, "level value at block offset 167");
    copy(1, "level value at block offset 169");
    BlockStart start{std::make_unique<Level>(), block.U32("FloraCount")};
    block.Require(start.m_FloraCount * std::uint64_t{Flora::RecordSize},
                  "FloraCount " + std::to_string(start.m_FloraCount) + " flora records");
    start.m_Level->SetFields(fields);
    return start;
}

std::unique_ptr<Level> ReadLevelQuietly(ByteReader& block) {
    BlockStart start = ReadBlockStart(block, nullptr);
    Flora::Record record;
    Flora flora;
    for (std::uint32_t i = 0; i < start.m_FloraCount; ++i) {
        block.Copy(record, "flora record");
        flora.SetBytes(record);
        start.m_Level->AddFlora(flora);
    }
    return std::move(start.m_Level);
}

std::string StorableLevelName(const std::string& name) {
    const auto refuse = [&](const std::string& why) -> std::string {
        throw std::invalid_argument("level \"" + BBB::detail::EscapeControls(name) + "\": " + why);
    };
    std::string stored;
    try {
        stored = CLRCore::detail::Utf8ToAnsi(name);
    } catch (const std::invalid_argument&) {
        refuse("the name is not valid UTF-8 or holds a character that the archive's 8-bit "
               "text cannot hold");
    }
    if (stored.find('\0') != std::string::npos)
        refuse("the name holds a zero byte, which would end it");
    if (stored.size() > MaxLevelName)
        refuse("the name is " + std::to_string(stored.size()) +
               " bytes long in 8-bit text, more than the 255 that the level table holds");
    return stored;
}

} // namespace Morvane::STB::internal
