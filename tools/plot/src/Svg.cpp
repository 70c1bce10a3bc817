/*
 * Turns text, numbers and colours into the characters of an SVG document. Strings first pass
 * through a UTF-8 decoder that swaps what XML cannot hold for U+FFFD, then through escaping, so
 * the writer takes raw names. The writer appends to one string and keeps a stack of open elements,
 * which sets the indentation and supplies the end tags until finishing hands the string over. The
 * colour helpers work on #rrggbb text, apart from the writer.
 */
#include <Morvane/Plot/Svg.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace Morvane::Plot {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point, or
// 0 when the first byte starts none (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF or a sequence cut short).
std::size_t DecodeOne(std::string_view text, char32_t& codePoint) {
    // Plain char may be signed, so the range tests below need the cast. Byte 0 is read at once:
    // `text` must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(0);
    if (first < 0x80) {
        codePoint = first;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would pass U+10FFFF.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        value = first & 0x1Fu;
        lowest = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        value = first & 0x0Fu;
        lowest = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        value = first & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    // The first byte alone does not rule these out: E0 9F BF decodes to 0x7FF, which fits in two
    // bytes.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

bool XmlAllows(char32_t c) {
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r';
    return c != 0xFFFE && c != 0xFFFF;
}

} // namespace

std::string XmlText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t length = DecodeOne(text, c);
        if (length == 0) {
            result += kReplacement;
            // Moving on by one byte finds the next good character: E2 82 followed by "A" gives two
            // replacements, then the "A".
            text.remove_prefix(1);
            continue;
        }
        if (XmlAllows(c))
            result.append(text.substr(0, length));
        else
            result += kReplacement;
        text.remove_prefix(length);
    }
    return result;
}

namespace {

// Going byte by byte is enough: the characters replaced are ASCII, and the bytes of longer UTF-8
// sequences are 0x80 or above.
std::string Escape(std::string_view text, bool attribute) {
    const std::string safe = XmlText(text);
    std::string result;
    result.reserve(safe.size());
    for (const char c : safe) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        case '\r':
            result += "&#13;";
            break;
        case '"':
            result += attribute ? "&quot;" : "\"";
            break;
        // A parser reads a raw line feed or tab in an attribute as a space; the references keep
        // them.
        case '\n':
            result += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            result += attribute ? "&#9;" : "\t";
            break;
        default:
            result += c;
        }
    }
    return result;
}

} // namespace

std::string EscapeText(std::string_view text) {
    return Escape(text, false);
}

std::string EscapeAttribute(std::string_view text) {
    return Escape(text, true);
}

std::string Number(double value) {
    if (!std::isfinite(value))
        return "0";
    if (value == 0)
        return "0"; // also for -0
    char text[32];
    // Without a precision this writes the shortest digits that read back as the same double,
    // whatever the locale; they take at most 24 characters.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Unlike Number, this keeps non-finite values as words and -0 as "-0". The float overload writes
// 0.1f as "0.1", without the extra digits of a widened double.
std::string FloatText(float value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

namespace {

std::array<double, 3> Channels(std::string_view colour) {
    if (colour.size() != 7 || colour[0] != '#')
        throw std::invalid_argument("not a colour of the form #rrggbb: " + std::string(colour));
    std::array<double, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
        unsigned value = 0;
        const char* first = colour.data() + 1 + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, value, 16);
        // The end needs its own check: for "1g" from_chars reads the 1 and stops without an error.
        if (error != std::errc{} || end != first + 2)
            throw std::invalid_argument("not a colour of the form #rrggbb: " + std::string(colour));
        channels[i] = value / 255.0;
    }
    return channels;
}

double Luminance(const std::array<double, 3>& rgb) {
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
}

std::string ColourText(const std::array<double, 3>& rgb) {
    char text[8];
    const auto channel = [](double v) {
        return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(rgb[0]), channel(rgb[1]),
                  channel(rgb[2]));
    return text;
}

} // namespace

std::string HslColour(double degrees, double saturation, double lightness) {
    const double hue = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
    // Chroma is the spread between the strongest and weakest channel, and `base` lifts all three
    // to the lightness. For 120, 1 and 0.5, chroma is 1, second 0 and the sector 2, which gives
    // #00ff00.
    const double chroma = (1 - std::abs(2 * lightness - 1)) * saturation;
    const double second = chroma * (1 - std::abs(std::fmod(hue / 60.0, 2.0) - 1));
    const double base = lightness - chroma / 2;
    std::array<double, 3> rgb{};
    const int sector = static_cast<int>(hue / 60.0);
    const double table[6][3] = {{chroma, second, 0}, {second, chroma, 0}, {0, chroma, second},
                                {0, second, chroma}, {second, 0, chroma}, {chroma, 0, second}};
    for (int i = 0; i < 3; ++i)
        rgb[i] = table[std::clamp(sector, 0, 5)][i] + base;
    return ColourText(rgb);
}

double ContrastRatio(std::string_view first, std::string_view second) {
    const double a = Luminance(Channels(first)), b = Luminance(Channels(second));
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Scaling the channels alike darkens the colour and keeps its hue. When the steps run out, the
// last colour is returned even if it is below `ratio`; white has then become #040404.
std::string WithContrast(std::string_view colour, std::string_view background, double ratio) {
    std::array<double, 3> rgb = Channels(colour);
    std::string text = ColourText(rgb);
    // Black has the most contrast against a light background: the steps end there.
    for (int step = 0; step < 100 && ContrastRatio(text, background) < ratio; ++step) {
        for (double& c : rgb)
            c *= 0.96;
        // Only the text is rounded, not `rgb`: a channel of 12 times 0.96 is 11.52, which would
        // round back to 12 and get no darker.
        text = ColourText(rgb);
    }
    return text;
}

std::string DistinctColour(std::size_t index) {
    // Hues start at red and step by the golden angle; the lightness alternates a little so
    // that two hues that come out close still differ.
    const double hue = 5.0 + 137.508 * static_cast<double>(index % 1000);
    const double lightness = index % 2 == 0 ? 0.42 : 0.52;
    return HslColour(hue, 0.75, lightness);
}

// `second` is null for commands that take one number. No separator follows, as the next command's
// letter ends the number: "M10 20" can run straight into "h5".
void PathData::Command(char command, double first, const double* second) {
    m_Text += command;
    m_Text += Number(first);
    if (second != nullptr) {
        m_Text += ' ';
        m_Text += Number(*second);
    }
}

SvgWriter::SvgWriter(double width, double height, double viewWidth, double viewHeight) {
    m_Text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                 {"width", Number(width)},
                 {"height", Number(height)},
                 {"viewBox", "0 0 " + Number(viewWidth) + " " + Number(viewHeight)},
                 {"font-family", "DejaVu Sans, Arial, Helvetica, sans-serif"}});
}

void SvgWriter::Indent() {
    m_Text.append(2 * m_Open.size(), ' ');
}

// Leaves the tag unfinished for the caller to end with ">" or "/>". Attribute values are escaped;
// the tag and attribute names go in as given.
void SvgWriter::Start(std::string_view tag, Attributes attributes) {
    Indent();
    m_Text += '<';
    m_Text += tag;
    for (const auto& [name, value] : attributes) {
        m_Text += ' ';
        m_Text += name;
        m_Text += "=\"";
        m_Text += EscapeAttribute(value);
        m_Text += '"';
    }
}

void SvgWriter::Open(std::string_view tag, Attributes attributes) {
    Start(tag, attributes);
    m_Text += ">\n";
    m_Open.emplace_back(tag);
}

void SvgWriter::Close() {
    if (m_Open.size() <= 1)
        throw std::logic_error("SvgWriter::Close: no element open inside <svg>");
    // Taken before pop_back destroys it; the pop comes before Indent so that the end tag lines up
    // with its start tag.
    const std::string tag = std::move(m_Open.back());
    m_Open.pop_back();
    Indent();
    m_Text += "</" + tag + ">\n";
}

void SvgWriter::Empty(std::string_view tag, Attributes attributes) {
    Start(tag, attributes);
    m_Text += "/>\n";
}

// No line break or indentation goes between the tags, where it would become part of the content.
void SvgWriter::Text(std::string_view tag, Attributes attributes, std::string_view text) {
    Start(tag, attributes);
    m_Text += '>';
    m_Text += EscapeText(text);
    m_Text += "</";
    m_Text += tag;
    m_Text += ">\n";
}

std::string SvgWriter::Finish() {
    while (m_Open.size() > 1)
        Close();
    // Close refuses the root, so its end tag is written here. A second call finds the stack empty
    // and returns an empty string.
    if (!m_Open.empty()) {
        m_Open.clear();
        m_Text += "</svg>\n";
    }
    return std::exchange(m_Text, {});
}

} // namespace Morvane::Plot
