#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace Morvane::Tool {

/// The kinds of file that the tool reads, told apart by their content alone: none of the
/// game's formats has a signature, so each is recognised by the shape of its header.
enum class FileKind {
    NamesTable,
    Definitions,
    Archive,
    StaticMap, ///< an archive that holds a level table
    WorldScript,
    Json,
    Unknown,
};

/// "a names table", "an archive", ...
std::string KindName(FileKind kind);

/// What the bytes look like. A file may fit more than one shape; the most specific wins.
FileKind SniffBytes(std::span<const std::uint8_t> bytes);
/// What the file at `path` looks like (Unknown when it cannot be read).
FileKind SniffFile(const std::filesystem::path& path);

/// "PATH: looks like an archive, not a names table (arguments swapped?)" when the file
/// looks like another kind of file that the tool reads than `expected`; none otherwise.
std::optional<std::string> WrongKind(const std::filesystem::path& shown, FileKind found,
                                     FileKind expected);

/// Throws WrongKind's message when `found` is another kind than `expected`: for a reader
/// that takes whatever it is given (the world script's), so the check comes first.
void RequireKind(const std::filesystem::path& shown, FileKind found, FileKind expected);

/// Runs `load`, which reads a file of kind `expected` (shown as `shown` in messages). When
/// it fails and `sniff()` finds that the file looks like another kind, the error says so
/// instead of naming the first field that did not fit; a file that cannot be opened keeps
/// its own error.
template <class Sniff, class Load>
void LoadOrNameKind(FileKind expected, const std::filesystem::path& shown, Sniff sniff, Load load) {
    try {
        load();
    } catch (const std::filesystem::filesystem_error&) {
        throw;
    } catch (const std::runtime_error&) {
        if (const auto wrong = WrongKind(shown, sniff(), expected))
            throw std::runtime_error(*wrong);
        throw;
    }
}

/// LoadOrNameKind for the file at `path`.
template <class Load> void LoadAs(FileKind expected, const std::filesystem::path& path, Load load) {
    LoadOrNameKind(
        expected, path, [&] { return SniffFile(path); }, load);
}

/// LoadOrNameKind for a file read into `bytes` (standard input, say).
template <class Load>
void LoadBytesAs(FileKind expected, const std::filesystem::path& shown,
                 std::span<const std::uint8_t> bytes, Load load) {
    LoadOrNameKind(
        expected, shown, [&] { return SniffBytes(bytes); }, load);
}

} // namespace Morvane::Tool
