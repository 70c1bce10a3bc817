/*
 * Copies, reads and writes at explicit offsets through the current Platform, and turns its error
 * codes into exceptions that name a file. CopyRange lets the system move the bytes and hands what
 * remains to CopyThroughBuffer when that is not supported; the buffered path is built on ReadAt
 * and WriteAt. NewFile and AppendGuard undo their work in their destructors unless Keep or Commit
 * was reached, so an exception on the way out cleans up by itself.
 */
#include "FileCopy.h"

#include <Morvane/CLRCore/detail/AlignedBuffer.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;
using CLRCore::detail::Platform;
using CLRCore::detail::ThrowFileError;

namespace {
/// Pieces of a copy in the system: large enough that the calls cost nothing, small enough
/// that progress moves.
constexpr std::uint64_t CopyPiece = 8 * 1024 * 1024;

[[noreturn]] void ThrowShort(const fs::path& path) {
    throw SourceShort("the data came up short (the file shrank while it was read)", path,
                      std::make_error_code(std::errc::io_error));
}

} // namespace

void CopyRange(FileEnd from, FileEnd to, std::uint64_t count, void (*advance)(void*, std::uint64_t),
               void* context) {
    Platform& calls = Platform::Current();
    std::error_code error;
    // The system may copy less than asked, so each round goes on from the count it reports. 20 MiB
    // is asked for as 8, 8 and 4 MiB when every call copies in full.
    while (count > 0) {
        const auto wanted = static_cast<std::size_t>(std::min(count, CopyPiece));
        const std::int64_t copied =
            calls.CopyRange(from.file, from.offset, to.file, to.offset, wanted, error);
        if (copied < 0) {
            // The offsets and the count already exclude the finished pieces, so the buffer takes
            // over at the first uncopied byte and no progress is reported twice.
            if (error == std::errc::not_supported)
                return CopyThroughBuffer(from, to, count, advance, context);
            // A full disk or a size limit is the target's fault; anything else either file's.
            const bool full = Platform::IsOutOfRoom(error);
            ThrowFileError(full ? "cannot write" : "cannot copy", full ? to.path : from.path,
                           error);
        }
        // Zero means that the source has ended; without this check the count would stay the same
        // and the loop would not end.
        if (copied == 0)
            ThrowShort(from.path);
        const auto piece = static_cast<std::uint64_t>(copied);
        from.offset += piece;
        to.offset += piece;
        count -= piece;
        if (advance != nullptr)
            advance(context, piece);
    }
}

void CopyThroughBuffer(FileEnd from, FileEnd to, std::uint64_t count,
                       void (*advance)(void*, std::uint64_t), void* context,
                       std::size_t bufferSize) {
    // The buffer is no larger than the copy needs, but at least 64 bytes unless bufferSize is
    // smaller. With the default size, a count of 10 gives 64 bytes and 5 MiB gives 1 MiB.
    const CLRCore::detail::AlignedBuffer buffer(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(count, 64), bufferSize)));
    while (count > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.Size()));
        const std::size_t piece =
            ReadAt(from.file, from.offset, {buffer.Data(), wanted}, from.path);
        if (piece == 0)
            ThrowShort(from.path);
        // Only the bytes that were read are written; a short read just means another round.
        WriteAt(to.file, to.offset, {buffer.Data(), piece}, to.path);
        from.offset += piece;
        to.offset += piece;
        count -= piece;
        if (advance != nullptr)
            advance(context, piece);
    }
}

std::size_t ReadAt(NativeHandle file, std::uint64_t offset, std::span<std::uint8_t> bytes,
                   const fs::path& path) {
    std::error_code error;
    const std::int64_t got =
        Platform::Current().ReadAt(file, offset, bytes.data(), bytes.size(), error);
    if (got < 0)
        ThrowFileError("cannot read", path, error);
    return static_cast<std::size_t>(got);
}

void WriteAt(NativeHandle file, std::uint64_t offset, std::span<const std::uint8_t> bytes,
             const fs::path& path) {
    Platform& calls = Platform::Current();
    std::error_code error;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t written =
            calls.WriteAt(file, offset + done, bytes.data() + done, bytes.size() - done, error);
        if (written < 0)
            ThrowFileError("cannot write", path, error);
        // A write that takes nothing without an error is reported as a full disk, since repeating
        // it might go on forever.
        if (written == 0)
            ThrowFileError("cannot write", path,
                           std::make_error_code(std::errc::no_space_on_device));
        done += static_cast<std::size_t>(written);
    }
}

void Flush(NativeHandle file, const fs::path& path) {
    std::error_code error;
    if (!Platform::Current().Flush(file, error))
        ThrowFileError("cannot flush", path, error);
}

OwnHandle::OwnHandle(NativeHandle file, const fs::path& path) {
    std::error_code error;
    m_Handle = Platform::Current().Duplicate(file, error);
    // Throwing from the constructor means that the destructor does not run, so it has no empty
    // handle to close.
    if (!m_Handle)
        ThrowFileError("cannot open another handle of", path, error);
}

OwnHandle::~OwnHandle() {
    std::error_code ignored;
    Platform::Current().Close(m_Handle, ignored);
}

std::span<const std::uint8_t> ReadWindow::At(NativeHandle file, std::uint64_t offset,
                                             std::size_t count, std::uint64_t end,
                                             const fs::path& path) {
    // The order of the tests keeps the unsigned subtractions from wrapping. With 500 bytes held
    // from 1000, a request for 300 at 1200 is served from memory, while 301 reads again from 1200.
    // The returned span points into the buffer, so it is good only until a later call refills it.
    if (offset < m_Start || offset - m_Start > m_Held || m_Held - (offset - m_Start) < count) {
        // The count is the lower bound even when `end` promises less, so a file that is too short
        // shows up in the read below. With 10000 bytes left, a count of 4096 and a 65536-byte
        // buffer, 10000 are wanted.
        const std::size_t wanted = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(end > offset ? end - offset : 0, count, m_Buffer.Size()));
        m_Start = offset;
        // The held count grows only with bytes that have arrived, so a read that throws leaves no
        // stale data marked as held.
        m_Held = 0;
        while (m_Held < wanted) {
            const std::size_t got =
                ReadAt(file, offset + m_Held, {m_Buffer.Data() + m_Held, wanted - m_Held}, path);
            if (got == 0)
                break;
            m_Held += got;
        }
        // Missing read-ahead is fine; only the requested bytes must be there.
        if (m_Held < count)
            ThrowShort(path);
    }
    return {m_Buffer.Data() + (offset - m_Start), count};
}

NewFile::NewFile(NativeHandle folder, fs::path name, const fs::path& shown)
    : m_Folder(folder), m_Name(std::move(name)), m_Shown(shown) {
    std::error_code error;
    m_File = Platform::Current().CreateIn(folder, m_Name, Platform::Creation::New, error);
    if (!m_File)
        ThrowFileError("cannot write", shown, error);
}

NewFile::~NewFile() {
    // An empty handle means that Keep has already dealt with the file.
    if (!m_File)
        return;
    std::error_code ignored;
    Platform::Current().Close(m_File, ignored);
    Platform::Current().Remove(m_Folder, m_Name, ignored);
}

void NewFile::Keep() {
    std::error_code error;
    // The handle is emptied before the result is known, so the destructor neither closes it twice
    // nor removes a kept file.
    const bool closed = Platform::Current().Close(std::exchange(m_File, NativeHandle{}), error);
    if (closed)
        return;
    // A separate error code keeps the removal from overwriting the reason why the close failed.
    std::error_code ignored;
    Platform::Current().Remove(m_Folder, m_Name, ignored);
    ThrowFileError("cannot write", m_Shown, error);
}

void Truncate(NativeHandle file, std::uint64_t length) noexcept {
    std::error_code ignored;
    Platform::Current().Truncate(file, length, ignored);
}

// The old first bytes are held as a view, not copied, so their storage and the path must outlive
// the guard. They must also cover all that RewriteStart overwrites, because nothing else is put
// back.
AppendGuard::AppendGuard(NativeHandle file, std::uint64_t oldLength,
                         std::span<const std::uint8_t> oldStart, const fs::path& path)
    : m_File(file), m_OldLength(oldLength), m_OldStart(oldStart), m_Path(path) {}

void AppendGuard::RewriteStart(std::span<const std::uint8_t> start) {
    // Set before the write, because a write that fails halfway has already changed the start.
    m_StartTouched = true;
    WriteAt(m_File, 0, start, m_Path);
}

AppendGuard::~AppendGuard() {
    if (m_Committed)
        return;
    // Best effort: a destructor cannot report, and the caller is already reporting the
    // failure that brought it here.
    try {
        if (m_StartTouched) {
            // The old start is restored and flushed while the appended data is still there; the
            // cut comes afterwards, and also when the restore throws.
            WriteAt(m_File, 0, m_OldStart, m_Path);
            Flush(m_File, m_Path);
        }
    } catch (...) {
    }
    Truncate(m_File, m_OldLength);
}

} // namespace Morvane::BBB::internal
