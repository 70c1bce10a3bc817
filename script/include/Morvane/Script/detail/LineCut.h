#pragma once

#include <Morvane/Script/detail/Simd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Morvane::Script::detail {

/// Eight bytes at `data` with the lowest byte that is U+0020 marked by its high bit:
/// (v - 0x01..) & ~v & 0x80.. marks the lowest zero byte of v exactly.
inline std::uint64_t SpacesOfWord(const char* data) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    word ^= ones * ' ';
    return (word - ones) & ~word & highs;
}

/// The position of the first U+0020 among the `size` bytes at `data`, or npos. Reads only
/// those bytes: 16 bytes or more in blocks of 16 where vectors run, else 8 a word at a time,
/// the last block overlapping the one before.
inline std::size_t FirstSpace(const char* data, std::size_t size) {
    if (simd::kVectors && size >= 16) {
        // Most keys end within the first 16 bytes: that block first, outside the loop.
        if (const unsigned hits = simd::Equal16(data, ' '); hits != 0)
            return static_cast<std::size_t>(std::countr_zero(hits));
        if (size == 16)
            return std::string_view::npos;
        for (std::size_t i = 16;; i += 16) {
            if (size - i < 16)
                i = size - 16; // the bytes before i hold no space
            const unsigned hits = simd::Equal16(data + i, ' ');
            if (hits != 0)
                return i + static_cast<std::size_t>(std::countr_zero(hits));
            if (size - i <= 16)
                return std::string_view::npos;
        }
    }
    if constexpr (std::endian::native == std::endian::little) {
        if (size >= 8) {
            std::uint64_t hits = SpacesOfWord(data);
            if (hits != 0)
                return static_cast<std::size_t>(std::countr_zero(hits)) / 8;
            for (std::size_t i = 8; i < size; i += 8) {
                const std::size_t at = size - i < 8 ? size - 8 : i; // the last word overlaps
                hits = SpacesOfWord(data + at);
                if (hits != 0)
                    return at + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
            }
            return std::string_view::npos;
        }
    }
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == ' ')
            return i;
    return std::string_view::npos;
}

/// The position of the terminator of a line of `size` bytes at `data` (not empty): its last
/// character, that is the start of its last UTF-8 sequence, not its last byte.
inline std::size_t TerminatorOf(const char* data, std::size_t size) {
    std::size_t terminator = size - 1;
    while (terminator > 0 && size - terminator < 4 &&
           (static_cast<unsigned char>(data[terminator]) & 0xC0) == 0x80)
        --terminator;
    return terminator;
}

/// A trimmed line that is not empty, sorted as Parser::ParseLine sorts it: an argument line
/// (`argument`) is the text before the first U+0020, at position 1 or more, and the text after
/// it less the terminator (empty when the space is the last character); a command line is the
/// line less its terminator, in `name`. Both lie within the line.
struct CutLine {
    std::string_view name;
    std::string_view value;
    bool argument;
};

/// The line at `data` cut at `space`, its first U+0020 (npos for none), with
/// its terminator at `terminator`.
inline CutLine CutAt(const char* data, std::size_t space, std::size_t terminator) {
    if (space == std::string_view::npos || space == 0)
        return {std::string_view(data, terminator), {}, false};
    const std::size_t valueLength = terminator > space ? terminator - space - 1 : 0;
    return {std::string_view(data, space), std::string_view(data + space + 1, valueLength), true};
}

inline CutLine Cut(const char* data, std::size_t size) {
    return CutAt(data, FirstSpace(data, size), TerminatorOf(data, size));
}

} // namespace Morvane::Script::detail
