#include <Morvane/Script/Parser.h>

#include "LineReader.h"

#include <Morvane/CLRCore/detail/FileReading.h>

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

} // namespace

Parser::Parser() = default;
Parser::~Parser() = default;

void Parser::Load(const std::filesystem::path& fileName) {
    auto bytes = CLRCore::detail::ReadWholeFile(fileName, CLRCore::FileStream::Access::ReadWrite);
    CurrentReader current(m_Reader, std::make_unique<detail::LineReader>(std::move(bytes)));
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
    const std::size_t space = line.find(' ');
    if (space != std::string::npos && space >= 1) {
        const std::size_t valueLength = terminator > space ? terminator - space - 1 : 0;
        ParseArgument(line.substr(0, space), line.substr(space + 1, valueLength));
    } else {
        ParseCommand(line.substr(0, terminator));
    }
}

void Parser::ParseArgument(const std::string&, const std::string&) {}

void Parser::ParseCommand(const std::string&) {}

} // namespace Morvane::Script
