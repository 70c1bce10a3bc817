#include <Morvane/CLRCore/FileStream.h>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvane::CLRCore {

namespace {
constexpr std::size_t WriteBufferSize = 4096;

int OpenFlags(FileStream::Mode mode, FileStream::Access access) {
    int flags = O_CLOEXEC;
    switch (access) {
    case FileStream::Access::Read:
        flags |= O_RDONLY;
        break;
    case FileStream::Access::ReadWrite:
        flags |= O_RDWR;
        break;
    case FileStream::Access::Write:
        flags |= O_WRONLY;
        break;
    }
    if (mode == FileStream::Mode::Create)
        flags |= O_CREAT | O_TRUNC;
    return flags;
}
} // namespace

FileStream::FileStream(const std::filesystem::path& path, Mode mode, Access access) : m_Path(path) {
    if (mode == Mode::Create && access == Access::Read)
        Fail("cannot create a file for reading only", EINVAL);
    do {
        m_Descriptor = ::open(path.c_str(), OpenFlags(mode, access), 0666);
    } while (m_Descriptor < 0 && errno == EINTR);
    if (m_Descriptor < 0)
        Fail("cannot open", errno);
    struct stat info {};
    if (::fstat(m_Descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(m_Descriptor);
        m_Descriptor = -1;
        Fail("cannot open", EISDIR);
    }
}

FileStream::FileStream(int descriptor, std::filesystem::path path)
    : m_Path(std::move(path)), m_Descriptor(descriptor) {}

FileStream::~FileStream() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; callers that need the error call Close() themselves.
    }
}

void FileStream::Fail(const char* what, int error) const {
    throw std::filesystem::filesystem_error(what, m_Path,
                                            std::error_code(error, std::generic_category()));
}

int FileStream::Descriptor() const {
    if (m_Descriptor < 0)
        Fail("file is closed", EBADF);
    return m_Descriptor;
}

void FileStream::Flush() {
    const int descriptor = Descriptor();
    std::size_t done = 0;
    while (done < m_WriteBuffer.size()) {
        const ssize_t written =
            ::write(descriptor, m_WriteBuffer.data() + done, m_WriteBuffer.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            m_WriteBuffer.erase(m_WriteBuffer.begin(),
                                m_WriteBuffer.begin() + static_cast<std::ptrdiff_t>(done));
            Fail("cannot write", error);
        }
        done += static_cast<std::size_t>(written);
    }
    m_WriteBuffer.clear();
}

int FileStream::Handle() {
    Flush();
    return m_Descriptor;
}

std::int64_t FileStream::Position() {
    const off_t position = ::lseek(Descriptor(), 0, SEEK_CUR);
    if (position < 0)
        Fail("cannot query the position", errno);
    return static_cast<std::int64_t>(position) + static_cast<std::int64_t>(m_WriteBuffer.size());
}

void FileStream::SetPosition(std::int64_t position) {
    Flush();
    if (position < 0)
        Fail("cannot set a negative position", EINVAL);
    if (::lseek(m_Descriptor, static_cast<off_t>(position), SEEK_SET) < 0)
        Fail("cannot set the position", errno);
}

std::int64_t FileStream::Length() {
    struct stat info {};
    if (::fstat(Descriptor(), &info) != 0)
        Fail("cannot query the length", errno);
    const std::int64_t end = Position();
    return std::max<std::int64_t>(info.st_size, end);
}

std::int32_t FileStream::Read(void* buffer, std::int32_t count) {
    Flush();
    if (count <= 0)
        return 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::read(m_Descriptor, bytes + done, static_cast<std::size_t>(count - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot read", errno);
        }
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
        const ssize_t written =
            ::write(m_Descriptor, bytes + done, static_cast<std::size_t>(count - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot write", errno);
        }
        done += static_cast<std::int32_t>(written);
    }
}

void FileStream::WriteByte(std::uint8_t value) {
    Descriptor();
    m_WriteBuffer.push_back(value);
    if (m_WriteBuffer.size() >= WriteBufferSize)
        Flush();
}

void FileStream::Close() {
    if (m_Descriptor < 0)
        return;
    int flushError = 0;
    try {
        Flush();
    } catch (const std::system_error& error) {
        flushError = error.code().value();
    }
    const int result = ::close(m_Descriptor);
    const int closeError = errno;
    m_Descriptor = -1;
    m_WriteBuffer.clear();
    if (flushError != 0)
        Fail("cannot write", flushError);
    if (result != 0 && closeError != EINTR)
        Fail("cannot close", closeError);
}

} // namespace Morvane::CLRCore
