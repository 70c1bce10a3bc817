/*
 * Converts between UTF-8 and the 8-bit code page of the files, and lowers and compares UTF-8 text
 * without regard to case. Multi-byte characters are read through DecodeUtf8, which moves the
 * caller's index itself, so the loops here advance by hand only for ASCII bytes. Going to the code
 * page is strict: malformed UTF-8 or a character without a byte throws std::invalid_argument.
 * Lowering and comparing accept malformed bytes and treat them as themselves.
 */
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/Utf8.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Morvane::CLRCore::detail {

namespace {

// Characters of the bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t CharOfByte(std::uint8_t byte) {
    return byte >= 0x80 && byte < 0xA0 ? HighControls[byte - 0x80] : char32_t{byte};
}

constexpr char32_t Invalid = InvalidUtf8;

} // namespace

// The caller must pass i < text.size(). On success i moves past the whole sequence; on failure it
// moves by one byte, so a loop always makes progress and can resume at the next byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length;
    char32_t c;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return Invalid;
    }
    if (i + length > text.size()) {
        ++i;
        return Invalid;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return Invalid;
        }
        // Adds six bits per following byte: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC, the euro sign.
        c = (c << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and
    // values above 0x10FFFF are not valid in UTF-8 either.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return Invalid;
    }
    i += length;
    return c;
}

namespace {

// Inverse of CharOfByte: U+20AC gives 0x80 and U+0081 gives 0x81, while U+0080 is not in the table
// and gives -1.
int ByteOfChar(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    for (std::size_t k = 0; k < HighControls.size(); ++k)
        if (HighControls[k] == c)
            return static_cast<int>(0x80 + k);
    return -1;
}

[[noreturn]] void Refuse(std::string_view text, const char* why) {
    throw std::invalid_argument("text \"" + std::string(text) + "\" " + why);
}

} // namespace

std::string AnsiToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    // A lower bound, since byte 0x80 alone grows to three bytes.
    out.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        if (byte < 0x80)
            out.push_back(static_cast<char>(byte));
        else
            AppendUtf8(out, CharOfByte(byte));
    }
    return out;
}

std::string AnsiToUtf8(const char* pszString) {
    return AnsiToUtf8(
        std::span(reinterpret_cast<const std::uint8_t*>(pszString), std::strlen(pszString)));
}

// Appends to out as it goes, so the part converted before a bad character stays there when this
// throws.
void AppendAnsi(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        const char32_t c = DecodeUtf8(text, i);
        if (c == Invalid)
            Refuse(text, "is not valid UTF-8");
        const int mapped = ByteOfChar(c);
        if (mapped < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            Refuse(text, (std::string("holds ") + code +
                          ", which the 8-bit code page of the files cannot store")
                             .c_str());
        }
        out.push_back(static_cast<char>(mapped));
    }
}

std::string Utf8ToAnsi(std::string_view text) {
    std::string out;
    // Enough for the whole result: a character takes at least one byte in UTF-8 and exactly one
    // here.
    out.reserve(text.size());
    AppendAnsi(text, out);
    return out;
}

char32_t LowerChar(char32_t c) {
    // Upper and lower case lie 0x20 apart in both ranges: 0xC9 becomes 0xE9. 0xD7 is the
    // multiplication sign and has no case.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    switch (c) {
    case 0x0160: // Š
    case 0x0152: // Œ
    case 0x017D: // Ž
        return c + 1;
    case 0x0178: // Ÿ
        return 0x00FF;
    default:
        return c;
    }
}

std::string Lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte));
            ++i;
            continue;
        }
        const std::size_t start = i;
        const char32_t c = DecodeUtf8(text, i);
        // DecodeUtf8 has moved i by one, so this copies a single malformed byte unchanged.
        if (c == Invalid)
            out.append(text.substr(start, i - start));
        else
            AppendUtf8(out, LowerChar(c));
    }
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto x = static_cast<std::uint8_t>(a[i]);
        const auto y = static_cast<std::uint8_t>(b[j]);
        if (x < 0x80 && y < 0x80) {
            if (LowerChar(x) != LowerChar(y))
                return false;
            ++i, ++j;
            continue;
        }
        const std::size_t si = i, sj = j;
        const char32_t p = DecodeUtf8(a, i);
        const char32_t q = DecodeUtf8(b, j);
        // Comparing the raw bytes makes a malformed byte equal to nothing but the same malformed
        // byte.
        if (p == Invalid || q == Invalid) {
            if (a.substr(si, i - si) != b.substr(sj, j - sj))
                return false;
        } else if (LowerChar(p) != LowerChar(q)) {
            return false;
        }
    }
    // The loop stops when either text runs out, so a mere prefix must still be told from a full
    // match.
    return i == a.size() && j == b.size();
}

} // namespace Morvane::CLRCore::detail
