#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Morvane::Tool {

/// Writes `text` to `path` so that the file is never left half-written.
void WriteTextFile(const std::filesystem::path& path, std::string_view text);

/// Reads a whole text file; throws filesystem_error naming it when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);

} // namespace Morvane::Tool
