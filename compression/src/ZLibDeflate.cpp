// The compression layer on libdeflate.
#include "ZLibChecks.h"

#include <Morvane/Data/ZLib.h>

#include <libdeflate.h>

#include <limits>
#include <memory>
#include <new>

namespace Morvane::Data {

namespace {

// The object comes from libdeflate's own allocator, so it must go back through libdeflate's free
// function. Held in a unique_ptr, it is released on the normal return and on every throw.
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

} // namespace

std::uint32_t ZLib::CRC32(std::uint32_t seed, const void* data, std::int32_t length) {
    detail::RequireLength("CRC32", "length", length);
    // libdeflate_crc32 answers a null pointer with its initial value 0, so without this an empty
    // range at a null address would lose the seed.
    if (length == 0)
        return seed;
    return libdeflate_crc32(seed, data, static_cast<std::size_t>(length));
}

std::int32_t ZLib::Uncompress(void* dest, std::int32_t destCapacity, const void* source,
                              std::int32_t sourceLength) {
    detail::RequireLength("Uncompress", "destination capacity", destCapacity);
    detail::RequireLength("Uncompress", "source length", sourceLength);
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    detail::CheckStreamHeader(bytes, sourceLength);
    // The header check has already refused lengths below 2, so this unsigned subtraction cannot
    // wrap. A source of exactly 2 bytes leaves 0.
    const std::size_t deflateLength =
        static_cast<std::size_t>(sourceLength) - detail::StreamHeaderSize;
    std::size_t consumed = 0;
    std::size_t written = 0;
    // Passing `&written` lets the output end short of the capacity; with a null pointer there,
    // libdeflate demands a destination filled exactly.
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        decompressor.get(), bytes + detail::StreamHeaderSize, deflateLength, dest,
        static_cast<std::size_t>(destCapacity), &consumed, &written);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
        detail::ThrowExpandsPast(destCapacity);
    if (result != LIBDEFLATE_SUCCESS)
        detail::ThrowDamaged();
    // An Adler-32 starts at 1, so empty output gives 1, the value that the trailer of an empty
    // stream holds.
    const std::uint32_t adler = libdeflate_adler32(1, dest, written);
    // `consumed` counts from after the header. In a 50-byte source with 42 bytes consumed, the
    // trailer starts at offset 44 and 6 bytes are left, 2 more than the checksum needs.
    detail::CheckStreamTrailer(bytes + detail::StreamHeaderSize + consumed,
                               deflateLength - consumed, adler);
    return static_cast<std::int32_t>(written);
}

std::int32_t ZLib::Compress(void* dest, std::int32_t destCapacity, const void* source,
                            std::int32_t sourceLength, std::int32_t level) {
    detail::RequireLength("Compress", "destination capacity", destCapacity);
    detail::RequireLength("Compress", "source length", sourceLength);
    // CompressionLevel either throws or returns 0 to 12, the range libdeflate accepts, so a null
    // result here means memory ran out.
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(detail::CompressionLevel(level)));
    if (!compressor)
        throw std::bad_alloc();
    const std::size_t written =
        libdeflate_zlib_compress(compressor.get(), source, static_cast<std::size_t>(sourceLength),
                                 dest, static_cast<std::size_t>(destCapacity));
    // Even an empty source produces a header and a trailer, so a size of 0 can only mean that the
    // stream did not fit.
    if (written == 0)
        detail::ThrowDoesNotFit(destCapacity);
    return static_cast<std::int32_t>(written);
}

std::int32_t ZLib::CompressBound(std::int32_t sourceLength) {
    detail::RequireLength("CompressBound", "source length", sourceLength);
    // The bound does not depend on the compressor's level; any compressor answers it.
    const std::size_t bound =
        libdeflate_zlib_compress_bound(nullptr, static_cast<std::size_t>(sourceLength));
    // The bound is larger than the source, so a length close to 2147483647 passes the check above
    // and still has a bound that the return type cannot hold.
    if (bound > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        detail::ThrowTooLarge();
    return static_cast<std::int32_t>(bound);
}

} // namespace Morvane::Data
