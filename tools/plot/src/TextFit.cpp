#include "TextFit.h"

#include <Morvane/Plot/Svg.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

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

namespace {

// The code point that starts at `at` of valid UTF-8 `text`.
char32_t CodePointAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return lead;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t value = lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    return value;
}

// A generous advance of `c`, in ems, in DejaVu Sans (whose letters are wider than those of
// the other fonts that the pictures name): narrow letters and marks, the widest letters,
// capitals and digits, small letters; East Asian scripts and emoji take a full em and more.
double Advance(char32_t c, bool bold) {
    if (c >= 0x1100)
        return 1.3;
    if (c >= 0x80)
        return bold ? 1.1 : 1.0;
    const std::string_view narrow = " !'(),-./:;I[]`fijlrt{|}";
    const std::string_view wide = "%&@MWmw";
    const char ascii = static_cast<char>(c);
    if (narrow.find(ascii) != std::string_view::npos)
        return 0.5;
    if (wide.find(ascii) != std::string_view::npos)
        return bold ? 1.15 : 1.05;
    if (ascii >= 'a' && ascii <= 'z')
        return bold ? 0.74 : 0.67;
    return bold ? 0.88 : 0.8;
}

// The widths of the starts of valid `text`: element i that of its first i code points.
std::vector<double> StartWidths(const std::string& text, double size, bool bold) {
    const std::vector<std::size_t> starts = Starts(text);
    std::vector<double> widths{0};
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        widths.push_back(widths.back() + size * Advance(CodePointAt(text, starts[i]), bold));
    return widths;
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6"; // U+2026

} // namespace

double TextWidth(std::string_view text, double size, bool bold) {
    return StartWidths(XmlText(text), size, bold).back();
}

std::string FitWidth(std::string_view text, double room, double size, bool bold) {
    const std::string safe = XmlText(text);
    const std::vector<double> widths = StartWidths(safe, size, bold);
    if (widths.back() <= room)
        return safe;
    const double ellipsis = size * Advance(0x2026, bold);
    std::size_t count = 0;
    while (count + 1 < widths.size() && widths[count + 1] + ellipsis <= room)
        ++count;
    if (count == 0)
        return {};
    return safe.substr(0, Starts(safe)[count]) + std::string(kEllipsis);
}

std::vector<std::string> SplitToWidth(std::string_view name, double room, double size) {
    const std::string safe = XmlText(name);
    const std::vector<double> widths = StartWidths(safe, size, false);
    if (widths.back() <= room)
        return {safe};
    const std::vector<std::size_t> starts = Starts(safe);
    const std::size_t count = starts.size() - 1;
    // The separator nearest the middle, by width; the second line starts after it.
    std::size_t best = 0;
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const char c = safe[starts[i]];
        if (c != '_' && c != ' ' && c != '-')
            continue;
        const auto distance = [&](std::size_t at) {
            return std::abs(2 * widths[at] - widths.back());
        };
        if (best == 0 || distance(i) < distance(best))
            best = i;
    }
    if (best == 0) {
        // No separator: the first line as much as fits, the rest on the second.
        std::size_t fits = 1;
        while (fits + 1 < count && widths[fits + 1] <= room)
            ++fits;
        return {safe.substr(0, starts[fits]),
                FitWidth(safe.substr(starts[fits]), room, size, false)};
    }
    // A space is dropped; "_" and "-" stay at the end of the first line.
    const std::size_t firstEnd = safe[starts[best]] == ' ' ? starts[best] : starts[best + 1];
    return {FitWidth(safe.substr(0, firstEnd), room, size, false),
            FitWidth(safe.substr(starts[best + 1]), room, size, false)};
}

} // namespace Morvane::Plot
