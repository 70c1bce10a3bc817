/*
 * Tests how a definitions file is loaded over a names table, and how its entries are then found,
 * changed, added and removed. Most tests write a small file to a temporary directory and load it,
 * or let LoadedDatabase do so. A file that refers to texts needs its names table loaded first,
 * because its entries name them by offset. Many tests check that the lookups by name, by value and
 * by definition stay true after each edit, and which entry wins among equals. Others check that
 * entries stay usable after their file has dropped them or is gone.
 */
#include "Testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

using namespace Morvane;
using namespace Morvane::BIN::Testing;
using BIN::BINFile;
using BIN::NamesBINFile;
using Fixtures::DatabaseEntry;
using Fixtures::DefinitionBlock;
using Fixtures::DefinitionsFile;
using Fixtures::NamesTable;
using Fixtures::TempDir;
using testing::ElementsAre;

namespace {

// The order of the entries is kept, so a comparison with ElementsAre also checks the order in
// which a lookup returns them.
std::vector<std::string> NamesOf(const std::vector<std::shared_ptr<BIN::BINEntry>>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry->Name());
    return names;
}

// zlib's own compress2 at `level`, as other tools write blocks.
Fixtures::BlockCompressor ZlibCompressor(int level) {
    // The level is captured by value because the returned function outlives this call.
    return [level](std::span<const std::uint8_t> bytes) {
        // compressBound gives the room needed in the worst case. compress2 reads that capacity
        // from size and writes the real length back, to which the buffer is cut at the end.
        uLongf size = compressBound(static_cast<uLong>(bytes.size()));
        std::vector<std::uint8_t> out(size);
        if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level) !=
            Z_OK)
            throw std::runtime_error("compress2 failed");
        out.resize(size);
        return out;
    };
}

} // namespace

TEST(BINFile, LoadsAPCFileOverItsNamesTable) {
    TempDir dir;
    NamesTable table;
    const auto weapon = table.Add("WEAPON");
    // The value is set by hand, so that the check of NameEnum can tell a stored value from one
    // computed from the name.
    const auto sword = table.Add("SWORD", 0x5555);
    const auto shield = table.Add("SHIELD");
    DefinitionsFile file;
    // Definitions and names are offsets into the same table: SWORD is the name of the first entry
    // and the definition of the last. The second block shows that positions run on across blocks,
    // as its only entry gets position 3.
    file.Blocks = {
        {.Entries = {{.DefinitionOffset = weapon, .NameRef = sword, .Data = Bytes("abc")},
                     {.DefinitionOffset = weapon, .NameRef = Fixtures::NoNameRef},
                     {.DefinitionOffset = weapon, .NameRef = 9999, .Data = Bytes("z")}}},
        {.Entries = {{.DefinitionOffset = sword, .NameRef = shield, .Data = Bytes("only")}}}};
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    BINFile defs(names);
    EXPECT_FALSE(defs.IsXBox());
    EXPECT_EQ(defs.EntryCount(), 0);
    const auto path = Fixtures::WriteDefinitionsFile(dir / "defs.bin", file);
    defs.Load(path);

    EXPECT_EQ(defs.OriginalFileName(), path);
    EXPECT_FALSE(defs.IsXBox());
    EXPECT_FALSE(defs.Modified());
    ASSERT_EQ(defs.EntryCount(), 4);
    const auto first = defs.Entries(0);
    EXPECT_EQ(first->Name(), "SWORD");
    EXPECT_EQ(first->NameEnum(), 0x5555u); // the names table's stored value
    EXPECT_EQ(first->Definition(), "WEAPON");
    EXPECT_EQ(first->Data(), Bytes("abc"));
    EXPECT_EQ(first->ID(), 0);
    EXPECT_FALSE(first->IsXBox());
    EXPECT_FALSE(first->Modified());
    for (const int unnamed : {1, 2}) { // no name, and a name offset the table lacks
        EXPECT_EQ(defs.Entries(unnamed)->Name(), "");
        EXPECT_EQ(defs.Entries(unnamed)->NameEnum(), 0u);
    }
    EXPECT_EQ(defs.Entries(1)->Length(), 0);
    EXPECT_EQ(defs.Entries(2)->Data(), Bytes("z"));
    // A block of one entry: its record runs from offset 2 to the block's end.
    EXPECT_EQ(defs.Entries(3)->Data(), Bytes("only"));
    EXPECT_EQ(defs.Entries(3)->Definition(), "SWORD");
    EXPECT_EQ(defs.Entries(3)->ID(), 3);
    // The position just past the end gives null, while a negative one throws.
    EXPECT_EQ(defs.Entries(4), nullptr);
    EXPECT_THROW(defs.Entries(-1), std::out_of_range);
}

TEST(BINFile, LoadsAnXboxFileWithNamesInTheBlocks) {
    TempDir dir;
    NamesTable table;
    const auto creature = table.Add("CREATURE");
    DefinitionsFile file;
    file.SetXBox(true);
    // Here the names stand in the blocks and NameRef carries the value of the name. The second
    // entry has an empty name and data that begins with a zero, so the loader must take just one
    // zero as the end of the name. The third has no data at all after its name.
    file.Blocks = {
        {.Entries = {
             {.DefinitionOffset = creature, .NameRef = 0xABCD, .Name = "owl", .Data = {1, 2, 3, 4}},
             {.DefinitionOffset = creature, .NameRef = 0, .Name = "", .Data = {0, 7}},
             {.DefinitionOffset = creature, .NameRef = 1, .Name = "\xC9lan"}}}};
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    BINFile defs(names);
    defs.Load(Fixtures::WriteDefinitionsFile(dir / "defs.bin", file));

    EXPECT_TRUE(defs.IsXBox());
    ASSERT_EQ(defs.EntryCount(), 3);
    EXPECT_EQ(defs.Entries(0)->Name(), "owl");
    EXPECT_EQ(defs.Entries(0)->NameEnum(), 0xABCDu); // as stored, not recomputed
    EXPECT_EQ(defs.Entries(0)->Length(), 4);
    EXPECT_EQ(defs.Entries(0)->Definition(), "CREATURE");
    EXPECT_TRUE(defs.Entries(0)->IsXBox());
    EXPECT_EQ(defs.Entries(1)->Name(), "");
    EXPECT_EQ(defs.Entries(1)->Data(), (std::vector<std::uint8_t>{0, 7}));
    // The single byte 0xC9 in the file comes back as the UTF-8 text of U+00C9.
    EXPECT_EQ(defs.Entries(2)->Name(), "\u00C9lan");
    EXPECT_EQ(defs.Entries(2)->Length(), 0);
}

TEST(BINFile, HeaderByteOneAloneTellsXbox) {
    for (const auto& [byte, xbox] : {std::pair{0xAA, true}, {0xAB, false}, {0x00, false}}) {
        SCOPED_TRACE(byte);
        TempDir dir;
        DefinitionsFile file;
        // The bytes around the one at index 1 are 0xAA in every case, so a loader that looked at
        // any of them would take all three files for Xbox ones. The file has no entries, so an
        // unloaded names table is enough.
        file.Header = {0xAA, static_cast<std::uint8_t>(byte), 0xAA, 0xAA, 0, 0, 0, 0, 0};
        NamesBINFile names;
        BINFile defs(names);
        defs.Load(Fixtures::WriteDefinitionsFile(dir / "defs.bin", file));
        EXPECT_EQ(defs.IsXBox(), xbox);
    }
}

TEST(BINFile, LoadReportsOneStepPerBlock) {
    TempDir dir;
    RecordingSink sink;
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", NamesTable{}));
    BINFile defs(names);
    sink.Initialize();
    // What Initialize reported is dropped, so that only the steps of the load are compared.
    sink.m_Values.clear();
    defs.Load(Fixtures::WriteDefinitionsFile(dir / "empty.bin", DefinitionsFile{}), &sink);
    EXPECT_EQ(defs.EntryCount(), 0);
    EXPECT_THAT(sink.m_Values, ElementsAre(1.0f)); // Begin(0), End()
    EXPECT_EQ(Fixtures::ReadFile(dir / "empty.bin").size(), 29u);

    std::vector<DatabaseEntry> entries;
    for (int i = 0; i < 4; ++i)
        entries.push_back({"E" + std::to_string(i), "D", std::vector<std::uint8_t>(20000, 1)});
    const auto database = Fixtures::BuildDatabase(entries, false);
    // The fractions expected below rest on there being four blocks, so the test stops here if the
    // entries are packed differently.
    ASSERT_EQ(database.Definitions.Blocks.size(), 4u);
    // The offsets in the new file belong to the new table, so the table has to be replaced before
    // the load.
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", database.Names));
    sink.Initialize();
    sink.m_Values.clear();
    defs.Load(Fixtures::WriteDefinitionsFile(dir / "defs.bin", database.Definitions), &sink);
    // Each of the four blocks adds a quarter, which already reaches 1 with the last one. The end
    // of the load reports 1 once more.
    EXPECT_THAT(sink.m_Values, ElementsAre(0.25f, 0.5f, 0.75f, 1.0f, 1.0f));
}

TEST(BINFile, SkipsABlockWithoutEntries) {
    TempDir dir;
    NamesTable table;
    const auto definition = table.Add("D");
    DefinitionsFile file;
    // 0xFF cannot begin a zlib stream, so the load succeeds only when a block without entries is
    // passed over and its bytes are never inflated. The block after it must still be read.
    file.Blocks = {{.Entries = {}, .Compressed = std::vector<std::uint8_t>{0xFF}},
                   {.Entries = {{.DefinitionOffset = definition, .Data = Bytes("x")}}}};
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    BINFile defs(names);
    defs.Load(Fixtures::WriteDefinitionsFile(dir / "defs.bin", file));
    ASSERT_EQ(defs.EntryCount(), 1);
    EXPECT_EQ(defs.Entries(0)->Data(), Bytes("x"));
}

TEST(BINFile, ReadsManyBlocksWrittenByZlibAtAnyLevel) {
    const auto entries = Fixtures::SampleEntries(3000, 7);
    for (const bool xbox : {false, true})
        for (const int level : {0, 1, 6, 9}) {
            // Level 0 stores the bytes uncompressed and 9 compresses hardest, so the reader meets
            // differently built streams that must all give the same entries.
            SCOPED_TRACE(testing::Message() << (xbox ? "xbox" : "pc") << " level " << level);
            auto database = Fixtures::BuildDatabase(entries, xbox);
            database.Definitions.Compressor = ZlibCompressor(level);
            // With fewer blocks, the positions checked below would say little about the order of
            // entries across blocks.
            ASSERT_GT(database.Definitions.Blocks.size(), 10u);
            LoadedDatabase loaded(database);
            ASSERT_EQ(loaded.Defs().EntryCount(), 3000);
            // The first two, one from the middle and the last: an entry lost or doubled on the way
            // would shift the later ones.
            for (const std::int32_t i : {0, 1, 1499, 2999}) {
                const auto entry = loaded.Defs().Entries(i);
                EXPECT_EQ(entry->Name(), entries[i].Name);
                EXPECT_EQ(entry->Definition(), entries[i].Definition);
                EXPECT_EQ(entry->Data(), entries[i].Data);
                EXPECT_EQ(entry->NameEnum(), Fixtures::NameEnum(entries[i].Name));
            }
        }
}

TEST(BINFile, FindsEntriesByNameEnumAndDefinition) {
    LoadedDatabase loaded({{"twin", "A", Bytes("1")},
                           {"solo", "B", Bytes("2")},
                           {"twin", "B", Bytes("3")},
                           {"", "A", Bytes("4")}},
                          false);
    // The two lookups settle duplicates in opposite ways: "twin" stands at 0 and 2, and the name
    // leads to 2 but the value to 0. Upper and lower case are distinct in names and in
    // definitions, and an empty name can be looked up like another.
    BINFile& defs = loaded.Defs();
    EXPECT_EQ(defs.GetEntryByName("twin"), defs.Entries(2));                     // the later of two
    EXPECT_EQ(defs.GetEntryByEnum(Fixtures::NameEnum("twin")), defs.Entries(0)); // the earlier
    EXPECT_EQ(defs.GetEntryByName("TWIN"), nullptr);
    EXPECT_EQ(defs.GetEntryByName(""), defs.Entries(3));
    EXPECT_EQ(defs.GetEntryByEnum(12345), nullptr);
    EXPECT_THAT(NamesOf(defs.GetEntriesByDefinition("B")), ElementsAre("solo", "twin"));
    EXPECT_TRUE(defs.GetEntriesByDefinition("C").empty());
    EXPECT_TRUE(defs.GetEntriesByDefinition("a").empty());
}

TEST(BINFile, AddAndRemoveKeepPositionsAndTheNameIndex) {
    LoadedDatabase loaded({{"a", "D", Bytes("1")}, {"b", "D", Bytes("2")}, {"c", "D", Bytes("3")}},
                          false);
    BINFile& defs = loaded.Defs();
    const auto a = defs.GetEntryByName("a");
    const auto c = defs.Entries(2);

    const auto added = defs.AddEntry("new", "E", Bytes("xyz"));
    EXPECT_EQ(defs.EntryCount(), 4);
    // Adding changes the file and not the entry, so only the file is marked.
    EXPECT_TRUE(defs.Modified());
    EXPECT_FALSE(added->Modified());
    EXPECT_EQ(added->ID(), 3);
    EXPECT_EQ(added->NameEnum(), Fixtures::NameEnum("new"));
    EXPECT_EQ(defs.GetEntryByName("new"), added);
    const std::uint8_t raw[] = {9, 8};
    EXPECT_EQ(defs.AddEntry("raw", "E", raw, 2)->Data(), (std::vector<std::uint8_t>{9, 8}));

    EXPECT_TRUE(defs.RemoveEntry(a));
    // A second removal and a null pointer are answered with false, not with an error.
    EXPECT_FALSE(defs.RemoveEntry(a));
    EXPECT_FALSE(defs.RemoveEntry(nullptr));
    // Three entries were loaded, two added and one removed.
    EXPECT_EQ(defs.EntryCount(), 4);
    EXPECT_EQ(a->ID(), -1);
    EXPECT_EQ(defs.GetEntryIndex(a), -1);
    EXPECT_EQ(a->Data(), Bytes("1")); // still usable
    // Every entry behind the removed one moves up by one: c from 2 to 1, the added one from 3 to
    // 2.
    EXPECT_EQ(c->ID(), 1);
    EXPECT_EQ(added->ID(), 2);
    EXPECT_EQ(defs.GetEntryIndex(c), 1);
    EXPECT_EQ(defs.GetEntryByName("a"), nullptr);
    EXPECT_EQ(defs.GetEntryByName("c"), c);

    // Both texts must be refused before anything is added, so the count stays at 4.
    EXPECT_THROW(defs.AddEntry("\u4E2D", "E", Bytes("")), std::invalid_argument);
    EXPECT_THROW(defs.AddEntry("n", std::string("E\0", 2), Bytes("")), std::invalid_argument);
    EXPECT_EQ(defs.EntryCount(), 4);

    // An entry of another file is not this file's to remove.
    LoadedDatabase other({{"c", "D", Bytes("3")}}, false);
    // This entry equals c in name, definition and data, so the refusal shows that an entry is
    // recognised by identity and not by content.
    EXPECT_FALSE(defs.RemoveEntry(other.Defs().Entries(0)));
    EXPECT_EQ(defs.GetEntryIndex(*other.Defs().Entries(0)), -1);
}

TEST(BINFile, TheNameIndexFollowsRenamesRemovalsAndLoads) {
    LoadedDatabase loaded({{"x", "D", Bytes("0")},
                           {"y", "D", Bytes("1")},
                           {"x", "D", Bytes("2")},
                           {"z", "D", Bytes("3")}},
                          false);
    BINFile& defs = loaded.Defs();
    const auto x0 = defs.Entries(0), y = defs.Entries(1), x2 = defs.Entries(2), z = defs.Entries(3);
    // Looking a name up before the edits makes sure that they meet an index already in use.
    ASSERT_EQ(defs.GetEntryByName("x"), x2);

    x2->SetName("w"); // the earlier x is found again
    EXPECT_EQ(defs.GetEntryByName("x"), x0);
    EXPECT_EQ(defs.GetEntryByName("w"), x2);
    z->SetName("x"); // the latest x wins
    EXPECT_EQ(defs.GetEntryByName("x"), z);
    EXPECT_EQ(defs.GetEntryByName("z"), nullptr);
    // The latest is judged by position and not by the time of the rename: y at 1 gets the name
    // after z at 3, and z still wins.
    y->SetName("x"); // not the last in the list
    EXPECT_EQ(defs.GetEntryByName("x"), z);
    ASSERT_TRUE(defs.RemoveEntry(z));
    // The name is now held at 0 and 1, so the lookup falls back to y, the later of the two.
    EXPECT_EQ(defs.GetEntryByName("x"), y);
    z->SetName("q"); // no longer held: the index is not touched
    EXPECT_EQ(defs.GetEntryByName("q"), nullptr);
    EXPECT_EQ(defs.GetEntryByName("x"), y);

    // A second load replaces the entries and the index with them.
    TempDir dir;
    const auto database = Fixtures::BuildDatabase({{"other", "D", Bytes("o")}}, false);
    // The definitions file was loaded over this same names object, so the new table goes into it
    // before the new file is read.
    loaded.m_Names.Load(Fixtures::WriteNamesTable(dir / "names.bin", database.Names));
    defs.Load(Fixtures::WriteDefinitionsFile(dir / "defs.bin", database.Definitions));
    EXPECT_EQ(defs.GetEntryByName("x"), nullptr);
    EXPECT_EQ(defs.GetEntryByName("other"), defs.Entries(0));
    // An entry dropped by a load counts as held by no file, just like a removed one.
    EXPECT_EQ(x0->ID(), -1);
    EXPECT_TRUE(defs.Modified()); // Load does not clear it
}

// The first entry of a value wins, as a walk of the list would find it.
TEST(BINFile, TheValueIndexFollowsRenamesAdditionsRemovalsAndLoads) {
    LoadedDatabase loaded({{"x", "D", Bytes("0")},
                           {"y", "D", Bytes("1")},
                           {"x", "D", Bytes("2")},
                           {"z", "D", Bytes("3")}},
                          false);
    BINFile& defs = loaded.Defs();
    const auto x0 = defs.Entries(0), y = defs.Entries(1), x2 = defs.Entries(2), z = defs.Entries(3);
    const auto x = Fixtures::NameEnum("x");
    // For the value the rule is the reverse of the one for the name: of the two at 0 and 2, the
    // earlier is found.
    ASSERT_EQ(defs.GetEntryByEnum(x), x0);

    x0->SetName("w"); // the later x is found now
    EXPECT_EQ(defs.GetEntryByEnum(x), x2);
    EXPECT_EQ(defs.GetEntryByEnum(Fixtures::NameEnum("w")), x0);
    z->SetName("x"); // after the first: x2 stays
    EXPECT_EQ(defs.GetEntryByEnum(x), x2);
    EXPECT_EQ(defs.GetEntryByEnum(Fixtures::NameEnum("z")), nullptr);
    // The value is now held at 1, 2 and 3. The index must move to an earlier entry although x2 had
    // it first.
    y->SetName("x"); // ahead of x2: y wins
    EXPECT_EQ(defs.GetEntryByEnum(x), y);
    ASSERT_TRUE(defs.RemoveEntry(y));
    EXPECT_EQ(defs.GetEntryByEnum(x), x2);
    ASSERT_TRUE(defs.RemoveEntry(x2));
    // With 1 and 2 gone, z is the only holder left.
    EXPECT_EQ(defs.GetEntryByEnum(x), z);
    y->SetName("q"); // no longer held: the index is not touched
    EXPECT_EQ(defs.GetEntryByEnum(Fixtures::NameEnum("q")), nullptr);
    // A new entry goes to the end of the list, so it is found only once z, which stands before it,
    // has been removed.
    const auto added = defs.AddEntry("x", "D", Bytes("4"));
    EXPECT_EQ(defs.GetEntryByEnum(x), z);
    ASSERT_TRUE(defs.RemoveEntry(z));
    EXPECT_EQ(defs.GetEntryByEnum(x), added);

    TempDir dir;
    const auto database = Fixtures::BuildDatabase({{"other", "D", Bytes("o")}}, false);
    loaded.m_Names.Load(Fixtures::WriteNamesTable(dir / "names.bin", database.Names));
    defs.Load(Fixtures::WriteDefinitionsFile(dir / "defs.bin", database.Definitions));
    // No old entry may be found after the load, although z and the added one were dropped without
    // being removed one by one.
    EXPECT_EQ(defs.GetEntryByEnum(x), nullptr);
    EXPECT_EQ(defs.GetEntryByEnum(Fixtures::NameEnum("other")), defs.Entries(0));
}

TEST(BINFile, TheDefinitionIndexFollowsChangesAdditionsRemovalsAndLoads) {
    LoadedDatabase loaded({{"a", "D", Bytes("0")},
                           {"b", "E", Bytes("1")},
                           {"c", "D", Bytes("2")},
                           {"d", "E", Bytes("3")}},
                          false);
    BINFile& defs = loaded.Defs();
    const auto a = defs.Entries(0), b = defs.Entries(1), c = defs.Entries(2), d = defs.Entries(3);
    ASSERT_THAT(NamesOf(defs.GetEntriesByDefinition("D")), ElementsAre("a", "c"));

    // The two changes are made from back to front, so an index that merely appended would give a,
    // c, d, b.
    d->SetDefinition("D"); // joins in list order, after c
    b->SetDefinition("D"); // between a and c
    EXPECT_THAT(NamesOf(defs.GetEntriesByDefinition("D")), ElementsAre("a", "b", "c", "d"));
    EXPECT_TRUE(defs.GetEntriesByDefinition("E").empty());
    a->SetDefinition("E");
    defs.AddEntry("e", "D", Bytes("4"));
    ASSERT_TRUE(defs.RemoveEntry(c));
    // a has moved to the other definition and c is gone, which leaves b, d and the added e in list
    // order.
    EXPECT_THAT(NamesOf(defs.GetEntriesByDefinition("D")), ElementsAre("b", "d", "e"));
    EXPECT_THAT(NamesOf(defs.GetEntriesByDefinition("E")), ElementsAre("a"));
    c->SetDefinition("E"); // no longer held: the index is not touched
    EXPECT_THAT(NamesOf(defs.GetEntriesByDefinition("E")), ElementsAre("a"));

    TempDir dir;
    const auto database = Fixtures::BuildDatabase({{"other", "D", Bytes("o")}}, false);
    loaded.m_Names.Load(Fixtures::WriteNamesTable(dir / "names.bin", database.Names));
    defs.Load(Fixtures::WriteDefinitionsFile(dir / "defs.bin", database.Definitions));
    EXPECT_THAT(NamesOf(defs.GetEntriesByDefinition("D")), ElementsAre("other"));
    EXPECT_TRUE(defs.GetEntriesByDefinition("E").empty());
}

// Entries of one block share its memory: any one of them keeps its data valid alone, and
// replaced data belong to the entry.
TEST(BINFile, AnEntryKeepsItsDataWhenItsBlockAndFileAreGone) {
    std::shared_ptr<BIN::BINEntry> last;
    std::shared_ptr<BIN::BINEntry> replaced;
    {
        LoadedDatabase loaded(
            {{"a", "D", Bytes("12")}, {"b", "E", Bytes("345")}, {"c", "D", Bytes("6")}}, true);
        last = loaded.Defs().Entries(2);
        replaced = loaded.Defs().Entries(1);
        replaced->SetData(Bytes("new"));
        // Loading the same file again builds new entries, and from here the two pointers above
        // hold the only old ones this test keeps.
        loaded.Defs().Load(loaded.m_Dir / "defs.bin"); // the file drops the old entries
    }
    // With this one released too, the last entry alone has to keep the shared block alive.
    replaced.reset();
    EXPECT_EQ(last->Name(), "c");
    EXPECT_EQ(last->Definition(), "D");
    EXPECT_EQ(last->Data(), Bytes("6"));
    // A new definition can be set even though the entry no longer has a file.
    last->SetDefinition("F");
    EXPECT_EQ(last->Definition(), "F");
}

TEST(BINFile, EntriesOutliveTheFile) {
    std::shared_ptr<BIN::BINEntry> kept;
    std::shared_ptr<BIN::BINEntry> removed;
    {
        // The database is an Xbox one so that the answer of IsXBox visibly changes once the file
        // is gone.
        LoadedDatabase loaded({{"a", "D", Bytes("12")}, {"b", "D", Bytes("34")}}, true);
        kept = loaded.Defs().Entries(1);
        removed = loaded.Defs().Entries(0);
        loaded.Defs().RemoveEntry(removed);
        EXPECT_TRUE(removed->IsXBox()); // the file still answers
        // The removal moves the kept entry from position 1 to 0 while the file still exists.
        EXPECT_EQ(kept->ID(), 0);
    }
    for (const auto& entry : {kept, removed}) {
        // Without a file both answers fall back to defaults, for the entry it still held at its
        // end as well as for the one removed before.
        EXPECT_EQ(entry->ID(), -1);
        EXPECT_FALSE(entry->IsXBox());
        entry->SetName("renamed"); // harmless without its file
    }
    EXPECT_EQ(kept->Data(), Bytes("34"));
    EXPECT_EQ(removed->Data(), Bytes("12"));
}

TEST(BINFile, RemoveEntriesTakesManyOutInOnePassAndKeepsTheLookupsTrue) {
    LoadedDatabase loaded({{"a", "D", Bytes("1")},
                           {"b", "E", Bytes("2")},
                           {"c", "D", Bytes("3")},
                           {"d", "E", Bytes("4")},
                           {"b", "D", Bytes("5")}},
                          false);
    BINFile& defs = loaded.Defs();
    ASSERT_EQ(defs.GetEntryByName("b")->ID(), 4); // the indexes are built before the removal
    ASSERT_EQ(defs.GetEntriesByDefinition("D").size(), 3u);
    const auto a = defs.Entries(0), b = defs.Entries(1), c = defs.Entries(2), d = defs.Entries(3),
               lastB = defs.Entries(4);
    LoadedDatabase elsewhere({{"x", "D", Bytes("9")}}, false);
    const auto other = elsewhere.Defs().Entries(0); // held by another file
    // The list is out of order and names a twice, and it also holds an entry of another file and a
    // null. Only the two entries really taken out are counted.
    EXPECT_EQ(defs.RemoveEntries({lastB, a, other, a, nullptr}), 2);
    EXPECT_EQ(defs.EntryCount(), 3);
    EXPECT_TRUE(defs.Modified());
    EXPECT_EQ(a->ID(), -1);
    EXPECT_EQ(lastB->ID(), -1);
    // The remaining entries close the gaps and keep their order: 1, 2 and 3 become 0, 1 and 2.
    EXPECT_EQ(b->ID(), 0);
    EXPECT_EQ(c->ID(), 1);
    EXPECT_EQ(d->ID(), 2);
    // The name "b" led to position 4 before. With that entry gone, the earlier holder is found.
    EXPECT_EQ(defs.GetEntryByName("b"), b);
    EXPECT_EQ(defs.GetEntryByName("a"), nullptr);
    EXPECT_EQ(defs.GetEntriesByDefinition("D"), std::vector{c});
    EXPECT_EQ(defs.GetEntryByEnum(Fixtures::NameEnum("a")), nullptr);
    // An entry that has already been removed is passed over and not counted again.
    EXPECT_EQ(defs.RemoveEntries({a}), 0);
}
