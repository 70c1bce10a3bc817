#pragma once

#include <ios>
#include <ostream>
#include <string>

namespace Morvane::STB::internal {

/// Sets a stream to write floats in general notation with up to seven significant digits,
/// through its own locale, and restores the flags and precision it found.
class FloatFormat {
public:
    explicit FloatFormat(std::ostream& stream)
        : m_Stream(stream), m_Flags(stream.flags()), m_Precision(stream.precision()) {
        m_Stream.unsetf(std::ios_base::floatfield);
        m_Stream.precision(7);
    }
    ~FloatFormat() {
        m_Stream.flags(m_Flags);
        m_Stream.precision(m_Precision);
    }
    FloatFormat(const FloatFormat&) = delete;
    FloatFormat& operator=(const FloatFormat&) = delete;

private:
    std::ostream& m_Stream;
    std::ios_base::fmtflags m_Flags;
    std::streamsize m_Precision;
};

/// An unsigned number in plain decimal, whatever the stream's locale or flags.
inline std::string Decimal(unsigned long value) {
    return std::to_string(value);
}

} // namespace Morvane::STB::internal
