#pragma once

#include <Morvane/CLRCore/detail/WriteLock.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Morvane::Tool {

/// Another morvane run holds the lock that a --no-wait run asked for.
class Busy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The libraries' write lock over the files that one read-change-save works on, held for
/// the whole of it, so that two runs on the same files (or a run and another program that
/// saves them through the libraries) take turns instead of one losing the other's change.
/// The saves inside take the same lock again at once.
class FileLock {
public:
    /// Locks the folders where `files` really lie. Waits for another run's lock (saying so
    /// on standard error), or with `wait` false throws Busy naming the first file in use.
    FileLock(const std::vector<std::filesystem::path>& files, bool wait);

private:
    CLRCore::detail::WriteLock m_Lock;
};

/// The lock over `files` for a run that saves, none for a dry run (which only reads).
inline std::optional<FileLock> LockUnlessDryRun(const std::vector<std::filesystem::path>& files,
                                                bool dryRun, bool wait) {
    if (dryRun)
        return std::nullopt;
    return std::optional<FileLock>(std::in_place, files, wait);
}

} // namespace Morvane::Tool
