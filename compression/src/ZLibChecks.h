#pragma once

// Argument checks that every compression engine behind ZLib makes the same way.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace Morvane::Data::detail {

inline void RequireLength(const char* operation, const char* name, std::int32_t length) {
    if (length < 0)
        throw std::runtime_error(std::string("ZLib::") + operation + ": negative " + name + " " +
                                 std::to_string(length));
}

/// The level Compress uses: a negative level stands for 6, one past 12 is refused.
inline int CompressionLevel(std::int32_t level) {
    constexpr int MaximumLevel = 12;
    if (level < 0)
        return 6;
    if (level > MaximumLevel)
        throw std::runtime_error("ZLib::Compress: level " + std::to_string(level) +
                                 " is past the highest, 12");
    // The result lies in 0 to 12. An engine with a lower ceiling caps it afterwards, as the zlib
    // one does: 12 becomes 9 there.
    return level;
}

// Being noreturn lets a caller end a switch case or a non-void function with this call, with no
// break or return after it.
[[noreturn]] inline void ThrowExpandsPast(std::int32_t destCapacity) {
    throw std::runtime_error("ZLib::Uncompress: the data expand past the destination's " +
                             std::to_string(destCapacity) + " bytes");
}

[[noreturn]] inline void ThrowDamaged(const std::string& why = {}) {
    throw std::runtime_error("ZLib::Uncompress: the compressed data are damaged" +
                             (why.empty() ? why : " (" + why + ")"));
}

/// A zlib stream (RFC 1950) is a two-byte header, raw deflate data and the data's Adler-32,
/// big-endian. Every engine decodes the deflate data itself and leaves the frame to these
/// checks, so that both refuse the same streams with the same messages.
constexpr std::size_t StreamHeaderSize = 2;
constexpr std::size_t StreamTrailerSize = 4;

/// Checks the header of the `sourceLength` bytes at `source`: method deflate, a window of at
/// most 32 KiB, the check bits, and no preset dictionary (which no caller can supply).
inline void CheckStreamHeader(const std::uint8_t* source, std::int32_t sourceLength) {
    if (static_cast<std::size_t>(sourceLength) < StreamHeaderSize)
        ThrowDamaged("shorter than a zlib header");
    const unsigned method = source[0] & 0x0Fu;
    const unsigned window = source[0] >> 4;
    if (method != 8 || window > 7 || ((source[0] << 8) | source[1]) % 31 != 0)
        ThrowDamaged("no zlib header");
    if ((source[1] & 0x20u) != 0)
        throw std::runtime_error("ZLib::Uncompress: the stream needs a preset dictionary (its "
                                 "header asks for one), which no caller supplies");
}

/// Checks what follows the deflate data: exactly the Adler-32 of the decompressed data
/// (`adler`), with nothing after it, since a caller hands one stream's bytes exactly.
inline void CheckStreamTrailer(const std::uint8_t* trailer, std::size_t left, std::uint32_t adler) {
    if (left < StreamTrailerSize)
        ThrowDamaged("the stream ends before its Adler-32 checksum");
    const std::uint32_t stored = (std::uint32_t{trailer[0]} << 24) |
                                 (std::uint32_t{trailer[1]} << 16) |
                                 (std::uint32_t{trailer[2]} << 8) | std::uint32_t{trailer[3]};
    if (stored != adler) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "the decompressed data's Adler-32 is %08X, the stream records %08X",
                      static_cast<unsigned>(adler), static_cast<unsigned>(stored));
        throw std::runtime_error(std::string("ZLib::Uncompress: wrong checksum: ") + text);
    }
    if (left > StreamTrailerSize)
        throw std::runtime_error("ZLib::Uncompress: " + std::to_string(left - StreamTrailerSize) +
                                 " bytes follow the end of the zlib stream (garbage or a second "
                                 "stream)");
}

[[noreturn]] inline void ThrowDoesNotFit(std::int32_t destCapacity) {
    throw std::runtime_error("ZLib::Compress: the compressed data do not fit the destination's " +
                             std::to_string(destCapacity) + " bytes");
}

[[noreturn]] inline void ThrowTooLarge() {
    throw std::runtime_error("ZLib::CompressBound: the source is too large");
}

} // namespace Morvane::Data::detail
