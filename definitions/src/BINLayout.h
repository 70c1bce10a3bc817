#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Morvane::BIN::detail {

/// The fixed parts of the definitions file's layout (after the BINFile::HeaderSize header),
/// shared by its reader and its writer.
inline constexpr std::size_t XboxMarkerAt = 1;       ///< header byte that marks the Xbox
inline constexpr std::uint8_t XboxMarker = 0xAA;     ///< its value on the Xbox
inline constexpr std::size_t EntryCountAt = 9;       ///< uint32 N
inline constexpr std::size_t MainTableAt = 13;       ///< N rows of MainRowSize bytes
inline constexpr std::size_t MainRowSize = 12;       ///< DefinitionOffset, NameRef, DefinitionIndex
inline constexpr std::size_t DefinitionOffsetIn = 0; ///< uint32 in a main table row
inline constexpr std::size_t NameRefIn = 4;          ///< uint32 in a main table row
inline constexpr std::size_t DefinitionIndexIn = 8;  ///< uint32 in a main table row
inline constexpr std::size_t SecondRowSize = 8;      ///< FirstEntry, BlockOffset
inline constexpr std::size_t FirstEntryIn = 0;       ///< uint32 in a second table row
inline constexpr std::size_t BlockOffsetIn = 4;      ///< uint32 in a second table row
inline constexpr std::uint32_t NoName = 0xFFFFFFFF;  ///< PC NameRef of an entry without a name

/// Where the block count R follows the main table of `entryCount` rows, and the second
/// table (R rows), the data area's size and the data area follow it.
inline constexpr std::uint64_t RowCountAt(std::uint64_t entryCount) {
    return MainTableAt + MainRowSize * entryCount;
}
inline constexpr std::uint64_t SecondTableAt(std::uint64_t entryCount) {
    return RowCountAt(entryCount) + 4;
}
inline constexpr std::uint64_t AreaSizeAt(std::uint64_t entryCount, std::uint64_t rowCount) {
    return SecondTableAt(entryCount) + SecondRowSize * rowCount;
}
inline constexpr std::uint64_t AreaAt(std::uint64_t entryCount, std::uint64_t rowCount) {
    return AreaSizeAt(entryCount, rowCount) + 4;
}

inline bool IsXboxHeader(std::span<const std::uint8_t> header) {
    return header.size() > XboxMarkerAt && header[XboxMarkerAt] == XboxMarker;
}

} // namespace Morvane::BIN::detail
