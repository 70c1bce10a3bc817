#pragma once

#include "TextDecoding.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace Morvane::Script::detail {

/// The lines of one script, read from its decoded text in order. A line ends at LF, CR
/// or CR LF; text after the last break is a last line, and a text that ends with a break
/// has no empty line after it.
class LineReader {
public:
    explicit LineReader(std::vector<std::uint8_t> bytes);

    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    /// Sets `line` to the next line trimmed of white space (TrimWhiteSpace) and returns
    /// true, or returns false at the end of the text. `line` views this reader's text.
    bool Next(std::string_view& line);

private:
    std::vector<std::uint8_t> m_Bytes;
    DecodedText m_Text;
    std::size_t m_Position = 0;
};

} // namespace Morvane::Script::detail
