#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace Morvane::Tool {

/// Whether `path` is "-", which stands for standard input where a file is read and for
/// standard output where one is written, as in tar and git.
bool IsStandardStream(const std::filesystem::path& path);

/// How a path appears in messages: "standard input" for "-".
std::filesystem::path InputName(const std::filesystem::path& path);

/// The whole file, or all of standard input for "-". Throws filesystem_error naming the
/// file (or standard input) when it cannot be read.
std::vector<std::uint8_t> ReadWholeInput(const std::filesystem::path& path);
std::string ReadWholeInputText(const std::filesystem::path& path);

/// Writes `bytes` to standard output as they are (in binary mode on Windows).
void WriteToStandardOutput(std::span<const std::uint8_t> bytes);

/// Throws std::invalid_argument when more than one of `paths` is "-": standard input can
/// be read once.
void RequireOneStandardInput(const std::vector<std::filesystem::path>& paths);

} // namespace Morvane::Tool
