#pragma once

#include <Morvane/Data/Export.h>

#include <cstdint>

namespace Morvane::Data {

/// CRC-32 and the zlib stream format (RFC 1950 around RFC 1951 deflate data).
///
/// Every failure raises std::runtime_error saying what went wrong: a negative length, a
/// destination too small, damaged compressed data. No operation writes outside
/// `destCapacity` bytes of `dest` or reads outside `sourceLength` bytes of `source`.
struct MORVANE_DATA_API ZLib {
    /// The CRC-32 of `length` bytes continuing from `seed`, the same value as zlib's
    /// crc32(seed, data, length).
    static std::uint32_t CRC32(std::uint32_t seed, const void* data, std::int32_t length);
    /// Decodes the zlib stream that `source` holds into `dest`; returns the number of bytes
    /// written. The source is one stream exactly: bytes after its end (garbage or a second
    /// stream) are refused, as are a stream that needs a preset dictionary and one whose
    /// Adler-32 does not match its data, each with its own message.
    static std::int32_t Uncompress(void* dest, std::int32_t destCapacity, const void* source,
                                   std::int32_t sourceLength);
    /// Encodes `sourceLength` bytes as a zlib stream at `level` (0 to 12; 1 fastest, 9 and
    /// above the smallest; a negative level means 6); returns the number of bytes written.
    static std::int32_t Compress(void* dest, std::int32_t destCapacity, const void* source,
                                 std::int32_t sourceLength, std::int32_t level);
    /// A destination capacity that Compress never overflows for `sourceLength` bytes.
    static std::int32_t CompressBound(std::int32_t sourceLength);
};

} // namespace Morvane::Data
