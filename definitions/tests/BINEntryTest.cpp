/*
 * Checks what changing an entry does to the entry and to its file: which changes mark them as
 * modified, which values are refused, and what stays as it was after a refusal. The limit on a
 * record's size is tested from a table: RecordCases lists the changes, Apply carries one out, and
 * the last test expects either a save that works or an error that leaves everything alone. Each
 * case gets a freshly loaded database, so no change reaches the next one.
 */
#include "Testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Morvane;
using namespace Morvane::BIN::Testing;
using testing::HasSubstr;

TEST(BINEntry, NameAndDefinitionChangeWithoutMarkingTheEntry) {
    LoadedDatabase loaded({{"a", "D", Bytes("1")}}, false);
    const auto entry = loaded.Defs().Entries(0);
    entry->SetName("other");
    EXPECT_EQ(entry->Name(), "other");
    EXPECT_EQ(entry->NameEnum(), Fixtures::NameEnum("other"));
    entry->SetName("\u00E9");
    // In UTF-8 this name takes two bytes, in the 8-bit form only 0xE9, so the value would differ
    // if it were computed over the UTF-8 text.
    EXPECT_EQ(entry->NameEnum(), Fixtures::NameEnum("\xE9")); // over the 8-bit form
    entry->SetDefinition("E");
    EXPECT_EQ(entry->Definition(), "E");
    EXPECT_FALSE(entry->Modified());
    EXPECT_FALSE(loaded.Defs().Modified());

    EXPECT_THROW(entry->SetName("\u4E2D"), std::invalid_argument);
    // The explicit length 2 keeps the zero in the string; a plain literal would end before it.
    // Both refusals must leave the earlier texts in place.
    EXPECT_THROW(entry->SetDefinition(std::string("x\0", 2)), std::invalid_argument);
    EXPECT_EQ(entry->Name(), "\u00E9");
    EXPECT_EQ(entry->Definition(), "E");
}

TEST(BINEntry, ReplacingTheDataMarksTheEntryAndItsFile) {
    LoadedDatabase loaded({{"a", "D", Bytes("abc")}, {"b", "D", Bytes("def")}}, false);
    const auto entry = loaded.Defs().Entries(0);
    auto copy = entry->Data();
    copy[0] = 'X'; // a copy, not the entry's bytes
    EXPECT_EQ(entry->Data(), Bytes("abc"));

    entry->GetData()[1] = 'B'; // the entry's own bytes; not marked
    EXPECT_EQ(entry->Data(), Bytes("aBc"));
    EXPECT_FALSE(entry->Modified());
    EXPECT_EQ(loaded.Defs().Entries(1)->Data(), Bytes("def")); // its neighbour is untouched

    entry->SetData(entry->Data()); // the same bytes still count as a change
    EXPECT_TRUE(entry->Modified());
    EXPECT_TRUE(loaded.Defs().Modified());
    // No entry was added or removed, so the entry's mark was the only reason for the file's, and
    // clearing it clears both.
    entry->SetModified(false);
    EXPECT_FALSE(loaded.Defs().Modified());

    const std::uint8_t raw[] = {1, 2, 3, 4, 5};
    entry->SetData(raw, 5);
    EXPECT_EQ(entry->Length(), 5);
    EXPECT_EQ(entry->Data(), std::vector<std::uint8_t>(raw, raw + 5));
    // A null pointer is accepted together with length 0 and empties the entry.
    entry->SetData(nullptr, 0);
    EXPECT_EQ(entry->Length(), 0);
    EXPECT_TRUE(entry->Data().empty());
}

TEST(BINEntry, EqualEntriesAreDistinct) {
    LoadedDatabase loaded({{"same", "D", Bytes("1")}, {"same", "D", Bytes("1")}}, false);
    const auto first = loaded.Defs().Entries(0);
    const auto second = loaded.Defs().Entries(1);
    // This compares the pointers, not the contents.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->ID(), 0);
    EXPECT_EQ(second->ID(), 1);
    // The removal takes out the object it is given, not the first entry with equal contents. The
    // removed entry loses its position but keeps its texts.
    ASSERT_TRUE(loaded.Defs().RemoveEntry(second));
    EXPECT_EQ(first->ID(), 0);
    EXPECT_EQ(second->ID(), -1);
    EXPECT_EQ(second->Name(), "same");
    EXPECT_EQ(second->Definition(), "D");
}

namespace {

enum class Change { SetData, SetDataFromPointer, AddEntry, AddEntryFromPointer, Rename };

struct RecordCase {
    const char* what;
    bool xbox;
    Change change;
    std::size_t dataSize; ///< the data set or added; for Rename, the entry's data before it
    std::string name;     ///< the name added or renamed to
    // When true, the change must throw std::length_error and leave no trace.
    bool refused;
};

// The entry "abc" of one byte changes; the largest record that a save writes is 32766
// bytes, which on the Xbox hold the name and its zero too.
const std::vector<RecordCase>& RecordCases() {
    // On the Xbox "abc" and "new" cost 4 bytes with their zero, so 32762 + 4 = 32766 just fits.
    // "abcd" costs 5 and leaves 32761. The name with U+00E9 is four bytes in UTF-8 but three in
    // the 8-bit form, so it fits beside 32762. An empty name still costs 1, and 32766 + 1 is
    // refused.
    static const std::vector<RecordCase> cases = {
        {"PC data at the limit", false, Change::SetData, 32766, "", false},
        {"PC data one past it", false, Change::SetData, 32767, "", true},
        {"PC data from a pointer one past it", false, Change::SetDataFromPointer, 32767, "", true},
        {"Xbox data at the limit beside abc and its zero", true, Change::SetData, 32762, "", false},
        {"Xbox data one past it", true, Change::SetData, 32763, "", true},
        {"Xbox data from a pointer one past it", true, Change::SetDataFromPointer, 32763, "", true},
        {"PC entry added at the limit", false, Change::AddEntry, 32766, "new", false},
        {"PC entry added one past it", false, Change::AddEntry, 32767, "new", true},
        {"PC entry added from a pointer one past it", false, Change::AddEntryFromPointer, 32767,
         "new", true},
        {"Xbox entry added at the limit", true, Change::AddEntry, 32762, "new", false},
        {"Xbox entry added one past it", true, Change::AddEntry, 32763, "new", true},
        {"Xbox entry added from a pointer one past it", true, Change::AddEntryFromPointer, 32763,
         "new", true},
        {"Xbox entry without a name still takes its zero", true, Change::AddEntry, 32766, "", true},
        {"Xbox rename to the limit", true, Change::Rename, 32761, "abcd", false},
        {"Xbox rename one past it", true, Change::Rename, 32762, "abcd", true},
        {"Xbox rename counted in 8-bit bytes", true, Change::Rename, 32762, "ab\u00E9", false},
        {"Xbox rename to a shorter name", true, Change::Rename, 32762, "ab", false},
        {"PC rename leaves the record as it is", false, Change::Rename, 32766,
         "A_NAME_LONGER_THAN_THE_ONE_BEFORE", false},
    };
    return cases;
}

// An error passes through to the caller, which checks it. Rename uses no data from here: the
// caller gives the entry its size beforehand.
void Apply(BIN::BINFile& defs, BIN::BINEntry& entry, const RecordCase& test) {
    const std::vector<std::uint8_t> data(test.dataSize, 7);
    switch (test.change) {
    case Change::SetData:
        entry.SetData(data);
        break;
    case Change::SetDataFromPointer:
        entry.SetData(data.data(), static_cast<std::uint32_t>(data.size()));
        break;
    case Change::AddEntry:
        defs.AddEntry(test.name, "D", data);
        break;
    case Change::AddEntryFromPointer:
        defs.AddEntry(test.name, "D", data.data(), static_cast<std::uint32_t>(data.size()));
        break;
    case Change::Rename:
        entry.SetName(test.name);
        break;
    }
}

} // namespace

TEST(BINEntry, DataThatNoSaveCanWriteIsRefusedWhenSet) {
    for (const RecordCase& test : RecordCases()) {
        SCOPED_TRACE(test.what);
        LoadedDatabase loaded({{"abc", "D", Bytes("1")}}, test.xbox);
        BIN::BINFile& defs = loaded.Defs();
        const auto entry = defs.Entries(0);
        // A rename can only exceed the limit when the data is already large. Setting the data
        // marks the entry, so the mark is cleared to let the later checks speak of the rename
        // alone. The largest size used, 32762, still fits beside "abc".
        if (test.change == Change::Rename) {
            entry->SetData(std::vector<std::uint8_t>(test.dataSize, 7));
            entry->SetModified(false);
        }
        const std::vector<std::uint8_t> data = entry->Data();
        const std::uint32_t nameEnum = entry->NameEnum();

        if (!test.refused) {
            Apply(defs, *entry, test);
            EXPECT_NO_THROW(defs.Save(loaded.m_Dir / "saved.bin")); // a save writes it
            continue;
        }
        try {
            Apply(defs, *entry, test);
            ADD_FAILURE() << "no error";
        } catch (const std::length_error& error) {
            // An entry still to be added has no position, so its message gives only the name. A
            // refused rename is reported under the old name, at position 0.
            const bool added =
                test.change == Change::AddEntry || test.change == Change::AddEntryFromPointer;
            EXPECT_THAT(error.what(),
                        HasSubstr(added ? "new entry \"" + test.name + "\"" : "entry 0 (\"abc\")"));
            // Each refused case is exactly one byte too long, so one text serves them all, for
            // example 32762 + 5 for "abcd".
            EXPECT_THAT(error.what(), HasSubstr("32767 bytes, more than the 32766"));
        }
        EXPECT_EQ(defs.EntryCount(), 1);
        EXPECT_EQ(entry->Data(), data);
        EXPECT_EQ(entry->Name(), "abc");
        EXPECT_EQ(entry->NameEnum(), nameEnum);
        EXPECT_FALSE(entry->Modified());
        EXPECT_FALSE(defs.Modified());
        // The lookup by name must still lead to the entry, even after a refused rename.
        EXPECT_EQ(defs.GetEntryByName("abc"), entry);
    }
}
