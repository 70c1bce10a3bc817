#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Morvane::Plot {

/// `text` as valid UTF-8 that XML 1.0 can hold: every byte that starts no well-formed UTF-8
/// sequence, every control character but tab, line feed and carriage return, and the
/// noncharacters U+FFFE and U+FFFF become U+FFFD. Names read from game files are untrusted
/// and may hold any byte.
std::string XmlText(std::string_view text);

/// `text` as XML character data: XmlText, with "&", "<" and ">" as references and a
/// carriage return as "&#13;" (which a parser would otherwise read as a line feed).
std::string EscapeText(std::string_view text);

/// `text` as the value of an attribute between double quotes: EscapeText, and also the
/// quotes and the tab and line feed as references, so that a parser reads back the exact
/// value (it would turn white space in an attribute into spaces).
std::string EscapeAttribute(std::string_view text);

/// A number in its shortest decimal form that reads back to it ("12", "0.5", "-3.25"),
/// whatever the locale; NaN and infinities, which SVG cannot hold, as "0".
std::string Number(double value);

/// A float in its shortest decimal form that reads back to the same float ("0.1" for 0.1f),
/// "nan", "inf" or "-inf" for the others.
std::string FloatText(float value);

/// "#rrggbb" for a colour of the hue `degrees` (taken modulo 360) at the given saturation
/// and lightness (0 to 1).
std::string HslColour(double degrees, double saturation, double lightness);

/// The `index`th of a sequence of colours whose hues step by the golden angle, so that
/// neighbours in the sequence, and any first few of it, are far apart.
std::string DistinctColour(std::size_t index);

/// The contrast ratio of two "#rrggbb" colours (1 to 21), from their relative luminance as
/// for text on screens. Throws std::invalid_argument for any other form.
double ContrastRatio(std::string_view first, std::string_view second);

/// `colour` ("#rrggbb") darkened in steps, keeping its hue, until its contrast ratio against
/// the lighter `background` is at least `ratio` (3 for lines and marks that must be seen).
std::string WithContrast(std::string_view colour, std::string_view background, double ratio = 3);

/// The "d" attribute of a <path>, built one command at a time in absolute coordinates.
class PathData {
public:
    void MoveTo(double x, double y) { Command('M', x, &y); }
    void LineTo(double x, double y) { Command('L', x, &y); }
    /// A line `length` long down (up when negative) or to the right (left).
    void Down(double length) { Command('v', length, nullptr); }
    void Right(double length) { Command('h', length, nullptr); }

    bool Empty() const { return m_Text.empty(); }
    const std::string& Text() const { return m_Text; }

private:
    void Command(char command, double first, const double* second);

    std::string m_Text;
};

/// Writes an SVG document as text, keeping the elements nested: tags and attribute names
/// come from the code, every attribute value and text is escaped. Elements left open are
/// closed by Finish.
class SvgWriter {
public:
    using Attributes = std::initializer_list<std::pair<std::string_view, std::string>>;

    /// Starts the document: the XML declaration and an <svg> element `width` by `height`
    /// pixels whose view box is `viewWidth` by `viewHeight` user units from 0, 0.
    SvgWriter(double width, double height, double viewWidth, double viewHeight);

    /// Opens an element that later elements go into, until Close.
    void Open(std::string_view tag, Attributes attributes = {});
    /// Closes the element opened last. Throws std::logic_error when only <svg> is open.
    void Close();
    /// An element without content.
    void Empty(std::string_view tag, Attributes attributes = {});
    /// An element that holds only `text`.
    void Text(std::string_view tag, Attributes attributes, std::string_view text);

    /// Closes every open element, <svg> last, and hands out the document. The writer is
    /// empty afterwards.
    std::string Finish();

private:
    void Start(std::string_view tag, Attributes attributes);
    void Indent();

    std::string m_Text;
    std::vector<std::string> m_Open;
};

} // namespace Morvane::Plot
