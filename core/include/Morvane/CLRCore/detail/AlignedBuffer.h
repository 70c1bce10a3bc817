#pragma once

#include <Morvane/CLRCore/Export.h>

#include <cstddef>
#include <cstdint>

namespace Morvane::CLRCore::detail {

/// An uninitialised buffer aligned to 64 bytes (unaligned buffers halve the speed of large
/// copies on some machines), freed on destruction.
class MORVANE_CLRCORE_API AlignedBuffer {
public:
    static constexpr std::size_t Alignment = 64;

    /// Throws std::bad_alloc when the memory is not there.
    explicit AlignedBuffer(std::size_t size);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    std::uint8_t* Data() const { return m_Data; }
    std::size_t Size() const { return m_Size; }

private:
    std::uint8_t* m_Data;
    std::size_t m_Size;
};

/// Asks the system to back a large buffer (4 MiB or more) with huge pages before it is first
/// touched: its zero fill then costs a few hundred page faults instead of one per 4 KiB. Only
/// a hint, taken on Linux; elsewhere, and for smaller buffers, it does nothing.
MORVANE_CLRCORE_API void AdviseHugePages(std::uint8_t* data, std::size_t size);

} // namespace Morvane::CLRCore::detail
