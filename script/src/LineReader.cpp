#include "LineReader.h"

#include <Morvane/Script/detail/WhiteSpace.h>

#include <bit>
#include <cstring>
#include <new>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Morvane::Script::detail {

namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kLarge = 4 * kHugePage;

} // namespace

ScriptBuffer::ScriptBuffer(std::size_t size) : m_Aligned(size >= kLarge) {
    if (!m_Aligned) {
        m_Data = new std::uint8_t[size == 0 ? 1 : size];
        return;
    }
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    m_Data = static_cast<std::uint8_t*>(::operator new (rounded, std::align_val_t{kHugePage}));
#ifdef MADV_HUGEPAGE
    ::madvise(m_Data, rounded, MADV_HUGEPAGE); // only advice: failing changes nothing
#endif
}

ScriptBuffer::~ScriptBuffer() {
    if (m_Aligned)
        ::operator delete (m_Data, std::align_val_t{kHugePage});
    else
        delete[] m_Data;
}

namespace {

// One bit per byte of the 64 bytes at p (fewer at the end of the text) that is CR or LF.
std::uint64_t BreaksOfBlock(const char* p, std::size_t size) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    if (size >= 64) {
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr));
            mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hits)))
                    << (16 * k);
        }
        return mask;
    }
#endif
    const std::size_t count = size < 64 ? size : 64;
    for (std::size_t i = 0; i < count; ++i)
        if (p[i] == '\n' || p[i] == '\r')
            mask |= std::uint64_t{1} << i;
    return mask;
}

} // namespace

LineReader::LineReader(std::unique_ptr<ScriptBuffer> bytes, std::size_t size)
    : m_Bytes(std::move(bytes)), m_Text(std::span<const std::uint8_t>(m_Bytes->Data(), size)) {
    m_Breaks = BreaksOfBlock(m_Text.Text().data(), m_Text.Text().size());
}

bool LineReader::Next(std::string_view& line) {
    const std::string_view text = m_Text.Text();
    if (m_Position >= text.size())
        return false;
    // Find the break that ends the line: the lowest bit at or after m_Position.
    std::size_t end;
    for (;;) {
        if (m_Breaks != 0) {
            end = m_Block + static_cast<std::size_t>(std::countr_zero(m_Breaks));
            break;
        }
        if (m_Block + 64 >= text.size()) {
            end = text.size(); // the last line has no break
            break;
        }
        m_Block += 64;
        m_Breaks = BreaksOfBlock(text.data() + m_Block, text.size() - m_Block);
    }
    const char* start = text.data() + m_Position;
    line = std::string_view(start, end - m_Position);
    // Most lines start and end with a printable ASCII character: no trimming to do.
    const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    if (line.empty() || !printable(line.front()) || !printable(line.back()))
        line = TrimWhiteSpace(line);
    if (end == text.size()) {
        m_Position = end;
        return true;
    }
    m_Position = end + 1;
    if (text[end] == '\r' && m_Position < text.size() && text[m_Position] == '\n')
        ++m_Position;
    // Move to the block that holds the position and drop the bits behind it.
    while (m_Position >= m_Block + 64) {
        m_Block += 64;
        m_Breaks =
            m_Block < text.size() ? BreaksOfBlock(text.data() + m_Block, text.size() - m_Block) : 0;
    }
    m_Breaks &= ~std::uint64_t{0} << (m_Position - m_Block);
    return true;
}

} // namespace Morvane::Script::detail
