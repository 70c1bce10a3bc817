#pragma once

#include <Morvane/CLRCore/detail/ByteReader.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Morvane::CLRCore::detail {

/// Appends little-endian values to a byte vector: the one way the writers (and the tests'
/// fixtures) assemble bytes. Fields known only later are reserved first and patched at
/// their offsets; a patch outside the bytes written is a mistake of the caller
/// (std::out_of_range).
class ByteWriter {
public:
    ByteWriter& U8(std::uint8_t value) {
        m_Bytes.push_back(value);
        return *this;
    }
    ByteWriter& U16(std::uint16_t value) { return Raw(&value, 2); }
    ByteWriter& U32(std::uint32_t value) { return Raw(&value, 4); }
    ByteWriter& I32(std::int32_t value) { return Raw(&value, 4); }
    ByteWriter& F32(float value) { return Raw(&value, 4); }
    ByteWriter& Bytes(std::span<const std::uint8_t> bytes) {
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    /// The characters of `text` as bytes, without a terminator.
    ByteWriter& Text(std::string_view text) { return Raw(text.data(), text.size()); }
    /// `text` and a zero byte.
    ByteWriter& ZText(std::string_view text) { return Text(text).U8(0); }
    ByteWriter& Fill(std::size_t count, std::uint8_t value = 0) {
        m_Bytes.insert(m_Bytes.end(), count, value);
        return *this;
    }
    /// Appends `count` zero bytes and returns them, for a caller that fills them in place
    /// (a compressor writing into its bound); Truncate then drops what it left unused.
    std::span<std::uint8_t> Room(std::size_t count) {
        const std::size_t at = m_Bytes.size();
        m_Bytes.resize(at + count);
        return std::span(m_Bytes).subspan(at);
    }
    /// Drops the bytes from `size` on (nothing when there are fewer).
    void Truncate(std::size_t size) {
        if (size < m_Bytes.size())
            m_Bytes.resize(size);
    }
    void Reserve(std::size_t capacity) { m_Bytes.reserve(capacity); }

    /// Overwrites the bytes at `offset` (for sizes and offsets known only later).
    ByteWriter& PatchU16(std::size_t offset, std::uint16_t value) {
        StoreLE(std::span(m_Bytes), offset, value);
        return *this;
    }
    ByteWriter& PatchU32(std::size_t offset, std::uint32_t value) {
        StoreLE(std::span(m_Bytes), offset, value);
        return *this;
    }

    std::size_t Size() const { return m_Bytes.size(); }
    const std::vector<std::uint8_t>& Get() const { return m_Bytes; }
    std::vector<std::uint8_t> Take() { return std::move(m_Bytes); }

private:
    ByteWriter& Raw(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        m_Bytes.insert(m_Bytes.end(), bytes, bytes + size);
        return *this;
    }

    std::vector<std::uint8_t> m_Bytes;
};

} // namespace Morvane::CLRCore::detail
