#pragma once

#include <cstddef>
#include <cstdint>

namespace Morvane::BIN::detail {

/// The fixed parts of the definitions file's layout (after the BINFile::HeaderSize header),
/// shared by its reader and its writer.
inline constexpr std::size_t EntryCountAt = 9;      ///< uint32 N
inline constexpr std::size_t MainTableAt = 13;      ///< N rows of MainRowSize bytes
inline constexpr std::size_t MainRowSize = 12;      ///< DefinitionOffset, NameRef, DefinitionIndex
inline constexpr std::size_t SecondRowSize = 8;     ///< FirstEntry, BlockOffset
inline constexpr std::uint8_t XboxMarker = 0xAA;    ///< header byte 1 of the Xbox variant
inline constexpr std::uint32_t NoName = 0xFFFFFFFF; ///< PC NameRef of an entry without a name

inline bool IsXboxHeader(const std::uint8_t* header) {
    return header[1] == XboxMarker;
}

} // namespace Morvane::BIN::detail
