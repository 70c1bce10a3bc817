/*
 * Implements the copy, read, write, flush and truncate helpers with POSIX calls on file
 * descriptors. Transfers name their offsets, so the descriptors' own positions stay put, which
 * matters because duplicated descriptors share one position. CopyRange tries copy_file_range and
 * falls back to CopyThroughBuffer; failures become filesystem_error with the errno value, except
 * in Truncate, which stays silent.
 */
#include "FileCopy.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;

namespace {
/// Pieces of a copy: large enough that the calls cost nothing, small enough that progress
/// moves and a buffered copy stays in bounded memory.
constexpr std::uint64_t CopyPiece = 8 * 1024 * 1024;

[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// These errors say that this call cannot serve this pair of files, not that the data is bad, so
// plain reads and writes may still succeed. Other errors, such as EIO, are reported instead.
bool CopyFileRangeRefused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF || error == EPERM || error == ETXTBSY;
}
} // namespace

void CopyRange(FileEnd from, FileEnd to, std::uint64_t count, void (*advance)(void*, std::uint64_t),
               void* context) {
    while (count > 0) {
        // The kernel advances the offsets it is given, so it gets local copies; the real ones move
        // below by the count returned.
        auto in = static_cast<off_t>(from.offset);
        auto out = static_cast<off_t>(to.offset);
        const auto wanted = static_cast<std::size_t>(std::min(count, CopyPiece));
        const ssize_t copied =
            ::copy_file_range(from.descriptor, &in, to.descriptor, &out, wanted, 0);
        if (copied < 0) {
            // A signal interrupted the call before anything was copied, so the same piece is asked
            // for again.
            if (errno == EINTR)
                continue;
            if (CopyFileRangeRefused(errno))
                // Where copy_file_range cannot serve (another file system, a kernel without
                // it, a special file): the same through a buffer.
                return CopyThroughBuffer(from, to, count, advance, context);
            // The error may be either file's; a full disk or a size limit is the target's.
            const int error = errno;
            // ENOSPC gives "cannot write" with the target's path, while EIO gives "cannot copy"
            // with the source's.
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
    // pwrite may take only part of the bytes: if 4096 of 10000 are written, the next call starts
    // 4096 further on with 5904 left.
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

std::size_t ReadAt(int descriptor, std::uint64_t offset, std::span<std::uint8_t> bytes,
                   const fs::path& path) {
    while (true) {
        const ssize_t got =
            ::pread(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        // A short count goes back to the caller as it is, and zero means the end of the file; only
        // an interrupted call is repeated here.
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            Fail("cannot read", path, errno);
    }
}

void Flush(int descriptor, const fs::path& path) {
    if (::fsync(descriptor) != 0)
        Fail("cannot flush", path, errno);
}

// The close-on-exec flag is set in the same step as the duplicate, so a program started by another
// thread cannot inherit it in between.
OwnHandle::OwnHandle(int descriptor, const fs::path& path)
    : m_Descriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)) {
    if (m_Descriptor < 0)
        Fail("cannot open another handle of", path, errno);
}

OwnHandle::~OwnHandle() {
    ::close(m_Descriptor);
}

void Truncate(int descriptor, std::uint64_t length) noexcept {
    // Only an interruption is retried; any other failure ends the loop unreported.
    while (::ftruncate(descriptor, static_cast<off_t>(length)) != 0 && errno == EINTR) {
    }
}

} // namespace Morvane::BBB::internal
