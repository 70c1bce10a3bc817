/*
 * Checks the wildcard matcher and the base64 coder against fixed expectations. The glob test walks
 * a table of rows through one loop. The base64 tests first prove that encoding and decoding undo
 * each other, then that malformed text throws, and last what the stricter canonical mode refuses
 * beyond that.
 */
#include "Glob.h"
#include <Morvane/Tool/Base64.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Morvane::Tool {
namespace {

struct GlobCase {
    const char* pattern;
    const char* name;
    bool ignoreCase;
    bool matches;
};

TEST(GlobMatch, Cases) {
    // The "textures" rows expect '/' in a pattern to match '\' in a name. In "[]]" the first ']'
    // is a member of the set, not its end. The row of many a's can only fail at the final 'b', so
    // a matcher that retries each star does much needless work there.
    const GlobCase cases[] = {
        {"*", "", false, true},
        {"*", "textures\\a.dds", false, true},
        {"textures/*.dds", "textures\\ui\\a.dds", false, true}, // * crosses folders
        {"textures/*.dds", "textures\\a.tga", false, false},
        {"TEXTURES/*", "textures\\a", true, true},
        {"TEXTURES/*", "textures\\a", false, false},
        {"\xC3\x89T\xC3\x89.txt", "\xC3\xA9t\xC3\xA9.txt", true, true}, // É matches é
        {"?.txt", "\xC3\xA9.txt", false, true},                         // ? is one character
        {"??.txt", "\xC3\xA9.txt", false, false},
        {"item_[0-4].dat", "item_3.dat", false, true},
        {"item_[0-4].dat", "item_7.dat", false, false},
        {"item_[!0-4].dat", "item_7.dat", false, true},
        {"item_[]].dat", "item_].dat", false, true},
        {"item_[.dat", "item_[.dat", false, true}, // an unclosed set is a plain '['
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
        {"a*b*c", "aXbYbZc", false, true},
        {"a*", "ba", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobMatch(c.pattern, c.name, c.ignoreCase), c.matches)
            << c.pattern << " vs " << c.name;
}

TEST(Base64, RoundTripsEveryLength) {
    std::vector<std::uint8_t> bytes;
    for (int length = 0; length < 70; ++length) {
        EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes) << length;
        // The cast keeps the low byte, so the values run 255, 36 (292 - 256), 73 and on, reaching
        // bytes with the high bit set.
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 255));
    }
    // A round trip would also pass if both directions shared one wrong alphabet; this fixes the
    // actual text.
    EXPECT_EQ(EncodeBase64(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST(Base64, RefusesWhatNoEncodingGives) {
    // In order: a length of 3, a foreign character, three '=' where two is the limit, '=' before a
    // data character, '=' in front, and padding in a group that is not the last.
    for (const std::string text : {"Zm9", "Zm9v*A==", "Z===", "Zm=v", "=Zm9", "Zg==Zg=="})
        EXPECT_THROW(DecodeBase64(text), std::invalid_argument) << text;
}

TEST(Base64, CanonicalRefusesUnusedBitsSet) {
    for (const std::string text : {"Zh==", "Zm9w"}) // 'f' with a stray bit; a full group
        EXPECT_NO_THROW(DecodeBase64(text)) << text;
    EXPECT_THROW(DecodeBase64("Zh==", true), std::invalid_argument);
    // '9' is 61, binary 111101, and two bytes leave its low two bits unused; '8' is 60, binary
    // 111100, so "Zm8=" passes below.
    EXPECT_THROW(DecodeBase64("Zm9=", true), std::invalid_argument);
    EXPECT_EQ(DecodeBase64("Zg==", true), (std::vector<std::uint8_t>{'f'}));
    EXPECT_EQ(DecodeBase64("Zm8=", true), (std::vector<std::uint8_t>{'f', 'o'}));
}

} // namespace
} // namespace Morvane::Tool
