#pragma once

#include <Morvane/CLRCore/Export.h>
#include <Morvane/CLRCore/detail/Platform.h>

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Morvane::CLRCore {

class FileStream;
namespace detail {
class AtomicFile;
struct FileStreamAccess;
/// The system's handle of `file`, its buffered bytes written out first (as Handle()).
MORVANE_CLRCORE_API NativeHandle HandleOf(FileStream& file);
} // namespace detail

/// An open file (a POSIX descriptor; on Windows a handle from CreateFileW), with a logical
/// position that stays in step with raw transfers made on its descriptor (FileControl).
/// Single-byte writes are buffered; Handle() and every positioned operation write that
/// buffer out first. The file is opened with read sharing: on Windows other programs may
/// read it meanwhile but not write it, and a file that another program holds open for
/// writing is refused.
///
/// Every failure of the operating system raises std::filesystem::filesystem_error (a
/// std::system_error) carrying the system's error (errno; on Windows GetLastError()) and the
/// file's path.
class MORVANE_CLRCORE_API FileStream {
public:
    enum class Mode { Open, Create }; ///< open an existing file / create or replace one
    enum class Access { Read, ReadWrite, Write };

    /// Opens `path`. Mode::Open needs an existing file; Mode::Create creates it or
    /// truncates an existing one (Access::Read is not allowed with Mode::Create).
    FileStream(const std::filesystem::path& path, Mode mode, Access access);
    ~FileStream();

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    /// The logical position: where the next read or write happens.
    std::int64_t Position();
    void SetPosition(std::int64_t position);
    /// The file's length, bytes still held for writing included.
    std::int64_t Length();

    /// Reads up to `count` bytes at the position; returns the count read (0 at the end).
    std::int32_t Read(void* buffer, std::int32_t count);
    /// Writes all `count` bytes at the position, or throws.
    void Write(const void* buffer, std::int32_t count);
    /// Buffered single-byte write.
    void WriteByte(std::uint8_t value);

    /// Writes out buffered bytes so that the descriptor's position is the logical
    /// position, and returns the descriptor (on Windows the HANDLE as HandleToLong gives it;
    /// LongToHandle turns it back). Throws when the file is closed.
    int Handle();

    /// Writes out buffered bytes and closes the descriptor. Closing twice is harmless.
    void Close();
    bool IsOpen() const { return static_cast<bool>(m_Handle); }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    friend class detail::AtomicFile;
    friend struct detail::FileStreamAccess;
    /// Takes over an open handle (the new file of a save).
    FileStream(detail::NativeHandle handle, std::filesystem::path path);

    [[noreturn]] void Fail(const char* what, std::error_code error) const;
    detail::NativeHandle Native() const;
    void Flush();

    std::filesystem::path m_Path;
    detail::NativeHandle m_Handle;

    std::vector<std::uint8_t> m_WriteBuffer;
};

} // namespace Morvane::CLRCore
