#pragma once

#include <Morvane/CLRCore/Export.h>
#include <Morvane/CLRCore/detail/FormatError.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>

namespace Morvane::CLRCore::detail {

/// A cursor over untrusted bytes that checks every read against the end and throws
/// std::runtime_error naming the file, the offset and the field when a read would pass it.
/// Offsets in messages are counted from the start of the file: `base` is the file offset
/// of the first byte of `bytes` (non-zero for a reader over part of a file).
class MORVANE_CLRCORE_API ByteReader {
public:
    ByteReader(std::span<const std::uint8_t> bytes, std::filesystem::path file,
               std::uint64_t base = 0)
        : m_Bytes(bytes), m_File(std::move(file)), m_Base(base) {}

    std::size_t Position() const { return m_Position; }
    std::size_t Size() const { return m_Bytes.size(); }
    std::size_t Remaining() const { return m_Bytes.size() - m_Position; }
    const std::filesystem::path& File() const { return m_File; }
    std::uint64_t Base() const { return m_Base; }
    std::span<const std::uint8_t> Bytes() const { return m_Bytes; }

    /// Moves to `position` (the end itself allowed); throws past the end.
    void Seek(std::uint64_t position, std::string_view field);
    void Skip(std::uint64_t count, std::string_view field);
    /// Throws unless `count` more bytes are there.
    void Require(std::uint64_t count, std::string_view field) const;

    std::uint8_t U8(std::string_view field) { return Fixed<std::uint8_t>(field); }
    std::uint16_t U16(std::string_view field) { return Fixed<std::uint16_t>(field); }
    std::uint32_t U32(std::string_view field) { return Fixed<std::uint32_t>(field); }
    std::int32_t I32(std::string_view field) { return Fixed<std::int32_t>(field); }
    float F32(std::string_view field) { return Fixed<float>(field); }

    /// The next `count` bytes, in place.
    std::span<const std::uint8_t> Take(std::uint64_t count, std::string_view field);
    /// Copies the next `destination.size()` bytes.
    void Copy(std::span<std::uint8_t> destination, std::string_view field);
    /// The bytes up to the next zero byte, which must come within `maxLength` bytes (the
    /// zero not counted) and before the end; the cursor moves past the zero.
    std::span<const std::uint8_t> ZString(std::string_view field, std::size_t maxLength = SIZE_MAX);

    /// Throws the damaged-file error at the current position (or `offset`, relative to
    /// this reader's bytes).
    [[noreturn]] void Fail(std::string_view what) const { Fail(m_Position, what); }
    [[noreturn]] void Fail(std::uint64_t offset, std::string_view what) const;

private:
    template <class T> T Fixed(std::string_view field) {
        Require(sizeof(T), field);
        T value;
        std::memcpy(&value, m_Bytes.data() + m_Position, sizeof(T)); // files are little-endian
        m_Position += sizeof(T);
        return value;
    }

    std::span<const std::uint8_t> m_Bytes;
    std::filesystem::path m_File;
    std::uint64_t m_Base;
    std::size_t m_Position = 0;
};

/// Little-endian stores into a buffer that the caller sized.
inline void StoreU32(std::uint8_t* destination, std::uint32_t value) {
    std::memcpy(destination, &value, 4);
}
inline void StoreU16(std::uint8_t* destination, std::uint16_t value) {
    std::memcpy(destination, &value, 2);
}

} // namespace Morvane::CLRCore::detail
