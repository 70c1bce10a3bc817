/*
 * Allocates and frees byte memory at a fixed alignment, and asks Linux to back large buffers with
 * huge pages; without that support the request does nothing.
 */
#include <Morvane/CLRCore/detail/AlignedBuffer.h>

#include <new>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Morvane::CLRCore::detail {

AlignedBuffer::AlignedBuffer(std::size_t size)
    : m_Data(static_cast<std::uint8_t*>(::operator new (size, std::align_val_t{Alignment}))),
      m_Size(size) {}

// Must pass the alignment used at allocation, since plain operator delete cannot free such memory.
AlignedBuffer::~AlignedBuffer() {
    ::operator delete (m_Data, std::align_val_t{Alignment});
}

void AdviseHugePages(std::uint8_t* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t LargeBuffer = 4 * 1024 * 1024;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (data == nullptr || size < LargeBuffer || page <= 0)
        return;
    const auto pageSize = static_cast<std::uintptr_t>(page);
    // Only whole pages inside the buffer are advised: with 4096-byte pages, address 5000 rounds up
    // to 8192.
    const auto start =
        (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) / pageSize * pageSize;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / pageSize * pageSize;
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace Morvane::CLRCore::detail
