/*
 * Holds the parts of file copying that are the same on each system: a read-and-write loop over one
 * buffer, and the undo of an append that was not committed. Both work through ReadAt, WriteAt,
 * Flush and Truncate, which the system's own file defines. They address the file by offset, so a
 * descriptor's position plays no part.
 */
#include "FileCopy.h"

#include <Morvane/CLRCore/detail/AlignedBuffer.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;

namespace {
/// The buffer of a copy that the system cannot make itself: bounded memory, and progress
/// that moves.
constexpr std::size_t BufferSize = 1024 * 1024;

[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}
} // namespace

void CopyThroughBuffer(FileEnd from, FileEnd to, std::uint64_t count,
                       void (*advance)(void*, std::uint64_t), void* context) {
    const CLRCore::detail::AlignedBuffer buffer(BufferSize);
    while (count > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, BufferSize));
        // A read may return less than `wanted`, so the write and the counters go by `piece`. A
        // copy of 2.5 MiB takes at least three rounds: 1 MiB, 1 MiB and 0.5 MiB.
        const std::size_t piece =
            ReadAt(from.descriptor, from.offset, {buffer.Data(), wanted}, from.path);
        if (piece == 0)
            Fail("the data came up short (the file shrank while it was read)", from.path, EIO);
        WriteAt(to.descriptor, to.offset, {buffer.Data(), piece}, to.path);
        from.offset += piece;
        to.offset += piece;
        count -= piece;
        if (advance != nullptr)
            advance(context, piece);
    }
}

// Keeps a view of the old bytes and a reference to the path, so both must outlive the guard.
AppendGuard::AppendGuard(int descriptor, std::uint64_t oldLength,
                         std::span<const std::uint8_t> oldStart, const fs::path& path)
    : m_Descriptor(descriptor), m_OldLength(oldLength), m_OldStart(oldStart), m_Path(path) {}

void AppendGuard::RewriteStart(std::span<const std::uint8_t> start) {
    // Set before the write, so that a write that fails halfway is undone too.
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
            Flush(m_Descriptor, m_Path);
        }
    } catch (...) {
    }
    // Outside the try block, so the appended bytes are cut off even when the old start could not
    // be put back.
    Truncate(m_Descriptor, m_OldLength);
}

} // namespace Morvane::BBB::internal
