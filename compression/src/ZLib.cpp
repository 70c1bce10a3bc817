/*
 * Implements the ZLib operations by handing the caller's buffers to libdeflate and turning its
 * answers into byte counts or exceptions. Signed lengths are checked first and only then widened
 * to size_t. Uncompress and Compress each allocate a codec for the one call and free it on the way
 * out, so calls share no state here. Sizing a destination with CompressBound before Compress
 * leaves room for the worst case.
 */
#include <Morvane/Data/ZLib.h>

#include <libdeflate.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace Morvane::Data {

namespace {

// Runs when the owning unique_ptr leaves scope, so the throws that follow a failed decode still
// free the decompressor.
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Has to run before a length is cast to size_t: -1 would become the largest size_t value and
// libdeflate would run far past the buffer. Zero passes.
void RequireLength(const char* operation, const char* name, std::int32_t length) {
    if (length < 0)
        throw std::runtime_error(std::string("ZLib::") + operation + ": negative " + name + " " +
                                 std::to_string(length));
}

constexpr int MaximumLevel = 12;

} // namespace

std::uint32_t ZLib::CRC32(std::uint32_t seed, const void* data, std::int32_t length) {
    RequireLength("CRC32", "length", length);
    // Returning the seed keeps a chained checksum unchanged by an empty piece, and data may then
    // be null.
    if (length == 0)
        return seed;
    return libdeflate_crc32(seed, data, static_cast<std::size_t>(length));
}

std::int32_t ZLib::Uncompress(void* dest, std::int32_t destCapacity, const void* source,
                              std::int32_t sourceLength) {
    RequireLength("Uncompress", "destination capacity", destCapacity);
    RequireLength("Uncompress", "source length", sourceLength);
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    // Because libdeflate gets a place to store the count, output shorter than the destination
    // counts as success; with a null pointer it would demand an exact fill.
    std::size_t written = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        decompressor.get(), source, static_cast<std::size_t>(sourceLength), dest,
        static_cast<std::size_t>(destCapacity), &written);
    switch (result) {
    case LIBDEFLATE_SUCCESS:
        return static_cast<std::int32_t>(written);
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        throw std::runtime_error("ZLib::Uncompress: the data expand past the destination's " +
                                 std::to_string(destCapacity) + " bytes");
    default:
        throw std::runtime_error("ZLib::Uncompress: the compressed data are damaged");
    }
}

std::int32_t ZLib::Compress(void* dest, std::int32_t destCapacity, const void* source,
                            std::int32_t sourceLength, std::int32_t level) {
    RequireLength("Compress", "destination capacity", destCapacity);
    RequireLength("Compress", "source length", sourceLength);
    // Replaced before the ceiling test, so -1 compresses at 6, while 12 passes unchanged and 13
    // throws.
    if (level < 0)
        level = 6;
    if (level > MaximumLevel)
        throw std::runtime_error("ZLib::Compress: level " + std::to_string(level) +
                                 " is past the highest, 12");
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(level));
    if (!compressor)
        throw std::bad_alloc();
    const std::size_t written =
        libdeflate_zlib_compress(compressor.get(), source, static_cast<std::size_t>(sourceLength),
                                 dest, static_cast<std::size_t>(destCapacity));
    // Zero is libdeflate's sign for lack of room. It can't be a real size, since even empty input
    // yields a header and a checksum.
    if (written == 0)
        throw std::runtime_error("ZLib::Compress: the compressed data do not fit the "
                                 "destination's " +
                                 std::to_string(destCapacity) + " bytes");
    return static_cast<std::int32_t>(written);
}

std::int32_t ZLib::CompressBound(std::int32_t sourceLength) {
    RequireLength("CompressBound", "source length", sourceLength);
    // The bound does not depend on the compressor's level; any compressor answers it.
    const std::size_t bound =
        libdeflate_zlib_compress_bound(nullptr, static_cast<std::size_t>(sourceLength));
    // The bound is larger than the source, so a source length near 2147483647 gives a bound that
    // the signed result can't hold.
    if (bound > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::runtime_error("ZLib::CompressBound: the source is too large");
    return static_cast<std::int32_t>(bound);
}

} // namespace Morvane::Data
