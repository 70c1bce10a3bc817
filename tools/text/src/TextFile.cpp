/*
 * Moves whole text files between disk and memory as raw bytes, with no conversion of encoding or
 * line breaks. Writing is left to the atomic file helper.
 */
#include <Morvane/Tool/TextFile.h>

#include <Morvane/CLRCore/detail/AtomicFile.h>

#include <cerrno>
#include <fstream>
#include <span>
#include <sstream>
#include <system_error>

namespace Morvane::Tool {

void WriteTextFile(const std::filesystem::path& path, std::string_view text) {
    CLRCore::detail::WriteFileAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string ReadTextFile(const std::filesystem::path& path) {
    // Binary mode keeps "\r\n" as it stands on platforms that would otherwise translate it.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("cannot open", path,
                                                std::error_code(errno, std::generic_category()));
    std::ostringstream text;
    // An empty file inserts nothing and sets failbit on `text` only, so the result is an empty
    // string.
    text << in.rdbuf();
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read", path,
                                                std::make_error_code(std::errc::io_error));
    return std::move(text).str();
}

} // namespace Morvane::Tool
