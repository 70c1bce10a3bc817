#pragma once

#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/STB/Export.h>

#include <array>
#include <cstdint>
#include <span>

namespace Morvane::CLRCore::detail {
class ByteReader;
}

namespace Morvane::STB {

/// One field of the flora record, as the record's dump labels it.
struct FloraField {
    enum class Kind {
        U32,   ///< unsigned 32-bit integer
        F32,   ///< 32-bit IEEE 754 float
        U8,    ///< unsigned byte
        Bytes, ///< four bytes that nothing interprets
    };
    const char* m_Name; ///< "gfx1", "x", "rx", ...; "unused24" and "unused60" for the Bytes
    std::size_t m_At;   ///< offset in the record
    Kind m_Kind;
};

/// One flora record of a level: three graphics ids and further values, held as the raw
/// 64 bytes of the file. A level written back (STBWriter) writes these bytes as they are.
class MORVANE_STB_API Flora {
public:
    /// Size of a flora record (STBFloraHeader).
    static constexpr std::size_t RecordSize = 64;
    using Record = std::array<std::uint8_t, RecordSize>;

    /// Every field of the record, in record order, covering all 64 bytes once.
    static std::span<const FloraField> Fields();

    /// A flora whose record is all zero.
    Flora();

    /// Reads the 64-byte record at the file's position (leaving the file after it) and
    /// writes its dump to std::cout, naming each graphics id through the content manager.
    /// Throws std::runtime_error naming the file and the offset, with the record unchanged
    /// and nothing written, when fewer than 64 bytes are left.
    void Read(CLRCore::FileStream& file);

    /// Graphics id `index` (0, 1 or 2): the u32 at offset 4 * index.
    /// Throws std::out_of_range for another index.
    std::uint32_t GraphicsID(std::int32_t index) const;
    /// Sets graphics id `index`; throws std::out_of_range (record unchanged) for an index
    /// other than 0, 1 or 2.
    void SetGraphicsID(std::int32_t index, std::uint32_t value);

    /// The float at offset 28 (dumped as "rx").
    float X() const;
    void SetX(float value);
    /// The float at offset 32 (dumped as "ry").
    float Y() const;
    void SetY(float value);

    /// The whole record, as read or as changed by the setters.
    const Record& Bytes() const { return m_Header; }
    /// Replaces the whole record: every byte is kept as given, floats by their bits.
    void SetBytes(const Record& bytes) { m_Header = bytes; }

    /// Same bytes.
    bool operator==(const Flora& other) const { return m_Header == other.m_Header; }

private:
    friend class STBFile;

    /// Read over the cursor that a level's block is read through.
    void Read(CLRCore::detail::ByteReader& cursor);

    Record m_Header{};
};

} // namespace Morvane::STB
