#pragma once

#include <filesystem>

namespace Morvane::CLRCore::detail {

/// Follows symbolic links from `path` to the file they finally name (which may not exist
/// yet), so that a save writes that file and leaves the links as they are.
std::filesystem::path FollowLinks(const std::filesystem::path& path);

} // namespace Morvane::CLRCore::detail
