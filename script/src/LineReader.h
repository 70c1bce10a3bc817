#pragma once

#include "ScriptBuffer.h"
#include "TextDecoding.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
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

    /// Notes that `line` holds a copy of the text at `source` (a line of this reader's text),
    /// until TakeSource hands it out.
    void SetSource(const std::string& line, const char* source) {
        m_SourceLine = &line;
        m_Source = source;
    }
    /// Where the text of `line` lies in this reader's text when `line` is the string last
    /// given to SetSource, or null. Forgets it either way: it is good for one use.
    const char* TakeSource(const std::string& line) {
        const char* source = m_SourceLine == &line ? m_Source : nullptr;
        m_SourceLine = nullptr;
        return source;
    }

    /// Buffers for the argument and the value of the line being classified, one pair per
    /// nested ParseLine call, so that a line costs no allocation once they have grown.
    struct Scratch {
        std::string argument, value;
    };
    /// The pair for the next nesting depth; the caller hands it back with Release.
    Scratch& Acquire() {
        if (m_ScratchDepth++ == 0)
            return m_Outer;
        if (m_ScratchDepth - 1 > m_Nested.size())
            m_Nested.emplace_back(); // a deque keeps the pairs of outer calls in place
        return m_Nested[m_ScratchDepth - 2];
    }
    void Release() { --m_ScratchDepth; }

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
    const std::string* m_SourceLine = nullptr;
    const char* m_Source = nullptr;
    Scratch m_Outer;
    std::deque<Scratch> m_Nested;
    std::size_t m_ScratchDepth = 0;
    std::int32_t m_LineNumber = 0;
    std::size_t m_NextReplacement = 0; // the first of m_Text.Replacements() not yet passed
};

} // namespace Morvane::Script::detail
