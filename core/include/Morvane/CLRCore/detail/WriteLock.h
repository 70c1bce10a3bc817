#pragma once

#include <Morvane/CLRCore/Export.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Morvane::CLRCore::detail {

/// A writer that asked not to wait found the lock of a file held by another writer.
class MORVANE_CLRCORE_API WriteLockBusy : public std::runtime_error {
public:
    explicit WriteLockBusy(std::filesystem::path file);
    const std::filesystem::path& File() const noexcept { return m_File; }

private:
    std::filesystem::path m_File;
};

/// The exclusive lock that every save and update of a file holds for its check that the
/// file did not change and its commit, so that writers in this and other programs take
/// turns instead of one losing the other's change.
///
/// It lies on the folder where the file really is (symbolic links followed): a save
/// replaces the file by a new one, so a lock on the file itself would not stop the next
/// writer. On POSIX it is an flock() on the folder; on Windows, which locks no folders, a
/// named mutex of the folder's volume and file number (a lock file would be left beside the
/// files that the saves promise to leave alone).
///
/// The system ties such a lock to one open file, and a second open of the same folder in
/// the same program would wait for the first one forever. So a program keeps one table of
/// the folders it holds: the thread that holds a folder's lock takes it again at once (a
/// program holds it across read-change-save and the library's save takes it once more),
/// other threads of the program wait for it as other programs do.
class MORVANE_CLRCORE_API WriteLock {
public:
    enum class Wait { Yes, No };
    /// Called once, with the first file whose lock is held elsewhere, before waiting for it.
    using Waiting = std::function<void(const std::filesystem::path& file)>;

    /// Locks the folder of each of `files`, each folder once and all in one order, so that
    /// two writers over the same folders cannot wait for each other. With Wait::No throws
    /// WriteLockBusy naming the first file whose lock is held; throws filesystem_error
    /// naming the file when its folder cannot be opened or locked. Nothing stays locked
    /// when it throws.
    explicit WriteLock(const std::vector<std::filesystem::path>& files, Wait wait = Wait::Yes,
                       const Waiting& waiting = {});
    /// Releases each folder's lock (a folder locked again by the same thread stays locked
    /// until its first lock goes). Destroy it on the thread that made it.
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    std::vector<std::string> m_Keys; ///< the folders held, as the program's table knows them
};

} // namespace Morvane::CLRCore::detail
