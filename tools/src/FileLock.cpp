/*
 * Reduces a list of files to the distinct folders holding them, in sorted order, by resolving each
 * parent to its canonical path.
 */
#include "FileLock.h"

#include <system_error>

namespace Morvane::Tool {

namespace fs = std::filesystem;

std::map<fs::path, fs::path> FileLock::FoldersOf(const std::vector<fs::path>& files) {
    std::map<fs::path, fs::path> folders;
    for (const auto& file : files) {
        // A bare file name has an empty parent, which stands for the current folder.
        const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        std::error_code error;
        fs::path folder = fs::canonical(parent, error);
        if (error)
            throw fs::filesystem_error("cannot open the folder of", file, error);
        folders.emplace(std::move(folder), file);
    }
    return folders;
}

} // namespace Morvane::Tool
