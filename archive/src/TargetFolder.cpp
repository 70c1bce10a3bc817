#include "TargetFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void Fail(const char* what, const fs::path& path, const fs::path& target,
                       std::error_code error) {
    throw fs::filesystem_error(what, path, target, error);
}

[[noreturn]] void Fail(const char* what, const fs::path& path, const fs::path& target, int error) {
    Fail(what, path, target, std::error_code(error, std::generic_category()));
}

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

/// The folder `name` of `parent`, made when missing; a link or a file of that name is
/// refused rather than followed or replaced.
FolderDescriptor OpenSubfolder(const FolderDescriptor& parent, const fs::path& name,
                               const fs::path& shown, const fs::path& target) {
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
} // namespace

FolderDescriptor::~FolderDescriptor() {
    if (m_Descriptor >= 0)
        ::close(m_Descriptor);
}

FolderDescriptor::FolderDescriptor(FolderDescriptor&& other) noexcept
    : m_Descriptor(std::exchange(other.m_Descriptor, -1)) {}

FolderDescriptor& FolderDescriptor::operator=(FolderDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_Descriptor >= 0)
            ::close(m_Descriptor);
        m_Descriptor = std::exchange(other.m_Descriptor, -1);
    }
    return *this;
}

FolderDescriptor OpenTargetFolder(const fs::path& base, const fs::path& relative,
                                  const fs::path& target) {
    const fs::path shownBase = base.empty() ? fs::path(".") : base;
    if (!base.empty()) {
        std::error_code error;
        fs::create_directories(base, error);
        if (error)
            Fail("cannot create the folder", base, target, error);
    }
    const int descriptor = ::open(shownBase.c_str(), FolderFlags);
    if (descriptor < 0)
        Fail("cannot open the folder", shownBase, target, errno);
    FolderDescriptor folder(descriptor);
    fs::path shown = base;
    for (const fs::path& name : relative) {
        shown /= name;
        folder = OpenSubfolder(folder, name, shown, target);
    }
    return folder;
}

} // namespace Morvane::BBB::internal
