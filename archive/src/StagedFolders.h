#pragma once

#include "TargetFolder.h"

#include <filesystem>
#include <map>
#include <vector>

namespace Morvane::BBB::internal {

/// Folders missing from the disk whose whole content one extraction job writes: each made
/// under a hidden name in its parent (".<name>.<k>.morvane-extract"), locked while the job
/// lives, filled with files made directly under their names, and renamed into place by
/// Place. Unless placed, the destructor removes each with all it holds; one left by a job
/// that was killed holds no lock, and the next extraction that opens its parent (or stages
/// in it) removes it.
class StagedFolders {
public:
    /// Stages `relatives` (paths of folders below `base`; the base and the folders above each
    /// are opened as TargetFolders opens them, made where missing). A folder that exists
    /// already is left out: its files are written the usual way. Nothing is staged where
    /// open folders cannot be renamed (Windows). Throws filesystem_error naming the folder.
    StagedFolders(const std::filesystem::path& base,
                  const std::vector<std::filesystem::path>& relatives);
    ~StagedFolders();
    StagedFolders(const StagedFolders&) = delete;
    StagedFolders& operator=(const StagedFolders&) = delete;

    /// A handle of its own to the staged folder that stands for `relative` (the folders of
    /// an entry's path below the base), or an empty one when it is not staged. Throws
    /// filesystem_error naming `shown`. Called from any thread.
    OpenFolder Open(const std::filesystem::path& relative,
                    const std::filesystem::path& shown) const;
    /// Whether any folder is staged.
    bool Any() const { return !m_Folders.empty(); }
    /// Renames every staged folder into place, in the order given; the first failure throws
    /// filesystem_error naming the folder, and those not placed are removed.
    void Place();

    /// Whether `name` is the hidden name of a staged folder.
    static bool IsStagingName(const std::filesystem::path& name);
    /// Removes from the open folder `parent` the staged folders of jobs that died (no live
    /// job holds their lock), with all they hold. Throws filesystem_error naming `shown`
    /// when the folder cannot be listed.
    static void RemoveAbandonedIn(NativeHandle parent, const std::filesystem::path& shown);

private:
    struct Staged {
        std::filesystem::path name;   ///< the folder's own name in its parent
        std::filesystem::path hidden; ///< its name while staged
        std::filesystem::path shown;  ///< the base joined with its path, for errors
        OpenFolder parent;
        OpenFolder folder; ///< holds the lock that tells other jobs that it is alive
        bool placed = false;
    };
    void Stage(NativeHandle parent, const std::filesystem::path& name,
               const std::filesystem::path& shown);
    void RemoveUnplaced() noexcept;

    std::vector<Staged> m_Folders;
    std::map<std::filesystem::path, std::size_t> m_ByPath; ///< a folder's path below the base
};

} // namespace Morvane::BBB::internal
