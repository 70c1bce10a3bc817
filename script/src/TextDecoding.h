#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Morvane::Script::detail {

/// The encodings of script files, told by the byte-order mark at the start of the file:
///   EF BB BF      UTF-8 (the mark is dropped)
///   FF FE 00 00   UTF-32 little-endian
///   FF FE         UTF-16 little-endian
///   00 00 FE FF   UTF-32 big-endian
///   FE FF         UTF-16 big-endian
///   anything else UTF-8 without a mark
enum class Encoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

struct MarkedEncoding {
    Encoding encoding = Encoding::Utf8;
    std::size_t markSize = 0; ///< the bytes of the mark, which are no text
};

/// The encoding of a script file whose content starts with `bytes`.
MarkedEncoding EncodingOf(std::span<const std::uint8_t> bytes);

/// The offset of the first ill-formed UTF-8 sequence among the `size` bytes at `p`, or
/// `size` when there is none.
std::size_t ValidUtf8Prefix(const std::uint8_t* p, std::size_t size);

/// Text decoded to UTF-8, with U+FFFD for every sequence that is not valid in its encoding
/// (one for each maximal ill-formed subpart in UTF-8, one for each unpaired surrogate or bad
/// code unit otherwise).
struct DecodedText {
    std::string text;
    /// Where the replacements stand in `text`: for each stretch of text between two line
    /// break characters (LF or CR) that holds any U+FFFD put in for invalid input, the
    /// position of the first one, in increasing order (a U+FFFD that the input itself holds
    /// is valid and not listed).
    std::vector<std::size_t> replacements;
};

/// Decodes `bytes` (the text after the mark) from `encoding`.
DecodedText Decode(std::span<const std::uint8_t> bytes, Encoding encoding);

} // namespace Morvane::Script::detail
