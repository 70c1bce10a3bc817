#pragma once

#include <algorithm>
#include <charconv>
#include <system_error>

#if MORVANE_FAST_FLOAT
#include <fast_float/fast_float.h>

#include <cmath>
#endif

namespace Morvane::WLD::detail {

/// std::from_chars for a float of the form "-", digits, ".", digits, "e", exponent: the
/// nearest float (ties to even), and std::errc::result_out_of_range when the value is
/// beyond the float range or rounds to zero though a digit is not zero. Standard libraries
/// without the floating-point overloads read it with fast_float, which rounds the same way
/// and returns the infinity or the zero instead of the error.
inline std::from_chars_result FloatFromChars(const char* first, const char* last, float& value) {
#if MORVANE_FAST_FLOAT
    float parsed = 0;
    const fast_float::from_chars_result read = fast_float::from_chars(first, last, parsed);
    if (read.ec != std::errc())
        return {read.ptr, read.ec};
    const bool nonZeroDigit = std::any_of(first, std::find(first, read.ptr, 'e'),
                                          [](char c) { return c >= '1' && c <= '9'; });
    if (std::isinf(parsed) || (parsed == 0 && nonZeroDigit))
        return {read.ptr, std::errc::result_out_of_range};
    value = parsed;
    return {read.ptr, std::errc()};
#else
    return std::from_chars(first, last, value);
#endif
}

} // namespace Morvane::WLD::detail
