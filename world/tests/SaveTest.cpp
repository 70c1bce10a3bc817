/*
 * Saves worlds and checks the bytes on disk, mostly by loading a script, saving it and loading or
 * reading the result. The tests cover a round trip that must keep the model equal, the exact text
 * of a small script, saves that fail and must leave the old file alone, and the line end that a
 * world takes from its script or from its setter. Saved and Ended serve the line end tests: one
 * gives the text of a save, the other the text expected for a given line end.
 */
#include "World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

using namespace Morvane::Fixtures;
using ::testing::HasSubstr;
using WorldTest::World;

namespace {

// A script with every key and the values that are hardest to carry through a save.
WorldScript EveryKey() {
    WorldScript script = SampleWorld(6, 2);
    script.mapUIDCount = std::numeric_limits<std::int32_t>::min();
    script.quests.push_back(""); // the line ";"
    script.quests.push_back("Q\tTAB\"");
    WorldMapBlock& odd = script.maps[1];
    // Blanks at both ends and quotes inside must survive the save, since a region refers to this
    // map by the same spelling below.
    odd.levelName = " \"Sea\" Cave ";
    odd.levelScriptName = "\"\"Quoted Script\"\""; // reads back as "Quoted Script" in quotes
    odd.uid = std::numeric_limits<std::uint32_t>::max();
    odd.x = std::numeric_limits<std::int32_t>::min();
    // A missing name and an empty one are different: map 2 has no name line, while map 3 has one
    // with an empty value.
    script.maps[2].levelName = std::nullopt;
    script.maps[2].levelScriptName = std::nullopt;
    script.maps[3].levelName = "";
    script.maps[3].levelScriptName = "";
    WorldRegionBlock& region = script.regions[1];
    region.regionName = std::nullopt;
    region.newDisplayName = "";
    region.regionDef = "\"";
    region.miniMapScale = 0.1f;
    region.worldMapOffsetX = std::numeric_limits<float>::max();
    region.worldMapOffsetY = -std::numeric_limits<float>::denorm_min();
    // Negative zero equals zero in a comparison, so its sign is easy to lose on the way.
    region.nameGraphicOffsetX = -0.0f;
    region.nameGraphicOffsetY = 1.0f / 3.0f;
    // The names lead to maps 0, 1, 3 and 0 again: an empty name finds map 3, and the repeated
    // entry stays.
    script.regions[0].containsMaps = {"Level_0", " \"Sea\" Cave ", "", "Level_0"};
    script.regions[0].seesMaps = {"Level_4"};
    region.containsMaps = {"Level_5"};
    region.seesMaps = {"Level_4", "Level_0"};
    return script;
}

TEST(WLDFileSave, WritesAScriptThatReadsBackToAnEqualModel) {
    TempDir dir;
    World original;
    original.Load(WriteFile(dir / "in.wld", WriteWorldScript(EveryKey())));
    const std::string model = WorldTest::Dump(original);
    // Makes sure that the hard values reached the model; otherwise two equally incomplete models
    // could compare as equal.
    ASSERT_THAT(model, HasSubstr("level - script -"));            // absent strings were read
    ASSERT_THAT(model, HasSubstr("contains [0,1,3,0] sees [4]")); // every reference resolved

    original.Save(dir / "out.wld");
    World copy;
    copy.Load(dir / "out.wld");
    EXPECT_EQ(WorldTest::Dump(copy), model);

    // Saving the copy gives the same bytes again.
    copy.Save(dir / "again.wld");
    EXPECT_EQ(ReadFile(dir / "again.wld"), ReadFile(dir / "out.wld"));
}

// Compares the whole file, so it fixes the order of the sections, the blank lines between them and
// the defaults. An empty quest block is still written. ContainsMap B names no map of the script
// and is gone after the save.
TEST(WLDFileSave, WritesMapBlocksAsMapSaveDoesWhenNothingIsAbsent) {
    TempDir dir;
    World world;
    world.LoadLines(dir,
                    {"MapUIDCount 2;", "NewMap 1;", "LevelName A;", "LevelScriptName S;", "EndMap;",
                     "NewRegion 5;", "ContainsMap A;", "ContainsMap B;", "EndRegion;"});
    world.Save(dir / "out.wld");
    const auto bytes = ReadFile(dir / "out.wld");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "MapUIDCount 2;\nThingManagerUIDCount 0;\n\n"
              "START_INITIAL_QUESTS;\nEND_INITIAL_QUESTS;\n\n"
              "NewMap 1;\nMapX 0;\nMapY 0;\nLevelName \"A\";\nLevelScriptName S;\nMapUID 0;\n"
              "IsSea FALSE;\nLoadedOnPlayerProximity FALSE;\nEndMap;\n\n"
              "NewRegion 5;\nMiniMapScale 0;\nAppearOnWorldMap FALSE;\nMiniMapOffsetX 0;\n"
              "MiniMapOffsetY 0;\nWorldMapOffsetX 0;\nWorldMapOffsetY 0;\n"
              "NameGraphicOffsetX 0;\nNameGraphicOffsetY 0;\nContainsMap \"A\";\nEndRegion;\n\n");
}

TEST(WLDFileSave, ARefusedOrFailedSaveLeavesTheOldFileIntact) {
    // Derives from the world to reach its quest list and put in quests directly, past the reader.
    struct Spoiled : World {
        void AddQuest(std::string quest) { m_Quests.push_back(std::move(quest)); }
    };
    TempDir dir;
    const auto target = WriteFile(dir / "world.wld", std::string_view("old"));
    // Each of these would not come back as the same quest; END_INITIAL_QUESTS, for one, would
    // close the block. The error counts from 0, so the bad quest after Q_FINE is quest 1.
    for (const char* quest : {"Q two", "Q\n", " Q", "\u00A0Q", "END_INITIAL_QUESTS"}) {
        Spoiled world;
        world.AddQuest("Q_FINE");
        world.AddQuest(quest);
        try {
            world.Save(target);
            ADD_FAILURE() << "no error for " << quest;
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr("quest 1"));
        }
    }
    World named;
    named.LoadLines(dir, {"NewMap 1;", "LevelName \"a\";", "EndMap;"}, "in.wld");
    named.MapAt(0).SetLevelName("line\nbreak");
    EXPECT_THROW(named.Save(target), std::invalid_argument);
    // Repairs the name first, so that the missing folder is the only thing left that can fail.
    named.MapAt(0).SetLevelName("a");
    EXPECT_THROW(named.Save(dir / "no" / "such" / "folder.wld"), std::filesystem::filesystem_error);

    EXPECT_EQ(ReadFile(target), std::vector<std::uint8_t>({'o', 'l', 'd'}));
    // The two entries are world.wld and in.wld. A temporary file left behind, or a folder created
    // for the failed save, would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

// Writes to the same out.wld on every call and reads it back as bytes, so carriage returns arrive
// unchanged.
std::string Saved(const World& world, const TempDir& dir) {
    world.Save(dir / "out.wld");
    const auto bytes = ReadFile(dir / "out.wld");
    return std::string(bytes.begin(), bytes.end());
}

// Expects a text whose only line breaks are line feeds; "a\nb\n" with "\r\n" gives "a\r\nb\r\n". A
// carriage return already there would stay and spoil the result.
std::string Ended(std::string text, std::string_view lineEnd) {
    std::string ended;
    for (const char c : text)
        ended += c == '\n' ? std::string(lineEnd) : std::string(1, c);
    return ended;
}

TEST(WLDFileSave, KeepsTheLineEndsOfTheScriptItRead) {
    const std::vector<std::string> lines = {"MapUIDCount 2;", "NewMap 1;",    "LevelName A;",
                                            "EndMap;",        "NewRegion 5;", "ContainsMap A;",
                                            "EndRegion;"};
    TempDir dir;
    World plain;
    EXPECT_EQ(plain.LineEnd(), "\n"); // a new world
    plain.Load(WriteFile(dir / "lf.wld", EncodeScript(lines, ScriptEncoding::Utf8, LineBreak::LF)));
    const std::string lf = Saved(plain, dir);
    // Guards the use of this text as the pattern for Ended in the loop below.
    ASSERT_EQ(lf.find('\r'), std::string::npos);

    const std::pair<LineBreak, std::string_view> breaks[] = {
        {LineBreak::LF, "\n"}, {LineBreak::CRLF, "\r\n"}, {LineBreak::CR, "\r"}};
    for (const auto& [lineBreak, end] : breaks) {
        SCOPED_TRACE(static_cast<int>(lineBreak));
        World world;
        world.Load(WriteFile(dir / "in.wld",
                             EncodeScript(lines, ScriptEncoding::Utf16LE, lineBreak, false)));
        EXPECT_EQ(world.LineEnd(), end);
        // The input is UTF-16 here and was UTF-8 for the pattern, yet the saves differ in their
        // line ends only: the encoding of the script is not carried into the save.
        EXPECT_EQ(Saved(world, dir), Ended(lf, end));
    }

    // A script that mixes them is saved with its first one.
    World mixed;
    mixed.Load(WriteFile(dir / "mixed.wld", std::string_view("NewMap 1;\r\nMapX 1;\nEndMap;\r")));
    EXPECT_EQ(mixed.LineEnd(), "\r\n");
    // A script without a line break leaves the line end of an earlier load.
    World carried;
    carried.Load(WriteFile(dir / "cr.wld", std::string_view("NewMap 1;\rEndMap;\r")));
    carried.Load(WriteFile(dir / "none.wld", std::string_view("MapUIDCount 1;")));
    EXPECT_EQ(carried.LineEnd(), "\r");
}

TEST(WLDFileSave, WritesTheLineEndThatIsSet) {
    TempDir dir;
    World world;
    world.LoadLines(dir, {"NewMap 1;", "EndMap;"});
    const std::string lf = Saved(world, dir);
    std::string end = "\r\n"; // the setter keeps no view of its argument
    world.SetLineEnd(end);
    end = "xx";
    EXPECT_EQ(world.LineEnd(), "\r\n");
    EXPECT_EQ(Saved(world, dir), Ended(lf, "\r\n"));
    for (const std::string_view bad : {"", "\n\r", " ", "\r\n\r\n"})
        EXPECT_THROW(world.SetLineEnd(bad), std::invalid_argument);
    // A refused value leaves the line end as it was before the call.
    EXPECT_EQ(world.LineEnd(), "\r\n");
}

} // namespace
