/*
 * Checks the round trip between a map archive and its JSON document: LevelFile::Export turns the
 * levels of an archive opened by an STBWriter into text, the tests edit that text as a JSON tree,
 * and LevelFile::Import applies it to a writer. The fixture writes a new archive for each of its
 * tests. Imports change the writer in memory, and the file on disk follows with Update. The
 * fingerprints that a document carries under "exported" let an import tell what the document
 * changed from what the archive changed since, which the merge test relies on.
 */
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/StaticMap.h>
#include <Morvane/LevelFile/LevelFile.h>
#include <Morvane/Tool/Fingerprint.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>

using namespace Morvane;
using Fixtures::FloraRecord;
using Fixtures::StaticMap;
using Fixtures::TempDir;
using Json = nlohmann::ordered_json;
using STB::STBWriter;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

/// Two levels whose records hold every kind of value that a float or byte can.
StaticMap Sample() {
    // Two levels of three flora records each; the tests below count on indices 0 to 2, and on
    // record 1 of level 0 being the odd one.
    StaticMap map = Fixtures::SampleStaticMap(2, 3);
    map.Levels[0].Name = "Greywater_Bay";
    FloraRecord& odd = map.Levels[0].Block.Flora[1];
    // Set through its bits, since JSON numbers have no NaN and the payload 0x1234 has to survive
    // as well.
    odd.X = std::bit_cast<float>(0x7FC01234u); // a NaN with a payload
    odd.Y = -std::numeric_limits<float>::infinity();
    odd.RX = -0.0f;
    // The smallest positive subnormal float: one bit lost in rounding would make it zero.
    odd.RY = std::bit_cast<float>(0x00000001u);
    odd.RZ = 0.1f;
    odd.MX = std::numeric_limits<float>::max();
    // 16777217 is 2^24 + 1, halfway between two floats, and is stored as 16777216.
    odd.MY = 16777217.0f; // rounds: not every integer is a float
    // Four different bytes, so that a swapped byte order shows.
    odd.Unused24 = 0xA1B2C3D4u;
    odd.Unused60 = 0xFFFFFFFFu;
    odd.U5 = 255;
    odd.U1 = 0xFFFFFFFFu;
    return map;
}

// Gives each test its own temporary directory with the sample archive in it, so that a test may
// update the file without disturbing another.
class LevelFileTest : public testing::Test {
protected:
    void SetUp() override {
        m_Path = Fixtures::WriteArchive(m_Dir / "map.stb", Fixtures::StaticMapArchive(Sample()));
    }

    /// The export of every level, parsed.
    Json Exported() const { return Json::parse(LevelFile::Export(STBWriter(m_Path), {}, "map")); }

    TempDir m_Dir;
    std::filesystem::path m_Path;
};

TEST_F(LevelFileTest, AnUnchangedExportImportsAsNoChangeWithEveryByteTheSame) {
    // One writer serves both the export and the imports, so the first import meets exactly the
    // state that was exported.
    STBWriter writer(m_Path);
    const std::string text = LevelFile::Export(writer, {}, "map");
    const auto result = LevelFile::Import(writer, text, "map.json");
    EXPECT_FALSE(result.Any());
    EXPECT_FALSE(writer.Modified());

    // Every byte of every record and field read back: import into a level of another name.
    Json document = Json::parse(text);
    // Under a new name a level counts as an addition, so its bytes must come from the document and
    // cannot be left over from the archive.
    for (auto& level : document["levels"])
        level["name"] = "copy_" + level["name"].get<std::string>();
    // A complete document would remove the two original levels, which it no longer names, and they
    // are needed for the comparison below.
    document["complete"] = false;
    LevelFile::Import(writer, document.dump(), "copy.json");
    for (const char* name : {"Greywater_Bay", "Level_2"}) {
        const auto original = writer.GetLevel(name);
        const auto copy = writer.GetLevel(std::string("copy_") + name);
        ASSERT_NE(copy, nullptr) << name;
        // Whole blocks are compared, not floats: a NaN is unequal to itself, and -0.0 equals 0.0.
        EXPECT_EQ(copy->Block(), original->Block()) << name;
    }
    // The odd values as the document writes them.
    const Json exported = Exported();
    const Json& odd = exported["levels"][0]["flora"][1];
    // Floats that JSON cannot express are written as their bits, highest digit first, unlike the
    // unused runs, which follow the byte order of the file.
    EXPECT_EQ(odd["x"], "0x7fc01234");
    EXPECT_EQ(odd["y"], "0xff800000");
    EXPECT_EQ(odd["unused24"], "d4c3b2a1"); // in file order
    // The text is compared: 0.1f widened to a double would print as 0.10000000149011612, so this
    // shows that the short form was written.
    EXPECT_EQ(odd["rz"].dump(), "0.1");
    // As numbers -0.0 and 0.0 are equal, so only the text shows that the sign was kept.
    EXPECT_EQ(odd["rx"].dump(), "-0.0");
}

// Documents exported earlier must still merge: each level's fingerprints are those of its
// whole block, its fields and each record, as they were made from copies of them.
TEST_F(LevelFileTest, RecordsTheFingerprintsOfTheBlockTheFieldsAndEachRecord) {
    const STBWriter writer(m_Path);
    // Copies the list out of the temporary document, which is gone after this statement.
    const Json exported = Exported()["exported"];
    ASSERT_EQ(exported.size(), 2u);
    for (const Json& item : exported) {
        const auto level = writer.GetLevel(item["name"].get<std::string>());
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(item["fingerprint"], Tool::Fingerprinter().AddBytes(level->Block()).Text());
        EXPECT_EQ(item["fields"], Tool::Fingerprinter().AddBytes(level->Fields()).Text());
        // The record fingerprints stand in one string without separators, 16 digits per record: 48
        // digits for the three records here.
        std::string records;
        for (std::int32_t i = 0; i < level->FloraCount(); ++i)
            records += Tool::Fingerprinter().AddBytes(level->Flora(i).Bytes()).Text();
        EXPECT_EQ(item["records"], records);
    }
}

TEST(LevelFileExportTest, WrittenInPiecesIsTheTextWrittenWhole) {
    // Records enough for a text of several pieces, and a level without any.
    StaticMap map = Fixtures::SampleStaticMap(3, 0);
    // Level 1 gets 6000 records while levels 0 and 2 stay empty, so the pieces must also join
    // correctly around empty arrays.
    map.Levels[1].Block = Fixtures::SampleStaticMap(1, 6000).Levels[0].Block;
    TempDir dir;
    const auto path = Fixtures::WriteArchive(dir / "map.stb", Fixtures::StaticMapArchive(map));
    const STBWriter writer(path);
    std::vector<std::string> pieces;
    // The pieces are copied into strings, since a string_view owns no text.
    LevelFile::Export(writer, {}, "map",
                      [&](std::string_view piece) { pieces.emplace_back(piece); });
    std::string joined;
    for (const std::string& piece : pieces)
        joined += piece;
    // With a single piece the comparison below would say nothing about joining.
    EXPECT_GT(pieces.size(), 1u);
    EXPECT_EQ(joined, LevelFile::Export(writer, {}, "map"));
    EXPECT_EQ(Json::parse(joined)["levels"][1]["flora"].size(), 6000u);
}

TEST_F(LevelFileTest, AppliesChangesAdditionsAndForACompleteDocumentRemovals) {
    Json document = Exported();
    EXPECT_EQ(document["complete"], true);
    // A reference into the document, used only until the list of levels is changed below, which
    // may move its elements.
    auto& flora = document["levels"][0]["flora"];
    flora[0]["rx"] = 12.5;
    flora[0]["u2"] = 200;
    // The former record 2 becomes record 1, leaving two records.
    flora.erase(1);
    // Copied after the edits, so the new level has the same two records.
    Json added = document["levels"][0];
    added["name"] = "New_Level";
    added.erase("fields");       // zeros for a new level
    // The level is still listed under "exported", which is how the import knows that the document
    // once held it and dropped it.
    document["levels"].erase(1); // Level_2 goes
    document["levels"].push_back(added);

    STBWriter writer(m_Path);
    const auto result = LevelFile::Import(writer, document.dump(), "edit.json");
    EXPECT_THAT(result.m_Changed, ElementsAre("Greywater_Bay"));
    EXPECT_THAT(result.m_Added, ElementsAre("New_Level"));
    EXPECT_THAT(result.m_Removed, ElementsAre("Level_2"));
    // Writes the changes to the file, so that the second writer reads them from disk.
    writer.Update();

    const STBWriter back(m_Path);
    EXPECT_THAT(back.LevelNames(), ElementsAre("Greywater_Bay", "New_Level"));
    // Level names are found regardless of case.
    const auto level = back.GetLevel("greywater_bay");
    ASSERT_EQ(level->FloraCount(), 2);
    // X() gives the value that the document calls "rx", not the one it calls "x".
    EXPECT_EQ(level->Flora(0).X(), 12.5f);
    EXPECT_EQ(level->Flora(0).Bytes()[56], 200);
    EXPECT_EQ(back.GetLevel("New_Level")->Fields(), STB::Level::BlockFields{});

    // A document of some levels removes none.
    STBWriter again(m_Path);
    // One of the two levels is named, again in another case, so the export marks itself as
    // incomplete and its import leaves Greywater_Bay alone.
    const std::string some = LevelFile::Export(again, {"NEW_LEVEL"}, "map");
    EXPECT_EQ(Json::parse(some)["complete"], false);
    EXPECT_FALSE(LevelFile::Import(again, some, "some.json").Any());
    EXPECT_THROW(LevelFile::Export(again, {"No_Such"}, "map"), std::out_of_range);
}

TEST_F(LevelFileTest, MergesRecordByRecordWhatTheDocumentChangedSinceTheExport) {
    // Taken before the archive changes, so its fingerprints describe the common starting point of
    // both sides.
    const Json base = Exported();
    STBWriter writer(m_Path);
    // Since the export the archive had record 1 changed and a level added.
    auto level = writer.GetLevel("Greywater_Bay");
    // SetX changes what the document calls "rx"; the document still holds the old value of this
    // record.
    level->Flora(1).SetX(7.5f);
    writer.SetLevel("Greywater_Bay", *level);
    writer.SetLevel("Added_Since", STB::Level());

    Json document = base;
    document["levels"][0]["flora"][0]["rx"] = 12.5;
    // Replaces the first byte, two digits, and keeps the length of 340 digits that the import
    // demands.
    document["levels"][0]["fields"] =
        "ff" + base["levels"][0]["fields"].get<std::string>().substr(2);
    auto result = LevelFile::Import(writer, document.dump(), "edit.json");
    EXPECT_TRUE(result.m_Merged);
    EXPECT_THAT(result.m_Changed, ElementsAre("Greywater_Bay"));
    EXPECT_TRUE(result.m_Conflicts.empty());
    level = writer.GetLevel("Greywater_Bay");
    EXPECT_EQ(level->Flora(0).X(), 12.5f);
    // The document's older value does not overwrite this one: its record still matches the
    // fingerprint of the export, so only the archive changed it.
    EXPECT_EQ(level->Flora(1).X(), 7.5f);
    EXPECT_EQ(level->Fields()[0], 0xFF);
    EXPECT_TRUE(writer.GetLevel("Added_Since")); // the complete document never held it

    // A record changed on both sides to different values: nothing applied until settled.
    document = base;
    // The writer has 7.5 here and the export had -0.0, so the three values differ and neither side
    // can simply win.
    document["levels"][0]["flora"][1]["rx"] = 8.5;
    document["levels"][1]["flora"][0]["rx"] = 9.5; // a change of its own, held back too
    result = LevelFile::Import(writer, document.dump(), "edit.json");
    ASSERT_EQ(result.m_Conflicts.size(), 1u);
    EXPECT_THAT(result.m_Conflicts[0].m_Records, ElementsAre(1));
    EXPECT_FALSE(result.m_Conflicts[0].m_Fields);
    EXPECT_TRUE(result.Unsettled());
    // One conflict holds back the whole document, including the change to Level_2 that conflicts
    // with nothing.
    EXPECT_FALSE(result.Any());
    EXPECT_EQ(writer.GetLevel("Greywater_Bay")->Flora(1).X(), 7.5f);
    EXPECT_EQ(writer.GetLevel("Level_2")->Flora(0).X(),
              base["levels"][1]["flora"][0]["rx"].get<float>());
    // Keeping the archive's record settles the conflict and leaves Greywater_Bay as it was, so
    // Level_2 is the one level reported as changed.
    result =
        LevelFile::Import(writer, document.dump(), "edit.json", LevelFile::Preference::Archive);
    EXPECT_THAT(result.m_Changed, ElementsAre("Level_2"));
    EXPECT_EQ(writer.GetLevel("Greywater_Bay")->Flora(1).X(), 7.5f);
    result =
        LevelFile::Import(writer, document.dump(), "edit.json", LevelFile::Preference::Document);
    EXPECT_EQ(writer.GetLevel("Greywater_Bay")->Flora(1).X(), 8.5f);
    // The document has the exported value here, which counts as unchanged, so the 12.5 of the
    // first import stays even when the document is preferred.
    EXPECT_EQ(writer.GetLevel("Greywater_Bay")->Flora(0).X(), 12.5f);
}

TEST_F(LevelFileTest, RefusesBadDocumentsNamingTheLevelAndRecordAndAppliesNothing) {
    // Each case makes one fault in an otherwise valid document and gives a part of the message
    // expected for it.
    const struct {
        const char* label;
        std::function<void(Json&)> edit;
        const char* expected;
    } cases[] = {
        {"byte out of range", [](Json& d) { d["levels"][0]["flora"][2]["u3"] = 256; },
         "level 0 \"Greywater_Bay\", flora record 2: /levels/0/flora/2/u3: must be an integer "
         "from 0 to 255, not 256"},
        {"negative id", [](Json& d) { d["levels"][1]["flora"][0]["graphics"][1] = -1; },
         "level 1 \"Level_2\", flora record 0: /levels/1/flora/0/graphics/1"},
        {"id past 32 bits", [](Json& d) { d["levels"][1]["flora"][0]["ns"] = 4294967296; },
         "flora record 0: /levels/1/flora/0/ns: must be an integer from 0 to 4294967295"},
        {"float past its range", [](Json& d) { d["levels"][0]["flora"][0]["mx"] = 1e39; },
         "beyond the range of a 32-bit float"},
        {"unknown field", [](Json& d) { d["levels"][0]["flora"][0]["colour"] = 1; },
         "flora record 0: /levels/0/flora/0/colour: unknown field"},
        {"unknown level field", [](Json& d) { d["levels"][1]["size"] = 1; },
         "level 1 \"Level_2\": /levels/1/size: unknown field"},
        {"name of two levels", [](Json& d) { d["levels"][1]["name"] = "GREYWATER_bay"; },
         "level 1 \"GREYWATER_bay\": /levels/1/name: names the level of level 0"},
        {"name too long", [](Json& d) { d["levels"][1]["name"] = std::string(256, 'n'); },
         "256 bytes long"},
        {"name without 8-bit form",
         [](Json& d) { d["levels"][1]["name"] = "\xE6\x97\xA5\xE6\x9C\xAC"; },
         "8-bit text cannot hold"},
        {"short fields", [](Json& d) { d["levels"][0]["fields"] = "00"; },
         "/levels/0/fields: must be 340 hexadecimal digits"},
        {"bad unused run", [](Json& d) { d["levels"][0]["flora"][0]["unused60"] = "zz000000"; },
         "/levels/0/flora/0/unused60: must be 8 hexadecimal digits"},
        {"missing field", [](Json& d) { d["levels"][0]["flora"][0].erase("type"); },
         "/levels/0/flora/0/type: missing"},
        {"short fingerprint", [](Json& d) { d["exported"][0]["fingerprint"] = "abc"; },
         "/exported/0/fingerprint: must be 16 hexadecimal digits, not \"abc\""},
        {"cut record fingerprints",
         [](Json& d) {
             // Drops one digit, leaving 47 where three records need 48.
             d["exported"][0]["records"] = d["exported"][0]["records"].get<std::string>().substr(1);
         },
         "/exported/0/records: must be 16 hexadecimal digits per flora record"},
        {"exported item without fields", [](Json& d) { d["exported"][1].erase("fields"); },
         "/exported/1/fields: missing"},
        {"exported item of no object", [](Json& d) { d["exported"][1] = 3; },
         "/exported/1: must be an object, not 3"},
        {"unknown exported field", [](Json& d) { d["exported"][0]["size"] = 1; },
         "/exported/0/size: unknown field"},
        {"level exported twice", [](Json& d) { d["exported"][1]["name"] = "GREYWATER_BAY"; },
         "/exported/1/name: names a level exported before it"},
    };
    // The bytes of the file, to show at the end that no refused import reached the disk.
    const auto before = Fixtures::ReadFile(m_Path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json document = Exported();
        document["levels"][0]["flora"][0]["rx"] = 99.0; // a change that must not be applied
        c.edit(document);
        STBWriter writer(m_Path);
        try {
            LevelFile::Import(writer, document.dump(), "edit.json");
            ADD_FAILURE() << "accepted";
        } catch (const LevelFile::ImportError& error) {
            // One fault must give one problem, without others following from it; the lines below
            // also need the element to exist.
            ASSERT_EQ(error.Problems().size(), 1u);
            EXPECT_THAT(error.Problems()[0], HasSubstr(c.expected));
            EXPECT_THAT(error.Problems()[0], HasSubstr("edit.json"));
            EXPECT_THAT(error.what(), HasSubstr("nothing written"));
        }
        EXPECT_FALSE(writer.Modified());
        // 0.5 is the sample's own value; 99 would mean that the valid edit was applied before the
        // fault was found.
        EXPECT_EQ(writer.GetLevel("Greywater_Bay")->Flora(0).X(), 0.5f);
    }
    STBWriter writer(m_Path);
    // Text that is not JSON at all must arrive as an ImportError too, not as an exception of the
    // JSON library.
    EXPECT_THROW(LevelFile::Import(writer, "{\"levels\": [", "cut.json"), LevelFile::ImportError);
    EXPECT_EQ(Fixtures::ReadFile(m_Path), before);
}

} // namespace
