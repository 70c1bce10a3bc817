/*
 * Trims white space, ASCII or not, from both ends of UTF-8 text and returns a view into the
 * caller's characters, so nothing is copied and the view lives no longer than they do. The front
 * is walked character by character; the back tries the places where a two- or three-byte character
 * could start, with the same helper.
 */
#include <Morvane/Script/detail/WhiteSpace.h>

#include <cstddef>

namespace Morvane::Script::detail {

namespace {

// Length of the non-ASCII white space character whose UTF-8 form starts at `at`, or 0.
std::size_t WideWhiteSpaceAt(std::string_view text, std::size_t at) {
    const std::size_t left = text.size() - at;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (left >= 2 && byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0))
        return 2; // U+0085, U+00A0
    if (left < 3)
        return 0;
    const unsigned char b0 = byte(0), b1 = byte(1), b2 = byte(2);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80)
        return 3; // U+1680
    // U+200B (E2 80 8B) lies just past the first range and is kept.
    if (b0 == 0xE2 && b1 == 0x80 &&
        ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
        return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F)
        return 3; // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80)
        return 3; // U+3000
    return 0;
}

} // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const char c = text[begin];
        if (IsAsciiWhiteSpace(c)) {
            ++begin;
        } else if (static_cast<unsigned char>(c) >= 0xC2) {
            const std::size_t length = WideWhiteSpaceAt(text, begin);
            if (length == 0)
                break;
            begin += length;
        } else {
            break;
        }
    }
    std::size_t end = text.size();
    while (end > begin) {
        const char c = text[end - 1];
        if (IsAsciiWhiteSpace(c)) {
            --end;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            // The helper may look at bytes past `end`, so the length must match exactly for the
            // character to finish there. For E3 80 80 the first try sees 80 80 and fails, and the
            // second finds 3.
            if (end - begin >= 2 && WideWhiteSpaceAt(text, end - 2) == 2)
                end -= 2;
            else if (end - begin >= 3 && WideWhiteSpaceAt(text, end - 3) == 3)
                end -= 3;
            else
                break;
        } else {
            break;
        }
    }
    return text.substr(begin, end - begin);
}

} // namespace Morvane::Script::detail
