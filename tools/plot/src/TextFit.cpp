#include "TextFit.h"

#include <Morvane/Plot/Svg.h>

#include <cstdint>
#include <cstdlib>

namespace Morvane::Plot {

namespace {

// The byte offsets at which the code points of valid UTF-8 `text` start, and its size.
std::vector<std::size_t> Starts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<std::uint8_t>(text[i]) & 0xC0u) != 0x80u)
            starts.push_back(i);
    starts.push_back(text.size());
    return starts;
}

} // namespace

std::size_t CodePoints(std::string_view text) {
    return Starts(XmlText(text)).size() - 1;
}

std::string Truncate(std::string_view text, std::size_t limit) {
    // No code point takes more than four bytes, so the first 4 * limit bytes hold `limit` code
    // points of a longer text: only they are looked at, however long the text (a name of
    // 100 MB costs no more than one of a hundred characters).
    if (limit > 0 && text.size() > 4 * limit) {
        const std::string safe = XmlText(text.substr(0, 4 * limit));
        return safe.substr(0, Starts(safe)[limit - 1]) + "\xE2\x80\xA6"; // U+2026
    }
    const std::string safe = XmlText(text);
    const std::vector<std::size_t> starts = Starts(safe);
    if (starts.size() - 1 <= limit)
        return safe;
    if (limit == 0)
        return {};
    return safe.substr(0, starts[limit - 1]) + "\xE2\x80\xA6"; // U+2026
}

std::vector<std::string> SplitName(std::string_view name, std::size_t width, std::size_t lines) {
    const std::string safe = XmlText(name);
    const std::vector<std::size_t> starts = Starts(safe);
    const std::size_t count = starts.size() - 1;
    if (count <= width || lines < 2)
        return {Truncate(safe, width)};
    // The separator nearest the middle, counted in code points; the second part starts after it.
    std::size_t best = 0;
    bool found = false;
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const char c = safe[starts[i]];
        if (c != '_' && c != ' ' && c != '-')
            continue;
        const auto distance = [&](std::size_t at) {
            return std::abs(static_cast<long long>(2 * at) - static_cast<long long>(count));
        };
        if (!found || distance(i) < distance(best)) {
            best = i;
            found = true;
        }
    }
    if (!found) {
        // No separator: the first line as much as fits, the rest on the second.
        return {safe.substr(0, starts[width]), Truncate(safe.substr(starts[width]), width)};
    }
    const char c = safe[starts[best]];
    // A space is dropped; "_" and "-" stay at the end of the first line.
    const std::size_t firstEnd = c == ' ' ? starts[best] : starts[best + 1];
    return {Truncate(safe.substr(0, firstEnd), width),
            Truncate(safe.substr(starts[best + 1]), width)};
}

} // namespace Morvane::Plot
