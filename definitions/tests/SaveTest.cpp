/*
 * Tests what saving a definitions database writes and what it leaves alone: the packing of records
 * into blocks, the table columns, the names added on the way, and the behaviour on failure. A test
 * loads a small database, edits it through its entries, saves it and then reads raw table values,
 * loads the result again or compares it with bytes the fixtures write. A save may add names to the
 * names table it resolves against, so that table has to be saved after the definitions. Apart from
 * this, a save leaves the loaded database as it was.
 */
#include "Testing.h"

#include <Morvane/Fixtures/FileSizeLimit.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Morvane;
using namespace Morvane::BIN::Testing;
using BIN::BINFile;
using BIN::NamesBINFile;
using Fixtures::DatabaseEntry;
using Fixtures::DefinitionsFile;
using Fixtures::FileSizeLimit;
using Fixtures::NamesTable;
using Fixtures::TempDir;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

// The second table of a saved file, as (FirstEntry, BlockOffset) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Rows(const std::vector<std::uint8_t>& file) {
    const std::size_t entries = U32At(file, 9);
    // The entry count is at offset 9 and the main table starts at 13 with 12 bytes per entry, so
    // the second table begins right behind it: for two entries at 13 + 24 = 37. It starts with its
    // own row count, followed by rows of 8 bytes. The last row closes the table, with the entry
    // count as its FirstEntry.
    const std::size_t at = 13 + 12 * entries;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    for (std::uint32_t r = 0; r < U32At(file, at); ++r)
        rows.emplace_back(U32At(file, at + 4 + 8 * r), U32At(file, at + 8 + 8 * r));
    return rows;
}

// Main-table column `column` (0 definition offset, 1 NameRef, 2 DefinitionIndex).
std::vector<std::uint32_t> Column(const std::vector<std::uint8_t>& file, int column) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < U32At(file, 9); ++i)
        values.push_back(U32At(file, 13 + 12 * i + 4 * column));
    return values;
}

std::vector<std::string> AllNames(const NamesBINFile& names) {
    std::vector<std::string> all;
    for (std::int32_t i = 0; i < names.EntryCount(); ++i)
        all.push_back(names.Entries(i)->Name());
    return all;
}

// Makes entries "e0", "e1" and so on with data of the given sizes. The names have two characters
// while there are at most ten entries, which matters where names count towards the block size.
std::vector<DatabaseEntry> Sized(const std::vector<std::size_t>& sizes) {
    std::vector<DatabaseEntry> entries;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        entries.push_back({'e' + std::to_string(i), "D", std::vector<std::uint8_t>(sizes[i], 7)});
    return entries;
}

} // namespace

TEST(BINFileSave, ALoadedFileSavesAsItWasWritten) {
    // The fixture packs and compresses as the library does, so a file without changes
    // comes back byte for byte, and the names table needs nothing new.
    for (const bool xbox : {false, true}) {
        SCOPED_TRACE(xbox ? "xbox" : "pc");
        auto entries = Fixtures::SampleEntries(2500, 3);
        entries[5].Name.clear();
        // Names and definitions beyond ASCII are found again in the names table, not added.
        entries[6].Name = "\xC9PR\xC9S_\x80";
        entries[7].Definition = "D\xC9TAIL";
        const auto database = Fixtures::BuildDatabase(entries, xbox);
        // Makes sure that the data fills several blocks, so that the comparison also covers where
        // blocks are closed.
        ASSERT_GT(database.Definitions.Blocks.size(), 5u);
        LoadedDatabase loaded(database);
        RecordingSink sink;
        sink.Initialize();
        // Drops what Initialize may have recorded, so that only the values from the save are
        // counted.
        sink.m_Values.clear();
        loaded.Defs().Save(loaded.m_Dir / "saved.bin", &sink);
        EXPECT_EQ(Fixtures::ReadFile(loaded.m_Dir / "saved.bin"),
                  Fixtures::WriteDefinitionsFile(database.Definitions));
        EXPECT_FALSE(loaded.m_Names.Modified());
        ASSERT_EQ(sink.m_Values.size(), 2501u); // one Update per entry, then End
        EXPECT_EQ(sink.m_Values.back(), 1.0f);
    }
}

// One database gets every kind of edit, is saved and is loaded again into new objects, so nothing
// can be carried over in memory. An entry without name and data is among the additions.
TEST(BINFileSave, SavedEntriesLoadBackTheSame) {
    for (const bool xbox : {false, true}) {
        SCOPED_TRACE(xbox ? "xbox" : "pc");
        LoadedDatabase loaded(Fixtures::SampleEntries(1200, 5), xbox);
        BINFile& defs = loaded.Defs();
        defs.Entries(3)->SetData(Bytes("changed"));
        defs.Entries(4)->SetName("\u00C9T\u00C9_RENAMED");
        defs.Entries(5)->SetDefinition("NEW_DEFINITION");
        defs.RemoveEntry(defs.Entries(6));
        defs.AddEntry("ADDED", "WEAPON", std::vector<std::uint8_t>(30000, 9));
        defs.AddEntry("", "EMPTY", {});

        const auto out = loaded.m_Dir / "saved.bin";
        defs.Save(out);
        // Must follow the save above, which adds the new names and definitions to the table. The
        // reloaded definitions refer to them by offset, so they need this file and not the one
        // loaded at first.
        loaded.m_Names.Save(loaded.m_Dir / "names-saved.bin");
        NamesBINFile names;
        names.Load(loaded.m_Dir / "names-saved.bin");
        BINFile again(names);
        again.Load(out);
        ASSERT_EQ(again.EntryCount(), defs.EntryCount());
        EXPECT_EQ(again.IsXBox(), xbox);
        for (std::int32_t i = 0; i < defs.EntryCount(); ++i) {
            SCOPED_TRACE(i);
            const auto before = defs.Entries(i), after = again.Entries(i);
            ASSERT_EQ(after->Name(), before->Name());
            ASSERT_EQ(after->NameEnum(), before->NameEnum());
            ASSERT_EQ(after->Definition(), before->Definition());
            ASSERT_EQ(after->Data(), before->Data());
        }
    }
}

// With no entries the main table is empty, but the parts around it are still written.
TEST(BINFileSave, AFileWithoutEntriesSavesAs29Bytes) {
    LoadedDatabase loaded({}, false);
    loaded.Defs().Save(loaded.m_Dir / "saved.bin");
    const auto bytes = Fixtures::ReadFile(loaded.m_Dir / "saved.bin");
    EXPECT_EQ(bytes, Fixtures::WriteDefinitionsFile(DefinitionsFile{}));
    EXPECT_EQ(bytes.size(), 29u);
}

// Each record takes its data plus a 2-byte offset, and on the Xbox also the name with its zero
// byte. A block takes records while the sum stays within 32768 bytes.
TEST(BINFileSave, BlocksCloseWhenTheNextRecordDoesNotFit) {
    struct Case {
        const char* what;
        bool xbox;
        std::vector<std::size_t> sizes;
        std::vector<std::uint32_t> firstEntries; // of each block, then the entry count
    };
    // Records of 16380 and 16384 bytes with their two offsets fill exactly 32768 bytes.
    const std::vector<Case> cases = {
        {"exactly full", false, {16380, 16384}, {0, 2}},
        {"one byte more", false, {16380, 16385}, {0, 1, 2}},
        {"the largest record", false, {32766, 1}, {0, 1, 2}},
        {"xbox exactly full", true, {16377, 16381}, {0, 2}}, // "e0\0" and "e1\0" count
        {"xbox names count", true, {16380, 16381}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A save needs a loaded file, so one entry is loaded and taken out again. The records
        // under test are added afterwards, which leaves all the packing to the save.
        LoadedDatabase loaded(Sized({1}), c.xbox);
        BINFile& defs = loaded.Defs();
        defs.RemoveEntry(defs.Entries(0));
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            defs.AddEntry('e' + std::to_string(i), "D", std::vector<std::uint8_t>(c.sizes[i], 1));
        defs.Save(loaded.m_Dir / "saved.bin");
        std::vector<std::uint32_t> first;
        for (const auto& row : Rows(Fixtures::ReadFile(loaded.m_Dir / "saved.bin")))
            first.push_back(row.first);
        EXPECT_THAT(first, ElementsAreArray(c.firstEntries));
    }
}

TEST(BINFileSave, ABlockHoldsAtMost2048Entries) {
    // Records of 1 byte take 3 bytes with their offsets, so 2048 of them fill only 6144 bytes. It
    // is the number of entries that closes the block here, not the size.
    LoadedDatabase loaded(Sized(std::vector<std::size_t>(4097, 1)), false);
    loaded.Defs().Save(loaded.m_Dir / "saved.bin");
    const auto rows = Rows(Fixtures::ReadFile(loaded.m_Dir / "saved.bin"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].first, 2048u);
    EXPECT_EQ(rows[2].first, 4096u);
    // The closing row: the third block holds only entry 4096, and the entry count follows.
    EXPECT_EQ(rows[3].first, 4097u);
}

// DefinitionIndex numbers the entries within their own definition, in list order and from 0, even
// when entries of other definitions stand between them.
TEST(BINFileSave, CountsEntriesPerDefinition) {
    LoadedDatabase loaded(
        {{"a1", "A", {}}, {"b1", "B", {}}, {"a2", "A", {}}, {"b2", "B", {}}, {"a3", "A", {}}},
        false);
    loaded.Defs().Save(loaded.m_Dir / "saved.bin");
    EXPECT_THAT(Column(Fixtures::ReadFile(loaded.m_Dir / "saved.bin"), 2),
                ElementsAre(0, 0, 1, 1, 2));
}

TEST(BINFileSave, AddsMissingNamesInEntryOrderNameFirst) {
    LoadedDatabase loaded({{"known", "KNOWN_DEF", Bytes("k")}}, false);
    BINFile& defs = loaded.Defs();
    NamesBINFile& names = loaded.m_Names;
    defs.AddEntry("", "UNNAMED_DEF", Bytes("u"));
    defs.AddEntry("fresh", "FRESH_DEF", Bytes("f"));
    // Names and definitions share one table: the name "known" is there already, and the definition
    // "fresh" finds the string added as a name for the entry before.
    defs.AddEntry("known", "fresh", Bytes("g"));
    defs.Save(loaded.m_Dir / "saved.bin");
    EXPECT_TRUE(names.Modified());
    EXPECT_THAT(AllNames(names),
                ElementsAre("known", "KNOWN_DEF", "UNNAMED_DEF", "fresh", "FRESH_DEF"));

    const auto bytes = Fixtures::ReadFile(loaded.m_Dir / "saved.bin");
    const auto offset = [&names](const char* name) { return names.GetEntryByName(name)->Offset(); };
    // An unnamed entry gets the NoNameRef marker and puts no empty string into the table.
    EXPECT_THAT(Column(bytes, 1), ElementsAre(offset("known"), Fixtures::NoNameRef, offset("fresh"),
                                              offset("known")));
    EXPECT_THAT(Column(bytes, 0), ElementsAre(offset("KNOWN_DEF"), offset("UNNAMED_DEF"),
                                              offset("FRESH_DEF"), offset("fresh")));
}

// Names are looked for where the previous one was found first: a later duplicate there
// must still give way to the first entry of that name.
TEST(BINFileSave, WritesTheFirstOffsetOfANameThatTheTableHoldsTwice) {
    TempDir dir;
    NamesTable table;
    table.Add("x");
    const auto first = table.Add("dup");
    const auto second = table.Add("dup");
    const auto y = table.Add("y");
    const auto definition = table.Add("D");
    DefinitionsFile file;
    file.Blocks.resize(1);
    // The file refers to the second "dup" twice, so on saving, the lookup for the second entry
    // starts right after a name that was just found.
    for (const auto name : {second, second, y})
        file.Blocks[0].Entries.push_back(
            {.DefinitionOffset = definition, .NameRef = name, .Data = Bytes("1")});
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    BINFile defs(names);
    defs.Load(Fixtures::WriteDefinitionsFile(dir / "defs.bin", file));
    defs.Save(dir / "saved.bin");
    EXPECT_THAT(Column(Fixtures::ReadFile(dir / "saved.bin"), 1), ElementsAre(first, first, y));
    EXPECT_FALSE(names.Modified());
}

TEST(BINFileSave, XboxNamesGoIntoTheBlocksAndNotIntoTheTable) {
    LoadedDatabase loaded({{"owl", "CREATURE", Bytes("1234")}}, true);
    BINFile& defs = loaded.Defs();
    defs.AddEntry("", "CREATURE", Bytes("z"));
    // Counted after the entry was added but before the save, so a difference could only come from
    // saving. CREATURE is in the table since the load.
    const std::int32_t before = loaded.m_Names.EntryCount();
    defs.Save(loaded.m_Dir / "saved.bin");
    EXPECT_EQ(loaded.m_Names.EntryCount(), before);
    const auto bytes = Fixtures::ReadFile(loaded.m_Dir / "saved.bin");
    // On the Xbox the NameRef column holds the name's enum value instead of an offset into the
    // names table, and 0 for an entry without a name.
    EXPECT_THAT(Column(bytes, 1), ElementsAre(Fixtures::NameEnum("owl"), 0u));

    DefinitionsFile expected;
    expected.SetXBox(true);
    const auto creature = loaded.m_Names.GetEntryByName("CREATURE")->Offset();
    expected.Blocks = {{.Entries = {{.DefinitionOffset = creature,
                                     .NameRef = Fixtures::NameEnum("owl"),
                                     .Name = "owl",
                                     .Data = Bytes("1234")},
                                    {.DefinitionOffset = creature,
                                     .NameRef = 0,
                                     .DefinitionIndex = 1,
                                     .Name = "",
                                     .Data = Bytes("z")}}}};
    // The empty name still takes its zero byte: 4 + "owl\0" + "1234" + "\0" + "z".
    EXPECT_EQ(Fixtures::BlockBytes(expected.Blocks[0], true).size(), 14u);
    EXPECT_EQ(bytes, Fixtures::WriteDefinitionsFile(expected));
}

// A save to another path works as a copy: the modified flags and the original file name stay. The
// first save adds "another" to the names table and the second finds it there, so both write the
// same offsets.
TEST(BINFileSave, LeavesTheFileAsItWasAndSavesTheSameTwice) {
    LoadedDatabase loaded(Fixtures::SampleEntries(50, 2), false);
    BINFile& defs = loaded.Defs();
    defs.Entries(1)->SetData(Bytes("x"));
    defs.AddEntry("another", "WEAPON", Bytes("y"));
    const auto originalName = defs.OriginalFileName();
    defs.Save(loaded.m_Dir / "one.bin");
    defs.Save(loaded.m_Dir / "two.bin");
    EXPECT_EQ(Fixtures::ReadFile(loaded.m_Dir / "one.bin"),
              Fixtures::ReadFile(loaded.m_Dir / "two.bin"));
    EXPECT_TRUE(defs.Modified());
    EXPECT_TRUE(defs.Entries(1)->Modified());
    EXPECT_FALSE(defs.Entries(2)->Modified());
    EXPECT_EQ(defs.OriginalFileName(), originalName);
    EXPECT_EQ(defs.EntryCount(), 51);
}

// The table passed to Save is used in place of the one the database was loaded with. It starts out
// empty and receives the names of all the entries, not just of the added one.
TEST(BINFileSave, ResolvesAgainstTheNamesTableItIsGiven) {
    LoadedDatabase loaded({{"a", "D", Bytes("1")}}, false);
    loaded.Defs().AddEntry("b", "E", Bytes("2"));
    NamesBINFile other;
    loaded.Defs().Save(loaded.m_Dir / "saved.bin", other);
    EXPECT_THAT(AllNames(other), ElementsAre("a", "D", "b", "E"));
    EXPECT_EQ(loaded.m_Names.EntryCount(), 2);
    EXPECT_FALSE(loaded.m_Names.Modified());
    // The first name is at offset 4, and "a" and "D" together take 12 bytes, so "b" is at 16.
    EXPECT_THAT(Column(Fixtures::ReadFile(loaded.m_Dir / "saved.bin"), 1), ElementsAre(4u, 16u));
}

// The size check has to come before names are added and before the target is written; otherwise a
// refused save would leave "NEW" in the names table or destroy the old file. The entry that is too
// large stands second, so that the first would already have been handled.
TEST(BINFileSave, RefusesAnOversizedRecordBeforeTouchingAnything) {
    for (const bool xbox : {false, true}) {
        SCOPED_TRACE(xbox ? "xbox" : "pc");
        // The largest record that fits is 32766 bytes: on the Xbox "big\0" takes 4 of them.
        // Entries refuse such data, but a load takes blocks of up to 65536 bytes.
        LoadedDatabase loaded(
            {{"a", "D", Bytes("1")}, {"big", "D", std::vector<std::uint8_t>(xbox ? 32763 : 32767)}},
            xbox);
        BINFile& defs = loaded.Defs();
        defs.Entries(0)->SetDefinition("NEW"); // a name that the save would add first
        const auto out = Fixtures::WriteFile(loaded.m_Dir / "saved.bin", Bytes("old"));
        const std::int32_t names = loaded.m_Names.EntryCount();
        try {
            defs.Save(out);
            ADD_FAILURE() << "no error";
        } catch (const std::length_error& error) {
            EXPECT_THAT(error.what(), HasSubstr("entry 1 (\"big\")"));
        }
        // The load put "a", "D" and "big" or fewer of them into the table; whatever the count was,
        // the refused save must not change it.
        EXPECT_EQ(loaded.m_Names.EntryCount(), names);
        EXPECT_FALSE(loaded.m_Names.Modified());
        EXPECT_EQ(Fixtures::ReadFile(out), Bytes("old"));
    }
}

TEST(BINFileSave, AShortWriteLeavesTheOldFile) {
    MORVANE_REQUIRE_FILE_SIZE_LIMIT();
    LoadedDatabase loaded(Fixtures::SampleEntries(200, 4), false);
    const auto out = Fixtures::WriteFile(loaded.m_Dir / "saved.bin", Bytes("old"));
    {
        // The main table alone ends at 13 + 12 * 200 = 2413 bytes, so the write cannot finish
        // within 1000.
        FileSizeLimit limit(1000);
        EXPECT_THROW(loaded.Defs().Save(out), std::system_error);
    }
    EXPECT_EQ(Fixtures::ReadFile(out), Bytes("old"));
    // Counting the directory's files shows that the failed save has also removed whatever it had
    // begun to write beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(loaded.m_Dir.Path()),
                            std::filesystem::directory_iterator()),
              3); // names.bin, defs.bin, saved.bin: no temporary left behind
}

// Entries can be added to a database that was never loaded, but saving it is refused before a file
// is created.
TEST(BINFileSave, NeedsALoad) {
    NamesBINFile names;
    BINFile defs(names);
    defs.AddEntry("a", "D", Bytes("1"));
    TempDir dir;
    EXPECT_THROW(defs.Save(dir / "saved.bin"), std::logic_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "saved.bin"));
}
