/*
 * Checks the exact text that a map block is written as, and that a value with a line break stops
 * the write. The first two tests go through one helper, which saves a map to a string stream whose
 * locale groups digits, and compare the whole block. The last uses a plain stream, since it needs
 * the stream's content after the exception.
 */
#include <Morvane/WLD/Map.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <locale>
#include <sstream>

using Morvane::WLD::Map;
using ::testing::HasSubstr;

namespace {

// Groups thousands, so that a writer relying on the stream's locale would show.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    // The character with value 3, not the digit: groups of three, repeated leftwards, so 123456
    // put through the locale would read 123.456.
    std::string do_grouping() const override { return "\3"; }
};

std::string Saved(const Map& map) {
    std::ostringstream out;
    // The locale owns the facet and deletes it, so the bare new does not leak.
    out.imbue(std::locale(out.getloc(), new Grouping));
    map.Save(out);
    return out.str();
}

TEST(Map, ANewMapWritesTheTenLinesWithEmptyStrings) {
    EXPECT_EQ(Saved(Map()), "NewMap 0;\n"
                            "MapX 0;\n"
                            "MapY 0;\n"
                            "LevelName \"\";\n"
                            "LevelScriptName ;\n"
                            "MapUID 0;\n"
                            "IsSea FALSE;\n"
                            "LoadedOnPlayerProximity FALSE;\n"
                            "EndMap;\n"
                            "\n");
}

TEST(Map, WritesValuesAsHeldWhateverTheLocale) {
    Map map;
    map.SetID(-2147483647 - 1);
    map.SetX(-12);
    map.SetY(123456);
    // Inner quotes are not escaped and the trailing space stays; LevelName gets an outer pair of
    // quotes, LevelScriptName none.
    map.SetLevelName("Say \"hi\" ");
    map.SetLevelScriptName("\"Quoted\"");
    map.SetUID(4294967295u);
    map.SetIsSea(true);
    map.SetLoadedOnProximity(true);
    EXPECT_EQ(Saved(map), "NewMap -2147483648;\n"
                          "MapX -12;\n"
                          "MapY 123456;\n"
                          "LevelName \"Say \"hi\" \";\n"
                          "LevelScriptName \"Quoted\";\n"
                          "MapUID 4294967295;\n"
                          "IsSea TRUE;\n"
                          "LoadedOnPlayerProximity TRUE;\n"
                          "EndMap;\n"
                          "\n");
}

TEST(Map, RefusesALineBreakBeforeWritingAnything) {
    for (const char* text : {"a\nb", "a\r", "\r\nb"}) {
        for (const bool inLevelName : {true, false}) {
            Map map;
            map.SetID(7);
            if (inLevelName)
                map.SetLevelName(text);
            else
                map.SetLevelScriptName(text);
            std::ostringstream out;
            try {
                map.Save(out);
                ADD_FAILURE() << "no error";
            } catch (const std::invalid_argument& error) {
                // "LevelScriptName" does not contain "LevelName", so a message naming the wrong
                // field fails here.
                EXPECT_THAT(error.what(), HasSubstr(inLevelName ? "LevelName" : "LevelScriptName"));
                EXPECT_THAT(error.what(), HasSubstr("map 7"));
            }
            // Even the NewMap line, which comes before both names, must not have been written.
            EXPECT_EQ(out.str(), "");
        }
    }
}

} // namespace
