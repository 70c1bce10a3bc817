#pragma once

#include "Inline.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Morvane::WLD::detail {

// The value forms of the world script. Each takes the value of `key` (quotes already
// stripped) and throws std::invalid_argument when it does not have the form, or
// std::out_of_range when it is beyond the type's range; the message names the key and
// the value. The common forms are read inline, in one pass; anything else goes the general
// way, out of line, which reads every form and names what is wrong.

// The common forms, read in one pass; anything else goes the general way, which reads every
// form and names what is wrong. An optional "-" and one to nine digits, nothing around
// them: 1 or -1 by the sign, with the magnitude set; 0 for any other text.
MORVANE_WLD_INLINE int PlainDigits(std::string_view value, std::uint32_t& magnitude) {
    const char* p = value.data();
    const char* const end = p + value.size();
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    if (p == end || end - p > 9)
        return 0;
    std::uint32_t result = 0;
    for (; p != end; ++p) {
        const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(*p) - '0');
        if (digit > 9)
            return 0;
        result = result * 10 + digit;
    }
    magnitude = result;
    return negative ? -1 : 1;
}

// An optional "-", digits, and optionally "." and more digits (at least one digit, at most
// nine, and at most ten after the point), nothing around them: the float, rounded once as
// from_chars rounds it. The digits as an integer of up to 2^24 and the power of ten are
// exact floats, so their quotient is the correctly rounded value.
MORVANE_WLD_INLINE bool PlainDecimal(std::string_view value, float& result) {
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
    return false; // float arithmetic here may round through a wider type
#endif
    static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                        1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    const char* p = value.data();
    const char* const end = p + value.size();
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    std::uint32_t digits = 0;
    int count = 0, fraction = -1;
    for (; p != end; ++p) {
        const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(*p) - '0');
        if (digit <= 9) {
            if (++count > 9)
                return false;
            digits = digits * 10 + digit;
            if (fraction >= 0)
                ++fraction;
        } else if (*p == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return false;
        }
    }
    if (count == 0 || digits > (1u << 24) || fraction > 10)
        return false;
    const float magnitude = static_cast<float>(digits) / kPowers[fraction < 0 ? 0 : fraction];
    result = negative ? -magnitude : magnitude;
    return true;
}

// True when `value` neither starts nor ends with a byte that could begin or end white space.
MORVANE_WLD_INLINE bool IsTrimmed(std::string_view value) {
    const auto inside = [](char c) { return c > ' ' && c < 0x7F; };
    return !value.empty() && inside(value.front()) && inside(value.back());
}

// Whether `text` is `word` ("true" or "false") in any letter case: each byte with bit 0x20
// set against the lower-case word, four bytes at once and the fifth of "false" alone.
MORVANE_WLD_INLINE bool TruthWord(std::string_view text, std::string_view word) {
    const auto lowered = [](const char* p) {
        std::uint32_t bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        return bytes | 0x20202020u;
    };
    return text.size() == word.size() && lowered(text.data()) == lowered(word.data()) &&
           (word.size() == 4 || (text[4] | 0x20) == word[4]);
}

std::int32_t GeneralInt32(std::string_view key, std::string_view value);
std::uint32_t GeneralUInt32(std::string_view key, std::string_view value);
float GeneralFloat(std::string_view key, std::string_view value);
bool GeneralTruth(std::string_view key, std::string_view value);

/// ASCII white space, an optional "+" or "-", decimal digits, ASCII white space.
MORVANE_WLD_INLINE std::int32_t ParseInt32(std::string_view key, std::string_view value) {
    std::uint32_t magnitude;
    if (const int sign = PlainDigits(value, magnitude); sign != 0 && magnitude <= 2147483647u)
        return sign > 0 ? static_cast<std::int32_t>(magnitude)
                        : -static_cast<std::int32_t>(magnitude);
    return GeneralInt32(key, value);
}

/// The same form; "-0" is 0 and any other negative value is out of range.
MORVANE_WLD_INLINE std::uint32_t ParseUInt32(std::string_view key, std::string_view value) {
    std::uint32_t magnitude;
    if (PlainDigits(value, magnitude) > 0)
        return magnitude;
    return GeneralUInt32(key, value);
}

/// ASCII white space, an optional sign, digits with "." as the decimal point (at least
/// one digit in all), "," ignored after the first digit of the integer part up to the
/// point, an optional exponent ("e" or "E", an optional sign, digits), ASCII white space.
/// Beyond the float range is out of range; a value too small for a float is 0 (signed).
MORVANE_WLD_INLINE float ParseFloat(std::string_view key, std::string_view value) {
    float result;
    if (PlainDecimal(value, result))
        return result;
    return GeneralFloat(key, value);
}

/// "True" or "False" in any letter case, with Unicode white space around.
MORVANE_WLD_INLINE bool ParseTruth(std::string_view key, std::string_view value) {
    if (IsTrimmed(value)) {
        if (TruthWord(value, "true"))
            return true;
        if (TruthWord(value, "false"))
            return false;
    }
    return GeneralTruth(key, value);
}

} // namespace Morvane::WLD::detail
