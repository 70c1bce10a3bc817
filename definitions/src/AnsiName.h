#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Morvane::BIN::detail {

/// The length in bytes of the 8-bit form of `text`. Throws std::invalid_argument naming
/// `what` when the text has no 8-bit form or holds a zero character (which would end the
/// name early in the file).
std::size_t StorableLength(std::string_view text, std::string_view what);

/// The name enumeration value of an 8-bit name: the complement of its CRC-32 seeded
/// with 0xFFFFFFFF.
std::uint32_t NameEnumOfAnsi(std::span<const std::uint8_t> ansi);
/// The name enumeration value of a UTF-8 name, over its 8-bit form. Throws
/// std::invalid_argument when the name has no 8-bit form.
std::uint32_t NameEnumOf(std::string_view text);

/// True when every byte of `text` is below 0x80 (its 8-bit form is itself).
bool IsAscii(std::string_view text);

} // namespace Morvane::BIN::detail
