#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

namespace Morvane::Tool {

/// Another morvane run holds the lock that a --no-wait run asked for.
class Busy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An exclusive advisory lock over the folders of the files that one read-change-save
/// works on, held for the whole of it, so that two runs on the same files take turns
/// instead of one losing the other's change. The folders are locked rather than the files,
/// since every save replaces its file by another one (on Windows, which locks files only,
/// through a hidden file ".morvane.lock" in each folder). Folders are locked in one order,
/// so that two runs over the same folders cannot wait for each other.
class FileLock {
public:
    /// Locks the folders of `files`. Waits for another run's lock (saying so on standard
    /// error), or with `wait` false throws Busy naming the first file that is in use.
    FileLock(const std::vector<std::filesystem::path>& files, bool wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    /// Each folder of `files` once, by its resolved path, with the first file in it for
    /// messages.
    static std::map<std::filesystem::path, std::filesystem::path>
    FoldersOf(const std::vector<std::filesystem::path>& files);

    std::vector<int> m_Folders; ///< descriptors (on Windows handles of the lock files)
};

} // namespace Morvane::Tool
