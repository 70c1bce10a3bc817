/*
 * Checks the conversion between single-byte ANSI text and UTF-8 in both directions, what it
 * refuses, and the case-insensitive comparison of UTF-8 text.
 */
#include <Morvane/CLRCore/detail/AnsiText.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Morvane::CLRCore::detail;

TEST(AnsiText, EveryByteStringRoundTrips) {
    std::vector<std::uint8_t> all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<std::uint8_t>(b));
    const std::string text = AnsiToUtf8(all);
    const std::string back = Utf8ToAnsi(text);
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), all);
}

TEST(AnsiText, DecodesTheCodePage) {
    // Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D decode to the control characters of the same number,
    // so they too survive a round trip.
    struct Case {
        std::uint8_t byte;
        const char* utf8;
    } cases[] = {{0x41, "A"},      {0x80, "\u20AC"}, {0x81, "\u0081"}, {0x8D, "\u008D"},
                 {0x8F, "\u008F"}, {0x90, "\u0090"}, {0x9D, "\u009D"}, {0x9F, "\u0178"},
                 {0x8A, "\u0160"}, {0xA0, "\u00A0"}, {0xE9, "\u00E9"}, {0xFF, "\u00FF"}};
    for (const Case& c : cases) {
        const std::uint8_t bytes[] = {c.byte};
        EXPECT_EQ(AnsiToUtf8(bytes), c.utf8) << int(c.byte);
    }
}

TEST(AnsiText, RefusesTextWithoutAForm) {
    // In turn: a character outside the code page, a control character whose byte 0x80 already
    // means the euro sign, a lead byte without its continuation, bytes that UTF-8 never uses, and
    // an encoded surrogate.
    for (const char* text : {"\u4E2D", "a\u0080", "\xC3", "\xFF\xFE", "\xED\xA0\x80"}) {
        try {
            Utf8ToAnsi(text);
            FAIL() << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(text), std::string::npos);
        }
    }
}

TEST(AnsiText, IgnoresCaseOverTheCodePage) {
    EXPECT_TRUE(EqualsIgnoreCase("Level_É", "LEVEL_é"));
    // The last pair is 0x9F and 0xFF in the code page, so no fixed distance links capitals to
    // small letters.
    EXPECT_TRUE(EqualsIgnoreCase("\u0160\u0152\u017D\u0178", "\u0161\u0153\u017E\u00FF"));
    EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
    EXPECT_FALSE(EqualsIgnoreCase("\u00D7", "\u00F7")); // × and ÷ are not a pair
    EXPECT_EQ(Lower("MiXeD_\u00C0\u00DE"), "mixed_\u00E0\u00FE");
}
