#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::Script::detail {

/// The text of a script file as UTF-8, decoded by its byte-order mark.
///
/// Layout of the start of the file:
///   EF BB BF      UTF-8 (the mark is dropped)
///   FF FE 00 00   UTF-32 little-endian
///   FF FE         UTF-16 little-endian
///   00 00 FE FF   UTF-32 big-endian
///   FE FF         UTF-16 big-endian
///   anything else UTF-8 without a mark
/// Every sequence that is not valid in the encoding becomes U+FFFD (one for each maximal
/// ill-formed subpart in UTF-8, one for each unpaired surrogate or bad code unit otherwise).
class DecodedText {
public:
    /// Decodes `bytes`, which must outlive this object: valid UTF-8 is used in place.
    explicit DecodedText(std::span<const std::uint8_t> bytes);

    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;

    std::string_view Text() const { return m_Text; }

    /// Where the replacements stand in Text(): for each stretch of text between two line
    /// break characters (LF or CR) that holds any U+FFFD put in for invalid input, the
    /// position of the first one, in increasing order; null for valid input (a U+FFFD that
    /// the input itself holds is valid).
    const std::vector<std::size_t>* Replacements() const { return m_Replacements.get(); }

private:
    std::string m_Decoded; // holds the text unless the bytes could be used as they are
    std::string_view m_Text;
    // Made only for text that has replacements: the reader's fields stay as they were.
    std::unique_ptr<std::vector<std::size_t>> m_Replacements;
};

} // namespace Morvane::Script::detail
