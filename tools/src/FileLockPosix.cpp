/*
 * Holds exclusive locks on the folders of some files for the object's lifetime, so that runs
 * changing the same folders take turns. The constructor opens and locks folder by folder, and
 * either throws Busy or waits when a lock is taken. Each lock lives with its descriptor in
 * m_Folders and ends when that is closed.
 */
#include "FileLock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}
} // namespace

FileLock::FileLock(const std::vector<fs::path>& files, bool wait) {
    const std::map<fs::path, fs::path> folders = FoldersOf(files);
    try {
        // The map holds a folder once, since a second descriptor for it would conflict with the
        // first, and its sorted order keeps two runs from waiting on each other's folders.
        for (const auto& [folder, file] : folders) {
            const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (descriptor < 0)
                Fail("cannot open the folder of", file, errno);
            m_Folders.push_back(descriptor);
            if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
                continue;
            if (errno != EWOULDBLOCK)
                Fail("cannot lock the folder of", file, errno);
            if (!wait)
                throw Busy(file.string() + ": busy: another morvane run is changing it");
            std::cerr << "Waiting for another morvane run to finish with " << file.string()
                      << "...\n";
            int result;
            while ((result = ::flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (result != 0)
                Fail("cannot lock the folder of", file, errno);
        }
    } catch (...) {
        // No destructor runs after a constructor throws, so the folders opened so far are closed
        // here.
        for (const int descriptor : m_Folders)
            ::close(descriptor);
        throw;
    }
}

FileLock::~FileLock() {
    for (const int descriptor : m_Folders)
        ::close(descriptor); // closing the descriptor releases its lock
}

} // namespace Morvane::Tool
