/*
 * Opens and creates folders relative to an open parent descriptor, so that a renamed or replaced
 * path above it cannot redirect the next step. The base folder is opened by path with links
 * followed; below it, OpenSubfolder refuses them.
 */
#include "TargetFolderSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void Fail(const char* what, const fs::path& path, const fs::path& target, int error) {
    throw fs::filesystem_error(what, path, target, std::error_code(error, std::generic_category()));
}

// O_DIRECTORY makes opening a plain file fail, and O_CLOEXEC keeps the descriptor out of programs
// started by exec.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

} // namespace

void CloseFolder(int folder) noexcept {
    ::close(folder);
}

FolderDescriptor OpenBaseFolder(const fs::path& base, const fs::path& target) {
    const int descriptor = ::open(base.c_str(), FolderFlags);
    if (descriptor < 0)
        Fail("cannot open the folder", base, target, errno);
    return FolderDescriptor(descriptor);
}

FolderDescriptor OpenSubfolder(const FolderDescriptor& parent, const fs::path&,
                               const fs::path& name, const fs::path& shown,
                               const fs::path& target) {
    // Allows one creation: if the folder is missing again after mkdirat, the loop ends with an
    // error instead of repeating.
    bool made = false;
    while (true) {
        const int folder = ::openat(parent.Get(), name.c_str(), FolderFlags | O_NOFOLLOW);
        if (folder >= 0)
            return FolderDescriptor(folder);
        const int error = errno;
        if (error == ENOENT && !made) {
            // Made here or by someone else meanwhile: either way it is opened as found.
            if (::mkdirat(parent.Get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                Fail("cannot create the folder", shown, target, errno);
            made = true;
            continue;
        }
        // Which of the two errors a link gives depends on the system, so the entry itself is
        // examined, without following it, to tell a link from a file.
        if (error == ELOOP || error == ENOTDIR) {
            struct stat info {};
            if (::fstatat(parent.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                Fail("a link is in the way at", shown, target, ELOOP);
            Fail("a file is in the way at", shown, target, ENOTDIR);
        }
        Fail("cannot open the folder", shown, target, error);
    }
}

} // namespace Morvane::BBB::internal
