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

// One bit per byte of the 64 bytes at p (fewer at the end of the text) that ends a line:
// every LF, and every CR that no LF follows (the LF of a CR LF ends the line, whose
// content then ends with the CR). `size` counts the bytes from p to the end of the text.
std::uint64_t BreaksOfBlock(const char* p, std::size_t size) {
    std::uint64_t lf = 0, cr = 0;
#if defined(__SSE2__)
    if (size >= 64) {
        const __m128i lfs = _mm_set1_epi8('\n'), crs = _mm_set1_epi8('\r');
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            lf |= static_cast<std::uint64_t>(
                      static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lfs))))
                  << (16 * k);
            cr |= static_cast<std::uint64_t>(
                      static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, crs))))
                  << (16 * k);
        }
    } else
#endif
    {
        const std::size_t count = size < 64 ? size : 64;
        for (std::size_t i = 0; i < count; ++i) {
            lf |= std::uint64_t{p[i] == '\n'} << i;
            cr |= std::uint64_t{p[i] == '\r'} << i;
        }
    }
    const std::uint64_t lfAfter = lf >> 1 | std::uint64_t{size > 64 && p[64] == '\n'} << 63;
    return lf | (cr & ~lfAfter);
}

} // namespace

LineReader::LineReader(std::unique_ptr<ScriptBuffer> bytes, std::size_t size)
    : m_Bytes(std::move(bytes)), m_Text(std::span<const std::uint8_t>(m_Bytes->Data(), size)) {
    m_Breaks = BreaksOfBlock(m_Text.Text().data(), m_Text.Text().size());
}

bool LineReader::Next(std::string_view& line) {
    const std::string_view text = m_Text.Text();
    const std::size_t start = m_Position;
    if (start >= text.size())
        return false;
    // The line ends at the lowest break bit left, or at the end of the text.
    std::size_t end;
    for (;;) {
        if (m_Breaks != 0) {
            end = m_Block + static_cast<std::size_t>(std::countr_zero(m_Breaks));
            m_Breaks &= m_Breaks - 1;
            break;
        }
        m_Block += 64;
        if (m_Block >= text.size()) {
            end = text.size(); // the last line has no break
            break;
        }
        m_Breaks = BreaksOfBlock(text.data() + m_Block, text.size() - m_Block);
    }
    m_Position = end + 1;
    ++m_LineNumber;
    std::size_t length = end - start;
    // A CR at the end is that of a CR LF (a lone CR is a break itself): white space, which
    // trimming would drop too.
    if (length != 0 && text[start + length - 1] == '\r')
        --length;
    line = std::string_view(text.data() + start, length);
    // Most lines start and end with a printable ASCII character: no trimming to do.
    const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    if (length == 0 || !printable(line.front()) || !printable(line.back()))
        line = TrimWhiteSpace(line);
    return true;
}

bool LineReader::PassReplacements(const std::vector<std::size_t>& replacements) {
    // A line ends before m_Position, and no replacement stands in a line break.
    const std::size_t from = m_NextReplacement;
    while (m_NextReplacement < replacements.size() && replacements[m_NextReplacement] < m_Position)
        ++m_NextReplacement;
    return m_NextReplacement != from;
}

std::string_view LineReader::FirstLineEnd() const {
    const std::string_view text = m_Text.Text();
    const std::size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos)
        return {};
    if (text[at] == '\n')
        return "\n";
    return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

} // namespace Morvane::Script::detail
