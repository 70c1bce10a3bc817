/*
 * Checks a world-script loader by feeding it script text and comparing what the loaded object
 * holds afterwards. The text goes to a file in a temporary directory, World loads it, and Summary
 * or Dump usually turns the result into one string, so an unexpected side effect shows up in the
 * comparison. Line order matters in the scripts, because a region's references are looked up among
 * the maps read so far. Loads on one World add up and keep an open block open.
 */
#include "World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace Morvane::Fixtures;
using Morvane::WLD::Map;
using Morvane::WLD::Region;
using ::testing::HasSubstr;
using WorldTest::World;

namespace {

// Compact: maps "M<id>:<X>:<LevelName>", regions "R<id>:<RegionName>:<contains>:<sees>"
// (map positions), quests, the counters and the state.
std::string Summary(World& world) {
    std::string text;
    for (const auto& map : world.Maps())
        text += "M" + std::to_string(map->ID()) + ":" + std::to_string(map->X()) + ":" +
                WorldTest::Text(map->LevelName()) + " ";
    for (std::int32_t i = 0; i < world.RegionCount(); ++i) {
        Region& region = world.Regions(i);
        text += "R" + std::to_string(region.ID()) + ":" + WorldTest::Text(region.RegionName()) +
                ":" + WorldTest::References(world, region.ContainsMaps()) + ":" +
                WorldTest::References(world, region.SeesMaps()) + " ";
    }
    text += "Q[";
    for (const std::string& quest : world.Quests())
        text += quest + ",";
    // The state prints as its number: the expected strings below show 0 between blocks, 2 in an
    // open map and 3 in an open region.
    return text + "] U" + std::to_string(world.MapUIDCount()) + "," +
           std::to_string(world.ThingManagerUIDCount()) + " S" +
           std::to_string(static_cast<int>(world.State()));
}

TEST(WLDFile, ReadsEveryKeyOfAWholeScript) {
    WorldScript script;
    script.mapUIDCount = -3;
    script.thingManagerUIDCount = 2147483647;
    script.quests = {"Q_ONE", "Q_TWO"};
    script.maps = {{.id = 4,
                    .x = -1,
                    .y = 2,
                    .levelName = "Harbour",
                    .levelScriptName = "HarbourScript",
                    .uid = 4294967295u,
                    .isSea = true,
                    .loadedOnProximity = false},
                   {.id = 5,
                    .x = 3,
                    .y = -4,
                    .levelName = "Hill Top",
                    .levelScriptName = "",
                    .uid = 9,
                    .isSea = false,
                    .loadedOnProximity = true}};
    // Harbour appears twice in containsMaps and must come back twice, as [0,1,0]: the loader keeps
    // duplicates and their order.
    script.regions = {{.id = 7,
                       .regionName = "HARBOUR",
                       .newDisplayName = "Harbour Town",
                       .regionDef = "DEF",
                       .miniMapGraphic = "MINI",
                       .appearOnWorldMap = true,
                       .miniMapScale = 0.5f,
                       .miniMapOffsetX = -1.25f,
                       .miniMapOffsetY = 2e-3f,
                       .worldMapOffsetX = 100.75f,
                       .worldMapOffsetY = -3e7f,
                       .nameGraphicOffsetX = 1.5f,
                       .nameGraphicOffsetY = -0.125f,
                       .containsMaps = {"Harbour", "Hill Top", "Harbour"},
                       .seesMaps = {"Hill Top"}}};
    TempDir dir;
    World world;
    world.Load(WriteFile(dir / "world.wld", WriteWorldScript(script, ScriptEncoding::Utf8Bom)));
    EXPECT_EQ(WorldTest::Dump(world),
              "counters -3 2147483647\n"
              "quests \"Q_ONE\" \"Q_TWO\"\n"
              "map 4 uid 4294967295 at -1,2 level \"Harbour\" script \"HarbourScript\" sea 1 "
              "proximity 0\n"
              "map 5 uid 9 at 3,-4 level \"Hill Top\" script \"\" sea 0 proximity 1\n"
              "region 7 \"HARBOUR\" \"Harbour Town\" \"DEF\" \"MINI\" appear 1 0.5 -1.25 0.002 "
              "100.75 -3e+07 1.5 -0.125 contains [0,1,0] sees [1]\n"
              "state 0");
    EXPECT_EQ(world.Regions(std::optional<std::string>("HARBOUR")), &world.Regions(0));
    EXPECT_EQ(world.FindMap(std::string("Hill Top")), &world.MapAt(1));
}

TEST(WLDFile, LoadsALargeScript) {
    // Over 8 MiB, read into the large-buffer path of the reader.
    const WorldScript script = SampleWorld(40000, 10000);
    TempDir dir;
    World world;
    world.Load(WriteFile(dir / "large.wld",
                         WriteWorldScript(script, ScriptEncoding::Utf8, LineBreak::LF)));
    ASSERT_EQ(world.Maps().size(), 40000u);
    ASSERT_EQ(world.RegionCount(), 10000);
    const Region& last = world.Regions(9999);
    EXPECT_EQ(last.RegionName(), "REGION_9999");
    // Region 9999 contains the four maps from 4 * 9999 = 39996 on. It sees the two before them and
    // the two after, where 40000 and 40001 wrap round to 0 and 1.
    EXPECT_EQ(WorldTest::References(world, last.ContainsMaps()), "[39996,39997,39998,39999]");
    EXPECT_EQ(WorldTest::References(world, last.SeesMaps()), "[39994,39995,0,1]");
    EXPECT_EQ(world.Quests().size(), script.quests.size());
}

TEST(WLDFile, ReadsBackANewMapAsMapSaveWritesIt) {
    std::ostringstream out;
    // Two records back to back show that Save closes its own block: with the first still open, the
    // second NewMap would be ignored.
    Map().Save(out);
    Map().Save(out);
    TempDir dir;
    World world;
    world.Load(WriteFile(dir / "maps.wld", out.str()));
    ASSERT_EQ(world.Maps().size(), 2u);
    EXPECT_EQ(WorldTest::Dump(world),
              "counters 0 0\nquests\n"
              "map 0 uid 0 at 0,0 level \"\" script \"\" sea 0 proximity 0\n"
              "map 0 uid 0 at 0,0 level \"\" script \"\" sea 0 proximity 0\n"
              "state 0");
}

struct Scenario {
    const char* name;
    std::vector<std::string> lines;
    std::string summary;
};

// An open block decides which lines count. In the second scenario NewMap 2 is ignored inside map
// 1, MapX 5 replaces MapX 1, and MapX 6 after EndMap has no block to go to, which leaves M1:5. In
// a quest block a line without a value adds its key, even EndMap, and a bare semicolon adds an
// empty quest; Q_Two extra has a value and adds nothing.
TEST(WLDFile, FollowsTheBlockStateMachine) {
    // Values lose at most one pair of outer quotes: ""A"" becomes "A", and a lone quote stays.
    // References compare the rest exactly, so the trailing space in "SeesMap A ;" finds no map and
    // leaves a null entry. Later is null too, since its map is read after the region. The first of
    // two maps called A wins.
    const Scenario scenarios[] = {
        {"quest block",
         {"START_INITIAL_QUESTS;", "Q_One;", "Q_Two extra;", ";", "START_INITIAL_QUESTS;",
          "NewMap 1;", "EndMap;", "END_INITIAL_QUESTS;"},
         "Q[Q_One,,START_INITIAL_QUESTS,EndMap,] U0,0 S0"},
        {"an open map block takes only map keys until EndMap",
         {"NewMap 1;", "MapX 1;", "NewMap 2;", "NewRegion 3;", "MapX 5;", "MapUIDCount 9;",
          "RegionName \"r\";", "START_INITIAL_QUESTS;", "EndRegion;", "EndMap;", "MapX 6;"},
         "M1:5:- Q[] U0,0 S0"},
        {"near-misses do not close a map block",
         {"NewMap 1;", "EndMap ;", "EndMap", "endmap;", "EndMap;;", "MapX 4;"},
         "M1:4:- Q[] U0,0 S2"},
        {"an open region block takes only region keys",
         {"NewRegion 1;", "RegionName \"a\";", "NewMap 2;", "LevelName x;", "RegionName b;",
          "EndMap;", "ThingManagerUIDCount 3;"},
         "R1:\"b\":[]:[] Q[] U0,0 S3"},
        {"names are case-sensitive and stray lines are ignored",
         {"newmap 3;", "NEWREGION 4;", "mapuidcount 5;", "EndMap;", "EndRegion;",
          "END_INITIAL_QUESTS;", "Unknown 1;", "Unknown;", "MapUIDCount 6;",
          "ThingManagerUIDCount \" 7 \";"},
         "Q[] U6,7 S0"},
        {"last value wins, quotes stripped once",
         {"NewMap 1;", "MapX \"5\";", "MapX 7;", "LevelName \"\"A\"\";", "EndMap;", "NewMap 2;",
          "LevelName \";", "EndMap;"},
         "M1:7:\"\"A\"\" M2:0:\"\"\" Q[] U0,0 S0"},
        {"references by level name",
         {"NewMap 1;", "LevelName \"A\";", "EndMap;", "NewMap 2;", "LevelName A;", "EndMap;",
          "NewRegion 9;", "ContainsMap \"A\";", "ContainsMap A;", "ContainsMap Later;",
          "SeesMap A ;", "SeesMap \"a\";", "EndRegion;", "NewMap 3;", "LevelName Later;",
          "EndMap;"},
         "M1:0:\"A\" M2:0:\"A\" M3:0:\"Later\" R9:-:[0,0,-]:[-,-] Q[] U0,0 S0"},
        {"a renamed map is found by its last name only",
         {"NewMap 1;", "LevelName A;", "LevelName B;", "EndMap;", "NewMap 2;", "LevelName A;",
          "EndMap;", "NewRegion 3;", "ContainsMap A;", "ContainsMap B;", "EndRegion;"},
         "M1:0:\"B\" M2:0:\"A\" R3:-:[1,0]:[] Q[] U0,0 S0"},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        TempDir dir;
        World world;
        world.LoadLines(dir, scenario.lines);
        EXPECT_EQ(Summary(world), scenario.summary);
    }
}

// The failing line changes nothing and the lines after it are not applied. With MapX 2, MapX 1.0,
// MapX 3 the map keeps 2 and its block stays open, hence S2; a failing "NewMap one" opens no
// block, hence S0.
TEST(WLDFile, AValueErrorEndsTheLoadKeepingWhatWasRead) {
    struct Failure {
        std::vector<std::string> lines;
        // Separates a number too large for its type, such as 2147483648 for an int32 or 1e39 for a
        // float, from text that doesn't parse in full, such as 1.0 for an integer.
        bool outOfRange;
        std::string summary;
    };
    const Failure failures[] = {
        {{"NewMap 1;", "MapX 2;", "MapX 1.0;", "MapX 3;", "EndMap;"}, false, "M1:2:- Q[] U0,0 S2"},
        {{"NewMap 1;", "EndMap;", "NewMap one;", "NewMap 2;"}, false, "M1:0:- Q[] U0,0 S0"},
        {{"NewRegion 2147483648;", "NewRegion 1;"}, true, "Q[] U0,0 S0"},
        {{"NewRegion 1;", "MiniMapScale 1e39;", "EndRegion;"}, true, "R1:-:[]:[] Q[] U0,0 S3"},
        {{"START_INITIAL_QUESTS;", "Q;", "END_INITIAL_QUESTS;", "MapUIDCount ;", "MapUIDCount 1;"},
         false,
         "Q[Q,] U0,0 S0"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.summary);
        TempDir dir;
        World world;
        // EXPECT_THROW needs its exception type at compile time, hence the branch. Neither type
        // derives from the other, so the wrong kind fails.
        if (failure.outOfRange)
            EXPECT_THROW(world.LoadLines(dir, failure.lines), std::out_of_range);
        else
            EXPECT_THROW(world.LoadLines(dir, failure.lines), std::invalid_argument);
        EXPECT_EQ(Summary(world), failure.summary);
    }
}

TEST(WLDFile, ErrorMessagesNameTheKeyAndTheValue) {
    TempDir dir;
    World world;
    try {
        world.LoadLines(dir, {"NewMap 1;", "IsSea yes;"});
        // Without this a load that throws nothing would pass, as the checks below run only in the
        // handler.
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), HasSubstr("IsSea"));
        EXPECT_THAT(error.what(), HasSubstr("\"yes\""));
    }
}

TEST(WLDFile, LooksRegionsUpByPositionAndName) {
    TempDir dir;
    World world;
    EXPECT_EQ(world.RegionCount(), 0);
    EXPECT_EQ(world.Regions(std::optional<std::string>("A")), nullptr);
    EXPECT_EQ(world.Regions(std::nullopt), nullptr);
    EXPECT_THROW(world.Regions(0), std::out_of_range);

    // Region 1 has no name, 2 and 3 share the name A, and 4 has an empty name. A gives region 2,
    // the first in file order; nullopt matches the unnamed region 1, and the empty string matches
    // region 4.
    world.LoadLines(dir, {"NewRegion 1;", "EndRegion;", "NewRegion 2;", "RegionName A;",
                          "EndRegion;", "NewRegion 3;", "RegionName A;", "EndRegion;",
                          "NewRegion 4;", "RegionName \"\";", "EndRegion;"});
    ASSERT_EQ(world.RegionCount(), 4);
    EXPECT_EQ(world.Regions(3).ID(), 4);
    EXPECT_THROW(world.Regions(-1), std::out_of_range);
    EXPECT_THROW(world.Regions(4), std::out_of_range);
    EXPECT_EQ(world.Regions(std::optional<std::string>("A"))->ID(), 2);
    EXPECT_EQ(world.Regions(std::optional<std::string>(""))->ID(), 4);
    EXPECT_EQ(world.Regions(std::nullopt)->ID(), 1);
    EXPECT_EQ(world.Regions(std::optional<std::string>("a")), nullptr);
}

TEST(WLDFile, LoadsAccumulateAndCarryTheOpenBlock) {
    TempDir dir;
    World world;
    // The file ends inside the quest block, so the Q line that starts the next file is still read
    // as a quest.
    world.LoadLines(dir, {"NewMap 1;", "LevelName A;", "EndMap;", "START_INITIAL_QUESTS;"}, "a");
    world.LoadLines(
        dir, {"Q;", "END_INITIAL_QUESTS;", "NewRegion 2;", "ContainsMap A;", "EndRegion;"}, "b");
    EXPECT_EQ(Summary(world), "M1:0:\"A\" R2:-:[0]:[] Q[Q,] U0,0 S0");

    // Maps renamed between loads are found by their new names.
    world.MapAt(0).SetLevelName("B");
    // Region 2 still points at map 0 after the rename, because a reference holds the map found
    // when its line was read, not the name. Region 3 looks up now, so A gives null.
    world.LoadLines(dir, {"NewRegion 3;", "ContainsMap A;", "ContainsMap B;", "EndRegion;"}, "c");
    EXPECT_EQ(Summary(world), "M1:0:\"B\" R2:-:[0]:[] R3:-:[-,0]:[] Q[Q,] U0,0 S0");
    EXPECT_EQ(world.FindMap(std::string("B")), &world.MapAt(0));
    EXPECT_EQ(world.FindMap(std::nullopt), nullptr);
}

TEST(WLDFile, AMissingFileLeavesTheModelAsItWas) {
    TempDir dir;
    World world;
    world.LoadLines(dir, {"NewMap 1;"});
    EXPECT_THROW(world.Load(dir / "missing.wld"), std::filesystem::filesystem_error);
    EXPECT_EQ(Summary(world), "M1:0:- Q[] U0,0 S2");
}

TEST(WLDFile, ResolvesEveryReferenceAsAWalkOverTheMapsReadSoFar) {
    // Checks each ContainsMap and SeesMap line against the first map of that level name
    // found by walking every map read before it. Few names among many maps make far-apart
    // namesakes; renames, open blocks and a second load on top add to the mix.
    struct Checked : World {
        int references = 0, found = 0, wrong = 0;
        // Works out the expected map, lets the loader handle the line, then compares the entry the
        // loader appended. Outside an open region the loader ignores these keys and no list grows,
        // so there is nothing to compare.
        void ParseArgument(std::string_view argument, std::string_view value) override {
            const bool reference = State() == ParserState::Region &&
                                   (argument == "ContainsMap" || argument == "SeesMap");
            Morvane::WLD::Map* expected = nullptr;
            if (reference) {
                // Mirrors the loader's quote stripping. The size check keeps a lone quote as it
                // is: its one character is both front and back, and would otherwise become an
                // empty name.
                const bool quoted =
                    value.size() >= 2 && value.front() == '"' && value.back() == '"';
                const std::string_view name = quoted ? value.substr(1, value.size() - 2) : value;
                for (const auto& map : Maps())
                    if (map->LevelName() == name) {
                        expected = map.get();
                        break;
                    }
            }
            WLDFile::ParseArgument(argument, value);
            if (reference) {
                // The open region is the last one added, and a reference that finds nothing still
                // appends a null entry, so back() belongs to the line just handled.
                const Region& region = Regions(RegionCount() - 1);
                const auto* got = argument == "ContainsMap" ? region.ContainsMaps().back()
                                                            : region.SeesMaps().back();
                ++references;
                found += got != nullptr;
                wrong += got != expected;
            }
        }
    };
    for (const unsigned names : {3u, 40u, 900u}) {
        SCOPED_TRACE(names);
        std::mt19937 random(names);
        const auto name = [&] { return std::string("L").append(std::to_string(random() % names)); };
        std::vector<std::string> lines;
        for (int i = 0; i < 6000; ++i) {
            switch (random() % 8) {
            case 0:
            case 1:
                // EndRegion comes first because NewMap is ignored while a region is open. If an
                // earlier map was left open, NewMap is ignored as well and LevelName renames that
                // map.
                lines.insert(lines.end(), {"EndRegion;", "NewMap 1;", "LevelName " + name() + ";"});
                if (random() % 4 == 0)
                    lines.push_back("LevelName \"" + name() + "\";");
                // About one map in eight stays open, so reference lines after it are ignored until
                // a later EndMap.
                if (random() % 8 != 0)
                    lines.push_back("EndMap;");
                break;
            case 2:
                lines.insert(lines.end(), {"EndMap;", "NewRegion 2;"});
                break;
            default: {
                const std::string key = random() % 2 ? "ContainsMap " : "SeesMap ";
                lines.push_back(key + (random() % 2 ? name() : "\"" + name() + "\"") + ";");
                break;
            }
            }
        }
        TempDir dir;
        Checked world;
        world.LoadLines(dir, lines, "a");
        // The second pass repeats the same names on top of the first pass's maps, so the earliest
        // holder must still win across files.
        world.LoadLines(dir, lines, "b");
        EXPECT_EQ(world.wrong, 0);
        // Guards against a run where nearly all references are null and the comparison proves
        // little.
        EXPECT_GT(world.found, 1000);
    }
}

} // namespace
