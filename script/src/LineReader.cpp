#include <Morvane/Script/detail/LineReader.h>

#include "TextDecoding.h"

#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/CLRCore/detail/ForOverwrite.h>
#include <Morvane/CLRCore/detail/FormatError.h>
#include <Morvane/Script/detail/Simd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_SCRIPT_POPCNT 1
#endif

namespace Morvane::Script::detail {

namespace {

bool IsBreak(std::uint8_t byte) {
    return byte == '\n' || byte == '\r';
}

// Reads up to `count` bytes (fewer only at the end of the file) into `into`.
std::size_t ReadUpTo(CLRCore::FileStream& file, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::size_t step =
            std::min<std::size_t>(count - got, std::numeric_limits<std::int32_t>::max());
        const std::int32_t read = file.Read(into + got, static_cast<std::int32_t>(step));
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    return got;
}

// The breaks of a block of 64 bytes, one bit per byte: every LF, and every CR that no LF
// follows (the LF of a CR LF ends the line, whose content then ends with the CR). `next` is
// the byte after the block, or 0 at the end of the text.
std::uint64_t BreaksOf(std::uint64_t lf, std::uint64_t cr, char next) {
    return lf | (cr & ~(lf >> 1 | std::uint64_t{next == '\n'} << 63));
}

// Writes the positions of the `count` bits of `breaks`, plus `base`, to `ends`, four at a
// time whatever their count (the slots past the count are written over next): no branch
// depends on the lengths of the lines. Returns the end of the positions written.
inline std::uint32_t* Flatten(std::uint32_t* ends, std::uint32_t base, std::uint64_t breaks,
                              std::size_t count) {
    std::uint32_t* out = ends;
    do {
        for (int k = 0; k < 4; ++k) {
            out[k] = base + static_cast<std::uint32_t>(std::countr_zero(breaks));
            breaks &= breaks - 1;
        }
        out += 4;
    } while (breaks != 0);
    return ends + count;
}

// The blocks that do not fill 64 bytes, at the end of the text, a byte at a time.
std::uint32_t* FindBreaksInTail(const char* text, std::size_t block, std::size_t size,
                                std::size_t left, std::uint32_t* ends, unsigned& high) {
    for (; 64 * block < size; ++block) {
        const char* const p = text + 64 * block;
        const std::size_t count = std::min<std::size_t>(64, size - 64 * block);
        std::uint64_t lf = 0, cr = 0;
        for (std::size_t i = 0; i < count; ++i) {
            lf |= std::uint64_t{p[i] == '\n'} << i;
            cr |= std::uint64_t{p[i] == '\r'} << i;
            high |= static_cast<unsigned char>(p[i]) & 0x80u;
        }
        const std::size_t after = 64 * block + 64;
        const std::uint64_t breaks = BreaksOf(lf, cr, after < left ? text[after] : 0);
        ends =
            Flatten(ends, static_cast<std::uint32_t>(64 * block), breaks, simd::BitCount(breaks));
    }
    return ends;
}

template <bool HardwareBitCount>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline LineReader::Breaks
FindBreaksWith(const char* text, std::size_t size, std::size_t left, std::uint32_t* ends) {
    std::uint32_t* const first = ends;
    std::size_t block = 0;
    unsigned high = 0; // the high bits of the bytes, to tell ASCII
    for (; 64 * block + 64 <= size; ++block) {
        const char* const p = text + 64 * block;
        const simd::Matches64 found = simd::Match64(p, '\n', '\r');
        high |= found.high;
        const std::uint64_t breaks =
            BreaksOf(found.first, found.second, 64 * block + 64 < left ? p[64] : 0);
        // std::popcount is the instruction only where the caller is compiled for it.
        const std::size_t count = HardwareBitCount ? static_cast<std::size_t>(std::popcount(breaks))
                                                   : simd::BitCount(breaks);
        ends = Flatten(ends, static_cast<std::uint32_t>(64 * block), breaks, count);
    }
    ends = FindBreaksInTail(text, block, size, left, ends, high);
    return {static_cast<std::size_t>(ends - first), high};
}

LineReader::Breaks FindBreaksPortable(const char* text, std::size_t size, std::size_t left,
                                      std::uint32_t* ends) {
    return FindBreaksWith<false>(text, size, left, ends);
}

#if defined(MORVANE_SCRIPT_POPCNT)
// The same with the bit count instruction, where the processor has it.
__attribute__((target("popcnt"))) LineReader::Breaks
FindBreaksPopcnt(const char* text, std::size_t size, std::size_t left, std::uint32_t* ends) {
    return FindBreaksWith<true>(text, size, left, ends);
}
#endif

LineReader::FindBreaks* ChooseFindBreaks() {
#if defined(MORVANE_SCRIPT_POPCNT)
    if (__builtin_cpu_supports("popcnt"))
        return &FindBreaksPopcnt;
#endif
    return &FindBreaksPortable;
}

// The processor's choice, made once.
LineReader::FindBreaks* ChosenFindBreaks() {
    static LineReader::FindBreaks* const findBreaks = ChooseFindBreaks();
    return findBreaks;
}

// Line numbers and the offsets of a batch's breaks are 32-bit.
void RequireReadableSize(const std::filesystem::path& name, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        CLRCore::detail::ThrowFormatError(name, 0, "the script is 2 GiB or larger");
}

} // namespace

std::unique_ptr<LineReader> LineReader::OpenFile(const std::filesystem::path& fileName) {
    auto file = CLRCore::detail::OpenForLoading(fileName, CLRCore::FileStream::Access::ReadWrite);
    const std::int64_t length = file->Length();
    RequireReadableSize(fileName, static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)));
    return std::make_unique<LineReader>(std::move(file), static_cast<std::size_t>(length));
}

std::unique_ptr<LineReader> LineReader::OfText(std::span<const std::uint8_t> text,
                                               const std::filesystem::path& name) {
    RequireReadableSize(name, text.size());
    return std::make_unique<LineReader>(text);
}

LineReader::LineReader(std::unique_ptr<CLRCore::FileStream> file, std::size_t size)
    : m_FindBreaks(ChosenFindBreaks()), m_File(std::move(file)), m_Unread(size) {
    // A small file is read whole into a buffer of its size.
    m_Capacity = std::max<std::size_t>(1, std::min(size, 2 * kReadChunk));
    m_Buffer = CLRCore::detail::MakeUniqueForOverwrite<std::uint8_t>(m_Capacity);
    ReadMore();
    Start();
}

LineReader::LineReader(std::span<const std::uint8_t> text)
    : m_FindBreaks(ChosenFindBreaks()), m_Bytes(text.data()), m_Filled(text.size()) {
    m_Data = reinterpret_cast<const char*>(m_Bytes);
    m_Size = m_Filled;
    Start();
}

void LineReader::Start() {
    const MarkedEncoding marked = EncodingOf(std::span<const std::uint8_t>(m_Bytes, m_Filled));
    m_Position = m_Checked = marked.markSize;
    if (marked.encoding != Encoding::Utf8) {
        DecodeRest(marked.encoding);
        return;
    }
    if (!ScanBatch()) // which starts at 0: the mark holds no break
        DecodeRest(Encoding::Utf8);
}

bool LineReader::ScanBatch() {
    const std::size_t left = m_Size - m_BatchStart;
    const std::size_t size = std::min(kBatch, left);
    m_BatchEnd = m_BatchStart + size;
    const Breaks breaks = m_FindBreaks(m_Data + m_BatchStart, size, left, m_Ends);
    const unsigned high = breaks.high;
    std::uint32_t* const ends = m_Ends + breaks.count;
    m_Next = 0;
    m_Count = static_cast<std::size_t>(ends - m_Ends);

    // The text before m_Checked, which reaches at least the batch's start, is valid.
    std::size_t to = m_BatchEnd;
    if (high == 0 || m_Checked >= to) {
        m_Checked = std::max(m_Checked, to);
        return true;
    }
    // No sequence spans an ASCII byte, and the text ends with one or at the end of the file:
    // the check may stop before any.
    while (to < m_Size && static_cast<unsigned char>(m_Data[to]) >= 0x80)
        ++to;
    const auto* const bytes = reinterpret_cast<const std::uint8_t*>(m_Data);
    if (ValidUtf8Prefix(bytes + m_Checked, to - m_Checked) != to - m_Checked)
        return false;
    m_Checked = to;
    return true;
}

std::size_t LineReader::EndInLaterBatch() {
    for (;;) {
        if (m_Next != m_Count)
            return m_BatchStart + m_Ends[m_Next++];
        if (m_BatchEnd >= m_Size) {
            if (m_File == nullptr) {
                if (m_Position >= m_Size)
                    return kNoLine;
                return m_Size; // the last line has no break
            }
            ReadMore(); // the line now starts the buffer, and holds no break before its end
            m_BatchEnd = 0;
        }
        m_BatchStart = m_BatchEnd;
        if (!ScanBatch())
            DecodeRest(Encoding::Utf8); // which scans the first batch of the decoded text
    }
}

void LineReader::ReadMore() {
    // The unfinished line moves to the start of the buffer, and the next chunks follow it.
    // While lines are kept, it goes to a new buffer and the old one stays as it is.
    const std::size_t from = std::min(m_Position, m_Filled);
    std::size_t kept = m_Filled - from;
    const auto moveTo = [&](std::size_t capacity) {
        auto buffer = CLRCore::detail::MakeUniqueForOverwrite<std::uint8_t>(capacity);
        std::memcpy(buffer.get(), m_Buffer.get() + from, kept);
        if (m_Keep)
            m_Kept.push_back(std::move(m_Buffer));
        m_Buffer = std::move(buffer);
        m_Capacity = capacity;
    };
    std::size_t wanted = std::min(kReadChunk, m_Unread);
    if (kept + wanted > m_Capacity || m_Keep)
        moveTo(std::max(m_Capacity, kept + wanted));
    else if (from != 0)
        std::memmove(m_Buffer.get(), m_Buffer.get() + from, kept);
    m_Checked = m_Checked > from ? m_Checked - from : 0;
    m_Position = 0;
    // No break stands before the last byte of what is kept.
    std::size_t searched = kept == 0 ? 0 : kept - 1;
    for (;;) {
        if (kept + wanted > m_Capacity) { // a line longer than the buffer
            const std::size_t capacity = std::max(2 * m_Capacity, kept + wanted);
            auto buffer = CLRCore::detail::MakeUniqueForOverwrite<std::uint8_t>(capacity);
            std::memcpy(buffer.get(), m_Buffer.get(), kept);
            m_Buffer = std::move(buffer);
            m_Capacity = capacity;
        }
        const std::size_t got = ReadUpTo(*m_File, m_Buffer.get() + kept, wanted);
        m_Unread = got < wanted ? 0 : m_Unread - got;
        kept += got;
        if (m_Unread == 0) {
            CloseFile();
            m_Size = kept;
            break;
        }
        // The whole lines end after the last break before the last byte, whose successor
        // is known: a CR there with an LF after it ends with the LF.
        const std::uint8_t* const bytes = m_Buffer.get();
        std::size_t last = kept - 1;
        while (last > searched && !IsBreak(bytes[last - 1]))
            --last;
        if (last > searched) {
            m_Size = bytes[last - 1] == '\r' && bytes[last] == '\n' ? last + 1 : last;
            break;
        }
        searched = kept - 1;
        wanted = std::min(kReadChunk, m_Unread);
    }
    m_Filled = kept;
    m_Bytes = m_Buffer.get();
    m_Data = reinterpret_cast<const char*>(m_Bytes);
}

std::vector<std::uint8_t> LineReader::ReadRest() {
    std::vector<std::uint8_t> rest;
    if (m_File != nullptr) {
        rest.resize(m_Unread);
        rest.resize(ReadUpTo(*m_File, rest.data(), rest.size()));
        m_Unread = 0;
        CloseFile();
    }
    return rest;
}

void LineReader::DecodeRest(Encoding encoding) {
    // The text from the line being cut on: what the buffer holds after it, then the rest
    // of the file.
    const std::size_t from = std::min(m_Position, m_Filled);
    std::vector<std::uint8_t> bytes(m_Bytes + from, m_Bytes + m_Filled);
    const std::vector<std::uint8_t> rest = ReadRest();
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    DecodedText decoded = Decode(bytes, encoding);
    // Views of the buffer (the line of a hook that took this one) stay valid with it.
    m_Decoded = std::move(decoded.text);
    m_Replacements = std::move(decoded.replacements);
    m_NextReplacement = 0;
    m_Data = m_Decoded.data();
    m_Size = m_Filled = m_Decoded.size();
    m_Checked = m_Size;
    m_Position = 0;
    m_BatchStart = 0;
    ScanBatch();
}

void LineReader::CloseFile() {
    if (m_File != nullptr) {
        m_File->Close();
        m_File.reset();
    }
}

void LineReader::NoteFirstLineEnd(std::size_t start, std::size_t end) {
    if (end >= m_Size)
        return; // the line is the whole text
    if (m_Data[end] == '\r')
        m_FirstLineEnd = "\r";
    else
        m_FirstLineEnd = end > start && m_Data[end - 1] == '\r' ? "\r\n" : "\n";
}

bool LineReader::PassReplacements() {
    // A line ends before m_Position, and no replacement stands in a line break.
    const std::size_t from = m_NextReplacement;
    while (m_NextReplacement < m_Replacements.size() &&
           m_Replacements[m_NextReplacement] < m_Position)
        ++m_NextReplacement;
    return m_NextReplacement != from;
}

} // namespace Morvane::Script::detail
