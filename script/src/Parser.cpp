#include <Morvane/Script/Parser.h>

#include <Morvane/Script/detail/LineReader.h>

#include <Morvane/Script/detail/LineCut.h>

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
    Read(detail::LineReader::OpenFile(fileName));
}

void Parser::Load(std::span<const std::uint8_t> text, const std::filesystem::path& name) {
    Read(detail::LineReader::OfText(text, name));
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
    if (line.empty())
        return;
    const detail::CutLine cut = detail::Cut(line.data(), line.size());
    if (cut.argument)
        ParseArgument(cut.name, cut.value);
    else
        ParseCommand(cut.name);
}

void Parser::ParseArgument(std::string_view, std::string_view) {}

void Parser::ParseCommand(std::string_view) {}

void Parser::InvalidText(std::string_view) {}

} // namespace Morvane::Script
