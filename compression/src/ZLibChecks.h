/*
 * Holds the length and level rules and the error messages in one place, so that an engine built on
 * a different library still fails with the same exception type and wording. Engines call the
 * checks before touching their library and the throwing helpers after it reports a failure.
 */
#pragma once

// Argument checks that every compression engine behind ZLib makes the same way.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Morvane::Data::detail {

inline void RequireLength(const char* operation, const char* name, std::int32_t length) {
    if (length < 0)
        throw std::runtime_error(std::string("ZLib::") + operation + ": negative " + name + " " +
                                 std::to_string(length));
}

/// The level Compress uses: a negative level stands for 6, one past 12 is refused.
inline int CompressionLevel(std::int32_t level) {
    constexpr int MaximumLevel = 12;
    if (level < 0)
        return 6;
    if (level > MaximumLevel)
        throw std::runtime_error("ZLib::Compress: level " + std::to_string(level) +
                                 " is past the highest, 12");
    // The result lies in 0 to 12. An engine with a lower ceiling caps it afterwards, as the zlib
    // one does: 12 becomes 9 there.
    return level;
}

// Being noreturn lets a caller end a switch case or a non-void function with this call, with no
// break or return after it.
[[noreturn]] inline void ThrowExpandsPast(std::int32_t destCapacity) {
    throw std::runtime_error("ZLib::Uncompress: the data expand past the destination's " +
                             std::to_string(destCapacity) + " bytes");
}

[[noreturn]] inline void ThrowDamaged() {
    throw std::runtime_error("ZLib::Uncompress: the compressed data are damaged");
}

[[noreturn]] inline void ThrowDoesNotFit(std::int32_t destCapacity) {
    throw std::runtime_error("ZLib::Compress: the compressed data do not fit the destination's " +
                             std::to_string(destCapacity) + " bytes");
}

[[noreturn]] inline void ThrowTooLarge() {
    throw std::runtime_error("ZLib::CompressBound: the source is too large");
}

} // namespace Morvane::Data::detail
