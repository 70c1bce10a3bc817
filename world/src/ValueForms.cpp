/*
 * Turns the text of a value into a truth value, a 32-bit integer or a float, or throws an
 * exception whose message quotes the key and the value. Integers take two steps: the sign is split
 * off and the digits checked, then the digits are summed against a limit chosen by type and sign.
 * Floats are first copied into a normalised text, which FloatFromChars converts; only a range
 * error needs a second look at that text. Nothing is kept between calls.
 */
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
    // A value of exactly 64 bytes is quoted whole; one of 65 shows its first 64 and then the dots.
    if (value.size() > shown)
        message += "...";
    message += "\" ";
    message += what;
    return message;
}

// Being noreturn lets GeneralTruth end in a call to it without returning a value.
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
    // m_Data may point into the object's own m_Inline, so a member-wise copy would point into the
    // source object.
    SmallText(const SmallText&) = delete;
    SmallText& operator=(const SmallText&) = delete;
    SmallText& operator+=(char c) {
        m_Data[m_Size++] = c; // the capacity covers every character of the source
        return *this;
    }
    // No terminating zero is written: read the text together with size().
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

// Takes one sign at most: "+-5" fails because '-' is not a digit. The digits returned are a view
// into `value`, not a copy.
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

namespace {} // namespace

namespace {

// The magnitude of `digits` (all decimal digits), or false when it exceeds `limit`.
bool Magnitude(std::string_view digits, std::uint64_t limit, std::uint64_t& value) {
    value = 0;
    for (const char c : digits) {
        // Before this step the value is at most `limit`, and the callers' limits are below 2^32,
        // so the result fits easily in 64 bits.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit)
            return false; // leading zeros keep it at 0, so no digit count can overflow
    }
    return true;
}

} // namespace

bool GeneralTruth(std::string_view key, std::string_view value) {
    // TruthWord compares sizes before it reads four bytes, so a text that is empty after trimming
    // just fails to match.
    const std::string_view text = Script::detail::TrimWhiteSpace(value);
    if (TruthWord(text, "true"))
        return true;
    if (TruthWord(text, "false"))
        return false;
    NoForm(key, value, "a truth value (True or False)");
}

std::int32_t GeneralInt32(std::string_view key, std::string_view value) {
    constexpr std::string_view type = "a signed 32-bit integer";
    const Integer integer = SplitInteger(key, value, type);
    std::uint64_t magnitude = 0;
    // The negative side reaches one further: "-2147483648" is read, "2147483648" is out of range.
    if (!Magnitude(integer.digits, integer.negative ? 2147483648u : 2147483647u, magnitude))
        OutOfRange(key, value, type);
    // Negated in 64 bits, since a magnitude of 2147483648 does not fit a signed 32-bit integer.
    return integer.negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                            : static_cast<std::int32_t>(magnitude);
}

std::uint32_t GeneralUInt32(std::string_view key, std::string_view value) {
    constexpr std::string_view type = "an unsigned 32-bit integer";
    const Integer integer = SplitInteger(key, value, type);
    std::uint64_t magnitude = 0;
    // "-0" gives 0, while "-1" has the right form and so is reported as out of range.
    if (!Magnitude(integer.digits, 4294967295u, magnitude) || (integer.negative && magnitude != 0))
        OutOfRange(key, value, type);
    return static_cast<std::uint32_t>(magnitude);
}

// Example: "+1,234.5E+2" becomes "1234.5e2" and gives 123450.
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
    // Commas are dropped once a digit has been seen, wherever they stand: "1,,2" is 12, but ",5"
    // stops here and is refused.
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
    // ".5" and "5." pass; "-" and "." do not.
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
            // Growth stops at ten digits at most, well inside 64 bits; the text passed on keeps
            // the full exponent.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (text[i] - '0');
        }
        if (i == first)
            NoForm(key, value, type);
        if (negativeExponent)
            exponent = -exponent;
    }
    // Catches whatever stopped the scan early, such as the second comma in "1,2.3,4".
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
        // "1e50" gives 1 - 1 - 0 + 50 = 50, an overflow; "0.001e-60" gives 1 - 1 - 3 - 60 = -63,
        // an underflow. A float's limits lie far from 1 on both sides, so the sign alone decides.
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

} // namespace Morvane::WLD::detail
