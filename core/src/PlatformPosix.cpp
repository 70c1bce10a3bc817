/*
 * Carries out the platform operations with POSIX and Linux calls on file descriptors and turns
 * each failing errno into a std::error_code. Platform::System() hands out one shared object that
 * adds no fields of its own, so what lasts between calls lives in the descriptors and in the
 * kernel. Names are resolved against an open folder's descriptor, which keeps an operation in the
 * same folder even when that folder is renamed. A save can run from DoCreateIn through
 * DoKeepAttributes to DoLink or DoReplace, after which DoFlushFolder puts the new name on the
 * disk. Locks are flock() locks, tied to the open file or folder.
 */
#include <Morvane/CLRCore/detail/Platform.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvane::CLRCore::detail {

namespace fs = std::filesystem;

namespace {

// The generic category lets these codes compare equal to std::errc values, and it is the category
// that IsWriteRefused and IsOutOfRoom test for.
std::error_code Errno(int error) {
    return {error, std::generic_category()};
}

/// Stores errno in `error`; returns `result`.
template <typename T> T Failed(std::error_code& error, T result) {
    // errno belongs to the last failing call, so nothing that may change it can run before this.
    // Where a descriptor has to be closed on the way out, the callers store errno first and do not
    // come here.
    error = Errno(errno);
    return result;
}

// Create empties a file that already exists, as there is no O_EXCL here; DoCreateIn is the call
// that refuses a name already taken. O_CLOEXEC keeps the descriptor out of programs started by
// exec.
int OpenFlags(Platform::Opening opening, Platform::Access access) {
    int flags = O_CLOEXEC;
    switch (access) {
    case Platform::Access::Read:
        flags |= O_RDONLY;
        break;
    case Platform::Access::ReadWrite:
        flags |= O_RDWR;
        break;
    case Platform::Access::Write:
        flags |= O_WRONLY;
        break;
    }
    if (opening == Platform::Opening::Create)
        flags |= O_CREAT | O_TRUNC;
    return flags;
}

// Device and inode tell which file it is; size and time of change tell whether its content may
// have changed. The time is in nanoseconds: 2 s and 5 ns give 2'000'000'005. The seconds are
// widened before the multiplication so that it is done in 64 bits.
FileIdentity IdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// With no folder, a relative name is taken from the current directory, which is what AT_FDCWD
// means to the *at() calls.
int Folder(NativeHandle folder) {
    return folder ? folder.Get() : AT_FDCWD;
}

/// Where copy_file_range cannot serve: another file system, a kernel without it, a
/// special file.
bool CopyRefused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF || error == EPERM || error == ETXTBSY;
}

class PosixPlatform final : public Platform {
protected:
    NativeHandle DoOpen(const fs::path& path, Opening opening, Access access,
                        std::error_code& error) override {
        // The mode 0666 counts only when the file is created, and the process's umask takes bits
        // away from it.
        const int file = ::open(path.c_str(), OpenFlags(opening, access), 0666);
        if (file < 0)
            return Failed(error, NativeHandle{});
        // A folder opens for reading; it is no file.
        if (access == Access::Read) {
            // Only reading needs this check, since the kernel itself refuses to open a folder for
            // writing. If fstat fails here, the open file is still returned.
            struct stat info {};
            if (::fstat(file, &info) == 0 && S_ISDIR(info.st_mode)) {
                ::close(file);
                error = Errno(EISDIR);
                return NativeHandle{};
            }
        }
        return NativeHandle(file);
    }

    // The identity is taken from the open descriptor, not from the path, so it describes the very
    // file that will be read even if the path is given to another file meanwhile. Unlike in
    // DoOpen, a failing fstat fails the whole call, because there would be no identity to return.
    NativeHandle DoOpenToRead(const fs::path& path, FileIdentity& identity,
                              std::error_code& error) override {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return Failed(error, NativeHandle{});
        struct stat info {};
        if (::fstat(file, &info) != 0) {
            // Stored before the close, which may change errno.
            error = Errno(errno);
            ::close(file);
            return NativeHandle{};
        }
        if (S_ISDIR(info.st_mode)) { // a folder opens for reading; it is no file
            ::close(file);
            error = Errno(EISDIR);
            return NativeHandle{};
        }
        identity = IdentityOf(info);
        return NativeHandle(file);
    }

    std::int64_t DoRead(NativeHandle file, void* buffer, std::size_t count,
                        std::error_code& error) override {
        // One call, which may deliver fewer bytes than asked for; 0 means the end of the file.
        // Going on after a short count is up to the caller.
        const ssize_t got = ::read(file.Get(), buffer, count);
        return got < 0 ? Failed<std::int64_t>(error, -1) : got;
    }

    std::int64_t DoWrite(NativeHandle file, const void* buffer, std::size_t count,
                         std::error_code& error) override {
        const ssize_t written = ::write(file.Get(), buffer, count);
        return written < 0 ? Failed<std::int64_t>(error, -1) : written;
    }

    std::int64_t DoReadAt(NativeHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                          std::error_code& error) override {
        // pread leaves the file's position alone, so it does not disturb DoRead and DoSeek on the
        // same descriptor. off_t is signed: an offset above its range turns negative and the
        // kernel refuses it.
        const ssize_t got = ::pread(file.Get(), buffer, count, static_cast<off_t>(offset));
        return got < 0 ? Failed<std::int64_t>(error, -1) : got;
    }

    std::int64_t DoWriteAt(NativeHandle file, std::uint64_t offset, const void* buffer,
                           std::size_t count, std::error_code& error) override {
        const ssize_t written = ::pwrite(file.Get(), buffer, count, static_cast<off_t>(offset));
        return written < 0 ? Failed<std::int64_t>(error, -1) : written;
    }

    std::int64_t DoCopyRange(NativeHandle from, std::uint64_t fromOffset, NativeHandle to,
                             std::uint64_t toOffset, std::size_t count,
                             std::error_code& error) override {
        // The kernel advances the offsets it is given by pointer and leaves the positions of both
        // files alone. These are local copies and are dropped, so the caller moves its own offsets
        // on by the count returned.
        auto in = static_cast<off_t>(fromOffset);
        auto out = static_cast<off_t>(toOffset);
        const ssize_t copied = ::copy_file_range(from.Get(), &in, to.Get(), &out, count, 0);
        if (copied >= 0)
            return copied;
        // not_supported tells the caller that another way of copying may still work. An error
        // outside that list, such as ENOSPC or EIO, is passed on as it is, since copying
        // differently would not cure it.
        if (CopyRefused(errno)) {
            error = std::make_error_code(std::errc::not_supported);
            return -1;
        }
        return Failed<std::int64_t>(error, -1);
    }

    std::int64_t DoSeek(NativeHandle file, std::int64_t offset, bool fromCurrent,
                        std::error_code& error) override {
        // An offset of 0 with `fromCurrent` moves nothing and returns the present position. A
        // target before the start of the file fails.
        const off_t position =
            ::lseek(file.Get(), static_cast<off_t>(offset), fromCurrent ? SEEK_CUR : SEEK_SET);
        return position < 0 ? Failed<std::int64_t>(error, -1) : position;
    }

    std::int64_t DoSize(NativeHandle file, std::error_code& error) override {
        struct stat info {};
        if (::fstat(file.Get(), &info) != 0)
            return Failed<std::int64_t>(error, -1);
        return info.st_size;
    }

    bool DoFlush(NativeHandle file, std::error_code& error) override {
        // The right side runs only after the call has failed: it stores errno and yields false.
        // The same pattern serves the other calls here that return bool.
        return ::fsync(file.Get()) == 0 || Failed(error, false);
    }

    bool DoStartFlush(NativeHandle file, std::uint64_t offset, std::uint64_t length,
                      std::error_code& error) override {
#ifdef SYNC_FILE_RANGE_WRITE
        // This starts writing the range's dirty pages without waiting for the disk, and it covers
        // neither metadata nor the drive's cache. It therefore never replaces DoFlush. A length of
        // 0 means up to the end of the file.
        return ::sync_file_range(file.Get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                                 SYNC_FILE_RANGE_WRITE) == 0 ||
               Failed(error, false);
#else
        (void)file, (void)offset, (void)length, (void)error;
        // Starting early only shortens a later flush, so doing nothing counts as success.
        return true;
#endif
    }

    bool DoTruncate(NativeHandle file, std::uint64_t length, std::error_code& error) override {
        // The file's position stays where it is, even beyond the new end. A greater length extends
        // the file with zero bytes.
        return ::ftruncate(file.Get(), static_cast<off_t>(length)) == 0 || Failed(error, false);
    }

    // EINTR has to count as success: closing again could hit a descriptor that another thread has
    // been given under the same number in the meantime.
    bool DoClose(NativeHandle file, std::error_code& error) override {
        // A close interrupted by a signal has still released the descriptor.
        return ::close(file.Get()) == 0 || errno == EINTR || Failed(error, false);
    }

    NativeHandle DoDuplicate(NativeHandle file, std::error_code& error) override {
        // The copy shares the open file with the first descriptor, including its position and a
        // flock() held on it. Closing one of the two therefore does not end such a lock.
        const int copy = ::fcntl(file.Get(), F_DUPFD_CLOEXEC, 0);
        return copy >= 0 ? NativeHandle(copy) : Failed(error, NativeHandle{});
    }

    std::optional<FileIdentity> DoIdentity(NativeHandle file, std::error_code& error) override {
        struct stat info {};
        if (::fstat(file.Get(), &info) != 0)
            return Failed(error, std::optional<FileIdentity>());
        return IdentityOf(info);
    }

    // A name that does not exist is an answer, not a failure: the result is empty and `error`
    // stays untouched. ENOTDIR belongs here too, since a path that runs through a plain file leads
    // to nothing. Links are followed.
    std::optional<FileIdentity> DoIdentityAt(const fs::path& path,
                                             std::error_code& error) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                error = Errno(errno);
            return std::nullopt;
        }
        return IdentityOf(info);
    }

    LockOutcome DoLock(NativeHandle file, Locking locking, std::error_code& error) override {
        // Without LOCK_NB the call waits for the holder. The lock belongs to the open file, not to
        // the process, so a second open of the same file in this process is kept out as well.
        if (::flock(file.Get(), LOCK_EX | (locking == Locking::Try ? LOCK_NB : 0)) == 0)
            return LockOutcome::Locked;
        if (errno == EWOULDBLOCK && locking == Locking::Try)
            return LockOutcome::Busy;
        return Failed(error, LockOutcome::Failed);
    }

    NativeHandle DoOpenFolder(NativeHandle parent, const fs::path& name,
                              std::error_code& error) override {
        // Below a parent, a link in place of the folder is refused, so a walk from folder to
        // folder cannot be led elsewhere. The starting path, opened without a parent, may itself
        // be a link.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent ? O_NOFOLLOW : 0);
        const int folder = ::openat(Folder(parent), name.c_str(), flags);
        return folder < 0 ? Failed(error, NativeHandle{}) : NativeHandle(folder);
    }

    bool DoMakeFolder(NativeHandle parent, const fs::path& name, std::error_code& error) override {
        // A folder that already exists is a failure with EEXIST; callers that accept one have to
        // test for it.
        return ::mkdirat(Folder(parent), name.c_str(), 0777) == 0 || Failed(error, false);
    }

    std::optional<FolderEntry> DoInspect(NativeHandle folder, const fs::path& name,
                                         std::error_code& error) override {
        struct stat info {};
        // A link is described as itself, not as what it leads to. As in DoIdentityAt, a name that
        // does not exist gives an empty result without an error.
        if (::fstatat(Folder(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                error = Errno(errno);
            return std::nullopt;
        }
        FolderEntry entry;
        entry.kind = S_ISREG(info.st_mode)   ? FolderEntry::Kind::File
                     : S_ISDIR(info.st_mode) ? FolderEntry::Kind::Folder
                     : S_ISLNK(info.st_mode) ? FolderEntry::Kind::Link
                                             : FolderEntry::Kind::Other;
        // Keeps the permission bits along with set-user, set-group and sticky, and drops the file
        // type: 0100644 becomes 0644, which DoKeepAttributes can hand to fchmod.
        entry.mode = info.st_mode & 07777;
        entry.owner = info.st_uid;
        entry.group = info.st_gid;
        entry.identity = IdentityOf(info);
        // AT_EACCESS asks with the effective user, as an open would. Only a clear refusal marks
        // the file as not writable; another failure of the check leaves the entry's default. Links
        // are left out because this check would follow them.
        if (entry.kind == FolderEntry::Kind::File &&
            ::faccessat(Folder(folder), name.c_str(), W_OK, AT_EACCESS) != 0 &&
            (errno == EACCES || errno == EROFS || errno == EPERM))
            entry.writable = false;
        return entry;
    }

    NativeHandle DoCreateIn(NativeHandle folder, const fs::path& name, Creation creation,
                            std::error_code& error) override {
        if (creation == Creation::Unnamed) {
            // An unnamed file lives in the folder's file system and vanishes when closed unless
            // DoLink names it first, so an interrupted save leaves nothing behind. `name` is not
            // used on this path.
            const int file = ::openat(Folder(folder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (file >= 0)
                return NativeHandle(file);
            // Kernels without O_TMPFILE see an attempt to open a folder for writing, hence EISDIR
            // among these codes. not_supported tells the caller to create a named file instead.
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)
                error = std::make_error_code(std::errc::not_supported);
            else
                error = Errno(errno);
            return NativeHandle{};
        }
        // O_EXCL makes the test for the name and the creation one step: whatever holds the name
        // already, even a link that leads nowhere, gives EEXIST.
        const int file = ::openat(Folder(folder), name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return file < 0 ? Failed(error, NativeHandle{}) : NativeHandle(file);
    }

    bool DoRemove(NativeHandle folder, const fs::path& name, std::error_code& error) override {
        // With flags of 0 this removes files and links, but no folders; a link goes without
        // touching its target.
        return ::unlinkat(Folder(folder), name.c_str(), 0) == 0 || Failed(error, false);
    }

    // Every writer holds a lock on its new file for as long as it runs.
    bool DoRemoveAbandoned(NativeHandle folder, const fs::path& name,
                           std::error_code& error) override {
        // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO that nobody
        // writes to.
        const int file =
            ::openat(Folder(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (file < 0) {
            if (errno != ENOENT)
                error = Errno(errno);
            // A name already gone counts as removed, with `error` left clear.
            return errno == ENOENT;
        }
        // From here on false comes without an error: the file is in use, or the name now belongs
        // to another one.
        bool removed = false;
        if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
            // The name may lead to another file by now: remove it only when it is this one.
            struct stat opened {
            }, named{};
            // Between the open and the lock, the writer may have renamed its finished file and
            // another writer may have taken the name. The lock then covers the old file while the
            // name leads to the new one, and removing by name alone would delete live work. The
            // lock is held until the unlink is done.
            if (::fstat(file, &opened) == 0 &&
                ::fstatat(Folder(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
                removed = ::unlinkat(Folder(folder), name.c_str(), 0) == 0;
        }
        ::close(file);
        return removed;
    }

    // rename swaps the name in one step, so others find either the old file or the new one. The
    // unnamed flag has no effect here: DoFlushFolder is what makes the new name last.
    bool DoReplace(NativeHandle folder, const fs::path& from, const fs::path& to, bool,
                   std::error_code& error) override {
        return ::renameat(Folder(folder), from.c_str(), Folder(folder), to.c_str()) == 0 ||
               Failed(error, false);
    }

    bool DoRenameNew(NativeHandle folder, const fs::path& from, const fs::path& to,
                     std::error_code& error) override {
        // The kernel tests and renames in one step, so a taken name gives EEXIST with no gap for
        // another process. EINVAL comes from file systems without this flag, ENOSYS from kernels
        // without the call.
        if (::renameat2(Folder(folder), from.c_str(), Folder(folder), to.c_str(),
                        RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return Failed(error, false);
        // A file system that cannot refuse: a plain rename replaces no file and no folder
        // that holds anything.
        return ::renameat(Folder(folder), from.c_str(), Folder(folder), to.c_str()) == 0 ||
               Failed(error, false);
    }

    bool DoRemoveFolder(NativeHandle folder, const fs::path& name,
                        std::error_code& error) override {
        return ::unlinkat(Folder(folder), name.c_str(), AT_REMOVEDIR) == 0 || Failed(error, false);
    }

    bool DoLink(NativeHandle file, NativeHandle folder, const fs::path& name,
                std::error_code& error) override {
        // Names the open file itself, which is how an unnamed file from DoCreateIn gets into the
        // folder. linkat never replaces: a taken name fails with EEXIST, and the second way below
        // would fail just the same.
        if (::linkat(file.Get(), "", Folder(folder), name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno == EEXIST)
            return Failed(error, false);
        // Without the right to link by descriptor, the same through the process's fd folder.
        char self[64];
        // Descriptor 7 gives "/proc/self/fd/7"; 14 characters, the digits of an int and the final
        // zero fit well within 64. That entry is a link, so AT_SYMLINK_FOLLOW is needed to reach
        // the file behind it.
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.Get());
        return ::linkat(AT_FDCWD, self, Folder(folder), name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
               Failed(error, false);
    }

    bool DoKeepAttributes(NativeHandle file, const FolderEntry& existing,
                          std::error_code& error) override {
        // Owner first: a change of owner clears the set-user and set-group bits.
        if (::fchown(file.Get(), existing.owner, existing.group) != 0)
            (void)::fchown(file.Get(), static_cast<uid_t>(-1), existing.group);
        // Only this call decides the result. A change of owner that the system refuses is passed
        // over, after a second try for the group alone (-1 leaves the owner as it is).
        return ::fchmod(file.Get(), existing.mode) == 0 || Failed(error, false);
    }

    bool DoFlushFolder(NativeHandle folder, std::error_code& error) override {
        // Some file systems cannot flush a folder (EINVAL): their names need no flush.
        return ::fsync(folder.Get()) == 0 || errno == EINVAL || Failed(error, false);
    }

    std::optional<std::vector<fs::path>> DoList(NativeHandle folder,
                                                std::error_code& error) override {
        // A descriptor of its own: the listing moves it and closes it.
        const int own = ::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (own < 0)
            return Failed(error, std::optional<std::vector<fs::path>>());
        // On success `listing` owns the descriptor and closedir closes it; on failure it is still
        // ours to close.
        DIR* const listing = ::fdopendir(own);
        if (listing == nullptr) {
            error = Errno(errno);
            ::close(own);
            return std::nullopt;
        }
        std::vector<fs::path> names;
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it has to start at 0.
        errno = 0;
        while (const dirent* item = ::readdir(listing)) {
            const std::string_view name = item->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        // Kept before closedir, which may change errno. A listing that broke off is dropped whole,
        // so the caller never takes a part for everything.
        const int failure = errno;
        ::closedir(listing);
        if (failure != 0) {
            error = Errno(failure);
            return std::nullopt;
        }
        return names;
    }

    NativeHandle DoOpenLock(const fs::path& folder, std::string& key,
                            std::error_code& error) override {
        int descriptor;
        do {
            descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (descriptor < 0 && errno == EINTR);
        struct stat info {};
        // A failed open skips the fstat, so both failures share this branch and errno belongs to
        // whichever failed.
        if (descriptor < 0 || ::fstat(descriptor, &info) != 0) {
            error = Errno(errno);
            if (descriptor >= 0)
                ::close(descriptor);
            return NativeHandle{};
        }
        // Made from the folder's identity, so different paths to one folder give the same key:
        // device 2049 and inode 131 give "2049:131". The lock itself is not taken yet; DoLock does
        // that on the returned descriptor.
        key = std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino);
        return NativeHandle(descriptor);
    }

    void DoRelease(NativeHandle lock) override {
        ::close(lock.Get()); // closing the last descriptor of the open folder releases its flock()
    }
};

} // namespace

Platform& Platform::System() {
    // Built at the first call; the language makes this happen once even when several threads
    // arrive together.
    static PosixPlatform system;
    return system;
}

// The number alone is not enough, since the same value in another category stands for another
// error.
bool Platform::IsWriteRefused(const std::error_code& error) {
    const int code = error.value();
    return error.category() == std::generic_category() &&
           (code == EACCES || code == EROFS || code == EPERM);
}

bool Platform::IsOutOfRoom(const std::error_code& error) {
    const int code = error.value();
    return error.category() == std::generic_category() &&
           (code == ENOSPC || code == EFBIG || code == EDQUOT);
}

// An open folder can be renamed here, and its descriptor keeps leading to it.
bool Platform::OpenFoldersStayMovable() {
    return true;
}

// Guards names that are joined to a folder, so that they cannot lead out of it: "a/b" and ".." are
// refused, "a..b" is accepted.
bool Platform::IsPlainName(const fs::path& name) {
    const std::string& text = name.native();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

const char* Platform::DescribeOpenFailure(const std::error_code& error) {
    return error == std::errc::is_a_directory ? "cannot open a folder as a file" : "cannot open";
}

const char* Platform::DescribeReplaceFailure(const std::error_code&) {
    return "cannot replace";
}

int Platform::ToInt(NativeHandle file) {
    return file.Get();
}

} // namespace Morvane::CLRCore::detail
