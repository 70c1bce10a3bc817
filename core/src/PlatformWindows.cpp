/*
 * Carries out the platform operations with Win32 calls on handles, so that callers get the same
 * results as on POSIX where the system allows it. Win32 calls used here take paths, so an
 * operation inside an open folder first asks the system for that folder's path and appends the
 * name; this holds because the folder's handle prevents renaming while it is open. Failures pass
 * through ErrorOf, which makes a few codes generic and leaves the rest in the system category.
 * Sharing modes keep other writers out of files, and a named mutex serves as a folder's lock. What
 * cannot be done answers not_supported.
 */
#include <Morvane/CLRCore/detail/Platform.h>

#include <windows.h>

#include <algorithm>
#include <string>

namespace Morvane::CLRCore::detail {

namespace fs = std::filesystem;

namespace {

/// The error `code` of the system, in the generic form where the code above tests for it
/// (a missing name, a name taken), otherwise as the system's own.
std::error_code ErrorOf(DWORD code) {
    // Comparisons with std::errc in this code rely on the generic form. The other codes, such as
    // ERROR_ACCESS_DENIED, must stay in the system category, because IsWriteRefused, IsOutOfRoom
    // and the Describe functions look for them there.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    default:
        return {static_cast<int>(code), std::system_category()};
    }
}

/// Stores the last error in `error`; returns `result`.
template <typename T> T Failed(std::error_code& error, T result) {
    // The last error belongs to the thread and a later call may overwrite it, so this has to come
    // directly after the failed call, before any handle is closed.
    error = ErrorOf(::GetLastError());
    return result;
}

HANDLE Win(NativeHandle file) {
    return static_cast<HANDLE>(file.Get());
}

// One ReadFile or WriteFile moves at most this much (its count is 32 bits).
constexpr std::size_t LargestTransfer = 1u << 30;

// A count of 3 GiB moves at most 1 GiB, and the caller sees a short count and goes on from there.
// Without the limit, a count of exactly 4 GiB would become 0 in the cast.
DWORD Wanted(std::size_t count) {
    return static_cast<DWORD>(std::min(count, LargestTransfer));
}

/// ReadFile and WriteFile at an offset move the file's position on a synchronous handle:
/// this puts it back where it was, as pread and pwrite leave it.
class PositionKept {
public:
    // Moving by 0 from the current position only reads it. Where that fails, as on a handle that
    // cannot seek, m_Kept is false and the destructor leaves the handle alone.
    explicit PositionKept(HANDLE file) : m_File(file) {
        m_Kept = ::SetFilePointerEx(file, LARGE_INTEGER{}, &m_Position, FILE_CURRENT) != 0;
    }
    // Runs after the function's return expression has been worked out, so the move back cannot
    // spoil the last error that the expression reads.
    ~PositionKept() {
        if (m_Kept)
            ::SetFilePointerEx(m_File, m_Position, nullptr, FILE_BEGIN);
    }
    // A copy would put the position back a second time, possibly after others had moved it.
    PositionKept(const PositionKept&) = delete;
    PositionKept& operator=(const PositionKept&) = delete;

private:
    // Borrowed: it must stay open as long as this object lives, and it is not closed here.
    HANDLE m_File;
    LARGE_INTEGER m_Position{};
    bool m_Kept;
};

// Splits the offset into its two 32-bit halves: 0x100000005 gives OffsetHigh 1 and Offset 5. The
// other fields stay zero, so no event is attached.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    const auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const auto written = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                         info.ftLastWriteTime.dwLowDateTime;
    // Volume serial number and file index together tell which file it is, as device and inode do
    // on POSIX.
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            static_cast<std::int64_t>(size),
            static_cast<std::int64_t>(written) * 100}; // 100 ns units
}

/// The path of an open folder, as the system resolved it; empty with `error` set when it
/// cannot tell.
fs::path PathOf(HANDLE folder, std::error_code& error) {
    // A first guess at the size; longer paths go round the loop again.
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0)
            return Failed(error, fs::path());
        // When the path fits, the length returned leaves out the final zero and is below the
        // buffer's size. When it does not, it is the size needed with the zero: 301 for a path of
        // 300 characters. The loop asks again rather than trusting that size, since the path may
        // have grown in between.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

/// `name` inside the open folder `folder`, or the path `name` itself with no folder.
fs::path Inside(NativeHandle folder, const fs::path& name, std::error_code& error) {
    // An empty result from an open folder means its path could not be found and `error` says why,
    // so callers test for it before using the path. `name` has to be relative: an absolute one
    // would replace the folder's path when the two are joined.
    if (!folder)
        return name;
    const fs::path path = PathOf(Win(folder), error);
    return path.empty() ? path : path / name;
}

class WindowsPlatform final : public Platform {
protected:
    NativeHandle DoOpen(const fs::path& path, Opening opening, Access access,
                        std::error_code& error) override {
        DWORD desired = GENERIC_WRITE;
        if (access == Access::Read)
            desired = GENERIC_READ;
        else if (access == Access::ReadWrite)
            desired = GENERIC_READ | GENERIC_WRITE;
        // Read sharing: other readers may open the file, writers may not. Delete sharing lets
        // a save replace the file while it is open here, as a rename does on POSIX.
        const HANDLE file =
            ::CreateFileW(path.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          opening == Opening::Create ? CREATE_ALWAYS : OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Read first, because the attribute query below sets the last error anew. Opening a
            // folder this way fails with a plain "access denied", so the attributes are needed to
            // tell a folder from a file that is really refused.
            const DWORD code = ::GetLastError();
            const DWORD attributes = ::GetFileAttributesW(path.c_str());
            error = code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                        ? std::make_error_code(std::errc::is_a_directory)
                        : ErrorOf(code);
            return NativeHandle{};
        }
        // Checks what was opened and not the path, which may lead elsewhere by now. If the query
        // itself fails, the file is still returned.
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(file, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ::CloseHandle(file);
            error = std::make_error_code(std::errc::is_a_directory);
            return NativeHandle{};
        }
        return NativeHandle(file);
    }

    NativeHandle DoOpenToRead(const fs::path& path, FileIdentity& identity,
                              std::error_code& error) override {
        const NativeHandle file = DoOpen(path, Opening::Existing, Access::Read, error);
        if (!file)
            return file;
        // Asked of the open handle, so the identity belongs to the file that will be read,
        // whatever happens to the path.
        std::optional<FileIdentity> known = DoIdentity(file, error);
        if (!known) {
            // The close gets an error of its own, so that `error` keeps the reason why the
            // identity could not be read.
            std::error_code ignored;
            DoClose(file, ignored);
            return NativeHandle{};
        }
        identity = *known;
        return file;
    }

    std::int64_t DoRead(NativeHandle file, void* buffer, std::size_t count,
                        std::error_code& error) override {
        DWORD got = 0;
        // May deliver fewer bytes than asked for, and 0 stands for the end of the file. An end
        // reported as an error is turned into that same 0.
        if (!::ReadFile(Win(file), buffer, Wanted(count), &got, nullptr))
            return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : Failed<std::int64_t>(error, -1);
        return got;
    }

    std::int64_t DoWrite(NativeHandle file, const void* buffer, std::size_t count,
                         std::error_code& error) override {
        DWORD written = 0;
        if (!::WriteFile(Win(file), buffer, Wanted(count), &written, nullptr))
            return Failed<std::int64_t>(error, -1);
        return written;
    }

    std::int64_t DoReadAt(NativeHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                          std::error_code& error) override {
        // Has to be built before the read, while the position is still the one to go back to.
        const PositionKept kept(Win(file));
        OVERLAPPED at = At(offset);
        DWORD got = 0;
        // With an offset given, reading at or past the end fails with ERROR_HANDLE_EOF instead of
        // succeeding with no bytes. It becomes 0 here, as pread would answer.
        if (!::ReadFile(Win(file), buffer, Wanted(count), &got, &at))
            return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : Failed<std::int64_t>(error, -1);
        return got;
    }

    std::int64_t DoWriteAt(NativeHandle file, std::uint64_t offset, const void* buffer,
                           std::size_t count, std::error_code& error) override {
        // Guards the position as in DoReadAt, so DoWrite afterwards goes on where it had stopped
        // and not behind this block.
        const PositionKept kept(Win(file));
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        if (!::WriteFile(Win(file), buffer, Wanted(count), &written, &at))
            return Failed<std::int64_t>(error, -1);
        return written;
    }

    std::int64_t DoCopyRange(NativeHandle, std::uint64_t, NativeHandle, std::uint64_t, std::size_t,
                             std::error_code& error) override {
        // Answering this every time sends the caller down the same path that POSIX takes when
        // copy_file_range cannot serve.
        error = std::make_error_code(std::errc::not_supported); // copied through a buffer
        return -1;
    }

    std::int64_t DoSeek(NativeHandle file, std::int64_t offset, bool fromCurrent,
                        std::error_code& error) override {
        LARGE_INTEGER distance{};
        distance.QuadPart = offset;
        LARGE_INTEGER position{};
        // `position` receives the new place counted from the start of the file, whichever way the
        // move was given. An offset of 0 with `fromCurrent` therefore just reports it, and a
        // target before the start fails.
        if (!::SetFilePointerEx(Win(file), distance, &position,
                                fromCurrent ? FILE_CURRENT : FILE_BEGIN))
            return Failed<std::int64_t>(error, -1);
        return position.QuadPart;
    }

    std::int64_t DoSize(NativeHandle file, std::error_code& error) override {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(Win(file), &size))
            return Failed<std::int64_t>(error, -1);
        return size.QuadPart;
    }

    bool DoFlush(NativeHandle file, std::error_code& error) override {
        // The handle needs write access; the system refuses this call on one opened for reading
        // only.
        return ::FlushFileBuffers(Win(file)) != 0 || Failed(error, false);
    }

    bool DoStartFlush(NativeHandle, std::uint64_t, std::uint64_t, std::error_code&) override {
        return true; // the system has no call that starts a flush without waiting for it
    }

    bool DoTruncate(NativeHandle file, std::uint64_t length, std::error_code& error) override {
        // SetEndOfFile cuts at the current position, so the position has to move to `length` first
        // and is put back afterwards. With the position at 100 and a length of 40, the file ends
        // at 40 and the position is 100 again, as ftruncate would leave it.
        const PositionKept kept(Win(file));
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(length);
        return (::SetFilePointerEx(Win(file), end, nullptr, FILE_BEGIN) &&
                ::SetEndOfFile(Win(file))) ||
               Failed(error, false);
    }

    bool DoClose(NativeHandle file, std::error_code& error) override {
        return ::CloseHandle(Win(file)) != 0 || Failed(error, false);
    }

    NativeHandle DoDuplicate(NativeHandle file, std::error_code& error) override {
        HANDLE copy = nullptr;
        const HANDLE process = ::GetCurrentProcess();
        // The copy refers to the same open file and shares its position. FALSE keeps it from being
        // inherited by child processes, and DUPLICATE_SAME_ACCESS makes the system ignore the
        // access argument of 0.
        if (!::DuplicateHandle(process, Win(file), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return Failed(error, NativeHandle{});
        return NativeHandle(copy);
    }

    std::optional<FileIdentity> DoIdentity(NativeHandle file, std::error_code& error) override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(Win(file), &info))
            return Failed(error, std::optional<FileIdentity>());
        return IdentityOf(info);
    }

    std::optional<FileIdentity> DoIdentityAt(const fs::path& path,
                                             std::error_code& error) override {
        // Asking only for attributes and sharing everything lets this succeed while another
        // program has the file open, even without sharing. FILE_FLAG_BACKUP_SEMANTICS is what
        // allows a folder to be opened. Links are followed, as stat does.
        const HANDLE file =
            ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // A name that does not exist gives an empty result and leaves `error` untouched, so
            // callers can tell "not there" from "could not look".
            const std::error_code failure = ErrorOf(::GetLastError());
            if (failure != std::errc::no_such_file_or_directory)
                error = failure;
            return std::nullopt;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        // Remembered so that the last error can be read before CloseHandle, and the handle is
        // closed on both ways out.
        const bool known = ::GetFileInformationByHandle(file, &info) != 0;
        if (!known)
            error = ErrorOf(::GetLastError());
        ::CloseHandle(file);
        if (!known)
            return std::nullopt;
        return IdentityOf(info);
    }

    LockOutcome DoLock(NativeHandle file, Locking locking, std::error_code& error) override {
        // A new file of a save is open without write sharing, which keeps every other
        // writer out of it already: only a folder's lock (a mutex) is waited for.
        if (::GetFileType(Win(file)) == FILE_TYPE_DISK)
            return LockOutcome::Locked;
        // A timeout of 0 only asks, so Busy can come only from Try; an INFINITE wait does not time
        // out. The mutex then belongs to the waiting thread, so that same thread has to call
        // DoRelease.
        switch (::WaitForSingleObject(Win(file), locking == Locking::Wait ? INFINITE : 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: // its holder ended without releasing it: the lock is ours now
            return LockOutcome::Locked;
        case WAIT_TIMEOUT:
            return LockOutcome::Busy;
        default:
            return Failed(error, LockOutcome::Failed);
        }
    }

    // Each folder is opened while its parent is still open (by the caller). The handle does
    // not share deletion: while it is open, the folder and every folder above it can be
    // neither renamed nor removed, so the path keeps leading to it and none of them can be
    // swapped for a link. A link is any reparse point: symbolic link, junction, mount point.
    NativeHandle DoOpenFolder(NativeHandle parent, const fs::path& name,
                              std::error_code& error) override {
        const fs::path path = Inside(parent, name, error);
        if (path.empty())
            return NativeHandle{};
        // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all. Below a parent, the second
        // flag opens a link itself instead of its target, so that the check below can see it. The
        // starting path, opened without a parent, may lead through links.
        const DWORD flags =
            FILE_FLAG_BACKUP_SEMANTICS | (parent ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
        const HANDLE folder = ::CreateFileW(
            path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
            return Failed(error, NativeHandle{});
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(folder, &info)) {
            error = ErrorOf(::GetLastError());
            ::CloseHandle(folder);
            return NativeHandle{};
        }
        // The link test comes first, because a link to a folder carries the folder attribute too
        // and would pass the second test.
        if (parent && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            error = std::make_error_code(std::errc::not_a_directory);
        // Tests the caller's variable, so `error` has to be clear on entry; an old error would
        // make a good folder fail.
        if (error) {
            ::CloseHandle(folder);
            return NativeHandle{};
        }
        return NativeHandle(folder);
    }

    bool DoMakeFolder(NativeHandle parent, const fs::path& name, std::error_code& error) override {
        const fs::path path = Inside(parent, name, error);
        // Inside has already set `error` when the path is empty, and the last error then may be
        // about something else, so Failed runs only while `error` is clear. This also needs
        // `error` to be clear on entry. DoRemove and DoRemoveFolder use the same form.
        return (!path.empty() && ::CreateDirectoryW(path.c_str(), nullptr) != 0) ||
               (!error && Failed(error, false));
    }

    std::optional<FolderEntry> DoInspect(NativeHandle folder, const fs::path& name,
                                         std::error_code& error) override {
        const fs::path path = Inside(folder, name, error);
        if (path.empty())
            return std::nullopt;
        // Describes a link itself and not its target, as the POSIX side does.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const std::error_code failure = ErrorOf(::GetLastError());
            if (failure != std::errc::no_such_file_or_directory)
                error = failure;
            return std::nullopt;
        }
        FolderEntry entry;
        // Links are tested first, since a junction has the folder attribute as well and would
        // otherwise be taken for a plain folder and entered.
        entry.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FolderEntry::Kind::Link
                     : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FolderEntry::Kind::Folder
                                                                      : FolderEntry::Kind::File;
        // Reflects the read-only attribute alone, not the access list. Mode, owner, group and
        // identity keep their defaults here, and DoKeepAttributes does not use them.
        entry.writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
        return entry;
    }

    NativeHandle DoCreateIn(NativeHandle folder, const fs::path& name, Creation creation,
                            std::error_code& error) override {
        // The same answer POSIX gives where unnamed files cannot be made, so the caller can turn
        // to a named one.
        if (creation == Creation::Unnamed) {
            error = std::make_error_code(std::errc::not_supported);
            return NativeHandle{};
        }
        const fs::path path = Inside(folder, name, error);
        if (path.empty())
            return NativeHandle{};
        // Delete sharing lets the file be renamed over the target while it is open.
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        return file == INVALID_HANDLE_VALUE ? Failed(error, NativeHandle{}) : NativeHandle(file);
    }

    bool DoRemove(NativeHandle folder, const fs::path& name, std::error_code& error) override {
        const fs::path path = Inside(folder, name, error);
        return (!path.empty() && ::DeleteFileW(path.c_str()) != 0) ||
               (!error && Failed(error, false));
    }

    // A live writer holds its file open, so the file cannot be opened without sharing.
    bool DoRemoveAbandoned(NativeHandle folder, const fs::path& name,
                           std::error_code& error) override {
        const fs::path path = Inside(folder, name, error);
        if (path.empty())
            return false;
        // The file is deleted through this very handle when it is closed, so no other file can
        // slip in under the name between the test and the removal. Opening the link itself keeps a
        // link's target from being deleted.
        const HANDLE file =
            ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            // Someone still has the file open. That is an answer and no failure, so `error` stays
            // clear.
            if (code == ERROR_SHARING_VIOLATION)
                return false;
            error = ErrorOf(code);
            return error == std::errc::no_such_file_or_directory;
        }
        ::CloseHandle(file);
        return true;
    }

    bool DoReplace(NativeHandle folder, const fs::path& from, const fs::path& to, bool durable,
                   std::error_code& error) override {
        const fs::path source = Inside(folder, from, error);
        const fs::path target = Inside(folder, to, error);
        if (source.empty() || target.empty())
            return false;
        // Write-through makes the call return only once the move is on the disk, which takes the
        // place of a folder flush. Copying to another volume is not allowed for, and source and
        // target share one folder anyway.
        const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
        return ::MoveFileExW(source.c_str(), target.c_str(), flags) != 0 || Failed(error, false);
    }

    bool DoRenameNew(NativeHandle folder, const fs::path& from, const fs::path& to,
                     std::error_code& error) override {
        const fs::path source = Inside(folder, from, error);
        const fs::path target = Inside(folder, to, error);
        if (source.empty() || target.empty())
            return false;
        // Without MOVEFILE_REPLACE_EXISTING a taken name makes the move fail, and ErrorOf reports
        // it as file_exists. The system tests and moves in one call, so there is no gap for
        // another program.
        return ::MoveFileExW(source.c_str(), target.c_str(), 0) != 0 || Failed(error, false);
    }

    bool DoRemoveFolder(NativeHandle folder, const fs::path& name,
                        std::error_code& error) override {
        const fs::path path = Inside(folder, name, error);
        // Only an empty folder can be removed this way; one that holds anything fails.
        return (!path.empty() && ::RemoveDirectoryW(path.c_str()) != 0) ||
               (!error && Failed(error, false));
    }

    bool DoLink(NativeHandle, NativeHandle, const fs::path&, std::error_code& error) override {
        error = std::make_error_code(std::errc::not_supported); // no unnamed files to name
        return false;
    }

    bool DoKeepAttributes(NativeHandle, const FolderEntry&, std::error_code&) override {
        return true; // the new file has the folder's permissions, as the old one had
    }

    bool DoFlushFolder(NativeHandle, std::error_code&) override {
        return true; // MoveFileExW's write-through has the name on the disk
    }

    std::optional<std::vector<fs::path>> DoList(NativeHandle folder,
                                                std::error_code& error) override {
        // The search takes a pattern and not a handle, so the folder's path gets "*" appended to
        // match every name in it.
        const fs::path path = Inside(folder, "*", error);
        if (path.empty())
            return std::nullopt;
        WIN32_FIND_DATAW found{};
        const HANDLE listing = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found,
                                                  FindExSearchNameMatch, nullptr, 0);
        std::vector<fs::path> names;
        if (listing == INVALID_HANDLE_VALUE) {
            // Most folders list at least "." and "..", but the root of a drive has neither, so an
            // empty one ends up here. It gives an empty list and no error.
            if (::GetLastError() == ERROR_FILE_NOT_FOUND) // nothing in it
                return names;
            return Failed(error, std::optional<std::vector<fs::path>>());
        }
        // The first entry has already arrived with the opening of the search, so it is handled
        // before the next one is fetched.
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.emplace_back(name);
        } while (::FindNextFileW(listing, &found));
        // Read before FindClose can change it. Only ERROR_NO_MORE_FILES means that the list is
        // complete; after another error the names gathered so far are dropped.
        const DWORD failure = ::GetLastError();
        ::FindClose(listing);
        if (failure != ERROR_NO_MORE_FILES) {
            error = ErrorOf(failure);
            return std::nullopt;
        }
        return names;
    }

    NativeHandle DoOpenLock(const fs::path& folder, std::string& key,
                            std::error_code& error) override {
        // Opened just to learn the folder's identity and closed again below. The mutex is the
        // lock, so the folder itself stays free to be used by others.
        const HANDLE opened =
            ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (opened == INVALID_HANDLE_VALUE)
            return Failed(error, NativeHandle{});
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = ::GetFileInformationByHandle(opened, &info) != 0;
        if (!known)
            error = ErrorOf(::GetLastError());
        ::CloseHandle(opened);
        if (!known)
            return NativeHandle{};
        // Different paths to one folder give the same key, and so the same mutex. Serial number 7
        // with index halves 1 and 5 gives "7-4294967301". The key holds only digits and a hyphen,
        // so widening it character by character is exact.
        key = std::to_string(info.dwVolumeSerialNumber) + '-' +
              std::to_string((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
        // One name for every program of every session on this machine.
        const std::wstring name =
            L"Global\\morvane-write-lock-" + std::wstring(key.begin(), key.end());
        // Opens the mutex if another program has already created it under this name, which is how
        // programs come to share it. FALSE leaves it unowned: the lock is taken only by the wait
        // in DoLock.
        const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
        if (mutex == nullptr)
            return Failed(error, NativeHandle{});
        return NativeHandle(mutex);
    }

    // The release has to come before the close, because closing a handle does not give up
    // ownership: others would wait until the owning thread ended. Only the thread that took the
    // lock can release it.
    void DoRelease(NativeHandle lock) override {
        ::ReleaseMutex(Win(lock));
        ::CloseHandle(Win(lock));
    }
};

} // namespace

Platform& Platform::System() {
    // Built once, at the first call, even when several threads arrive together.
    static WindowsPlatform system;
    return system;
}

// Looks in the system category, where ErrorOf leaves these codes; the POSIX side looks in the
// generic one.
bool Platform::IsWriteRefused(const std::error_code& error) {
    const int code = error.value();
    return error.category() == std::system_category() &&
           (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT);
}

bool Platform::IsOutOfRoom(const std::error_code& error) {
    const int code = error.value();
    return error.category() == std::system_category() &&
           (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL);
}

// DoOpenFolder does not share deletion, so a folder held open cannot be renamed. Code that has to
// move a folder must close its handle first.
bool Platform::OpenFoldersStayMovable() {
    return false;
}

// Besides both separators the colon is refused: "C:x" would lead to another drive, and "a:b" names
// a stream inside the file "a".
bool Platform::IsPlainName(const fs::path& name) {
    const std::wstring& text = name.native();
    return !text.empty() && text != L"." && text != L".." &&
           text.find_first_of(L"/\\:") == std::wstring::npos;
}

const char* Platform::DescribeOpenFailure(const std::error_code& error) {
    if (error == std::errc::is_a_directory)
        return "cannot open a folder as a file";
    // DoOpen does not share writing, so it meets this error when another program already has the
    // file open for writing.
    if (error.category() == std::system_category() && error.value() == ERROR_SHARING_VIOLATION)
        return "cannot open (another program has the file open for writing)";
    return "cannot open";
}

const char* Platform::DescribeReplaceFailure(const std::error_code& error) {
    // Replacing a read-only file is reported as "access denied", as is replacing one held open in
    // some ways, so the message names both causes.
    const bool held =
        error.category() == std::system_category() &&
        (error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_ACCESS_DENIED);
    return held ? "cannot replace (another program holds the file open, or it is read-only)"
                : "cannot replace";
}

// Windows keeps the significant bits of a handle in its low 32 bits, so that a handle
// passes through a 32-bit integer and back (HandleToLong, LongToHandle).
int Platform::ToInt(NativeHandle file) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(file.Get()));
}

} // namespace Morvane::CLRCore::detail
