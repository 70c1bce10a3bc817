#include "DiagnosticStream.h"
#include "LevelData.h"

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
/// The archive header's DirectoryOffset, named in the error for a missing level table.
constexpr std::size_t DirectoryOffsetAt = 28;
/// Levels that the table is made room for before they are read (1 MiB of buckets).
constexpr std::uint32_t MaxReservedLevels = 128 * 1024;
/// The level table and a level's block are read in windows of this size rather than one
/// read per field.
constexpr std::size_t ReadWindow = 64 * 1024;
} // namespace

STBFile::STBFile() = default;
STBFile::~STBFile() = default;

// The level table's layout is beside ReadLevelTable; a later pair with the same name
// (letter case ignored) replaces an earlier one.
void STBFile::CheckOffsets() {
    if (!IsOpen())
        throw std::logic_error("STBFile::GetLevel: the archive is not open");
    if (m_Offsets && m_OffsetsOpen == OpenCount())
        return;
    m_Offsets.reset();
    const BBB::BBBEntry* header = Entries(std::string(internal::CommonHeaderName));
    if (header == nullptr)
        detail::ThrowFormatError(ArchiveName(), LoadLE<std::uint32_t>(m_Header, DirectoryOffsetAt),
                                 std::string("the directory has no entry named ") +
                                     internal::CommonHeaderName);

    const std::uint32_t base = header->FileOffset();
    ByteReader reader = ArchiveReader(base, ReadWindow);
    std::unordered_map<std::string, std::uint32_t> table;
    internal::ReadLevelTable(reader, [&](internal::TablePair pair, std::uint32_t levelCount) {
        // A count is only a claim: room for at most MaxReservedLevels is made ahead.
        if (table.empty())
            table.reserve(std::min<std::uint32_t>(levelCount, MaxReservedLevels));
        table.insert_or_assign(detail::Lower(detail::AnsiToUtf8(pair.m_Name.c_str())),
                               static_cast<std::uint32_t>(base + pair.m_Offset));
    });
    if (File() != nullptr)
        reader.SyncFile(); // after the table, not the read-ahead
    m_Offsets = std::move(table);
    m_OffsetsOpen = OpenCount();
}

// The level block's layout is beside ReadBlockStart.
std::unique_ptr<Level> STBFile::GetLevel(const std::string& name) {
    CheckOffsets();
    const auto found = m_Offsets->find(detail::Lower(name));
    std::ostream& out = std::cout;
    if (found == m_Offsets->end()) {
        out << "STB: Level " << name << " not found\n";
        return nullptr;
    }

    ByteReader block = ArchiveReader(found->second, ReadWindow);
    internal::BlockStart start = internal::ReadBlockStart(block, &out);
    const std::uint32_t floraCount = start.m_FloraCount;
    std::unique_ptr<Level> level = std::move(start.m_Level);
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
