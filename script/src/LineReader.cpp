#include "LineReader.h"

#include <Morvane/Script/detail/WhiteSpace.h>

#include <bit>
#include <cstring>

namespace Morvane::Script::detail {

namespace {

// Offset of the first CR or LF in [p, p + size), or `size` when there is none. Eight
// bytes at a time: a byte equal to the pattern becomes zero after the exclusive or, and
// (v - 0x01..) & ~v & 0x80.. marks the lowest zero byte exactly.
std::size_t FindLineBreak(const char* p, std::size_t size) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; size - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        const std::uint64_t lf = word ^ (ones * '\n'), cr = word ^ (ones * '\r');
        const std::uint64_t hits = ((lf - ones) & ~lf & highs) | ((cr - ones) & ~cr & highs);
        if (hits != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
            else
                break; // the byte loop below finds it
        }
    }
    for (; i < size; ++i)
        if (p[i] == '\n' || p[i] == '\r')
            return i;
    return size;
}

} // namespace

LineReader::LineReader(std::vector<std::uint8_t> bytes)
    : m_Bytes(std::move(bytes)), m_Text(m_Bytes) {}

bool LineReader::Next(std::string_view& line) {
    const std::string_view text = m_Text.Text();
    if (m_Position >= text.size())
        return false;
    const char* start = text.data() + m_Position;
    const std::size_t length = FindLineBreak(start, text.size() - m_Position);
    line = TrimWhiteSpace(std::string_view(start, length));
    m_Position += length;
    if (m_Position < text.size()) {
        const bool cr = text[m_Position] == '\r';
        ++m_Position;
        if (cr && m_Position < text.size() && text[m_Position] == '\n')
            ++m_Position;
    }
    return true;
}

} // namespace Morvane::Script::detail
