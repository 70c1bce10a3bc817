/*
 * Turns path texts into paths under one root folder and searches that folder for game files by
 * content. Existing and Target both pass the text through Checked, join it to the root and test
 * the result with Inside, first on the plain text and again once links are resolved. Discover
 * walks the tree itself and makes the same comparison on links. The root is the only state, and
 * the comparisons count on it being canonical.
 */
#include "Workspace.h"

#include <algorithm>
#include <fstream>

namespace Morvane::Tool::Serve {

namespace fs = std::filesystem;

namespace {

// The schema that a patch file names in its first member.
constexpr std::string_view kPatchSchema = "urn:morvane:schema:definitions-patch";

// Looks at the first 512 bytes only, so a schema named further in is not seen. A shorter file
// fails the read, but gcount still gives the bytes that came; a file that does not open gives
// none, and so false.
bool HoldsPatch(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string head(512, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    return head.find(kPatchSchema) != std::string::npos;
}

} // namespace

Workspace::Workspace(const fs::path& root) : m_Root(fs::canonical(root)) {
    if (!fs::is_directory(m_Root))
        throw fs::filesystem_error("not a folder", root,
                                   std::make_error_code(std::errc::not_a_directory));
}

fs::path Workspace::Checked(std::string_view relative) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos)
        throw OutsideWorkspace("no path given inside the workspace");
    const fs::path path(relative);
    // Joining a rooted path would replace m_Root instead of extending it. On Windows '/x' and
    // 'C:x' are not absolute, hence the two further tests.
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory())
        throw OutsideWorkspace("'" + std::string(relative) +
                               "' is absolute: give a path inside the workspace");
    return path;
}

// Compares part by part, not by characters: with the root /w, /w/a gives a, while /wx gives ../wx
// and is refused. The root itself gives '.' and passes.
fs::path Workspace::Inside(const fs::path& resolved, std::string_view relative) const {
    const fs::path rest = resolved.lexically_relative(m_Root);
    if (rest.empty() || *rest.begin() == "..")
        throw OutsideWorkspace("'" + std::string(relative) + "' lies outside the workspace");
    return resolved;
}

fs::path Workspace::Existing(std::string_view relative) const {
    // Climbing out is refused before the file is looked for, so that no answer tells what
    // exists outside.
    const fs::path path = m_Root / Checked(relative);
    Inside(path.lexically_normal(), relative);
    return Inside(fs::canonical(path), relative);
}

fs::path Workspace::Target(std::string_view relative) const {
    const fs::path path = m_Root / Checked(relative);
    Inside(path.lexically_normal(), relative);
    if (path.filename().empty() || path.filename() == "." || path.filename() == "..")
        throw OutsideWorkspace("'" + std::string(relative) + "' names no file");
    const fs::path folder = Inside(fs::canonical(path.parent_path()), relative);
    std::error_code error;
    if (fs::is_symlink(folder / path.filename(), error))
        return Inside(fs::weakly_canonical(folder / path.filename()), relative);
    return folder / path.filename();
}

std::string Workspace::Relative(const fs::path& path) const {
    return path.lexically_relative(m_Root).generic_string();
}

std::vector<FoundFile> Workspace::Discover(std::size_t limit) const {
    std::vector<FoundFile> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(m_Root, fs::directory_options::skip_permission_denied,
                                          error);
    // The limit cuts in walk order, before the sort, so which files a full list holds depends on
    // the file system.
    for (; !error && walk != fs::recursive_directory_iterator() && found.size() < limit;
         walk.increment(error)) {
        const fs::directory_entry& item = *walk;
        const std::string name = item.path().filename().string();
        if (item.is_directory(error) && !name.empty() && name.front() == '.') {
            walk.disable_recursion_pending(); // hidden folders: .git and the like
            continue;
        }
        if (!item.is_regular_file(error))
            continue;
        fs::path real = item.path();
        if (item.is_symlink(error)) {
            real = fs::canonical(item.path(), error);
            const fs::path rest = real.lexically_relative(m_Root);
            if (error || rest.empty() || *rest.begin() == "..")
                continue;
        }
        // A link is listed under its own name, while its kind is read from the file it leads to.
        FoundFile file{Relative(item.path()), SniffFile(real), item.file_size(error)};
        if (file.kind == FileKind::Json)
            file.isPatch = HoldsPatch(real);
        if (file.kind != FileKind::Unknown && (file.kind != FileKind::Json || file.isPatch))
            found.push_back(std::move(file));
    }
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
    return found;
}

} // namespace Morvane::Tool::Serve
