// The compression layer on zlib, where libdeflate is absent (the Windows cross build).
#include "ZLibChecks.h"

#include <Morvane/Data/ZLib.h>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace Morvane::Data {

namespace {

// zlib's levels stop at 9; libdeflate's 10 to 12 (its slowest) are zlib's smallest.
constexpr int ZlibMaximumLevel = 9;

// One z_stream for inflate or deflate, ended on every path.
class Stream {
public:
    explicit Stream(int (*end)(z_streamp)) : m_End(end) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (m_Started)
            m_End(&m_Stream);
    }
    z_stream& Get() { return m_Stream; }
    void Started(int result) {
        if (result == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (result != Z_OK)
            throw std::runtime_error("ZLib: zlib refused to start a stream");
        m_Started = true;
    }
    void Bind(const void* source, std::int32_t sourceLength, void* dest,
              std::int32_t destCapacity) {
        // zlib takes its input through a non-const pointer but never writes to it.
        m_Stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
        m_Stream.avail_in = static_cast<uInt>(sourceLength);
        m_Stream.next_out = static_cast<Bytef*>(dest);
        m_Stream.avail_out = static_cast<uInt>(destCapacity);
    }

private:
    z_stream m_Stream{};
    int (*m_End)(z_streamp);
    bool m_Started = false;
};

} // namespace

std::uint32_t ZLib::CRC32(std::uint32_t seed, const void* data, std::int32_t length) {
    detail::RequireLength("CRC32", "length", length);
    if (length == 0)
        return seed;
    return static_cast<std::uint32_t>(
        crc32(seed, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

std::int32_t ZLib::Uncompress(void* dest, std::int32_t destCapacity, const void* source,
                              std::int32_t sourceLength) {
    detail::RequireLength("Uncompress", "destination capacity", destCapacity);
    detail::RequireLength("Uncompress", "source length", sourceLength);
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    detail::CheckStreamHeader(bytes, sourceLength);
    const auto deflateLength = static_cast<std::int32_t>(static_cast<std::size_t>(sourceLength) -
                                                         detail::StreamHeaderSize);
    Stream stream(inflateEnd);
    // Raw deflate: the frame around it is checked as the other engine checks it.
    stream.Started(inflateInit2(&stream.Get(), -MAX_WBITS));
    stream.Bind(bytes + detail::StreamHeaderSize, deflateLength, dest, destCapacity);
    const int result = inflate(&stream.Get(), Z_FINISH);
    if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (result != Z_STREAM_END) {
        // Short of the stream's end with the destination full: the data go on past it.
        if ((result == Z_BUF_ERROR || result == Z_OK) && stream.Get().avail_out == 0)
            detail::ThrowExpandsPast(destCapacity);
        detail::ThrowDamaged();
    }
    const auto written = destCapacity - static_cast<std::int32_t>(stream.Get().avail_out);
    const std::uint32_t checksum = static_cast<std::uint32_t>(adler32(
        adler32(0, nullptr, 0), static_cast<const Bytef*>(dest), static_cast<uInt>(written)));
    detail::CheckStreamTrailer(stream.Get().next_in, stream.Get().avail_in, checksum);
    return written;
}

std::int32_t ZLib::Compress(void* dest, std::int32_t destCapacity, const void* source,
                            std::int32_t sourceLength, std::int32_t level) {
    detail::RequireLength("Compress", "destination capacity", destCapacity);
    detail::RequireLength("Compress", "source length", sourceLength);
    const int zlibLevel = std::min(detail::CompressionLevel(level), ZlibMaximumLevel);
    Stream stream(deflateEnd);
    stream.Started(deflateInit(&stream.Get(), zlibLevel));
    stream.Bind(source, sourceLength, dest, destCapacity);
    const int result = deflate(&stream.Get(), Z_FINISH);
    if (result != Z_STREAM_END)
        detail::ThrowDoesNotFit(destCapacity);
    return destCapacity - static_cast<std::int32_t>(stream.Get().avail_out);
}

std::int32_t ZLib::CompressBound(std::int32_t sourceLength) {
    detail::RequireLength("CompressBound", "source length", sourceLength);
    // compressBound covers deflate at every level with zlib's default window and memory.
    const uLong bound = compressBound(static_cast<uLong>(sourceLength));
    if (bound > static_cast<uLong>(std::numeric_limits<std::int32_t>::max()))
        detail::ThrowTooLarge();
    return static_cast<std::int32_t>(bound);
}

} // namespace Morvane::Data
