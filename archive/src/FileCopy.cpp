#include "FileCopy.h"

#include <Morvane/CLRCore/detail/AlignedBuffer.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;

namespace {
/// Pieces of a copy: large enough that the calls cost nothing, small enough that progress
/// moves and a buffered copy stays in bounded memory.
constexpr std::uint64_t CopyPiece = 8 * 1024 * 1024;
constexpr std::size_t BufferSize = 1024 * 1024;

[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

/// Where copy_file_range cannot serve (another file system, a kernel without it, a special
/// file): the same through a buffer aligned to 64 bytes.
void CopyThroughBuffer(FileEnd from, FileEnd to, std::uint64_t count,
                       void (*advance)(void*, std::uint64_t), void* context) {
    const CLRCore::detail::AlignedBuffer buffer(BufferSize);
    while (count > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, BufferSize));
        const ssize_t got =
            ::pread(from.descriptor, buffer.Data(), wanted, static_cast<off_t>(from.offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot read", from.path, errno);
        }
        if (got == 0)
            Fail("the data came up short (the file shrank while it was read)", from.path, EIO);
        const auto piece = static_cast<std::size_t>(got);
        WriteAt(to.descriptor, to.offset, {buffer.Data(), piece}, to.path);
        from.offset += piece;
        to.offset += piece;
        count -= piece;
        if (advance != nullptr)
            advance(context, piece);
    }
}

bool CopyFileRangeRefused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF || error == EPERM || error == ETXTBSY;
}
} // namespace

void CopyRange(FileEnd from, FileEnd to, std::uint64_t count, void (*advance)(void*, std::uint64_t),
               void* context) {
    while (count > 0) {
        auto in = static_cast<off_t>(from.offset);
        auto out = static_cast<off_t>(to.offset);
        const auto wanted = static_cast<std::size_t>(std::min(count, CopyPiece));
        const ssize_t copied =
            ::copy_file_range(from.descriptor, &in, to.descriptor, &out, wanted, 0);
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            if (CopyFileRangeRefused(errno))
                return CopyThroughBuffer(from, to, count, advance, context);
            // The error may be either file's; a full disk or a size limit is the target's.
            const int error = errno;
            Fail(error == ENOSPC || error == EFBIG || error == EDQUOT ? "cannot write"
                                                                      : "cannot copy",
                 error == ENOSPC || error == EFBIG || error == EDQUOT ? to.path : from.path, error);
        }
        if (copied == 0)
            Fail("the data came up short (the file shrank while it was read)", from.path, EIO);
        const auto piece = static_cast<std::uint64_t>(copied);
        from.offset += piece;
        to.offset += piece;
        count -= piece;
        if (advance != nullptr)
            advance(context, piece);
    }
}

void WriteAt(int descriptor, std::uint64_t offset, std::span<const std::uint8_t> bytes,
             const fs::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(descriptor, bytes.data() + done, bytes.size() - done,
                                         static_cast<off_t>(offset + done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot write", path, errno);
        }
        if (written == 0)
            Fail("cannot write", path, ENOSPC);
        done += static_cast<std::size_t>(written);
    }
}

void Flush(int descriptor, const fs::path& path) {
    if (::fsync(descriptor) != 0)
        Fail("cannot flush", path, errno);
}

AppendGuard::AppendGuard(int descriptor, std::uint64_t oldLength,
                         std::span<const std::uint8_t> oldStart, const fs::path& path)
    : m_Descriptor(descriptor), m_OldLength(oldLength), m_OldStart(oldStart), m_Path(path) {}

void AppendGuard::RewriteStart(std::span<const std::uint8_t> start) {
    m_StartTouched = true;
    WriteAt(m_Descriptor, 0, start, m_Path);
}

AppendGuard::~AppendGuard() {
    if (m_Committed)
        return;
    // Best effort: a destructor cannot report, and the caller is already reporting the
    // failure that brought it here.
    try {
        if (m_StartTouched) {
            WriteAt(m_Descriptor, 0, m_OldStart, m_Path);
            (void)::fsync(m_Descriptor);
        }
    } catch (...) {
    }
    while (::ftruncate(m_Descriptor, static_cast<off_t>(m_OldLength)) != 0 && errno == EINTR) {
    }
}

} // namespace Morvane::BBB::internal
