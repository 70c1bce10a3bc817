/*
 * Implements the same helpers with Win32 calls, carrying each HANDLE in an int descriptor that Win
 * turns back. Reads and writes pass their offset in an OVERLAPPED and hold a PositionKept, so the
 * file's position is restored on return and on a throw alike. Copies always go through the buffer.
 */
#include "FileCopy.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void FailLast(const char* what, const fs::path& path) {
    throw fs::filesystem_error(
        what, path, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

// Widening through intptr_t extends the sign, which reverses the HandleToLong in OwnHandle;
// Windows handles carry only 32 significant bits.
HANDLE Win(int descriptor) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor));
}

/// ReadFile and WriteFile at an offset move the file's position on a synchronous handle:
/// this puts it back where it was, as pread and pwrite leave it.
class PositionKept {
public:
    explicit PositionKept(HANDLE file) : m_File(file) {
        // Moving by zero from the current position reports that position. If this fails, the
        // destructor leaves the file alone instead of seeking to a made-up zero.
        m_Kept = ::SetFilePointerEx(file, LARGE_INTEGER{}, &m_Position, FILE_CURRENT) != 0;
    }
    ~PositionKept() {
        if (m_Kept)
            ::SetFilePointerEx(m_File, m_Position, nullptr, FILE_BEGIN);
    }
    PositionKept(const PositionKept&) = delete;
    PositionKept& operator=(const PositionKept&) = delete;

private:
    HANDLE m_File;
    LARGE_INTEGER m_Position{};
    bool m_Kept;
};

// Splits the offset into two 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// Transfer counts are 32-bit DWORDs. Without this cap, a 4 GiB request would be cast to 0.
constexpr std::size_t LargestTransfer = 1u << 30;
} // namespace

void CopyRange(FileEnd from, FileEnd to, std::uint64_t count, void (*advance)(void*, std::uint64_t),
               void* context) {
    CopyThroughBuffer(from, to, count, advance, context);
}

std::size_t ReadAt(int descriptor, std::uint64_t offset, std::span<std::uint8_t> bytes,
                   const fs::path& path) {
    const PositionKept kept(Win(descriptor));
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    // A request above 1 GiB comes back short, which callers must expect from ReadAt anyway.
    const auto wanted = static_cast<DWORD>(std::min(bytes.size(), LargestTransfer));
    if (!::ReadFile(Win(descriptor), bytes.data(), wanted, &got, &at)) {
        // With an OVERLAPPED offset, a read at the end of the file fails with this error instead
        // of succeeding with zero bytes, so it is mapped to the zero that callers test for.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        FailLast("cannot read", path);
    }
    return got;
}

void WriteAt(int descriptor, std::uint64_t offset, std::span<const std::uint8_t> bytes,
             const fs::path& path) {
    const PositionKept kept(Win(descriptor));
    std::size_t done = 0;
    // 2.5 GiB goes out as 1, 1 and 0.5 GiB when every write is complete.
    while (done < bytes.size()) {
        OVERLAPPED at = At(offset + done);
        DWORD written = 0;
        const auto wanted = static_cast<DWORD>(std::min(bytes.size() - done, LargestTransfer));
        if (!::WriteFile(Win(descriptor), bytes.data() + done, wanted, &written, &at))
            FailLast("cannot write", path);
        if (written == 0)
            throw fs::filesystem_error("cannot write", path,
                                       std::error_code(ERROR_DISK_FULL, std::system_category()));
        done += written;
    }
}

void Flush(int descriptor, const fs::path& path) {
    if (!::FlushFileBuffers(Win(descriptor)))
        FailLast("cannot flush", path);
}

OwnHandle::OwnHandle(int descriptor, const fs::path& path) : m_Descriptor(-1) {
    HANDLE own = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, Win(descriptor), process, &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        FailLast("cannot open another handle of", path);
    m_Descriptor = static_cast<int>(::HandleToLong(own));
}

OwnHandle::~OwnHandle() {
    ::CloseHandle(Win(m_Descriptor));
}

void Truncate(int descriptor, std::uint64_t length) noexcept {
    const PositionKept kept(Win(descriptor));
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    // SetEndOfFile cuts at the current position, so the position has to move there first; `kept`
    // puts it back afterwards.
    if (::SetFilePointerEx(Win(descriptor), end, nullptr, FILE_BEGIN))
        ::SetEndOfFile(Win(descriptor));
}

} // namespace Morvane::BBB::internal
