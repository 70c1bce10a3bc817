#pragma once

// What TargetFolder.cpp takes from the file of its system (TargetFolderPosix.cpp,
// TargetFolderWindows.cpp).

#include "TargetFolder.h"

namespace Morvane::BBB::internal {

void CloseFolder(int folder) noexcept;

/// Opens the folder `base` (links followed); throws filesystem_error naming it, with
/// `target` as the second path.
FolderDescriptor OpenBaseFolder(const std::filesystem::path& base,
                                const std::filesystem::path& target);

/// The folder `name` of `parent` (open, at `parentPath`), made when missing; a link or a
/// file of that name is refused rather than followed or replaced. Errors name `shown`.
FolderDescriptor OpenSubfolder(const FolderDescriptor& parent,
                               const std::filesystem::path& parentPath,
                               const std::filesystem::path& name,
                               const std::filesystem::path& shown,
                               const std::filesystem::path& target);

} // namespace Morvane::BBB::internal
