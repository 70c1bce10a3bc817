#pragma once

// The folder the workbench works in: every file it opens or writes lies inside it, links
// resolved, and its game files are found by their content.

#include "FileKind.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::Tool::Serve {

/// A path that leads outside the workspace (through "..", an absolute path or a link).
class OutsideWorkspace : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A game file of the workspace: its path relative to the workspace ('/' between parts),
/// its kind and size.
struct FoundFile {
    std::string path;
    FileKind kind = FileKind::Unknown;
    std::uint64_t size = 0;
    bool isPatch = false; ///< a JSON file that holds a definitions patch
};

class Workspace {
public:
    /// Throws filesystem_error when `root` is no folder.
    explicit Workspace(const std::filesystem::path& root);

    const std::filesystem::path& Root() const { return m_Root; }

    /// The existing file or folder that `relative` names, links resolved. Throws
    /// OutsideWorkspace when it lies outside (or `relative` is absolute or empty) and
    /// filesystem_error when it does not exist.
    std::filesystem::path Existing(std::string_view relative) const;

    /// A file to be written: its folder must exist inside the workspace (links resolved); the
    /// file itself may be missing, and a link in its place must lead inside too.
    std::filesystem::path Target(std::string_view relative) const;

    /// `path` (inside the workspace) relative to it, '/' between parts.
    std::string Relative(const std::filesystem::path& path) const;

    /// The game files in the workspace and its folders (at most `limit`), by content, in
    /// path order; links that lead outside are left out.
    std::vector<FoundFile> Discover(std::size_t limit = 10000) const;

private:
    std::filesystem::path Inside(const std::filesystem::path& resolved,
                                 std::string_view relative) const;
    static std::filesystem::path Checked(std::string_view relative);

    std::filesystem::path m_Root;
};

} // namespace Morvane::Tool::Serve
