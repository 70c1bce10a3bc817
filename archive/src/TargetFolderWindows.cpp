#include "TargetFolderSystem.h"

#include <windows.h>

#include <system_error>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void Fail(const char* what, const fs::path& path, const fs::path& target,
                       DWORD error) {
    throw fs::filesystem_error(what, path, target,
                               std::error_code(static_cast<int>(error), std::system_category()));
}

HANDLE Win(int descriptor) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor));
}

/// Opens the folder at `path`, not following a link there unless `followLinks`. The handle
/// does not share deletion: while it is open, the folder and every folder above it can be
/// neither renamed nor removed, so the path keeps leading to it.
HANDLE OpenFolder(const fs::path& path, bool followLinks) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                         nullptr);
}

int ToInt(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

} // namespace

// Each folder is opened while its parent is still open (by the caller), so that none of
// them can be swapped for a link between the check and the open below it. A link is any
// reparse point: symbolic link, junction, mount point.
FolderDescriptor OpenSubfolder(const FolderDescriptor&, const fs::path& parentPath,
                               const fs::path& name, const fs::path& shown,
                               const fs::path& target) {
    const fs::path path = parentPath / name;
    bool made = false;
    while (true) {
        const HANDLE folder = OpenFolder(path, false);
        if (folder != INVALID_HANDLE_VALUE) {
            FolderDescriptor opened(ToInt(folder));
            BY_HANDLE_FILE_INFORMATION info{};
            if (!::GetFileInformationByHandle(folder, &info))
                Fail("cannot open the folder", shown, target, ::GetLastError());
            if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                Fail("a link is in the way at", shown, target, ERROR_CANT_ACCESS_FILE);
            if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                Fail("a file is in the way at", shown, target, ERROR_DIRECTORY);
            return opened;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND && !made) {
            // Made here or by someone else meanwhile: either way it is opened as found.
            if (!::CreateDirectoryW(path.c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS)
                Fail("cannot create the folder", shown, target, ::GetLastError());
            made = true;
            continue;
        }
        Fail("cannot open the folder", shown, target, error);
    }
}

void CloseFolder(int folder) noexcept {
    ::CloseHandle(Win(folder));
}

FolderDescriptor OpenBaseFolder(const fs::path& base, const fs::path& target) {
    const HANDLE opened = OpenFolder(base, true);
    if (opened == INVALID_HANDLE_VALUE)
        Fail("cannot open the folder", base, target, ::GetLastError());
    return FolderDescriptor(ToInt(opened));
}

} // namespace Morvane::BBB::internal
