#pragma once

#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/STB/Level.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Morvane::STB::internal {

/// The name of the archive entry that holds the level table.
inline constexpr const char* CommonHeaderName = "__STATIC_MAP_COMMON_HEADER__";
/// A level name holds at most 255 bytes before its zero byte.
inline constexpr std::size_t MaxLevelName = 255;

/// One pair of the level table as stored.
struct TablePair {
    std::string m_Name;       ///< the 8-bit bytes, without the zero byte
    std::uint32_t m_Offset{}; ///< counted from the start of the table entry's data
};

/*
 * Level table: the data of the entry "__STATIC_MAP_COMMON_HEADER__", little-endian.
 *
 *   offset  width     field
 *   0       4         LevelCount
 *   4       variable  LevelCount pairs:
 *                       level name  1 to 256 bytes, 8-bit text ending with a zero byte
 *                       offset      4 bytes, the level block's position counted from the
 *                                   start of the entry's data (summed as unsigned 32-bit)
 */
/// Reads the pairs of the table at the cursor, in table order. `each` sees every pair as
/// it is read (so that a caller keeps what was read when a later pair fails).
template <class Each> void ReadLevelTable(CLRCore::detail::ByteReader& reader, Each&& each) {
    /// The shortest pair: an empty name's zero byte and the offset.
    constexpr std::uint64_t MinimumPairSize = 1 + 4;
    const std::uint32_t levelCount = reader.U32("LevelCount of the level table");
    reader.Require(levelCount * MinimumPairSize,
                   "level table of LevelCount " + std::to_string(levelCount) + " pairs");
    for (std::uint32_t i = 0; i < levelCount; ++i) {
        const auto name = reader.ZString("level name", MaxLevelName);
        TablePair pair{std::string(name.begin(), name.end()), 0};
        pair.m_Offset = reader.U32("level offset");
        each(std::move(pair), levelCount);
    }
}

/// Reads a level block's fields and FloraCount at the cursor (the diagnostic values go to
/// `diagnostics` when it is not null), returning the level without flora and the count,
/// checked against the bytes left.
struct BlockStart {
    std::unique_ptr<Level> m_Level;
    std::uint32_t m_FloraCount{};
};
BlockStart ReadBlockStart(CLRCore::detail::ByteReader& block, std::ostream* diagnostics);

/// Reads a whole level block at the cursor, writing nothing.
std::unique_ptr<Level> ReadLevelQuietly(CLRCore::detail::ByteReader& block);

/// The 8-bit form of a level name, or std::invalid_argument naming it: a name without an
/// 8-bit form, holding a zero byte, or longer than 255 bytes.
std::string StorableLevelName(const std::string& name);

} // namespace Morvane::STB::internal
