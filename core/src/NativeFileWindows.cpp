/*
 * Carries out file and folder-lock calls with Windows handles, cast to and from the integer
 * Handle. Failures are read from GetLastError after the failing call, and failed transfers also
 * set errno. A folder lock is a named mutex: OpenFolderLock derives its name from the folder's
 * volume and file index, LockExclusive waits on it, and Unlock releases and closes it.
 */
#include "NativeFile.h"

#include <cerrno>
#include <string>
#include <windows.h>

namespace Morvane::CLRCore::detail::native {

namespace {
HANDLE Win(Handle file) {
    return reinterpret_cast<HANDLE>(file);
}

// One ReadFile or WriteFile moves at most this much (its count is 32 bits).
constexpr std::size_t LargestTransfer = 1u << 30;

/// Callers of FileControl learn why a transfer came up short from errno, as on POSIX.
std::int64_t FailedTransfer() {
    // The Windows error is saved first and set again at the end, so that LastError still gives the
    // real cause after errno has been filled. A full disk becomes ENOSPC, denied access EACCES,
    // and the rest EIO.
    const DWORD error = ::GetLastError();
    errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
            : error == ERROR_ACCESS_DENIED                              ? EACCES
                                                                        : EIO;
    ::SetLastError(error);
    return -1;
}
} // namespace

std::error_code LastError() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

std::error_code InvalidArgument() {
    return {ERROR_INVALID_PARAMETER, std::system_category()};
}

std::error_code ClosedFile() {
    return {ERROR_INVALID_HANDLE, std::system_category()};
}

bool IsWriteRefused(const std::error_code& error) {
    const int code = error.value();
    // Numbers overlap between categories: 5 is ERROR_ACCESS_DENIED here but EIO in errno terms, so
    // the category must match too.
    return error.category() == std::system_category() &&
           (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT);
}

Handle Open(const std::filesystem::path& path, FileStream::Mode mode, FileStream::Access access,
            std::error_code& error, const char*& what) {
    DWORD desired = 0;
    switch (access) {
    case FileStream::Access::Read:
        desired = GENERIC_READ;
        break;
    case FileStream::Access::ReadWrite:
        desired = GENERIC_READ | GENERIC_WRITE;
        break;
    case FileStream::Access::Write:
        desired = GENERIC_WRITE;
        break;
    }
    // Read sharing: other readers may open the file, writers may not. Delete sharing lets
    // a save replace the file while it is open here, as a rename does on POSIX.
    const HANDLE file =
        ::CreateFileW(path.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      mode == FileStream::Mode::Create ? CREATE_ALWAYS : OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    what = "cannot open";
    if (file == INVALID_HANDLE_VALUE) {
        // Take the error before GetFileAttributesW runs, since that call can replace it.
        // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit included, so a path whose
        // attributes cannot be read must be told apart from a folder below.
        error = LastError();
        if (error.value() == ERROR_SHARING_VIOLATION)
            what = "cannot open (another program has the file open for writing)";
        else if (error.value() == ERROR_ACCESS_DENIED &&
                 (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                 ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            what = "cannot open a folder as a file";
        return NoHandle;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(file);
        error = std::error_code(ERROR_DIRECTORY, std::system_category());
        what = "cannot open a folder as a file";
        return NoHandle;
    }
    return reinterpret_cast<Handle>(file);
}

std::int64_t ReadSome(Handle file, void* buffer, std::size_t count) {
    DWORD got = 0;
    // A larger request moves in part: of 3221225472 bytes, one call takes at most 1073741824, and
    // the caller loops for the rest.
    const auto wanted = static_cast<DWORD>(count < LargestTransfer ? count : LargestTransfer);
    // Reading at the end is a count of 0 and not a failure.
    if (!::ReadFile(Win(file), buffer, wanted, &got, nullptr))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : FailedTransfer();
    return got;
}

std::int64_t WriteSome(Handle file, const void* buffer, std::size_t count) {
    DWORD written = 0;
    const auto wanted = static_cast<DWORD>(count < LargestTransfer ? count : LargestTransfer);
    if (!::WriteFile(Win(file), buffer, wanted, &written, nullptr))
        return FailedTransfer();
    return written;
}

std::int64_t Seek(Handle file, std::int64_t offset, bool fromCurrent) {
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(Win(file), distance, &position,
                            fromCurrent ? FILE_CURRENT : FILE_BEGIN))
        return -1;
    return position.QuadPart;
}

std::int64_t Size(Handle file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Win(file), &size))
        return -1;
    return size.QuadPart;
}

bool Close(Handle file) {
    return ::CloseHandle(Win(file)) != 0;
}

// Windows keeps the significant bits of a handle in its low 32 bits, so that a handle
// passes through a 32-bit integer and back (HandleToLong, LongToHandle).
int ToInt(Handle file) {
    return static_cast<int>(file);
}

Handle FromInt(int file) {
    return static_cast<Handle>(file);
}

Handle OpenFolderLock(const std::filesystem::path& folder, std::string& key,
                      std::error_code& error) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Full sharing and
    // attribute access alone keep this brief look from getting in the way of other programs that
    // use the folder.
    const HANDLE opened =
        ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        error = LastError();
        return NoHandle;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(opened, &info) != 0;
    // Taken before CloseHandle, which may change the last error.
    if (!known)
        error = LastError();
    ::CloseHandle(opened);
    if (!known)
        return NoHandle;
    // The two halves of the file index join into one 64-bit number: volume 5, high 1 and low 2
    // give "5-4294967298". The key is plain ASCII, so widening it character by character for the
    // mutex name is exact.
    key = std::to_string(info.dwVolumeSerialNumber) + '-' +
          std::to_string((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
    // One name for every program of every session on this machine.
    const std::wstring name = L"Global\\morvane-write-lock-" + std::wstring(key.begin(), key.end());
    // If another program already made the mutex, this opens the same one and still succeeds, so
    // only null is a failure. FALSE leaves it unowned until LockExclusive.
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        error = LastError();
        return NoHandle;
    }
    return reinterpret_cast<Handle>(mutex);
}

LockOutcome LockExclusive(Handle lock, bool wait) {
    switch (::WaitForSingleObject(Win(lock), wait ? INFINITE : 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // its holder ended without releasing it: the lock is ours now
        return LockOutcome::Locked;
    case WAIT_TIMEOUT:
        return LockOutcome::Busy;
    default:
        return LockOutcome::Failed;
    }
}

// Closing the handle does not give up ownership, so the mutex is released first, by the thread
// that owns it.
void Unlock(Handle lock) {
    ::ReleaseMutex(Win(lock));
    ::CloseHandle(Win(lock));
}

} // namespace Morvane::CLRCore::detail::native
