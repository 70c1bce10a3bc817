/*
 * Checks how a level is looked up by name in a map archive, from a file or from memory, and what
 * the lookup prints. The fixtures build an archive, Write puts it into the test's folder, STBFile
 * opens it, and GetLevel returns a level or null while its lines go to std::cout, where
 * CoutCapture collects them. The names after the graphics ids come from the one ContentManager
 * instance, which is shared by the whole process and therefore filled and cleared around each
 * test. Damaged archives must raise errors that say where the damage lies.
 */
#include "CoutCapture.h"

#include <Morvane/ContentManagement.h>
#include <Morvane/Fixtures/ByteWriter.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/StaticMap.h>
#include <Morvane/STB.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <locale>

using namespace Morvane;
using ContentManagement::ContentManager;
using ContentManagement::LinkDestination;
using Fixtures::Archive;
using Fixtures::FloraRecord;
using Fixtures::LevelBlock;
using Fixtures::StaticMap;
using Fixtures::TempDir;
using STB::STBFile;
using testing::HasSubstr;

namespace {
class STBFileTest : public testing::Test {
protected:
    void SetUp() override {
        // Cleared first too, so that objects registered elsewhere in the process cannot put names
        // into the dumps. Only 1000 and 2000 are known afterwards; other ids, such as 77 and 0,
        // are dumped with a question mark.
        ContentManager::Instance().Clear();
        ContentManager::Instance().AddObject(LinkDestination::Graphics, 1000, "tree_oak");
        ContentManager::Instance().AddObject(LinkDestination::Graphics, 2000, "bush");
    }
    void TearDown() override { ContentManager::Instance().Clear(); }

    // A second call with the same name replaces the archive, so tests that need two different ones
    // at once pass names of their own.
    std::filesystem::path Write(const Archive& archive, const char* name = "map.stb") {
        return Fixtures::WriteArchive(m_Dir / name, archive);
    }

    TempDir m_Dir;
};

// A record whose values show up formatting mistakes. U1 lies above the signed 32-bit range and U4
// and U5 above 127, so reading them as signed would print negative numbers. MX has eight digits,
// one more than the dump keeps, while RX has seven and stays whole. The two unused runs are set
// although the dump must not mention them.
FloraRecord Oak() {
    FloraRecord r;
    r.Graphics = {1000, 2000, 77};
    r.X = 1.5f;
    r.Y = -0.25f;
    r.U1 = 4000000000u;
    r.Unused24 = 0xFFFFFFFF;
    r.RX = 1234567.0f;
    r.RY = 0.1f;
    r.RZ = 1e-10f;
    r.MX = 12345678.0f;
    r.MY = -3.0f;
    r.NS = 5;
    r.Type = 6;
    r.U2 = 0;
    r.U3 = 7;
    r.U4 = 200;
    r.U5 = 255;
    r.Unused60 = 0xFFFFFFFF;
    return r;
}

// Floats carry seven significant digits: 12345678 becomes 1.234568e+07, and 1234567 is printed in
// full. The order of the lines is part of the expectation, with mx and my ahead of rx and ry.
const char* const OakDump = " gfx1: 1000 tree_oak\n"
                            " gfx2: 2000 bush\n"
                            " gfx3: 77 ?\n"
                            " x: 1.5\n"
                            " y: -0.25\n"
                            " mx: 1.234568e+07\n"
                            " my: -3\n"
                            " rx: 1234567\n"
                            " ry: 0.1\n"
                            " rz: 1e-10\n"
                            " u1: 4000000000\n"
                            " ns: 5\n"
                            " type: 6\n"
                            " u2: 0\n"
                            " u3: 7\n"
                            " u4: 200\n"
                            " u5: 255\n"
                            "\n";

// The dump of a default record: nothing is left out for being zero, and graphics id 0 is looked up
// like any other.
const char* const ZeroDump = " gfx1: 0 ?\n gfx2: 0 ?\n gfx3: 0 ?\n x: 0\n y: 0\n mx: 0\n my: 0\n"
                             " rx: 0\n ry: 0\n rz: 0\n u1: 0\n ns: 0\n type: 0\n u2: 0\n u3: 0\n"
                             " u4: 0\n u5: 0\n\n";

// The two levels have different numbers in their blocks, so the printed lines tell which block was
// read; Cave has no flora at all.
StaticMap ForestAndCave() {
    StaticMap map;
    map.Levels.push_back(
        {"Forest",
         {.Third = 11, .ThirdSize = 22, .ThirdOffset = 33, .Flora = {Oak(), FloraRecord{}}}});
    map.Levels.push_back({"Cave", {.Third = 1, .ThirdSize = 2, .ThirdOffset = 3}});
    return map;
}
} // namespace

TEST_F(STBFileTest, ReadsALevelAndWritesItsLines) {
    STBFile file;
    file.Open(Write(Fixtures::StaticMapArchive(ForestAndCave())));
    CoutCapture out;

    // Stored as Forest and asked for as FOREST: letter case does not matter, and the last header
    // line repeats the name as the caller spelled it.
    const auto forest = file.GetLevel("FOREST");
    ASSERT_NE(forest, nullptr);
    EXPECT_EQ(out.Take(), std::string("3rd: 11\n3rdsize: 22\noffset 3rd: 33\nSTB Level: FOREST\n") +
                              OakDump + ZeroDump);
    // Fatal on a mismatch, because the lines below index into the records.
    ASSERT_EQ(forest->FloraCount(), 2);
    const STB::Flora& oak = forest->Flora(0);
    EXPECT_EQ(oak.GraphicsID(0), 1000u);
    EXPECT_EQ(oak.GraphicsID(2), 77u);
    EXPECT_EQ(oak.X(), 1234567.0f); // X and Y are the fields dumped as rx and ry
    EXPECT_EQ(oak.Y(), 0.1f);
    EXPECT_EQ(forest->Flora(1).X(), 0.0f);
    EXPECT_THROW(forest->Flora(2), std::out_of_range);
    EXPECT_THROW(forest->Flora(-1), std::out_of_range);

    const auto cave = file.GetLevel("cave");
    ASSERT_NE(cave, nullptr);
    EXPECT_EQ(cave->FloraCount(), 0);
    EXPECT_EQ(out.Take(), "3rd: 1\n3rdsize: 2\noffset 3rd: 3\nSTB Level: cave\n");

    // A missing level is an ordinary result, null and one printed line, not an exception.
    EXPECT_EQ(file.GetLevel("Swamp"), nullptr);
    EXPECT_EQ(out.Take(), "STB: Level Swamp not found\n");
}

TEST_F(STBFileTest, ReadsALevelFromMemoryAsFromTheFile) {
    const auto path = Write(Fixtures::StaticMapArchive(ForestAndCave()));
    STBFile fromFile;
    fromFile.Open(path);
    STBFile fromMemory;
    // The second argument names the bytes, since there is no path to take a name from; error
    // messages carry it.
    fromMemory.Open(Fixtures::ReadFile(path), "map in memory.stb");
    CoutCapture out;
    const auto expected = fromFile.GetLevel("forest");
    // Taking the text also empties the capture, so the next Take holds only what the in-memory
    // lookup printed.
    const std::string lines = out.Take();
    const auto forest = fromMemory.GetLevel("forest");
    EXPECT_EQ(out.Take(), lines);
    ASSERT_NE(forest, nullptr);
    ASSERT_EQ(forest->FloraCount(), expected->FloraCount());
    for (std::int32_t i = 0; i < forest->FloraCount(); ++i) {
        EXPECT_EQ(forest->Flora(i).GraphicsID(0), expected->Flora(i).GraphicsID(0));
        EXPECT_EQ(forest->Flora(i).X(), expected->Flora(i).X());
    }
    EXPECT_EQ(fromMemory.GetLevel("swamp"), nullptr);
    fromMemory.Close();
    // A closed file raises std::logic_error, which keeps it apart from the null of a level that is
    // not in the table.
    EXPECT_THROW(fromMemory.GetLevel("forest"), std::logic_error);
}

TEST_F(STBFileTest, EachCallReadsANewLevelThatOutlivesTheArchive) {
    auto file = std::make_unique<STBFile>();
    file->Open(Write(Fixtures::StaticMapArchive(ForestAndCave())));
    CoutCapture out;
    auto first = file->GetLevel("Forest");
    // Changes the first level before the second is read. If both calls handed out one shared
    // level, the second would show 9 and its dump would differ.
    first->Flora(0).SetX(9.0f);
    auto second = file->GetLevel("Forest");
    EXPECT_EQ(out.Take(), std::string("3rd: 11\n3rdsize: 22\noffset 3rd: 33\nSTB Level: Forest\n") +
                              OakDump + ZeroDump +
                              "3rd: 11\n3rdsize: 22\noffset 3rd: 33\nSTB Level: Forest\n" +
                              OakDump + ZeroDump);
    // The archive object is gone from here on, so the levels must own their records.
    file.reset();
    EXPECT_EQ(first->Flora(0).X(), 9.0f);
    EXPECT_EQ(second->Flora(0).X(), 1234567.0f);
    EXPECT_EQ(second->Flora(0).GraphicsID(1), 2000u);
}

TEST_F(STBFileTest, TheLaterOfTwoPairsWithOneNameWins) {
    StaticMap map;
    // Both spellings fold to one name, and the pair that comes later in the table, the one with
    // Third 2, must be found.
    map.Levels.push_back({"Dup", {.Third = 1}});
    map.Levels.push_back({"DUP", {.Third = 2}});
    map.Levels.push_back({"\x8A\xC9t\x9F", {.Third = 3}}); // letters beyond ASCII: ŠÉtŸ
    map.Levels.push_back({"\x9A\xE9T\xFF", {.Third = 4}}); // šéTÿ, the same name
    STBFile file;
    file.Open(Write(Fixtures::StaticMapArchive(map)));
    CoutCapture out;
    EXPECT_NE(file.GetLevel("dup"), nullptr);
    EXPECT_THAT(out.Take(), testing::StartsWith("3rd: 2\n"));
    // The table stores one byte per letter while the caller passes UTF-8. This spelling mixes
    // upper and lower case so that it equals neither stored name, and it still has to find the
    // later one.
    EXPECT_NE(file.GetLevel("\u0160\u00E9t\u00FF"), nullptr);
    EXPECT_THAT(out.Take(), testing::StartsWith("3rd: 4\n"));
}

TEST_F(STBFileTest, AnEmptyTableFindsNothing) {
    STBFile file;
    file.Open(Write(Fixtures::StaticMapArchive({})));
    CoutCapture out;
    EXPECT_EQ(file.GetLevel("Forest"), nullptr);
    // An empty name is looked up like any other, which leaves two spaces in the printed line.
    EXPECT_EQ(file.GetLevel(""), nullptr);
    EXPECT_EQ(out.Take(), "STB: Level Forest not found\nSTB: Level  not found\n");
}

namespace {
// Opens up the position of the underlying file, so that a test can see which calls read from it.
class PositionedMap : public STBFile {
public:
    std::int64_t Position() { return File()->Position(); }
    void SetPosition(std::int64_t position) { File()->SetPosition(position); }
};
} // namespace

TEST_F(STBFileTest, OnlyTheTableAndTheLevelsMoveTheFile) {
    const Archive archive = Fixtures::StaticMapArchive(ForestAndCave());
    PositionedMap file;
    file.Open(Write(archive));
    CoutCapture out;
    EXPECT_EQ(file.GetLevel("Swamp"), nullptr); // builds the table: the file is after it
    // The table is the first entry and the data of the entries follow one another, so the end of
    // the table is the start of entry 1, Forest's block. In the same way Forest ends where entry 2
    // begins.
    EXPECT_EQ(file.Position(), Fixtures::ArchiveDataOffset(archive, 1));
    // A mark that reading the table or a level would move; if it is still there after the next
    // lookup, the table was not read again.
    file.SetPosition(5);
    EXPECT_EQ(file.GetLevel("Swamp"), nullptr); // the lookup alone does not move it
    EXPECT_EQ(file.Position(), 5);
    EXPECT_NE(file.GetLevel("Forest"), nullptr); // after the level's last flora record
    EXPECT_EQ(file.Position(), Fixtures::ArchiveDataOffset(archive, 2));
}

TEST_F(STBFileTest, AnotherArchiveGetsItsOwnTable) {
    StaticMap a, b;
    a.Levels.push_back({"Alpha", {}});
    b.Levels.push_back({"Beta", {}});
    STBFile file;
    CoutCapture out;
    EXPECT_THROW(file.GetLevel("Alpha"), std::logic_error); // not open yet
    file.Open(Write(Fixtures::StaticMapArchive(a), "a.stb"));
    EXPECT_NE(file.GetLevel("Alpha"), nullptr);
    // Opening a second archive with the same object must drop the first one's table, or alpha
    // would still be found below.
    file.Open(Write(Fixtures::StaticMapArchive(b), "b.stb"));
    EXPECT_NE(file.GetLevel("beta"), nullptr);
    EXPECT_EQ(file.GetLevel("alpha"), nullptr);
    file.Close();
    EXPECT_THROW(file.GetLevel("beta"), std::logic_error);
}

TEST_F(STBFileTest, DumpUsesTheStreamsLocaleAndRestoresItsFormat) {
    // Decimal comma, and dots between groups of three digits: the string \3 holds the byte value
    // 3, not the character. With it a plain stream would print 1000000 as 1.000.000.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    StaticMap map;
    FloraRecord record;
    record.Graphics = {1234567, 0, 0};
    record.X = 2.5f;
    record.U1 = 1000000;
    map.Levels.push_back({"L", {.Third = 1000000, .Flora = {record}}});
    STBFile file;
    file.Open(Write(Fixtures::StaticMapArchive(map)));

    // The locale takes ownership of the facet and deletes it with its last user, so there is no
    // delete here.
    const std::locale previous = std::cout.imbue(std::locale(std::locale::classic(), new Comma));
    // Settings that would spoil the dump if it took them over: 1000000 would come out as f4240 and
    // 2,5 as 2,50.
    std::cout << std::hex << std::fixed << std::setprecision(2);
    std::string text;
    {
        // The inner scope gives std::cout its own buffer back before the checks, and the text is
        // copied out first because the capture does not outlive it.
        CoutCapture out;
        file.GetLevel("L");
        text = out.Take();
    }
    EXPECT_TRUE(std::cout.flags() & std::ios_base::hex);
    EXPECT_TRUE(std::cout.flags() & std::ios_base::fixed);
    EXPECT_EQ(std::cout.precision(), 2);
    // std::cout belongs to the whole test program, so the defaults and the former locale are put
    // back by hand.
    std::cout << std::dec << std::defaultfloat << std::setprecision(6);
    std::cout.imbue(previous);

    // The whole numbers must come out ungrouped and in decimal, while the float does take the
    // locale's comma.
    EXPECT_THAT(text, HasSubstr("3rd: 1000000\n"));
    EXPECT_THAT(text, HasSubstr(" gfx1: 1234567 ?\n"));
    EXPECT_THAT(text, HasSubstr(" x: 2,5\n"));
    EXPECT_THAT(text, HasSubstr(" u1: 1000000\n"));
}

// Each case damages one thing, and its field is the text the message must contain besides the path
// and the offset.
TEST_F(STBFileTest, DamagedTablesAndBlocksRaiseNamingFileOffsetAndField) {
    struct Case {
        const char* label;
        std::function<Archive()> make;
        const char* field;
    };
    // Builds an archive whose only entry is the level table, so a case can supply its raw bytes.
    const auto withTable = [](std::vector<std::uint8_t> table) {
        Archive archive;
        archive.Entries.push_back(
            {.Name = "__static_map_common_header__", .Data = std::move(table)});
        return archive;
    };
    const std::vector<Case> cases = {
        {"no common header", [] { return Archive{.Entries = {{.Name = "levels\\a.lev"}}}; },
         "__STATIC_MAP_COMMON_HEADER__"},
        {"level count",
         [&] {
             // The count claims 1000 pairs while the table holds one.
             return withTable(Fixtures::WriteLevelTable({{"a", 0}}, 1000));
         },
         "LevelCount 1000"},
        {"name without zero",
         [&] {
             // One pair whose name runs for 300 bytes with no zero among the first 256, the limit
             // within which a name must end.
             Fixtures::ByteWriter table;
             table.U32(1).Fill(300, 'n').U32(0);
             return withTable(table.Take());
         },
         "within 256 bytes"},
        {"table past the end",
         [&] {
             // Moves the entry to two bytes before the end of the archive, so that not even the
             // four-byte count fits. The archive is written once just to learn its size.
             Archive archive = withTable(Fixtures::WriteLevelTable({{"a", 0}}));
             archive.Entries[0].FileOffset =
                 static_cast<std::uint32_t>(Fixtures::WriteArchive(archive).size() - 2);
             return archive;
         },
         "LevelCount"},
        {"block past the end",
         [&] {
             // The table itself is sound; only the block it points to lies far beyond the end of
             // the small file.
             return withTable(Fixtures::WriteLevelTable({{"a", 0x7FFFFFF0}}));
         },
         "STBLevBaseHeader"},
        {"more flora than bytes",
         [] {
             // The block announces 1000 records and holds one.
             StaticMap map;
             map.Levels.push_back({"a", {.Flora = {FloraRecord{}}, .FloraCount = 1000}});
             return Fixtures::StaticMapArchive(map);
         },
         "FloraCount 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = Write(c.make());
        // Both ways of opening must give the same details, so the bytes are opened under the path
        // as their name.
        for (const bool inMemory : {false, true}) {
            SCOPED_TRACE(inMemory ? "from memory" : "from the file");
            STBFile file;
            if (inMemory)
                file.Open(Fixtures::ReadFile(path), path);
            else
                file.Open(path);
            CoutCapture out;
            for (int attempt = 0; attempt < 2; ++attempt) { // a failed table is not kept
                try {
                    file.GetLevel("A");
                    // Records the failure without throwing, so the second attempt still runs.
                    ADD_FAILURE() << "no error";
                } catch (const std::runtime_error& error) {
                    EXPECT_THAT(error.what(), HasSubstr(path.string()));
                    EXPECT_THAT(error.what(), HasSubstr("offset 0x"));
                    EXPECT_THAT(error.what(), HasSubstr(c.field));
                }
            }
        }
    }
}
