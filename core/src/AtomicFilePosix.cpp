#include "AtomicFileImpl.h"

#include <Morvane/CLRCore/detail/AtomicFile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvane::CLRCore::detail {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

FileIdentity IdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

} // namespace

fs::path FollowLinks(const fs::path& path) {
    constexpr int MaxLinks = 40;
    fs::path current = path;
    for (int hop = 0; hop < MaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::error_code error;
        const fs::path link = fs::read_symlink(current, error);
        if (error)
            Fail("cannot read the link", path, error.value());
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    Fail("cannot follow the links of", path, ELOOP);
}

namespace {

/// Names of the new files of a save of `name`: ".<name>.<k>.morvane-save", the target's
/// name cut where needed so that the whole fits in one name.
std::string TemporaryName(const std::string& name, int k) {
    constexpr std::size_t MaxName = 255;
    char suffix[32];
    const int length = std::snprintf(suffix, sizeof suffix, ".%d.morvane-save", k);
    std::string result(1, '.');
    result.append(name, 0, std::min(name.size(), MaxName - 1 - static_cast<std::size_t>(length)));
    result.append(suffix);
    return result;
}
constexpr int MaxTemporaryNames = 64;
constexpr int AlwaysProbed = 4;

/// Removes the new file `name` of an earlier save when that save is gone: every writer
/// holds a lock on its file for as long as it runs. Returns whether the name is free now.
bool RemoveIfAbandoned(int directory, const std::string& name) {
    const int file =
        ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return errno == ENOENT;
    bool removed = false;
    if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
        struct stat opened {
        }, named{};
        if (::fstat(file, &opened) == 0 &&
            ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            removed = ::unlinkat(directory, name.c_str(), 0) == 0;
    }
    ::close(file);
    return removed;
}

/// Gives the unnamed file `file` the name `name` in `directory`; returns 0 or the errno.
int LinkUnnamed(int file, int directory, const std::string& name) {
    if (::linkat(file, "", directory, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    // Without the right to link by descriptor, the same through the process's fd folder.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    if (::linkat(AT_FDCWD, self, directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

} // namespace

FileIdentity IdentityOf(FileStream& file) {
    struct stat info {};
    if (::fstat(file.Handle(), &info) != 0)
        Fail("cannot query", file.Path(), errno);
    return IdentityOf(info);
}

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        Fail("cannot query", path, errno);
    }
    return IdentityOf(info);
}

class AtomicFile::Impl {
public:
    Impl(int directory, bool ownsDirectory, std::string name, const fs::path& shown)
        : m_Directory(directory), m_OwnsDirectory(ownsDirectory), m_Name(std::move(name)),
          m_Shown(shown) {}
    ~Impl() {
        if (!m_Committed && !m_TemporaryName.empty())
            ::unlinkat(m_Directory, m_TemporaryName.c_str(), 0);
        if (m_OwnsDirectory)
            ::close(m_Directory);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    /// Removes the new file's name, if it has one (its descriptor closed first).
    void Discard() {
        if (!m_Committed && !m_TemporaryName.empty())
            ::unlinkat(m_Directory, m_TemporaryName.c_str(), 0);
        m_TemporaryName.clear();
    }

    /// Looks at what the target is now, and removes new files of earlier saves that died.
    void Inspect(bool refuseLinks) {
        if (m_Name.empty() || m_Name == "." || m_Name == ".." ||
            m_Name.find('/') != std::string::npos)
            Fail("cannot write a file of that name", m_Shown, EINVAL);
        struct stat info {};
        if (::fstatat(m_Directory, m_Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode))
                Fail("cannot replace a folder with a file", m_Shown, EISDIR);
            if (S_ISLNK(info.st_mode) && refuseLinks)
                Fail("a link is in the way at", m_Shown, ELOOP);
            if (::faccessat(m_Directory, m_Name.c_str(), W_OK, AT_EACCESS) != 0 &&
                (errno == EACCES || errno == EROFS || errno == EPERM))
                Fail("no write access to", m_Shown, errno);
            m_Existing = info;
        } else if (errno != ENOENT) {
            Fail("cannot write", m_Shown, errno);
        }
        // The first few names always (saves that ran at once leave gaps), then on while
        // there are more.
        for (int k = 0; k < MaxTemporaryNames; ++k) {
            struct stat left {};
            const std::string name = TemporaryName(m_Name, k);
            if (::fstatat(m_Directory, name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0) {
                if (k >= AlwaysProbed)
                    break;
                continue;
            }
            RemoveIfAbandoned(m_Directory, name);
        }
    }

    /// Opens the new file, unnamed where the file system allows it; returns its descriptor.
    int Create(Naming naming) {
        if (naming == Naming::Unnamed) {
            const int file = ::openat(m_Directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (file >= 0) {
                ::flock(file, LOCK_EX | LOCK_NB);
                m_Unnamed = true;
                return file;
            }
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
                Fail("cannot write", m_Shown, errno);
        }
        for (int k = 0; k < MaxTemporaryNames;) {
            const std::string name = TemporaryName(m_Name, k);
            const int file = ::openat(m_Directory, name.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (file < 0) {
                if (errno != EEXIST)
                    Fail("cannot write", m_Shown, errno);
                if (!RemoveIfAbandoned(m_Directory, name))
                    ++k;
                continue;
            }
            // Another save may have taken the file for abandoned before the lock was set:
            // keep it only when the name still leads to it.
            struct stat opened {
            }, named{};
            if (::flock(file, LOCK_EX | LOCK_NB) == 0 && ::fstat(file, &opened) == 0 &&
                ::fstatat(m_Directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                opened.st_ino == named.st_ino) {
                m_TemporaryName = name;
                return file;
            }
            ::close(file);
        }
        Fail("no free name for the new file of", m_Shown, EEXIST);
    }

    void SetDurability(Durability durability) { m_Durability = durability; }

    FileIdentity Commit(FileStream& stream, const std::function<void()>& beforeReplace) {
        const int file = stream.Handle();
        if (m_Existing) {
            // Owner first: a change of owner clears the set-user and set-group bits.
            if (::fchown(file, m_Existing->st_uid, m_Existing->st_gid) != 0)
                (void)::fchown(file, static_cast<uid_t>(-1), m_Existing->st_gid);
            if (::fchmod(file, m_Existing->st_mode & 07777) != 0)
                Fail("cannot keep the permissions of", m_Shown, errno);
        }
        const bool flush = m_Durability == Durability::Always || m_Existing.has_value();
        if (flush && ::fsync(file) != 0)
            Fail("cannot flush", m_Shown, errno);
        const FileIdentity identity = IdentityOf(stream);
        if (beforeReplace)
            beforeReplace();
        if (m_Unnamed)
            LinkIn(file);
        else if (::renameat(m_Directory, m_TemporaryName.c_str(), m_Directory, m_Name.c_str()) != 0)
            Fail("cannot replace", m_Shown, errno);
        m_Committed = true;
        stream.Close();
        if (flush && ::fsync(m_Directory) != 0 && errno != EINVAL)
            Fail("cannot flush the folder of", m_Shown, errno);
        return identity;
    }

private:
    /// Names the complete unnamed file: straight under the target's name when there is no
    /// file there, otherwise under a new file's name that is then renamed over the target.
    void LinkIn(int file) {
        if (!m_Existing) {
            const int error = LinkUnnamed(file, m_Directory, m_Name);
            if (error == 0)
                return;
            if (error != EEXIST)
                Fail("cannot write", m_Shown, error);
        }
        for (int k = 0; k < MaxTemporaryNames;) {
            const std::string name = TemporaryName(m_Name, k);
            const int error = LinkUnnamed(file, m_Directory, name);
            if (error == 0) {
                m_TemporaryName = name;
                if (::renameat(m_Directory, name.c_str(), m_Directory, m_Name.c_str()) != 0)
                    Fail("cannot replace", m_Shown, errno);
                return;
            }
            if (error != EEXIST)
                Fail("cannot write", m_Shown, error);
            if (!RemoveIfAbandoned(m_Directory, name))
                ++k;
        }
        Fail("no free name for the new file of", m_Shown, EEXIST);
    }

    int m_Directory;
    bool m_OwnsDirectory;
    std::string m_Name;
    fs::path m_Shown;
    std::optional<struct stat> m_Existing;
    Durability m_Durability = Durability::Always;
    bool m_Unnamed = false;
    std::string m_TemporaryName; ///< the new file's name while it has one
    bool m_Committed = false;
};

AtomicFile::AtomicFile(const fs::path& target, Naming naming) : m_Shown(target) {
    const fs::path final = FollowLinks(target);
    const fs::path folder = final.parent_path().empty() ? fs::path(".") : final.parent_path();
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        Fail("cannot write", target, errno);
    m_Impl = std::make_unique<Impl>(directory, true, final.filename().string(), target);
    m_Impl->Inspect(false);
    Open(naming);
}

AtomicFile::AtomicFile(int directory, const fs::path& name, fs::path shownAs, Naming naming)
    : m_Shown(std::move(shownAs)) {
    m_Impl = std::make_unique<Impl>(directory, false, name.string(), m_Shown);
    m_Impl->Inspect(true);
    Open(naming);
}

} // namespace Morvane::CLRCore::detail

#include "AtomicFileMembers.h"
