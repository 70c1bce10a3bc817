/*
 * Measures names in their 8-bit form and hashes them for the name enumeration value. Text made
 * only of ASCII bytes is its own 8-bit form and skips the conversion; other text goes through
 * Utf8ToAnsi first.
 */
#include "AnsiName.h"

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/Data/ZLib.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace Morvane::BIN::detail {

bool IsAscii(std::string_view text) {
    std::uint8_t any = 0;
    // ORs all bytes together, so one high byte is enough to show in the result: 0x61 | 0xC3 gives
    // 0xE3, which is not below 0x80.
    for (const char c : text)
        any |= static_cast<std::uint8_t>(c);
    return any < 0x80;
}

std::size_t StorableLength(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos)
        throw std::invalid_argument(std::string(what) + " \"" +
                                    std::string(text.substr(0, text.find('\0'))) +
                                    "...\" holds a zero character, which the files cannot store");
    if (IsAscii(text))
        return text.size();
    return CLRCore::detail::Utf8ToAnsi(text).size();
}

std::uint32_t NameEnumOfAnsi(std::span<const std::uint8_t> ansi) {
    // CRC32 takes a signed 32-bit length, so a larger size would not survive the cast below.
    if (ansi.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("a name of " + std::to_string(ansi.size()) + " bytes is too long");
    return ~Data::ZLib::CRC32(0xFFFFFFFFu, ansi.data(), static_cast<std::int32_t>(ansi.size()));
}

std::uint32_t NameEnumOf(std::string_view text) {
    if (IsAscii(text))
        return NameEnumOfAnsi(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const std::string ansi = CLRCore::detail::Utf8ToAnsi(text);
    return NameEnumOfAnsi(
        std::span(reinterpret_cast<const std::uint8_t*>(ansi.data()), ansi.size()));
}

} // namespace Morvane::BIN::detail
