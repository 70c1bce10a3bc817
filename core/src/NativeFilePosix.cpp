/*
 * Carries out file and folder-lock calls with POSIX descriptors held as integers. Open and
 * OpenFolderLock give a descriptor that the other functions take and that Close or Unlock ends.
 * Failed transfers and queries return -1 and leave the cause in errno for LastError, while the
 * opening functions fill in their error argument. Calls interrupted by a signal are repeated,
 * except close.
 */
#include "NativeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvane::CLRCore::detail::native {

namespace {
int OpenFlags(FileStream::Mode mode, FileStream::Access access) {
    // Without O_CLOEXEC a program started from this process would inherit the descriptor and keep
    // the file open.
    int flags = O_CLOEXEC;
    switch (access) {
    case FileStream::Access::Read:
        flags |= O_RDONLY;
        break;
    case FileStream::Access::ReadWrite:
        flags |= O_RDWR;
        break;
    case FileStream::Access::Write:
        flags |= O_WRONLY;
        break;
    }
    if (mode == FileStream::Mode::Create)
        flags |= O_CREAT | O_TRUNC;
    return flags;
}

std::error_code Errno(int error) {
    return {error, std::generic_category()};
}
} // namespace

std::error_code LastError() {
    return Errno(errno);
}

std::error_code InvalidArgument() {
    return Errno(EINVAL);
}

std::error_code ClosedFile() {
    return Errno(EBADF);
}

bool IsWriteRefused(const std::error_code& error) {
    const int code = error.value();
    // The category is compared as well, because the same number can mean something else in another
    // category.
    return error.category() == std::generic_category() &&
           (code == EACCES || code == EROFS || code == EPERM);
}

Handle Open(const std::filesystem::path& path, FileStream::Mode mode, FileStream::Access access,
            std::error_code& error, const char*& what) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), OpenFlags(mode, access), 0666);
    } while (descriptor < 0 && errno == EINTR);
    what = "cannot open";
    if (descriptor < 0) {
        error = LastError();
        return NoHandle;
    }
    struct stat info {};
    // Opening a folder with O_RDONLY succeeds on POSIX, so folders are turned away here. If fstat
    // itself fails, the descriptor is still returned.
    if (::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(descriptor);
        error = Errno(EISDIR);
        return NoHandle;
    }
    return descriptor;
}

std::int64_t ReadSome(Handle file, void* buffer, std::size_t count) {
    while (true) {
        const ssize_t got = ::read(static_cast<int>(file), buffer, count);
        // errno counts only after a negative result; a short count is returned as it is, and the
        // caller asks for the rest.
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::int64_t WriteSome(Handle file, const void* buffer, std::size_t count) {
    while (true) {
        const ssize_t written = ::write(static_cast<int>(file), buffer, count);
        if (written >= 0 || errno != EINTR)
            return written;
    }
}

std::int64_t Seek(Handle file, std::int64_t offset, bool fromCurrent) {
    return ::lseek(static_cast<int>(file), static_cast<off_t>(offset),
                   fromCurrent ? SEEK_CUR : SEEK_SET);
}

std::int64_t Size(Handle file) {
    struct stat info {};
    if (::fstat(static_cast<int>(file), &info) != 0)
        return -1;
    return info.st_size;
}

bool Close(Handle file) {
    // A close interrupted by a signal has still released the descriptor.
    return ::close(static_cast<int>(file)) == 0 || errno == EINTR;
}

int ToInt(Handle file) {
    return static_cast<int>(file);
}

Handle FromInt(int file) {
    return file;
}

Handle OpenFolderLock(const std::filesystem::path& folder, std::string& key,
                      std::error_code& error) {
    int descriptor;
    do {
        descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    struct stat info {};
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0) {
        // Read errno before close, which may change it.
        error = LastError();
        if (descriptor >= 0)
            ::close(descriptor);
        return NoHandle;
    }
    // Device and inode name the folder however its path was spelled: device 2049 and inode 77 give
    // "2049:77".
    key = std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino);
    return descriptor;
}

LockOutcome LockExclusive(Handle lock, bool wait) {
    while (true) {
        // LOCK_NB makes a held lock fail with EWOULDBLOCK, reported as Busy; with wait the call
        // blocks, and a signal only starts the wait again.
        if (::flock(static_cast<int>(lock), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return LockOutcome::Locked;
        if (errno == EWOULDBLOCK && !wait)
            return LockOutcome::Busy;
        if (errno != EINTR)
            return LockOutcome::Failed;
    }
}

void Unlock(Handle lock) {
    Close(lock); // closing the last descriptor of the open folder releases its flock()
}

} // namespace Morvane::CLRCore::detail::native
