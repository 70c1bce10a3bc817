#pragma once

#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/STB/Export.h>

#include <array>
#include <cstdint>

namespace Morvane::CLRCore::detail {
class ByteReader;
}

namespace Morvane::STB {

/// One flora record of a level: three graphics ids and further values, held as the raw
/// 64 bytes of the file. Changes stay in memory.
class MORVANE_STB_API Flora {
public:
    /// Size of a flora record (STBFloraHeader).
    static constexpr std::size_t RecordSize = 64;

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

private:
    friend class STBFile;

    /// Read over the cursor that a level's block is read through.
    void Read(CLRCore::detail::ByteReader& cursor);

    std::array<std::uint8_t, RecordSize> m_Header{};
};

} // namespace Morvane::STB
