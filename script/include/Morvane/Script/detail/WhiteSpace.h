#pragma once

#include <Morvane/Script/Export.h>

#include <string_view>

namespace Morvane::Script::detail {

/// True for the ASCII white space U+0009 to U+000D and U+0020.
constexpr bool IsAsciiWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// `text` (UTF-8) without the white space at its start and end, white space being every
/// character with the Unicode White_Space property: U+0009 to U+000D, U+0020, U+0085,
/// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
MORVANE_SCRIPT_API std::string_view TrimWhiteSpace(std::string_view text);

/// `text` without the ASCII white space (IsAsciiWhiteSpace) at its start and end.
constexpr std::string_view TrimAsciiWhiteSpace(std::string_view text) {
    while (!text.empty() && IsAsciiWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace Morvane::Script::detail
