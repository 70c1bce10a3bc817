#pragma once

#include <Morvane/Script/Export.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace Morvane::Script {

namespace detail {
class LineReader;
}

/// Base class of the readers of line-oriented text scripts.
///
/// `Load` reads a whole script, cuts it into lines at LF, CR and CR LF, trims each line of
/// Unicode white space and hands it to `ParseLine`, which sorts it into an argument line
/// or a command line for the two hooks. Every statement ends with a terminator (";" in
/// the game's scripts), which is dropped without being looked at:
///
///     MapX 12;      ParseArgument("MapX", "12")   split at the first U+0020 only
///     MapX  a b;    ParseArgument("MapX", " a b")
///     EndMap;       ParseCommand("EndMap")        no space, or only at position 0
///     EndMap        ParseCommand("EndMa")
///
/// The hooks receive views of the text of the load in progress, valid until the hook that
/// received them returns (a hook that keeps a name copies it). The base class gives the
/// lines no meaning; derived classes override the hooks. A parser is not copyable.
class MORVANE_SCRIPT_API Parser {
public:
    Parser();
    virtual ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    /// Reads the existing file `fileName` (opened for reading and writing, shared for
    /// reading) a part at a time while its lines are parsed, and calls `ParseLine` once for
    /// every line, in file order; the file is closed once read, or when the load ends early.
    /// The text is UTF-8 unless it starts with the byte-order mark of UTF-8, UTF-16 LE/BE
    /// or UTF-32 LE/BE; bytes that are not valid in the encoding read as U+FFFD. The file is
    /// read up to the length it had when opened, or to its end if it shrinks meanwhile.
    /// Nothing of a derived class is reset: a second Load feeds the hooks again.
    ///
    /// Throws std::filesystem::filesystem_error naming the path when the file cannot be
    /// opened for reading and writing (no hook is called then) or read, and
    /// std::runtime_error naming the file for a file of 2 GiB or more. An error reading the
    /// file, or an exception from a hook, ends the load at that line and reaches the caller
    /// unchanged; what the hooks did before stays done.
    virtual void Load(const std::filesystem::path& fileName);
    /// The same for a script held in memory (an archive's stored file, say): `text` is the
    /// script's bytes, read where they are, which stay unchanged while the load runs;
    /// `name` stands for the file in errors. The hooks see views of `text` as they would
    /// see those of a file's text. Throws std::runtime_error naming `name` for a text of 2 GiB
    /// or more; errors of the hooks as above.
    virtual void Load(std::span<const std::uint8_t> text, const std::filesystem::path& name);

protected:
    /// The next trimmed line of the load in progress ("" for a blank one), which `Load`
    /// then skips; none at the end of the text, and none when no load is running. The view
    /// is valid until the next NextLine call or the return of the hook that called it.
    std::optional<std::string_view> NextLine();

    /// The number of the line that the load in progress took last (for `ParseLine`, or by
    /// `NextLine`), counting from 1 and blank lines included: the line that a hook is
    /// handling. 0 before the first line and when no load runs.
    std::int32_t LineNumber() const;
    /// The first line break of the load in progress: "\r\n", "\n" or "\r", as the script
    /// holds it; empty when the script has none or no load runs.
    std::string_view FirstLineEnd() const;

    /// Classifies one trimmed line: nothing for an empty line; `ParseArgument` with the
    /// text before the first U+0020 and the text after it less the last character when
    /// that space is at position 1 or more; otherwise `ParseCommand` with the line less
    /// its last character. A line whose first space is its last character (which no
    /// trimmed line has) gives an empty value. The views it hands on lie within `line`.
    virtual void ParseLine(std::string_view line);
    /// Hook for argument lines. The base does nothing.
    virtual void ParseArgument(std::string_view argument, std::string_view value);
    /// Hook for command lines. The base does nothing.
    virtual void ParseCommand(std::string_view command);
    /// Hook for a line that held bytes not valid in the script's encoding (they read as
    /// U+FFFD; a U+FFFD that the script itself holds is valid), called by `Load` with the
    /// trimmed line just before `ParseLine` gets it; `LineNumber` is its number. Lines that
    /// `NextLine` takes are not reported. The base does nothing.
    virtual void InvalidText(std::string_view line);

    /// The source of lines of the load in progress; null while no load runs.
    std::unique_ptr<detail::LineReader> m_Reader;

private:
    // Feeds the hooks the lines of `source`, the reader of this load.
    void Read(std::unique_ptr<detail::LineReader> source);
};

} // namespace Morvane::Script
