/*
 * Wraps a system file handle and turns failed system calls into filesystem_error with the path.
 * Only WriteByte collects bytes in m_WriteBuffer; the file's logical position is the system
 * position plus the bytes waiting there. Operations that transfer data, move the position or hand
 * out the handle therefore flush first, which keeps the bytes in order.
 */
#include "NativeFile.h"

#include <Morvane/CLRCore/FileStream.h>

#include <algorithm>
#include <limits>

namespace Morvane::CLRCore {

namespace native = detail::native;

namespace {
constexpr std::size_t WriteBufferSize = 4096;
} // namespace

FileStream::FileStream(const std::filesystem::path& path, Mode mode, Access access) : m_Path(path) {
    // Refused before the system call, since creating would empty an existing file.
    if (mode == Mode::Create && access == Access::Read)
        Fail("cannot create a file for reading only", native::InvalidArgument());
    std::error_code error;
    const char* what = "cannot open";
    m_Handle = native::Open(path, mode, access, error, what);
    if (m_Handle == native::NoHandle)
        Fail(what, error);
}

// Takes over an open handle: Close or the destructor will close it.
FileStream::FileStream(std::intptr_t handle, std::filesystem::path path)
    : m_Path(std::move(path)), m_Handle(handle) {}

FileStream::~FileStream() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; callers that need the error call Close() themselves.
    }
}

void FileStream::Fail(const char* what, std::error_code error) const {
    throw std::filesystem::filesystem_error(what, m_Path, error);
}

void FileStream::FailLast(const char* what) const {
    Fail(what, native::LastError());
}

std::intptr_t FileStream::Native() const {
    if (m_Handle == native::NoHandle)
        Fail("file is closed", native::ClosedFile());
    return m_Handle;
}

void FileStream::Flush() {
    const std::intptr_t file = Native();
    std::size_t done = 0;
    while (done < m_WriteBuffer.size()) {
        const std::int64_t written =
            native::WriteSome(file, m_WriteBuffer.data() + done, m_WriteBuffer.size() - done);
        if (written < 0) {
            // Saved before the buffer is changed, as later calls may replace the system's last
            // error.
            const std::error_code error = native::LastError();
            // Drops only what reached the file, so another flush does not write it twice: if 4 of
            // 10 bytes went out, 6 stay.
            m_WriteBuffer.erase(m_WriteBuffer.begin(),
                                m_WriteBuffer.begin() + static_cast<std::ptrdiff_t>(done));
            Fail("cannot write", error);
        }
        done += static_cast<std::size_t>(written);
    }
    m_WriteBuffer.clear();
}

// Flushes first so that whoever uses the handle directly finds the system position equal to the
// logical one. Flush also throws if the file is closed.
int FileStream::Handle() {
    Flush();
    return native::ToInt(m_Handle);
}

std::int64_t FileStream::Position() {
    const std::int64_t position = native::Seek(Native(), 0, true);
    if (position < 0)
        FailLast("cannot query the position");
    return position + static_cast<std::int64_t>(m_WriteBuffer.size());
}

void FileStream::SetPosition(std::int64_t position) {
    // Waiting bytes belong at the old position and must go out before the move.
    Flush();
    if (position < 0)
        Fail("cannot set a negative position", native::InvalidArgument());
    if (native::Seek(m_Handle, position, false) < 0)
        FailLast("cannot set the position");
}

std::int64_t FileStream::Length() {
    const std::int64_t size = native::Size(Native());
    if (size < 0)
        FailLast("cannot query the length");
    // Bytes still in the buffer may extend the file: with 100 bytes on disk, system position 98
    // and 5 waiting, the result is 103.
    const std::int64_t end = Position();
    return std::max<std::int64_t>(size, end);
}

// Loops over partial transfers, so a count below the one asked for means the end of the file;
// errors throw. Waiting bytes are written even when count is 0.
std::int32_t FileStream::Read(void* buffer, std::int32_t count) {
    Flush();
    if (count <= 0)
        return 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const std::int64_t got =
            native::ReadSome(m_Handle, bytes + done, static_cast<std::size_t>(count - done));
        if (got < 0)
            FailLast("cannot read");
        if (got == 0)
            break;
        done += static_cast<std::int32_t>(got);
    }
    return done;
}

void FileStream::Write(const void* buffer, std::int32_t count) {
    Flush();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const std::int64_t written =
            native::WriteSome(m_Handle, bytes + done, static_cast<std::size_t>(count - done));
        if (written < 0)
            FailLast("cannot write");
        done += static_cast<std::int32_t>(written);
    }
}

void FileStream::WriteByte(std::uint8_t value) {
    // Called for its check: a closed file fails at once, not when the buffer fills up.
    Native();
    m_WriteBuffer.push_back(value);
    if (m_WriteBuffer.size() >= WriteBufferSize)
        Flush();
}

void FileStream::Close() {
    if (m_Handle == native::NoHandle)
        return;
    std::error_code flushError;
    try {
        Flush();
    } catch (const std::system_error& error) {
        // Held back so that the handle is still closed when the last write fails.
        flushError = error.code();
    }
    const bool closed = native::Close(m_Handle);
    const std::error_code closeError = closed ? std::error_code() : native::LastError();
    // Cleared before any throw, so a second Close, such as the destructor's, returns at once. A
    // failed write is reported ahead of a failed close, because it means lost data.
    m_Handle = native::NoHandle;
    m_WriteBuffer.clear();
    if (flushError)
        Fail("cannot write", flushError);
    if (!closed)
        Fail("cannot close", closeError);
}

} // namespace Morvane::CLRCore
