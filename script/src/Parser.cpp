#include <Morvane/Script/Parser.h>

#include "LineReader.h"

#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/FormatError.h>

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

// Reads the whole file with the file's own read into a buffer that is not cleared first
// (the file fills it), opened for reading and writing and closed before parsing.
std::unique_ptr<detail::LineReader> ReadScript(const std::filesystem::path& fileName) {
    CLRCore::FileStream file(fileName, CLRCore::FileStream::Mode::Open,
                             CLRCore::FileStream::Access::ReadWrite);
    const std::int64_t length = file.Length();
    if (length > std::numeric_limits<std::int32_t>::max())
        CLRCore::detail::ThrowFormatError(fileName, 0, "the script is 2 GiB or larger");
    const auto size = static_cast<std::size_t>(length);
    auto bytes = std::make_unique<detail::ScriptBuffer>(size);
    std::size_t got = 0;
    while (got < size) {
        const std::int32_t count =
            file.Read(bytes->Data() + got, static_cast<std::int32_t>(size - got));
        if (count <= 0)
            break; // a file that shrank while it was read is taken as it was read
        got += static_cast<std::size_t>(count);
    }
    file.Close();
    return std::make_unique<detail::LineReader>(std::move(bytes), got);
}

// The position of the first U+0020 in `line`, or npos: eight bytes at a time, where
// (v - 0x01..) & ~v & 0x80.. marks the lowest zero byte of v exactly.
std::size_t FirstSpace(const std::string& line) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const char* const data = line.data();
    const std::size_t size = line.size();
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; size - i >= 8; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            word ^= ones * ' ';
            const std::uint64_t hits = (word - ones) & ~word & highs;
            if (hits != 0)
                return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
        }
    }
    for (; i < size; ++i)
        if (data[i] == ' ')
            return i;
    return std::string::npos;
}

// Hands the scratch pair back to its reader when the call ends, also by an exception.
class ScratchLease {
public:
    explicit ScratchLease(detail::LineReader& reader)
        : m_Reader(reader), m_Scratch(reader.Acquire()) {}
    ~ScratchLease() { m_Reader.Release(); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    detail::LineReader::Scratch& operator*() const { return m_Scratch; }

private:
    detail::LineReader& m_Reader;
    detail::LineReader::Scratch& m_Scratch;
};

} // namespace

Parser::Parser() = default;
Parser::~Parser() = default;

void Parser::Load(const std::filesystem::path& fileName) {
    CurrentReader current(m_Reader, ReadScript(fileName));
    detail::LineReader* const reader = m_Reader.get();
    std::string line;
    std::string_view next;
    while (reader->Next(next)) {
        line.assign(next);
        ParseLine(line);
    }
}

std::optional<std::string> Parser::NextLine() {
    std::string_view line;
    if (m_Reader == nullptr || !m_Reader->Next(line))
        return std::nullopt;
    return std::string(line);
}

void Parser::ParseLine(const std::string& line) {
    if (line.empty())
        return;
    // The terminator is the last character: the last UTF-8 sequence, not the last byte.
    std::size_t terminator = line.size() - 1;
    while (terminator > 0 && line.size() - terminator < 4 &&
           (static_cast<unsigned char>(line[terminator]) & 0xC0) == 0x80)
        --terminator;
    const std::size_t space = FirstSpace(line);
    if (space == std::string::npos || space == 0) {
        if (m_Reader == nullptr) {
            ParseCommand(line.substr(0, terminator));
        } else {
            const ScratchLease scratch(*m_Reader);
            (*scratch).argument.assign(line, 0, terminator);
            ParseCommand((*scratch).argument);
        }
        return;
    }
    const std::size_t valueLength = terminator > space ? terminator - space - 1 : 0;
    if (m_Reader == nullptr) {
        ParseArgument(line.substr(0, space), line.substr(space + 1, valueLength));
    } else {
        const ScratchLease scratch(*m_Reader);
        (*scratch).argument.assign(line, 0, space);
        (*scratch).value.assign(line, space + 1, valueLength);
        ParseArgument((*scratch).argument, (*scratch).value);
    }
}

void Parser::ParseArgument(const std::string&, const std::string&) {}

void Parser::ParseCommand(const std::string&) {}

} // namespace Morvane::Script
