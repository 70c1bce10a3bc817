#include "ValueForms.h"
#include "FloatChars.h"

#include <Morvane/Script/detail/WhiteSpace.h>

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace Morvane::WLD::detail {

namespace {

using Script::detail::TrimAsciiWhiteSpace;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string Describe(std::string_view key, std::string_view value, std::string_view what) {
    constexpr std::size_t shown = 64; // a damaged file may hold a huge value
    std::string message(key);
    message += ": \"";
    message += value.substr(0, shown);
    if (value.size() > shown)
        message += "...";
    message += "\" ";
    message += what;
    return message;
}

[[noreturn]] void NoForm(std::string_view key, std::string_view value, std::string_view type) {
    throw std::invalid_argument(Describe(key, value, "is not " + std::string(type)));
}

[[noreturn]] void OutOfRange(std::string_view key, std::string_view value, std::string_view type) {
    throw std::out_of_range(Describe(key, value, "is beyond the range of " + std::string(type)));
}

// A text built a character at a time, on the stack unless it is long.
class SmallText {
public:
    explicit SmallText(std::size_t capacity) {
        if (capacity > sizeof m_Inline) {
            m_Heap = std::make_unique<char[]>(capacity);
            m_Data = m_Heap.get();
        }
    }
    SmallText(const SmallText&) = delete;
    SmallText& operator=(const SmallText&) = delete;
    SmallText& operator+=(char c) {
        m_Data[m_Size++] = c; // the capacity covers every character of the source
        return *this;
    }
    const char* data() const { return m_Data; }
    std::size_t size() const { return m_Size; }
    char operator[](std::size_t i) const { return m_Data[i]; }

private:
    char m_Inline[64];
    std::unique_ptr<char[]> m_Heap;
    char* m_Data = m_Inline;
    std::size_t m_Size = 0;
};

struct Integer {
    bool negative = false;
    std::string_view digits;
};

Integer SplitInteger(std::string_view key, std::string_view value, std::string_view type) {
    std::string_view text = TrimAsciiWhiteSpace(value);
    Integer integer;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        integer.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        NoForm(key, value, type);
    for (const char c : text)
        if (!IsDigit(c))
            NoForm(key, value, type);
    integer.digits = text;
    return integer;
}

} // namespace

namespace {

std::int32_t GeneralInt32(std::string_view key, std::string_view value);
std::uint32_t GeneralUInt32(std::string_view key, std::string_view value);
float GeneralFloat(std::string_view key, std::string_view value);

// The common forms, read in one pass; anything else goes the general way, which reads every
// form and names what is wrong. An optional "-" and one to nine digits, nothing around
// them: 1 or -1 by the sign, with the magnitude set; 0 for any other text.
int PlainDigits(std::string_view value, std::uint32_t& magnitude) {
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
bool PlainDecimal(std::string_view value, float& result) {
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
bool IsTrimmed(std::string_view value) {
    const auto inside = [](char c) { return c > ' ' && c < 0x7F; };
    return !value.empty() && inside(value.front()) && inside(value.back());
}

} // namespace

namespace {

// The magnitude of `digits` (all decimal digits), or false when it exceeds `limit`.
bool Magnitude(std::string_view digits, std::uint64_t limit, std::uint64_t& value) {
    value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit)
            return false; // leading zeros keep it at 0, so no digit count can overflow
    }
    return true;
}

} // namespace

std::int32_t ParseInt32(std::string_view key, std::string_view value) {
    std::uint32_t magnitude;
    if (const int sign = PlainDigits(value, magnitude); sign != 0 && magnitude <= 2147483647u)
        return sign > 0 ? static_cast<std::int32_t>(magnitude)
                        : -static_cast<std::int32_t>(magnitude);
    return GeneralInt32(key, value);
}

std::uint32_t ParseUInt32(std::string_view key, std::string_view value) {
    std::uint32_t magnitude;
    if (PlainDigits(value, magnitude) > 0)
        return magnitude;
    return GeneralUInt32(key, value);
}

float ParseFloat(std::string_view key, std::string_view value) {
    float result;
    if (PlainDecimal(value, result))
        return result;
    return GeneralFloat(key, value);
}

bool ParseTruth(std::string_view key, std::string_view value) {
    // Each byte with bit 0x20 set against the lower-case word: "true" as four bytes at once,
    // "false" as four and the last one.
    const auto lowered = [](const char* p) {
        std::uint32_t word;
        std::memcpy(&word, p, sizeof word);
        return word | 0x20202020u;
    };
    const auto equalsIgnoringCase = [&](std::string_view text, std::string_view word) {
        return text.size() == word.size() && lowered(text.data()) == lowered(word.data()) &&
               (word.size() == 4 || (text[4] | 0x20) == word[4]);
    };
    const std::string_view text = IsTrimmed(value) ? value : Script::detail::TrimWhiteSpace(value);
    if (equalsIgnoringCase(text, "true"))
        return true;
    if (equalsIgnoringCase(text, "false"))
        return false;
    NoForm(key, value, "a truth value (True or False)");
}

namespace {

std::int32_t GeneralInt32(std::string_view key, std::string_view value) {
    constexpr std::string_view type = "a signed 32-bit integer";
    const Integer integer = SplitInteger(key, value, type);
    std::uint64_t magnitude = 0;
    if (!Magnitude(integer.digits, integer.negative ? 2147483648u : 2147483647u, magnitude))
        OutOfRange(key, value, type);
    return integer.negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                            : static_cast<std::int32_t>(magnitude);
}

std::uint32_t GeneralUInt32(std::string_view key, std::string_view value) {
    constexpr std::string_view type = "an unsigned 32-bit integer";
    const Integer integer = SplitInteger(key, value, type);
    std::uint64_t magnitude = 0;
    if (!Magnitude(integer.digits, 4294967295u, magnitude) || (integer.negative && magnitude != 0))
        OutOfRange(key, value, type);
    return static_cast<std::uint32_t>(magnitude);
}

float GeneralFloat(std::string_view key, std::string_view value) {
    constexpr std::string_view type = "a float";
    const std::string_view text = TrimAsciiWhiteSpace(value);
    // The number in the form FloatFromChars reads: "-", digits, ".", digits, "e", exponent.
    SmallText clean(text.size() + 1);
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (negative)
        clean += '-';
    std::size_t integerDigits = 0, fractionDigits = 0;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            clean += text[i];
            ++integerDigits;
        } else if (text[i] != ',' || integerDigits == 0) {
            break;
        }
    }
    if (i < text.size() && text[i] == '.') {
        clean += '.';
        for (++i; i < text.size() && IsDigit(text[i]); ++i) {
            clean += text[i];
            ++fractionDigits;
        }
    }
    if (integerDigits + fractionDigits == 0)
        NoForm(key, value, type);
    std::int64_t exponent = 0; // saturated, only to tell overflow from underflow
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        clean += 'e';
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            if (negativeExponent)
                clean += '-';
            ++i;
        }
        const std::size_t first = i;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            clean += text[i];
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (text[i] - '0');
        }
        if (i == first)
            NoForm(key, value, type);
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != text.size())
        NoForm(key, value, type);

    float result = 0;
    const auto parsed = FloatFromChars(clean.data(), clean.data() + clean.size(), result);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the decimal exponent of the first non-zero digit.
        const std::size_t start = negative ? 1 : 0;
        std::int64_t firstDigit = -1; // position among the digits, the point skipped
        std::int64_t position = 0;
        for (std::size_t k = start; k < clean.size() && clean[k] != 'e'; ++k) {
            if (clean[k] == '.')
                continue;
            if (clean[k] != '0') {
                firstDigit = position;
                break;
            }
            ++position;
        }
        const std::int64_t magnitude =
            static_cast<std::int64_t>(integerDigits) - 1 - firstDigit + exponent;
        if (firstDigit >= 0 && magnitude >= 0)
            OutOfRange(key, value, type);
        return negative ? -0.0f : 0.0f;
    }
    if (parsed.ec != std::errc() || parsed.ptr != clean.data() + clean.size())
        NoForm(key, value, type);
    return result;
}

} // namespace

} // namespace Morvane::WLD::detail
