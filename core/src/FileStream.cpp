/*
 * Implements a file stream over a platform handle, with a small buffer for bytes written one at a
 * time. WriteByte collects in m_WriteBuffer; Read, block Write, SetPosition and the handle
 * accessors flush it first, so the handle's position equals the stream's before they use it.
 * System calls go through Platform::Current(), and failures leave as exceptions that carry m_Path.
 * Close ends the stream: it writes out the rest and empties m_Handle, and later operations that
 * need the handle throw.
 */
#include <Morvane/CLRCore/FileStream.h>

#include <algorithm>
#include <limits>

namespace Morvane::CLRCore {

using detail::NativeHandle;
using detail::Platform;

namespace {
constexpr std::size_t WriteBufferSize = 4096;

Platform::Opening OpeningOf(FileStream::Mode mode) {
    return mode == FileStream::Mode::Create ? Platform::Opening::Create
                                            : Platform::Opening::Existing;
}

Platform::Access AccessOf(FileStream::Access access) {
    switch (access) {
    case FileStream::Access::Read:
        return Platform::Access::Read;
    case FileStream::Access::ReadWrite:
        return Platform::Access::ReadWrite;
    case FileStream::Access::Write:
        break;
    }
    return Platform::Access::Write;
}
} // namespace

FileStream::FileStream(const std::filesystem::path& path, Mode mode, Access access) : m_Path(path) {
    if (mode == Mode::Create && access == Access::Read)
        Fail("cannot create a file for reading only",
             std::make_error_code(std::errc::invalid_argument));
    std::error_code error;
    m_Handle = Platform::Current().Open(path, OpeningOf(mode), AccessOf(access), error);
    if (!m_Handle)
        Fail(Platform::DescribeOpenFailure(error), error);
}

FileStream::FileStream(NativeHandle handle, std::filesystem::path path)
    : m_Path(std::move(path)), m_Handle(handle) {}

FileStream::~FileStream() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; callers that need the error call Close() themselves.
    }
}

void FileStream::Fail(const char* what, std::error_code error) const {
    detail::ThrowFileError(what, m_Path, error);
}

NativeHandle FileStream::Native() const {
    if (!m_Handle)
        Fail("file is closed", std::make_error_code(std::errc::bad_file_descriptor));
    return m_Handle;
}

void FileStream::Flush() {
    const NativeHandle file = Native();
    std::size_t done = 0;
    std::error_code error;
    while (done < m_WriteBuffer.size()) {
        const std::int64_t written = Platform::Current().Write(file, m_WriteBuffer.data() + done,
                                                               m_WriteBuffer.size() - done, error);
        if (written <= 0) {
            // The bytes already written leave the buffer, so a later Flush does not write them
            // twice: with 4096 buffered and 1000 written, 3096 stay. A count of 0 carries no error
            // of its own and is reported as a full device.
            m_WriteBuffer.erase(m_WriteBuffer.begin(),
                                m_WriteBuffer.begin() + static_cast<std::ptrdiff_t>(done));
            Fail("cannot write",
                 written < 0 ? error : std::make_error_code(std::errc::no_space_on_device));
        }
        done += static_cast<std::size_t>(written);
    }
    m_WriteBuffer.clear();
}

int FileStream::Handle() {
    Flush();
    return Platform::ToInt(m_Handle);
}

/// What HandleOf reaches inside a FileStream.
struct detail::FileStreamAccess {
    // Flushing first puts earlier WriteByte output in the file ahead of anything the caller moves
    // on the raw handle, and throws if the file is closed.
    static NativeHandle Handle(FileStream& file) {
        file.Flush();
        return file.m_Handle;
    }
};

NativeHandle detail::HandleOf(FileStream& file) {
    return FileStreamAccess::Handle(file);
}

std::int64_t FileStream::Position() {
    std::error_code error;
    const std::int64_t position = Platform::Current().Seek(Native(), 0, true, error);
    if (position < 0)
        Fail("cannot query the position", error);
    // Buffered bytes are not yet in the system's position: at 100 with 20 buffered, the stream
    // stands at 120.
    return position + static_cast<std::int64_t>(m_WriteBuffer.size());
}

void FileStream::SetPosition(std::int64_t position) {
    Flush();
    if (position < 0)
        Fail("cannot set a negative position", std::make_error_code(std::errc::invalid_argument));
    std::error_code error;
    if (Platform::Current().Seek(m_Handle, position, false, error) < 0)
        Fail("cannot set the position", error);
}

std::int64_t FileStream::Length() {
    std::error_code error;
    const std::int64_t size = Platform::Current().Size(Native(), error);
    if (size < 0)
        Fail("cannot query the length", error);
    // Buffered bytes may reach past the size the system knows: size 100 with the handle at 95 and
    // 10 buffered gives 105.
    const std::int64_t end = Position();
    return std::max<std::int64_t>(size, end);
}

std::int32_t FileStream::Read(void* buffer, std::int32_t count) {
    // Flush runs even for a count of 0 or less, and it throws on a closed file, which lets the
    // loop use m_Handle directly.
    Flush();
    if (count <= 0)
        return 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    std::error_code error;
    while (done < count) {
        const std::int64_t got = Platform::Current().Read(
            m_Handle, bytes + done, static_cast<std::size_t>(count - done), error);
        if (got < 0)
            Fail("cannot read", error);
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
    std::error_code error;
    while (done < count) {
        const std::int64_t written = Platform::Current().Write(
            m_Handle, bytes + done, static_cast<std::size_t>(count - done), error);
        if (written <= 0)
            Fail("cannot write",
                 written < 0 ? error : std::make_error_code(std::errc::no_space_on_device));
        done += static_cast<std::int32_t>(written);
    }
}

void FileStream::WriteByte(std::uint8_t value) {
    // Called for its check alone: a closed file throws here, before the byte can enter the buffer.
    Native();
    m_WriteBuffer.push_back(value);
    if (m_WriteBuffer.size() >= WriteBufferSize)
        Flush();
}

void FileStream::Close() {
    if (!m_Handle)
        return;
    // A flush failure is held back until the handle is closed, so a full disk does not leak the
    // handle; it is then reported ahead of a close failure.
    std::error_code flushError;
    try {
        Flush();
    } catch (const std::system_error& error) {
        flushError = error.code();
    }
    std::error_code closeError;
    const bool closed = Platform::Current().Close(m_Handle, closeError);
    // Emptied before either throw, so a second Close or the destructor finds nothing to do.
    m_Handle = NativeHandle{};
    m_WriteBuffer.clear();
    if (flushError)
        Fail("cannot write", flushError);
    if (!closed)
        Fail("cannot close", closeError);
}

} // namespace Morvane::CLRCore
