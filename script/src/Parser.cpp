#include <Morvane/Script/Parser.h>

#include "LineReader.h"

#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/FileReading.h>
#include <Morvane/CLRCore/detail/FormatError.h>
#include <Morvane/Script/detail/Simd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace Morvane::Script {

namespace {

// Makes `reader` the current reader for the span of one load and puts the previous one
// back afterwards, also when a hook throws (a hook that starts a nested Load leaves the
// outer load able to go on).
class CurrentReader {
public:
    CurrentReader(std::unique_ptr<detail::LineReader>& slot,
                  std::unique_ptr<detail::LineReader> reader)
        : m_Slot(slot), m_Previous(std::exchange(slot, std::move(reader))) {}
    ~CurrentReader() { m_Slot = std::move(m_Previous); }
    CurrentReader(const CurrentReader&) = delete;
    CurrentReader& operator=(const CurrentReader&) = delete;

private:
    std::unique_ptr<detail::LineReader>& m_Slot;
    std::unique_ptr<detail::LineReader> m_Previous;
};

// Line numbers and the offsets of a batch's breaks are 32-bit.
void RequireReadableSize(const std::filesystem::path& name, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        CLRCore::detail::ThrowFormatError(name, 0, "the script is 2 GiB or larger");
}

// Opens the file for reading and writing (for reading only where the file or its mount is
// read-only) and hands it to a reader, which reads it as the lines are parsed.
std::unique_ptr<detail::LineReader> OpenScript(const std::filesystem::path& fileName) {
    auto file = CLRCore::detail::OpenForLoading(fileName, CLRCore::FileStream::Access::ReadWrite);
    const std::int64_t length = file->Length();
    RequireReadableSize(fileName, static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)));
    return std::make_unique<detail::LineReader>(std::move(file), static_cast<std::size_t>(length));
}

// Eight bytes at `data` with the lowest byte that is U+0020 marked by its high bit:
// (v - 0x01..) & ~v & 0x80.. marks the lowest zero byte of v exactly.
std::uint64_t SpacesOfWord(const char* data) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    word ^= ones * ' ';
    return (word - ones) & ~word & highs;
}

// The position of the first U+0020 among the `size` bytes at `data`, or npos. Reads only
// those bytes: 16 bytes or more in blocks of 16 where vectors run, else 8 a word at a time,
// the last block overlapping the one before.
std::size_t FirstSpace(const char* data, std::size_t size) {
    if (detail::simd::kVectors && size >= 16) {
        // Most keys end within the first 16 bytes: that block first, outside the loop.
        if (const unsigned hits = detail::simd::Equal16(data, ' '); hits != 0)
            return static_cast<std::size_t>(std::countr_zero(hits));
        if (size == 16)
            return std::string_view::npos;
        for (std::size_t i = 16;; i += 16) {
            if (size - i < 16)
                i = size - 16; // the bytes before i hold no space
            const unsigned hits = detail::simd::Equal16(data + i, ' ');
            if (hits != 0)
                return i + static_cast<std::size_t>(std::countr_zero(hits));
            if (size - i <= 16)
                return std::string_view::npos;
        }
    }
    if constexpr (std::endian::native == std::endian::little) {
        if (size >= 8) {
            std::uint64_t hits = SpacesOfWord(data);
            if (hits != 0)
                return static_cast<std::size_t>(std::countr_zero(hits)) / 8;
            for (std::size_t i = 8; i < size; i += 8) {
                const std::size_t at = size - i < 8 ? size - 8 : i; // the last word overlaps
                hits = SpacesOfWord(data + at);
                if (hits != 0)
                    return at + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
            }
            return std::string_view::npos;
        }
    }
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == ' ')
            return i;
    return std::string_view::npos;
}

} // namespace

Parser::Parser() = default;
Parser::~Parser() = default;

void Parser::Load(const std::filesystem::path& fileName) {
    Read(OpenScript(fileName));
}

void Parser::Load(std::span<const std::uint8_t> text, const std::filesystem::path& name) {
    RequireReadableSize(name, text.size());
    Read(std::make_unique<detail::LineReader>(text));
}

void Parser::Read(std::unique_ptr<detail::LineReader> source) {
    CurrentReader current(m_Reader, std::move(source));
    detail::LineReader* const reader = m_Reader.get();
    std::string_view line;
    while (reader->Next(line)) {
        if (reader->LineHasInvalidText()) [[unlikely]]
            InvalidText(line);
        ParseLine(line);
        reader->Release(); // the hooks have returned: their views are gone
    }
}

std::optional<std::string_view> Parser::NextLine() {
    if (m_Reader == nullptr)
        return std::nullopt;
    m_Reader->Keep(); // the hook that asks still holds the view of its own line
    std::string_view line;
    if (!m_Reader->Next(line))
        return std::nullopt;
    m_Reader->LineHasInvalidText(); // passes the line's replacements, which it does not report
    return line;
}

std::int32_t Parser::LineNumber() const {
    return m_Reader ? m_Reader->LineNumber() : 0;
}

std::string_view Parser::FirstLineEnd() const {
    return m_Reader ? m_Reader->FirstLineEnd() : std::string_view();
}

void Parser::ParseLine(std::string_view line) {
    const std::size_t size = line.size();
    if (size == 0)
        return;
    const char* const data = line.data();
    // The terminator is the last character: the last UTF-8 sequence, not the last byte.
    std::size_t terminator = size - 1;
    while (terminator > 0 && size - terminator < 4 &&
           (static_cast<unsigned char>(data[terminator]) & 0xC0) == 0x80)
        --terminator;
    const std::size_t space = FirstSpace(data, size);
    if (space == std::string_view::npos || space == 0) {
        ParseCommand(std::string_view(data, terminator));
        return;
    }
    const std::size_t valueLength = terminator > space ? terminator - space - 1 : 0;
    ParseArgument(std::string_view(data, space), std::string_view(data + space + 1, valueLength));
}

void Parser::ParseArgument(std::string_view, std::string_view) {}

void Parser::ParseCommand(std::string_view) {}

void Parser::InvalidText(std::string_view) {}

} // namespace Morvane::Script
