#pragma once

#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/Platform.h>

#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Morvane::BBB::internal {

using CLRCore::detail::NativeHandle;

class StagedFolders;

/// One open folder, closed on destruction.
class OpenFolder {
public:
    OpenFolder() = default;
    explicit OpenFolder(NativeHandle handle) noexcept : m_Handle(handle) {}
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept : m_Handle(std::exchange(other.m_Handle, {})) {}
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    NativeHandle Get() const { return m_Handle; }

private:
    NativeHandle m_Handle;
};

/// A folder that an extracted file goes into, as TargetFolders opened it.
struct TargetFolder {
    NativeHandle handle;
    /// None for a folder that the walk made (no earlier save can have left anything in
    /// it), Cleared for one it found (its leftovers removed once, when it was opened).
    CLRCore::detail::AtomicFile::Leftovers leftovers;
    /// Whether it is, or is below, a folder that a job staged: its files are made directly
    /// under their names (the folder takes its place only once they are complete).
    bool staged = false;
};

/// The folders that extracted files go into: `base` as the caller names it (links followed,
/// created with the missing folders above it; empty is the current folder), then each
/// folder of an entry's path below it, created where missing and opened without following
/// a link (on Windows any reparse point), so that nothing below `base` leads elsewhere.
///
/// The chain of the last entry's folders stays open, so that entries of one folder, which
/// an archive mostly stores together, open no folder again. Between two calls outside a
/// job the caller may have changed the disk: before a folder is used again, its name in its
/// parent (links not followed) and the base's path must still lead to the folders held;
/// otherwise (removed, moved, replaced by a link) the chain is opened anew, with the
/// refusals of a first open. Within one job the folders are checked once, when opened:
/// the handles held are the folders that were opened without following a link, so no file
/// goes through a link, and a check before each file would only narrow, never close, a race
/// with another program that moves a folder right after it.
class TargetFolders {
public:
    /// The folder below `base` that the file `file` (a relative path: its folders, then its
    /// name) goes into, for one more file of the job `job` (none: a call on its own), whose
    /// staged folders stand in for theirs. Throws filesystem_error naming the path at fault,
    /// with `target` as the second path: ELOOP for a link in the way, ENOTDIR for a file where
    /// a folder goes, the system's error when a folder cannot be made or opened.
    TargetFolder Open(const std::filesystem::path& base, const std::filesystem::path& file,
                      const std::filesystem::path& target,
                      const std::shared_ptr<const StagedFolders>& job = nullptr);
    /// Closes every folder, and forgets them.
    void Clear();

private:
    struct Level {
        std::filesystem::path name;
        OpenFolder folder;
        CLRCore::detail::AtomicFile::Leftovers leftovers;
        CLRCore::detail::FileIdentity identity;
        bool staged = false;
    };
    /// Whether the first `depth` levels of the chain are still where they were found.
    bool Intact(std::size_t depth) const;
    /// How many levels of the chain (the base counted) the first `folders` components of
    /// `file` share with it.
    std::size_t Shared(const std::filesystem::path& file, std::size_t folders) const;
    /// What is known of leftovers in the open folder `folder` (made by this walk or not):
    /// a folder met before keeps what was known of it, so that it is listed once.
    CLRCore::detail::AtomicFile::Leftovers Settle(NativeHandle folder,
                                                  const CLRCore::detail::FileIdentity& identity,
                                                  bool made, const std::filesystem::path& shown);
    void OpenBase(const std::filesystem::path& base, const std::filesystem::path& target);
    std::filesystem::path m_Base;
    std::vector<Level> m_Chain; ///< the base first, then each folder below it
    /// The job that the chain was opened for (expired or empty for calls on their own).
    std::weak_ptr<const StagedFolders> m_Job;
    /// Every folder met, by device and inode, with what is known of its leftovers.
    std::map<std::pair<std::uint64_t, std::uint64_t>, CLRCore::detail::AtomicFile::Leftovers> m_Met;
};

} // namespace Morvane::BBB::internal
