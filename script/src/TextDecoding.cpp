/*
 * Recognises a script's encoding from its byte order mark and turns its bytes into UTF-8, with
 * U+FFFD in place of malformed input. EncodingOf only reports the encoding and the mark's size;
 * Decode treats every byte it gets as text, so LineReader skips the mark first. The decoders
 * append to one string and share a Replacer, whose positions are offsets into that string.
 * ValidUtf8Prefix finds the valid stretches for the UTF-8 decoder, and also lets LineReader use
 * UTF-8 text in place until a check fails.
 */
#include "TextDecoding.h"

#include <Morvane/CLRCore/detail/Utf8.h>

#include <cstring>

namespace Morvane::Script::detail {

using CLRCore::detail::AppendUtf8;

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Appends U+FFFD for invalid input to `out`, noting its position in `positions` unless
// one is noted already since the last line break character: one position per line.
class Replacer {
public:
    explicit Replacer(std::vector<std::size_t>& positions) : m_Positions(positions) {}

    void Append(std::string& out) {
        // Taken before the append, so it is the offset of the first byte of U+FFFD. Positions
        // therefore rise, which LineReader::PassReplacements needs to walk them in order.
        const std::size_t at = out.size();
        // For the bytes 'a' FF 'b' FF LF FF, the replacements go to offsets 1, 5 and 9. The second
        // finds no break since 1 and is not noted, the third finds the LF, so the positions are 1
        // and 9.
        const bool sameLine =
            !m_Positions.empty() &&
            std::string_view(out.data() + m_Scanned, at - m_Scanned).find_first_of("\r\n") ==
                std::string_view::npos;
        m_Scanned = at; // the text before `at` is never scanned again
        if (!sameLine)
            m_Positions.push_back(at);
        AppendUtf8(out, kReplacement);
    }

private:
    std::vector<std::size_t>& m_Positions;
    std::size_t m_Scanned = 0;
};

// Length of the well-formed UTF-8 sequence at p (at most `left` bytes), or, when it is
// ill-formed, minus the length of its maximal subpart (at least 1).
long Utf8Sequence(const std::uint8_t* p, std::size_t left) {
    // Read without a check: `left` must be at least 1.
    const std::uint8_t lead = p[0];
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrower second byte ranges refuse overlong forms (after E0 and F0), surrogates
        // (after ED) and values above U+10FFFF (after F4).
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // A continuation byte with no lead, or C0, C1 and F5 to FF, which begin no sequence.
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Input that ends within a sequence: E2 82 at the end gives -2, so both bytes become one
        // U+FFFD.
        if (i >= left)
            return -static_cast<long>(i);
        const std::uint8_t b = p[i];
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
            return -static_cast<long>(i);
    }
    return static_cast<long>(length);
}

void DecodeUtf8(const std::uint8_t* p, std::size_t size, std::string& out, Replacer& replacer) {
    std::size_t i = 0;
    while (i < size) {
        const std::size_t valid = ValidUtf8Prefix(p + i, size - i);
        out.append(reinterpret_cast<const char*>(p + i), valid);
        i += valid;
        if (i < size) {
            replacer.Append(out);
            // The valid prefix stopped here, so the result is negative and its negation is 1 to 3:
            // the loop always advances.
            i += static_cast<std::size_t>(-Utf8Sequence(p + i, size - i));
        }
    }
}

template <bool BigEndian> char16_t Unit16(const std::uint8_t* p) {
    return BigEndian ? static_cast<char16_t>(p[0] << 8 | p[1])
                     : static_cast<char16_t>(p[1] << 8 | p[0]);
}

template <bool BigEndian>
void DecodeUtf16(const std::uint8_t* p, std::size_t size, std::string& out, Replacer& replacer) {
    std::size_t i = 0;
    while (size - i >= 2) {
        const char16_t unit = Unit16<BigEndian>(p + i);
        i += 2;
        if (unit < 0xD800 || unit > 0xDFFF) {
            AppendUtf8(out, unit);
        } else if (unit <= 0xDBFF && size - i >= 2) {
            const char16_t next = Unit16<BigEndian>(p + i);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
            } else {
                replacer.Append(out); // the next unit is decoded on its own
            }
        } else {
            // A trail surrogate with no lead before it, or a lead with no whole unit after it.
            replacer.Append(out);
        }
    }
    if (i < size)
        replacer.Append(out); // an odd byte at the end
}

template <bool BigEndian>
void DecodeUtf32(const std::uint8_t* p, std::size_t size, std::string& out, Replacer& replacer) {
    std::size_t i = 0;
    for (; size - i >= 4; i += 4) {
        // Each byte is widened before its shift, since 0x80 or more shifted by 24 would not fit an
        // int.
        const char32_t c = BigEndian ? char32_t(p[i]) << 24 | char32_t(p[i + 1]) << 16 |
                                           char32_t(p[i + 2]) << 8 | p[i + 3]
                                     : char32_t(p[i + 3]) << 24 | char32_t(p[i + 2]) << 16 |
                                           char32_t(p[i + 1]) << 8 | p[i];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            replacer.Append(out);
        else
            AppendUtf8(out, c);
    }
    if (i < size)
        replacer.Append(out); // one to three bytes at the end
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> mark) {
    return bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.begin(), mark.size()) == 0;
}

} // namespace

std::size_t ValidUtf8Prefix(const std::uint8_t* p, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, p + i, 32);
            // One test for the high bit of 32 bytes, which holds in either byte order. Otherwise a
            // single sequence is passed and the test is tried again after it.
            if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0) {
                i += 32;
                continue;
            }
        }
        const long length = Utf8Sequence(p + i, size - i);
        if (length < 0)
            return i;
        i += static_cast<std::size_t>(length);
    }
    return size;
}

MarkedEncoding EncodingOf(std::span<const std::uint8_t> bytes) {
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF}))
        return {Encoding::Utf8, 3};
    // Must be tested before the UTF-16LE mark, whose FF FE also begins this one.
    if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00}))
        return {Encoding::Utf32LE, 4};
    if (StartsWith(bytes, {0xFF, 0xFE}))
        return {Encoding::Utf16LE, 2};
    if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF}))
        return {Encoding::Utf32BE, 4};
    if (StartsWith(bytes, {0xFE, 0xFF}))
        return {Encoding::Utf16BE, 2};
    return {Encoding::Utf8, 0};
}

DecodedText Decode(std::span<const std::uint8_t> bytes, Encoding encoding) {
    const std::uint8_t* const p = bytes.data();
    const std::size_t size = bytes.size();
    DecodedText decoded;
    std::string& out = decoded.text;
    Replacer replacer(decoded.replacements);
    switch (encoding) {
    case Encoding::Utf8:
        // Only an estimate: an invalid byte can grow to the three bytes of U+FFFD, and the string
        // then grows as needed.
        out.reserve(size + size / 8);
        DecodeUtf8(p, size, out, replacer);
        break;
    case Encoding::Utf16LE:
        out.reserve(size);
        DecodeUtf16<false>(p, size, out, replacer);
        break;
    case Encoding::Utf16BE:
        out.reserve(size);
        DecodeUtf16<true>(p, size, out, replacer);
        break;
    case Encoding::Utf32LE:
        out.reserve(size);
        DecodeUtf32<false>(p, size, out, replacer);
        break;
    case Encoding::Utf32BE:
        out.reserve(size);
        DecodeUtf32<true>(p, size, out, replacer);
        break;
    }
    return decoded;
}

} // namespace Morvane::Script::detail
