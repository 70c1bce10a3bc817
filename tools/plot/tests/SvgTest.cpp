/*
 * Checks the text, number and colour helpers that SVG output is built from, and the writer that
 * assembles a document. The helpers are plain functions compared with exact strings or ratios. The
 * writer's output is mostly parsed again with XmlReader, so its tests judge what a reader of the
 * picture gets, not how the markup is spelled. The tests share nothing that changes, so they can
 * run in any order.
 */
#include "XmlDocument.h"

#include <Morvane/Plot/Svg.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace Morvane::Plot;
using Testing::XmlReader;

namespace {

constexpr const char* kFFFD = "\xEF\xBF\xBD";

// Malformed UTF-8 costs one U+FFFD per byte, so the cut-off pair E2 82 gives two marks. A
// well-formed character that XML forbids costs one mark in all, so the six bytes of U+FFFE and
// U+FFFF give two as well.
TEST(XmlTextTest, KeepsValidTextAndReplacesWhatXmlCannotHold) {
    struct Case {
        std::string in, out;
    };
    const std::string r = kFFFD;
    // The NUL case passes its length, as a string made from the bare literal would end after "a".
    // "\x1F" and "b" are separate literals because a hex escape takes in every hex digit that
    // follows it.
    const std::vector<Case> cases = {
        {"Greywater_Harbour", "Greywater_Harbour"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"tab\there\nline\rend", "tab\there\nline\rend"},
        {std::string("a\0b", 3), "a" + r + "b"}, // NUL
        {"a\x01\x1F"
         "b",
         "a" + r + r + "b"}, // other C0 controls
        {"\xFF"
         "x",
         r + "x"}, // a byte that starts nothing
        {"\x80"
         "x",
         r + "x"},                           // a stray continuation byte
        {"\xC0\x80", r + r},                 // an overlong NUL
        {"\xE0\x80\xAF", r + r + r},         // an overlong "/"
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"\xE2\x82", r + r},                 // cut short at the end
        {"\xE2\x82"
         "x",
         r + r + "x"},                       // cut short before ASCII
        {"\xEF\xBF\xBE\xEF\xBF\xBF", r + r}, // U+FFFE, U+FFFF
        {"\xEF\xBF\xBD", r},                 // U+FFFD itself is valid
    };
    // PrintToString escapes the unprintable bytes, so a failure message shows which input it was.
    for (const Case& c : cases)
        EXPECT_EQ(XmlText(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(EscapeTest, MarkupAndQuotesBecomeReferences) {
    EXPECT_EQ(EscapeText("a<b>&\"c'"), "a&lt;b&gt;&amp;\"c'");
    EXPECT_EQ(EscapeAttribute("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
    // White space that a parser would change: a carriage return anywhere, tab and line
    // feed inside attributes.
    EXPECT_EQ(EscapeText("1\r\n2\t3"), "1&#13;\n2\t3");
    // A parser turns a literal tab or line feed in an attribute into a space, and only a character
    // reference survives that. In text both come through unchanged, so EscapeText leaves them.
    EXPECT_EQ(EscapeAttribute("1\r\n2\t3"), "1&#13;&#10;2&#9;3");
}

// What an untrusted name holds comes back from a parser as it was, wherever it is written.
TEST(SvgWriterTest, ValuesAndTextReadBackExactly) {
    const std::string evil = "<script>alert(\"x\" & 'y')</script>\n\ttab\r]]>--><!--";
    // The first pair is the drawn size and the second the viewBox, so 200 by 100 units are shown
    // at 100 by 50.
    SvgWriter svg(100, 50, 200, 100);
    svg.Open("g", {{"class", "outer"}, {"data-name", evil}});
    svg.Text("title", {}, evil);
    svg.Empty("rect", {{"data-name", evil}});
    svg.Close();
    svg.Open("g", {{"class", "left-open"}});
    svg.Text("text", {}, "\xFF\x01ok");
    const std::string text = svg.Finish();

    const auto root = XmlReader::Parse(text);
    EXPECT_EQ(root->tag, "svg");
    EXPECT_EQ(root->Attr("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_EQ(root->Attr("width"), "100");
    EXPECT_EQ(root->Attr("viewBox"), "0 0 200 100");
    // An ASSERT, since the indexing below needs both children to exist.
    ASSERT_EQ(root->children.size(), 2u);
    const auto& outer = *root->children[0];
    EXPECT_EQ(outer.Attr("data-name"), evil);
    EXPECT_EQ(outer.Child("title")->text, evil);
    EXPECT_EQ(outer.Child("rect")->Attr("data-name"), evil);
    EXPECT_TRUE(outer.Child("rect")->children.empty());
    // Finish closed the element left open.
    const auto& open = *root->children[1];
    EXPECT_EQ(open.Child("text")->text, std::string(kFFFD) + kFFFD + "ok");
    EXPECT_EQ(text.find("<script>"), std::string::npos);
}

// The constructor opens the root and Finish closes it, so Close may only match an earlier Open. A
// refused Close leaves the writer usable: the document still parses at the end.
TEST(SvgWriterTest, CloseRefusesToCloseTheRoot) {
    SvgWriter svg(1, 1, 1, 1);
    EXPECT_THROW(svg.Close(), std::logic_error);
    svg.Open("g");
    svg.Close();
    EXPECT_THROW(svg.Close(), std::logic_error);
    EXPECT_NO_THROW(XmlReader::Parse(svg.Finish()));
}

// Number gives 0 for NaN and infinity, so a coordinate is always a valid SVG number, while
// FloatText names them. FloatText also finds the shortest form for a float: 0.1f widened to double
// would print as 0.10000000149011612.
TEST(NumberTest, ShortestFormsWithoutLocale) {
    EXPECT_EQ(Number(12), "12");
    EXPECT_EQ(Number(0.5), "0.5");
    EXPECT_EQ(Number(-3.25), "-3.25");
    EXPECT_EQ(Number(-0.0), "0");
    EXPECT_EQ(Number(std::numeric_limits<double>::quiet_NaN()), "0");
    EXPECT_EQ(Number(std::numeric_limits<double>::infinity()), "0");
    EXPECT_EQ(FloatText(0.1f), "0.1");
    EXPECT_EQ(FloatText(-40.0f), "-40");
    EXPECT_EQ(FloatText(std::numeric_limits<float>::quiet_NaN()), "nan");
    EXPECT_EQ(FloatText(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(ColourTest, HslPrimariesAndDistinctSequence) {
    EXPECT_EQ(HslColour(0, 1, 0.5), "#ff0000");
    EXPECT_EQ(HslColour(120, 1, 0.5), "#00ff00");
    EXPECT_EQ(HslColour(240, 1, 0.5), "#0000ff");
    // Hues wrap round the circle: -120 + 360 = 240, which is blue.
    EXPECT_EQ(HslColour(-120, 1, 0.5), "#0000ff");
    EXPECT_EQ(HslColour(60, 0, 1), "#ffffff");
    std::set<std::string> colours;
    for (std::size_t i = 0; i < 24; ++i)
        colours.insert(DistinctColour(i));
    // The set drops duplicates, so 24 entries mean that no two colours were equal.
    EXPECT_EQ(colours.size(), 24u);
}

} // namespace

TEST(ColourTest, ContrastIsMetByDarkeningAndBadFormsAreRefused) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance, so white on black
    // gives 1.05 / 0.05 = 21.
    EXPECT_NEAR(ContrastRatio("#000000", "#ffffff"), 21, 1e-9);
    EXPECT_NEAR(ContrastRatio("#ffffff", "#777777"), 4.48, 0.01);
    for (std::size_t i = 0; i < 40; ++i) {
        const std::string colour = WithContrast(DistinctColour(i), "#fafafa");
        EXPECT_GE(ContrastRatio(colour, "#fafafa"), 3) << i << " " << colour;
    }
    EXPECT_EQ(WithContrast("#d62728", "#ffffff"), "#d62728"); // already enough: kept
    // Only "#" with exactly six hex digits is accepted, so short forms, colour names and eight
    // digits throw.
    for (const char* bad : {"", "#fff", "#gg0000", "red", "#12345678"})
        EXPECT_THROW(ContrastRatio(bad, "#ffffff"), std::invalid_argument) << bad;
}
