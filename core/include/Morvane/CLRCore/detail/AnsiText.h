#pragma once

#include <Morvane/CLRCore/Export.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Morvane::CLRCore::detail {

/// The 8-bit text of every binary format: Windows-1252, with the five bytes that it leaves
/// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) standing for U+0081, U+008D, U+008F, U+0090 and
/// U+009D, so that every byte string converts to UTF-8 and back unchanged.

/// Decodes 8-bit text to UTF-8 (every byte converts; a zero byte is kept as U+0000).
MORVANE_CLRCORE_API std::string AnsiToUtf8(std::span<const std::uint8_t> bytes);
/// Decodes a zero-terminated 8-bit string.
MORVANE_CLRCORE_API std::string AnsiToUtf8(const char* pszString);
/// Encodes UTF-8 text as 8-bit text. Throws std::invalid_argument naming the text when it
/// is not valid UTF-8 or holds a character that the code page lacks.
MORVANE_CLRCORE_API std::string Utf8ToAnsi(std::string_view text);
/// Appends the 8-bit form of `text` to `out` (as Utf8ToAnsi).
MORVANE_CLRCORE_API void AppendAnsi(std::string_view text, std::string& out);

/// What DecodeUtf8 returns for a byte that starts no valid sequence.
constexpr char32_t InvalidUtf8 = 0xFFFFFFFF;
/// Decodes the UTF-8 sequence at `i` of `text` (i < text.size()) and advances `i` past it;
/// InvalidUtf8, advancing one byte, where no valid sequence starts (RFC 3629: no overlong
/// form, surrogate or code point past U+10FFFF).
MORVANE_CLRCORE_API char32_t DecodeUtf8(std::string_view text, std::size_t& i);

/// Simple lower-case mapping of one character, over every letter the code page holds.
MORVANE_CLRCORE_API char32_t LowerChar(char32_t c);
/// UTF-8 text lower-cased with LowerChar (other characters and invalid bytes kept).
MORVANE_CLRCORE_API std::string Lower(std::string_view text);
/// Equality of UTF-8 texts with letter case ignored (LowerChar on both sides).
MORVANE_CLRCORE_API bool EqualsIgnoreCase(std::string_view a, std::string_view b);

} // namespace Morvane::CLRCore::detail
