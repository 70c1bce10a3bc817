#pragma once

#include <filesystem>
#include <string>

namespace Morvane::BBB::internal {

/// The relative path that an entry named `name` is extracted to under `folder`: '\' and
/// '/' both separate folders, "." steps are dropped and ".." steps resolved. Throws
/// std::invalid_argument naming the entry and the folder when the name is empty, absolute
/// (a leading separator or a drive letter), names a folder rather than a file, or climbs
/// out of the folder.
std::filesystem::path SafeRelativePath(const std::string& name,
                                       const std::filesystem::path& folder);

} // namespace Morvane::BBB::internal
