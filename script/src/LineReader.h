#pragma once

#include "ScriptBuffer.h"
#include "TextDecoding.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace Morvane::Script::detail {

/// The lines of one script, read from its decoded text in order. A line ends at LF, CR
/// or CR LF; text after the last break is a last line, and a text that ends with a break
/// has no empty line after it.
class LineReader {
public:
    /// Reads over the first `size` bytes of `bytes`, the content of a script file.
    LineReader(std::unique_ptr<ScriptBuffer> bytes, std::size_t size);

    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    /// Sets `line` to the next line trimmed of white space (TrimWhiteSpace) and returns
    /// true, or returns false at the end of the text. `line` views this reader's text.
    bool Next(std::string_view& line);

    /// The number of the line that Next gave last, counting from 1; 0 before the first.
    std::int32_t LineNumber() const { return m_LineNumber; }
    /// Whether the line that Next gave last held input that is not valid in the text's
    /// encoding. To be asked once of every line, right after Next gave it (it moves past
    /// the line's replacements).
    bool LineHasInvalidText() {
        const std::vector<std::size_t>* replacements = m_Text.Replacements();
        return replacements != nullptr && PassReplacements(*replacements);
    }
    /// The first line break of the text ("\r\n", "\n" or "\r"); empty when it has none.
    std::string_view FirstLineEnd() const;

private:
    // Moves past the replacements before the end of the line that Next gave last; true when
    // there were any.
    bool PassReplacements(const std::vector<std::size_t>& replacements);

    // The fields that every line uses keep the places that were measured fastest: new ones
    // go at the end.
    std::unique_ptr<ScriptBuffer> m_Bytes;
    DecodedText m_Text;
    std::size_t m_Position = 0;
    // The line ends of the 64-byte block at m_Block not yet handed out, one bit per byte
    // (BreaksOfBlock): the breaks are found a block at a time, not a line at a time.
    std::size_t m_Block = 0;
    std::uint64_t m_Breaks = 0;
    std::int32_t m_LineNumber = 0;
    std::size_t m_NextReplacement = 0; // the first of m_Text.Replacements() not yet passed
};

} // namespace Morvane::Script::detail
