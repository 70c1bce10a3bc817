#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

private:
    std::string m_Decoded; // holds the text unless the bytes could be used as they are
    std::string_view m_Text;
};

} // namespace Morvane::Script::detail
