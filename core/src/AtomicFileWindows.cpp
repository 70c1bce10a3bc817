/*
 * Implements the Windows side of atomic saving: data goes into a new file beside the target, which
 * is then moved over it. An AtomicFile constructor finds the folder, lets Inspect check the target
 * and clear leftovers, and then Open has Create make the new file. Commit flushes it, reads its
 * identity, calls the caller's hook and moves it into place. Until that move succeeds, Discard
 * deletes the new file and the target stays untouched.
 */
#include "AtomicFileImpl.h"

#include <Morvane/CLRCore/detail/AtomicFile.h>

#include <windows.h>

#include <string>

namespace Morvane::CLRCore::detail {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what, const fs::path& path, DWORD error) {
    throw fs::filesystem_error(what, path,
                               std::error_code(static_cast<int>(error), std::system_category()));
}

// Call it directly after the function that failed, since another system call may overwrite the
// last error.
[[noreturn]] void FailLast(const char* what, const fs::path& path) {
    Fail(what, path, ::GetLastError());
}

/// Closes a handle on destruction.
class HandleCloser {
public:
    explicit HandleCloser(HANDLE handle) : m_Handle(handle) {}
    ~HandleCloser() {
        if (m_Handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_Handle);
    }
    // A copy would close the same handle twice.
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;
    HANDLE Get() const { return m_Handle; }

private:
    HANDLE m_Handle;
};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined. A high half of
    // 1 and a low half of 0 give 4 GiB.
    const auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const auto written = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                         info.ftLastWriteTime.dwLowDateTime;
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            static_cast<std::int64_t>(size),
            static_cast<std::int64_t>(written) * 100}; // 100 ns units
}

// A missing folder on the way counts as a missing file too.
bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

/// Names of the new files of a save of `name`: ".<name>.<k>.morvane-save", cut so that
/// the whole fits in one name.
std::wstring TemporaryName(const std::wstring& name, int k) {
    constexpr std::size_t MaxName = 255;
    const std::wstring suffix = L"." + std::to_wstring(k) + L".morvane-save";
    std::wstring result(1, L'.');
    // Only the target's name is cut, so the number and the ending survive. For k = 0 the suffix
    // has 15 characters, which leaves 239 for the name.
    result.append(name, 0, std::min(name.size(), MaxName - 1 - suffix.size()));
    result.append(suffix);
    return result;
}
constexpr int MaxTemporaryNames = 64;
constexpr int AlwaysProbed = 4;

/// Removes the new file `path` of an earlier save when that save is gone: a live writer
/// holds its file open, so the file cannot be opened without sharing. Returns whether the
/// name is free now.
bool RemoveIfAbandoned(const fs::path& path) {
    // Sharing mode 0 makes the open fail while a writer has the file open. Once it succeeds,
    // closing the handle deletes the file, and a link at this name is deleted itself rather than
    // followed.
    const HANDLE file =
        ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return IsMissing(::GetLastError());
    ::CloseHandle(file);
    return true;
}

/// The path of an open folder, as the system resolved it.
fs::path PathOf(HANDLE folder, const fs::path& shown) {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0)
            FailLast("cannot write", shown);
        // A result below the buffer size is the length of the path; otherwise it is the size
        // needed, and the loop tries again with a larger buffer.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

} // namespace

fs::path FollowLinks(const fs::path& path) {
    constexpr int MaxLinks = 40;
    fs::path current = path;
    for (int hop = 0; hop < MaxLinks; ++hop) {
        std::error_code error;
        // A path that does not exist ends the search too, so a link may name a file still to be
        // created.
        if (!fs::is_symlink(fs::symlink_status(current, error)) || error)
            return current;
        const fs::path link = fs::read_symlink(current, error);
        if (error)
            throw fs::filesystem_error("cannot read the link", path, error);
        // A relative link counts from the folder that holds it: `a\b` linking to `c` leads to
        // `a\c`.
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    // Reached after 40 links, which stops links that lead in a circle.
    Fail("cannot follow the links of", path, ERROR_CANT_RESOLVE_FILENAME);
}

FileIdentity IdentityOf(FileStream& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(
            reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file.Handle())), &info))
        FailLast("cannot query", file.Path());
    return IdentityOf(info);
}

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
    // Asks for attributes only and shares everything, so that it works beside programs that have
    // the file open. The backup flag is what lets a folder be opened as well.
    const HandleCloser file(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (IsMissing(error))
            return std::nullopt;
        Fail("cannot query", path, error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.Get(), &info))
        FailLast("cannot query", path);
    return IdentityOf(info);
}

// ---------------------------------------------------------------------------------------

class AtomicFile::Impl {
public:
    Impl(fs::path folder, fs::path name, const fs::path& shown)
        : m_Folder(std::move(folder)), m_Name(std::move(name)), m_Shown(shown) {}
    ~Impl() { Discard(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    /// Removes the new file, if any (its handle closed first).
    void Discard() {
        // After a commit the old temporary name may already belong to another save, so it must not
        // be deleted. Clearing the path makes a second call harmless.
        if (!m_Committed && !m_Temporary.empty())
            ::DeleteFileW(m_Temporary.c_str());
        m_Temporary.clear();
    }

    /// Looks at what the target is now, and removes new files of earlier saves that died.
    void Inspect(bool refuseLinks) {
        const std::wstring name = m_Name.wstring();
        // The name must stay within the folder, so separators are refused, as is the colon, which
        // marks a drive or a stream of a file.
        if (name.empty() || name == L"." || name == L".." ||
            name.find_first_of(L"/\\:") != std::wstring::npos)
            Fail("cannot write a file of that name", m_Shown, ERROR_INVALID_NAME);
        const DWORD attributes = ::GetFileAttributesW(Target().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // These attributes are those of the link itself. The constructor that takes a path has
            // already followed links and passes false.
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && refuseLinks)
                Fail("a link is in the way at", m_Shown, ERROR_CANT_ACCESS_FILE);
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                Fail("cannot replace a folder with a file", m_Shown, ERROR_DIRECTORY);
            // Refused now, before any data is written, rather than at the final move.
            if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
                Fail("no write access to (the file is read-only)", m_Shown, ERROR_ACCESS_DENIED);
            m_Existing = true;
        } else if (!IsMissing(::GetLastError())) {
            FailLast("cannot write", m_Shown);
        }
        for (int k = 0; k < MaxTemporaryNames; ++k) {
            const fs::path left = m_Folder / TemporaryName(name, k);
            if (::GetFileAttributesW(left.c_str()) == INVALID_FILE_ATTRIBUTES) {
                // Gaps among the first four names do not end the search. With leftovers at 0, 2, 4
                // and 5, it passes over 1 and 3 and stops at 6.
                if (k >= AlwaysProbed)
                    break;
                continue;
            }
            RemoveIfAbandoned(left);
        }
    }

    /// Opens the new file beside the target; returns its handle.
    std::intptr_t Create(Naming) {
        const std::wstring name = m_Name.wstring();
        // The number advances only when the name stays taken; a name just freed is tried again.
        // CREATE_NEW keeps two saves from getting the same file.
        for (int k = 0; k < MaxTemporaryNames;) {
            const fs::path path = m_Folder / TemporaryName(name, k);
            // Delete sharing lets the file be renamed over the target while it is open.
            const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                m_Temporary = path;
                return reinterpret_cast<std::intptr_t>(file);
            }
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                Fail("cannot write", m_Shown, error);
            if (!RemoveIfAbandoned(path))
                ++k;
        }
        Fail("no free name for the new file of", m_Shown, ERROR_FILE_EXISTS);
    }

    void SetDurability(Durability durability) { m_Durability = durability; }

    FileIdentity Commit(FileStream& stream, const std::function<void()>& beforeReplace) {
        const auto file = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(stream.Handle()));
        // The flush is left out only when the durability is not Always and Inspect found no file
        // to replace.
        const bool flush = m_Durability == Durability::Always || m_Existing;
        // Flushed before the move, so that the target's name does not lead to data that has not
        // reached the disk.
        if (flush && !::FlushFileBuffers(file))
            FailLast("cannot flush", m_Shown);
        // Read from the new file's own handle, so it cannot describe a file that another program
        // puts at the target later.
        const FileIdentity identity = IdentityOf(stream);
        // An exception from the hook still leaves the target as it was; AtomicFile::Commit then
        // closes and discards the new file.
        if (beforeReplace)
            beforeReplace();
        const DWORD flags = MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0);
        if (!::MoveFileExW(m_Temporary.c_str(), Target().c_str(), flags)) {
            const DWORD error = ::GetLastError();
            Fail(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED
                     ? "cannot replace (another program holds the file open, or it is read-only)"
                     : "cannot replace",
                 m_Shown, error);
        }
        // Set before the stream is closed, so that a failure there is not taken for an unfinished
        // save.
        m_Committed = true;
        stream.Close();
        return identity;
    }

private:
    fs::path Target() const { return m_Folder / m_Name; }

    fs::path m_Folder;
    fs::path m_Name;
    fs::path m_Shown;
    bool m_Existing = false;
    Durability m_Durability = Durability::Always;
    fs::path m_Temporary; ///< the new file while it exists
    bool m_Committed = false;
};

AtomicFile::AtomicFile(const fs::path& target, Naming naming) : m_Shown(target) {
    const fs::path final = FollowLinks(target);
    // A bare file name has no parent path and means the current folder.
    const fs::path folder = final.parent_path().empty() ? fs::path(".") : final.parent_path();
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        FailLast("cannot write", target);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        Fail("cannot write", target, ERROR_DIRECTORY);
    // The resolved path is used for the work, the caller's own path for error messages.
    m_Impl = std::make_unique<Impl>(folder, final.filename(), target);
    m_Impl->Inspect(false);
    Open(naming);
}

AtomicFile::AtomicFile(int directory, const fs::path& name, fs::path shownAs, Naming naming)
    : m_Shown(std::move(shownAs)) {
    const auto folder = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(directory));
    // The handle serves only to find the folder's path; it is not kept or closed here.
    m_Impl = std::make_unique<Impl>(PathOf(folder, m_Shown), name, m_Shown);
    // Links are refused here, since the file must lie in the given folder itself.
    m_Impl->Inspect(true);
    Open(naming);
}

} // namespace Morvane::CLRCore::detail

#include "AtomicFileMembers.h"
