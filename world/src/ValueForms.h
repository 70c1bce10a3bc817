#pragma once

#include <cstdint>
#include <string_view>

namespace Morvane::WLD::detail {

// The value forms of the world script. Each takes the value of `key` (quotes already
// stripped) and throws std::invalid_argument when it does not have the form, or
// std::out_of_range when it is beyond the type's range; the message names the key and
// the value.

/// ASCII white space, an optional "+" or "-", decimal digits, ASCII white space.
std::int32_t ParseInt32(std::string_view key, std::string_view value);
/// The same form; "-0" is 0 and any other negative value is out of range.
std::uint32_t ParseUInt32(std::string_view key, std::string_view value);
/// ASCII white space, an optional sign, digits with "." as the decimal point (at least
/// one digit in all), "," ignored after the first digit of the integer part up to the
/// point, an optional exponent ("e" or "E", an optional sign, digits), ASCII white space.
/// Beyond the float range is out of range; a value too small for a float is 0 (signed).
float ParseFloat(std::string_view key, std::string_view value);
/// "True" or "False" in any letter case, with Unicode white space around.
bool ParseTruth(std::string_view key, std::string_view value);

} // namespace Morvane::WLD::detail
