#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace Morvane::Tool {

/// Writes `text` to `path` so that the file is never left half-written.
void WriteTextFile(const std::filesystem::path& path, std::string_view text);

/// A text file written a piece at a time and put in its target's place on Commit, as
/// WriteTextFile does; without Commit the target stays as it was.
class TextFileWriter {
public:
    explicit TextFileWriter(const std::filesystem::path& path);
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    void Write(std::string_view text);
    void Commit();

private:
    class Impl;
    std::unique_ptr<Impl> m_Impl;
};

/// Reads a whole text file; throws filesystem_error naming it when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);

} // namespace Morvane::Tool
