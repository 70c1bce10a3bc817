/*
 * Loads small world scripts and checks the list of problems that each load leaves behind: the
 * line, the kind and the exact message. Most of the checks are tables of cases, which one helper
 * writes to a file, loads into a fresh world and compares in full and in order. The later tests
 * cover what a table cannot show: that reporting leaves the model as the reader reads it, and how
 * the list behaves over several loads, after an error, past its limit and on random bytes. Kinds
 * are compared by their printed names in the tables, so a renamed kind breaks the cases as well as
 * the test of the names.
 */
#include "World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

using namespace Morvane::Fixtures;
using Morvane::WLD::Problem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using WorldTest::World;

namespace {

// The problems as "<line> <kind>: <what>", one a line.
std::vector<std::string> Listed(const World& world) {
    // The order of the world's own list is kept, not sorted by line, because the tests expect
    // problems in the order in which the load reported them.
    std::vector<std::string> listed;
    for (const Problem& problem : world.Problems())
        listed.push_back(std::to_string(problem.m_Line) + " " +
                         std::string(Problem::KindName(problem.m_Kind)) + ": " + problem.m_What);
    return listed;
}

// One row of a table: a script and the full list of what its load must report. An empty list is a
// real expectation, namely that the load finds no problem.
struct ProblemCase {
    // Shown through SCOPED_TRACE when a case fails, since the failing expectation sits in the
    // shared loop and would not tell which row it was on.
    const char* name;
    std::string text; // the whole file
    // Each entry has the form that Listed builds, such as "4 nested-block: ...", and is compared
    // as a whole, so a change to the wording of a message has to be made here too.
    std::vector<std::string> problems;
};

// Turns the bytes of the script writer into the string that a case holds. Copying by range keeps
// zero bytes, where a construction from a plain character pointer would stop at the first one.
std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// "NewMap 1;", "X " with a lone low surrogate and ";", "EndMap;" in UTF-16 LE.
const char kUtf16WithALoneSurrogate[] = "\xFF\xFE"
                                        "N\0e\0w\0M\0a\0p\0 \0"
                                        "1\0;\0\n\0"
                                        "X\0 \0\x00\xDC;\0\n\0"
                                        "E\0n\0d\0M\0a\0p\0;\0";

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

/// Loads each case's text and expects exactly its problems, in order.
template <std::size_t N> void ExpectProblems(const ProblemCase (&cases)[N]) {
    // A mismatch is an EXPECT failure, so the loop goes on and one run shows every case that
    // fails.
    for (const ProblemCase& problemCase : cases) {
        SCOPED_TRACE(problemCase.name);
        TempDir dir;
        // The world must be new for each case: a block left open goes on into the next load of the
        // same world, so the cases that never close a block would otherwise change the result of
        // the one after them.
        World world;
        world.Load(WriteFile(dir / "world.wld", problemCase.text));
        // Compares number, order and full text, so a problem too many fails the case just as a
        // missing one does.
        EXPECT_THAT(Listed(world), ::testing::ElementsAreArray(problemCase.problems));
    }
}

TEST(WLDFileProblems, ListEachGuessWithItsLineAndWhatHappened) {
    const ProblemCase cases[] = {
        {"a script as the writer writes it has none",
         Text(WriteWorldScript(SampleWorld(6, 2))),
         {}},
        {"a map block without EndMap takes in the next map",
         Lines({"NewMap 1;", "MapX 1;", "LevelName A;", "NewMap 2;", "MapX 2;", "LevelName B;",
                "EndMap;"}),
         {"4 nested-block: NewMap inside the block of map 1 opened at line 1, which has no "
          "EndMap before it: ignored; map keys up to the next EndMap go to map 1",
          "5 repeated-key: MapX read again in the block of map 1 opened at line 1: this value "
          "replaces the one of line 2, which a save drops",
          "6 repeated-key: LevelName read again in the block of map 1 opened at line 1: this "
          "value replaces the one of line 3, which a save drops"}},
        {"a region opened in a map block, the quest block opened in a region block",
         Lines({"NewMap 1;", "NewRegion 2;", "EndMap;", "NewRegion 3;", "START_INITIAL_QUESTS;",
                "EndRegion;"}),
         {"2 nested-block: NewRegion inside the block of map 1 opened at line 1, which has no "
          "EndMap before it: ignored; map keys up to the next EndMap go to map 1",
          "5 nested-block: START_INITIAL_QUESTS inside the block of region 3 opened at line 4, "
          "which has no EndRegion before it: ignored; region keys up to the next EndRegion go "
          "to region 3"}},
        {"blocks opened in the quest block",
         Lines({"START_INITIAL_QUESTS;", "Q_One;", "NewMap 1;", "START_INITIAL_QUESTS;",
                "END_INITIAL_QUESTS;"}),
         {"3 nested-block: NewMap inside the quest block opened at line 1, which has no "
          "END_INITIAL_QUESTS before it: ignored; commands up to the next END_INITIAL_QUESTS "
          "are read as quests",
          "4 nested-block: START_INITIAL_QUESTS inside the quest block opened at line 1, which "
          "has no END_INITIAL_QUESTS before it: read as a quest; commands up to the next "
          "END_INITIAL_QUESTS are read as quests"}},
        {"a map block never closed",
         Lines({"NewMap 7;", "MapX 1;"}),
         {"1 unclosed-block: the block of map 7 opened at line 1 has no EndMap before the end "
          "of the file"}},
        {"a region block never closed, after a blank line",
         Lines({"MapUIDCount 3;", "", "NewRegion 5;", "RegionName R;"}),
         {"3 unclosed-block: the block of region 5 opened at line 3 has no EndRegion before the "
          "end of the file"}},
        {"a truncated quest block",
         "START_INITIAL_QUESTS;\nQ_One;\nQ_Tw",
         {"3 missing-terminator: the statement ends with \"w\", not \";\": the reader drops that "
          "character as the terminator",
          "1 unclosed-block: the quest block opened at line 1 has no END_INITIAL_QUESTS before "
          "the end of the file"}},
        {"lines outside any block that no rule takes",
         Lines({"Unknown 1;", "Unknown;", "EndMap;", "EndRegion;", "END_INITIAL_QUESTS;", ";",
                "newmap 3;", "start_initial_quests;", "EndMap ;", "Bad\tname;",
                "A_name_of_fifty_characters_that_goes_on_and_on_on;", "C1\u009B[2J\u00E9;",
                "NewMap 1;", "EndMap;"}),
         {"1 unknown-line: unknown key \"Unknown\" outside any block: ignored",
          "2 unknown-line: unknown command \"Unknown\" outside any block: ignored",
          "3 unknown-line: EndMap outside a map block: ignored",
          "4 unknown-line: EndRegion outside a region block: ignored",
          "5 unknown-line: END_INITIAL_QUESTS outside the quest block: ignored",
          "6 unknown-line: an empty statement outside any block: ignored",
          "7 unknown-line: unknown key \"newmap\" outside any block: ignored (letter case "
          "counts: did you mean NewMap?)",
          "8 unknown-line: unknown command \"start_initial_quests\" outside any block: ignored "
          "(letter case counts: did you mean START_INITIAL_QUESTS?)",
          "9 unknown-line: EndMap followed by a space outside any block: ignored, and it opens or "
          "closes no block",
          "10 unknown-line: unknown command \"Bad?name\" outside any block: ignored",
          "11 unknown-line: unknown command \"A_name_of_fifty_characters_that_goes_on_...\" "
          "outside any block: ignored",
          "12 unknown-line: unknown command \"C1?[2J\u00E9\" outside any block: ignored; it holds "
          "control character U+009B (shown as ?)"}},
        {"keys read twice in one block; lists and keys of other blocks are not",
         Lines({"MapUIDCount 1;", "MapUIDCount 2;", "NewMap 1;", "MapX 1;", "MapX \"2\";",
                "LevelName X;", "EndMap;", "NewMap 2;", "MapX 3;", "EndMap;", "NewRegion 3;",
                "RegionName A;", "ContainsMap X;", "ContainsMap X;", "SeesMap X;", "SeesMap X;",
                "RegionName B;", "EndRegion;", "ThingManagerUIDCount 1;"}),
         {"2 repeated-key: MapUIDCount read again outside any block: this value replaces the one "
          "of line 1, which a save drops",
          "5 repeated-key: MapX read again in the block of map 1 opened at line 3: this value "
          "replaces the one of line 4, which a save drops",
          "17 repeated-key: RegionName read again in the block of region 3 opened at line 11: "
          "this value replaces the one of line 12, which a save drops"}},
        {"the keys that a nested opening lets in replace the open block's, each named",
         Lines({"NewMap 1;", "MapX 1;", "MapX 2;", "NewMap 2;", "MapX 3;", "EndMap;"}),
         {"3 repeated-key: MapX read again in the block of map 1 opened at line 1: this value "
          "replaces the one of line 2, which a save drops",
          "4 nested-block: NewMap inside the block of map 1 opened at line 1, which has no "
          "EndMap before it: ignored; map keys up to the next EndMap go to map 1",
          "5 repeated-key: MapX read again in the block of map 1 opened at line 1: this value "
          "replaces the one of line 3, which a save drops"}},
        {"an empty file holds no block",
         "",
         {"0 no-block: the file holds no block: no NewMap, NewRegion or START_INITIAL_QUESTS "
          "line"}},
        {"a header without blocks",
         Lines({"MapUIDCount 1;", "ThingManagerUIDCount 2;"}),
         {"0 no-block: the file holds no block: no NewMap, NewRegion or START_INITIAL_QUESTS "
          "line"}},
        {"bytes that are not UTF-8, once a line; a U+FFFD of the text is valid",
         "NewMap 1;\r\nLevelName \"Caf\xE9\";\r\n\r\nMapX 1;\r\nLevelScriptName \xFF\xFF x "
         "\xFF;\r\nLevelName \"\xEF\xBF\xBD\";\r\nEndMap;\r\n",
         {"2 invalid-text: text that is not valid in the file's encoding, read as U+FFFD",
          "5 invalid-text: text that is not valid in the file's encoding, read as U+FFFD",
          "6 repeated-key: LevelName read again in the block of map 1 opened at line 1: this "
          "value replaces the one of line 2, which a save drops"}},
        {"a lone surrogate in UTF-16",
         std::string(kUtf16WithALoneSurrogate, sizeof kUtf16WithALoneSurrogate - 1),
         {"2 invalid-text: text that is not valid in the file's encoding, read as U+FFFD",
          "2 unknown-line: unknown key \"X\" in the block of map 1 opened at line 1: ignored"}},
        {"lines counted at CR, LF and CR LF after a byte-order mark",
         "\xEF\xBB\xBFNewMap 1;\rMapX 1;\r\n\nMapX 2;\nEndMap;",
         {"4 repeated-key: MapX read again in the block of map 1 opened at line 1: this value "
          "replaces the one of line 2, which a save drops"}},
    };
    ExpectProblems(cases);
}

// Covers content that is read but then lost, so that a save would not write it back: misspelt or
// misplaced keys, closing commands of the wrong block, references that find no map, and control
// characters. The last case is the counterpart, a tab within a value, which must report nothing.
TEST(WLDFileProblems, ListEveryLineWhoseContentTheModelDoesNotKeep) {
    // The hint "did you mean" appears only when letter case is the sole difference: mapx suggests
    // MapX, while MapXX and LevelNamf get no suggestion. One line can give two problems: in
    // SeesMap "Greywater_Bay" without a semicolon the closing quote is dropped as the terminator,
    // and the remaining name with its opening quote then matches no map.
    const ProblemCase cases[] = {
        {"a misspelt key in a map, and one in the wrong letter case",
         Lines({"NewMap 1;", "MapXX 10;", "mapx 11;", "EndMap;"}),
         {"2 unknown-line: unknown key \"MapXX\" in the block of map 1 opened at line 1: ignored",
          "3 unknown-line: unknown key \"mapx\" in the block of map 1 opened at line 1: ignored "
          "(letter case counts: did you mean MapX?)"}},
        {"long keys that differ from a known one in a single byte: of the first eight, of the "
         "middle ones, of the last",
         Lines({"NewMap 1;", "LevelNamf A;", "LoadedOnPlayerPRoximity TRUE;",
                "LoadedOnPlayerProximitY TRUE;", "XevelScriptName B;", "EndMap;"}),
         {"2 unknown-line: unknown key \"LevelNamf\" in the block of map 1 opened at line 1: "
          "ignored",
          "3 unknown-line: unknown key \"LoadedOnPlayerPRoximity\" in the block of map 1 opened at "
          "line 1: ignored (letter case counts: did you mean LoadedOnPlayerProximity?)",
          "4 unknown-line: unknown key \"LoadedOnPlayerProximitY\" in the block of map 1 opened at "
          "line 1: ignored (letter case counts: did you mean LoadedOnPlayerProximity?)",
          "5 unknown-line: unknown key \"XevelScriptName\" in the block of map 1 opened at line 1: "
          "ignored"}},
        {"a reference without its ';'",
         Lines({"NewMap 1;", "LevelName Greywater_Bay;", "EndMap;", "NewRegion 2;",
                "SeesMap \"Greywater_Bay\"", "EndRegion;"}),
         {"5 missing-terminator: the statement ends with \"\"\", not \";\": the reader drops that "
          "character as the terminator",
          "5 unresolved-reference: SeesMap \"\"Greywater_Bay\" names no map: no map has this "
          "level name, so the entry refers to no map and a save leaves it out"}},
        {"a key line inside the quest block, and a closing line with a space",
         Lines({"START_INITIAL_QUESTS;", "QuestFlag 1;", "MapUIDCount 2;", "END_INITIAL_QUESTS ;",
                "END_INITIAL_QUESTS;"}),
         {"2 unknown-line: \"QuestFlag\" and a value in the quest block opened at line 1: "
          "ignored; a quest is one word, without a space",
          "3 unknown-line: header key MapUIDCount in the quest block opened at line 1: ignored; "
          "header keys count only outside blocks",
          "4 unknown-line: END_INITIAL_QUESTS followed by a space in the quest block opened at "
          "line 1: ignored, and it does not close the block (END_INITIAL_QUESTS; does)"}},
        {"the closing commands of other blocks",
         Lines({"NewRegion 1;", "EndMap;", "END_INITIAL_QUESTS;", "EndRegion;", "NewMap 2;",
                "EndRegion x;", "EndMap;"}),
         {"2 unknown-line: EndMap in the block of region 1 opened at line 1: ignored; this block "
          "closes with EndRegion",
          "3 unknown-line: END_INITIAL_QUESTS in the block of region 1 opened at line 1: "
          "ignored; this block closes with EndRegion",
          "6 unknown-line: EndRegion with a value in the block of map 2 opened at line 5: "
          "ignored; this block closes with EndMap"}},
        {"a reference to a map that no block defines, and one to a map read later",
         Lines({"NewRegion 1;", "ContainsMap Later;", "SeesMap Nowhere;", "EndRegion;", "NewMap 5;",
                "LevelName Later;", "EndMap;"}),
         {"2 unresolved-reference: ContainsMap \"Later\" names map 5, whose block comes later: "
          "only maps read before a reference count, so the entry refers to no map and a save "
          "leaves it out",
          "3 unresolved-reference: SeesMap \"Nowhere\" names no map: no map has this level name, "
          "so the entry refers to no map and a save leaves it out"}},
        {"control characters in a key, a value and a quest",
         std::string("NewMap 1;\nMap\0X 11;\nLevelName \"a\x1B[2Jb\";\nEndMap;\n"
                     "START_INITIAL_QUESTS;\nQ\x7F;\nEND_INITIAL_QUESTS;\n",
                     94),
         {"2 unknown-line: unknown key \"Map?X\" in the block of map 1 opened at line 1: ignored; "
          "it holds control character U+0000 (shown as ?)",
          "3 control-character: control character U+001B in the value of LevelName (shown as ?): "
          "no key, value or command may hold one",
          "6 control-character: control character U+007F in the command \"Q?\" (shown as ?): no "
          "key, value or command may hold one"}},
        {"keys of the header and of the other block, keys and openings without a value",
         Lines({"NewMap 1;", "MapUIDCount 3;", "RegionName R;", "MapX;", "NewRegion;", ";", "Foo;",
                "endmap;", "EndMap ;", "MapX\t5;", "EndMap;", "NewMap;",
                "START_INITIAL_QUESTS x;"}),
         {"2 unknown-line: header key MapUIDCount in the block of map 1 opened at line 1: "
          "ignored; header keys count only outside blocks",
          "3 unknown-line: region key RegionName in the block of map 1 opened at line 1: ignored",
          "4 unknown-line: MapX without a value in the block of map 1 opened at line 1: ignored",
          "5 unknown-line: NewRegion without a value in the block of map 1 opened at line 1: "
          "ignored",
          "6 unknown-line: an empty statement in the block of map 1 opened at line 1: ignored",
          "7 unknown-line: unknown command \"Foo\" in the block of map 1 opened at line 1: "
          "ignored",
          "8 unknown-line: unknown command \"endmap\" in the block of map 1 opened at line 1: "
          "ignored (letter case counts: did you mean EndMap?)",
          "9 unknown-line: EndMap followed by a space in the block of map 1 opened at line 1: "
          "ignored, and it does not close the block (EndMap; does)",
          "10 unknown-line: unknown command \"MapX?5\" in the block of map 1 opened at line 1: "
          "ignored",
          "12 unknown-line: NewMap without a value outside any block: ignored",
          "13 unknown-line: START_INITIAL_QUESTS followed by a space outside any block: ignored, "
          "and it opens or closes no block"}},
        {"a tab inside a value is kept and no problem",
         Lines({"NewMap 1;", "LevelName \"a\tb\";", "EndMap;"}),
         {}},
    };
    // The control character case passes its length, 94, because the text has a zero byte in its
    // second line and would end there without it. The count has to follow any change to that text.
    ExpectProblems(cases);
}

// Reporting must not alter the reading. The script is one where the outcome may surprise, so the
// model is checked first and the problems after it.
TEST(WLDFileProblems, ChangeNothingThatTheReaderReads) {
    // The missing EndMap of the issue: the second map's keys overwrite the first map's, its
    // NewMap line is dropped, and the problem says so; the model is what it always was.
    TempDir dir;
    // A single world is enough here, as the script closes each block that it really opens.
    World world;
    // NewMap 2 is ignored, so LevelName B lands in map 1 and replaces A. When region 3 is read
    // there is one map, named B.
    world.LoadLines(dir, {"NewMap 1;", "LevelName A;", "NewMap 2;", "LevelName B;", "EndMap;",
                          "NewRegion 3;", "ContainsMap A;", "ContainsMap B;", "EndRegion;"});
    // An assertion, because the next line reads the map at index 0 and needs it to exist.
    ASSERT_EQ(world.Maps().size(), 1u);
    EXPECT_EQ(world.MapAt(0).LevelName(), "B");
    // Both entries stay in the list: A, a name that was overwritten, refers to no map, and B
    // refers to the map at index 0.
    EXPECT_EQ(WorldTest::References(world, world.Regions(0).ContainsMaps()), "[-,0]");
    // Only the beginnings are compared, as the tables above already hold the full wording. The
    // number of problems still has to be exactly three.
    EXPECT_THAT(Listed(world),
                ElementsAre(::testing::StartsWith("3 nested-block: "),
                            ::testing::StartsWith("4 repeated-key: LevelName read again in the "
                                                  "block of map 1 opened at line 1: this value "
                                                  "replaces the one of line 2"),
                            ::testing::StartsWith("7 unresolved-reference: ContainsMap \"A\"")));
}

// Runs several loads on one world, since the list belongs to the last load while an open block
// outlives the load that opened it. The order of the loads matters: each one starts from the state
// that the one before it left.
TEST(WLDFileProblems, AreClearedAtEachLoadAndFollowABlockLeftOpen) {
    TempDir dir;
    World world;
    EXPECT_THAT(world.Problems(), IsEmpty());
    // Leaves map 1 open on purpose, for the next load to close.
    world.LoadLines(dir, {"Stray;", "NewMap 1;"}, "a");
    EXPECT_THAT(Listed(world),
                ElementsAre("1 unknown-line: unknown command \"Stray\" outside any block: ignored",
                            "2 unclosed-block: the block of map 1 opened at line 2 has no EndMap "
                            "before the end of the file"));
    // The block left open goes on into the next load, which closes it: no block opened there,
    // but the file is no file without blocks.
    world.LoadLines(dir, {"MapX 2;", "EndMap;"}, "b");
    // Neither the stray command nor the unclosed block of the first load may remain, and the
    // EndMap here counts as closing a block, not as a command outside one.
    EXPECT_THAT(world.Problems(), IsEmpty());
    // Region 4 stays open here, and the load after it neither opens nor closes a block.
    world.LoadLines(dir, {"NewRegion 4;"}, "c");
    world.LoadLines(dir, {"RegionName R;"}, "d");
    // The line is 0 because the opening line lies in another file, where its number would mislead
    // a reader of this one. RegionName is accepted as a key of the open region, so it adds no
    // problem.
    EXPECT_THAT(Listed(world), ElementsAre("0 unclosed-block: the block of region 4 opened in an "
                                           "earlier load has no EndRegion before the end of the "
                                           "file"));
    // A load that fails to open the file lists nothing.
    EXPECT_THROW(world.Load(dir / "missing.wld"), std::filesystem::filesystem_error);
    // The previous load had left one problem, so an empty list shows that even a load that throws
    // drops the old entries.
    EXPECT_THAT(world.Problems(), IsEmpty());
}

// A value that cannot be read ends the load with an exception, and what was listed up to then can
// still be read from the world afterwards.
TEST(WLDFileProblems, AValueErrorKeepsThoseFoundBeforeAndChecksNoEnd) {
    TempDir dir;
    World world;
    EXPECT_THROW(world.LoadLines(dir, {"Stray;", "NewMap 1;", "MapX x;", "Stray;"}),
                 std::invalid_argument);
    // Map 1 is open when the load stops, yet no unclosed block is listed: the checks at the end of
    // the file do not run after an error.
    EXPECT_THAT(
        Listed(world),
        ElementsAre("1 unknown-line: unknown command \"Stray\" outside any block: ignored"));
}

// The limit keeps a file that is no script from filling the list without bound, and a closing
// entry makes the cut visible.
TEST(WLDFileProblems, KeepAThousandAndSaySoWhenThereAreMore) {
    std::vector<std::string> lines(1500, "Stray;");
    TempDir dir;
    World world;
    world.LoadLines(dir, lines);
    // The 1000 problems kept and the one entry that says there are more. It is asserted because
    // the lines below index into the list.
    ASSERT_EQ(world.Problems().size(), 1001u);
    EXPECT_EQ(world.Problems()[999].m_Line, 1000);
    EXPECT_EQ(world.Problems()[999].m_Kind, Problem::Kind::UnknownLine);
    // The closing entry carries the line of the first problem left out, 1001, not the last line of
    // the file.
    const Problem& last = world.Problems().back();
    EXPECT_EQ(last.m_Line, 1001);
    EXPECT_EQ(last.m_Kind, Problem::Kind::TooMany);
    EXPECT_EQ(last.m_What, "more than 1000 problems: the rest are not listed");
}

// Random bytes must end in a list of problems or in one of the two value errors; another type of
// exception would fail the test.
TEST(WLDFileProblems, ABinaryFileIsNoScript) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(64 * 1024, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    TempDir dir;
    World world;
    // Both outcomes are accepted, and the checks below hold for either, since the problems found
    // before a value error are kept.
    try {
        world.Load(WriteFile(dir / "binary.wld", bytes));
    } catch (const std::invalid_argument&) { // a line that happens to start like a key
    } catch (const std::out_of_range&) {
    }
    // Asserted, because the first entry is read below.
    ASSERT_FALSE(world.Problems().empty());
    EXPECT_LE(world.Problems().size(), 1001u);
    // The first thing reported must be the broken encoding, which tells a user more about such a
    // file than the unknown lines that follow from it.
    EXPECT_EQ(world.Problems()[0].m_Kind, Problem::Kind::InvalidText);
    for (const Problem& problem : world.Problems()) {
        // 0 is allowed: it is the line of problems that belong to no line of the file, such as a
        // file without blocks.
        EXPECT_GE(problem.m_Line, 0);
        // Messages quote names taken from the file, so a raw line break in one would split a
        // problem over two lines of a listing.
        EXPECT_EQ(problem.m_What.find_first_of("\r\n"), std::string::npos); // one line each
    }
}

// Pins the text of each name on its own, so that a changed spelling shows up here directly and not
// only as a mismatch inside a long message.
TEST(WLDFileProblems, KindsHaveTheNamesThatToolsPrint) {
    using Kind = Problem::Kind;
    EXPECT_EQ(Problem::KindName(Kind::NestedBlock), "nested-block");
    EXPECT_EQ(Problem::KindName(Kind::UnclosedBlock), "unclosed-block");
    EXPECT_EQ(Problem::KindName(Kind::UnknownLine), "unknown-line");
    EXPECT_EQ(Problem::KindName(Kind::RepeatedKey), "repeated-key");
    EXPECT_EQ(Problem::KindName(Kind::NoBlock), "no-block");
    EXPECT_EQ(Problem::KindName(Kind::InvalidText), "invalid-text");
    EXPECT_EQ(Problem::KindName(Kind::TooMany), "too-many");
    EXPECT_EQ(Problem::KindName(Kind::MissingTerminator), "missing-terminator");
    EXPECT_EQ(Problem::KindName(Kind::UnresolvedReference), "unresolved-reference");
    EXPECT_EQ(Problem::KindName(Kind::ControlCharacter), "control-character");
}

} // namespace
