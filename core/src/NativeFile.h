#pragma once

// The system calls behind FileStream, FileControl and WriteLock, one source file per system
// (NativeFilePosix.cpp, NativeFileWindows.cpp).

#include <Morvane/CLRCore/FileStream.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace Morvane::CLRCore::detail::native {

/// A POSIX descriptor, or a Windows HANDLE as an integer; -1 when none.
using Handle = std::intptr_t;
inline constexpr Handle NoHandle = -1;

/// The error of the system call that just failed (errno; GetLastError() on Windows).
std::error_code LastError();
/// The error for an argument that the call refuses, and for a closed file.
std::error_code InvalidArgument();
std::error_code ClosedFile();
/// Whether `error` is the system refusing write access (a read-only file or volume, no
/// permission), the case where a load opens for reading only.
bool IsWriteRefused(const std::error_code& error);

/// Opens `path` (never a folder) with read sharing; NoHandle with `error` and `what` set
/// on failure.
Handle Open(const std::filesystem::path& path, FileStream::Mode mode, FileStream::Access access,
            std::error_code& error, const char*& what);
/// One transfer at the file's position: the count moved (0 at the end), or -1.
std::int64_t ReadSome(Handle file, void* buffer, std::size_t count);
std::int64_t WriteSome(Handle file, const void* buffer, std::size_t count);
/// Moves the position to `offset` from the start (or from the position, with
/// `fromCurrent`); returns the new position or -1.
std::int64_t Seek(Handle file, std::int64_t offset, bool fromCurrent);
/// The file's size or -1.
std::int64_t Size(Handle file);
/// Closes the file; false with LastError() set when the close reported an error.
bool Close(Handle file);

/// The integer that FileStream::Handle() gives for `file`, and back.
int ToInt(Handle file);
Handle FromInt(int file);

/// Opens what a folder's write lock is taken on: the folder itself (POSIX), or a named
/// mutex of the folder's volume and file number (Windows, which locks no folders, and a
/// lock file would stay beside the saved files). Sets `key` to the same text for every
/// handle of one folder's lock, in this program and in others; NoHandle with `error` set on
/// failure. Close a handle that holds no lock with Close.
Handle OpenFolderLock(const std::filesystem::path& folder, std::string& key,
                      std::error_code& error);
enum class LockOutcome { Locked, Busy, Failed };
/// Takes the exclusive lock of `lock` (from OpenFolderLock): with `wait` false at once or
/// Busy; with `wait`, once the writer that holds it lets go. Failed with LastError() set.
LockOutcome LockExclusive(Handle lock, bool wait);
/// Releases the lock that LockExclusive took (by the thread that took it) and closes it.
void Unlock(Handle lock);

} // namespace Morvane::CLRCore::detail::native
