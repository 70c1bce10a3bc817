/*
 * Runs the names table through loading, lookup, adding and saving on tables small enough to work
 * out by hand. Offsets form a chain that starts at 4 and grows with each stored name. The tests
 * follow it from the loaded names through added ones into the saved header. Lookups by name, value
 * and offset have to agree with the entries after each of these steps. The later tests cover text
 * outside ASCII, damaged files, and entries that are still held after their table has changed or
 * gone.
 */
#include "Testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Morvane;
using namespace Morvane::BIN::Testing;
using BIN::NamesBINFile;
using Fixtures::NamesTable;
using Fixtures::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The two-name PC table: Enum 7 "a" at offset 4, Enum 9 "bc" at offset 10, 33 bytes.
NamesTable TwoNames() {
    // A stored name takes 4 bytes for its Enum, then its text and a zero. So "a" takes 6 bytes and
    // "bc" 7, the offsets are 4, 10 and next 17, and the file is 20 + 6 + 7 = 33 bytes long.
    NamesTable table;
    table.Add("a", 7);
    table.Add("bc", 9);
    return table;
}

} // namespace

TEST(NamesBINFile, LoadsNamesWithTheirOffsetsAndFindsThem) {
    TempDir dir;
    const auto path = Fixtures::WriteNamesTable(dir / "names.bin", TwoNames());
    ASSERT_EQ(Fixtures::ReadFile(path).size(), 33u);

    NamesBINFile names;
    names.Load(path);
    EXPECT_EQ(names.OriginalFileName(), path);
    EXPECT_TRUE(names.IsPC());
    ASSERT_EQ(names.EntryCount(), 2);
    EXPECT_EQ(names.Entries(0)->Offset(), 4u);
    EXPECT_EQ(names.Entries(0)->Enum(), 7u);
    EXPECT_EQ(names.Entries(0)->Name(), "a");
    EXPECT_EQ(names.Entries(1)->Offset(), 10u);
    // Both ends are tested: an index equal to the count and a negative one are refused, not
    // wrapped into the list.
    EXPECT_THROW(names.Entries(2), std::out_of_range);
    EXPECT_THROW(names.Entries(-1), std::out_of_range);

    EXPECT_EQ(names.GetEntryByOffset(10), names.Entries(1));
    // Only the exact start of a name counts. Offset 11 lies inside "bc", 0 comes before the first
    // name, and the largest value must not wrap into the table.
    EXPECT_EQ(names.GetEntryByOffset(11), nullptr);
    EXPECT_EQ(names.GetEntryByOffset(0), nullptr);
    EXPECT_EQ(names.GetEntryByOffset(0xFFFFFFFF), nullptr);
    EXPECT_EQ(names.GetEntryByName("bc"), names.Entries(1));
    // Unlike the archive's file names, names here are compared with their case.
    EXPECT_EQ(names.GetEntryByName("BC"), nullptr);
    EXPECT_EQ(names.GetEntryByEnum(9), names.Entries(1));
    EXPECT_EQ(names.GetEntryByEnum(8), nullptr);
    EXPECT_EQ(names.GetEntry(10), names.Entries(1)); // a PC table looks ids up by offset
    // 9 is the Enum of "bc", which a PC table does not use for ids.
    EXPECT_EQ(names.GetEntry(9), nullptr);
}

TEST(NamesBINFile, FirstMatchWinsForDuplicateNamesAndValues) {
    TempDir dir;
    NamesTable table;
    table.Add("abc", 5);
    table.Add("dup", 5);
    table.Add("dup", 6);
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    // "abc" and "dup" both store 5, and the one that comes first in the table is found.
    EXPECT_EQ(names.GetEntryByEnum(5), names.Entries(0));
    EXPECT_EQ(names.GetEntryByName("dup"), names.Entries(1));
    EXPECT_EQ(names.GetEntryByName("ABC"), nullptr);
    names.AddEntry("abc"); // a later duplicate does not replace the first match
    EXPECT_EQ(names.GetEntryByName("abc"), names.Entries(0));
    const auto added = names.AddEntry("new");
    EXPECT_EQ(names.GetEntryByName("new"), added);
    // The index by value, built by the first lookup above, follows additions the same way.
    EXPECT_EQ(names.GetEntryByEnum(added->Enum()), added);
    // The loaded "abc" stores 5, which is not the hash of its name. Only the added "abc" at index
    // 3 got the computed value, so the hash finds that one, while the name still finds index 0.
    EXPECT_EQ(names.GetEntryByEnum(Fixtures::NameEnum("abc")), names.Entries(3));
    names.AddEntry("new");
    EXPECT_EQ(names.GetEntryByEnum(added->Enum()), added);
    EXPECT_EQ(names.GetEntryByEnum(5), names.Entries(0));
    // A load replaces both indexes.
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    EXPECT_EQ(names.EntryCount(), 3);
    // The added entry is still held here and gives its value, but the table loaded anew no longer
    // knows it.
    EXPECT_EQ(names.GetEntryByEnum(added->Enum()), nullptr);
    EXPECT_EQ(names.GetEntryByEnum(6), names.Entries(2));
}

TEST(NamesBINFile, ATableThatIsNotPCLooksIdsUpByEnumAndStillByOffset) {
    TempDir dir;
    NamesTable table = TwoNames();
    // A marker other than that of the PC is enough to switch GetEntry from offsets to Enum values.
    // The rest of the table stays the same.
    table.PlatformMarker = 0x12345678;
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    EXPECT_FALSE(names.IsPC());
    EXPECT_EQ(names.GetEntry(9), names.Entries(1));
    EXPECT_EQ(names.GetEntry(10), nullptr);
    EXPECT_EQ(names.GetEntryByOffset(10), names.Entries(1));
}

TEST(NamesBINFile, SaveReproducesTheFileAndRewritesNextOffset) {
    // 17 is the true end of the chain and 99 a wrong one. Both load, and both are saved as 17,
    // since the field is worked out again from the names.
    for (const std::int32_t nextOffset : {17, 99}) {
        SCOPED_TRACE(nextOffset);
        TempDir dir;
        NamesTable table = TwoNames();
        // The two header fields must come back unchanged from a save, so they get values that
        // could not appear by chance.
        table.Leading = 0xDEADBEEF;
        table.Trailing = 0xCAFEF00D;
        table.NextOffset = nextOffset;
        const auto path = Fixtures::WriteNamesTable(dir / "names.bin", table);
        NamesBINFile names;
        names.Load(path);
        names.Save(dir / "out.bin");
        table.NextOffset = 17;
        EXPECT_EQ(Fixtures::ReadFile(dir / "out.bin"), Fixtures::WriteNamesTable(table));
    }
}

TEST(NamesBINFile, AddEntryContinuesTheOffsetChainAndSaveWritesIt) {
    TempDir dir;
    NamesTable table = TwoNames();
    table.Names[0].Enum = 0x11111111; // a stored value that is not the hash of the name
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    EXPECT_FALSE(names.Modified());

    const auto added = names.AddEntry("xyz");
    // The chain goes on where "bc" ends: 10 + 4 + 2 + 1 = 17.
    EXPECT_EQ(added->Offset(), 17u);
    EXPECT_EQ(added->Enum(), Fixtures::NameEnum("xyz"));
    EXPECT_EQ(added->Name(), "xyz");
    EXPECT_EQ(names.EntryCount(), 3);
    EXPECT_TRUE(names.Modified());
    EXPECT_EQ(names.GetEntryByOffset(17), added);

    names.Save(dir / "out.bin");
    EXPECT_TRUE(names.Modified()); // Save does not clear it
    const auto bytes = Fixtures::ReadFile(dir / "out.bin");
    // "xyz" adds 4 + 3 + 1 = 8 bytes to the 33, and the next offset moves from 17 to 25. Bytes 8
    // and 12 of the header hold the name count and that offset.
    ASSERT_EQ(bytes.size(), 41u);
    EXPECT_EQ(U32At(bytes, 8), 3u);
    EXPECT_EQ(U32At(bytes, 12), 25u);
    EXPECT_EQ(U32At(bytes, 20), 0x11111111u); // loaded entries keep their stored value

    // The flag belongs to the caller, who has to clear it after a save.
    names.SetModified(false);
    names.Load(dir / "out.bin");
    EXPECT_FALSE(names.Modified()); // Load does not change it
    EXPECT_EQ(names.GetEntryByName("xyz")->Offset(), 17u);
}

TEST(NamesBINFile, AnEmptyTableStartsAtOffsetFourAndSavesAsItsHeader) {
    TempDir dir;
    NamesBINFile unloaded;
    EXPECT_EQ(unloaded.EntryCount(), 0);
    EXPECT_FALSE(unloaded.OriginalFileName());
    EXPECT_FALSE(unloaded.IsPC());
    EXPECT_EQ(unloaded.GetEntryByName(""), nullptr);
    unloaded.Save(dir / "unloaded.bin");
    // Just the header. A table that was never loaded can be saved and then added to.
    EXPECT_EQ(Fixtures::ReadFile(dir / "unloaded.bin").size(), 20u);
    EXPECT_EQ(unloaded.AddEntry("first")->Offset(), 4u);

    NamesTable table;
    // Without names the stored next offset is ignored as well: the chain starts again at 4, both
    // in the saved file and for the first name added.
    table.NextOffset = 1234;
    const auto path = Fixtures::WriteNamesTable(dir / "empty.bin", table);
    NamesBINFile empty;
    empty.Load(path);
    EXPECT_EQ(empty.EntryCount(), 0);
    empty.Save(dir / "out.bin");
    table.NextOffset = 4;
    EXPECT_EQ(Fixtures::ReadFile(dir / "out.bin"), Fixtures::WriteNamesTable(table));
    EXPECT_EQ(empty.AddEntry("first")->Offset(), 4u);
    // "first" takes 4 + 5 + 1 = 10 bytes, so the second name starts at 14.
    EXPECT_EQ(empty.AddEntry("second")->Offset(), 14u);
}

TEST(NamesBINFile, LoadReportsOneStepPerName) {
    TempDir dir;
    NamesTable table;
    for (const char* name : {"a", "b", "c", "d"})
        table.Add(name);
    RecordingSink sink;
    sink.Initialize();
    // Drops whatever was recorded before the load, so that only the load's own reports are
    // compared.
    sink.m_Values.clear();
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table), &sink);
    // Four names give steps of a quarter, and a closing report repeats the 1.
    EXPECT_THAT(sink.m_Values, ElementsAre(0.25f, 0.5f, 0.75f, 1.0f, 1.0f));

    sink.Initialize();
    sink.m_Values.clear();
    names.Load(Fixtures::WriteNamesTable(dir / "empty.bin", NamesTable{}), &sink);
    // An empty table has no steps to divide by, and only the closing report is left.
    EXPECT_THAT(sink.m_Values, ElementsAre(1.0f));
}

TEST(NamesBINFile, NamesAreEightBitText) {
    TempDir dir;
    NamesTable table;
    table.Add("\xC9t\xE9\x80"); // Windows-1252: "Été€"
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    // In memory the name is Unicode text, converted from the 8-bit bytes of the file, so lookups
    // take text and the raw bytes find nothing.
    EXPECT_EQ(names.Entries(0)->Name(), "\u00C9t\u00E9\u20AC");
    EXPECT_EQ(names.GetEntryByName("\u00C9t\u00E9\u20AC"), names.Entries(0));
    EXPECT_EQ(names.GetEntryByName("\xC9t\xE9\x80"), nullptr); // text, not 8-bit bytes

    const auto added = names.AddEntry("\u00E9p\u00E9e");
    // The hash is taken over the stored 8-bit bytes, not over the text given to AddEntry. The last
    // letter is written as \x65 because a plain "e" would be read as one more digit of \xE9.
    EXPECT_EQ(added->Enum(), Fixtures::NameEnum("\xE9p\xE9\x65"));
    EXPECT_EQ(names.AddEntry("next")->Offset(), added->Offset() + 4 + 5); // 4 bytes stored

    // This character has no place in the 8-bit code page, and a zero inside a name would end it
    // early when the file is read again. Both are refused before anything is added, so the count
    // below stays at 3.
    EXPECT_THROW(names.AddEntry("\u4E2D"), std::invalid_argument);
    EXPECT_THROW(names.AddEntry(std::string("a\0b", 3)), std::invalid_argument);
    EXPECT_EQ(names.EntryCount(), 3);

    names.Save(dir / "out.bin");
    table.Add("\xE9p\xE9\x65");
    table.Add("next");
    EXPECT_EQ(Fixtures::ReadFile(dir / "out.bin"), Fixtures::WriteNamesTable(table));
}

TEST(NamesBINFile, ADamagedTableIsRefusedAndTheLoadedOneKept) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    NamesTable negative = TwoNames();
    negative.NameCount = -1;
    NamesTable tooMany = TwoNames();
    tooMany.NameCount = 3;
    // Three bytes follow the second name, too few even for the 4-byte Enum of the third name that
    // the count promises.
    tooMany.Trailer = {1, 2, 3};
    NamesTable huge = TwoNames();
    huge.NameCount = 0x7FFFFFFF;
    auto unterminated = Fixtures::WriteNamesTable(TwoNames());
    // Takes away the zero behind "bc", so the search for the end of that name reaches the end of
    // the file.
    unterminated.pop_back();
    const std::vector<Case> cases = {
        {"shorter than its header", std::vector<std::uint8_t>(19, 0), "header"},
        {"negative count", Fixtures::WriteNamesTable(negative), "negative name count -1"},
        {"count past the end", Fixtures::WriteNamesTable(tooMany), "runs past the end"},
        {"count larger than the file", Fixtures::WriteNamesTable(huge), "name count 2147483647"},
        {"last name without its zero", unterminated, "no terminating zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        NamesBINFile names;
        // Each case loads a good table first into an object of its own, so the values checked
        // after the failure can only come from that load.
        names.Load(Fixtures::WriteNamesTable(dir / "good.bin", TwoNames()));
        const auto path = Fixtures::WriteFile(dir / "bad.bin", c.bytes);
        try {
            names.Load(path);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(path.string()));
            EXPECT_THAT(error.what(), HasSubstr("offset 0x"));
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
        EXPECT_EQ(names.OriginalFileName(), path);
        ASSERT_EQ(names.EntryCount(), 2);
        // The lookup by name has to work after the failure too, not just the list of entries.
        EXPECT_EQ(names.GetEntryByName("bc")->Offset(), 10u);
        EXPECT_TRUE(names.IsPC());
    }
}

TEST(NamesBINFile, MissingFileAndFailedSaveRaiseFileErrors) {
    TempDir dir;
    NamesBINFile names;
    EXPECT_THROW(names.Load(dir / "missing.bin"), std::filesystem::filesystem_error);
    EXPECT_EQ(names.OriginalFileName(), dir / "missing.bin");

    // A folder in the place of the target makes the save fail, and the failed save must leave it
    // there.
    std::filesystem::create_directory(dir / "folder");
    EXPECT_THROW(names.Save(dir / "folder"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

TEST(NamesBINFile, EntriesOutliveTheTable) {
    TempDir dir;
    std::shared_ptr<BIN::NamesBINEntry> kept;
    {
        NamesBINFile names;
        names.Load(Fixtures::WriteNamesTable(dir / "names.bin", TwoNames()));
        // Shares ownership of the entry, so neither the next load nor the end of the table
        // destroys it. The second load drops "bc" from the lookups while the held entry keeps its
        // values.
        kept = names.Entries(1);
        names.Load(Fixtures::WriteNamesTable(dir / "other.bin", NamesTable{}));
        EXPECT_EQ(names.GetEntryByName("bc"), nullptr);
    }
    EXPECT_EQ(kept->Name(), "bc");
    EXPECT_EQ(kept->Offset(), 10u);
}
